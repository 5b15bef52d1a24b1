/*
 * Answers the settings window from the root's live objects and keeps no copy of their data except
 * the last known meeting activity. That flag serves only to reduce the session's many state
 * changes to one signal per start or end.
 */
#include "App/AppSettingsEnvironment.h"

#include "App/AppEnvironment.h"
#include "Features/Settings/AISettings.h"

AppSettingsEnvironment::AppSettingsEnvironment(AppEnvironment& root, QObject* parent)
    : SettingsEnvironment(parent)
    , m_root(root)
    , m_meetingActive(root.session().state().isActive())
{
    connect(&root, &AppEnvironment::unavailableShortcutsChanged, this,
            &SettingsEnvironment::unavailableShortcutsChanged);
    // The session publishes every state; the pages care only when a meeting
    // begins or ends (stopping still counts as active).
    connect(&root.session(), &MeetingSessionController::stateChanged, this,
            [this](const MeetingSessionController::State& state) {
                if (state.isActive() == m_meetingActive)
                    return;
                // Stored before emitting, so a slot that causes another state change is compared
                // with the new value.
                m_meetingActive = state.isActive();
                emit meetingActiveChanged(m_meetingActive);
            });
    // A key check, a saved or a removed OpenAI key: the assistant reads the keyring again.
    AISettings::forgetAssistantKey(*this, root.assistant());
}

std::optional<AIInteractionRepository> AppSettingsEnvironment::aiHistory() const
{
    // The root holds this repository by value, so the optional returned here is never empty.
    return m_root.aiHistory();
}

KnowledgeStore* AppSettingsEnvironment::knowledge() const
{
    return &m_root.knowledge();
}

void AppSettingsEnvironment::releaseShortcuts()
{
    m_root.hotKeys().unregisterAll();
}

void AppSettingsEnvironment::registerShortcuts()
{
    // The root releases every key before registering, so this is correct with or without an
    // earlier releaseShortcuts.
    m_root.registerShortcuts();
}

std::set<ShortcutAction> AppSettingsEnvironment::unavailableShortcuts() const
{
    return m_root.unavailableShortcuts();
}

void AppSettingsEnvironment::playAlert(const QString& soundName)
{
    m_root.playAlert(soundName);
}

QCoro::Task<> AppSettingsEnvironment::applyRetention()
{
    // Hands back the root's own task, so awaiting it waits for the root's work itself.
    return m_root.applyRetention();
}

QCoro::Task<> AppSettingsEnvironment::eraseAllData()
{
    return m_root.eraseAllData();
}

bool AppSettingsEnvironment::meetingActive() const
{
    // Read from the session rather than m_meetingActive, which lags until the slot above has run.
    return m_root.session().state().isActive();
}

std::optional<QString> AppSettingsEnvironment::databaseFile() const
{
    return m_root.databaseFile();
}
