#pragma once

#include <QWidget>

class AppPreferences;
class QFormLayout;
class SettingsEnvironment;

// The "General" page: the captions window, the Google Meet reminders and screen
// sharing. Every control is bound to a preference; the page stores nothing itself.
class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    GeneralSettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent = nullptr);

    // The slider's scale: its integer positions are thousandths of full opacity.
    static constexpr int opacitySteps = 1000;

private:
    void updateReminderRows();

    AppPreferences& m_preferences;
    QFormLayout* m_reminders = nullptr;
};
