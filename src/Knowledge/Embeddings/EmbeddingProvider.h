#pragma once

#include "Core/Utilities/CancellationToken.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

// Turns texts into vectors for semantic search. Callers get a provider from a
// function that gives none when no key is configured, so a missing provider means
// semantic search is unavailable.
class EmbeddingProvider {
public:
    using Vector = std::vector<float>;

    virtual ~EmbeddingProvider() = default;

    // The embedding model the vectors come from.
    virtual QString model() const = 0;

    // One vector per text, in the order of the texts. Throws AIError, and
    // OperationCancelled once `token` is cancelled.
    virtual QCoro::Task<std::vector<Vector>> embed(QStringList texts, CancellationToken token = {}) = 0;
};
