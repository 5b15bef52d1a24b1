#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The summary of one meeting. Stored in the meeting row, sent back to the model
// in the merge request, and the model's own answer format, all as the same JSON
// object of six keys.
struct MeetingSummary {
    struct Statement {
        QString line; // the transcript line id, "L" and its number
        QString text; // a one-sentence paraphrase

        bool operator==(const Statement&) const = default;
    };

    QString overview;       // "overview": 2–4 sentences in English
    QString overviewBangla; // "overview_bn": the Bangla overview of a Bangla meeting, else empty
    QStringList topics;     // "topics"
    std::vector<Statement> importantStatements; // "important_statements": objects of "line" and "text"
    QStringList unresolvedQuestions;            // "unresolved_questions"
    QStringList nextSteps;                      // "next_steps"

    QJsonObject toJson() const;
    // Compact JSON, UTF-8.
    QByteArray toJSON() const;

    // Strict: every key present with its JSON type; unknown keys are ignored.
    // Throws StrictJSON::Mismatch (for readers of larger objects).
    static MeetingSummary fromJson(const QJsonObject& object);
    // Nothing when the text is not such an object.
    static std::optional<MeetingSummary> fromJSON(const QByteArray& utf8);

    bool operator==(const MeetingSummary&) const = default;
};
