#pragma once

#include "Core/Models/LLMUsage.h"
#include "Core/Utilities/RawEnum.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The kind of a stored language-model exchange.
enum class AIInteractionType { explanation, banglaExplanation, reply, meetingSummary };

template <>
struct RawEnumTraits<AIInteractionType> {
    static constexpr std::array cases{
        std::pair{AIInteractionType::explanation, "explanation"},
        std::pair{AIInteractionType::banglaExplanation, "bangla_explanation"},
        std::pair{AIInteractionType::reply, "reply"},
        std::pair{AIInteractionType::meetingSummary, "meeting_summary"},
    };
};

// One row of the AI history: what was sent, the answer as it came back, who
// answered and what it cost.
struct AIInteractionRecord {
    QString id;                       // a new upper-case UUID, made by the writer
    QString projectID;                // always known: writers skip the record otherwise
    std::optional<QString> meetingID; // the meeting concerned, when there is one
    AIInteractionType type = AIInteractionType::explanation;
    QString inputText;  // what was sent, as the writer records it
    QString outputJSON; // the answer as JSON text
    QString outputLanguage; // "en" or "bn"
    QString provider;       // "openai"
    QString model;          // the model the response names
    LLMUsage usage;
    qint64 latencyMs = 0;
    QDateTime createdAt;

    bool operator==(const AIInteractionRecord&) const = default;
};
