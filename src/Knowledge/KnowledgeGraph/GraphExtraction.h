#pragma once

#include <QString>

#include <vector>

// The language model's knowledge graph of one document: the entities it names
// and the relationships it states between them. The ingestion hands it from the
// extractor to the graph store unchanged.
struct GraphExtraction {
    struct Entity {
        QString name;
        QString type;
        QString description; // may be empty

        bool operator==(const Entity&) const = default;
    };

    struct Relationship {
        QString source; // an entity name
        QString target; // an entity name
        QString type;
        double confidence = 0;

        bool operator==(const Relationship&) const = default;
    };

    std::vector<Entity> entities;
    std::vector<Relationship> relationships;

    bool operator==(const GraphExtraction&) const = default;
};
