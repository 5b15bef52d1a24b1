// Semantic search over a large project: 100,000 stored vectors of 1536 values,
// the 15 best chunks for one query. The index is loaded once; only the search is
// timed. Two references run on the same vectors in the same process: a plain sum
// over the same bytes (what memory bandwidth allows) and FAISS's exact
// inner-product index.
#include "Knowledge/VectorSearch/VectorCoding.h"
#include "Knowledge/VectorSearch/VectorIndex.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>

#include <Eigen/Core>

#include "QtBenchmarkMain.h"

#include <chrono>
#include <random>

namespace {

constexpr int rows = 100000;
constexpr int dims = 1536;
constexpr int k = 15;
const QString project = QStringLiteral("P");
const QString model = QStringLiteral("text-embedding-3-small");

template <typename T> T run(QCoro::Task<T>&& task) { return QCoro::waitFor(std::move(task)); }

// Built once for all three benchmarks.
struct Corpus {
    QTemporaryDir folder;
    std::shared_ptr<Database> db;
    std::unique_ptr<VectorIndex> index;
    VectorMatrix copy; // the same normalised rows, for the references
    std::vector<float> query;

    Corpus()
    {
        db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
        run(db->migrate(Migrations::all()));
        const QString now = QStringLiteral("2026-12-01T10:00:00.000");
        run(db->executeScript(
            QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('P', 'P', '%1', '%1');"
                           "INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, created_at) "
                           "VALUES ('D', 'P', 'Doc', 'file', '/d', 'text', '%1');")
                .arg(now)));
        std::mt19937 random(11);
        std::normal_distribution<float> value;
        std::vector<float> vector(dims);
        constexpr int perBatch = 5000;
        for (int start = 0; start < rows; start += perBatch) {
            std::vector<SQLStatement> batch;
            for (int i = start; i < start + perBatch; ++i) {
                const QString id = QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0'));
                for (float& v : vector)
                    v = value(random);
                batch.push_back({QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, "
                                                "chunk_index, token_count, content_hash, created_at) "
                                                "VALUES (?, 'D', 'P', 'text', ?, 1, ?, ?)"),
                                 {id, i, id, now}});
                batch.push_back({QStringLiteral("INSERT INTO embeddings VALUES (?, ?, ?, ?, ?)"),
                                 {id, model, dims, KnowledgeRepository::encodeVector(vector), now}});
            }
            run(db->executeBatch(std::move(batch)));
        }
        index = std::make_unique<VectorIndex>(KnowledgeRepository{db});
        run(index->warm(project, model));
        copy = run(db->loadVectorMatrix(QStringLiteral("SELECT e.chunk_id, e.vector FROM embeddings e JOIN "
                                                       "document_chunks c ON c.id = e.chunk_id "
                                                       "WHERE c.project_id = ? AND e.model_name = ?"),
                                        {project, model}));
        query.resize(dims);
        for (float& v : query)
            v = value(random);
    }
};

Corpus& corpus()
{
    static Corpus instance;
    return instance;
}

constexpr std::int64_t matrixBytes = std::int64_t(rows) * dims * sizeof(float);

// Each iteration times one search, then one plain sum over the same bytes, so
// both see the same load on the machine. Reported: the search time (the
// benchmark's own time), the matrix bytes per second, the sum's mean time and the
// ratio sum time / search time (1 would be a search at full memory speed).
void BM_VectorIndexSearch(benchmark::State& state)
{
    Corpus& c = corpus();
    const Eigen::Map<const Eigen::VectorXf> all(c.copy.matrix.data(), Eigen::Index(c.copy.matrix.size()));
    double searchSeconds = 0;
    double sumSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto matches = run(c.index->search(project, model, c.query, k));
        const auto searched = std::chrono::steady_clock::now();
        float sum = all.sum();
        const auto summed = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(matches.data());
        if (matches.size() != std::size_t(k))
            state.SkipWithError("wrong match count");
        const double search = std::chrono::duration<double>(searched - start).count();
        searchSeconds += search;
        sumSeconds += std::chrono::duration<double>(summed - searched).count();
        state.SetIterationTime(search);
    }
    state.SetBytesProcessed(state.iterations() * matrixBytes);
    state.counters["plain_sum_ms"] = 1000 * sumSeconds / double(state.iterations());
    state.counters["sum_to_search_ratio"] = sumSeconds / searchSeconds;
}

void BM_FaissIndexFlatIP(benchmark::State& state)
{
    Corpus& c = corpus();
    faiss::IndexFlatIP flat(dims);
    flat.add(rows, c.copy.matrix.data());
    const std::vector<float> query = VectorCoding::normalized(c.query);
    std::vector<float> scores(k);
    std::vector<faiss::Index::idx_t> labels(k);
    for (auto _ : state) {
        flat.search(1, query.data(), k, scores.data(), labels.data());
        benchmark::DoNotOptimize(labels.data());
    }
    state.SetBytesProcessed(state.iterations() * matrixBytes);
}

} // namespace

BENCHMARK(BM_VectorIndexSearch)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseManualTime();
BENCHMARK(BM_FaissIndexFlatIP)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

QT_BENCHMARK_MAIN()
