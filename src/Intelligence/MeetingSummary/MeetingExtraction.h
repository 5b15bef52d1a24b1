#pragma once

#include "Core/Models/MeetingSummary.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// The language model's answer for one part of a transcript: a partial summary
// and the candidate records, exactly as the model wrote them (validation makes
// records of them).
struct MeetingExtraction {
    struct Decision {
        QString title;
        QString description;
        QString status;
        double confidence = 0;
        QString sourceLine; // "source_line"
        QString quote;
        QString supersedes; // "D" and the number of an existing decision, or ""

        bool operator==(const Decision&) const = default;
    };
    struct Requirement {
        QString title;
        QString description;
        QString type;
        QString priority;
        QString relatedFeature; // "related_feature"
        QString sourceLine;     // "source_line"
        QString quote;

        bool operator==(const Requirement&) const = default;
    };
    struct ActionItem {
        QString title;
        QString description;
        QString assignee;
        QString due;
        QString sourceLine; // "source_line"
        QString quote;

        bool operator==(const ActionItem&) const = default;
    };

    MeetingSummary summary;                // "summary"
    std::vector<Decision> decisions;       // "decisions"
    std::vector<Requirement> requirements; // "requirements"
    std::vector<ActionItem> actionItems;   // "action_items"

    QJsonObject toJson() const;
    QByteArray toJSON() const; // compact

    // Strict: every key of every item present with its JSON type; unknown keys
    // are ignored. Nothing when the text is not such an object.
    static std::optional<MeetingExtraction> fromJSON(const QByteArray& utf8);

    bool operator==(const MeetingExtraction&) const = default;
};
