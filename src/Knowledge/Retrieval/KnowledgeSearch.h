#pragma once

// Hybrid search over one project's knowledge.
class KnowledgeSearch {
public:
    // The limits of one search.
    struct Limits {
        int keyword = 0;            // keyword-search candidates
        int semantic = 0;           // embedding-search candidates
        int graph = 0;              // graph-expansion candidates
        int final = 0;              // hits kept after fusion and weighting
        int maxHops = 0;            // depth of the graph expansion
        float minSimilarity = 0.0f; // lowest semantic score kept

        bool operator==(const Limits&) const = default;
    };
};
