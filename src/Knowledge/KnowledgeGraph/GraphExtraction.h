#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The language model's knowledge graph of one document: the entities it names
// and the relationships it states between them. The ingestion hands it from the
// extractor to the graph store unchanged.
struct GraphExtraction {
    struct Entity {
        QString name;        // "name"
        QString type;        // "type": one of GraphVocabulary::entityTypes once validated
        QString description; // "description": may be empty

        bool operator==(const Entity&) const = default;
    };

    struct Relationship {
        QString source; // "source": an entity name
        QString target; // "target": an entity name
        QString type;   // "type": one of GraphVocabulary::relationshipTypes once validated
        double confidence = 0;

        bool operator==(const Relationship&) const = default;
    };

    std::vector<Entity> entities;           // "entities"
    std::vector<Relationship> relationships; // "relationships"

    // Reads the JSON form. Every key is required with its type; a missing key, a
    // null or another type makes the whole text unreadable. Other keys are ignored.
    static std::optional<GraphExtraction> decode(const QByteArray& utf8);
    // The JSON form that `decode` reads.
    QByteArray encode() const;

    bool operator==(const GraphExtraction&) const = default;
};
