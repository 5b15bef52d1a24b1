// The graph review sheet over 5,000 relationships of a filter: a change of
// filter until its rows are shown (read, listed, laid out and drawn), and one
// approval until the list, read again, is drawn in its place.
#include "Core/Configuration/AppPreferences.h"
#include "Features/Knowledge/GraphReviewSheet.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/GraphRows.h"
#include "support/SampleRows.h"
#include "QtBenchmarkMain.h"

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A database with 5,000 proposed and 5,000 approved relationships, a store
// showing its project, and the sheet on screen.
struct Scene {
    QTemporaryDir folder;
    std::shared_ptr<Database> db;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<KnowledgeStore> store;
    std::unique_ptr<GraphReviewSheet> sheet;

    Scene()
    {
        db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
        await(db->migrate(Migrations::all()));
        const QString projectID = SampleRows::project(*db, QStringLiteral("Atlas"));
        GraphRows::proposedGrid(*db, projectID, 100, 100);
        await(db->execute(QStringLiteral("UPDATE knowledge_relationships SET approval_status = 'approved' "
                                         "WHERE rowid % 2 = 0")));
        preferences = std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
        KnowledgeStore::Services services;
        services.readAPIKey = [] { return std::optional<QString>(); };
        store = std::make_unique<KnowledgeStore>(KnowledgeRepository{db}, *preferences, std::move(services));
        await(store->load(projectID));
        sheet = std::make_unique<GraphReviewSheet>(*store);
        sheet->show();
        while (sheet->isLoading())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
    }

    // Runs `change` (which makes the sheet read its list), then waits until the
    // sheet has shown the list and drawn the visible rows.
    void waitShown(const std::function<void()>& change)
    {
        QEventLoop loop;
        bool shown = false;
        const auto connection = QObject::connect(sheet.get(), &GraphReviewSheet::loaded, [&] {
            shown = true;
            loop.quit();
        });
        change();
        if (!shown)
            loop.exec();
        QObject::disconnect(connection);
        QApplication::processEvents(); // the delayed layout of the new rows
        sheet->list()->viewport()->repaint();
    }
};

void filterChange(benchmark::State& state)
{
    Scene scene;
    bool approved = false;
    for (auto _ : state) {
        approved = !approved;
        const QString status = approved ? QStringLiteral("approved") : QStringLiteral("proposed");
        scene.waitShown([&] { scene.sheet->setFilter(status); });
        if (scene.sheet->edges().size() != 5000) {
            state.SkipWithError("the filter did not show 5,000 relationships");
            break;
        }
    }
}
BENCHMARK(filterChange)->Unit(benchmark::kMillisecond);

// The store's part of a filter change alone: the read of 5,000 relationships.
void relationshipsRead(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        const auto edges = await(scene.store->relationships(QStringList{QStringLiteral("approved")}));
        if (edges.size() != 5000) {
            state.SkipWithError("the read did not give 5,000 relationships");
            break;
        }
    }
}
BENCHMARK(relationshipsRead)->Unit(benchmark::kMillisecond);

void approveAndReload(benchmark::State& state)
{
    Scene scene;
    QListView* list = scene.sheet->list();
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    for (auto _ : state) {
        const int row = list->indexAt(QPoint(5, list->viewport()->height() / 2)).row();
        const GraphRepository::Edge edge = scene.sheet->edges().at(std::size_t(row));
        scene.waitShown([&] { scene.sheet->update(edge, QStringLiteral("approved")); });
        state.PauseTiming();
        if (scene.sheet->edges().size() != 4999) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 relationships after the approval of row %2")
                                               .arg(scene.sheet->edges().size())
                                               .arg(row)));
            break;
        }
        // Back to review, so every round decides on 5,000 rows.
        await(scene.db->execute(QStringLiteral("UPDATE knowledge_relationships SET approval_status = 'proposed' "
                                               "WHERE id = ?"),
                                {edge.id}));
        scene.waitShown([&] { scene.sheet->setFilter(QStringLiteral("approved")); });
        scene.waitShown([&] { scene.sheet->setFilter(QStringLiteral("proposed")); });
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(approveAndReload)->Unit(benchmark::kMillisecond);

} // namespace

QT_WIDGET_BENCHMARK_MAIN()
