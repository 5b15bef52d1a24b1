#include "Features/AI/LiveAssistantSession.h"

#include "Features/Transcription/MeetingSessionController.h"

LiveAssistantSession::LiveAssistantSession(MeetingSessionController& session, QObject* parent)
    : AssistantSession(parent)
    , m_session(session)
{
    connect(&session, &MeetingSessionController::languageChanged, this, &AssistantSession::languageChanged);
    connect(&session, &MeetingSessionController::transcriptChanged, this, [this](const auto& update) {
        // Interim texts are none of the assistant's business.
        if (update.replaced || update.change.lineAdded || update.change.updatedLine >= 0)
            emit linesChanged();
    });
    connect(&session, &MeetingSessionController::projectIDChanged, this, &AssistantSession::projectIDChanged);
    connect(&session, &MeetingSessionController::meetingIDChanged, this, &AssistantSession::meetingIDChanged);
}

MeetingLanguage LiveAssistantSession::language() const { return m_session.language(); }
const std::deque<TranscriptLine>& LiveAssistantSession::lines() const { return m_session.transcript().lines(); }
std::optional<QString> LiveAssistantSession::projectID() const { return m_session.projectID(); }
std::optional<QString> LiveAssistantSession::meetingID() const { return m_session.meetingID(); }
