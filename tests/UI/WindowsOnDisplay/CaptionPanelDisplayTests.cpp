// The caption panel on a real X display with a window manager (Xvfb and openbox
// in the test services).
#include "UI/Windows/CaptionPanel.h"
#include "support/AsyncTest.h"
#include "UI/Windows/CaptionPanelController.h"

#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/Xcb.h"

#include "support/XTestClient.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(const char* name)
{
    return Xcb::internAtom(qtConnection(), name);
}

std::vector<quint32> property(QWidget& window, const char* name)
{
    xcb_connection_t* c = qtConnection();
    const auto reply = Xcb::adopt(xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window.winId()), atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
    std::vector<quint32> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
        values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    return values;
}

bool hasState(QWidget& window, const char* state)
{
    const auto states = property(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
}

// Waits until the window manager has taken the shown window (it gives it a
// frame). Until then a state change of the window may cross the manager's own
// reading of the window's first state.
bool managed(QWidget& window)
{
    return spinUntil([&] { return !property(window, "_NET_FRAME_EXTENTS").empty(); });
}

// Lets the window manager handle what was sent so far.
void settle()
{
    spinFor(std::chrono::milliseconds(300));
}

class CaptionPanelOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the X display of the test services";
    }
};

} // namespace

TEST_F(CaptionPanelOnDisplay, ShowingItLeavesTheKeyboardFocusWhereItWas)
{
    XTestClient meetingApp;
    ASSERT_TRUE(meetingApp.focusOwnWindow());

    CaptionPanel panel;
    panel.orderFront();
    ASSERT_TRUE(spinUntil([&] { return !property(panel, "_NET_WM_STATE").empty() || panel.isVisible(); }));
    settle();
    EXPECT_EQ(meetingApp.focusedWindow(), meetingApp.ownWindow());
    EXPECT_FALSE(panel.isActiveWindow());

    // Brought to the front again: still no focus.
    panel.orderFront();
    settle();
    EXPECT_EQ(meetingApp.focusedWindow(), meetingApp.ownWindow());

    // The same check sees an ordinary window take the focus.
    QWidget ordinary;
    ordinary.resize(200, 100);
    ordinary.show();
    EXPECT_TRUE(spinUntil([&] { return meetingApp.focusedWindow() != meetingApp.ownWindow(); }));
}

TEST_F(CaptionPanelOnDisplay, AlwaysOnTopTakesEffectAtOnceWithoutHidingThePanel)
{
    XTestClient meetingApp;
    ASSERT_TRUE(meetingApp.focusOwnWindow());
    CaptionPanel panel;
    panel.setAlwaysOnTop(true);
    panel.orderFront();
    ASSERT_TRUE(managed(panel));
    ASSERT_TRUE(spinUntil([&] { return hasState(panel, "_NET_WM_STATE_ABOVE"); }));

    panel.setAlwaysOnTop(false);
    EXPECT_TRUE(spinUntil([&] { return !hasState(panel, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.isAlwaysOnTop());

    panel.setAlwaysOnTop(true);
    EXPECT_TRUE(spinUntil([&] { return hasState(panel, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(panel.isVisible());
    settle();
    EXPECT_EQ(meetingApp.focusedWindow(), meetingApp.ownWindow());
}

TEST_F(CaptionPanelOnDisplay, OpacityTakesEffectAtOnce)
{
    CaptionPanel panel;
    panel.orderFront();
    ASSERT_TRUE(spinUntil([&] { return panel.isVisible(); }));
    panel.setWindowOpacity(0.5);
    const auto opacity = property(panel, "_NET_WM_WINDOW_OPACITY");
    ASSERT_EQ(opacity.size(), 1u);
    EXPECT_NEAR(double(opacity[0]) / 0xFFFFFFFFu, 0.5, 0.001);
}

TEST_F(CaptionPanelOnDisplay, ShowsOnEveryDesktop)
{
    CaptionPanel panel;
    panel.orderFront();
    // Once the window manager has taken the window (it gives it a frame), the
    // desktop it keeps for the window is "all" (a window manager without the
    // sticky state, such as openbox, writes its own desktop number otherwise).
    ASSERT_TRUE(managed(panel));
    EXPECT_TRUE(spinUntil([&] {
        const auto desktop = property(panel, "_NET_WM_DESKTOP");
        return desktop.size() == 1 && desktop[0] == 0xFFFFFFFFu;
    }));
    // Closing only hides it; the same panel comes back.
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    panel.orderFront();
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(CaptionPanelOnDisplay, PreferencesReachTheShownPanelAtOnce)
{
    QTemporaryDir folder;
    AppPreferences preferences(std::make_unique<QSettings>(folder.filePath("s.ini"), QSettings::IniFormat));
    preferences.setCaptionsAlwaysOnTop(true);
    CaptionPanelController controller(preferences);
    controller.attach({});
    XTestClient meetingApp;
    ASSERT_TRUE(meetingApp.focusOwnWindow());

    controller.show();
    CaptionPanel& panel = *controller.panel();
    ASSERT_TRUE(managed(panel));
    ASSERT_TRUE(spinUntil([&] { return hasState(panel, "_NET_WM_STATE_ABOVE"); }));

    preferences.setCaptionsAlwaysOnTop(false);
    EXPECT_TRUE(spinUntil([&] { return !hasState(panel, "_NET_WM_STATE_ABOVE"); }));
    preferences.setCaptionsOpacity(0.5);
    const auto opacity = property(panel, "_NET_WM_WINDOW_OPACITY");
    ASSERT_EQ(opacity.size(), 1u);
    EXPECT_NEAR(double(opacity[0]) / 0xFFFFFFFFu, 0.5, 0.001);
    settle();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(meetingApp.focusedWindow(), meetingApp.ownWindow());

    controller.toggle();
    EXPECT_FALSE(panel.isVisible());
    controller.toggle();
    EXPECT_EQ(controller.panel(), &panel);
    EXPECT_TRUE(panel.isVisible());
    settle();
    EXPECT_EQ(meetingApp.focusedWindow(), meetingApp.ownWindow());
}
