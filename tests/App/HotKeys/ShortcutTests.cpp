// The root's hot keys on the real X display of the test services.
#include "App/AppEnvironment.h"

#include "App/AppFixture.h"
#include "Core/Configuration/ShortcutKeyMap.h"
#include "Core/Utilities/ShortcutRegistration.h"
#include "support/XTestClient.h"

#include <QClipboard>
#include <QGuiApplication>

#include <xcb/xproto.h>

namespace {

// The tests play two X clients against each other: the root, which grabs the key combinations, and
// a second client, which tries the same grabs and sends key presses. X gives a passive grab of a
// combination on one window to one client at a time, so a refused grab shows that the root holds
// it. makeRoot() comes first, since countRegistrations() connects to the root, and
// didFinishLaunching() does the registering.
class ShortcutTests : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (scripts/with-test-services starts one)";
        ASSERT_TRUE(other.isConnected());
        // With the focus on this client's own window, a press that no grab catches lands there,
        // where takeReceivedPresses() would show it.
        ASSERT_TRUE(other.focusOwnWindow());
    }

    // Whether another client can take the combination: not while the root holds it.
    bool isFree(const KeyShortcut& shortcut)
    {
        const quint16 mask = ShortcutKeyMap::x11Modifiers(shortcut.carbonModifiers);
        if (other.grab(shortcut, mask) != 0)
            return false;
        // The trial grab is given back at once; kept, it would block a later registration by the
        // root and falsify the next check.
        other.ungrab(shortcut, mask);
        return true;
    }

    int registrations = 0; // publications of unavailableShortcuts
    void countRegistrations()
    {
        // Counts only from this call on, so where a test places it decides whether the launch's
        // own registration is included.
        QObject::connect(env.get(), &AppEnvironment::unavailableShortcutsChanged, [this] { ++registrations; });
    }

    XTestClient other;
};

const KeyShortcut storedExplain{14, KeyShortcut::control | KeyShortcut::shift, QStringLiteral("E")};

TEST_F(ShortcutTests, theSixActionsAreRegisteredOnceWithTheStoredOrTheDefaultCombination)
{
    // Only explain is stored; the other actions have no entry and must fall back to their
    // defaults.
    prepareSetting(QStringLiteral("shortcuts"), QStringLiteral(R"({"explain":%1})").arg(QString::fromUtf8(storedExplain.toJson())));
    makeRoot();
    countRegistrations();

    env->didFinishLaunching();
    env->didFinishLaunching();

    // The second didFinishLaunching() must add no further publication.
    EXPECT_EQ(registrations, 1);
    EXPECT_TRUE(env->unavailableShortcuts().empty());
    for (ShortcutAction action : allCases<ShortcutAction>())
        EXPECT_TRUE(env->hotKeys().isRegistered(ShortcutRegistration::hotKeyId(action))) << toRaw(action).toStdString();
    EXPECT_FALSE(isFree(storedExplain));
    EXPECT_TRUE(isFree(defaultShortcut(ShortcutAction::explain)));
    EXPECT_FALSE(isFree(defaultShortcut(ShortcutAction::copyLatest)));
}

TEST_F(ShortcutTests, aCombinationHeldByAnotherProgramIsListedAsUnavailable)
{
    const KeyShortcut taken = defaultShortcut(ShortcutAction::copyLatest);
    // The grab has to precede the launch, so that the root's own attempt is the one refused.
    ASSERT_EQ(other.grab(taken, ShortcutKeyMap::x11Modifiers(taken.carbonModifiers)), 0);
    makeRoot();

    env->didFinishLaunching();

    EXPECT_EQ(env->unavailableShortcuts(), std::set{ShortcutAction::copyLatest});
    // One refused combination must not keep the other actions from being registered.
    EXPECT_TRUE(env->hotKeys().isRegistered(ShortcutRegistration::hotKeyId(ShortcutAction::pauseResume)));
}

TEST_F(ShortcutTests, aChangedShortcutRegistersTheKeysAgainOnce)
{
    makeRoot();
    env->didFinishLaunching();
    countRegistrations();
    const KeyShortcut changed{40, KeyShortcut::control | KeyShortcut::option, QStringLiteral("K")};

    env->preferences().setShortcut(ShortcutAction::copyLatest, changed);
    EXPECT_EQ(registrations, 0); // after the change is stored, not inside it
    ASSERT_TRUE(spinUntil([&] { return registrations > 0; }));
    // The condition is never true, so this runs the event loop for the full 100 ms, in which a
    // second registration would be counted.
    spinUntil([] { return false; }, 100ms);

    EXPECT_EQ(registrations, 1);
    EXPECT_FALSE(isFree(changed));
    EXPECT_TRUE(isFree(defaultShortcut(ShortcutAction::copyLatest)));
}

TEST_F(ShortcutTests, aPressedHotKeyRunsItsAction)
{
    makeRoot();
    env->didFinishLaunching();

    other.tap(defaultShortcut(ShortcutAction::copyLatest)); // nothing to copy yet
    // The beep is the visible effect of copying with nothing to copy, so it proves that the key
    // press reached the action.
    ASSERT_TRUE(spinUntil([&] { return beeps == 1; }));

    env->startMeeting();
    waitForState(State::running());
    other.tap(defaultShortcut(ShortcutAction::pauseResume));
    waitForState(State::paused());
    EXPECT_TRUE(other.takeReceivedPresses().empty()); // the focused window got none of them
}

} // namespace
