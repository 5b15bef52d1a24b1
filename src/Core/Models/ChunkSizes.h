#pragma once

// The three sizes a document is cut by, in estimated tokens; the preferences
// fill them, the knowledge engine's chunker cuts by them.
struct ChunkSizes {
    int targetTokens = 0;  // the size up to which a chunk is filled
    int maxTokens = 0;     // a unit above it is split; an overlap tail that would take the next
                           // chunk above it is dropped (a chunk may still exceed it: a single
                           // piece of a split is never cut further, a table row counts whole)
    int overlapTokens = 0; // the largest token sum of trailing units repeated at the start of the next chunk

    bool operator==(const ChunkSizes&) const = default;
};
