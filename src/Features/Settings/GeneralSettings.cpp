/*
 * Builds the general settings page and ties its controls to AppPreferences in both directions. A
 * user's change goes through a preference setter, and the preference's change signal updates the
 * control, so changes made elsewhere appear here too. Controls wired by hand follow one pattern: a
 * show function sets the value with signals blocked, runs once for the initial value and then
 * serves as the slot. The preferences and the environment are held by reference and must outlive
 * the page.
 */
#include "Features/Settings/GeneralSettings.h"

#include "Core/Configuration/AppPreferences.h"
#include "Features/Settings/SettingsBinding.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "Features/Settings/SettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

GeneralSettings::GeneralSettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
{
    auto* column = SettingsForm::makePage(this);
    using P = AppPreferences;

    auto* captions = SettingsForm::addSection(column, QStringLiteral("Captions window"));
    // The quoted name is the control's lookup name, followed by the preference's getter, setter
    // and change signal. These must belong to the same preference, or the box would show one value
    // and store another.
    captions->addRow(SettingsBinding::toggle(this, QStringLiteral("Keep above other windows"), "captionsAlwaysOnTop",
                                             preferences, &P::captionsAlwaysOnTop, &P::setCaptionsAlwaysOnTop,
                                             &P::captionsAlwaysOnTopChanged));
    captions->addRow(SettingsBinding::toggle(this, QStringLiteral("Show when a meeting starts"),
                                             "showCaptionsOnMeetingStart", preferences,
                                             &P::showCaptionsOnMeetingStart, &P::setShowCaptionsOnMeetingStart,
                                             &P::showCaptionsOnMeetingStartChanged));

    auto* opacity = new QSlider(Qt::Horizontal, this);
    opacity->setObjectName(QStringLiteral("captionsOpacity"));
    // The slider works in whole steps, and the stored value is the position divided by
    // opacitySteps. The lower end is 0.4, so captions cannot be made fainter than that from here.
    opacity->setRange(int(0.4 * opacitySteps), opacitySteps);
    opacity->setFixedWidth(200);
    // Rounds to the nearest step. With 20 steps, 0.73 gives 14.6 and shows as 15. Without the
    // blocker, setValue() would emit valueChanged and write 0.75 back over the stored 0.73.
    const auto showOpacity = [opacity](double value) {
        const QSignalBlocker block(opacity);
        opacity->setValue(int(std::lround(value * opacitySteps)));
    };
    showOpacity(preferences.captionsOpacity());
    // The slider is the context object, so the connection ends with it and the captured pointer is
    // not used after its destruction.
    connect(&preferences, &P::captionsOpacityChanged, opacity, showOpacity);
    // Continuous: every position the slider passes is stored.
    connect(opacity, &QSlider::valueChanged, this,
            [&preferences](int position) { preferences.setCaptionsOpacity(double(position) / opacitySteps); });
    captions->addRow(QStringLiteral("Opacity"), opacity);

    auto* fontSize = new QSpinBox(this);
    fontSize->setObjectName(QStringLiteral("captionFontSize"));
    fontSize->setRange(12, 32);
    fontSize->setSingleStep(1);
    fontSize->setSuffix(QStringLiteral(" pt"));
    // The preference is a double but the box shows whole points, so 14.5 appears as 14. The
    // blocker keeps that display value from replacing the stored 14.5, which changes only when the
    // user edits the box.
    const auto showFontSize = [fontSize](double value) {
        const QSignalBlocker block(fontSize);
        fontSize->setValue(int(std::trunc(value)));
    };
    showFontSize(preferences.captionFontSize());
    connect(&preferences, &P::captionFontSizeChanged, fontSize, showFontSize);
    connect(fontSize, &QSpinBox::valueChanged, this,
            [&preferences](int value) { preferences.setCaptionFontSize(double(value)); });
    captions->addRow(QStringLiteral("Text size"), fontSize);

    auto* mode = new QComboBox(this);
    mode->setObjectName(QStringLiteral("captionMode"));
    mode->addItem(QStringLiteral("Compact"), QVariant::fromValue(P::CaptionMode::compact));
    mode->addItem(QStringLiteral("Expanded"), QVariant::fromValue(P::CaptionMode::expanded));
    // Finds the entry by its stored enum value, so the order of the items can change freely. A
    // value with no entry gives index -1, which leaves the box without a selection.
    const auto showMode = [mode](P::CaptionMode value) {
        const QSignalBlocker block(mode);
        mode->setCurrentIndex(mode->findData(QVariant::fromValue(value)));
    };
    showMode(preferences.captionMode());
    connect(&preferences, &P::captionModeChanged, mode, showMode);
    // activated fires only on a user's choice, not on setCurrentIndex(), so showing a preference
    // never stores it again.
    connect(mode, &QComboBox::activated, this, [&preferences, mode](int index) {
        preferences.setCaptionMode(mode->itemData(index).value<P::CaptionMode>());
    });
    captions->addRow(QStringLiteral("Mode"), mode);

    captions->addRow(QStringLiteral("Compact mode lines"),
                     SettingsBinding::stepper(this, "compactLineCount", 1, 8, 1, QString(), preferences,
                                              &P::compactLineCount, &P::setCompactLineCount,
                                              &P::compactLineCountChanged));

    m_reminders = SettingsForm::addSection(
        column, QStringLiteral("Google Meet reminders"),
        QStringLiteral("Brennovale notices a Meet call from the browser window title (any web browser). Titles are "
                       "checked on this computer only and never saved. Nothing is captured until you press Start."));
    m_reminders->addRow(SettingsBinding::toggle(this, QStringLiteral("Offer to capture when I join a Google Meet"),
                                                "offerCaptureForMeet", preferences, &P::offerCaptureForMeet,
                                                &P::setOfferCaptureForMeet, &P::offerCaptureForMeetChanged));
    m_reminders->addRow(SettingsBinding::toggle(this, QStringLiteral("Offer to stop when the Meet window closes"),
                                                "offerStopWhenMeetEnds", preferences, &P::offerStopWhenMeetEnds,
                                                &P::setOfferStopWhenMeetEnds, &P::offerStopWhenMeetEndsChanged));
    m_reminders->addRow(SettingsBinding::toggle(this, QStringLiteral("Play a sound with the reminder"),
                                                "reminderSound", preferences, &P::reminderSound, &P::setReminderSound,
                                                &P::reminderSoundChanged));

    // The picker and the Play button share one widget so that they form a single form row, which
    // updateReminderRows() can hide as a whole.
    auto* soundRow = new QWidget(this);
    soundRow->setObjectName(QStringLiteral("soundRow"));
    auto* soundLayout = new QHBoxLayout(soundRow);
    soundLayout->setContentsMargins(0, 0, 0, 0);
    auto* sound = new QComboBox(soundRow);
    sound->setObjectName(QStringLiteral("reminderSoundName"));
    // Each name serves as both label and data; lookups and storing use the data, so a label could
    // be reworded without altering the saved value.
    for (const QString& name : P::reminderSoundChoices())
        sound->addItem(name, name);
    const auto showSound = [sound](const QString& value) {
        const QSignalBlocker block(sound);
        sound->setCurrentIndex(sound->findData(value));
    };
    showSound(preferences.reminderSoundName());
    connect(&preferences, &P::reminderSoundNameChanged, sound, showSound);
    connect(sound, &QComboBox::activated, this,
            [&preferences, sound](int index) { preferences.setReminderSoundName(sound->itemData(index).toString()); });
    auto* play = new QPushButton(QStringLiteral("Play"), soundRow);
    play->setObjectName(QStringLiteral("playSound"));
    // The name is read at the click, not when the page is built, so the button plays the sound
    // currently chosen.
    connect(play, &QPushButton::clicked, this,
            [&preferences, &environment] { environment.playAlert(preferences.reminderSoundName()); });
    soundLayout->addWidget(sound, 1);
    soundLayout->addWidget(play);
    // Must stay the last row added to this section, because updateReminderRows() finds it by
    // position.
    m_reminders->addRow(QStringLiteral("Sound"), soundRow);

    connect(&preferences, &P::offerCaptureForMeetChanged, this, &GeneralSettings::updateReminderRows);
    connect(&preferences, &P::offerStopWhenMeetEndsChanged, this, &GeneralSettings::updateReminderRows);
    connect(&preferences, &P::reminderSoundChanged, this, &GeneralSettings::updateReminderRows);
    // The signals above report later changes only, so the initial state has to be applied by hand,
    // after all the rows exist.
    updateReminderRows();

    // Linux has no way to keep a window out of a screen share: say so rather than
    // promise a protection that does not exist. The choices are kept for the
    // components that read them.
    auto* sharing = SettingsForm::addSection(
        column, QStringLiteral("Screen sharing"),
        QStringLiteral("Linux offers no way to hide windows from screen sharing, so Brennovale windows stay visible "
                       "in a share of your entire screen whatever these options say. Sharing a single tab or window "
                       "in Meet always keeps Brennovale out."));
    sharing->addRow(SettingsBinding::toggle(this, QStringLiteral("Hide Brennovale windows from screen sharing"),
                                            "hideFromScreenSharing", preferences, &P::hideFromScreenSharing,
                                            &P::setHideFromScreenSharing, &P::hideFromScreenSharingChanged));
    sharing->addRow(SettingsBinding::toggle(this, QStringLiteral("Hide captions while I share my entire screen"),
                                            "hideCaptionsWhileSharingScreen", preferences,
                                            &P::hideCaptionsWhileSharingScreen, &P::setHideCaptionsWhileSharingScreen,
                                            &P::hideCaptionsWhileSharingScreenChanged));
}

// Runs on a change of either offer or of the sound switch, and works out both results afresh from
// the preferences, so the order of the signals does not matter.
void GeneralSettings::updateReminderRows()
{
    // Looked up by the name given to the toggle in the constructor; the two strings must match, or
    // the switch is silently left as it is. It can be used while at least one offer is on: with
    // capture off and stop on, it stays enabled.
    if (auto* toggle = findChild<QCheckBox*>(QStringLiteral("reminderSound")))
        toggle->setEnabled(m_preferences.offerCaptureForMeet() || m_preferences.offerStopWhenMeetEnds());
    // Hides the label together with its controls. A row added after the sound row would be hidden
    // in its place.
    m_reminders->setRowVisible(m_reminders->rowCount() - 1, m_preferences.reminderSound());
}
