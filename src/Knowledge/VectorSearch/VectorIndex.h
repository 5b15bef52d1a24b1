#pragma once

#include "Core/Utilities/GenerationCache.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The stored vectors of one project and one embedding model, held in memory as
// one row-major matrix of unit-length rows, for semantic search. The matrix is
// loaded once (on the database thread) and reused by every search until
// `invalidate`; a search scores it on the index's own thread, never on the
// caller's.
//
// The loaded matrix is an immutable shared record held in a `GenerationCache`: a
// search keeps the record its own warm found or loaded, so a concurrent warm or
// invalidate never changes or frees the matrix under a running product.
// `invalidate` raises a generation; a load begun before it still answers its own
// callers but is not kept, so vectors written before the invalidation are never
// hidden behind an older load. A warm and a search of the same project and model
// at once (opening a project, then searching it) share one load.
//
// A stored or removed document does not drop the cache: `documentChanged` hides
// the rows the document had and adds the ones it has now, read by themselves, so
// the work grows with the document, not the project. Once the hidden and added
// rows reach half of the loaded ones the cache is dropped instead, and the next
// search loads the project afresh in one matrix.
//
// One thread cannot read memory as fast as the machine can deliver it, and the
// scan reads every stored value once per search (614 MB for 100,000 rows of 1536
// values), so a large matrix is scored in stripes on the shared thread pool as
// well as on the index's own thread. Each stripe keeps its own best k and the
// lists are merged in the one ranking order, so the result is the same as one
// pass's.
class VectorIndex {
public:
    // How a large matrix is split for scoring.
    struct Stripes {
        int count = defaultCount(); // at most this many stripes (1: one pass)
        qsizetype minimumRows = 4096; // never fewer rows in a stripe
        // Half the processor's threads, at most four, so a running meeting's
        // capture and captions keep cores of their own.
        static int defaultCount();
    };

    struct Match {
        QString chunkID;
        float score = 0; // cosine similarity, -1…1

        bool operator==(const Match&) const = default;
    };

    explicit VectorIndex(KnowledgeRepository repository);
    VectorIndex(KnowledgeRepository repository, Stripes stripes);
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

    // After a document's chunks or vectors were stored or removed: a search from
    // now on no longer finds the rows the document had, and finds the rows it has
    // now once they are read (the returned task; it may be dropped). Nothing
    // happens when the cache holds another project. Loads already running are not
    // kept.
    QCoro::Task<> documentChanged(QString projectID, QString documentID);

private:
    struct Cache;
    using Key = std::pair<QString, QString>; // project id, model

    // The cache for that project and model, loading it when needed.
    QCoro::Task<std::shared_ptr<const Cache>> load(QString projectID, QString model);
    static QCoro::Task<std::shared_ptr<const Cache>> read(std::shared_ptr<Database> database, Key key);

    KnowledgeRepository m_repository;
    Stripes m_stripes;
    // Shared with a document update still reading, which may finish after the
    // index is gone.
    std::shared_ptr<GenerationCache<Key, Cache>> m_cache;
    SerialExecutor m_scorer; // last: destroyed first, while the members above still exist
};
