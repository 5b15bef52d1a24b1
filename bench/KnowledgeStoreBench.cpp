// Progress events applied by the knowledge store: a store listing 3,000
// documents against one listing 30. An event costs one map entry and at most one
// row, so the per-event time should not grow with the list.
#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/DateCoding.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/AsyncTest.h"

#include "QtBenchmarkMain.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

// Builds a temporary database holding one project and its documents, loads them into a store, and
// times the store's handling of progress events. The setup has to run in order: tables first, then
// the project row, then the document rows that carry its id, then the load, so that the events
// name documents the store already lists.
QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void progressEvents(benchmark::State& state)
{
    const int documentCount = int(state.range(0));
    // Declared first and so destroyed last: the directory outlives the store, the preferences and
    // this function's hold on the database.
    QTemporaryDir folder;
    auto db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
    await(db->migrate(Migrations::all()));
    const QString projectID = newID();
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    await(db->execute(QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, 'P', ?, ?)"),
                               {projectID, now, now}));
    QStringList ids;
    for (int i = 0; i < documentCount; ++i) {
        const QString id = newID();
        ids << id;
        await(db->execute(
            QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, created_at) "
                           "VALUES (?, ?, ?, 'file', ?, 'text', ?)"),
            {id, projectID, QStringLiteral("Document %1").arg(i, 5, 10, QLatin1Char('0')),
             QStringLiteral("/tmp/d%1.txt").arg(i), now}));
    }
    AppPreferences preferences(
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    KnowledgeStore::Services services;
    services.readAPIKey = [] { return std::optional<QString>(); };
    KnowledgeStore store(KnowledgeRepository{db}, preferences, std::move(services));
    await(store.load(projectID));

    constexpr int events = 10000;
    for (auto _ : state) {
        // Events go round the documents in turn: of the 10,000, each of 30 documents gets 333 or
        // 334, each of 3,000 gets 3 or 4.
        for (int i = 0; i < events; ++i)
            store.handle(IngestionService::Event::progressOf(ids[i % documentCount], double(i % 100) / 100));
    }
    // Rate and invert together give time divided by events, in seconds: 100 iterations are
    // 1,000,000 events, so 0.5 s measured gives 500e-9.
    state.counters["per_event_ns"] =
        benchmark::Counter(double(state.iterations()) * events, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Taken from the store rather than from documentCount, so the report shows how many documents
    // it really lists.
    state.counters["documents"] = double(store.documents().size());
}
BENCHMARK(progressEvents)->Arg(30)->Arg(3000)->Unit(benchmark::kMillisecond);

} // namespace

QT_BENCHMARK_MAIN();
