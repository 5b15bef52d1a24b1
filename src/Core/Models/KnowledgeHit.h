#pragma once

#include "Core/Models/DocumentKind.h"
#include "Core/Utilities/RawEnum.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One retrieved chunk: where it sits in its document, its score and how it was
// found. Lives only in memory.
struct KnowledgeHit {
    // Which search path found the hit.
    enum class Match { keyword, semantic, both, graph };

    QString chunkID; // also the hit's identity
    QString documentID;
    QString documentName;
    std::optional<QString> sourcePath;
    QString content;
    std::optional<QString> sectionTitle;
    std::optional<int> pageNumber;
    std::optional<int> startLine;
    std::optional<int> endLine;
    double score = 0;
    Match match = Match::keyword;
    bool viaGraph = false; // also reached through the knowledge graph
    DocumentKind sourceKind = DocumentKind::text;
    std::optional<QDateTime> sourceDate;

    // Where the hit comes from, for source lists and prompts:
    // "Guide › Setup · p. 3 · lines 10–20".
    QString citation() const;

    // How the hit was found, for its badge: "keyword + semantic + graph".
    QString matchDescription() const;

    bool operator==(const KnowledgeHit&) const = default;
};

template <>
struct RawEnumTraits<KnowledgeHit::Match> {
    static constexpr std::array cases{
        std::pair{KnowledgeHit::Match::keyword, "keyword"},
        std::pair{KnowledgeHit::Match::semantic, "semantic"},
        std::pair{KnowledgeHit::Match::both, "both"},
        std::pair{KnowledgeHit::Match::graph, "graph"},
    };
};
