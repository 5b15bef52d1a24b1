// Reviewing records with the lists on screen: a meeting's summary view (its 19
// pending decisions, requirements and action items, in a window of its own as the
// meeting's sheet shows it) and the project page on its "Decisions & Tasks" tab, in
// a project that already holds 5, 50 or 500 approved records. Measured to the user-visible end: the
// store's operations done, every list that listens reloaded from the database and
// drawn. The cost must not grow with the records the project already holds.
//
// Opening: the meeting's sheet on its Summary tab, and the project's records
// section as the page shows it, with 5 or 500 records, until loaded and drawn;
// 500 may cost at most 1.5 times what 5 do, and no stretch of the user-interface
// thread between two waits for events may last over 50 ms (`longestStretchMs`).
// "Approve All" of a meeting's 300 pending records, with its sheet and the
// project's section on screen, is shown within 2 s.
#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/DateCoding.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Decisions/MeetingSummaryView.h"
#include "Features/Decisions/ProjectRecordsSection.h"
#include "Features/Decisions/RecordGroups.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Features/Projects/ProjectStore.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "QtBenchmarkMain.h"
#include "support/AsyncTest.h"
#include "support/FakeMeetingActivity.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QScrollArea>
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
            for (const MeetingRecord& record : page.summary->groups()->shownRecords()) {
                if (record.approval == RecordApproval::pending) {
                    page.summary->groups()->trigger(record.id, RecordGroups::Action::approve);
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

// The longest stretch the user-interface thread works without waiting for events.
class StretchMeter {
public:
    StretchMeter()
    {
        m_clock.start();
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        m_connections << QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { stop(); });
        m_connections << QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { begin(); });
    }
    ~StretchMeter()
    {
        for (const auto& connection : std::as_const(m_connections))
            QObject::disconnect(connection);
    }
    // The thread works from now on (code run outside the event loop).
    void begin() { m_since = m_clock.nsecsElapsed(); }
    void stop()
    {
        if (m_since >= 0)
            m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_since);
        m_since = -1;
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QElapsedTimer m_clock;
    qint64 m_since = -1;
    qint64 m_longest = 0;
    QList<QMetaObject::Connection> m_connections;
};

// A project whose one meeting holds `count` records (a third of each approval,
// the kinds interleaved, each with a description and a quote) and a summary with
// long statements.
struct OpeningData {
    QTemporaryDir folder;
    std::shared_ptr<Database> db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
    AppPreferences preferences{
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)};
    DiagnosticsLog log{folder.filePath(QStringLiteral("Logs"))};
    ProjectStore projects{ProjectRepository{db}};
    std::unique_ptr<MeetingIntelligenceStore> store;
    QString projectID;
    QString meetingID;

    OpeningData(int count, const QString& approval = {})
    {
        await(db->migrate(Migrations::all()));
        projectID = await(projects.create(QStringLiteral("Atlas")))->id;
        meetingID = newID();
        const QString started = DateCoding::string(QDateTime(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC));
        await(db->execute(QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, ended_at, "
                                         "status, transcription_provider, created_at) VALUES (?, ?, 'Weekly sync', "
                                         "'en', ?, ?, 'completed', 'deepgram', ?)"),
                          {meetingID, projectID, started, started, started}));
        static const char* kinds[] = {"decision", "requirement", "action_item"};
        static const char* approvals[] = {"approved", "pending", "rejected"};
        std::vector<SQLStatement> rows;
        for (int index = 0; index < count; ++index) {
            const QString now = DateCoding::string(QDateTime(QDate(2026, 3, 3), QTime(10, 0), Qt::UTC).addSecs(index));
            rows.push_back(
                {QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, description, "
                                "status, confidence, approval_status, quote, source_time_ms, source_title, created_at, "
                                "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0.8, ?, ?, ?, 'Weekly sync · Mar 3', ?, ?)"),
                 {newID(), projectID, meetingID, QString::fromLatin1(kinds[index % 3]),
                  QStringLiteral("Record %1: move the invoice mails to the queue before the spring release").arg(index),
                  QStringLiteral("The billing service sends them in the nightly run, with the invoices of the day "
                                 "before; the queue takes them in the morning."),
                  index % 3 == 0 ? QStringLiteral("approved") : QStringLiteral("open"),
                  approval.isEmpty() ? QString::fromLatin1(approvals[(index / 3) % 3]) : approval,
                  QStringLiteral("we send them at night and the queue takes them in the morning"),
                  qint64(index) * 1000, now, now}});
        }
        await(db->executeBatch(std::move(rows)));
        MeetingSummary summary;
        summary.overview = QStringLiteral("The invoice mails move to the queue; the dashboard shows what is late.");
        for (int i = 0; i < 6; ++i)
            summary.importantStatements.push_back(
                {QStringLiteral("L%1").arg(i + 1),
                 QStringLiteral("The dashboard shows the late invoices first, and the queue retries a mail three "
                                "times over two days before it reports it to the billing team (%1).")
                     .arg(i + 1)});
        await(MeetingIntelligenceRepository{db}.saveSummary(meetingID, summary, QStringLiteral("model")));
        MeetingIntelligenceStore::Services services;
        services.readAPIKey = [] { return std::optional<QString>(); };
        services.syncRecord = [](MeetingRecord) -> QCoro::Task<> { co_return; };
        store = std::make_unique<MeetingIntelligenceStore>(MeetingIntelligenceRepository{db}, MeetingRepository{db},
                                                           &projects, &preferences, std::nullopt, &log,
                                                           std::move(services));
    }

    Meeting meeting() { return *await(MeetingRepository{db}.find(meetingID)); }
};

// Times `open` (which shows a window and waits until its records are shown) to
// the window drawn, and reports the longest stretch the GUI thread was busy; the
// window is closed outside the timing.
template <typename Open>
void timeOpening(benchmark::State& state, Open open)
{
    double longest = 0;
    for (auto _ : state) {
        StretchMeter meter;
        meter.begin();
        auto window = open();
        QApplication::processEvents(); // drawn
        meter.stop();
        longest = std::max(longest, meter.longestMs());
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["longestStretchMs"] = longest;
}

// Opening the meeting's sheet on its Summary tab, to the records drawn.
void openSheet(benchmark::State& state)
{
    OpeningData data(int(state.range(0)));
    const Meeting meeting = data.meeting();
    timeOpening(state, [&] {
        auto sheet = std::make_unique<TranscriptSheet>(meeting, MeetingRepository{data.db}, TranscriptSheet::Tab::summary,
                                                       MeetingReview{data.store.get(), nullptr});
        sheet->resize(720, 640);
        sheet->show();
        MeetingSummaryView* summary = sheet->summaryView();
        processEventsUntil([&] {
            return !sheet->isLoading() && summary->isLoaded() && !summary->isLoading()
                   && summary->groups()->shownRecords().size() == std::size_t(state.range(0));
        });
        return sheet;
    });
}
BENCHMARK(openSheet)->ArgName("records")->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(20);

// Opening the project's page on its "Decisions & Tasks" tab, to the records drawn.
void openSection(benchmark::State& state)
{
    OpeningData data(int(state.range(0)), QStringLiteral("approved"));
    await(data.projects.load(data.projectID));
    const Project project = *data.projects.find(data.projectID);
    SummaryRequest request;
    FakeMeetingActivity activity;
    timeOpening(state, [&] {
        auto window = std::make_unique<QWidget>();
        auto* page = new ProjectDetailView(project, &data.projects, MeetingRepository{data.db}, &activity,
                                           MeetingReview{data.store.get(), &request});
        page->setTab(ProjectDetailView::Tab::decisions);
        (new QHBoxLayout(window.get()))->addWidget(page);
        window->resize(700, 800);
        window->show();
        ProjectRecordsSection* section = page->recordsSection();
        processEventsUntil([&] {
            return !section->isLoading() && !page->meetingsSection()->isLoading()
                   && section->groups()->shownRecords().size() == std::size_t(state.range(0));
        });
        return window;
    });
}
BENCHMARK(openSection)->ArgName("records")->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(20);

// Reading a project's records from the database, what opening the section waits for.
void readRecords(benchmark::State& state)
{
    OpeningData data(int(state.range(0)), QStringLiteral("approved"));
    const MeetingIntelligenceRepository repository{data.db};
    for (auto _ : state)
        benchmark::DoNotOptimize(await(repository.records(data.projectID, std::nullopt)));
}
BENCHMARK(readRecords)->ArgName("records")->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(20);

// "Approve All" of a meeting's 300 pending records, its sheet and the project's
// section on screen, until both show every record approved.
void approveAllOfThreeHundred(benchmark::State& state)
{
    OpeningData data(300, QStringLiteral("pending"));
    TranscriptSheet sheet(data.meeting(), MeetingRepository{data.db}, TranscriptSheet::Tab::summary,
                          MeetingReview{data.store.get(), nullptr});
    sheet.resize(720, 640);
    sheet.show();
    QScrollArea page;
    page.setWidgetResizable(true);
    auto* section = new ProjectRecordsSection(data.projectID, [](const QString&) {}, data.store.get());
    page.setWidget(section);
    page.resize(700, 700);
    page.show();
    MeetingSummaryView* summary = sheet.summaryView();
    const auto allShown = [&](RecordApproval approval) {
        const auto shows = [&](const std::vector<MeetingRecord>& records) {
            return records.size() == 300 && std::all_of(records.begin(), records.end(), [&](const MeetingRecord& record) {
                       return record.approval == approval;
                   });
        };
        return !summary->isLoading() && !section->isLoading() && shows(summary->groups()->shownRecords())
               && shows(section->records());
    };
    processEventsUntil([&] { return allShown(RecordApproval::pending); });
    double longest = 0;
    for (auto _ : state) {
        StretchMeter meter;
        meter.begin();
        summary->approveAll();
        processEventsUntil([&] { return allShown(RecordApproval::approved); });
        QApplication::processEvents(); // drawn
        meter.stop();
        longest = std::max(longest, meter.longestMs());
        if (!allShown(RecordApproval::approved))
            state.SkipWithError("the approvals were not shown within a minute");
        state.PauseTiming();
        await(data.db->execute(QStringLiteral("UPDATE meeting_records SET approval_status = 'pending'")));
        data.store->refresh();
        processEventsUntil([&] { return allShown(RecordApproval::pending); });
        state.ResumeTiming();
    }
    state.counters["longestStretchMs"] = longest;
}
BENCHMARK(approveAllOfThreeHundred)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace


QT_WIDGET_BENCHMARK_MAIN()
