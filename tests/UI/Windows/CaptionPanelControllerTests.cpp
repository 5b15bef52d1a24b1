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
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

    controller.toggle();
    EXPECT_FALSE(panel->isVisible());
    controller.toggle();
    EXPECT_TRUE(panel->isVisible());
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
        CaptionPanelController controller(*fixture.preferences);
        controller.show();
        controller.panel()->setGeometry(100, 120, 600, 300);
        QApplication::processEvents();
    }
    fixture.preferences->settings().sync();
    AppPreferences again(std::make_unique<QSettings>(fixture.path, QSettings::IniFormat));
    CaptionPanelController controller(again);
    controller.show();
    EXPECT_EQ(controller.panel()->geometry(), QRect(100, 120, 600, 300));

    // A frame on a screen that is gone is not restored.
    again.settings().setValue(CaptionPanelController::frameKey, QRect(90000, 90000, 600, 300));
    CaptionPanelController later(again);
    later.show();
    EXPECT_LT(later.panel()->geometry().left(), 90000);
}

TEST(CaptionPanelController, APanelStartsWithTheCurrentPreferences)
{
    Controller fixture;
    fixture.preferences->setCaptionsAlwaysOnTop(false);
    fixture.preferences->setCaptionsOpacity(0.7);
    fixture.preferences->setHideFromScreenSharing(true);
    CaptionPanelController controller(*fixture.preferences);
    controller.attach({});
    controller.show();
    EXPECT_FALSE(controller.panel()->isAlwaysOnTop());
    EXPECT_NEAR(controller.panel()->windowOpacity(), 0.7, 0.01);
    EXPECT_EQ(WindowPrivacy::sharingType(controller.panel()), WindowPrivacy::SharingType::none);
    EXPECT_EQ(controller.content(), nullptr); // no environment: an empty panel

    fixture.preferences->setCaptionsAlwaysOnTop(true);
    EXPECT_TRUE(controller.panel()->isAlwaysOnTop());
    fixture.preferences->setCaptionsOpacity(0.5);
    EXPECT_NEAR(controller.panel()->windowOpacity(), 0.5, 0.01);
}
