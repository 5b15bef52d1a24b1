#pragma once

#include "Core/Utilities/SerialExecutor.h"
#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The stored vectors of one project and one embedding model, held in memory as
// one row-major matrix of unit-length rows, for semantic search. The matrix is
// loaded once (on the database thread) and reused by every search until
// `invalidate`; a search scores it on the index's own thread, never on the
// caller's.
//
// The loaded matrix is an immutable shared record: a search keeps the record its
// own warm found or loaded, so a concurrent warm or invalidate never changes or
// frees the matrix under a running product. `invalidate` raises a generation; a
// load begun before it still answers its own search but is not kept, so vectors
// written before the invalidation are never hidden behind an older load.
class VectorIndex {
public:
    struct Match {
        QString chunkID;
        float score = 0; // cosine similarity, -1…1

        bool operator==(const Match&) const = default;
    };

    explicit VectorIndex(KnowledgeRepository repository);
    ~VectorIndex(); // finishes the running scoring

    VectorIndex(const VectorIndex&) = delete;
    VectorIndex& operator=(const VectorIndex&) = delete;

    // Makes sure the project's vectors of `model` are loaded. Throws the load's
    // DatabaseError; a failed load leaves the cache as it was.
    QCoro::Task<> warm(QString projectID, QString model);

    // The `k` chunks most similar to `query`, best first; equal scores keep the
    // order the vectors were loaded in, and a score that is not a number ranks
    // last. Empty when the project has no vectors, the query's size differs from
    // theirs, or `k` is not positive. Throws the load's DatabaseError.
    QCoro::Task<std::vector<Match>> search(QString projectID, QString model, std::vector<float> query, int k);

    // Drops the cache: always without a project, else only when it holds that
    // project. Loads already running are not kept either way.
    void invalidate(std::optional<QString> projectID = std::nullopt);

private:
    struct Cache;

    // The cache for that project and model, loading it when needed.
    QCoro::Task<std::shared_ptr<const Cache>> load(QString projectID, QString model);

    KnowledgeRepository m_repository;
    std::mutex m_mutex; // guards the two values below, never held across work
    std::shared_ptr<const Cache> m_cache;
    std::uint64_t m_generation = 0;
    SerialExecutor m_scorer; // last: destroyed first, while the members above still exist
};
