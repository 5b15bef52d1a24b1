#pragma once

// Cuts an extracted document into chunks. All sizes are estimated tokens
// (TokenEstimator).
struct Chunker {
    int targetTokens = 0;  // the size a chunk aims at
    int maxTokens = 0;     // the size no chunk exceeds
    int overlapTokens = 0; // tokens of the previous chunk repeated at the start of the next

    bool operator==(const Chunker&) const = default;
};
