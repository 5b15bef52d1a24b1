// Global hot keys against the real X display of the test services: key presses are
// typed through the X test extension while a window of another client has the
// input focus.
#include "Core/Configuration/ShortcutAction.h"
#include "support/AsyncTest.h"
#include "Core/Configuration/ShortcutKeyMap.h"
#include "Core/Utilities/HotKeyCenter.h"
#include "Core/Utilities/ShortcutRegistration.h"
#include "support/XTestClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <gtest/gtest.h>

#include <xcb/xproto.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace {

using Lock = XTestClient::Lock;

// Runs the event loop for the whole time given, unlike spinUntil(), which waits for a condition.
// It is for tests in which something must not happen.
void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Lines of the hot-key log category written while an instance lives (one at a
// time): each instance starts empty, however many tests ran before it in this
// process.
class HotKeyLog {
public:
    // s_current is set before the handler is installed, so the first message handled already has
    // an instance to go to.
    HotKeyLog()
    {
        QMutexLocker lock(&s_mutex);
        s_current = this;
        s_previous = qInstallMessageHandler(&HotKeyLog::handle);
    }
    ~HotKeyLog()
    {
        // The earlier handler comes back first. A call to handle() still running on another thread
        // then either finishes its append before s_current is cleared or finds it null, and
        // m_lines is destroyed only after this body.
        qInstallMessageHandler(s_previous);
        QMutexLocker lock(&s_mutex);
        s_current = nullptr;
    }
    // Returns a copy made under the lock, so the result can be kept after the instance is gone.
    std::vector<std::pair<QtMsgType, QString>> lines() const
    {
        QMutexLocker lock(&s_mutex);
        return m_lines;
    }

private:
    // Qt takes a plain function as its handler, hence the static members. While an instance lives,
    // messages of other categories are dropped, not passed on to s_previous, and matching ones are
    // recorded without being printed.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (QByteArrayView(context.category) != "com.brennovale.app.HotKeys")
            return;
        QMutexLocker lock(&s_mutex);
        if (s_current)
            s_current->m_lines.emplace_back(type, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline HotKeyLog* s_current = nullptr;
    std::vector<std::pair<QtMsgType, QString>> m_lines;
};

KeyShortcut combination(quint32 keyCode, quint32 modifiers, const char* key)
{
    return KeyShortcut{keyCode, modifiers, QString::fromLatin1(key)};
}

// Ctrl+Alt+X: a combination none of the defaults uses, registered to show that
// every press typed before it has been through the server.
const KeyShortcut marker = combination(0x07, KeyShortcut::control | KeyShortcut::option, "X");
// Registering an id again replaces its combination, so this must differ from every id a test still
// holds when it calls settle().
constexpr quint32 markerId = 99;

// Gives each test its own X client, which types and owns the focused window, and its own center. A
// press ends up in one of two places, performed or the window's received presses, and the tests
// compare both to show where it went.
class HotKeyCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (scripts/with-test-services starts one)";
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(client.focusOwnWindow());
        // Lock states belong to the server, not to a client, so one left on by an earlier program
        // or test would carry over into this one.
        client.setLock(Lock::num, false);
        client.setLock(Lock::caps, false);
        // Empties the list of received presses, so that a test compares only what it typed itself.
        client.takeReceivedPresses();
    }

    void TearDown() override
    {
        client.setLock(Lock::num, false);
        client.setLock(Lock::caps, false);
    }

    // Registers every action, with the stored shortcut where there is one and the default
    // otherwise, and returns those that could not be registered. The handlers append to performed,
    // so its order is the order in which the actions ran.
    std::set<ShortcutAction> registerActions(const std::map<ShortcutAction, KeyShortcut>& stored = {})
    {
        return ShortcutRegistration::registerActions(center, stored, [this](ShortcutAction action) {
            performed.push_back(action);
            // Once false it stays false, so a single call on a wrong thread is still seen at the
            // end.
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    }

    // Types the marker and waits for its handler: afterwards every earlier press
    // has reached whoever it was going to reach.
    void settle()
    {
        int seen = 0;
        ASSERT_TRUE(center.registerHotKey(markerId, marker, [&seen] { ++seen; }));
        // Works because the server handles typed keys in order. Tests call this before they check
        // that something did not happen, since an empty list proves nothing while presses are
        // still on their way.
        client.tap(marker);
        ASSERT_TRUE(spinUntil([&] { return seen == 1; }));
        center.unregister(markerId);
    }

    // Dereferences the result unchecked, so the shortcut's key code must be one that has an X11
    // key code.
    static int x11KeyCode(const KeyShortcut& shortcut) { return *ShortcutKeyMap::x11KeyCode(shortcut.keyCode); }

    XTestClient client;
    HotKeyCenter center;
    std::vector<ShortcutAction> performed;
    bool onMainThread = true;
};

// Kept in declaration order, which is also the order in which the tests type the shortcuts and
// expect the actions.
const auto actions = allCases<ShortcutAction>();

struct LockCase {
    const char* name;
    bool numLock;
    bool capsLock;
    friend void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
};

class HotKeysUnderLocks : public HotKeyCenterTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(HotKeysUnderLocks, EveryDefaultRunsItsActionOnceWhileAnotherWindowHasTheFocus)
{
    client.setLock(Lock::num, GetParam().numLock);
    client.setLock(Lock::caps, GetParam().capsLock);
    // Confirms that the server took the lock state. Otherwise a case could pass while testing the
    // same state as another one.
    ASSERT_EQ(client.lockOn(Lock::num), GetParam().numLock);
    ASSERT_EQ(client.lockOn(Lock::caps), GetParam().capsLock);

    EXPECT_TRUE(registerActions().empty());
    for (ShortcutAction action : actions) {
        EXPECT_TRUE(center.isRegistered(ShortcutRegistration::hotKeyId(action)));
        client.tap(defaultShortcut(action));
    }
    // The wait ends as soon as enough actions have run. A surplus run would arrive during
    // settle(), and the exact comparison after it would then fail on count or order.
    ASSERT_TRUE(spinUntil([&] { return performed.size() >= actions.size(); }))
        << performed.size() << " of " << actions.size() << " actions ran";
    settle();
    EXPECT_EQ(performed, std::vector<ShortcutAction>(actions.begin(), actions.end()));
    EXPECT_TRUE(onMainThread);
    // The hot keys took the presses: the window in front saw none of them.
    EXPECT_EQ(client.takeReceivedPresses(), std::vector<int>{});
}

// The name function makes the case's name part of the test name, so a failure shows which locks
// were on.
INSTANTIATE_TEST_SUITE_P(Locks, HotKeysUnderLocks,
                         ::testing::Values(LockCase{"none", false, false}, LockCase{"numLock", true, false},
                                           LockCase{"capsLock", false, true}, LockCase{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotKeyCenterTest, StoredShortcutReplacesOnlyItsOwnActionsDefault)
{
    // Uses the same key as the default for explain, key code 14, and differs only in the
    // modifiers.
    const KeyShortcut stored = combination(14, KeyShortcut::control | KeyShortcut::option, "E");
    EXPECT_TRUE(registerActions({{ShortcutAction::explain, stored}}).empty());

    client.tap(defaultShortcut(ShortcutAction::explain)); // no longer a hot key
    client.tap(stored);
    client.tap(defaultShortcut(ShortcutAction::toggleCaptions));
    ASSERT_TRUE(spinUntil([&] { return performed.size() >= 2; }));
    settle();
    EXPECT_EQ(performed, (std::vector{ShortcutAction::explain, ShortcutAction::toggleCaptions}));
    // The one press the window got is the old Shift+Alt+E. It can be compared with the key code of
    // stored because both combinations use the same key, 26 in X11.
    EXPECT_EQ(client.takeReceivedPresses(), std::vector<int>{x11KeyCode(stored)});
}

TEST_F(HotKeyCenterTest, RegisteringAnIdAgainReplacesItsCombination)
{
    const KeyShortcut first = defaultShortcut(ShortcutAction::copyLatest);
    const KeyShortcut second = combination(8, KeyShortcut::control | KeyShortcut::command, "C");
    int firstRuns = 0;
    int secondRuns = 0;
    ASSERT_TRUE(center.registerHotKey(3, first, [&] { ++firstRuns; }));
    // Same id, so this has to release the grabs of the first combination as well as add the new
    // ones.
    ASSERT_TRUE(center.registerHotKey(3, second, [&] { ++secondRuns; }));

    // With Num Lock on too: every lock variant of the first combination is gone.
    for (bool numLock : {false, true}) {
        client.setLock(Lock::num, numLock);
        client.tap(first);
        client.tap(second);
    }
    ASSERT_TRUE(spinUntil([&] { return secondRuns == 2; }));
    settle();
    EXPECT_EQ(firstRuns, 0);
    EXPECT_EQ(secondRuns, 2);
    // Two presses of the first combination, one for each Num Lock state. Both combinations use the
    // C key, so the list cannot tell them apart; the two run counters do that.
    EXPECT_EQ(client.takeReceivedPresses(), (std::vector<int>{x11KeyCode(first), x11KeyCode(first)}));
}

TEST_F(HotKeyCenterTest, UnregisterAllSilencesEveryCombinationUnderEveryLock)
{
    EXPECT_TRUE(registerActions().empty());
    center.unregisterAll();
    for (ShortcutAction action : actions)
        EXPECT_FALSE(center.isRegistered(ShortcutRegistration::hotKeyId(action)));

    for (bool numLock : {false, true}) {
        client.setLock(Lock::num, numLock);
        for (ShortcutAction action : actions)
            client.tap(defaultShortcut(action));
    }
    settle();
    EXPECT_TRUE(performed.empty());
    // Each press went to the window in front instead.
    EXPECT_EQ(client.takeReceivedPresses().size(), 2 * actions.size());

    // Registering again afterwards works.
    EXPECT_TRUE(registerActions().empty());
    client.tap(defaultShortcut(ShortcutAction::openSummary));
    ASSERT_TRUE(spinUntil([&] { return !performed.empty(); }));
    EXPECT_EQ(performed, std::vector{ShortcutAction::openSummary});
}

TEST_F(HotKeyCenterTest, UnregisterLeavesTheOtherIdsAndIgnoresUnknownIds)
{
    EXPECT_TRUE(registerActions().empty());
    center.unregister(ShortcutRegistration::hotKeyId(ShortcutAction::pauseResume));
    // No registration has this id. The call must do nothing, and above all not disturb the others.
    center.unregister(42);
    client.tap(defaultShortcut(ShortcutAction::pauseResume));
    client.tap(defaultShortcut(ShortcutAction::suggestReply));
    ASSERT_TRUE(spinUntil([&] { return !performed.empty(); }));
    settle();
    EXPECT_EQ(performed, std::vector{ShortcutAction::suggestReply});
}

// The same combination held by another X client: the part of it that client holds
// is enough to refuse the whole registration.
struct HeldCase {
    const char* name;
    bool numLockVariant; // the other client holds only the Num Lock variant
    friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

// X11 grabs match the modifiers exactly, so one hot key needs a grab for each combination of Num
// Lock and Caps Lock. The cases let another client hold either the plain grab or one of these
// variants.
class RefusedCombination : public HotKeyCenterTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(RefusedCombination, IsReportedLoggedAndLeavesNothingGrabbed)
{
    const KeyShortcut taken = defaultShortcut(ShortcutAction::copyLatest);
    const quint16 base = ShortcutKeyMap::x11Modifiers(taken.carbonModifiers);
    const quint16 numLock = client.numLockMask();
    // With a mask of 0 the Num Lock variant would equal the plain one, and both cases would test
    // the same thing.
    ASSERT_NE(numLock, 0);
    const quint16 held = GetParam().numLockVariant ? quint16(base | numLock) : base;
    // Needs a connection of its own: the server refuses a grab only when a different client holds
    // it, and lets one client repeat its own.
    XTestClient other;
    ASSERT_EQ(other.grab(taken, held), 0);

    std::set<ShortcutAction> unavailable;
    {
        HotKeyLog log;
        unavailable = registerActions();
        // Read before the block ends, so the count covers registerActions() alone. One line is
        // expected although several variants are tried; XCB_ACCESS is 10, so it ends in "(status
        // 10)".
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, QtCriticalMsg);
        EXPECT_EQ(lines[0].second, QStringLiteral("Hot key Shift+Alt+C unavailable (status %1)").arg(XCB_ACCESS));
    }
    EXPECT_EQ(unavailable, std::set{ShortcutAction::copyLatest});
    EXPECT_FALSE(center.isRegistered(ShortcutRegistration::hotKeyId(ShortcutAction::copyLatest)));

    // None of the variants granted before the refusal was kept: the other client
    // can take every one of them.
    for (quint16 mask : {base, quint16(base | numLock), quint16(base | XCB_MOD_MASK_LOCK),
                         quint16(base | numLock | XCB_MOD_MASK_LOCK)}) {
        // The held mask is left out because the other client has it already. For Shift+Alt the
        // base is 1 + 8 = 9, and with Num Lock on 16 and Caps Lock on 2 the four masks are 9, 25,
        // 11 and 27.
        if (mask != held) {
            EXPECT_EQ(other.grab(taken, mask), 0) << "mask " << mask;
        }
    }

    // The other five still work.
    for (ShortcutAction action : actions)
        client.tap(defaultShortcut(action));
    // Five, since copyLatest was refused and its press goes to the other client's grab.
    ASSERT_TRUE(spinUntil([&] { return performed.size() >= 5; }));
    settle();
    EXPECT_EQ(performed, (std::vector{ShortcutAction::toggleCaptions, ShortcutAction::pauseResume,
                                      ShortcutAction::explain, ShortcutAction::suggestReply,
                                      ShortcutAction::openSummary}));
}

INSTANTIATE_TEST_SUITE_P(Held, RefusedCombination,
                         ::testing::Values(HeldCase{"plain", false}, HeldCase{"numLockVariant", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server would accept a second grab from the same connection, so the center has to notice the
// clash itself. It reports it with a status of its own instead of an X error.
TEST_F(HotKeyCenterTest, OneCombinationUnderTwoIdsIsRefusedForTheSecond)
{
    const KeyShortcut shortcut = defaultShortcut(ShortcutAction::toggleCaptions);
    int firstRuns = 0;
    int secondRuns = 0;
    ASSERT_TRUE(center.registerHotKey(1, shortcut, [&] { ++firstRuns; }));
    // Created after the first registration, so the single line expected can only come from the
    // refusal.
    HotKeyLog log;
    EXPECT_FALSE(center.registerHotKey(2, shortcut, [&] { ++secondRuns; }));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second,
              QStringLiteral("Hot key Shift+Alt+M unavailable (status %1)").arg(HotKeyCenter::statusAlreadyUsed));

    center.unregister(2); // must not release the first id's grab
    client.tap(shortcut);
    ASSERT_TRUE(spinUntil([&] { return firstRuns == 1; }));
    settle();
    EXPECT_EQ(secondRuns, 0);
}

// The refusal happens before any grab could be made, yet the log line still names the shortcut,
// because the display text comes from the stored key text and not from the X11 key code.
TEST_F(HotKeyCenterTest, KeyWithoutX11KeyCodeIsRefused)
{
    HotKeyLog log;
    EXPECT_FALSE(center.registerHotKey(1, combination(0x3F, KeyShortcut::shift, "Fn"), [] {}));
    EXPECT_FALSE(center.isRegistered(1));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second,
              QStringLiteral("Hot key Shift+Fn unavailable (status %1)").arg(HotKeyCenter::statusUnknownKey));
}

TEST_F(HotKeyCenterTest, AHeldKeyRunsItsHandlerOnce)
{
    int runs = 0;
    const KeyShortcut shortcut = defaultShortcut(ShortcutAction::toggleCaptions);
    ASSERT_TRUE(center.registerHotKey(1, shortcut, [&] { ++runs; }));
    client.press(shortcut);
    // This leaves about 240 ms of repeats. Each repeat reaches a client as further key events, so
    // a center that ran the handler on every press would count more than one.
    spin(900); // past the server's auto-repeat delay (660 ms), into its repeats
    client.release(shortcut);
    settle();
    EXPECT_EQ(runs, 1);

    client.tap(shortcut); // the release was seen: a new press counts again
    ASSERT_TRUE(spinUntil([&] { return runs == 2; }));
}

// The handler removes its own registration and then goes on using what it captured. This works
// only if the center keeps the function alive until the call returns, for instance by calling a
// copy.
TEST_F(HotKeyCenterTest, HandlerMayReplaceItsOwnRegistration)
{
    const KeyShortcut shortcut = defaultShortcut(ShortcutAction::pauseResume);
    auto label = std::make_shared<QString>(QStringLiteral("kept alive by the handler"));
    QString seen;
    ASSERT_TRUE(center.registerHotKey(2, shortcut, [&, label] {
        center.unregisterAll(); // destroys the stored handler while it runs
        seen = *label;
    }));
    // Leaves the handler's capture as the only owner of the string, so reading it after
    // unregisterAll() depends on the handler still existing.
    label.reset();
    client.tap(shortcut);
    ASSERT_TRUE(spinUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QStringLiteral("kept alive by the handler"));

    client.tap(shortcut);
    settle();
    // The second press found no hot key and went to the window; the first was taken by the grab
    // and is not in the list.
    EXPECT_EQ(client.takeReceivedPresses(), std::vector<int>{x11KeyCode(shortcut)});
}

// No X server to talk to: every registration fails, nothing crashes.
struct MissingDisplayCase {
    const char* name;
    const char* display; // nullptr: DISPLAY unset
    friend void PrintTo(const MissingDisplayCase& c, std::ostream* os) { *os << c.name; }
};

// Not built on HotKeyCenterTest: that fixture skips when DISPLAY is empty and creates its center
// before the test body runs, while here DISPLAY has to be changed first.
class WithoutDisplay : public ::testing::TestWithParam<MissingDisplayCase> {};

TEST_P(WithoutDisplay, EveryActionIsUnavailable)
{
    const QByteArray saved = qgetenv("DISPLAY");
    if (GetParam().display)
        qputenv("DISPLAY", GetParam().display);
    else
        qunsetenv("DISPLAY");

    std::set<ShortcutAction> unavailable;
    std::vector<std::pair<QtMsgType, QString>> lines;
    bool display = true;
    {
        // Declared before the center, so it already records while the center is constructed and
        // still does when the center is destroyed.
        HotKeyLog log;
        HotKeyCenter center;
        int runs = 0;
        unavailable = ShortcutRegistration::registerActions(center, {}, [&](ShortcutAction) { ++runs; });
        display = center.hasDisplay();
        // Both calls must be harmless without a connection and with nothing registered, and they
        // must not log anything, since the lines are counted below.
        center.unregisterAll();
        center.unregister(1);
        lines = log.lines();
    }
    // Put back before the checks, because a failing ASSERT leaves the function and later tests in
    // this process need the display. A null array means the variable was unset, which differs from
    // being set to an empty text.
    if (saved.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", saved);

    EXPECT_FALSE(display);
    EXPECT_EQ(unavailable, std::set<ShortcutAction>(actions.begin(), actions.end()));
    // One line about the display itself, then one for each of the six actions, which makes 7. The
    // second line names Shift+Alt+M because toggleCaptions comes first in declaration order.
    ASSERT_EQ(lines.size(), 1u + actions.size());
    EXPECT_EQ(lines[0].second, QStringLiteral("No X11 display: global shortcuts need an X11 session"));
    EXPECT_EQ(lines[1].second, QStringLiteral("Hot key Shift+Alt+M unavailable (status %1)").arg(HotKeyCenter::statusNoDisplay));
    EXPECT_EQ(lines[1].first, QtCriticalMsg);
}

INSTANTIATE_TEST_SUITE_P(Missing, WithoutDisplay,
                         ::testing::Values(MissingDisplayCase{"unset", nullptr},
                                           MissingDisplayCase{"noServer", ":4095"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
