#pragma once

// The limits of one knowledge search (filled and clamped by the preferences).
struct SearchLimits {
    int keyword = 0;            // row limit of each keyword query
    int semantic = 0;           // k of each vector search; 0 turns the semantic path off
    int graph = 0;              // row limit of each graph chunk lookup and of the graph list; 0: off
    int final = 0;              // hits returned
    int maxHops = 0;            // depth of the graph expansion
    float minSimilarity = 0.0f; // lowest semantic score kept

    bool operator==(const SearchLimits&) const = default;
};
