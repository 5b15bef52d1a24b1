#pragma once

#include "Core/Models/ChunkSizes.h"

#include <QString>

// What one document's ingestion run reads once, before anything else.
struct IngestionSettings {
    ChunkSizes chunker;
    QString embeddingModel; // sent with every embeddings request, stored with every vector

    bool operator==(const IngestionSettings&) const = default;
};
