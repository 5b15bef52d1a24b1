// Reviewing records with the lists on screen: a meeting's summary view (its 19
// pending decisions, requirements and action items, in a window of its own as the
// meeting's sheet shows it) and the project page on its "Decisions & Tasks" tab, in
// a project that already holds 5, 50 or 500 approved records. Measured to the user-visible end: the
// store's operations done, every list that listens reloaded from the database and
// drawn. The cost must not grow with the records the project already holds.
#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/DateCoding.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Decisions/MeetingSummaryView.h"
#include "Features/Decisions/ProjectRecordsSection.h"
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Features/Projects/ProjectStore.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "QtBenchmarkMain.h"
#include "support/AsyncTest.h"
#include "support/FakeMeetingActivity.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

namespace {

QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

constexpr int pendingCount = 19;

struct ReviewPage {
    QTemporaryDir folder;
    std::shared_ptr<Database> db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
    AppPreferences preferences{
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)};
    DiagnosticsLog log{folder.filePath(QStringLiteral("Logs"))};
    ProjectStore projects{ProjectRepository{db}};
    std::unique_ptr<MeetingIntelligenceStore> store;
    SummaryRequest request;
    FakeMeetingActivity activity;
    QWidget window;
    QWidget sheet;
    ProjectDetailView* page = nullptr;
    ProjectRecordsSection* section = nullptr;
    MeetingSummaryView* summary = nullptr;
    QString meetingID;

    void record(const QString& projectID, const QString& meeting, int index, const QString& approval)
    {
        static const char* kinds[] = {"decision", "requirement", "action_item"};
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc().addSecs(index));
        await(db->execute(
            QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, description, status, "
                           "confidence, approval_status, quote, source_time_ms, source_title, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, 0.8, ?, ?, ?, ?, ?, ?)"),
            {newID(), projectID, meeting, QString::fromLatin1(kinds[index % 3]),
             QStringLiteral("Record %1: move the invoice mails to the queue").arg(index),
             QStringLiteral("The billing service sends them in the nightly run."),
             index % 3 == 0 ? QStringLiteral("approved") : QStringLiteral("open"), approval,
             QStringLiteral("we send them at night"), qint64(index) * 1000, QStringLiteral("Weekly sync · Mar 3"), now,
             now}));
    }

    // `height`: the main window's; the page shows about ten rows at 800.
    explicit ReviewPage(int approved, int height = 800)
    {
        await(db->migrate(Migrations::all()));
        const auto project = await(projects.create(QStringLiteral("Atlas")));
        const QString projectID = project->id;
        const QString started = DateCoding::string(QDateTime(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC));
        auto meeting = [&] {
            const QString id = newID();
            await(db->execute(
                QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, ended_at, status, "
                               "transcription_provider, created_at) VALUES (?, ?, 'Weekly sync', 'en', ?, ?, "
                               "'completed', 'deepgram', ?)"),
                {id, projectID, started, started, started}));
            return id;
        };
        const QString earlier = meeting();
        for (int i = 0; i < approved; ++i)
            record(projectID, earlier, i, QStringLiteral("approved"));
        meetingID = meeting();
        for (int i = 0; i < pendingCount; ++i)
            record(projectID, meetingID, approved + i, QStringLiteral("pending"));
        await(MeetingIntelligenceRepository{db}.saveSummary(
            meetingID, MeetingSummary{QStringLiteral("The invoice mails move to the queue."), {}, {}, {}, {}, {}},
            QStringLiteral("model")));

        MeetingIntelligenceStore::Services services;
        services.readAPIKey = [] { return std::optional<QString>(); };
        services.syncRecord = [](MeetingRecord) -> QCoro::Task<> { co_return; };
        store = std::make_unique<MeetingIntelligenceStore>(MeetingIntelligenceRepository{db}, MeetingRepository{db},
                                                           &projects, &preferences, std::nullopt, &log,
                                                           std::move(services));
        // The project page in the main window's place, and the meeting's summary in
        // a window of its own, as the meeting's sheet shows it (a dialog: a change in
        // the summary never resizes the page).
        await(projects.load(projectID));
        page = new ProjectDetailView(*projects.find(projectID), &projects, MeetingRepository{db}, &activity,
                                     MeetingReview{store.get(), &request});
        page->setTab(ProjectDetailView::Tab::decisions);
        section = page->recordsSection();
        summary = new MeetingSummaryView(*await(MeetingRepository{db}.find(meetingID)), {}, store.get());
        (new QHBoxLayout(&window))->addWidget(page);
        (new QHBoxLayout(&sheet))->addWidget(summary);
        window.resize(700, height);
        sheet.resize(720, 560);
        window.show();
        sheet.show();
        waitForReloads();
    }

    // Runs `change`, then waits until both lists show what is stored after its
    // last change, and lets the window draw.
    void waitForReloads(const std::function<void()>& change = {}, int raises = 0)
    {
        const int version = store->version();
        if (change)
            change();
        processEventsUntil([&] {
            return store->version() >= version + raises && !section->isLoading() && !summary->isLoading()
                   && !page->meetingsSection()->isLoading();
        });
        QApplication::processEvents(); // drawn
    }

    // Puts the meeting's records back to review (outside the measurement).
    void reset()
    {
        await(db->execute(QStringLiteral("UPDATE meeting_records SET approval_status = 'pending' "
                                                  "WHERE meeting_id = ?"),
                                   {meetingID}));
        waitForReloads([this] { store->refresh(); }, 1);
        // The reset's later repaints and deferred deletions happen here, not in
        // the next measurement.
        QElapsedTimer settling;
        settling.start();
        processEventsUntil([&] { return settling.hasExpired(30); });
    }
};

// "Approve All" of the meeting's 19 pending records.
void approveAll(benchmark::State& state)
{
    ReviewPage page(int(state.range(0)));
    for (auto _ : state) {
        page.waitForReloads([&] {
            std::vector<MeetingRecord> pending;
            for (const MeetingRecord& record : page.summary->records())
                if (record.approval == RecordApproval::pending)
                    pending.push_back(record);
            await(page.store->approveAll(std::move(pending)));
        }, pendingCount);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
// 50 records fill the page as 500 do: what 5 → 50 adds is drawing a full page of
// rows, what 50 → 500 adds is what grows with the project. The first approval at a
// new window size measures every row at the widths the layouts ask for; twenty
// approvals show what each one costs after that.
BENCHMARK(approveAll)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(20);

// One approval, pressed in a row of the summary view.
void approveOne(benchmark::State& state)
{
    ReviewPage page(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        page.waitForReloads([&] {
            for (RecordRow* row : page.summary->rows()) {
                if (row->record().approval == RecordApproval::pending) {
                    row->approve();
                    break;
                }
            }
        }, 1);
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
// A window of 268 points is full with five records too: the same rows are drawn
// at every size, so what is left is the list's own work.
BENCHMARK(approveOne)
    ->ArgNames({"records", "height"})
    ->ArgsProduct({{5, 50, 500}, {800, 268}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

} // namespace


QT_WIDGET_BENCHMARK_MAIN()
