#pragma once

#include "Core/Models/RecordApproval.h"
#include "Core/Models/RecordKind.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One reviewable item drawn from a meeting: a decision, a requirement or an
// action item. A plain value; copied freely between threads.
struct MeetingRecord {
    QString id; // upper-case UUID text
    QString projectID;
    std::optional<QString> meetingID;
    RecordKind kind = RecordKind::decision;
    QString title;       // never empty
    QString description; // may be empty
    // What the meeting concluded. Decisions: "approved", "proposed", "rejected",
    // "unresolved", later "superseded"; requirements and action items: "open" or
    // "done".
    QString status;
    double confidence = 0; // 0 … 1
    RecordApproval approval = RecordApproval::pending;
    std::optional<QString> priority;        // requirements, only when stated
    std::optional<QString> requirementType; // "functional", "non_functional", "constraint", "change_request"
    std::optional<QString> relatedFeature;
    std::optional<QString> assignee; // action items, as said ("Me" for the user)
    std::optional<QString> dueText;  // action items, in the words said
    std::optional<QString> quote;    // the source wording in the meeting's language
    std::optional<QString> sourceSegmentID;
    std::optional<qint64> sourceTimeMs;
    std::optional<QString> sourceTitle; // meeting title, " · ", meeting date
    std::optional<QString> supersedesID; // decisions: the earlier approved decision this one replaces
    QDateTime createdAt;
    QDateTime updatedAt; // last change of title, description, status or approval

    // "Agreed" for a decision whose status is exactly "approved"; otherwise the
    // status with its first character upper-cased.
    QString statusLabel() const;
    // The record as knowledge text: head line, description, related feature,
    // source line.
    QString knowledgeText() const;
    // "# " + kind + " · " + status label, a line break, then knowledgeText: the
    // whole content of the knowledge document of an approved record.
    QString knowledgeDocument() const;

    bool operator==(const MeetingRecord&) const = default;
};

// An approved, current decision as the summarizer's prompt lists it.
struct CurrentDecision {
    QString id;
    QString title;

    bool operator==(const CurrentDecision&) const = default;
};
