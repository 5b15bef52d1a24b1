#pragma once

#include "Features/Settings/SettingsEnvironment.h"

class AppEnvironment;

// The settings window's view of the composition root: the hot keys, retention,
// erasing all data, the meeting's activity and the database file, all answered by
// the root's own objects. Made and owned by the root; lives on the GUI thread.
class AppSettingsEnvironment : public SettingsEnvironment {
    Q_OBJECT
public:
    explicit AppSettingsEnvironment(AppEnvironment& root, QObject* parent = nullptr);

    void releaseShortcuts() override;
    void registerShortcuts() override;
    std::set<ShortcutAction> unavailableShortcuts() const override;

    void playAlert(const QString& soundName) override;

    QCoro::Task<> applyRetention() override;
    QCoro::Task<> eraseAllData() override;
    bool meetingActive() const override;

    std::optional<QString> databaseFile() const override;
    std::optional<AIInteractionRepository> aiHistory() const override;
    KnowledgeStore* knowledge() const override;

private:
    AppEnvironment& m_root;
    bool m_meetingActive = false;
};
