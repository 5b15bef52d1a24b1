/*
 * Converts a graph between its structs and JSON with the same keys in both directions, leaving
 * vocabulary, name and range checks to the extractor's validation.
 */
#include "Knowledge/KnowledgeGraph/GraphExtraction.h"

#include "Core/Utilities/StrictJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<GraphExtraction> GraphExtraction::decode(const QByteArray& utf8)
{
    return StrictJSON::parse(utf8, [](const QJsonObject& root) {
        GraphExtraction extraction;
        extraction.entities = StrictJSON::objects(root, u"entities", [](const QJsonObject& item) {
            // Filled by position, so the values must follow the order of the struct's fields; all
            // three are strings, and a swap would still compile.
            return Entity{StrictJSON::string(item, u"name"), StrictJSON::string(item, u"type"),
                          StrictJSON::string(item, u"description")};
        });
        extraction.relationships = StrictJSON::objects(root, u"relationships", [](const QJsonObject& item) {
            // The same holds here for source, target and type: swapping the first two would
            // silently reverse the relationship.
            return Relationship{StrictJSON::string(item, u"source"), StrictJSON::string(item, u"target"),
                                StrictJSON::string(item, u"type"), StrictJSON::number(item, u"confidence")};
        });
        return extraction;
    });
}

QByteArray GraphExtraction::encode() const
{
    QJsonArray entityArray;
    for (const Entity& entity : entities) {
        entityArray.append(QJsonObject{{QStringLiteral("name"), entity.name},
                                       {QStringLiteral("type"), entity.type},
                                       {QStringLiteral("description"), entity.description}});
    }
    QJsonArray relationshipArray;
    for (const Relationship& relationship : relationships) {
        relationshipArray.append(QJsonObject{{QStringLiteral("source"), relationship.source},
                                             {QStringLiteral("target"), relationship.target},
                                             {QStringLiteral("type"), relationship.type},
                                             {QStringLiteral("confidence"), relationship.confidence}});
    }
    // Both keys are written even when a list is empty, as an empty array. QJsonObject sorts its
    // keys, so the order they are given in does not show in the output, while the arrays keep the
    // order of the vectors.
    const QJsonObject root{{QStringLiteral("entities"), entityArray},
                           {QStringLiteral("relationships"), relationshipArray}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
