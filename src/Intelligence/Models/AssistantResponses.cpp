/*
 * Converts the assistant's answers between their value types and JSON. On the way in, bytes go
 * through the strict parser, which is given the type's own object reader; nested key terms and
 * replies are read by their own types. On the way out each type builds an object, which is then
 * written as compact bytes. The key names appear once in the writer and once in the reader, and
 * the two have to stay equal.
 */
#include "Intelligence/Models/AssistantResponses.h"

#include "Core/Utilities/StrictJSON.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>

using namespace StrictJSON;

namespace {
// Written without indentation or line breaks. QJsonObject keeps its keys sorted, so the bytes do
// not follow the order in which the keys are listed below.
QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }
} // namespace

QJsonObject KeyTermExplanation::toJson() const
{
    return QJsonObject{{QStringLiteral("term"), term}, {QStringLiteral("meaning"), meaning}};
}

KeyTermExplanation KeyTermExplanation::fromJson(const QJsonObject& object)
{
    return KeyTermExplanation{string(object, u"term"), string(object, u"meaning")};
}

// Mixes both fields, so terms that share a name but differ in meaning normally get different
// hashes.
size_t qHash(const KeyTermExplanation& term, size_t seed) noexcept { return qHashMulti(seed, term.term, term.meaning); }

QJsonObject ExplanationResponse::toJson() const
{
    QJsonArray terms;
    for (const KeyTermExplanation& term : keyTerms)
        terms.append(term.toJson());
    // The last three keys are written even when empty, although the reader can do without them.
    return QJsonObject{
        {QStringLiteral("simple_explanation"), simpleExplanation},
        {QStringLiteral("technical_meaning"), technicalMeaning},
        {QStringLiteral("client_intention"), clientIntention},
        {QStringLiteral("key_terms"), terms},
        {QStringLiteral("clarification_questions"), toArray(clarificationQuestions)},
        {QStringLiteral("project_context"), projectContext},
        {QStringLiteral("citations"), toArray(citations)},
        {QStringLiteral("conflicts"), toArray(conflicts)},
    };
}

QByteArray ExplanationResponse::toJSON() const { return compact(toJson()); }

ExplanationResponse ExplanationResponse::fromJson(const QJsonObject& object)
{
    ExplanationResponse response;
    response.simpleExplanation = string(object, u"simple_explanation");
    response.technicalMeaning = string(object, u"technical_meaning");
    response.clientIntention = string(object, u"client_intention");
    response.keyTerms = objects(object, u"key_terms", &KeyTermExplanation::fromJson);
    response.clarificationQuestions = strings(object, u"clarification_questions");
    // These three keys may be absent and then read as empty, so afterwards an absent key and an
    // empty one look the same. The fields above have no such default.
    response.projectContext = optionalString(object, u"project_context").value_or(QString());
    response.citations = optionalStrings(object, u"citations").value_or(QStringList());
    response.conflicts = optionalStrings(object, u"conflicts").value_or(QStringList());
    return response;
}

std::optional<ExplanationResponse> ExplanationResponse::fromJSON(const QByteArray& utf8)
{
    return parse(utf8, &ExplanationResponse::fromJson);
}

// Derived from the content, so two replies with the same style and text share an id, and changing
// the text changes it.
QString SuggestedReply::id() const { return toRaw(style) + text; }

QJsonObject SuggestedReply::toJson() const
{
    return QJsonObject{{QStringLiteral("style"), toRaw(style)}, {QStringLiteral("text"), text}};
}

SuggestedReply SuggestedReply::fromJson(const QJsonObject& object)
{
    const std::optional<Style> style = fromRaw<Style>(string(object, u"style"));
    // An unknown style has no sensible default, so it is reported as a mismatch just like a
    // wrongly shaped object.
    if (!style)
        throw Mismatch{};
    return SuggestedReply{*style, string(object, u"text")};
}

size_t qHash(const SuggestedReply& reply, size_t seed) noexcept
{
    // The enum is hashed through its integer value, together with the text.
    return qHashMulti(seed, int(reply.style), reply.text);
}

QJsonObject ReplyResponse::toJson() const
{
    QJsonArray replies;
    for (const SuggestedReply& reply : responses)
        replies.append(reply.toJson());
    return QJsonObject{{QStringLiteral("responses"), replies}, {QStringLiteral("citations"), toArray(citations)}};
}

QByteArray ReplyResponse::toJSON() const { return compact(toJson()); }

ReplyResponse ReplyResponse::fromJson(const QJsonObject& object)
{
    ReplyResponse response;
    response.responses = objects(object, u"responses", &SuggestedReply::fromJson);
    // Absent citations read as an empty list, while the replies themselves have no default.
    response.citations = optionalStrings(object, u"citations").value_or(QStringList());
    return response;
}

std::optional<ReplyResponse> ReplyResponse::fromJSON(const QByteArray& utf8)
{
    return parse(utf8, &ReplyResponse::fromJson);
}

QJsonObject BanglaExplanationResponse::toJson() const
{
    return QJsonObject{{QStringLiteral("bangla_explanation"), banglaExplanation}};
}

QByteArray BanglaExplanationResponse::toJSON() const { return compact(toJson()); }

BanglaExplanationResponse BanglaExplanationResponse::fromJson(const QJsonObject& object)
{
    return BanglaExplanationResponse{string(object, u"bangla_explanation")};
}

std::optional<BanglaExplanationResponse> BanglaExplanationResponse::fromJSON(const QByteArray& utf8)
{
    return parse(utf8, &BanglaExplanationResponse::fromJson);
}
