#pragma once

#include <QString>

#include <optional>

// One stored chunk of a document whose share of the knowledge graph is rebuilt:
// the graph store finds entities in its text and ties their mentions to its id.
struct GraphChunkRef {
    QString id;      // the stored chunk's id
    QString content; // its text as stored (not redacted)
    std::optional<QString> sectionTitle;

    bool operator==(const GraphChunkRef&) const = default;
};
