/*
 * Drives a MeetingReminder with made-up browser window titles and checks the cards, sounds and
 * environment calls that follow. The fixture supplies the window list, the clock, the timers and
 * the alert sound, so a test changes the titles, has the detector scan them, moves the time on and
 * runs the queued jobs by hand. A test calls attach() before its first browserShows(), because the
 * reminder has no environment until then. After a change of preferences or of the session it calls
 * settle(), since such changes arrive through the event queue. One test keeps the standard clock
 * and timers to show that the stop card needs no help from a scan.
 */
#include "Core/Configuration/AppPreferences.h"
#include "Features/Projects/ProjectStore.h"
#include "UI/Windows/MeetingReminder.h"
#include "UI/Windows/MeetingReminderView.h"
#include "UI/Windows/ReminderEnvironment.h"
#include "UI/Windows/ReminderPanel.h"
#include "UI/Windows/WindowPrivacy.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using Kind = MeetingReminder::Prompt::Kind;

// Plays the program around the reminder: calls are written down in public members for the test to
// read. It keeps references to the preferences and the project store, so both must outlive it.
class TestEnvironment : public ReminderEnvironment {
public:
    TestEnvironment(AppPreferences& preferences, ProjectStore& projects)
        : m_preferences(preferences)
        , m_projects(projects)
    {
    }
    AppPreferences& preferences() override { return m_preferences; }
    ProjectStore& projects() override { return m_projects; }
    bool isMeetingRunning() const override { return running; }
    void startMeeting(std::optional<Project> project, MeetingLanguage language, std::optional<QString> title) override
    {
        // Only recorded: `running` stays as it was. A test that wants the session to begin calls
        // setRunning(true) itself.
        started.push_back({std::move(project), language, std::move(title)});
    }
    void stopMeeting() override { ++stops; }
    // Null until showCaptionPanel() has run once, so the tests that never show captions also cover
    // a reminder without a caption panel.
    QWidget* captionPanel() override { return captions.get(); }
    // Counts the call even when the panel is already visible, so a test can tell a panel that was
    // shown again from one that was never hidden.
    void showCaptionPanel() override
    {
        ++captionShows;
        if (!captions)
            captions = std::make_unique<QWidget>();
        captions->show();
    }
    void log(const QString& message) override { logLines << message; }

    // The flag changes before the signal goes out, so a receiver that asks isMeetingRunning() gets
    // the new value. The signal is sent even if the value is the same as before.
    void setRunning(bool value)
    {
        running = value;
        emit sessionStateChanged(value);
    }

    // The arguments of one startMeeting() call. The optional title keeps "no title" apart from an
    // empty one.
    struct Start {
        std::optional<Project> project;
        MeetingLanguage language;
        std::optional<QString> title;
    };
    bool running = false;
    std::vector<Start> started;
    int stops = 0;
    int captionShows = 0;
    // Owned here; captionPanel() lends out the plain pointer, which is good only as long as the
    // environment lives.
    std::unique_ptr<QWidget> captions;
    QStringList logLines;

private:
    AppPreferences& m_preferences;
    ProjectStore& m_projects;
};

// Owns the reminder and what it depends on, together with the two inputs a test plays by hand:
// `windows` for the detector and `pending` for the timers.
class MeetingReminderTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base goes first because `folder` and `db`, used just below, are its members.
        DatabaseFixture::SetUp();
        preferences = std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
        projects = std::make_unique<ProjectStore>(ProjectRepository{db});
        // Made after the preferences and the store, since it binds references to both objects.
        environment = std::make_unique<TestEnvironment>(*preferences, *projects);
        MeetingReminder::Hooks hooks;
        // Reads the member at every call, so a test that moves `now` changes the reminder's time
        // at once.
        hooks.now = [this] { return now; };
        // No timer runs here. The delay is stored for tests to compare, and the job waits in order
        // of request until runPending() is called.
        hooks.after = [this](std::chrono::milliseconds delay, QObject*, std::function<void()> job) {
            pending.push_back({delay, std::move(job)});
        };
        hooks.playAlert = [this](const QString& name) { alerts << name; };
        makeReminder(hooks);
    }
    // A reminder over the test's browser windows, polled only when the test asks.
    void makeReminder(MeetingReminder::Hooks hooks)
    {
        // The old reminder is destroyed before its successor is built, so two of them never read
        // the same window list. This matters when a test calls makeReminder() again after SetUp().
        reminder.reset();
        // With an hour between its own scans, the detector does only the first one and those that
        // browserShows() asks for within the length of a test.
        auto detector = std::make_unique<MeetDetector>(
            [this] {
                // The return value is copied while the lock is held, so a scan on another thread
                // cannot meet a list that browserShows() has half rewritten.
                std::lock_guard lock(windowsMutex);
                return windows;
            },
            std::chrono::hours(1));
        reminder = std::make_unique<MeetingReminder>(std::move(detector), std::move(hooks));
    }
    // Destroys the users before what they use: the reminder was given a pointer to the
    // environment, and the environment refers to the project store. The preferences go later, with
    // the fixture's remaining members.
    void TearDown() override
    {
        reminder.reset();
        environment.reset();
        projects.reset();
    }

    // Returns when the detector has its first result, so a later browserShows() waits for its own
    // scan and not for this one. It has to stay a void method, because ASSERT_TRUE returns without
    // a value.
    void attach()
    {
        reminder->attach(environment.get());
        // The first poll of start() is always reported.
        QDeadlineTimer deadline(10000);
        // Events are handled in slices of at most 20 ms so that the deadline is looked at in
        // between; a detector that never reports fails the assertion after 10 seconds instead of
        // hanging the run.
        while (!reminder->detector().last() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(reminder->detector().last());
    }
    // Queued deliveries (preferences, session changes) are handled.
    static void settle()
    {
        // Handling one queued event may queue another, hence several rounds. processEvents() does
        // not wait for new events here, so work still under way on another thread needs a loop
        // with a deadline instead.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Connects after poll() has been called, so it counts on pollFinished arriving through the
    // event loop. A signal sent from inside poll() would be missed, and the wait would run into
    // its deadline.
    void waitForPoll()
    {
        bool finished = false;
        auto connection = QObject::connect(&reminder->detector(), &MeetDetector::pollFinished, [&] { finished = true; });
        QDeadlineTimer deadline(10000);
        while (!finished && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The lambda refers to the local `finished`; left connected, the next scan would write to
        // a variable that no longer exists.
        QObject::disconnect(connection);
        ASSERT_TRUE(finished);
    }
    // The browser windows change, and the detector looks.
    void browserShows(std::vector<QString> titles)
    {
        {
            // The inner block gives the lock back before the scan is asked for. The detector's
            // callback takes the same mutex, so holding it through waitForPoll() would block the
            // very scan being waited for.
            std::lock_guard lock(windowsMutex);
            windows.clear();
            // The list is replaced, not added to: a title missing from the new list is a closed
            // tab, and an empty list closes them all.
            for (QString& title : titles)
                windows.push_back({QStringLiteral("Chromium"), std::move(title)});
        }
        reminder->detector().poll();
        waitForPoll();
    }
    // Runs each waiting job once, whatever its delay. A test moves `now` first, since the jobs
    // judge the time by that clock.
    void runPending()
    {
        // The jobs are moved out because a job may queue another one. That would change the vector
        // during the loop; this way the new job stays in `pending` for the next call.
        auto jobs = std::move(pending);
        pending.clear();
        for (auto& [delay, job] : jobs)
            job();
    }
    Project addProject(const QString& name, MeetingLanguage language = MeetingLanguage::english,
                       Project::Status status = Project::Status::active)
    {
        auto created = await(projects->create(name));
        EXPECT_TRUE(created);
        // create() takes only a name, so language and status are set by a second save, and only if
        // the store's defaults differ from what the test wants.
        if (created->defaultLanguage != language || created->status != status) {
            created->defaultLanguage = language;
            created->status = status;
            await(projects->save(*created));
        }
        return *created;
    }
    // No card gives nullopt, so comparing with a key checks in one step that a card is up and that
    // it is for the right meeting.
    std::optional<QString> promptKey() const
    {
        return reminder->prompt() ? std::optional<QString>(reminder->prompt()->meeting.key) : std::nullopt;
    }
    // The panel pointer may be null, which counts as not visible.
    bool panelVisible() const { return reminder->panel() && reminder->panel()->isVisible(); }

    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<ProjectStore> projects;
    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<MeetingReminder> reminder;
    // Guards `windows`, which both the test and the detector's callback use.
    std::mutex windowsMutex;
    std::vector<CandidateWindow> windows;
    // A fixed start, so that every step a test makes from here gives the same times on each run.
    QDateTime now = QDateTime(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC);
    // Delay and job of each timer asked for and not yet run, oldest first.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
    QStringList alerts;
};

// Two tabs are open together, and the first in window order is offered. A tab with a meeting code
// has that code as its key; "Meet - Weekly - Chromium" has none, so the part between "Meet - " and
// the browser's name gives "title:Weekly".
TEST_F(MeetingReminderTest, OffersTheFirstMeetingAndNeverAgainAfterNotNow)
{
    const Project alpha = addProject(QStringLiteral("Alpha"), MeetingLanguage::bangla);
    attach();
    // The scan made by attach() saw an empty window list, so there is nothing to offer yet.
    EXPECT_FALSE(reminder->prompt());

    browserShows({QStringLiteral("Meet - abc-defg-hij - Chromium"), QStringLiteral("Meet - Weekly - Chromium")});
    ASSERT_EQ(promptKey(), QStringLiteral("abc-defg-hij"));
    EXPECT_EQ(reminder->prompt()->kind, Kind::start);
    EXPECT_EQ(reminder->projectID(), alpha.id); // the selected project
    EXPECT_EQ(reminder->language(), MeetingLanguage::bangla);
    EXPECT_TRUE(panelVisible());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("complete")});

    // A change that keeps the offered meeting first: no new card, no sound.
    browserShows({QStringLiteral("Meet - abc-defg-hij - Chromium"), QStringLiteral("Meet - Weekly - Chromium"),
                  QStringLiteral("Meet - Other - Chromium")});
    EXPECT_EQ(promptKey(), QStringLiteral("abc-defg-hij"));
    EXPECT_EQ(alerts.size(), 1);

    reminder->notNow();
    EXPECT_FALSE(reminder->prompt());
    EXPECT_FALSE(panelVisible());
    // The same two titles as in the first scan. Only the refusal of the first meeting makes the
    // second one come up now.
    browserShows({QStringLiteral("Meet - abc-defg-hij - Chromium"), QStringLiteral("Meet - Weekly - Chromium")});
    EXPECT_EQ(promptKey(), QStringLiteral("title:Weekly"));
    // One sound for each card, not for each scan: three scans with open tabs have given two cards.
    EXPECT_EQ(alerts.size(), 2);

    // The tabs close: the card goes.
    browserShows({});
    EXPECT_FALSE(reminder->prompt());
    EXPECT_FALSE(panelVisible());
}

// Alpha is selected while Beta is chosen on the card, so the checks can tell the card's choice
// from the selection. The title uses en dashes where other tests use hyphens; both are taken as
// separators.
TEST_F(MeetingReminderTest, StartsTheMeetingWithTheChosenProjectLanguageAndTitle)
{
    const Project alpha = addProject(QStringLiteral("Alpha"));
    const Project beta = addProject(QStringLiteral("Beta"), MeetingLanguage::bangla);
    projects->setSelectedID(alpha.id);
    preferences->setReminderSound(false);
    attach();

    browserShows({QStringLiteral("Meet – Design review – Chromium")});
    ASSERT_TRUE(reminder->prompt());
    EXPECT_TRUE(alerts.isEmpty()) << "the sound is switched off";
    reminder->setProjectID(beta.id);
    reminder->setLanguage(MeetingLanguage::bangla);
    reminder->startCapture();
    ASSERT_EQ(environment->started.size(), 1u);
    EXPECT_EQ(environment->started[0].project->id, beta.id);
    EXPECT_EQ(environment->started[0].language, MeetingLanguage::bangla);
    EXPECT_EQ(environment->started[0].title, QStringLiteral("Meet · Design review"));
    // Starting also moves the selection, from Alpha to the project chosen on the card.
    EXPECT_EQ(projects->selectedID(), beta.id);
    EXPECT_FALSE(reminder->prompt());
    // Already set by startCapture() itself: the environment has not reported a running session at
    // this point.
    EXPECT_EQ(reminder->activeMeeting()->key, QStringLiteral("title:Design review"));

    // A meeting known only by its code starts without a title.
    environment->setRunning(false);
    // The signal that ends the first meeting has to be delivered before the next scan can lead to
    // a new offer.
    settle();
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    ASSERT_EQ(promptKey(), QStringLiteral("abc-defg-hij"));
    reminder->startCapture();
    ASSERT_EQ(environment->started.size(), 2u);
    EXPECT_EQ(environment->started[1].title, std::nullopt);
}

// In test time the tab closes at 0, a scan at 9999 ms shows nothing, and the re-check at 10100 ms
// brings the card. Another Meet tab is open by then, which shows that only the captured meeting's
// own key counts as present.
TEST_F(MeetingReminderTest, OffersToStopTenSecondsAfterTheCapturedTabClosed)
{
    addProject(QStringLiteral("Alpha"));
    attach();
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    // A meeting started elsewhere: the start card goes, the tab becomes the active meeting.
    environment->setRunning(true);
    settle();
    EXPECT_FALSE(reminder->prompt());
    ASSERT_TRUE(reminder->activeMeeting());
    EXPECT_EQ(reminder->activeMeeting()->key, QStringLiteral("abc-defg-hij"));
    // Drops the start card's sound, so that the single entry counted later is the stop card's.
    alerts.clear();

    // The tab closes: a re-check is queued 10.1 s later, nothing shows yet.
    browserShows({});
    ASSERT_EQ(pending.size(), 1u);
    // The 10 seconds plus 100 ms, so a re-check that runs on time finds the limit already passed.
    EXPECT_EQ(pending[0].first, std::chrono::milliseconds(10100));
    now = now.addMSecs(9999);
    browserShows({QStringLiteral("Meet - Other - Chromium")});
    EXPECT_FALSE(reminder->prompt()) << "not before 10 seconds";

    // The re-check, once the time is up, shows the stop card with the sound.
    now = now.addMSecs(101);
    runPending();
    ASSERT_TRUE(reminder->prompt());
    EXPECT_EQ(reminder->prompt()->kind, Kind::stop);
    EXPECT_EQ(promptKey(), QStringLiteral("abc-defg-hij"));
    EXPECT_EQ(alerts.size(), 1);

    // The tab comes back: the card goes.
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    EXPECT_FALSE(reminder->prompt());

    // Gone again, the 10 seconds count anew; "Keep capturing" ends the offers.
    browserShows({});
    // The queued re-checks are not run in this round: 11 seconds after the second closing, the
    // scan alone brings the card.
    now = now.addSecs(11);
    browserShows({QStringLiteral("Meet - Other - Chromium")});
    ASSERT_TRUE(reminder->prompt());
    reminder->keepCapturing();
    EXPECT_FALSE(reminder->prompt());
    now = now.addSecs(60);
    // Both ways to a new card are tried after the refusal: the re-checks still in the queue, then
    // another scan with the tab gone.
    runPending();
    browserShows({});
    EXPECT_FALSE(reminder->prompt());

    // The meeting ends: its tab is never offered again, another one is.
    environment->setRunning(false);
    settle();
    EXPECT_TRUE(reminder->dismissed().contains(QStringLiteral("abc-defg-hij")));
    // "Keep capturing" holds for one meeting only; the flag is cleared when that meeting ends, so
    // the next one can get its stop offer.
    EXPECT_FALSE(reminder->stopDeclined());
    browserShows({QStringLiteral("Meet - abc-defg-hij"), QStringLiteral("Meet - Other - Chromium")});
    EXPECT_EQ(promptKey(), QStringLiteral("title:Other"));
}

// At 9600 ms, 400 ms of the 10 seconds remain, and with the extra 100 ms the new delay is 500. The
// second job then runs at 9600 + 500 = 10100 ms and shows the card.
TEST_F(MeetingReminderTest, ARecheckThatComesEarlyWaitsForTheRestOfTheTime)
{
    attach();
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    environment->setRunning(true);
    settle();
    browserShows({});
    ASSERT_EQ(pending.size(), 1u);

    // A timer 5 % early: the tab has been gone 9.6 s, so no card yet, but the
    // offer is not lost: another re-check comes when the 10 seconds are up.
    now = now.addMSecs(9600);
    runPending();
    EXPECT_FALSE(reminder->prompt());
    // runPending() emptied the queue first, so the one entry here was added by the early re-check.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first, std::chrono::milliseconds(500));
    now = now.addMSecs(500);
    runPending();
    ASSERT_TRUE(reminder->prompt());
    EXPECT_EQ(reminder->prompt()->kind, Kind::stop);
    // Once the card is up, no further re-check is queued.
    EXPECT_TRUE(pending.empty());
}

// The fixture's `now` and `pending` play no part here, so this test really waits out the limit.
TEST_F(MeetingReminderTest, TheStopCardComesOnTheRealClockWithNoFurtherScan)
{
    // The program's own clock and timers; only the sound is the test's.
    MeetingReminder::Hooks hooks = MeetingReminder::Hooks::standard();
    hooks.playAlert = [this](const QString& name) { alerts << name; };
    // Replaces the reminder from SetUp(). It must happen before attach(), which ties the
    // environment to the reminder that exists at that moment.
    makeReminder(hooks);
    attach();
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    environment->setRunning(true);
    settle();
    ASSERT_TRUE(reminder->activeMeeting());
    alerts.clear(); // the start card's

    // Started before the scan that finds the tab gone, so it covers at least the time the reminder
    // counts. The 40 seconds below are the point of giving up, not an expected duration.
    QElapsedTimer sinceClosed;
    sinceClosed.start();
    browserShows({});
    // Nothing else changes: only the re-check can bring the card.
    ASSERT_TRUE(spinUntil([&] { return reminder->prompt().has_value(); }, std::chrono::seconds(40)))
        << "no stop card " << sinceClosed.elapsed() << " ms after the tab closed";
    EXPECT_EQ(reminder->prompt()->kind, Kind::stop);
    EXPECT_GE(sinceClosed.elapsed(), MeetingReminder::missingLimit.count());
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(MeetingReminderTest, StopCardStopsTheMeeting)
{
    attach();
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    reminder->startCapture(); // without a project: still the card's meeting
    // startCapture() only left a record in the environment; the session counts as running from
    // here on.
    environment->setRunning(true);
    settle();
    browserShows({});
    // Exactly the limit is enough: at 10000 ms the tab counts as gone, while 9999 ms was still too
    // early in the test with the two tabs.
    now = now.addSecs(10);
    runPending();
    ASSERT_TRUE(reminder->prompt());
    reminder->stopCapture();
    EXPECT_EQ(environment->stops, 1);
    // The card goes as soon as stopping is asked for. The environment still says the meeting runs,
    // as stopMeeting() merely counts here.
    EXPECT_FALSE(panelVisible());
}

// Three preferences share one detector: offering to start, offering to stop and hiding the
// captions. It has to run while at least one of them is on, so the test turns them off in turn and
// then a single one on again.
TEST_F(MeetingReminderTest, FollowsTheDetectionPreferences)
{
    attach();
    EXPECT_TRUE(reminder->detector().isRunning());

    // Start offers off: no start card, but a running meeting still gets stop offers.
    preferences->setOfferCaptureForMeet(false);
    settle();
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    EXPECT_FALSE(reminder->prompt());
    environment->setRunning(true);
    settle();
    browserShows({});
    now = now.addSecs(10);
    runPending();
    // The stop card is up when the last two preferences go off, so the checks below see it
    // withdrawn and not merely absent.
    ASSERT_TRUE(reminder->prompt());
    EXPECT_EQ(reminder->prompt()->kind, Kind::stop);

    // All three off: the detector stops and the card goes.
    preferences->setOfferStopWhenMeetEnds(false);
    preferences->setHideCaptionsWhileSharingScreen(false);
    settle();
    EXPECT_FALSE(reminder->detector().isRunning());
    EXPECT_FALSE(reminder->prompt());
    // The old result is dropped with the detector's stop, so window titles from before the pause
    // are not kept.
    EXPECT_FALSE(reminder->detector().last());

    preferences->setHideCaptionsWhileSharingScreen(true);
    settle();
    // Hiding the captions needs the window list too, so this preference alone starts the detector
    // again.
    EXPECT_TRUE(reminder->detector().isRunning());
}

TEST_F(MeetingReminderTest, HidesTheCaptionsWhileTheWholeScreenIsShared)
{
    attach();
    environment->showCaptionPanel();
    // Takes the test's own call out of the count; what follows counts only the reminder's calls.
    environment->captionShows = 0;
    const QString indicator = QStringLiteral("meet.google.com is sharing your screen.");

    // The preference is off by default: nothing happens.
    browserShows({indicator});
    EXPECT_TRUE(environment->captions->isVisible());
    // Ends the sharing before the preference is switched on, so that the next indicator is a new
    // beginning.
    browserShows({});

    preferences->setHideCaptionsWhileSharingScreen(true);
    settle();
    browserShows({indicator});
    EXPECT_FALSE(environment->captions->isVisible());
    EXPECT_TRUE(reminder->hidCaptionsForShare());
    // Sharing goes on while another tab opens. The log still has a single line, so the captions
    // are hidden once per share and not once per scan.
    browserShows({indicator, QStringLiteral("Meet - abc-defg-hij")});
    EXPECT_EQ(environment->logLines, QStringList{QStringLiteral("Captions hidden while the entire screen is shared")});
    browserShows({});
    EXPECT_TRUE(environment->captions->isVisible());
    EXPECT_EQ(environment->captionShows, 1);

    // Captions already hidden when sharing begins stay hidden after it.
    environment->captions->hide();
    // The reminder finds nothing to hide this time, so it has nothing to bring back when the
    // sharing ends, and the count stays at 1.
    browserShows({indicator});
    browserShows({});
    EXPECT_FALSE(environment->captions->isVisible());
    EXPECT_EQ(environment->captionShows, 1);
}

// The two projects have different languages, so the language on the card also tells which project
// was preselected.
TEST_F(MeetingReminderTest, PreselectsTheSelectedProjectElseTheFirstActiveOne)
{
    const Project archived = addProject(QStringLiteral("Old"), MeetingLanguage::bangla, Project::Status::archived);
    const Project active = addProject(QStringLiteral("Current"));
    attach();

    projects->setSelectedID(archived.id);
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    EXPECT_EQ(reminder->projectID(), archived.id) << "the selected project, whatever its status";
    EXPECT_EQ(reminder->language(), MeetingLanguage::bangla);
    // ... which the chip, listing active projects only, does not name.
    auto* chip = reminder->panel()->findChild<QToolButton*>(QStringLiteral("projectChip"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->text(), QStringLiteral("Choose a project"));

    reminder->notNow();
    projects->setSelectedID(std::nullopt);
    // The refused tab is still open, so the new card must come from the second one. A new card is
    // needed here because it makes its own preselection, now without a selected project.
    browserShows({QStringLiteral("Meet - abc-defg-hij"), QStringLiteral("Meet - xyz-wxyz-xyz")});
    EXPECT_EQ(reminder->projectID(), active.id);
    EXPECT_EQ(reminder->language(), MeetingLanguage::english);
}

// A long project name is cut once, at its end, to what the chip holds: the chip
// then wants no more room than it has, so the button never cuts it again.
TEST_F(MeetingReminderTest, TheProjectChipCutsALongNameOnceAtItsEnd)
{
    const struct {
        const char* name;
        bool cut;
    } cases[] = {
        {"Orion", false},
        {"Orion Platform Migration", true},
        {"Orion Platform Migration and Consolidation of the Billing Services", true},
    };
    // One project is renamed for each case. The selection goes by ID, so it stays on the card's
    // chip under each new name.
    Project project = addProject(QStringLiteral("Project"));
    projects->setSelectedID(project.id);
    attach();
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    ASSERT_TRUE(reminder->panel());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        project.name = name;
        await(projects->save(project));
        settle();
        // settle() may leave widgets marked for later deletion alive. Without this step
        // findChild() could return the chip of the replaced card, with the previous name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the card before
        auto* chip = reminder->panel()->findChild<QToolButton*>(QStringLiteral("projectChip"));
        ASSERT_TRUE(chip);
        const QString shown = ShownText::of(chip);
        if (c.cut) {
            ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // Without its last character, the ellipsis, the text must be a plain beginning of the
            // name: "Orion Pl…" would leave "Orion Pl". A cut in the middle would fail here.
            EXPECT_TRUE(name.startsWith(shown.chopped(1))) << shown.toStdString();
            EXPECT_EQ(shown.count(QChar(0x2026)), 1);
            // The tooltip still gives the whole name when the chip cannot.
            EXPECT_EQ(ShownText::ofToolTip(chip->toolTip()), name);
        } else {
            EXPECT_EQ(shown, name);
        }
        // What the button asks for fits the room it gets: nothing more is cut.
        EXPECT_LE(chip->sizeHint().width(), chip->maximumWidth());
        EXPECT_GE(chip->width(), chip->sizeHint().width());
    }
}

TEST_F(MeetingReminderTest, CreatesAProjectFromTheCardOrPicksTheOneOfThatName)
{
    attach();
    browserShows({QStringLiteral("Meet - Budget talk - Chromium")});
    ASSERT_TRUE(reminder->prompt());
    EXPECT_FALSE(reminder->projectID()) << "no project at all";
    auto* view = reminder->panel()->view();
    auto* start = view->findChild<QPushButton*>(QStringLiteral("startButton"));
    ASSERT_TRUE(start);
    // A meeting cannot be started from the card until a project is chosen, and there is none to
    // preselect.
    EXPECT_FALSE(start->isEnabled());

    reminder->beginNewProject();
    EXPECT_TRUE(reminder->isCreatingProject());
    // The row opens with the meeting's name as a suggestion, taken from the tab's title without
    // "Meet" and the browser.
    EXPECT_EQ(reminder->newProjectName(), QStringLiteral("Budget talk"));
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("newProjectName"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("Budget talk"));
    // Looked up again instead of using `start`, because the card may have rebuilt its widgets when
    // the row opened.
    EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
    EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("projectChip"))->isEnabled());

    // Blanks only: "Create" is disabled and nothing is created.
    field->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("createButton"))->isEnabled());
    // Called directly, past the disabled button, to show that the method itself refuses a blank
    // name.
    reminder->createProject();
    settle();
    EXPECT_TRUE(projects->projects().empty());

    reminder->setLanguage(MeetingLanguage::bangla);
    field = view->findChild<QLineEdit*>(QStringLiteral("newProjectName"));
    // The blanks around the name are trimmed: the project is stored as "Budget". The language
    // picked on the card just before becomes its default.
    field->setText(QStringLiteral("  Budget  "));
    emit field->returnPressed();
    QDeadlineTimer deadline(10000);
    // Creation finishes through the event loop. The row closes on success, which is what ends this
    // wait.
    while (reminder->isCreatingProject() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(projects->projects().size(), 1u);
    const Project created = projects->projects().front();
    EXPECT_EQ(created.name, QStringLiteral("Budget"));
    EXPECT_EQ(created.defaultLanguage, MeetingLanguage::bangla);
    EXPECT_EQ(reminder->projectID(), created.id);
    EXPECT_TRUE(view->findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
    EXPECT_EQ(view->findChild<QToolButton*>(QStringLiteral("projectChip"))->text(), QStringLiteral("Budget"));

    // The same name in other letters picks that project.
    reminder->setProjectID(std::nullopt);
    reminder->beginNewProject();
    reminder->setNewProjectName(QStringLiteral("BUDGET"));
    // No wait this time: the matching project is already in the store's list, so the choice is
    // made before the call returns.
    reminder->createProject();
    EXPECT_EQ(reminder->projectID(), created.id);
    EXPECT_FALSE(reminder->isCreatingProject());
    EXPECT_EQ(projects->projects().size(), 1u);
}

TEST_F(MeetingReminderTest, AFailedCreationKeepsTheRowOpenWithItsError)
{
    attach();
    browserShows({QStringLiteral("Meet - Budget talk - Chromium")});
    reminder->beginNewProject();
    // Dropped only after the row is open, so the card is in its normal state and just the write
    // fails.
    exec(QStringLiteral("DROP TABLE projects"));
    reminder->createProject();
    QDeadlineTimer deadline(10000);
    // Waits for the error and not for the row to close, because on a failure the row stays open.
    while (!reminder->projectError() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(reminder->projectError(), QStringLiteral("Could not create the project."));
    EXPECT_TRUE(reminder->isCreatingProject());
    auto* error = reminder->panel()->view()->findChild<QLabel*>(QStringLiteral("projectError"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), QStringLiteral("Could not create the project."));
    reminder->cancelNewProject();
    EXPECT_FALSE(reminder->isCreatingProject());
    // Cancelling clears the message along with the row, so it does not greet the next attempt.
    EXPECT_FALSE(reminder->projectError());
}

TEST_F(MeetingReminderTest, TheCardsWordTheMeeting)
{
    struct Case {
        std::optional<QString> name;
        std::optional<QString> code;
        const char* shown;
    };
    // In order of preference: the name if there is one, even beside a code, then the code, then a
    // fixed text.
    const Case cases[] = {
        {QStringLiteral("Weekly"), QStringLiteral("abc-defg-hij"), "Weekly"},
        {std::nullopt, QStringLiteral("abc-defg-hij"), "abc-defg-hij"},
        {std::nullopt, std::nullopt, "Google Meet"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingReminderView::subtitle(c.name, c.code), QString::fromUtf8(c.shown));

    attach();
    browserShows({QStringLiteral("Meet - abc-defg-hij")});
    environment->setRunning(true);
    settle();
    browserShows({});
    now = now.addSecs(10);
    runPending();
    auto* line = reminder->panel()->view()->findChild<QLabel*>(QStringLiteral("subtitle"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), QStringLiteral("Still capturing abc-defg-hij. Stop now?"));
    EXPECT_EQ(reminder->panel()->width(), ReminderPanel::panelWidth);
    EXPECT_EQ(WindowPrivacy::sharingType(reminder->panel()), WindowPrivacy::SharingType::none);
}

// A tab's title is outside text: markup in it is shown as it is, never drawn (or
// loaded, for an image), and a project's "&" is no mnemonic.
TEST_F(MeetingReminderTest, TheCardsShowTitlesAndNamesLiterally)
{
    addProject(QStringLiteral("R&D"));
    attach();
    const QString name = QStringLiteral("<b>Pay</b><img src=x>");
    // The browser's suffix is a different one here and is cut off as well: the tooltip below holds
    // exactly `name`.
    browserShows({QStringLiteral("Meet - ") + name + QStringLiteral(" - Google Chrome")});
    ASSERT_TRUE(reminder->prompt());
    auto* view = reminder->panel()->view();
    auto* subtitle = view->findChild<QLabel*>(QStringLiteral("subtitle"));
    ASSERT_TRUE(subtitle);
    // Only the beginning is compared, since the label may be shortened to fit; the tooltip is
    // checked for the full text.
    EXPECT_TRUE(ShownText::of(subtitle).startsWith(QStringLiteral("<b>Pay"))) << ShownText::of(subtitle).toStdString();
    EXPECT_EQ(ShownText::ofToolTip(subtitle->toolTip()), name);
    auto* chip = view->findChild<QToolButton*>(QStringLiteral("projectChip"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(ShownText::of(chip), QStringLiteral("R&D"));
    // Qt takes a single "&" in a button's text as the mark of a shortcut letter and does not draw
    // it, so "R&D" would appear as "RD" unless escaped.
    EXPECT_FALSE(ShownText::hasMnemonic(chip->text()));
    // The menu entry is a separate text from the chip's and needs the same care with "&".
    EXPECT_EQ(ShownText::of(chip->menu()->actions().front()), QStringLiteral("R&D"));

    // The card that asks to stop shows the same name literally.
    environment->setRunning(true);
    settle();
    browserShows({});
    now = now.addSecs(10);
    runPending();
    auto* line = reminder->panel()->view()->findChild<QLabel*>(QStringLiteral("subtitle"));
    ASSERT_TRUE(line);
    EXPECT_EQ(ShownText::of(line), QStringLiteral("Still capturing ") + name + QStringLiteral(". Stop now?"));
}

} // namespace
