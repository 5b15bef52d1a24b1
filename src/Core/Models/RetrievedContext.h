#pragma once

#include "Core/Models/GraphFact.h"
#include "Core/Models/KnowledgeHit.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What one knowledge retrieval hands the assistant: numbered sources, graph
// facts, the translated query and notes on what gave nothing. Lives only in
// memory.
struct RetrievedContext {
    // One numbered source; its id is what the language model cites.
    struct Source {
        QString id; // "S" and the 1-based position: "S1", "S2" …
        KnowledgeHit hit;

        bool operator==(const Source&) const = default;
    };

    std::vector<Source> sources; // best first
    std::vector<GraphFact> facts; // at most 12
    std::optional<QString> translatedQuery; // the English query searched beside the statement
    QStringList notes; // why parts of the retrieval gave nothing

    // The ids of the sources: the citations an answer may keep.
    QSet<QString> sourceIDs() const;

    bool operator==(const RetrievedContext&) const = default;
};
