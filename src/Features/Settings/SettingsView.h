#pragma once

#include "Features/Settings/SettingsPage.h"

#include <QWidget>

#include <memory>

class AppPreferences;
class QSettings;
class QTreeWidget;
class QTreeWidgetItem;
class SettingsEnvironment;
class UsageMeter;

// The settings window: a fixed 760 × 560 window with a sidebar of the pages in
// their groups and the selected page beside it. The page shown last is kept under
// "settings.page" in the standard settings file (also in demo mode) and shown
// again when the window opens. Changes take effect without an Apply step: the
// pages bind the preferences directly.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // `pageSettings` holds "settings.page" and "usage.prices": the standard
    // settings file unless a test gives another.
    SettingsView(AppPreferences& preferences, SettingsEnvironment& environment, UsageMeter& meter,
                 std::function<std::unique_ptr<QSettings>()> pageSettings = SettingsPages::standardSettings,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    static constexpr int width = 760;
    static constexpr int height = 560;
    static constexpr int sidebarWidth = 190;

    SettingsPage page() const { return m_page; }
    void setPage(SettingsPage page);
    QWidget* currentPage() const { return m_current; }
    QTreeWidget* sidebar() const { return m_sidebar; }

private:
    void selectionChanged();
    void showPage();
    QTreeWidgetItem* itemOf(SettingsPage page) const;

    AppPreferences& m_preferences;
    SettingsEnvironment& m_environment;
    UsageMeter& m_meter;
    std::function<std::unique_ptr<QSettings>()> m_openSettings;
    std::unique_ptr<QSettings> m_settings;
    SettingsPage m_page = SettingsPage::general;
    QTreeWidget* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QWidget* m_current = nullptr;
};
