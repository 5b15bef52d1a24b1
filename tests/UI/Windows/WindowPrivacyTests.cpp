/*
 * Checks that a preference decides whether the application's windows are marked as hidden from
 * screen sharing. A fixture stores preferences in a temporary ini file; once attached, the privacy
 * object follows later changes through the event loop and marks a new window as it is shown. The
 * tests read the mark back per window.
 */
#include "UI/Windows/WindowPrivacy.h"

#include "Core/Configuration/AppPreferences.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Member order matters: the settings file lies in folder, and privacy is attached to preferences,
// so each is destroyed before what it uses.
struct Privacy {
    QTemporaryDir folder;
    AppPreferences preferences{std::make_unique<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat)};
    WindowPrivacy privacy;
};

} // namespace

TEST(WindowPrivacy, FollowsThePreferenceOnEveryWindow)
{
    Privacy fixture;
    QWidget main;
    main.show();
    QWidget settings;
    settings.show();
    EXPECT_TRUE(fixture.preferences.hideFromScreenSharing()); // the default
    fixture.privacy.attach(fixture.preferences);
    QApplication::processEvents(); // the current value arrives through the event loop
    EXPECT_EQ(WindowPrivacy::sharingType(&main), WindowPrivacy::SharingType::none);
    EXPECT_EQ(WindowPrivacy::sharingType(&settings), WindowPrivacy::SharingType::none);

    fixture.preferences.setHideFromScreenSharing(false);
    QApplication::processEvents();
    EXPECT_FALSE(fixture.privacy.hidden());
    EXPECT_EQ(WindowPrivacy::sharingType(&main), WindowPrivacy::SharingType::readOnly);
    EXPECT_EQ(WindowPrivacy::sharingType(&settings), WindowPrivacy::SharingType::readOnly);

    // Windows that already match are not written again.
    const int writes = WindowPrivacy::writeCount();
    fixture.preferences.setHideFromScreenSharing(false);
    QApplication::processEvents();
    EXPECT_EQ(WindowPrivacy::writeCount(), writes);

    fixture.preferences.setHideFromScreenSharing(true);
    QApplication::processEvents();
    EXPECT_EQ(WindowPrivacy::sharingType(&main), WindowPrivacy::SharingType::none);
}

TEST(WindowPrivacy, AWindowMadeLaterTakesTheSettingWhenShown)
{
    Privacy fixture;
    fixture.privacy.attach(fixture.preferences);
    QApplication::processEvents();
    QWidget later;
    // Before it is shown the window still reads readOnly, although hiding is on by default.
    EXPECT_EQ(WindowPrivacy::sharingType(&later), WindowPrivacy::SharingType::readOnly);
    later.show();
    // The event loop does not run in between: the mark has to be set during show() itself.
    EXPECT_EQ(WindowPrivacy::sharingType(&later), WindowPrivacy::SharingType::none);
}

TEST(WindowPrivacy, SaysThatLinuxCannotHideWindowsFromScreenSharing)
{
    EXPECT_FALSE(WindowPrivacy::isProtectionAvailable());
}
