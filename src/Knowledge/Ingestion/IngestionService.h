#pragma once

#include "Knowledge/Chunking/Chunker.h"

#include <QString>

// The ingestion queue of a project's knowledge.
class IngestionService {
public:
    // What the worker reads before each document.
    struct Settings {
        Chunker chunker;
        QString embeddingModel; // sent with every embeddings request

        bool operator==(const Settings&) const = default;
    };
};
