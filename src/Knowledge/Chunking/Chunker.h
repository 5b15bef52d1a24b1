#pragma once

#include "Core/Models/ChunkDraft.h" // what the chunker makes
#include "Core/Utilities/DateText.h"

#include <QString>

// Cuts an extracted document into chunks. All sizes are estimated tokens
// (TokenEstimator).
struct Chunker {
    int targetTokens = 0;  // the size a chunk aims at
    int maxTokens = 0;     // the size no chunk exceeds
    int overlapTokens = 0; // tokens of the previous chunk repeated at the start of the next

    // The clock text of a time offset within a meeting ("01:05", "1:02:05"). The
    // one such text of the program lives in DateText, so layers below the
    // knowledge engine use the same function.
    static QString clock(qint64 seconds) { return DateText::clock(seconds); }

    bool operator==(const Chunker&) const = default;
};
