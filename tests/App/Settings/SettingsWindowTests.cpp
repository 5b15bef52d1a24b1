// The settings window as the application opens it: over the composition root, its
// hot keys on the test display, its database and the test keyring.
#include "App/AppEnvironment.h"

#include "App/AppFixture.h"
#include "Core/Configuration/ShortcutKeyMap.h"
#include "Core/Utilities/ShortcutRegistration.h"
#include "Features/Settings/APIKeyRow.h"
#include "Features/Settings/PrivacySettings.h"
#include "Features/Settings/ShortcutRecorder.h"
#include "Persistence/Keychain/KeychainStore.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

namespace {

// A key press as the X11 platform delivers it: the native scan code is the X11
// key code of the stored key code.
QKeyEvent keyPress(quint32 storedKeyCode, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // The stored key code must be one the map knows, since the result is dereferenced unchecked.
    // The two zeros are the native virtual key and native modifiers, which leaves the scan code as
    // the only native information in the event.
    return QKeyEvent(QEvent::KeyPress, key, modifiers, *ShortcutKeyMap::x11KeyCode(storedKeyCode), 0, 0);
}
// Belongs to the stored numbering, not to X11's; keyPress translates it, and the recording test
// reads it back as the K of "Shift+Ctrl+K".
constexpr quint32 keyK = 0x28;

// Gives the tests one way to the window and its widgets: open() goes through the root as the
// application does, and child() finds controls by object name, so renaming an object in a page
// breaks the tests that look for it. The rest observes hot keys through the root and guards the
// tests that depend on a keyring or a display.
class SettingsWindowTest : public AppFixture {
protected:
    void TearDown() override
    {
        // The flag is set only once needKeyring() has passed its checks, so a test that did not
        // ask for the keyring leaves it untouched here.
        if (usesKeyring)
            KeychainStore::remove(KeychainStore::Service::deepgram, QStringLiteral("default"));
        AppFixture::TearDown();
    }

    // Opens the window on `page`, as a click in its sidebar does.
    SettingsView& open(SettingsPage page)
    {
        env->openSettings();
        SettingsView* window = env->settingsWindow();
        EXPECT_NE(window, nullptr);
        window->setPage(page);
        return *window;
    }

    template <typename T>
    T* child(QWidget& parent, const QString& name = {})
    {
        // The default name is a null string, with which findChild matches on type alone.
        // PrivacySettings and APIKeyRow are found that way.
        T* found = parent.findChild<T*>(name);
        // ASSERT_NE works only in functions returning void, so a missing child is recorded here
        // and null is returned. That is why tests assert the pointer again before working with it.
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Publications of the root's unavailable shortcuts, i.e. hot-key registrations.
    int registrations = 0;
    void countRegistrations()
    {
        // Needs an existing root, and the connection ends with that root. The tests call this
        // after didFinishLaunching(), so that the registrations made at launch are not counted.
        QObject::connect(env.get(), &AppEnvironment::unavailableShortcutsChanged, [this] { ++registrations; });
    }
    bool allRegistered() const
    {
        for (ShortcutAction action : allCases<ShortcutAction>())
            if (!env->hotKeys().isRegistered(ShortcutRegistration::hotKeyId(action)))
                return false;
        return true;
    }
    // Not the opposite of allRegistered(): when some actions are registered and others are not,
    // both return false.
    bool noneRegistered() const
    {
        for (ShortcutAction action : allCases<ShortcutAction>())
            if (env->hotKeys().isRegistered(ShortcutRegistration::hotKeyId(action)))
                return false;
        return true;
    }
    // Lets queued work (such as a registration after a stored change) run.
    static void settle()
    {
        // Several passes are made because handling one event can queue another. Each pass handles
        // pending events for about 5 ms at most and returns sooner when there are none. Tests use
        // this where a count must not grow any further, which waiting for a condition could not
        // show.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // The keyring of the test services, checked before a test relies on it.
    void needKeyring()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed, so there is no keyring to test against";
        // This check has to stand before the removal below, which deletes the default Deepgram key
        // from whatever keyring the process reaches. Outside the test session that could be a real
        // one.
        ASSERT_EQ(qgetenv("BRENNOVALE_TEST_SESSION"), "1") << "run inside scripts/with-test-services";
        usesKeyring = true;
        // Starts the test without a key, whatever an interrupted earlier run left behind.
        KeychainStore::remove(KeychainStore::Service::deepgram, QStringLiteral("default"));
    }
    bool usesKeyring = false;

    void needDisplay()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (scripts/with-test-services starts one)";
    }
};

TEST_F(SettingsWindowTest, OneWindowOpensOnTheRememberedPageAndClosingItNeitherQuitsNorKeepsIt)
{
    {
        // The inner block matters: the QSettings destructor writes the value to the file, and that
        // must have happened before the root reads its preferences.
        QSettings store(folder.filePath(QStringLiteral("standard.ini")), QSettings::IniFormat);
        store.setValue(QStringLiteral("settings.page"), QStringLiteral("privacy"));
    }
    makeRoot();

    env->openSettings();
    // A QPointer becomes null when the window is destroyed, which is how the release is noticed
    // further down.
    QPointer<SettingsView> window = env->settingsWindow();
    ASSERT_NE(window, nullptr);
    env->openSettings();
    EXPECT_EQ(env->settingsWindow(), window.data()) << "a second opening shows the same window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(SettingsView::width, SettingsView::height));
    EXPECT_EQ(window->page(), SettingsPage::privacy);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Privacy"));

    // Differs from the page stored at the beginning, so the reopened window can show usage only if
    // this change was remembered.
    window->setPage(SettingsPage::usage);
    // The application tells of a last window closing only while its event loop runs.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTimer::singleShot(0, window, [&] { window->close(); });
    // Nothing else ends this event loop. The window closes on the first turn, and the remaining
    // time up to 300 ms gives a lastWindowClosed signal the chance to arrive, so that a count of
    // zero means something.
    QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    ASSERT_TRUE(spinUntil([&] { return window.isNull(); })) << "a closed window is released";
    EXPECT_EQ(env->settingsWindow(), nullptr);
    EXPECT_EQ(lastClosed.count(), 0) << "closing the settings must not end the program";

    env->openSettings();
    ASSERT_NE(env->settingsWindow(), nullptr);
    EXPECT_EQ(env->settingsWindow()->page(), SettingsPage::usage);
    EXPECT_TRUE(env->settingsWindow()->isVisible());
}

TEST_F(SettingsWindowTest, ThePlayButtonOfTheGeneralPagePlaysTheChosenReminderSound)
{
    makeRoot();
    SettingsView& window = open(SettingsPage::general);
    auto* sound = child<QComboBox>(window, QStringLiteral("reminderSoundName"));
    ASSERT_NE(sound, nullptr);
    ASSERT_GE(sound->count(), 2);
    child<QPushButton>(window, QStringLiteral("playSound"))->click();
    sound->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends it by hand to have the page take the choice over.
    emit sound->activated(1);
    child<QPushButton>(window, QStringLiteral("playSound"))->click();

    // Both clicks are recorded in order: the first plays item 0, selected when the page opened,
    // and the second plays item 1. This shows that the button reads the current choice at each
    // click.
    EXPECT_EQ(alerts, (std::vector<QString>{sound->itemData(0).toString(), sound->itemData(1).toString()}));
    EXPECT_EQ(env->preferences().reminderSoundName(), sound->itemData(1).toString());
}

TEST_F(SettingsWindowTest, TheDatabaseFileIsTheOneTheRootOpened)
{
    makeRoot();
    EXPECT_EQ(env->settingsEnvironment().databaseFile(), databasePath());
    SettingsView& window = open(SettingsPage::privacy);
    auto* size = child<QLabel>(window, QStringLiteral("databaseSize"));
    ASSERT_NE(size, nullptr);
    // Waits for the label to leave the text for zero bytes. No exact size is expected, since the
    // size of a database file is not something the test fixes.
    EXPECT_TRUE(spinUntil([&] { return size->text() != PrivacySettings::sizeText(0); })) << size->text().toStdString();
    env.reset();

    // Without a location there is no file to measure or show.
    auto s = setup();
    // The root takes the exception in: makeRoot() still leaves a usable environment, with no
    // database file and with the failure kept as its startup error.
    s.databaseLocation = []() -> QString { throw DescribedError(QStringLiteral("No home folder.")); };
    makeRoot(std::move(s));
    EXPECT_EQ(env->settingsEnvironment().databaseFile(), std::nullopt);
    EXPECT_TRUE(env->startupError().has_value());
}

TEST_F(SettingsWindowTest, RecordingAShortcutReleasesTheHotKeysAndRegistersThemOnceWithTheNewOne)
{
    needDisplay();
    makeRoot();
    env->didFinishLaunching();
    // Confirms the starting point; without it, finding nothing registered during the recording
    // would prove nothing.
    ASSERT_TRUE(allRegistered());
    countRegistrations();
    QSignalSpy forwarded(&env->settingsEnvironment(), &SettingsEnvironment::unavailableShortcutsChanged);

    SettingsView& window = open(SettingsPage::shortcuts);
    auto* recorder = child<ShortcutRecorder>(window, QStringLiteral("recorder.explain"));
    ASSERT_NE(recorder, nullptr);
    recorder->click();
    EXPECT_TRUE(noneRegistered()) << "no hot key fires while a combination is recorded";

    QKeyEvent press = keyPress(keyK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    // The event is addressed to the window, not to the recorder, so the test also covers the way a
    // key press takes to the recorder while it is recording.
    QApplication::sendEvent(&window, &press);
    settle();

    const KeyShortcut recorded = env->preferences().shortcuts().at(ShortcutAction::explain);
    EXPECT_EQ(recorded.displayString(), QStringLiteral("Shift+Ctrl+K"));
    // Releasing the hot keys at the click adds nothing to this count. The count is read only after
    // settle(), so a second registration queued by the end of the recording would show up as 2.
    EXPECT_EQ(registrations, 1) << "the stored change and the recorder's end make one registration";
    EXPECT_EQ(forwarded.count(), 1);
    EXPECT_TRUE(allRegistered());
    EXPECT_EQ(recorder->text(), QStringLiteral("Shift+Ctrl+K"));

    // Restoring the defaults registers once too.
    child<QPushButton>(window, QStringLiteral("restoreDefaults"))->click();
    settle();
    // The counter runs on from the recording: 1 from there and 1 for the restored defaults.
    EXPECT_EQ(registrations, 2);
    EXPECT_EQ(env->preferences().shortcuts().at(ShortcutAction::explain), defaultShortcut(ShortcutAction::explain));
    EXPECT_TRUE(allRegistered());
}

TEST_F(SettingsWindowTest, ClosingTheWindowOrQuittingWhileRecordingLeavesNoHotKeyReleased)
{
    needDisplay();
    makeRoot();
    env->didFinishLaunching();
    countRegistrations();

    SettingsView& window = open(SettingsPage::shortcuts);
    child<ShortcutRecorder>(window, QStringLiteral("recorder.copyLatest"))->click();
    ASSERT_TRUE(noneRegistered());
    // Closing ends the recording without a combination, and the hot keys come back through a
    // single registration.
    window.close();
    settle();
    EXPECT_EQ(registrations, 1);
    EXPECT_TRUE(allRegistered());

    // The root goes while the window is open and recording: the window goes first.
    SettingsView& again = open(SettingsPage::shortcuts);
    QPointer<SettingsView> held(&again);
    child<ShortcutRecorder>(again, QStringLiteral("recorder.copyLatest"))->click();
    env.reset();
    // No events are processed between the reset and this check, so the window has to be destroyed
    // during the reset itself and not by a deferred deletion.
    EXPECT_TRUE(held.isNull());
}

TEST_F(SettingsWindowTest, ThePrivacyPageFollowsTheMeetingAndCannotEraseDuringOne)
{
    makeRoot();
    SettingsView& window = open(SettingsPage::privacy);
    auto* erase = child<QPushButton>(window, QStringLiteral("eraseAll"));
    ASSERT_NE(erase, nullptr);
    EXPECT_TRUE(erase->isEnabled());
    QSignalSpy active(&env->settingsEnvironment(), &SettingsEnvironment::meetingActiveChanged);

    // Started through the root and not through the window, so the page can learn of the meeting
    // only from the settings environment.
    env->startMeeting();
    waitForState(State::running());
    EXPECT_TRUE(env->settingsEnvironment().meetingActive());
    ASSERT_EQ(active.count(), 1) << "one change for starting and running";
    EXPECT_EQ(active.at(0).at(0).toBool(), true);
    EXPECT_FALSE(erase->isEnabled());
    // Even asked directly, the root erases nothing during a meeting.
    await(env->settingsEnvironment().eraseAllData());
    // A fresh database would hold a project of this very name, so this line alone could not tell
    // an erased store from an untouched one. The meeting row checked next is what proves that
    // nothing was erased.
    EXPECT_EQ(projectNames(), QStringList{QStringLiteral("My First Project")});
    EXPECT_GE(count(QStringLiteral("meetings")), 1);

    env->session().stop();
    waitForState(State::idle());
    // Over the whole meeting the signal comes twice, first with true and then with false. Stopping
    // adds no change of its own.
    ASSERT_EQ(active.count(), 2);
    EXPECT_EQ(active.at(1).at(0).toBool(), false);
    EXPECT_FALSE(env->settingsEnvironment().meetingActive());
    EXPECT_TRUE(erase->isEnabled());
}

TEST_F(SettingsWindowTest, RetentionChosenOnThePrivacyPageRemovesOldTranscriptsAtOnce)
{
    QString oldMeeting;
    QString recentMeeting;
    prepareDatabase([&](Database& db) {
        const QString project = SampleRows::project(db);
        // The two ages lie on either side of the 90 days chosen below: 100 days is past the limit
        // and has to go, 10 days is within it and has to stay.
        oldMeeting = SampleRows::meeting(db, project, QDateTime::currentDateTimeUtc().addDays(-100));
        SampleRows::segment(db, oldMeeting);
        recentMeeting = SampleRows::meeting(db, project, QDateTime::currentDateTimeUtc().addDays(-10));
        SampleRows::segment(db, recentMeeting);
    });
    makeRoot();
    // The rows were written before the root opened the database, so a count of 2 also shows that
    // starting up removed neither of them.
    ASSERT_EQ(count(QStringLiteral("transcript_segments")), 2) << "kept forever by default";

    SettingsView& window = open(SettingsPage::privacy);
    auto* picker = child<QComboBox>(window, QStringLiteral("transcriptRetentionDays"));
    ASSERT_NE(picker, nullptr);
    // Looks the entry up by its visible text, so the order of the choices may change. A missing
    // entry gives -1, which the next line catches.
    const int index = picker->findText(QStringLiteral("90 days"));
    ASSERT_GE(index, 0);
    picker->setCurrentIndex(index);
    emit picker->activated(index);

    EXPECT_EQ(env->preferences().transcriptRetentionDays(), 90);
    // The preference changes at once, but the removal is waited for. The query after it makes sure
    // that the segment left is the recent one.
    ASSERT_TRUE(spinUntil([&] { return count(QStringLiteral("transcript_segments")) == 1; }));
    const auto left = rows(QStringLiteral("SELECT meeting_id FROM transcript_segments"));
    EXPECT_EQ(left.front().text(QStringLiteral("meeting_id")), std::optional<QString>(recentMeeting));
}

TEST_F(SettingsWindowTest, EraseFromThePrivacyPageStartsAfreshWithTheFirstProject)
{
    // With a project already stored, the root adds no first project of its own. The name found
    // after the erase must therefore come from the fresh start.
    prepareDatabase([](Database& db) {
        const QString project = SampleRows::project(db, QStringLiteral("Alpha"));
        SampleRows::segment(db, SampleRows::meeting(db, project, QDateTime::currentDateTimeUtc()));
    });
    makeRoot();
    ASSERT_EQ(projectNames(), QStringList{QStringLiteral("Alpha")});

    SettingsView& window = open(SettingsPage::privacy);
    auto* page = child<PrivacySettings>(window);
    ASSERT_NE(page, nullptr);
    QSignalSpy finished(page, &PrivacySettings::eraseFinished);
    child<QPushButton>(window, QStringLiteral("eraseAll"))->click();
    // The box can be found right after the click, so the page must open it without blocking; a box
    // with its own event loop would keep click() from returning.
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("confirmation"));
    ASSERT_NE(box, nullptr);
    // The button is chosen by its role, so the test does not depend on the wording of its label.
    for (auto* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            button->click();

    // Pressing the button only begins the erase. The tables are read after the page reports the
    // end, and the spy was set up before the click so that the report cannot be missed.
    ASSERT_TRUE(spinUntil([&] { return finished.count() > 0; }));
    EXPECT_EQ(projectNames(), QStringList{QStringLiteral("My First Project")});
    EXPECT_EQ(count(QStringLiteral("meetings")), 0);
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 0);
    EXPECT_FALSE(env->isErasing());
}

// A key entered on the Transcription page is what the next meeting sends to the
// speech service: the real start reads it from the keyring.
TEST_F(SettingsWindowTest, AKeyEnteredOnTheTranscriptionPageReachesTheSpeechServerAtTheNextMeeting)
{
    needKeyring();
    auto s = setup();
    // Makes the session read its key through the controller's default reader, so that it comes
    // from the keyring the page writes to. It has to be set before the setup is handed to the
    // root.
    s.session.readAPIKey = MeetingSessionController::defaultKeyReader;
    makeRoot(std::move(s));

    SettingsView& window = open(SettingsPage::transcription);
    auto* row = child<APIKeyRow>(window);
    ASSERT_NE(row, nullptr);
    // The row's buttons wait for its first look into the keyring.
    auto* add = child<QPushButton>(*row, QStringLiteral("add"));
    auto* save = child<QPushButton>(*row, QStringLiteral("save"));
    ASSERT_TRUE(spinUntil([&] { return add->isEnabled(); }));
    add->click();
    // The spaces around the key are deliberate: the header checked below must carry it without
    // them.
    child<QLineEdit>(*row, QStringLiteral("newKey"))->setText(QStringLiteral("  dg-from-settings-42 "));
    ASSERT_TRUE(spinUntil([&] { return save->isEnabled() && !row->isBusy(); }));
    // Made only now, so that the row settling after its first look into the keyring is not
    // mistaken for the end of the save.
    QSignalSpy settled(row, &APIKeyRow::settled);
    save->click();
    ASSERT_TRUE(spinUntil([&] { return settled.count() > 0 && !row->isBusy(); }));
    ASSERT_TRUE(row->isPresent()) << child<QLabel>(*row, QStringLiteral("message"))->text().toStdString()
                                  << " / " << child<QLabel>(*row, QStringLiteral("status"))->text().toStdString();

    env->startMeeting();
    waitForState(State::running());
    // The key travels in the authorization header after the word Token. The next line makes sure
    // that it does not also appear in the request target.
    EXPECT_EQ(server.request(0).headers.value("authorization"), QByteArray("Token dg-from-settings-42"));
    EXPECT_FALSE(server.request(0).target.contains("dg-from-settings-42"));

    // Removed in the settings, the next start has no key.
    env->session().stop();
    waitForState(State::idle());
    QSignalSpy removed(row, &APIKeyRow::settled);
    // The row is the same one as before, so the window has stayed open through the whole meeting.
    // Waiting for it to settle makes sure the key is gone before the next start looks for it.
    child<QPushButton>(*row, QStringLiteral("remove"))->click();
    ASSERT_TRUE(spinUntil([&] { return removed.count() > 0 && !row->isBusy(); }));
    env->startMeeting();
    waitForState(State::failed(QStringLiteral("No Deepgram API key. Add it in Settings → Transcription.")));
    // Still the one request of the first meeting: a start without a key fails before it contacts
    // the speech server.
    EXPECT_EQ(server.requestCount(), 1);
}

} // namespace

namespace {

TEST_F(SettingsWindowTest, TheKnowledgePageCountsAndClearsTheRootsStoredEmbeddings)
{
    // One document with two chunks, because the page counts chunks and not documents: the label
    // has to show 2.
    prepareDatabase([](Database& db) {
        const QString project = SampleRows::project(db, QStringLiteral("Atlas"));
        const QString document = SampleRows::document(db, project, QStringLiteral("/tmp/notes.md"));
        SampleRows::chunk(db, document, project, QStringLiteral("ledger"));
        SampleRows::chunk(db, document, project, QStringLiteral("refunds"));
    });
    makeRoot();
    SettingsView& window = open(SettingsPage::knowledge);
    auto* count = child<QLabel>(window, QStringLiteral("storedEmbeddings"));
    auto* clear = child<QPushButton>(window, QStringLiteral("clearEmbeddings"));
    ASSERT_TRUE(count && clear);
    // The page fills in the count after it opens, so the label is waited for before the button is
    // examined.
    ASSERT_TRUE(spinUntil([&] { return count->text() == QStringLiteral("2"); })) << count->text().toStdString();
    ASSERT_TRUE(clear->isEnabled());

    clear->click();
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("confirmation"));
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            button->click();
    }
    ASSERT_TRUE(spinUntil([&] { return count->text() == QStringLiteral("0"); })) << count->text().toStdString();
    // With nothing left to clear, the button goes from enabled at 2 to disabled at 0.
    EXPECT_FALSE(clear->isEnabled());
    // Asks the root's database through a separate repository, so the result does not rest on what
    // the label says.
    EXPECT_EQ(await(KnowledgeRepository{env->database()}.embeddingCount()), 0);
}

} // namespace
