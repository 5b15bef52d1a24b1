#include "Knowledge/VectorSearch/VectorIndex.h"

#include "Knowledge/VectorSearch/VectorCoding.h"

#include <Eigen/Core>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

// The loaded matrix, shared by every cache made from it: the rows, and for each
// row the index of its document.
struct LoadedRows {
    VectorMatrix vectors; // unit-length rows (all zeros where a stored vector was zero)
    std::vector<int> documentOfRow;
    QHash<QString, int> documentIndex;     // document id → index
    std::vector<qsizetype> rowsOfDocument; // by document index
};

} // namespace

struct VectorIndex::Cache {
    QString projectID;
    QString model;
    std::shared_ptr<const LoadedRows> loaded;
    // Documents changed since the load: their loaded rows are hidden (by
    // document index), and the rows they have now follow the loaded ones.
    std::vector<char> hidden;
    std::vector<std::pair<QString, std::shared_ptr<const VectorMatrix>>> added;
    qsizetype hiddenRows = 0;
    qsizetype addedRows = 0;

    int dims() const
    {
        if (loaded->vectors.dims > 0)
            return loaded->vectors.dims;
        return added.empty() ? 0 : added.front().second->dims;
    }
    qsizetype rows() const { return loaded->vectors.ids.size() + addedRows; }
    // Too much hidden or added: a fresh load compacts it into one matrix.
    bool worn() const { return 2 * (hiddenRows + addedRows) > std::max<qsizetype>(loaded->vectors.ids.size(), 64); }

    // A copy in which the document's loaded rows and added rows are gone.
    std::shared_ptr<Cache> without(const QString& documentID) const
    {
        auto next = std::make_shared<Cache>(*this);
        const int index = loaded->documentIndex.value(documentID, -1);
        if (index >= 0 && !next->hidden[std::size_t(index)]) {
            next->hidden[std::size_t(index)] = 1;
            next->hiddenRows += loaded->rowsOfDocument[std::size_t(index)];
        }
        for (auto it = next->added.begin(); it != next->added.end();) {
            if (it->first == documentID) {
                next->addedRows -= it->second->ids.size();
                it = next->added.erase(it);
            } else {
                ++it;
            }
        }
        return next;
    }
};

struct VectorIndex::State {
    std::mutex mutex; // guards the two values below, never held across work
    std::shared_ptr<const Cache> cache;
    std::uint64_t generation = 0;
};

namespace {

// The rows come with "document id/chunk id" as their id, so the cache knows the
// rows of each document.
const QString loadStatement = QStringLiteral("SELECT c.document_id || '/' || e.chunk_id, e.vector FROM embeddings e "
                                             "JOIN document_chunks c ON c.id = e.chunk_id\n"
                                             "WHERE c.project_id = ? AND e.model_name = ?");
const QString documentStatement = QStringLiteral("SELECT e.chunk_id, e.vector FROM embeddings e JOIN document_chunks c "
                                                 "ON c.id = e.chunk_id\n"
                                                 "WHERE c.document_id = ? AND c.project_id = ? AND e.model_name = ?");

LoadedRows splitByDocument(VectorMatrix vectors)
{
    LoadedRows rows;
    rows.documentOfRow.reserve(std::size_t(vectors.ids.size()));
    for (QString& id : vectors.ids) {
        const qsizetype slash = id.indexOf(u'/');
        const QString document = id.left(std::max<qsizetype>(slash, 0));
        auto found = rows.documentIndex.constFind(document);
        if (found == rows.documentIndex.constEnd()) {
            found = rows.documentIndex.insert(document, int(rows.rowsOfDocument.size()));
            rows.rowsOfDocument.push_back(0);
        }
        rows.documentOfRow.push_back(*found);
        ++rows.rowsOfDocument[std::size_t(*found)];
        id.remove(0, slash + 1);
    }
    rows.vectors = std::move(vectors);
    return rows;
}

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
std::vector<Ranked> best(const Eigen::VectorXf& scores, Eigen::Index k, const std::vector<char>& hiddenRows)
{
    k = std::min(k, scores.size());
    std::vector<Ranked> kept;
    kept.reserve(std::size_t(k));
    for (Eigen::Index row = 0; row < scores.size(); ++row) {
        if (!hiddenRows.empty() && hiddenRows[std::size_t(row)])
            continue;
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
    , m_state(std::make_shared<State>())
    , m_scorer(QStringLiteral("brennovale.vectors"))
{
}

VectorIndex::~VectorIndex() = default;

QCoro::Task<std::shared_ptr<const VectorIndex::Cache>> VectorIndex::load(QString projectID, QString model)
{
    const std::shared_ptr<State> state = m_state;
    std::uint64_t generation = 0;
    std::shared_ptr<const Cache> current;
    {
        std::lock_guard lock(state->mutex);
        current = state->cache;
        generation = state->generation;
    }
    // A copy: QCoro's co_return moves from any lvalue it is given, even a member.
    if (current && current->projectID == projectID && current->model == model)
        co_return current;
    const auto database = m_repository.db;
    SQLValues bindings{projectID, model};
    VectorMatrix vectors = co_await database->loadVectorMatrix(loadStatement, std::move(bindings));
    auto loaded = std::make_shared<const LoadedRows>(splitByDocument(std::move(vectors)));
    auto cache = std::make_shared<Cache>();
    cache->projectID = std::move(projectID);
    cache->model = std::move(model);
    cache->hidden.assign(loaded->rowsOfDocument.size(), 0);
    cache->loaded = std::move(loaded);
    std::shared_ptr<const Cache> made = std::move(cache);
    {
        std::lock_guard lock(state->mutex);
        // An invalidation since the load began may stand for vectors this load
        // missed: such a load serves its own caller but is not kept.
        if (state->generation == generation)
            state->cache = made;
    }
    co_return made;
}

QCoro::Task<> VectorIndex::warm(QString projectID, QString model)
{
    co_await load(std::move(projectID), std::move(model));
}

QCoro::Task<std::vector<VectorIndex::Match>> VectorIndex::search(QString projectID, QString model,
                                                                 std::vector<float> query, int k)
{
    std::shared_ptr<const Cache> cache = co_await load(std::move(projectID), std::move(model));
    if (k <= 0 || cache->rows() == 0 || qsizetype(query.size()) != qsizetype(cache->dims()))
        co_return std::vector<Match>{};

    auto score = [cache, query = VectorCoding::normalized(std::move(query)), k] {
        using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        const int dims = cache->dims();
        const Eigen::Map<const Eigen::VectorXf> direction(query.data(), dims);
        Eigen::VectorXf scores(cache->rows());
        // Both sides have unit length, so each product is a cosine similarity.
        // Evaluated row by row (a lazy product): every row is reduced by the same
        // code, so identical rows score identically, and it runs close to memory
        // speed, where Eigen's blocked product is held back by arithmetic on
        // SSE2 builds (measured: about 1.3 times slower here).
        Eigen::Index offset = 0;
        auto scoreRows = [&](const VectorMatrix& vectors) {
            const Eigen::Index rows = vectors.ids.size();
            if (rows == 0)
                return;
            const Eigen::Map<const RowMajorMatrix> matrix(vectors.matrix.data(), rows, dims);
            scores.segment(offset, rows).noalias() = matrix.lazyProduct(direction);
            offset += rows;
        };
        const LoadedRows& loaded = *cache->loaded;
        scoreRows(loaded.vectors);
        for (const auto& [document, vectors] : cache->added)
            scoreRows(*vectors);

        std::vector<char> hiddenRows;
        if (cache->hiddenRows > 0) {
            hiddenRows.assign(std::size_t(scores.size()), 0);
            for (std::size_t row = 0; row < loaded.documentOfRow.size(); ++row)
                hiddenRows[row] = cache->hidden[std::size_t(loaded.documentOfRow[row])];
        }
        auto idOf = [&](Eigen::Index row) -> const QString& {
            if (row < loaded.vectors.ids.size())
                return loaded.vectors.ids[qsizetype(row)];
            row -= loaded.vectors.ids.size();
            for (const auto& [document, vectors] : cache->added) {
                if (row < vectors->ids.size())
                    return vectors->ids[qsizetype(row)];
                row -= vectors->ids.size();
            }
            Q_UNREACHABLE();
        };
        std::vector<Match> matches;
        const std::vector<Ranked> ranked = best(scores, k, hiddenRows);
        matches.reserve(ranked.size());
        for (const Ranked& item : ranked)
            matches.push_back({idOf(item.row), item.score});
        return matches;
    };
    co_return co_await m_scorer.run(std::move(score));
}

void VectorIndex::invalidate(std::optional<QString> projectID)
{
    std::shared_ptr<const Cache> dropped; // released after the lock
    std::lock_guard lock(m_state->mutex);
    ++m_state->generation;
    if (!projectID || (m_state->cache && m_state->cache->projectID == *projectID))
        dropped = std::move(m_state->cache);
}

QCoro::Task<> VectorIndex::documentChanged(QString projectID, QString documentID)
{
    const std::shared_ptr<State> state = m_state;
    QString model;
    {
        std::shared_ptr<const Cache> dropped; // released after the lock
        std::lock_guard lock(state->mutex);
        // A load still running may have read the document as it was.
        ++state->generation;
        if (!state->cache || state->cache->projectID != projectID)
            co_return;
        auto next = state->cache->without(documentID);
        model = next->model;
        dropped = std::exchange(state->cache, std::move(next));
    }
    const auto database = m_repository.db;
    SQLValues bindings{documentID, projectID, model};
    VectorMatrix rows = co_await database->loadVectorMatrix(documentStatement, std::move(bindings));

    std::shared_ptr<const Cache> dropped;
    std::lock_guard lock(state->mutex);
    const std::shared_ptr<const Cache>& current = state->cache;
    // Dropped or replaced by another project's load meanwhile: nothing to add to.
    if (!current || current->projectID != projectID || current->model != model)
        co_return;
    auto next = current->without(documentID);
    if (!rows.ids.isEmpty()) {
        next->addedRows += rows.ids.size();
        next->added.emplace_back(documentID, std::make_shared<const VectorMatrix>(std::move(rows)));
    }
    const bool fits = next->added.empty() || next->added.back().second->dims == next->dims();
    if (!fits || next->worn()) {
        ++state->generation;
        dropped = std::exchange(state->cache, nullptr);
    } else {
        dropped = std::exchange(state->cache, std::move(next));
    }
}
