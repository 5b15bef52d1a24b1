#include "Knowledge/VectorSearch/VectorIndex.h"

#include "Knowledge/VectorSearch/VectorCoding.h"
#include "Core/Utilities/SerialExecutor.h"

#include <QHash>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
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

namespace {

// The rows come with "document id/chunk id" as their id, so the cache knows the
// rows of each document; the vectors are read from their rows in place. The
// project's chunks, in storage order, are the keys (each has at most one vector),
// so the load is cut into ranges of them; CROSS JOIN keeps the chunks first.
VectorSource projectSource(QString projectID, QString model)
{
    VectorSource source;
    source.sql = QStringLiteral("SELECT c.document_id || '/' || c.id, e.rowid FROM document_chunks c CROSS JOIN "
                                "embeddings e ON e.chunk_id = c.id\n"
                                "WHERE c.project_id = ?1 AND e.model_name = ?2 AND c.rowid BETWEEN ?3 AND ?4");
    source.bindings = {projectID, std::move(model)};
    source.table = QStringLiteral("embeddings");
    source.column = QStringLiteral("vector");
    source.keys = QStringLiteral("SELECT rowid FROM document_chunks WHERE project_id = ? ORDER BY rowid");
    source.keyBindings = {std::move(projectID)};
    return source;
}

// CROSS JOIN keeps the document's chunks first: left to itself the planner starts
// from the model's index and walks every stored vector of that model.
VectorSource documentSource(QString documentID, QString projectID, QString model)
{
    VectorSource source;
    source.sql = QStringLiteral("SELECT e.chunk_id, e.rowid FROM document_chunks c CROSS JOIN "
                                "embeddings e ON c.id = e.chunk_id\n"
                                "WHERE c.document_id = ? AND c.project_id = ? AND e.model_name = ?");
    source.bindings = {std::move(documentID), std::move(projectID), std::move(model)};
    source.table = QStringLiteral("embeddings");
    source.column = QStringLiteral("vector");
    return source;
}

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
    qsizetype row;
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

// The `k` best rows offered so far, offered in load order: a heap whose front is
// the worst of them, instead of sorting every row.
class TopRows {
public:
    explicit TopRows(qsizetype k)
        : m_k(k)
    {
        m_kept.reserve(std::size_t(k));
    }

    void offer(float score, qsizetype row)
    {
        if (qsizetype(m_kept.size()) < m_k) {
            m_kept.push_back({score, row});
            std::push_heap(m_kept.begin(), m_kept.end(), better);
            return;
        }
        // Most rows lose to the worst kept one; settle that with one comparison.
        // Rows come in load order, so a score equal to the worst kept one loses,
        // and a score that is not a number loses to every number.
        const float worst = m_kept.front().score;
        if (!(score > worst) && !std::isnan(worst))
            return;
        const Ranked candidate{score, row};
        if (better(candidate, m_kept.front())) {
            std::pop_heap(m_kept.begin(), m_kept.end(), better);
            m_kept.back() = candidate;
            std::push_heap(m_kept.begin(), m_kept.end(), better);
        }
    }

    // Best first.
    std::vector<Ranked> take() &&
    {
        std::sort_heap(m_kept.begin(), m_kept.end(), better);
        return std::move(m_kept);
    }

private:
    qsizetype m_k;
    std::vector<Ranked> m_kept;
};

// Scores `rows` consecutive rows of `dims` values against the query, one score
// per row. Every row is reduced in the same order (16 partial sums, then their
// total, then the values past the last whole 16), so identical rows score
// identically. The partial sums let the compiler keep vector registers busy
// instead of waiting on one running sum; 32 of them ran slower (measured, both
// on SSE2 and on AVX2).
//
// The scan is bound by memory speed where the rows come from memory, but rows
// already in cache take about 1.2 times as long on baseline x86-64 (SSE2) as with
// AVX2, so a processor that has AVX2 and FMA gets a variant of its own, chosen
// once when the program is loaded.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
[[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
void scoreRows(const float* matrix, qsizetype rows, const float* query, int dims, float* scores)
{
    constexpr int lanes = 16;
    const int whole = dims - dims % lanes;
    for (qsizetype r = 0; r < rows; ++r) {
        const float* row = matrix + r * dims;
        float sums[lanes] = {};
        for (int j = 0; j < whole; j += lanes)
            for (int l = 0; l < lanes; ++l)
                sums[l] += row[j + l] * query[j + l];
        float total = 0;
        for (float sum : sums)
            total += sum;
        for (int j = whole; j < dims; ++j)
            total += row[j] * query[j];
        scores[r] = total;
    }
}

} // namespace

int VectorIndex::Stripes::defaultCount()
{
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

VectorIndex::VectorIndex(KnowledgeRepository repository)
    : VectorIndex(std::move(repository), Stripes{})
{
}

VectorIndex::VectorIndex(KnowledgeRepository repository, Stripes stripes)
    : m_repository(std::move(repository))
    , m_stripes(stripes)
    , m_cache(std::make_shared<GenerationCache<Key, Cache>>())
    , m_scorer(QStringLiteral("brennovale.vectors"))
{
}

VectorIndex::~VectorIndex() = default;

QCoro::Task<std::shared_ptr<const VectorIndex::Cache>> VectorIndex::read(std::shared_ptr<Database> database, Key key)
{
    auto reading = database->loadVectorMatrix(projectSource(key.first, key.second));
    VectorMatrix read = co_await std::move(reading);
    auto vectors = std::make_shared<VectorMatrix>(std::move(read));
    // Grouping 100,000 ids by document is work for the pool, not for the caller's
    // thread (a warm-up runs on the GUI thread) nor for the database's.
    auto build = [vectors, key = std::move(key)]() -> std::shared_ptr<const Cache> {
        auto loaded = std::make_shared<const LoadedRows>(splitByDocument(std::move(*vectors)));
        auto cache = std::make_shared<Cache>();
        cache->projectID = key.first;
        cache->model = key.second;
        cache->hidden.assign(loaded->rowsOfDocument.size(), 0);
        cache->loaded = std::move(loaded);
        return cache;
    };
    auto building = SerialExecutor::awaitFuture(QtConcurrent::run(build));
    co_return co_await std::move(building);
}

QCoro::Task<std::shared_ptr<const VectorIndex::Cache>> VectorIndex::load(QString projectID, QString model)
{
    auto readKey = [database = m_repository.db](Key key) { return read(database, std::move(key)); };
    auto loading = m_cache->get(Key{std::move(projectID), std::move(model)}, readKey);
    co_return co_await std::move(loading);
}

QCoro::Task<> VectorIndex::warm(QString projectID, QString model)
{
    auto loading = load(std::move(projectID), std::move(model));
    co_await std::move(loading);
}

QCoro::Task<std::vector<VectorIndex::Match>> VectorIndex::search(QString projectID, QString model,
                                                                 std::vector<float> query, int k)
{
    std::shared_ptr<const Cache> cache = co_await load(std::move(projectID), std::move(model));
    if (k <= 0 || cache->rows() == 0 || qsizetype(query.size()) != qsizetype(cache->dims()))
        co_return std::vector<Match>{};

    auto score = [cache, query = VectorCoding::normalized(std::move(query)), k, stripes = m_stripes] {
        const int dims = cache->dims();
        const LoadedRows& loaded = *cache->loaded;
        const bool anyHidden = cache->hiddenRows > 0;
        const qsizetype keep = std::min<qsizetype>(k, cache->rows());
        // Both sides have unit length, so each product is a cosine similarity.
        // A block of rows is scored, then offered to the top k while its scores
        // are still in the first-level cache; the scan reads each row once.
        auto scan = [&](const VectorMatrix& vectors, qsizetype from, qsizetype to, qsizetype offset, bool loadedRows,
                        TopRows& top) {
            constexpr qsizetype block = 256;
            float scores[block];
            for (qsizetype first = from; first < to; first += block) {
                const qsizetype count = std::min(block, to - first);
                scoreRows(vectors.matrix.data() + first * dims, count, query.data(), dims, scores);
                for (qsizetype i = 0; i < count; ++i) {
                    const qsizetype row = first + i;
                    if (loadedRows && anyHidden && cache->hidden[std::size_t(loaded.documentOfRow[std::size_t(row)])])
                        continue;
                    top.offer(scores[i], offset + row);
                }
            }
        };
        // The loaded rows in stripes: this thread scores the first, the pool the
        // others. Every stripe offers its rows in load order, so each one's best k
        // are right, and the best k of them all are the best k of the matrix.
        const qsizetype loadedCount = loaded.vectors.ids.size();
        const int count = int(std::clamp<qsizetype>(loadedCount / std::max<qsizetype>(stripes.minimumRows, 1), 1,
                                                    std::max(stripes.count, 1)));
        auto bound = [&](int stripe) { return loadedCount * stripe / count; };
        std::vector<TopRows> tops(std::size_t(count), TopRows{keep});
        std::vector<QFuture<void>> others;
        for (int stripe = 1; stripe < count; ++stripe)
            others.push_back(QtConcurrent::run([&, stripe] {
                scan(loaded.vectors, bound(stripe), bound(stripe + 1), 0, true, tops[std::size_t(stripe)]);
            }));
        scan(loaded.vectors, 0, bound(1), 0, true, tops.front());
        qsizetype offset = loadedCount; // rows of the segments before this one
        for (const auto& [document, vectors] : cache->added) {
            scan(*vectors, 0, vectors->ids.size(), offset, false, tops.front());
            offset += vectors->ids.size();
        }
        // Waiting runs a stripe the pool has not started yet on this thread.
        for (QFuture<void>& other : others)
            other.waitForFinished();
        std::vector<Ranked> ranked;
        for (TopRows& top : tops) {
            const std::vector<Ranked> best = std::move(top).take();
            ranked.insert(ranked.end(), best.begin(), best.end());
        }
        std::sort(ranked.begin(), ranked.end(), better);
        ranked.resize(std::min(ranked.size(), std::size_t(keep)));

        auto idOf = [&](qsizetype row) -> const QString& {
            if (row < loaded.vectors.ids.size())
                return loaded.vectors.ids[row];
            row -= loaded.vectors.ids.size();
            for (const auto& [document, vectors] : cache->added) {
                if (row < vectors->ids.size())
                    return vectors->ids[row];
                row -= vectors->ids.size();
            }
            Q_UNREACHABLE();
        };
        std::vector<Match> matches;
        matches.reserve(ranked.size());
        for (const Ranked& item : ranked)
            matches.push_back({idOf(item.row), item.score});
        return matches;
    };
    co_return co_await m_scorer.run(std::move(score));
}

void VectorIndex::invalidate(std::optional<QString> projectID)
{
    m_cache->invalidate([&](const Key& held) { return !projectID || held.first == *projectID; });
}

QCoro::Task<> VectorIndex::documentChanged(QString projectID, QString documentID)
{
    const auto cache = m_cache;
    using Held = std::optional<GenerationCache<Key, Cache>::Entry>;
    // A load still running may have read the document as it was: it is not kept.
    const std::optional<QString> model = cache->update(true, [&](Held& held) -> std::optional<QString> {
        if (!held || held->key.first != projectID)
            return std::nullopt;
        held->value = held->value->without(documentID);
        return held->key.second;
    });
    if (!model)
        co_return;
    const auto database = m_repository.db;
    auto reading = database->loadVectorMatrix(documentSource(documentID, projectID, *model));
    VectorMatrix rows = co_await std::move(reading);

    cache->update(false, [&](Held& held) {
        // Dropped or replaced by another project's load meanwhile: nothing to add to.
        if (!held || held->key != Key{projectID, *model})
            return;
        auto next = held->value->without(documentID);
        if (!rows.ids.isEmpty()) {
            next->addedRows += rows.ids.size();
            next->added.emplace_back(documentID, std::make_shared<const VectorMatrix>(std::move(rows)));
        }
        const bool fits = next->added.empty() || next->added.back().second->dims == next->dims();
        if (!fits || next->worn())
            held.reset();
        else
            held->value = std::move(next);
    });
}
