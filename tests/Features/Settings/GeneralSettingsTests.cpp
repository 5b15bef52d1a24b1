/*
 * Checks that the general settings page and the preferences stay in step both ways: acting on a
 * control writes the stored key, and changing a preference from code updates the control. The
 * fixture builds and shows the page on top of the preferences and environment of SettingsFixture.
 * Tests find controls by object name, read written values through stored(), and look at the
 * environment's list of played sounds.
 */
#include "Features/Settings/GeneralSettings.h"

#include "SettingsFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

namespace {

class GeneralSettingsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // The base goes first, because the page is built from its preferences and environment.
        SettingsFixture::SetUp();
        page = std::make_unique<GeneralSettings>(*preferences, *environment);
        page->show();
    }
    std::unique_ptr<GeneralSettings> page;
};

TEST_F(GeneralSettingsTest, TogglesStoreTheirKeysAndFollowThePreferences)
{
    // name serves twice, as the checkbox's object name and as the property name on the
    // preferences, so the two must stay equal. key is the name in the settings store.
    struct Case {
        const char* name;
        const char* key;
        QString label;
        bool initial;
    };
    const Case cases[] = {
        {"captionsAlwaysOnTop", "captions.alwaysOnTop", QStringLiteral("Keep above other windows"), true},
        {"showCaptionsOnMeetingStart", "captions.showOnMeetingStart", QStringLiteral("Show when a meeting starts"), true},
        {"offerCaptureForMeet", "meet.offerCapture", QStringLiteral("Offer to capture when I join a Google Meet"), true},
        {"offerStopWhenMeetEnds", "meet.offerStop", QStringLiteral("Offer to stop when the Meet window closes"), true},
        {"reminderSound", "meet.reminderSound", QStringLiteral("Play a sound with the reminder"), true},
        {"hideFromScreenSharing", "privacy.hideFromScreenSharing",
         QStringLiteral("Hide Brennovale windows from screen sharing"), true},
        {"hideCaptionsWhileSharingScreen", "privacy.hideCaptionsWhileSharingScreen",
         QStringLiteral("Hide captions while I share my entire screen"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* toggle = child<QCheckBox>(*page, QString::fromLatin1(c.name));
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->text(), c.label);
        EXPECT_EQ(toggle->isChecked(), c.initial);
        EXPECT_FALSE(stored(QString::fromLatin1(c.key)).isValid()); // showing writes nothing
        // click() does nothing on a disabled button, so a toggle the page has disabled is enabled
        // first.
        toggle->setEnabled(true);
        toggle->click();
        // With an initial value of true, the click stores false, and setting the property back to
        // true must check the box again. Restoring it also keeps both Meet offers on before the
        // reminderSound case is reached.
        EXPECT_EQ(stored(QString::fromLatin1(c.key)).toBool(), !c.initial);
        EXPECT_EQ(preferences->property(c.name).toBool(), !c.initial);
        // A change made elsewhere shows in the control.
        preferences->setProperty(c.name, c.initial);
        EXPECT_EQ(toggle->isChecked(), c.initial);
    }
}

TEST_F(GeneralSettingsTest, OpacitySliderStoresEveryPositionWithinItsRange)
{
    auto* slider = child<QSlider>(*page, QStringLiteral("captionsOpacity"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->width(), 200);
    // The slider holds whole steps: 0.95 here and 0.949 one step lower make a step 0.001, so the
    // value goes from 950 to 949.
    EXPECT_DOUBLE_EQ(double(slider->value()) / GeneralSettings::opacitySteps, 0.95);

    slider->setValue(slider->value() - 1); // one small step: continuous, not in tenths
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("captions.opacity")).toDouble(), 0.949);
    slider->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_DOUBLE_EQ(preferences->captionsOpacity(), 0.4);
    // Below the range: 0 is held at the minimum, so the preference stays 0.4.
    slider->setValue(0);
    EXPECT_DOUBLE_EQ(preferences->captionsOpacity(), 0.4);
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_DOUBLE_EQ(preferences->captionsOpacity(), 1.0);
    // Without the upper limit this would be stored as 5.0; the slider holds it at 1.0.
    slider->setValue(5000);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("captions.opacity")).toDouble(), 1.0);
}

TEST_F(GeneralSettingsTest, SteppersRunOverTheirRangesWithTheirLabels)
{
    auto* size = child<QSpinBox>(*page, QStringLiteral("captionFontSize"));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->text(), QStringLiteral("17 pt"));
    // Rounding would show 18. The stored 17.8 must also survive, so updating the box from the
    // preference may not write the shown 17 back.
    preferences->setCaptionFontSize(17.8); // shown truncated
    EXPECT_EQ(size->text(), QStringLiteral("17 pt"));
    EXPECT_DOUBLE_EQ(preferences->captionFontSize(), 17.8); // showing stores nothing
    size->setValue(12);
    EXPECT_EQ(size->text(), QStringLiteral("12 pt"));
    // 12 is the lower end, so stepping down changes nothing.
    size->stepDown();
    EXPECT_EQ(size->value(), 12);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("captions.fontSize")).toDouble(), 12.0);
    // Above the range: 40 becomes 32, and 32 is what gets stored.
    size->setValue(40);
    EXPECT_EQ(size->value(), 32);
    EXPECT_DOUBLE_EQ(preferences->captionFontSize(), 32.0);

    auto* lines = child<QSpinBox>(*page, QStringLiteral("compactLineCount"));
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->text(), QStringLiteral("3"));
    EXPECT_EQ(lines->minimum(), 1);
    EXPECT_EQ(lines->maximum(), 8);
    lines->stepUp();
    EXPECT_EQ(stored(QStringLiteral("captions.compactLines")).toInt(), 4);
}

TEST_F(GeneralSettingsTest, ModePickerOffersCompactAndExpanded)
{
    auto* mode = child<QComboBox>(*page, QStringLiteral("captionMode"));
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(mode->count(), 2);
    EXPECT_EQ(mode->itemText(0), QStringLiteral("Compact"));
    EXPECT_EQ(mode->itemText(1), QStringLiteral("Expanded"));
    EXPECT_EQ(mode->currentText(), QStringLiteral("Expanded"));
    mode->setCurrentIndex(0);
    // Setting the index from code does not emit activated, which Qt reserves for a choice by the
    // user, so the test emits it by hand.
    emit mode->activated(0);
    EXPECT_EQ(stored(QStringLiteral("captions.mode")).toString(), QStringLiteral("compact"));
    preferences->setCaptionMode(AppPreferences::CaptionMode::expanded);
    EXPECT_EQ(mode->currentText(), QStringLiteral("Expanded"));
}

TEST_F(GeneralSettingsTest, ReminderSoundFollowsTheTwoOffersAndItsOwnValue)
{
    auto* sound = child<QCheckBox>(*page, QStringLiteral("reminderSound"));
    auto* row = child<QWidget>(*page, QStringLiteral("soundRow"));
    ASSERT_TRUE(sound && row);
    EXPECT_TRUE(sound->isEnabled());
    EXPECT_TRUE(row->isVisibleTo(page.get()));

    // One offer is enough to keep the sound setting enabled; it takes both being off to disable
    // it.
    preferences->setOfferCaptureForMeet(false);
    EXPECT_TRUE(sound->isEnabled());
    preferences->setOfferStopWhenMeetEnds(false);
    // Disabled, its value kept, and the sound row still shown while it is on.
    EXPECT_FALSE(sound->isEnabled());
    EXPECT_TRUE(sound->isChecked());
    EXPECT_TRUE(preferences->reminderSound());
    EXPECT_TRUE(row->isVisibleTo(page.get()));

    // Turning one offer back on enables the checkbox again, without which the clicks below would
    // have no effect.
    preferences->setOfferStopWhenMeetEnds(true);
    sound->click();
    // The row's visibility follows the checkbox's value, not whether it is enabled.
    EXPECT_FALSE(row->isVisibleTo(page.get()));
    EXPECT_FALSE(stored(QStringLiteral("meet.reminderSound")).toBool());
    sound->click();
    EXPECT_TRUE(row->isVisibleTo(page.get()));
}

TEST_F(GeneralSettingsTest, PlayPlaysTheSoundSelectedAtTheClick)
{
    auto* picker = child<QComboBox>(*page, QStringLiteral("reminderSoundName"));
    auto* play = child<QPushButton>(*page, QStringLiteral("playSound"));
    ASSERT_TRUE(picker && play);
    QStringList names;
    for (int i = 0; i < picker->count(); ++i)
        names << picker->itemText(i);
    // Compares order as well as content, which the indexes used below rely on.
    EXPECT_EQ(names, AppPreferences::reminderSoundChoices());
    EXPECT_EQ(picker->currentText(), preferences->reminderSoundName());

    // Played before anything is picked, so this uses the preselected sound, which the last check
    // expects to be names[0].
    play->click();
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(stored(QStringLiteral("meet.reminderSoundName")).toString(), names[2]);
    play->click();
    // One entry per click, in order: the first sound, then the one picked in between. A page that
    // fixed its sound when built would give names[0] twice.
    EXPECT_EQ(environment->played, (std::vector{names[0], names[2]}));
}

TEST_F(GeneralSettingsTest, ScreenSharingSaysLinuxCannotHideWindows)
{
    bool found = false;
    // The label is found by how its text begins, so wording after that may change freely.
    for (auto* label : page->findChildren<QLabel*>())
        found = found || label->text().startsWith(QStringLiteral("Linux offers no way to hide windows from screen sharing"));
    EXPECT_TRUE(found);
}

} // namespace
