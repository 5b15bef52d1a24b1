// The main window with a project of 10 or 1,000 meetings and twenty other projects
// in the sidebar, a meeting of the project running. Measured to the user-visible
// end: (1) opening the project — its page built, its meeting list read from the
// database and drawn; (2) a session change (the live meeting's status, as it
// changes with each pause, language change or audio drop) reaching the sidebar and
// the meeting list and drawn. Neither may grow with the meetings the project holds.
// The time is until drawn; the CPU time is what the GUI thread spent meanwhile
// (the database reads run on their own thread): the figure to keep under a frame.
#include "Core/Models/DateCoding.h"
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Projects/MainView.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Features/Projects/ProjectStore.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "QtBenchmarkMain.h"
#include "support/AsyncTest.h"
#include "support/FakeMeetingActivity.h"

#include <QApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

namespace {

QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

struct MainWindow {
    QTemporaryDir folder;
    std::shared_ptr<Database> db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
    ProjectStore projects{ProjectRepository{db}};
    FakeMeetingActivity activity;
    std::unique_ptr<MainView> view;
    QString atlas;
    QString other;
    QString liveMeeting;

    explicit MainWindow(int meetings)
    {
        await(db->migrate(Migrations::all()));
        atlas = await(projects.create(QStringLiteral("Atlas")))->id;
        for (int i = 0; i < 20; ++i)
            other = await(projects.create(QStringLiteral("Client project %1").arg(i)))->id;
        const QDateTime first(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        std::vector<SQLStatement> rows;
        for (int i = 0; i < meetings; ++i) {
            const QString id = newID();
            const QString started = DateCoding::string(first.addSecs(qint64(i) * 3600));
            const QString ended = DateCoding::string(first.addSecs(qint64(i) * 3600 + 1800));
            const bool live = i == meetings - 1;
            rows.push_back({QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, ended_at, "
                                           "status, transcription_provider, created_at) VALUES (?, ?, ?, 'en', ?, ?, ?, "
                                           "'deepgram', ?)"),
                            {id, atlas, QStringLiteral("Weekly sync %1 — invoices, the queue and the release").arg(i),
                             started, live ? SQLValue() : SQLValue(ended),
                             live ? QStringLiteral("active") : QStringLiteral("completed"), started}});
            if (live)
                liveMeeting = id;
        }
        await(db->executeBatch(rows));
        await(projects.load(std::nullopt));
        activity.current = {true, false, atlas, liveMeeting, QStringLiteral("Recording")};
        view = std::make_unique<MainView>(&projects, MeetingRepository{db}, &activity);
        view->resize(1200, 800);
        view->show();
        open(other);
    }

    // Shows `projectID`'s page and waits until its meeting list shows what is
    // stored and the window has drawn.
    void open(const QString& projectID)
    {
        projects.setSelectedID(projectID);
        processEventsUntil([this, &projectID] {
            ProjectDetailView* page = view->detailView();
            return page && page->projectID() == projectID && !page->meetingsSection()->isLoading();
        });
        QApplication::processEvents(); // drawn
    }
};

void openProject(benchmark::State& state)
{
    MainWindow window(int(state.range(0)));
    for (auto _ : state) {
        window.open(window.atlas);
        state.PauseTiming();
        window.open(window.other);
        state.ResumeTiming();
    }
}
BENCHMARK(openProject)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20);

void sessionChange(benchmark::State& state)
{
    MainWindow window(int(state.range(0)));
    window.open(window.atlas);
    bool paused = false;
    for (auto _ : state) {
        paused = !paused;
        MeetingActivity::Snapshot changed = window.activity.current;
        changed.status = paused ? QStringLiteral("Paused") : QStringLiteral("Recording");
        window.activity.set(changed);
        QApplication::processEvents(); // drawn
    }
}
BENCHMARK(sessionChange)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

QT_WIDGET_BENCHMARK_MAIN()
