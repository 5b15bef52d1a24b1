// The application scene over a real composition root: the main window with the
// "Meeting" menu, the tray menu, closing the window, the caption panel wiring and
// the order of quitting.
#include "App/AppDelegate.h"
#include "App/AppEnvironment.h"
#include "App/BrennovaleApp.h"
#include "App/MeetingCommands.h"
#include "App/SessionMeetingActivity.h"
#include "Features/Projects/MainView.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Features/Settings/SettingsView.h"

#include "App/AppFixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

using Kind = State::Kind;
using Look = MeetingCommands::Look;

// Look::of is compared whole for a sample of each state, so a change to one caption or one flag
// fails here without a window or a session being built.
TEST(MeetingCommandsLook, TheSessionDependentEntriesInEveryState)
{
    struct Case {
        State state;
        Look look;
    };
    const QString start = QStringLiteral("Start Meeting");
    const QString stop = QStringLiteral("Stop Meeting");
    const QString pause = QStringLiteral("Pause Transcription");
    const QString resume = QStringLiteral("Resume Transcription");
    // Each look reads: caption and enabled flag of the meeting toggle, caption and enabled flag of
    // pause/resume, then the flag for clearing the transcript. Starting and stopping already say
    // "Stop Meeting" but switch the toggle off, so a second press has no effect. Reconnecting can
    // be stopped but not paused, and failed looks just like idle.
    const std::vector<Case> cases{
        {State::idle(), {start, true, pause, false, true}},
        {State::starting(), {stop, false, pause, false, false}},
        {State::running(), {stop, true, pause, true, false}},
        {State::paused(), {stop, true, resume, true, false}},
        {State::reconnecting(2), {stop, true, pause, false, false}},
        {State::stopping(), {stop, false, pause, false, false}},
        {State::failed(QStringLiteral("Lost")), {start, true, pause, false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Look::of(c.state), c.look) << int(c.state.kind);
}

// The relative luminance of a colour (sRGB), as contrast ratios are worked out.
double luminance(QColor colour)
{
    // Undoes the sRGB curve for one channel in the range 0 to 1: a straight line close to black, a
    // power curve above it. For example 0.5 becomes (0.555 / 1.055) to the power 2.4, about 0.21.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The order of the two colours does not matter, because the lighter one is always put on top. The
// 0.05 keeps black from dividing by zero and sets the range: 1 for equal colours, 1.05 / 0.05 = 21
// for black against white.
double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tray icon on the panels it meets: at least half of what it draws stands
// off the panel by a contrast of 3:1 or more, whatever the panel's colour (the
// old glyph in the palette's text colour had none of it on a dark panel), in
// every state; and the states tell apart by their corner dot.
TEST(TrayIcon, ReadsOnDarkAndLightPanelsInEveryState)
{
    using TrayLook = BrennovaleApp::TrayLook;
    // Both extremes and a dark and a light grey between them, since a glyph of one plain colour
    // could pass on one end and vanish on the other.
    const QColor panels[] = {Qt::black, QColor(0x2E, 0x34, 0x36), QColor(0xF6, 0xF5, 0xF4), Qt::white};
    const struct {
        TrayLook look;
        bool red;
        bool amber;
    } cases[] = {{TrayLook::idle, false, false}, {TrayLook::recording, true, false}, {TrayLook::paused, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.look));
        const QImage icon = BrennovaleApp::trayImage(c.look, 22);
        ASSERT_EQ(icon.size(), QSize(22, 22));
        for (const QColor& panel : panels) {
            SCOPED_TRACE(panel.name().toStdString());
            // The icon is laid over the opaque panel colour, so that half-transparent edge pixels
            // are measured as the blend that appears on screen. The painter is a temporary and
            // ends with its statement, before the pixels are read.
            QImage shown(icon.size(), QImage::Format_RGB32);
            shown.fill(panel);
            QPainter(&shown).drawImage(0, 0, icon);
            int drawn = 0, standing = 0;
            for (int y = 0; y < icon.height(); ++y) {
                for (int x = 0; x < icon.width(); ++x) {
                    // Pixels less than half opaque count neither as drawn nor as standing off, so
                    // a soft shadow cannot help or harm the ratio.
                    if (icon.pixelColor(x, y).alphaF() < 0.5)
                        continue;
                    ++drawn;
                    // On black a pixel needs a luminance of at least 0.10 to reach 3 (0.15 /
                    // 0.05); on white it may have at most 0.30 (1.05 / 0.35).
                    if (contrast(shown.pixelColor(x, y), panel) >= 3)
                        ++standing;
                }
            }
            // At least 242 of the 484 pixels must be drawn. Without this floor a nearly empty icon
            // would pass the next check with a handful of pixels.
            EXPECT_GE(drawn, 22 * 22 / 2) << "the icon fills its place";
            EXPECT_GE(standing, drawn / 2) << standing << " of " << drawn;
        }
        // The dot colours are counted on the bare icon, not on the blended picture, so the panel
        // cannot tint them.
        int red = 0, amber = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor colour = icon.pixelColor(x, y);
                // Besides faint pixels this drops greys. It has to come before the hue test: Qt
                // gives a colourless pixel the hue -1, which would pass as "hue <= 10" and be
                // counted as red.
                if (colour.alphaF() < 0.9 || colour.hsvSaturationF() < 0.6)
                    continue;
                const int hue = colour.hsvHue();
                // Red lies on both sides of 0 on the hue circle, hence the two ranges; amber is
                // one range, 25 to 50. Each comparison adds 0 or 1.
                red += hue <= 10 || hue >= 350;
                amber += hue >= 25 && hue <= 50;
            }
        }
        // The comparison works both ways: a state with a dot needs 12 or more pixels of its
        // colour, and a state without one must stay below 12, so a few stray edge pixels do no
        // harm.
        EXPECT_EQ(red >= 12, c.red) << red;
        EXPECT_EQ(amber >= 12, c.amber) << amber;
    }

    // The passing states (starting, reconnecting, stopping) keep the recording look, so the icon
    // does not flicker through idle while a meeting is under way. A failed meeting has ended and
    // looks idle.
    const std::pair<State, TrayLook> states[] = {
        {State::idle(), TrayLook::idle},           {State::starting(), TrayLook::recording},
        {State::running(), TrayLook::recording},   {State::paused(), TrayLook::paused},
        {State::reconnecting(1), TrayLook::recording}, {State::stopping(), TrayLook::recording},
        {State::failed(QStringLiteral("Lost")), TrayLook::idle},
    };
    for (const auto& [state, look] : states)
        EXPECT_EQ(BrennovaleApp::trayLookOf(state), look) << int(state.kind);
}

// Each test calls makeScene itself, so that it can first prepare stored settings or choose whether
// there is a tray.
class SceneTests : public AppFixture {
protected:
    // The scene is built on *env, so it is taken down before the base fixture's part. Left to the
    // destructor it would go only after AppFixture::TearDown had run.
    void TearDown() override
    {
        scene.reset();
        AppFixture::TearDown();
    }

    // The root with its scene; the hot keys go to a display that does not exist,
    // so these tests never take keys from the desktop session's suites.
    void makeScene(bool trayAvailable = true)
    {
        // Takes the fixture's usual setup and replaces only the hot key display. The root must be
        // made before the scene, which is constructed from *env.
        AppEnvironment::Setup s = setup();
        s.hotKeyDisplay = QByteArrayLiteral(":9999");
        makeRoot(std::move(s));
        scene = std::make_unique<BrennovaleApp>(*env, trayAvailable);
    }

    // Separators become a dash, so one list comparison checks the captions, their order and their
    // grouping.
    QStringList titles(const QMenu* menu)
    {
        QStringList result;
        for (const QAction* action : menu->actions())
            result.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        return result;
    }

    Project addProject(const QString& name)
    {
        Project project = *await(env->projects().create(name));
        return project;
    }

    // Null until makeScene has run, and again after a reset. It refers to the root in env.
    std::unique_ptr<BrennovaleApp> scene;
};

TEST_F(SceneTests, TheMainWindowHoldsTheMainViewAndTheMeetingMenu)
{
    makeScene();
    QMainWindow* window = scene->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Brennovale"));
    EXPECT_EQ(window->centralWidget(), scene->mainView());
    EXPECT_EQ(window->size(), QSize(900, 600));

    QStringList menus;
    for (const QAction* action : window->menuBar()->actions())
        menus.append(action->text());
    EXPECT_TRUE(menus.contains(QStringLiteral("Meeting"))) << menus.join(u',').toStdString();

    const QStringList expected{QStringLiteral("Start Meeting"),      QStringLiteral("Pause Transcription"),
                               QStringLiteral("—"),                  QStringLiteral("Show/Hide Captions"),
                               QStringLiteral("Copy Latest Line"),   QStringLiteral("Clear Transcript"),
                               QStringLiteral("—"),                  QStringLiteral("Captions Mode")};
    // The whole list is compared, so an entry added to or moved within the menu has to be added
    // here too; the tray test builds on the same eight rows.
    EXPECT_EQ(titles(scene->meetingMenu()), expected);
    EXPECT_EQ(scene->commands()->toggleMeeting()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    EXPECT_EQ(titles(scene->commands()->captionsMode()), (QStringList{QStringLiteral("Compact"), QStringLiteral("Expanded")}));
}

TEST_F(SceneTests, TheProjectPageShowsTheRootsSummariesAndRecords)
{
    makeScene();
    const Project project = addProject(QStringLiteral("Reviewed"));
    env->projects().setSelectedID(project.id);
    // No event loop turn lies between selecting the project and this call, so the main view has to
    // put up the detail page at once.
    ProjectDetailView* detail = scene->mainView()->detailView();
    ASSERT_NE(detail, nullptr);
    auto* tabs = detail->findChild<QTabBar*>(QStringLiteral("tabs"));
    ASSERT_NE(tabs, nullptr);
    QStringList shown;
    for (int i = 0; i < tabs->count(); ++i)
        shown.append(tabs->tabText(i));
    // The ampersand is doubled because Qt takes a single one in a tab's text as the mark of a
    // shortcut letter; tabText returns the text as it was set, before that is resolved.
    EXPECT_TRUE(shown.contains(QStringLiteral("Decisions && Tasks"))) << shown.join(u',').toStdString();
}

TEST_F(SceneTests, TheTrayMenuHoldsTheMeetingEntriesAndReachesTheProgram)
{
    makeScene();
    QStringList shown = titles(scene->trayMenu());
    // Eight rows: six entries and two separators, the same as in the "Meeting" menu. What follows
    // from index 8 on belongs to the tray alone.
    EXPECT_EQ(shown.mid(0, 8), titles(scene->meetingMenu()));
    EXPECT_EQ(shown.mid(8), (QStringList{QStringLiteral("—"), QStringLiteral("Open Brennovale"),
                                         QStringLiteral("Settings…"), QStringLiteral("—"), QStringLiteral("Quit")}));
    // "Settings…" opens the root's settings window.
    for (QAction* action : scene->trayMenu()->actions())
        if (action->text() == QStringLiteral("Settings…"))
            action->trigger();
    ASSERT_NE(env->settingsWindow(), nullptr);
    EXPECT_TRUE(env->settingsWindow()->isVisible());
    env->settingsWindow()->close();
    EXPECT_EQ(scene->trayIcon()->contextMenu(), scene->trayMenu());

    // "Open Brennovale" brings the closed window back; so does the root's function.
    scene->mainWindow()->show();
    scene->mainWindow()->close();
    // An assertion, because the visibility checks below would prove nothing had the window stayed
    // open.
    ASSERT_FALSE(scene->mainWindow()->isVisible());
    for (QAction* action : scene->trayMenu()->actions())
        if (action->text() == QStringLiteral("Open Brennovale"))
            action->trigger();
    EXPECT_TRUE(scene->mainWindow()->isVisible());
    scene->mainWindow()->close();
    // The root hands out a function; it is checked for being set before the second pair of
    // parentheses on the next line calls it.
    ASSERT_TRUE(env->openMainWindow());
    env->openMainWindow()();
    EXPECT_TRUE(scene->mainWindow()->isVisible());
}

// Walks one meeting through idle, starting, running, paused, running and idle again, and checks
// that the same actions change caption and enabled flag at each stop.
TEST_F(SceneTests, TheMenuFollowsTheMeetingAndCtrlReturnStartsAndStopsIt)
{
    makeScene();
    QAction* toggle = scene->commands()->toggleMeeting();
    QAction* pauseResume = scene->commands()->pauseResume();
    QAction* clear = scene->commands()->clearTranscript();
    EXPECT_FALSE(pauseResume->isEnabled());
    // Enabled although there are no lines yet: the entry follows the meeting's state, not the
    // content of the transcript.
    EXPECT_TRUE(clear->isEnabled());

    // While the key read is held the meeting stays in "starting": no second toggle.
    holdKey = true;
    QMainWindow* window = scene->mainWindow();
    scene->openMainWindow();
    // Qt delivers a window's shortcuts only while that window is active, so the key press has to
    // wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    waitForState(State::starting());
    EXPECT_EQ(toggle->text(), QStringLiteral("Stop Meeting"));
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(clear->isEnabled());
    // Lets the held key read finish, which is what takes the meeting from starting to running.
    releaseKey();
    waitForState(State::running());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(pauseResume->isEnabled());

    pauseResume->trigger();
    waitForState(State::paused());
    EXPECT_EQ(pauseResume->text(), QStringLiteral("Resume Transcription"));
    EXPECT_FALSE(clear->isEnabled());
    pauseResume->trigger();
    waitForState(State::running());

    // The line has to arrive before the meeting is stopped. Without the wait on the next line the
    // transcript could be empty anyway, and the check after clearing would pass for nothing.
    server.send(FakeSpeechServer::results(QStringLiteral("A line to clear later.")));
    ASSERT_TRUE(spinUntil([&] { return !env->session().transcript().lines().empty(); }));
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    waitForState(State::idle());
    EXPECT_EQ(toggle->text(), QStringLiteral("Start Meeting"));
    // Stopping leaves the lines in place; clearing becomes possible once the meeting is idle.
    ASSERT_TRUE(clear->isEnabled());
    clear->trigger();
    EXPECT_TRUE(env->session().transcript().lines().empty());
}

TEST_F(SceneTests, CaptionsModeAndShowHideCaptionsActOnThePreferenceAndThePanel)
{
    makeScene();
    env->didFinishLaunching();
    MeetingCommands* commands = scene->commands();
    EXPECT_TRUE(commands->expanded()->isChecked());
    commands->compact()->trigger();
    EXPECT_EQ(env->preferences().captionMode(), AppPreferences::CaptionMode::compact);
    EXPECT_TRUE(commands->compact()->isChecked());
    EXPECT_FALSE(commands->expanded()->isChecked());
    // The other direction: above, the menu entry changes the preference; here the preference
    // changes the check mark, without the menu being touched.
    env->preferences().setCaptionMode(AppPreferences::CaptionMode::expanded);
    EXPECT_TRUE(commands->expanded()->isChecked());

    EXPECT_EQ(env->captionPanel().panel(), nullptr); // made on first need only
    commands->showHideCaptions()->trigger();
    ASSERT_NE(env->captionPanel().panel(), nullptr);
    EXPECT_TRUE(env->captionPanel().panel()->isVisible());
    // Attached at launch: the panel shows the root's session.
    EXPECT_NE(env->captionPanel().content(), nullptr);
    commands->showHideCaptions()->trigger();
    EXPECT_FALSE(env->captionPanel().panel()->isVisible());
    // The shortcut's route to the same switch. The panel has been shown and hidden by the menu, so
    // a third toggle shows it again.
    env->perform(ShortcutAction::toggleCaptions);
    EXPECT_TRUE(env->captionPanel().panel()->isVisible());
}

TEST_F(SceneTests, ClosingTheMainWindowDuringAMeetingKeepsTheProgramRunning)
{
    makeScene();
    // With Qt's default of true, closing the last window would end the program and the meeting
    // with it.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    QSignalSpy shutdowns(env.get(), &AppEnvironment::shutdownStarted);
    env->startMeeting();
    waitForState(State::running());

    scene->openMainWindow();
    // With a tray the close is accepted and close() returns true; the test without a tray expects
    // false.
    EXPECT_TRUE(scene->mainWindow()->close());
    // A quit would have arrived through the event loop by now.
    QCoreApplication::processEvents();
    // Something that must not happen can only be checked after giving it time, so the loop runs a
    // little longer before the spy is read.
    QTest::qWait(100);
    EXPECT_EQ(shutdowns.count(), 0);
    EXPECT_EQ(env->session().state(), State::running());
    EXPECT_NE(scene->mainWindow(), nullptr); // hidden, not gone
    EXPECT_TRUE(env->captionPanel().panel() && env->captionPanel().panel()->isVisible());
}

TEST_F(SceneTests, WithoutASystemTrayClosingTheMainWindowMinimizesIt)
{
    makeScene(false);
    scene->openMainWindow();
    // The window refuses the close event and minimizes itself instead. With no tray icon, a hidden
    // window would leave no way back to it.
    EXPECT_FALSE(scene->mainWindow()->close());
    EXPECT_TRUE(scene->mainWindow()->isMinimized());
    // Qt counts a minimized window as visible, so this tells it apart from a hidden one.
    EXPECT_TRUE(scene->mainWindow()->isVisible());
    scene->openMainWindow();
    EXPECT_FALSE(scene->mainWindow()->isMinimized());
}

TEST_F(SceneTests, StartingAMeetingShowsTheCaptionPanelOnlyWhenThePreferenceSaysSo)
{
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show);
        // Stored before makeScene, so that the root of this round is created with the setting in
        // place.
        prepareSetting(QStringLiteral("captions.showOnMeetingStart"), show);
        makeScene();
        env->didFinishLaunching();
        env->startMeeting();
        waitForState(State::running());
        const CaptionPanel* panel = env->captionPanel().panel();
        // The panel is made on first need, so in the round with false it may be null; that counts
        // as not shown.
        EXPECT_EQ(panel && panel->isVisible(), show);
        env->session().stop();
        waitForState(State::idle());
        // The scene goes before the root it was built on, and both go before the next round
        // prepares its setting.
        scene.reset();
        env.reset();
    }
}

TEST_F(SceneTests, EditsMadeJustBeforeQuittingAreSavedBeforeTheDatabaseCloses)
{
    makeScene();
    const Project project = addProject(QStringLiteral("Before"));
    env->projects().setSelectedID(project.id);
    ProjectDetailView* detail = scene->mainView()->detailView();
    ASSERT_NE(detail, nullptr);
    auto* name = detail->findChild<QLineEdit*>(QStringLiteral("name"));
    ASSERT_NE(name, nullptr);
    // Within the editor's 0.6 s of waiting: nothing is saved yet.
    name->setText(QStringLiteral("Renamed at the last moment"));
    // QLineEdit sends textEdited only for typing, not for setText, so the signal is sent by hand
    // to make the editor see a user's edit.
    emit name->textEdited(name->text());

    QSignalSpy shutdowns(env.get(), &AppEnvironment::shutdownStarted);
    await(env->shutdown());
    EXPECT_EQ(shutdowns.count(), 1);
    EXPECT_EQ(scene->mainWindow(), nullptr); // the window went first

    // Read from the file by a connection of its own, as the next launch will.
    env.reset();
    Database stored(databasePath());
    const auto names = await(stored.query(QStringLiteral("SELECT name FROM projects WHERE id = ?"), {project.id}));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.front().text(QStringLiteral("name")), QStringLiteral("Renamed at the last moment"));
}

// Quitting while the disk refuses the editor's last edit: the user is asked,
// "Retry" tries again (and asks again while it still fails), "Quit Without
// Saving" lets the edit go and the quit goes on.
TEST_F(SceneTests, QuittingWithAnEditTheDiskRefusesAsksWhetherToRetryOrQuitWithoutSaving)
{
    makeScene();
    const Project project = addProject(QStringLiteral("Alpha"));
    env->projects().setSelectedID(project.id);
    ProjectDetailView* detail = scene->mainView()->detailView();
    ASSERT_NE(detail, nullptr);
    auto* instructions = detail->findChild<QPlainTextEdit*>(QStringLiteral("instructions"));
    ASSERT_NE(instructions, nullptr);
    // A full disk: the file may not grow by a single page.
    const qint64 pages = rows(QStringLiteral("PRAGMA page_count")).front().integer(QStringLiteral("page_count")).value();
    // The limit is set to the present page count. SQLite keeps it per connection and not in the
    // file, so it goes through the root's own database, the one that has to save the edit.
    await(env->database()->execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
    instructions->setPlainText(QString(64 * 1024, u'x')); // needs pages of its own

    bool finished = false;
    // The shutdown stops at the question, so awaiting it in the test body would never reach the
    // clicks. It runs as a coroutine beside the test instead. The root and the flag are passed as
    // parameters, which are kept in the coroutine's frame; captures would die with the temporary
    // lambda at the end of this statement.
    auto quitting = [](AppEnvironment* root, bool* done) -> QCoro::Task<> {
        auto shutting = root->shutdown();
        co_await std::move(shutting);
        *done = true;
    }(env.get(), &finished);

    // Searches afresh on each call, since every question may be a new box.
    const auto question = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("unsavedEditsQuestion") && widget->isVisible())
                return qobject_cast<QMessageBox*>(widget);
        // The cast gives both returns the same type, which the lambda needs to deduce its own.
        return static_cast<QMessageBox*>(nullptr);
    };
    // The order matters: the page limit still holds after "retry", so the save fails again and a
    // second question must come, which the second round answers.
    for (const char* answer : {"retry", "quitWithoutSaving"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(spinUntil([&] { return question() != nullptr; }, 20000)) << "nothing asked";
        QMessageBox* box = question();
        EXPECT_TRUE(box->text().contains(QStringLiteral("database or disk is full"))) << box->text().toStdString();
        auto* retry = box->findChild<QPushButton*>(QStringLiteral("retry"));
        auto* discard = box->findChild<QPushButton*>(QStringLiteral("quitWithoutSaving"));
        ASSERT_TRUE(retry && discard);
        EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
        EXPECT_EQ(discard->text(), QStringLiteral("Quit Without Saving"));
        EXPECT_FALSE(finished);
        // Becomes null when the box is destroyed. Waiting for that keeps the next round from
        // finding the box already answered.
        const QPointer<QMessageBox> answered(box);
        (QString::fromLatin1(answer) == QStringLiteral("retry") ? retry : discard)->click();
        ASSERT_TRUE(spinUntil([&] { return answered.isNull(); }, 20000));
    }
    ASSERT_TRUE(spinUntil([&] { return finished; }, 20000)) << "the quit did not go on";
    EXPECT_EQ(question(), nullptr);
    // The refused text was let go: the project still has the empty instructions it was created
    // with.
    EXPECT_EQ(env->projects().find(project.id)->instructions, QString());
}

TEST_F(SceneTests, LaunchingWritesOneStartupLineAfterTheFirstPassOfTheEventLoop)
{
    makeScene();
    AppDelegate::applicationDidFinishLaunching(*env);
    EXPECT_TRUE(logLines().filter(QStringLiteral("Startup: ")).isEmpty()); // queued, not written yet
    ASSERT_TRUE(spinUntil([&] { return !logLines().filter(QStringLiteral("Startup: ")).isEmpty(); }));
    // Leaves time for a second line to turn up, so that the count of one below means something.
    QTest::qWait(50);
    const QStringList lines = logLines().filter(QStringLiteral("Startup: "));
    ASSERT_EQ(lines.size(), 1);
    const QRegularExpression form(QStringLiteral("^Startup: ready in (\\d+) ms$"));
    const QRegularExpressionMatch match = form.match(lines.front());
    ASSERT_TRUE(match.hasMatch()) << lines.front().toStdString();
    // This test program started before the test; not before the machine did.
    const qint64 milliseconds = match.captured(1).toLongLong();
    EXPECT_GT(milliseconds, 0);
    EXPECT_LT(milliseconds, 24LL * 3600 * 1000);
}

} // namespace
