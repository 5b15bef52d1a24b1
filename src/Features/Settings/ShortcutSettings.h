#pragma once

#include "Core/Configuration/ShortcutAction.h"

#include <QWidget>

#include <map>

class AppPreferences;
class QLabel;
class SettingsEnvironment;
class ShortcutRecorder;

// The "Shortcuts" page: one recorder per action, a warning where another program
// holds the combination, and "Restore Defaults". It never registers hot keys
// itself: the application does so whenever the stored shortcuts change, and the
// recorder when a recording ends.
class ShortcutSettings : public QWidget {
    Q_OBJECT
public:
    ShortcutSettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent = nullptr);
    ~ShortcutSettings() override;

    static QString title(ShortcutAction action);
    static QString unavailableHelp() { return QStringLiteral("Another app is using this shortcut. Choose a different one."); }

private:
    void showShortcuts();
    void showWarnings();

    AppPreferences& m_preferences;
    SettingsEnvironment& m_environment;
    std::map<ShortcutAction, ShortcutRecorder*> m_recorders;
    std::map<ShortcutAction, QLabel*> m_warnings;
};
