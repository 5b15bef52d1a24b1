#pragma once

#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/TranscriptLine.h"

#include <QObject>
#include <QString>

#include <deque>
#include <optional>

// The four values the assistant reads of the live meeting, with their change
// signals: the spoken language, the caption lines, the meeting's project and its
// stored row. The assistant never writes them. The composition root hands the
// assistant a `LiveAssistantSession` over its session controller; tests hand it
// a scripted one.
class AssistantSession : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual MeetingLanguage language() const = 0;
    // Every caption line in order, open ones included (never the interim texts).
    virtual const std::deque<TranscriptLine>& lines() const = 0;
    // The running meeting's project; nothing outside a meeting.
    virtual std::optional<QString> projectID() const = 0;
    // The meeting row being recorded; nothing outside a meeting or without a row.
    virtual std::optional<QString> meetingID() const = 0;

signals:
    void languageChanged(MeetingLanguage language);
    void linesChanged();
    void projectIDChanged();
    void meetingIDChanged();
};
