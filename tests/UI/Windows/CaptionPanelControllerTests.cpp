/*
 * Drives CaptionPanelController through the life of its panel: first showing, hiding, restoring
 * after a restart, following preferences, and widening for the answer column. Each test that needs
 * a controller builds it on preferences kept in a temporary settings file, so no test sees
 * another's stored frame. The width arithmetic is tested apart from any window through the static
 * answerColumnFit, and a later test checks the same behaviour on a real panel.
 */
#include "UI/Windows/CaptionPanelController.h"

#include "Core/Configuration/AppPreferences.h"
#include "UI/Windows/CaptionPanel.h"
#include "UI/Windows/FloatingCaptionView.h"
#include "UI/Windows/WindowPrivacy.h"

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Member order matters: the path is made from the folder, and the preferences open that path.
// Destruction runs in reverse, so the settings object is gone before the temporary folder is
// removed. A controller built on these preferences must be declared after the fixture.
struct Controller {
    QTemporaryDir folder;
    QString path = folder.filePath("settings.ini");
    std::unique_ptr<AppPreferences> preferences =
        std::make_unique<AppPreferences>(std::make_unique<QSettings>(path, QSettings::IniFormat));
};

} // namespace

TEST(CaptionPanelController, MakesThePanelOnceAtTheTopRightAndKeepsIt)
{
    Controller fixture;
    CaptionPanelController controller(*fixture.preferences);
    // Constructing the controller makes no panel; the first show does.
    EXPECT_EQ(controller.panel(), nullptr);
    controller.show();
    CaptionPanel* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // 24 points from the right and top edges of the usable area (give or take the
    // window frame, which is unknown before the window manager adds it).
    EXPECT_NEAR(panel->frameGeometry().right(), area.right() - CaptionPanelController::cornerInset, 4);
    EXPECT_NEAR(panel->frameGeometry().top(), area.top() + CaptionPanelController::cornerInset, 4);
    EXPECT_EQ(panel->size(), QSize(560, 340));
    EXPECT_EQ(panel->windowTitle(), "Brennovale Captions");
    // Showing the captions must not take the keyboard focus from the application the user is
    // working in, hence this attribute and the window flag below.
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

    controller.toggle();
    EXPECT_FALSE(panel->isVisible());
    controller.toggle();
    EXPECT_TRUE(panel->isVisible());
    // Comparing pointers proves that hiding and showing reuse one panel instead of building
    // another.
    EXPECT_EQ(controller.panel(), panel);
    panel->close(); // its close button only hides it
    controller.show();
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_TRUE(panel->isVisible());
}

TEST(CaptionPanelController, TheFrameSurvivesARestart)
{
    Controller fixture;
    {
        // The inner scope ends this controller before the next one is made, which stands in for
        // quitting the application.
        CaptionPanelController controller(*fixture.preferences);
        controller.show();
        controller.panel()->setGeometry(100, 120, 600, 300);
        // Lets pending move and resize events be handled while the controller still exists.
        QApplication::processEvents();
    }
    // Writes pending changes to the file, because the second preferences object opens the same
    // path with a QSettings of its own.
    fixture.preferences->settings().sync();
    AppPreferences again(std::make_unique<QSettings>(fixture.path, QSettings::IniFormat));
    CaptionPanelController controller(again);
    controller.show();
    EXPECT_EQ(controller.panel()->geometry(), QRect(100, 120, 600, 300));

    // A frame on a screen that is gone is not restored.
    again.settings().setValue(CaptionPanelController::frameKey, QRect(90000, 90000, 600, 300));
    CaptionPanelController later(again);
    later.show();
    // Only rejection of the stored position is checked, since the fallback position depends on the
    // screen.
    EXPECT_LT(later.panel()->geometry().left(), 90000);
}

TEST(CaptionPanelController, APanelStartsWithTheCurrentPreferences)
{
    Controller fixture;
    // These are set before any panel exists, so the panel has to read them when it is made. The
    // changes further down arrive while it is showing and must reach it without another call to
    // the controller.
    fixture.preferences->setCaptionsAlwaysOnTop(false);
    fixture.preferences->setCaptionsOpacity(0.7);
    fixture.preferences->setHideFromScreenSharing(true);
    CaptionPanelController controller(*fixture.preferences);
    controller.attach({});
    controller.show();
    EXPECT_FALSE(controller.panel()->isAlwaysOnTop());
    // The tolerance is needed because Qt keeps window opacity in steps of 1/255, so 0.7 can come
    // back as about 0.698.
    EXPECT_NEAR(controller.panel()->windowOpacity(), 0.7, 0.01);
    EXPECT_EQ(WindowPrivacy::sharingType(controller.panel()), WindowPrivacy::SharingType::none);
    EXPECT_EQ(controller.content(), nullptr); // no environment: an empty panel

    fixture.preferences->setCaptionsAlwaysOnTop(true);
    EXPECT_TRUE(controller.panel()->isAlwaysOnTop());
    fixture.preferences->setCaptionsOpacity(0.5);
    EXPECT_NEAR(controller.panel()->windowOpacity(), 0.5, 0.01);
}

// Opening aims for a total width of 830, so a 560 wide panel grows by 270. The half of the screen
// holding the panel's centre picks the direction: at x 856 the centre is 1136, past 720, so the
// left edge moves to 586 and the right edge stays. Closing undoes the recorded amounts and does
// not choose a side again.
TEST(CaptionPanelController, TheAnswerColumnWidensThePanelAndGivesTheWidthBack)
{
    using Fit = CaptionPanelController::ColumnFit;
    const QRect screen(0, 0, 1440, 900);
    struct Case {
        const char* name;
        bool open;
        QRect frame;
        std::optional<QRect> screen;
        // Width added by an earlier opening; a value above 0 makes another opening do nothing, and
        // 0 leaves closing with nothing to undo.
        int widenedBy;
        // How far the left edge moved left when opening. With x 200 on a 1000 wide screen, 200 +
        // 830 overshoots by 30, so the panel opens at 170 and closing adds the 30 back.
        int shiftedBy;
        // Empty when the frame is to stay as it is; otherwise the new frame with the widening and
        // shift to remember for closing.
        std::optional<Fit> expected;
    };
    const Case cases[] = {
        {"right half: grows to the left", true, QRect(856, 24, 560, 340), screen, 0, 0,
         Fit{QRect(586, 24, 830, 340), 270, 270}},
        {"and gives it back", false, QRect(586, 24, 830, 340), screen, 270, 270, Fit{QRect(856, 24, 560, 340), 0, 0}},
        {"left half: grows to the right", true, QRect(24, 24, 560, 340), screen, 0, 0, Fit{QRect(24, 24, 830, 340), 270, 0}},
        {"and gives it back in place", false, QRect(24, 24, 830, 340), screen, 270, 0, Fit{QRect(24, 24, 560, 340), 0, 0}},
        {"left half, widened across the middle: grows to the right", true, QRect(400, 24, 560, 340), screen, 0, 0,
         Fit{QRect(400, 24, 830, 340), 270, 0}},
        {"and goes back to where it was, not over to the right", false, QRect(400, 24, 830, 340), screen, 270, 0,
         Fit{QRect(400, 24, 560, 340), 0, 0}},
        {"wide enough already", true, QRect(100, 24, 830, 340), screen, 0, 0, std::nullopt},
        {"already widened", true, QRect(100, 24, 600, 340), screen, 100, 0, std::nullopt},
        {"not widened: nothing to give back", false, QRect(100, 24, 600, 340), screen, 0, 0, std::nullopt},
        {"left half, little room: pushed left to end at the edge", true, QRect(200, 24, 560, 340),
         QRect(0, 0, 1000, 800), 0, 0, Fit{QRect(170, 24, 830, 340), 270, 30}},
        {"and back to where it was", false, QRect(170, 24, 830, 340), QRect(0, 0, 1000, 800), 270, 30,
         Fit{QRect(200, 24, 560, 340), 0, 0}},
        {"a narrow screen gives what it has", true, QRect(0, 0, 560, 340), QRect(0, 0, 700, 500), 0, 0,
         Fit{QRect(0, 0, 700, 340), 140, 0}},
        {"no room at all", true, QRect(0, 0, 700, 340), QRect(0, 0, 700, 500), 0, 0, std::nullopt},
        {"no screen", true, QRect(300, 0, 560, 340), std::nullopt, 0, 0, Fit{QRect(30, 0, 830, 340), 270, 270}},
        {"no screen: gives it back", false, QRect(30, 0, 830, 340), std::nullopt, 270, 270,
         Fit{QRect(300, 0, 560, 340), 0, 0}},
        {"never narrower than the minimum", false, QRect(0, 0, 400, 340), screen, 270, 0,
         Fit{QRect(0, 0, 320, 340), 0, 0}},
    };
    for (const Case& c : cases) {
        // The last argument is the minimum width. In the final row 400 - 270 would leave 130, so
        // the result is held at 320.
        EXPECT_EQ(CaptionPanelController::answerColumnFit(c.open, c.frame, c.screen, c.widenedBy, c.shiftedBy, 320),
                  c.expected)
            << c.name;
    }
}

TEST(CaptionPanelController, ASelectedLineInExpandedModeWidensTheShownPanel)
{
    Controller fixture;
    fixture.preferences->setCaptionMode(AppPreferences::CaptionMode::expanded);
    CaptionPanelController controller(*fixture.preferences);
    controller.attach({});
    controller.show();
    CaptionPanel* panel = controller.panel();
    const QRect area = panel->screen()->availableGeometry();
    // Starting near the left edge makes the panel grow to the right, so its position should not
    // change.
    panel->setGeometry(area.x() + 10, area.y() + 10, 500, 300);
    const QRect start = panel->geometry();
    // The whole window, its frame included, stays on the screen.
    const int frameEdges = panel->frameGeometry().width() - panel->geometry().width();
    // From 500, reaching 830 takes 330, unless the screen has less room: an 800 wide area with no
    // frame edges leaves 300.
    const int expected = std::min(330, area.width() - frameEdges - 500);

    controller.setLineSelected(true);
    controller.setLineSelected(true); // a repeat changes nothing
    QApplication::processEvents();
    EXPECT_EQ(controller.widenedBy(), expected);
    EXPECT_EQ(panel->width(), 500 + expected);
    EXPECT_TRUE(area.contains(panel->frameGeometry()));

    // Compact mode gives the width back; expanded takes it again.
    fixture.preferences->setCaptionMode(AppPreferences::CaptionMode::compact);
    QApplication::processEvents();
    // The line is still selected here, so the mode alone decides whether the panel is widened.
    EXPECT_EQ(panel->width(), 500);
    fixture.preferences->setCaptionMode(AppPreferences::CaptionMode::expanded);
    QApplication::processEvents();
    EXPECT_EQ(panel->width(), 500 + expected);

    controller.setLineSelected(false);
    QApplication::processEvents();
    EXPECT_EQ(controller.widenedBy(), 0);
    EXPECT_EQ(panel->geometry(), start); // back where it was

    // A hidden panel keeps its frame.
    panel->hide();
    controller.setLineSelected(true);
    QApplication::processEvents();
    // Selecting a line while the panel is hidden must not widen it, so the 500 restored above
    // remains.
    EXPECT_EQ(panel->width(), 500);
}
