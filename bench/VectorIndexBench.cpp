// Semantic search over a large project: 100,000 stored vectors of 1536 values,
// the 15 best chunks for one query. The index is loaded once; only the search is
// timed. Two references run on the same vectors in the same process: a plain
// dot-product loop that the compiler vectorises (what memory speed allows one
// thread) and FAISS's exact inner-product index (one query: one thread). The
// index runs as the program makes it (scoring a large matrix in stripes on
// several threads) and in one pass on its own thread (one_pass:1), which shows
// the scan itself against the loop.
#include "BenchDatabase.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Knowledge/VectorSearch/VectorCoding.h"
#include "Knowledge/VectorSearch/VectorIndex.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>

#include "QtBenchmarkMain.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

namespace {

constexpr int rows = 100000;
constexpr int dims = 1536;
constexpr int k = 15;
const QString project = QStringLiteral("P");
const QString model = QStringLiteral("text-embedding-3-small");

// Built once, before anything is timed.
struct Corpus {
    QTemporaryDir folder;
    std::shared_ptr<Database> db;
    std::unique_ptr<VectorIndex> index;
    VectorMatrix copy; // the same normalised rows, for the references
    std::vector<float> query;

    Corpus()
    {
        db = BenchDatabase::fresh(folder);
        const QString now = QStringLiteral("2026-12-01T10:00:00.000");
        await(db->executeScript(
            QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('P', 'P', '%1', '%1');"
                           "INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, created_at) "
                           "VALUES ('D', 'P', 'Doc', 'file', '/d', 'text', '%1');")
                .arg(now)));
        std::mt19937 random(11);
        BenchDatabase::storeRandomVectors(*db, project, QStringLiteral("D"), rows, dims, model, random,
                                          [](int) { return QStringLiteral("text"); }, 1, now);
        index = std::make_unique<VectorIndex>(KnowledgeRepository{db});
        await(index->warm(project, model));
        copy = await(db->loadVectorMatrix(QStringLiteral("SELECT e.chunk_id, e.vector FROM embeddings e JOIN "
                                                       "document_chunks c ON c.id = e.chunk_id "
                                                       "WHERE c.project_id = ? AND e.model_name = ?"),
                                        {project, model}));
        std::normal_distribution<float> value;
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

// The reference the search is held to: every row dotted with the query into a
// score array, as a plain loop written so the compiler vectorises it (16 partial
// sums, since a single running sum may not be reordered into vector lanes), built
// as the search's scan is: an AVX2/FMA variant beside the baseline one, chosen
// when the program is loaded. It reads the same bytes, so it runs at what memory
// speed allows this process.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
[[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
[[gnu::noinline]] void dotLoop(const float* matrix, const float* query, float* scores)
{
    for (int r = 0; r < rows; ++r) {
        const float* row = matrix + std::size_t(r) * dims;
        float lanes[16] = {};
        for (int j = 0; j < dims; j += 16)
            for (int l = 0; l < 16; ++l)
                lanes[l] += row[j + l] * query[j + l];
        float sum = 0;
        for (float lane : lanes)
            sum += lane;
        scores[r] = sum;
    }
}
static_assert(dims % 16 == 0);

// The memory-bandwidth floor: the same bytes read once, front to back, with
// nothing done to them but a sum the compiler keeps in vector registers.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
[[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
[[gnu::noinline]] float streamRead(const float* begin, std::size_t count)
{
    float lanes[16] = {};
    for (std::size_t i = 0; i + 16 <= count; i += 16)
        for (int l = 0; l < 16; ++l)
            lanes[l] += begin[i + l];
    float sum = 0;
    for (float lane : lanes)
        sum += lane;
    return sum;
}

// The same read split into `parts` stripes, the first on this thread and the
// others on the pool, as the search splits its scan.
float streamReadStriped(const float* begin, std::size_t count, int parts)
{
    std::vector<float> sums(static_cast<std::size_t>(parts), 0.0f);
    std::vector<QFuture<void>> others;
    auto bound = [&](int part) { return count / std::size_t(parts) * std::size_t(part) / 16 * 16; };
    for (int part = 1; part < parts; ++part)
        others.push_back(QtConcurrent::run([&, part] {
            const std::size_t end = part + 1 == parts ? count : bound(part + 1);
            sums[std::size_t(part)] = streamRead(begin + bound(part), end - bound(part));
        }));
    sums[0] = streamRead(begin, bound(1));
    for (QFuture<void>& other : others)
        other.waitForFinished();
    return std::accumulate(sums.begin(), sums.end(), 0.0f);
}

// Each iteration times one search, the dot-product loop, the same loop handed to
// a worker thread and awaited (as the index scores on a thread of its own),
// FAISS's exact inner-product index over the same vectors, and a streaming read
// of the matrix on one thread and in the search's stripes, in an order that
// rotates from one iteration to the next, so all of them see the same load on the
// machine and none always follows another. Reported: the search time (the
// benchmark's own time), the matrix bytes per second, the mean time of each, and
// the ratios loop time / search time (1: the search is as fast as the loop) and
// FAISS time / search time, and the memory-bandwidth floor: the striped streaming
// read's time / search time (1: the search reads as fast as memory allows). The
// loop on a worker tells the scan's own speed apart from the hand-off to the
// scoring thread.
void BM_VectorIndexSearch(benchmark::State& state)
{
    Corpus& c = corpus();
    // The index as the program makes it, or scoring in one pass on its own thread
    // (the scan itself against the loop).
    std::unique_ptr<VectorIndex> onePass;
    if (state.range(0) == 1) {
        onePass = std::make_unique<VectorIndex>(KnowledgeRepository{c.db}, VectorIndex::Stripes{1, 1});
        await(onePass->warm(project, model));
    }
    VectorIndex& index = onePass ? *onePass : *c.index;
    const std::vector<float> query = VectorCoding::normalized(c.query);
    std::vector<float> scores(rows);
    faiss::IndexFlatIP flat(dims);
    flat.add(rows, c.copy.matrix.data());
    std::vector<float> flatScores(k);
    std::vector<faiss::Index::idx_t> flatLabels(k);
    SerialExecutor worker(QStringLiteral("bench.loop"));

    // All of them agree on the best row before anything is timed.
    dotLoop(c.copy.matrix.data(), query.data(), scores.data());
    flat.search(1, query.data(), k, flatScores.data(), flatLabels.data());
    const auto first = await(index.search(project, model, c.query, k));
    const auto best = std::max_element(scores.begin(), scores.end()) - scores.begin();
    if (first.size() != std::size_t(k) || first.front().chunkID != c.copy.ids[qsizetype(best)] ||
        flatLabels.front() != best) {
        state.SkipWithError("the search, the loop and FAISS disagree on the best match");
        return;
    }

    using Clock = std::chrono::steady_clock;
    // search, loop, loop on a worker, FAISS, a streaming read on one thread and
    // in the search's stripes
    constexpr int steps = 6;
    const int stripes = onePass ? 1
                                : std::clamp(int(rows / VectorIndex::Stripes{}.minimumRows), 1,
                                             VectorIndex::Stripes::defaultCount());
    double seconds[steps] = {};
    std::int64_t iteration = 0;
    for (auto _ : state) {
        double taken[steps] = {};
        for (int step = 0; step < steps; ++step) {
            const int which = int((iteration + step) % steps);
            const auto start = Clock::now();
            if (which == 0) {
                auto matches = await(index.search(project, model, c.query, k));
                benchmark::DoNotOptimize(matches.data());
                if (matches.size() != std::size_t(k))
                    state.SkipWithError("wrong match count");
            } else if (which == 1) {
                dotLoop(c.copy.matrix.data(), query.data(), scores.data());
                benchmark::DoNotOptimize(scores.data());
            } else if (which == 2) {
                await(worker.run([&] { dotLoop(c.copy.matrix.data(), query.data(), scores.data()); }));
                benchmark::DoNotOptimize(scores.data());
            } else if (which == 3) {
                flat.search(1, query.data(), k, flatScores.data(), flatLabels.data());
                benchmark::DoNotOptimize(flatLabels.data());
            } else if (which == 4) {
                benchmark::DoNotOptimize(streamRead(c.copy.matrix.data(), c.copy.matrix.size()));
            } else {
                benchmark::DoNotOptimize(streamReadStriped(c.copy.matrix.data(), c.copy.matrix.size(), stripes));
            }
            taken[which] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        for (int i = 0; i < steps; ++i)
            seconds[i] += taken[i];
        state.SetIterationTime(taken[0]);
        ++iteration;
    }
    const double n = double(state.iterations());
    state.SetBytesProcessed(state.iterations() * matrixBytes);
    state.counters["search_ms"] = 1000 * seconds[0] / n;
    state.counters["dot_loop_ms"] = 1000 * seconds[1] / n;
    state.counters["dot_loop_on_worker_ms"] = 1000 * seconds[2] / n;
    state.counters["faiss_flat_ms"] = 1000 * seconds[3] / n;
    state.counters["loop_to_search_ratio"] = seconds[1] / seconds[0];
    state.counters["worker_loop_to_search_ratio"] = seconds[2] / seconds[0];
    state.counters["faiss_to_search_ratio"] = seconds[3] / seconds[0];
    // The floor: the time a streaming read of the scanned bytes takes; 1 would be
    // a search as fast as memory delivers the matrix.
    state.counters["stream_read_ms"] = 1000 * seconds[4] / n;
    state.counters["stream_read_striped_ms"] = 1000 * seconds[5] / n;
    state.counters["stripes"] = stripes;
    state.counters["floor_to_search_ratio"] = seconds[5] / seconds[0];
    state.counters["one_thread_floor_to_loop_ratio"] = seconds[4] / seconds[1];
}

} // namespace

BENCHMARK(BM_VectorIndexSearch)
    ->ArgName("one_pass")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseManualTime();

QT_BENCHMARK_MAIN()
