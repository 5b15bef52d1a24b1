// The caption panel on a real X display with a window manager (Xvfb and openbox
// in the test services).
#include "UI/Windows/CaptionPanel.h"
#include "support/AsyncTest.h"
#include "UI/Windows/CaptionPanelController.h"

#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/Xcb.h"

#include "UI/Windows/X11WindowState.h"
#include "DesktopProbe.h"
#include "support/ForeignWindows.h"
#include "support/XTestClient.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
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

// The screen as drawn, for scripts/screenshot (BRENNOVALE_SCREENSHOT_FOLDER): the
// panel over another application's full-screen window.
void saveScreenshot()
{
    const QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    if (folder.isEmpty())
        return;
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(image.save(folder + QStringLiteral("/panel-over-full-screen.png")));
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

// Where the window manager stacks the window among the others (_NET_CLIENT_LIST_STACKING,
// bottom first); -1 when it does not list it.
static int stackingPosition(quint32 window)
{
    xcb_connection_t* c = qtConnection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto reply = Xcb::adopt(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1024), nullptr));
    if (!reply || reply->format != 32)
        return -1;
    const auto* windows = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    const auto found = std::find(windows, windows + count, window);
    return found == windows + count ? -1 : int(found - windows);
}

static quint32 activeWindow()
{
    xcb_connection_t* c = qtConnection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto reply = Xcb::adopt(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

static QRgb pixelAt(const QPoint& global)
{
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
    return image.isNull() ? 0 : image.pixel(0, 0) & 0xFFFFFF;
}

TEST_F(CaptionPanelOnDisplay, StaysAboveAnotherApplicationsActiveFullScreenWindow)
{
    ForeignWindows presentation;
    const quint32 slideColour = 0x20C040;
    const quint32 slides = presentation.openFullScreen(QStringLiteral("Quarterly review - Slides"), slideColour);
    ASSERT_NE(slides, 0u);
    ASSERT_TRUE(spinUntil([&] { return activeWindow() == slides; })) << "the full-screen window never became active";

    CaptionPanel panel;
    panel.setAlwaysOnTop(true);
    panel.setGeometry(80, 80, 420, 260);
    panel.orderFront();
    ASSERT_TRUE(managed(panel));
    const auto panelID = quint32(panel.winId());
    const auto above = [&] {
        const int mine = stackingPosition(panelID);
        return mine >= 0 && mine > stackingPosition(slides);
    };
    EXPECT_TRUE(spinUntil(above)) << stackingPosition(panelID) << " vs " << stackingPosition(slides);
    EXPECT_EQ(activeWindow(), slides) << "showing the panel took the focus";
    // What is drawn there is the panel, not the slide.
    settle();
    const QPoint middle = panel.mapToGlobal(panel.rect().center());
    EXPECT_NE(pixelAt(middle), slideColour);

    // Hidden and shown again, as the show/hide shortcut does.
    panel.hide();
    EXPECT_TRUE(spinUntil([&] { return stackingPosition(panelID) < 0; }));
    panel.orderFront();
    EXPECT_TRUE(spinUntil(above)) << stackingPosition(panelID) << " vs " << stackingPosition(slides);
    settle();
    EXPECT_NE(pixelAt(panel.mapToGlobal(panel.rect().center())), slideColour);
    saveScreenshot();

    // Once the full-screen window is gone the panel is its own application's again.
    presentation.close(slides);
    EXPECT_TRUE(spinUntil([&] { return X11WindowState::fullScreenWindowAbove() == 0; }));
    EXPECT_TRUE(panel.isVisible());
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

TEST_F(CaptionPanelOnDisplay, StaysOutOfTheTaskbarAndFollowsTheUserToAnotherDesktop)
{
    DesktopProbe::FirstDesktopAfterwards restore;
    QWidget ordinary;
    ordinary.resize(200, 100);
    ordinary.show();
    CaptionPanel panel;
    panel.orderFront();
    ASSERT_TRUE(managed(panel));
    ASSERT_TRUE(spinUntil([&] { return !property(ordinary, "_NET_FRAME_EXTENTS").empty(); }));

    for (int shown = 0; shown < 2; ++shown) {
        SCOPED_TRACE(shown == 0 ? "first shown" : "shown again after closing");
        // On another desktop the ordinary window is gone from the screen; the panel is still there.
        ASSERT_NO_FATAL_FAILURE(DesktopProbe::expectOutOfTaskbarOnEveryDesktop(panel, ordinary));
        ASSERT_TRUE(DesktopProbe::switchToDesktop(0));
        EXPECT_TRUE(spinUntil([&] { return DesktopProbe::viewable(ordinary); }, 5000));

        panel.close();
        ASSERT_TRUE(spinUntil([&] { return property(panel, "_NET_FRAME_EXTENTS").empty() || !panel.isVisible(); }));
        settle();
        panel.orderFront();
        ASSERT_TRUE(managed(panel));
        settle();
    }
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
