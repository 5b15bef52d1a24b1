#pragma once

#include "Features/AI/AssistantSession.h"

#include <QDateTime>

// A scripted live meeting for the assistant: tests set the language, the caption
// lines and the ids without running a meeting.
class FakeAssistantSession : public AssistantSession {
public:
    using AssistantSession::AssistantSession;

    MeetingLanguage language() const override { return spoken; }
    const std::deque<TranscriptLine>& lines() const override { return captions; }
    std::optional<QString> projectID() const override { return project; }
    std::optional<QString> meetingID() const override { return meeting; }

    void setLanguage(MeetingLanguage language)
    {
        spoken = language;
        emit languageChanged(language);
    }
    // Appends a line and returns it.
    TranscriptLine add(const QString& text, AudioChannel channel = AudioChannel::remote,
                       std::optional<int> speaker = 0)
    {
        TranscriptLine line;
        line.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(captions.size() + 1, 12, 10, QLatin1Char('0'));
        line.text = text;
        line.speaker = channel == AudioChannel::remote ? speaker : std::nullopt;
        line.startTime = double(captions.size()) * 2;
        line.receivedAt = QDateTime::currentDateTimeUtc();
        line.isOpen = false;
        line.channel = channel;
        captions.push_back(line);
        emit linesChanged();
        return line;
    }
    // Gives a line more text (a live line that was still open) and returns it.
    TranscriptLine grow(const QString& id, const QString& more)
    {
        for (TranscriptLine& line : captions) {
            if (line.id == id) {
                line.text += more;
                emit linesChanged();
                return line;
            }
        }
        return {};
    }
    void setMeeting(std::optional<QString> projectID, std::optional<QString> meetingID)
    {
        project = std::move(projectID);
        meeting = std::move(meetingID);
        emit projectIDChanged();
        emit meetingIDChanged();
    }

    MeetingLanguage spoken = MeetingLanguage::english;
    std::deque<TranscriptLine> captions;
    std::optional<QString> project;
    std::optional<QString> meeting;
};
