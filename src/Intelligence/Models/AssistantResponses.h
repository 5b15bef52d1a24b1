#pragma once

#include "Core/Utilities/RawEnum.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The assistant's answer formats. Each decodes strictly from the JSON object the
// model returns (a required key that is absent, null or of another type fails
// the whole answer; an optional one that is absent or null takes its default;
// unknown keys are ignored) and encodes every field under its key, empty lists
// and empty texts included. `fromJson` throws StrictJSON::Mismatch; `fromJSON`
// gives nothing when the text does not match.

// A term of the statement the user may not know.
struct KeyTermExplanation {
    QString term;    // "term"
    QString meaning; // "meaning"

    QJsonObject toJson() const;
    static KeyTermExplanation fromJson(const QJsonObject& object);

    bool operator==(const KeyTermExplanation&) const = default;
};

size_t qHash(const KeyTermExplanation& term, size_t seed = 0) noexcept;

// The answer to the "explanation" request.
struct ExplanationResponse {
    QString simpleExplanation;            // "simple_explanation"
    QString technicalMeaning;             // "technical_meaning"
    QString clientIntention;              // "client_intention"
    std::vector<KeyTermExplanation> keyTerms; // "key_terms"
    QStringList clarificationQuestions;   // "clarification_questions"
    QString projectContext;               // "project_context", optional
    QStringList citations;                // "citations", optional: source ids such as "S1"
    QStringList conflicts;                // "conflicts", optional

    QJsonObject toJson() const;
    QByteArray toJSON() const; // compact UTF-8
    static ExplanationResponse fromJson(const QJsonObject& object);
    static std::optional<ExplanationResponse> fromJSON(const QByteArray& utf8);

    bool operator==(const ExplanationResponse&) const = default;
};

// One reply the user could say.
struct SuggestedReply {
    enum class Style { natural, professional, clarification };

    Style style = Style::natural; // "style"
    QString text;                 // "text"

    // Identity in lists: the style's stored value followed directly by the text.
    QString id() const;

    QJsonObject toJson() const;
    static SuggestedReply fromJson(const QJsonObject& object); // an unknown style fails

    bool operator==(const SuggestedReply&) const = default;
};

size_t qHash(const SuggestedReply& reply, size_t seed = 0) noexcept;

template <>
struct RawEnumTraits<SuggestedReply::Style> {
    static constexpr std::array cases{
        std::pair{SuggestedReply::Style::natural, "natural"},
        std::pair{SuggestedReply::Style::professional, "professional"},
        std::pair{SuggestedReply::Style::clarification, "clarification"},
    };
};

// The answer to the "reply" request.
struct ReplyResponse {
    std::vector<SuggestedReply> responses; // "responses"
    QStringList citations;                 // "citations", optional

    QJsonObject toJson() const;
    QByteArray toJSON() const;
    static ReplyResponse fromJson(const QJsonObject& object);
    static std::optional<ReplyResponse> fromJSON(const QByteArray& utf8);

    bool operator==(const ReplyResponse&) const = default;
};

// The answer to the "bangla_explanation" request.
struct BanglaExplanationResponse {
    QString banglaExplanation; // "bangla_explanation"

    QJsonObject toJson() const;
    QByteArray toJSON() const;
    static BanglaExplanationResponse fromJson(const QJsonObject& object);
    static std::optional<BanglaExplanationResponse> fromJSON(const QByteArray& utf8);

    bool operator==(const BanglaExplanationResponse&) const = default;
};

// The ways the user can ask for a new set of replies.
enum class ReplyAdjustment { regenerate, shorter, morePolite, moreTechnical };

template <>
struct RawEnumTraits<ReplyAdjustment> {
    static constexpr std::array cases{
        std::pair{ReplyAdjustment::regenerate, "regenerate"},
        std::pair{ReplyAdjustment::shorter, "shorter"},
        std::pair{ReplyAdjustment::morePolite, "morePolite"},
        std::pair{ReplyAdjustment::moreTechnical, "moreTechnical"},
    };
};
