#pragma once

#include "Features/AI/AssistantSession.h"

class MeetingSessionController;

// The assistant's view of the one live meeting: reads the session controller's
// published values and forwards their change signals.
class LiveAssistantSession final : public AssistantSession {
    Q_OBJECT

public:
    explicit LiveAssistantSession(MeetingSessionController& session, QObject* parent = nullptr);

    MeetingLanguage language() const override;
    const std::deque<TranscriptLine>& lines() const override;
    std::optional<QString> projectID() const override;
    std::optional<QString> meetingID() const override;

private:
    MeetingSessionController& m_session;
};
