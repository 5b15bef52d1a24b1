#pragma once

#include <QString>

#include <optional>

// One chunk of a document before it is stored: made by the chunker, stored one
// per row of document_chunks.
struct ChunkDraft {
    QString content;
    int tokenCount = 0;                  // the summed estimates of the pieces it was packed from
    std::optional<QString> sectionTitle; // heading path, declaration, row range or time range
    std::optional<int> pageNumber;
    std::optional<int> startLine; // 1-based, inclusive
    std::optional<int> endLine;

    bool operator==(const ChunkDraft&) const = default;
};
