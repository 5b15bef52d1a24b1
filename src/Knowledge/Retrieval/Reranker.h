#pragma once

#include "Core/Models/KnowledgeHit.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

// Reorders the top hits of a search by how well they answer the query.
class Reranker {
public:
    virtual ~Reranker() = default;

    // Chunk ids of candidates, best first, each at most once; candidates left out
    // are placed after the named ones by the caller. Throws AIError.
    virtual QCoro::Task<QStringList> rerank(QString query, std::vector<KnowledgeHit> candidates) const = 0;
};
