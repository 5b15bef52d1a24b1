/*
 * Checks how a shortcut is recorded from key presses, first on a recorder in a small window and
 * then on the whole settings page with hot keys grabbed on an X display. A click starts recording
 * and releases the registered hot keys; a valid combination, Escape, a second click, closing the
 * window or destroying the recorder ends it and registers them again. The recorder tests read the
 * outcome from the change callback and the environment's counters. On the page a recorded shortcut
 * is stored in the preferences, whose change signal registers the keys again, and simulated taps
 * show which action fires.
 */
#include "Features/Settings/ShortcutRecorder.h"
#include "Features/Settings/ShortcutSettings.h"

#include "Core/Configuration/ShortcutKeyMap.h"
#include "SettingsFixture.h"
#include "support/XTestClient.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFormLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <xcb/xproto.h>

namespace {

// Stored key codes (the original desktop's) of the keys typed here.
constexpr quint32 keyK = 0x28;
constexpr quint32 keyE = 0x0E;
constexpr quint32 keyEscape = 53;

// A key press as the X11 platform delivers it: the native scan code is the X11
// key code; the text is what the modifiers made of the key.
QKeyEvent keyPress(quint32 storedKeyCode, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text = {})
{
    // Escape gets its X11 key code, 9, directly; other keys go through the key map. The lookup
    // result is dereferenced at once, so pass only key codes that the map contains.
    const quint8 x11 = storedKeyCode == keyEscape ? 9 : *ShortcutKeyMap::x11KeyCode(storedKeyCode);
    return QKeyEvent(QEvent::KeyPress, key, modifiers, x11, 0, 0, text);
}

// Puts a recorder next to a focused text field, so a test can see both what was recorded and
// whether a key press leaked into the field.
class ShortcutRecorderTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        layout->addWidget(field);
        // The window is the parent and deletes the recorder. The callback adds to changes, so an
        // empty vector means that no new shortcut was reported.
        recorder = new ShortcutRecorder(
            current, [this](const KeyShortcut& shortcut) { changes.push_back(shortcut); }, *environment, window.get());
        layout->addWidget(recorder);
        window->show();
        field->setFocus();
    }

    // Typed where the user types: at the focused field.
    void type(QKeyEvent event)
    {
        // sendEvent delivers synchronously and passes the application's event filters first, so
        // the effects can be checked right after the call and the event may live on the stack.
        QApplication::sendEvent(field, &event);
    }

    const KeyShortcut current = defaultShortcut(ShortcutAction::explain);
    std::unique_ptr<QWidget> window;
    // Both pointers belong to window and dangle once it is reset.
    QLineEdit* field = nullptr;
    ShortcutRecorder* recorder = nullptr;
    std::vector<KeyShortcut> changes;
};

// Tests the conversion from event to shortcut without a widget. The stored key code comes from the
// scan code, the label from the key or its text, and an event that yields no usable shortcut gives
// nullopt.
TEST(ShortcutRecorder, RecordsAKeyPressFromItsX11KeyCode)
{
    // X11 key codes: 38 A, 58 M, 36 Return, 65 space, 113 Left, 67 F1, 10 digit 1,
    // 50 left Shift (not in the key map), 255 (no key).
    struct Case {
        const char* name;
        QEvent::Type type;
        int key;
        quint32 x11;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<KeyShortcut> expected;
    };
    // The expected modifier numbers are sums of bits: 256 for Super, 512 for Shift, 2048 for Alt
    // and 4096 for Ctrl. Shift with Alt gives 512 + 2048 = 2560, and Ctrl with Super gives 4096 +
    // 256 = 4352. The keypad flag that comes with the arrow key adds nothing, as its result stays
    // 2048. Ctrl+M carries a control character as text, yet its label is M.
    const Case cases[] = {
        {"shift option a", QEvent::KeyPress, Qt::Key_A, 38, Qt::ShiftModifier | Qt::AltModifier, "A", KeyShortcut{0, 2560, "A"}},
        {"control m", QEvent::KeyPress, Qt::Key_M, 58, Qt::ControlModifier, "\x0d", KeyShortcut{46, 4096, "M"}},
        {"super return", QEvent::KeyPress, Qt::Key_Return, 36, Qt::MetaModifier, "\r", KeyShortcut{36, 256, "↩"}},
        {"space", QEvent::KeyPress, Qt::Key_Space, 65, Qt::ControlModifier | Qt::MetaModifier, " ",
         KeyShortcut{49, 4352, "Space"}},
        {"left arrow", QEvent::KeyPress, Qt::Key_Left, 113, Qt::AltModifier | Qt::KeypadModifier, "",
         KeyShortcut{123, 2048, "←"}},
        {"function key", QEvent::KeyPress, Qt::Key_F1, 67, Qt::AltModifier, "", KeyShortcut{122, 2048, "F1"}},
        {"shifted digit", QEvent::KeyPress, Qt::Key_Exclam, 10, Qt::ShiftModifier | Qt::AltModifier, "!",
         KeyShortcut{18, 2560, "!"}},
        {"bangla letter", QEvent::KeyPress, 0x0995, 38, Qt::AltModifier, "ক", KeyShortcut{0, 2048, "ক"}},
        {"key release", QEvent::KeyRelease, Qt::Key_A, 38, Qt::AltModifier, "a", std::nullopt},
        {"modifier alone", QEvent::KeyPress, Qt::Key_Shift, 50, Qt::ShiftModifier, "", std::nullopt},
        {"unknown key code", QEvent::KeyPress, Qt::Key_A, 255, Qt::AltModifier, "a", std::nullopt},
        {"no label", QEvent::KeyPress, Qt::Key_unknown, 38, Qt::AltModifier, "", std::nullopt},
        {"no scan code", QEvent::KeyPress, Qt::Key_A, 0, Qt::AltModifier, "a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(c.type, c.key, c.modifiers, c.x11, 0, 0, c.text);
        EXPECT_EQ(ShortcutRecorder::shortcutOf(event), c.expected);
    }
}

TEST_F(ShortcutRecorderTest, ShowsTheShortcutAndRecordingLabels)
{
    EXPECT_EQ(recorder->text(), QStringLiteral("Shift+Alt+E"));
    EXPECT_GE(recorder->minimumWidth(), 110);
    // The font asked for, not the one the machine's fonts resolve it to.
    EXPECT_EQ(recorder->font().toString(), QFontDatabase::systemFont(QFontDatabase::FixedFont).toString());
    recorder->click();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->text(), QStringLiteral("Press shortcut…"));
    // Starting to record gives up the hot keys, so that a combination already in use can reach the
    // window and be recorded. They come back when recording ends, hence no registration yet.
    EXPECT_EQ(environment->releases, 1);
    EXPECT_EQ(environment->registrations, 0);
}

TEST_F(ShortcutRecorderTest, EscapeEndsWithoutAChangeAndRegistersOnce)
{
    recorder->click();
    type(keyPress(keyEscape, Qt::Key_Escape, Qt::ShiftModifier));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(recorder->text(), QStringLiteral("Shift+Alt+E"));
    // The single registration restores the hot keys released by the click. It must not repeat with
    // later key presses, which the check at the end of the test confirms.
    EXPECT_EQ(environment->registrations, 1);

    // The keys belong to the window again.
    type(keyPress(keyK, Qt::Key_K, Qt::NoModifier, QStringLiteral("k")));
    EXPECT_EQ(field->text(), QStringLiteral("k"));
    EXPECT_EQ(environment->registrations, 1);
}

TEST_F(ShortcutRecorderTest, AKeyWithoutSuperAltOrCtrlIsRejectedAndRecordingGoesOn)
{
    recorder->click();
    // Shift alone is not enough for a shortcut. The rejection changes the label to a hint and
    // keeps recording, so the next press gets another chance without a new click.
    type(keyPress(keyK, Qt::Key_K, Qt::ShiftModifier, QStringLiteral("K")));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->text(), QStringLiteral("Add Ctrl, Alt or Super"));
    type(keyPress(keyK, Qt::Key_K, Qt::NoModifier, QStringLiteral("k")));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(changes.empty());
    // No key press reached the field while recording.
    EXPECT_TRUE(field->text().isEmpty());

    // Ctrl+Shift+K: the key comes from the key code, not from the text (a control
    // character here).
    type(keyPress(keyK, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x0b")));
    ASSERT_EQ(changes.size(), 1u);
    // The parentheses around the braces are needed: the macro would otherwise split its arguments
    // at the commas.
    EXPECT_EQ(changes[0], (KeyShortcut{keyK, KeyShortcut::control | KeyShortcut::shift, QStringLiteral("K")}));
    EXPECT_EQ(changes[0].displayString(), QStringLiteral("Shift+Ctrl+K"));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(environment->registrations, 1);
    EXPECT_EQ(environment->releases, 1);
}

// These presses carry no text, so the labels can only come from the key itself.
TEST_F(ShortcutRecorderTest, SpecialKeysRecordWithTheirLabels)
{
    struct Case {
        quint32 keyCode;
        Qt::Key key;
        QString label;
    };
    const Case cases[] = {
        {36, Qt::Key_Return, QStringLiteral("↩")}, {48, Qt::Key_Tab, QStringLiteral("⇥")},
        {49, Qt::Key_Space, QStringLiteral("Space")}, {51, Qt::Key_Backspace, QStringLiteral("⌫")},
        {123, Qt::Key_Left, QStringLiteral("←")},   {124, Qt::Key_Right, QStringLiteral("→")},
        {125, Qt::Key_Down, QStringLiteral("↓")},   {126, Qt::Key_Up, QStringLiteral("↑")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // Dropping the previous result makes the size check below count this case alone. The click
        // is needed in each round because a recorded shortcut ends the recording.
        changes.clear();
        recorder->click();
        type(keyPress(c.keyCode, c.key, Qt::AltModifier));
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].keyCode, c.keyCode);
        EXPECT_EQ(changes[0].carbonModifiers, KeyShortcut::option);
        EXPECT_EQ(changes[0].key, c.label);
    }
    // One registration per recorded shortcut: eight cases, eight registrations.
    EXPECT_EQ(environment->registrations, int(std::size(cases)));
}

TEST_F(ShortcutRecorderTest, ASecondClickEndsWithoutAChange)
{
    recorder->click();
    // The button toggles: clicking while recording gives up like Escape does and registers the
    // released hot keys again.
    recorder->click();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(environment->registrations, 1);
    type(keyPress(keyK, Qt::Key_K, Qt::ControlModifier));
    EXPECT_TRUE(changes.empty());
}

TEST_F(ShortcutRecorderTest, ClosingTheWindowWhileRecordingEndsItOnce)
{
    recorder->click();
    window->close();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(environment->registrations, 1);
    window.reset(); // destroying the recorder registers nothing more
    EXPECT_EQ(environment->registrations, 1);

    // No filter is left behind.
    QLineEdit other;
    // The field stands outside the former window, so only a filter on the whole application could
    // still catch this valid combination.
    QKeyEvent press = keyPress(keyK, Qt::Key_K, Qt::ControlModifier, QStringLiteral("k"));
    QApplication::sendEvent(&other, &press);
    EXPECT_TRUE(changes.empty());
}

TEST_F(ShortcutRecorderTest, DestroyedWhileRecordingRegistersOnce)
{
    recorder->click();
    // Deleting a child takes it out of its parent's list, so the window does not delete it a
    // second time. The destructor has to register the keys that the click released, or they would
    // stay dead with no recorder left to bring them back.
    delete recorder;
    EXPECT_EQ(environment->registrations, 1);
}

// ---- The page, over the real hot keys of the test display.

class ShortcutSettingsTest : public SettingsFixture {
protected:
    // Brings up a page whose hot keys are really grabbed on the display. The order matters: the
    // client must own the focus before a test taps keys, and the hot key center must be in the
    // environment before the shortcuts are registered.
    void SetUp() override
    {
        // Checked before anything is set up, as the client below asserts a connection. googletest
        // still runs TearDown after a skip, where the center then has nothing registered.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (scripts/with-test-services starts one)";
        SettingsFixture::SetUp();
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(client.focusOwnWindow());
        client.takeReceivedPresses();
        environment->hotKeys = &center;
        environment->registerShortcuts();
        // The registration just made belongs to the setup; the tests count from zero.
        environment->registrations = 0;
        // As the application does: every change of the stored shortcuts registers again.
        QObject::connect(preferences.get(), &AppPreferences::shortcutsChanged, environment.get(),
                         [this] { environment->registerShortcuts(); });
        page = std::make_unique<ShortcutSettings>(*preferences, *environment);
        page->show();
    }
    void TearDown() override { center.unregisterAll(); }

    // The page names its widgets by action, for example recorder.explain, and the tests find them
    // by that name whatever their place in the layout.
    ShortcutRecorder* recorder(ShortcutAction action)
    {
        return child<ShortcutRecorder>(*page, QStringLiteral("recorder.") + toRaw(action));
    }
    QLabel* warning(ShortcutAction action) { return child<QLabel>(*page, QStringLiteral("warning.") + toRaw(action)); }

    XTestClient client;
    HotKeyCenter center;
    // Declared last and therefore destroyed first, while the hot key center and the base fixture's
    // environment still exist.
    std::unique_ptr<ShortcutSettings> page;
};

TEST_F(ShortcutSettingsTest, RowsListTheSixActionsWithTheirShortcuts)
{
    auto* form = page->findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    QStringList titles;
    QStringList shortcuts;
    // Titles come in the order of the form's rows and shortcuts in the order of allCases, so
    // changing either order needs the expected lists changed too.
    for (int row = 0; row < form->rowCount(); ++row) {
        auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        titles << label->text();
    }
    for (ShortcutAction action : allCases<ShortcutAction>())
        shortcuts << recorder(action)->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Show/hide captions window"),
                                   QStringLiteral("Pause/resume transcription"),
                                   QStringLiteral("Copy latest finalized line"),
                                   QStringLiteral("Explain selected (or latest) line"),
                                   QStringLiteral("Suggest reply to selected (or latest) line"),
                                   QStringLiteral("Open latest meeting summary")}));
    EXPECT_EQ(shortcuts, (QStringList{QStringLiteral("Shift+Alt+M"), QStringLiteral("Shift+Alt+P"), QStringLiteral("Shift+Alt+C"),
                                      QStringLiteral("Shift+Alt+E"), QStringLiteral("Shift+Alt+R"), QStringLiteral("Shift+Alt+S")}));
    // isVisibleTo asks whether the label would show if the page did, so the answer does not depend
    // on the page really being on screen.
    for (ShortcutAction action : allCases<ShortcutAction>())
        EXPECT_FALSE(warning(action)->isVisibleTo(page.get()));
}

TEST_F(ShortcutSettingsTest, EveryTextOfThePageNamesKeysAsTheLinuxDesktopDoes)
{
    // The footer, the recorders and their recording labels: no key glyph of the
    // original desktop anywhere, shown or spoken.
    recorder(ShortcutAction::copyLatest)->click();
    // Shift+K is rejected, which brings up the hint label, so its text is examined as well.
    QKeyEvent rejected = keyPress(keyK, Qt::Key_K, Qt::ShiftModifier, QStringLiteral("K"));
    QApplication::sendEvent(page.get(), &rejected);
    QStringList texts;
    for (auto* label : page->findChildren<QLabel*>())
        texts << label->text() << label->toolTip() << label->accessibleName();
    for (auto* button : page->findChildren<QPushButton*>())
        texts << button->text() << button->toolTip() << button->accessibleName();
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "Shortcuts work system-wide, even while Google Meet is in front. They must include Ctrl, Alt or Super.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Add Ctrl, Alt or Super")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Shift+Alt+M")));
    for (const QString& text : texts) {
        for (const QChar glyph : QStringView(u"⌘⌥⌃⇧"))
            EXPECT_FALSE(text.contains(glyph)) << text.toStdString();
    }
    QKeyEvent escape = keyPress(keyEscape, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(page.get(), &escape);
}

TEST_F(ShortcutSettingsTest, TheCurrentCombinationDoesNotFireWhileRecording)
{
    const KeyShortcut pause = defaultShortcut(ShortcutAction::pauseResume);
    recorder(ShortcutAction::pauseResume)->click();
    // A key tap on the display itself, unlike the events sent straight to a widget, so it shows
    // whether the grab is gone.
    client.tap(pause);
    // The press went to the focused window instead of our grab.
    ASSERT_TRUE(spinUntil([&] { return !client.takeReceivedPresses().empty(); }));
    EXPECT_TRUE(environment->performed.empty());

    // Escape: nothing changed, and the keys work again.
    QKeyEvent escape = keyPress(keyEscape, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(page.get(), &escape);
    EXPECT_EQ(environment->registrations, 1);
    client.tap(pause);
    ASSERT_TRUE(spinUntil([&] { return !environment->performed.empty(); }));
    EXPECT_EQ(environment->performed, std::vector{ShortcutAction::pauseResume});
}

TEST_F(ShortcutSettingsTest, AHeldCombinationWarnsUntilAFreeOneIsRecorded)
{
    const KeyShortcut explain = defaultShortcut(ShortcutAction::explain);
    center.unregisterAll(); // as if the other program had started first
    XTestClient other;
    // On X11 a key with given modifiers can be grabbed by one client at a time. With our grabs
    // gone the other client gets it, and our registration below then fails for explain while
    // copyLatest stays free.
    ASSERT_EQ(other.grab(explain, ShortcutKeyMap::x11Modifiers(explain.carbonModifiers)), 0);
    environment->registerShortcuts();
    EXPECT_TRUE(warning(ShortcutAction::explain)->isVisibleTo(page.get()));
    EXPECT_EQ(warning(ShortcutAction::explain)->toolTip(),
              QStringLiteral("Another app is using this shortcut. Choose a different one."));
    EXPECT_FALSE(warning(ShortcutAction::copyLatest)->isVisibleTo(page.get()));

    recorder(ShortcutAction::explain)->click();
    QKeyEvent press = keyPress(keyE, Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(page.get(), &press);

    // Stored, shown, registered again, and the warning gone.
    const KeyShortcut recorded{keyE, KeyShortcut::control | KeyShortcut::option, QStringLiteral("E")};
    EXPECT_EQ(preferences->shortcuts().at(ShortcutAction::explain), recorded);
    EXPECT_EQ(recorder(ShortcutAction::explain)->text(), QStringLiteral("Ctrl+Alt+E"));
    EXPECT_FALSE(warning(ShortcutAction::explain)->isVisibleTo(page.get()));
    const auto json = QJsonDocument::fromJson(stored(QStringLiteral("shortcuts")).toByteArray());
    // Ctrl and Alt are stored as one number, 4096 + 2048 = 6144.
    EXPECT_EQ(json.object().value(QStringLiteral("explain")).toObject().value(QStringLiteral("carbonModifiers")).toInt(),
              int(KeyShortcut::control | KeyShortcut::option));

    client.tap(recorded);
    ASSERT_TRUE(spinUntil([&] { return !environment->performed.empty(); }));
    EXPECT_EQ(environment->performed, std::vector{ShortcutAction::explain});
}

TEST_F(ShortcutSettingsTest, RestoreDefaultsStoresAllSix)
{
    // Set in the preferences and not through the page; the recorder's new text shows that the page
    // follows the stored value.
    preferences->setShortcut(ShortcutAction::copyLatest,
                             KeyShortcut{keyK, KeyShortcut::command, QStringLiteral("K")});
    EXPECT_EQ(recorder(ShortcutAction::copyLatest)->text(), QStringLiteral("Super+K"));
    child<QPushButton>(*page, QStringLiteral("restoreDefaults"))->click();
    QStringList shown;
    for (ShortcutAction action : allCases<ShortcutAction>())
        shown << recorder(action)->text();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Shift+Alt+M"), QStringLiteral("Shift+Alt+P"), QStringLiteral("Shift+Alt+C"),
                                  QStringLiteral("Shift+Alt+E"), QStringLiteral("Shift+Alt+R"), QStringLiteral("Shift+Alt+S")}));
    const QJsonObject json = QJsonDocument::fromJson(stored(QStringLiteral("shortcuts")).toByteArray()).object();
    // Restoring writes the defaults out for the six actions instead of removing the stored entry.
    EXPECT_EQ(json.size(), 6);
    for (ShortcutAction action : allCases<ShortcutAction>()) {
        const auto parsed = KeyShortcut::fromJson(json.value(toRaw(action)));
        ASSERT_TRUE(parsed.has_value()) << toRaw(action).toStdString();
        EXPECT_EQ(*parsed, defaultShortcut(action));
    }
}

} // namespace
