/*
 * Converts the result of a meeting extraction to JSON and back. Writing goes through a
 * QJsonObject, which toJSON turns into bytes; reading parses the bytes and rebuilds the summary
 * and the three lists. The key names are spelled out separately in each direction, so a field
 * added or renamed on one side needs the same change on the other, or the data will not survive
 * the round trip.
 */
#include "Intelligence/MeetingSummary/MeetingExtraction.h"

#include "Core/Utilities/StrictJSON.h"

#include <QJsonArray>
#include <QJsonDocument>

// Gives the object form, while toJSON, which differs only in case, gives the bytes. An empty list
// is still written as an empty array, so all four top-level keys are present.
QJsonObject MeetingExtraction::toJson() const
{
    QJsonArray decisionItems;
    for (const Decision& d : decisions) {
        decisionItems.append(QJsonObject{{QStringLiteral("title"), d.title},
                                         {QStringLiteral("description"), d.description},
                                         {QStringLiteral("status"), d.status},
                                         {QStringLiteral("confidence"), d.confidence},
                                         {QStringLiteral("source_line"), d.sourceLine},
                                         {QStringLiteral("quote"), d.quote},
                                         {QStringLiteral("supersedes"), d.supersedes}});
    }
    QJsonArray requirementItems;
    for (const Requirement& r : requirements) {
        requirementItems.append(QJsonObject{{QStringLiteral("title"), r.title},
                                            {QStringLiteral("description"), r.description},
                                            {QStringLiteral("type"), r.type},
                                            {QStringLiteral("priority"), r.priority},
                                            {QStringLiteral("related_feature"), r.relatedFeature},
                                            {QStringLiteral("source_line"), r.sourceLine},
                                            {QStringLiteral("quote"), r.quote}});
    }
    QJsonArray actionItemItems;
    for (const ActionItem& a : actionItems) {
        // The due value is written and read as plain text; nothing here interprets it as a date.
        actionItemItems.append(QJsonObject{{QStringLiteral("title"), a.title},
                                           {QStringLiteral("description"), a.description},
                                           {QStringLiteral("assignee"), a.assignee},
                                           {QStringLiteral("due"), a.due},
                                           {QStringLiteral("source_line"), a.sourceLine},
                                           {QStringLiteral("quote"), a.quote}});
    }
    // QJsonObject keeps its keys sorted, so the order written here is not the order in the output,
    // where "action_items" comes first.
    return QJsonObject{{QStringLiteral("summary"), summary.toJson()},
                       {QStringLiteral("decisions"), decisionItems},
                       {QStringLiteral("requirements"), requirementItems},
                       {QStringLiteral("action_items"), actionItemItems}};
}

// Compact form has no indentation or line breaks, and Qt encodes it as UTF-8, which is what
// fromJSON takes.
QByteArray MeetingExtraction::toJSON() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact); }

std::optional<MeetingExtraction> MeetingExtraction::fromJSON(const QByteArray& utf8)
{
    using namespace StrictJSON;
    // The lambda receives the top-level object and uses the StrictJSON helpers for each field,
    // leaving the summary's own fields to MeetingSummary.
    return parse(utf8, [](const QJsonObject& o) {
        MeetingExtraction extraction;
        extraction.summary = MeetingSummary::fromJson(object(o, u"summary"));
        extraction.decisions = objects(o, u"decisions", [](const QJsonObject& item) {
            // Values are matched to members by position, not by name. Nearly all are strings, so
            // two swapped lines would still compile and silently exchange, say, the title and the
            // description. Keep this order equal to the member order of the struct; the same holds
            // for the two lists below.
            return Decision{string(item, u"title"),       string(item, u"description"), string(item, u"status"),
                            number(item, u"confidence"),  string(item, u"source_line"), string(item, u"quote"),
                            string(item, u"supersedes")};
        });
        extraction.requirements = objects(o, u"requirements", [](const QJsonObject& item) {
            return Requirement{string(item, u"title"),    string(item, u"description"),
                               string(item, u"type"),     string(item, u"priority"),
                               string(item, u"related_feature"), string(item, u"source_line"),
                               string(item, u"quote")};
        });
        extraction.actionItems = objects(o, u"action_items", [](const QJsonObject& item) {
            return ActionItem{string(item, u"title"), string(item, u"description"), string(item, u"assignee"),
                              string(item, u"due"),   string(item, u"source_line"), string(item, u"quote")};
        });
        return extraction;
    });
}
