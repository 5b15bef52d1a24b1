#include "Knowledge/VectorSearch/VectorIndex.h"

#include "Knowledge/VectorSearch/VectorCoding.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

struct VectorIndex::Cache {
    QString projectID;
    QString model;
    VectorMatrix vectors; // unit-length rows (all zeros where a stored vector was zero)
};

namespace {

const QString loadStatement = QStringLiteral("SELECT e.chunk_id, e.vector FROM embeddings e JOIN document_chunks c ON "
                                             "c.id = e.chunk_id\n"
                                             "WHERE c.project_id = ? AND e.model_name = ?");

struct Ranked {
    float score;
    Eigen::Index row;
};

// The ranking order: higher score first, a score that is not a number (a stored
// vector holding an infinity) after every number, and the load order between
// equal scores. A strict total order, so sorting with it is well defined; the
// result equals a stable sort by descending score.
bool better(const Ranked& a, const Ranked& b)
{
    const bool aMissing = std::isnan(a.score);
    const bool bMissing = std::isnan(b.score);
    if (aMissing != bMissing)
        return bMissing;
    if (!aMissing && a.score != b.score)
        return a.score > b.score;
    return a.row < b.row;
}

// The `k` best rows, best first: one pass keeping a heap of the best so far whose
// front is the worst of them, instead of sorting every row.
std::vector<Ranked> best(const Eigen::VectorXf& scores, Eigen::Index k)
{
    k = std::min(k, scores.size());
    std::vector<Ranked> kept;
    kept.reserve(std::size_t(k));
    for (Eigen::Index row = 0; row < scores.size(); ++row) {
        const Ranked candidate{scores[row], row};
        if (Eigen::Index(kept.size()) < k) {
            kept.push_back(candidate);
            std::push_heap(kept.begin(), kept.end(), better);
        } else if (better(candidate, kept.front())) {
            std::pop_heap(kept.begin(), kept.end(), better);
            kept.back() = candidate;
            std::push_heap(kept.begin(), kept.end(), better);
        }
    }
    std::sort_heap(kept.begin(), kept.end(), better);
    return kept;
}

} // namespace

VectorIndex::VectorIndex(KnowledgeRepository repository)
    : m_repository(std::move(repository))
    , m_scorer(QStringLiteral("brennovale.vectors"))
{
}

VectorIndex::~VectorIndex() = default;

QCoro::Task<std::shared_ptr<const VectorIndex::Cache>> VectorIndex::load(QString projectID, QString model)
{
    std::uint64_t generation = 0;
    std::shared_ptr<const Cache> current;
    {
        std::lock_guard lock(m_mutex);
        current = m_cache;
        generation = m_generation;
    }
    // A copy: QCoro's co_return moves from any lvalue it is given, even a member.
    if (current && current->projectID == projectID && current->model == model)
        co_return current;
    const auto database = m_repository.db;
    SQLValues bindings{projectID, model};
    VectorMatrix vectors = co_await database->loadVectorMatrix(loadStatement, std::move(bindings));
    auto cache = std::make_shared<const Cache>(Cache{std::move(projectID), std::move(model), std::move(vectors)});
    {
        std::lock_guard lock(m_mutex);
        // An invalidation since the load began may stand for vectors this load
        // missed: such a load serves its own caller but is not kept.
        if (m_generation == generation)
            m_cache = cache;
    }
    co_return cache;
}

QCoro::Task<> VectorIndex::warm(QString projectID, QString model)
{
    co_await load(std::move(projectID), std::move(model));
}

QCoro::Task<std::vector<VectorIndex::Match>> VectorIndex::search(QString projectID, QString model,
                                                                 std::vector<float> query, int k)
{
    std::shared_ptr<const Cache> cache = co_await load(std::move(projectID), std::move(model));
    const VectorMatrix& vectors = cache->vectors;
    if (k <= 0 || vectors.ids.isEmpty() || qsizetype(query.size()) != qsizetype(vectors.dims))
        co_return std::vector<Match>{};

    auto score = [cache, query = VectorCoding::normalized(std::move(query)), k] {
        using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        const VectorMatrix& vectors = cache->vectors;
        const Eigen::Map<const RowMajorMatrix> matrix(vectors.matrix.data(), vectors.ids.size(), vectors.dims);
        const Eigen::Map<const Eigen::VectorXf> direction(query.data(), vectors.dims);
        // Both sides have unit length, so each product is a cosine similarity.
        // Evaluated row by row (a lazy product): every row is reduced by the same
        // code, so identical rows score identically, and it runs close to memory
        // speed, where Eigen's blocked product is held back by arithmetic on
        // SSE2 builds (measured: about 1.3 times slower here).
        Eigen::VectorXf scores(matrix.rows());
        scores.noalias() = matrix.lazyProduct(direction);

        std::vector<Match> matches;
        const std::vector<Ranked> ranked = best(scores, k);
        matches.reserve(ranked.size());
        for (const Ranked& item : ranked)
            matches.push_back({vectors.ids[qsizetype(item.row)], item.score});
        return matches;
    };
    co_return co_await m_scorer.run(std::move(score));
}

void VectorIndex::invalidate(std::optional<QString> projectID)
{
    std::shared_ptr<const Cache> dropped; // released after the lock
    std::lock_guard lock(m_mutex);
    ++m_generation;
    if (!projectID || (m_cache && m_cache->projectID == *projectID))
        dropped = std::move(m_cache);
}
