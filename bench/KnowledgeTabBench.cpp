// The Knowledge tab's document list with 3,000 documents (and 30, to show that
// the cost does not grow with the list), shown: one progress update from the
// ingestion event to the redrawn row. The first event of a document also turns
// it to "indexing" (a new document list in the store, which the list compares
// row by row); later ones change one row.
#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/DateCoding.h"
#include "Features/Knowledge/KnowledgeSection.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "QtBenchmarkMain.h"
#include "support/AsyncTest.h"

#include <QApplication>
#include <QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

namespace {

QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

struct ShownTab {
    QTemporaryDir folder;
    std::shared_ptr<Database> db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
    AppPreferences preferences{
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)};
    std::unique_ptr<KnowledgeStore> store;
    std::unique_ptr<KnowledgeSection> section;
    QStringList ids;

    explicit ShownTab(int documentCount)
    {
        await(db->migrate(Migrations::all()));
        const QString projectID = newID();
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        await(db->execute(
            QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, 'P', ?, ?)"),
            {projectID, now, now}));
        for (int i = 0; i < documentCount; ++i) {
            const QString id = newID();
            ids << id;
            await(db->execute(
                QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, size_bytes, "
                               "indexing_status, created_at) VALUES (?, ?, ?, 'file', ?, 'markdown', 12000, 'pending', ?)"),
                {id, projectID, QStringLiteral("Document %1.md").arg(i, 5, 10, QLatin1Char('0')),
                 QStringLiteral("/home/user/project/docs/d%1.md").arg(i), now}));
        }
        KnowledgeStore::Services services;
        services.readAPIKey = [] { return std::optional<QString>(); };
        store = std::make_unique<KnowledgeStore>(KnowledgeRepository{db}, preferences, std::move(services));
        section = std::make_unique<KnowledgeSection>(projectID, KnowledgeWorkspace{store.get(), {}});
        section->resize(640, 700);
        section->show();
        await(store->load(projectID));
        QApplication::processEvents();
    }
};

// A document already indexing: one map entry, one row.
void progressUpdate(benchmark::State& state)
{
    ShownTab tab(int(state.range(0)));
    const QString id = tab.ids[2];
    tab.store->handle(IngestionService::Event::progressOf(id, 0.01));
    QApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        tab.store->handle(IngestionService::Event::progressOf(id, double(++step % 100) / 100));
        QApplication::processEvents(); // the row is drawn again
    }
}
BENCHMARK(progressUpdate)->Arg(30)->Arg(3000)->Unit(benchmark::kMicrosecond);

// The first event of each document: it turns to "indexing" as well.
void firstProgressUpdate(benchmark::State& state)
{
    ShownTab tab(int(state.range(0)));
    int next = 0;
    for (auto _ : state) {
        tab.store->handle(IngestionService::Event::progressOf(tab.ids[next++ % tab.ids.size()], 0.01));
        QApplication::processEvents();
    }
}
BENCHMARK(firstProgressUpdate)->Arg(3000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

QT_WIDGET_BENCHMARK_MAIN()
