/*
 * Converts a meeting summary to and from its JSON object. Writing goes through toJson, whose
 * object toJSON serializes to bytes; reading goes from fromJSON through StrictJSON::parse to
 * fromJson. The key strings in toJson and fromJson must stay equal: reading requires every key, so
 * a key renamed on one side only would keep stored summaries from being read back.
 */
#include "Core/Models/MeetingSummary.h"

#include "Core/Utilities/StrictJSON.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject MeetingSummary::toJson() const
{
    QJsonArray statements;
    for (const Statement& statement : importantStatements)
        statements.append(QJsonObject{{QStringLiteral("line"), statement.line}, {QStringLiteral("text"), statement.text}});
    return QJsonObject{
        {QStringLiteral("overview"), overview},
        {QStringLiteral("overview_bn"), overviewBangla},
        {QStringLiteral("topics"), StrictJSON::toArray(topics)},
        {QStringLiteral("important_statements"), statements},
        {QStringLiteral("unresolved_questions"), StrictJSON::toArray(unresolvedQuestions)},
        {QStringLiteral("next_steps"), StrictJSON::toArray(nextSteps)},
    };
}

QByteArray MeetingSummary::toJSON() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact); }

MeetingSummary MeetingSummary::fromJson(const QJsonObject& object)
{
    using namespace StrictJSON;
    MeetingSummary summary;
    summary.overview = string(object, u"overview");
    summary.overviewBangla = string(object, u"overview_bn");
    summary.topics = strings(object, u"topics");
    // The lambda maps one array element to a Statement, with the same two keys that toJson writes.
    summary.importantStatements = objects(object, u"important_statements", [](const QJsonObject& item) {
        return Statement{string(item, u"line"), string(item, u"text")};
    });
    summary.unresolvedQuestions = strings(object, u"unresolved_questions");
    summary.nextSteps = strings(object, u"next_steps");
    return summary;
}

std::optional<MeetingSummary> MeetingSummary::fromJSON(const QByteArray& utf8)
{
    // fromJson reports a mismatch by throwing; parse turns that into an empty result.
    return StrictJSON::parse(utf8, &MeetingSummary::fromJson);
}
