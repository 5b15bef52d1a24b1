/*
 * Lets the meeting reminder read and steer the program through the composition root. Calls are
 * passed on to the root's objects as they arrive, while session changes travel the other way as a
 * signal carrying only whether a meeting is active.
 */
#include "App/AppReminderEnvironment.h"

#include "App/AppEnvironment.h"
#include "UI/Windows/CaptionPanelController.h"

AppReminderEnvironment::AppReminderEnvironment(AppEnvironment& root,
                                               std::function<CaptionPanelController*()> captions, QObject* parent)
    : ReminderEnvironment(parent)
    , m_root(root)
    , m_captions(std::move(captions))
    , m_lastState(root.session().state())
{
    connect(&root.session(), &MeetingSessionController::stateChanged, this,
            [this](const MeetingSessionController::State& state) {
                // Compares whole states, not just activity, so a move from running to stopping
                // emits true a second time; listeners must accept repeats.
                if (state == m_lastState)
                    return;
                m_lastState = state;
                emit sessionStateChanged(state.isActive());
            });
}

AppPreferences& AppReminderEnvironment::preferences()
{
    return m_root.preferences();
}

ProjectStore& AppReminderEnvironment::projects()
{
    return m_root.projects();
}

bool AppReminderEnvironment::isMeetingRunning() const
{
    return m_root.session().state().isActive();
}

void AppReminderEnvironment::startMeeting(std::optional<Project> project, MeetingLanguage language,
                                          std::optional<QString> title)
{
    // The language is always given here, so the root's fallback to the session's language never
    // applies; an empty project still means the selected one.
    m_root.startMeeting(std::move(project), language, std::move(title));
}

void AppReminderEnvironment::stopMeeting()
{
    m_root.session().stop();
}

QWidget* AppReminderEnvironment::captionPanel()
{
    // Asked anew on each call because the controller may not exist yet; callers must handle a null
    // panel.
    CaptionPanelController* captions = m_captions ? m_captions() : nullptr;
    return captions ? captions->panel() : nullptr;
}

void AppReminderEnvironment::showCaptionPanel()
{
    if (CaptionPanelController* captions = m_captions ? m_captions() : nullptr)
        captions->show();
}

void AppReminderEnvironment::log(const QString& message)
{
    m_root.diagnostics().write(message);
}
