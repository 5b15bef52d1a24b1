// One hybrid knowledge search over 100,000 chunks (generated text, 1,536-value
// vectors, 5,000 entities, 20,000 relationships; tests/support/KnowledgeCorpus),
// all three paths on, with an in-process embedder: the whole search with the
// vector and entity caches empty (cold) and loaded (warm), and each stage alone
// with the inputs the search gives it. Reference: the same keyword expression as a bare
// full-text MATCH without the project condition. Building the data is not timed.
#include "Knowledge/Retrieval/KnowledgeSearch.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/AsyncTest.h"
#include "support/KnowledgeCorpus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int dimensions = 1536;
const QString question = u"How does w12 relate to w345 and w999 in Entity42 rollout?"_s;

// A fixed unit vector per text.
class InProcessEmbedder final : public EmbeddingProvider {
public:
    QString model() const override { return u"bench-embedding"_s; }
    QCoro::Task<std::vector<Vector>> embed(QStringList texts, CancellationToken) override
    {
        std::vector<Vector> result;
        for (const QString& text : texts) {
            std::mt19937 random(uint32_t(qHash(text)));
            std::normal_distribution<float> component(0.0f, 1.0f);
            Vector vector(dimensions);
            double norm = 0;
            for (float& value : vector) {
                value = component(random);
                norm += double(value) * value;
            }
            for (float& value : vector)
                value = float(value / std::sqrt(norm));
            result.push_back(std::move(vector));
        }
        co_return result;
    }
};

struct Fixture {
    QTemporaryDir folder;
    std::shared_ptr<Database> db;
    KnowledgeCorpus::Corpus corpus;
    std::shared_ptr<VectorIndex> vectors;
    std::shared_ptr<EntityIndex> entities;
    std::shared_ptr<InProcessEmbedder> embedder = std::make_shared<InProcessEmbedder>();

    KnowledgeSearch search() const
    {
        KnowledgeSearch s;
        s.repository = KnowledgeRepository{db};
        s.vectors = vectors;
        s.embedder = [e = embedder]() -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> { co_return e; };
        s.limits = {15, 15, 15, 8, 2, 0.3f};
        s.graph = GraphRepository{db};
        s.entities = entities;
        return s;
    }

    // What the knowledge store holds warm for the project: its vectors and entities.
    void warm() const
    {
        await(vectors->warm(corpus.projectID, embedder->model()));
        await(entities->warm(corpus.projectID));
    }
};

std::unique_ptr<Fixture> makeFixture(int chunks)
{
    auto f = std::make_unique<Fixture>();
    f->db = std::make_shared<Database>(f->folder.filePath(u"bench.sqlite"_s));
    await(f->db->migrate(Migrations::all()));
    // The graph grows with the chunks: 5,000 entities and 20,000 relationships at 100,000.
    f->corpus = KnowledgeCorpus::generate(f->db, KnowledgeCorpus::Scale{chunks, dimensions, chunks / 20, chunks / 5},
                                          u"bench-embedding"_s);
    f->vectors = std::make_shared<VectorIndex>(KnowledgeRepository{f->db});
    f->entities = std::make_shared<EntityIndex>(GraphRepository{f->db});
    return f;
}

// Built on first use; destroyed at exit, which removes its folder (about 1 GB).
Fixture& fixture()
{
    static std::unique_ptr<Fixture> made = makeFixture(100000);
    return *made;
}

// The smaller projects of the growth series, each built on first use and
// dropped before the next is built.
Fixture& fixtureOf(int chunks)
{
    if (chunks == 100000)
        return fixture();
    static std::pair<int, std::unique_ptr<Fixture>> made;
    if (made.first != chunks) {
        made.second.reset();
        made = {chunks, makeFixture(chunks)};
    }
    return *made.second;
}

void BM_SearchCold(benchmark::State& state)
{
    Fixture& f = fixture();
    const KnowledgeSearch search = f.search();
    for (auto _ : state) {
        f.vectors->invalidate();
        f.entities->invalidate();
        const auto outcome = await(search.search(question, f.corpus.projectID));
        benchmark::DoNotOptimize(outcome.hits.size());
    }
}
BENCHMARK(BM_SearchCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchWarm(benchmark::State& state)
{
    Fixture& f = fixture();
    const KnowledgeSearch search = f.search();
    f.warm();
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto outcome = await(search.search(question, f.corpus.projectID));
        hits = outcome.hits.size();
    }
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_SearchWarm)->Unit(benchmark::kMillisecond);

// Drops the database file from the page cache, as after a restart: what the
// first search reads comes from the disk.
void evictFromPageCache(const QString& path)
{
    for (const QString& file : {path, path + u"-wal"_s}) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd); // dirty pages cannot be dropped
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The first search after opening a project of 100,000 chunks with the file out
// of the page cache: opening warms the project's vectors and entities without
// waiting (as the knowledge store does), and the search starts at once. The time
// runs from the opening to the search's answer; "warm_search_ms" is the next
// search on the same indexes, for the ratio.
void BM_FirstSearchAfterOpening(benchmark::State& state)
{
    Fixture& f = fixture();
    await(f.db->query(u"PRAGMA wal_checkpoint(TRUNCATE)"_s));
    const QString path = f.folder.filePath(u"bench.sqlite"_s);
    const QString model = f.embedder->model();
    double warmMs = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto db = std::make_shared<Database>(path);
            KnowledgeSearch search = f.search();
            search.repository = KnowledgeRepository{db};
            search.graph = GraphRepository{db};
            search.vectors = std::make_shared<VectorIndex>(KnowledgeRepository{db});
            search.entities = std::make_shared<EntityIndex>(GraphRepository{db});
            evictFromPageCache(path);
            state.ResumeTiming();

            auto warmingVectors = search.vectors->warm(f.corpus.projectID, model);
            auto warmingEntities = search.entities->warm(f.corpus.projectID);
            hits = await(search.search(question, f.corpus.projectID), std::chrono::minutes(2)).hits.size();

            state.PauseTiming();
            await(std::move(warmingVectors), std::chrono::minutes(2));
            await(std::move(warmingEntities), std::chrono::minutes(2));
            QElapsedTimer warm;
            warm.start();
            benchmark::DoNotOptimize(await(search.search(question, f.corpus.projectID)).hits.size());
            warmMs += double(warm.nsecsElapsed()) / 1e6;
        }
        state.ResumeTiming();
    }
    state.counters["hits"] = double(hits);
    state.counters["warm_search_ms"] = warmMs / double(state.iterations());
}
BENCHMARK(BM_FirstSearchAfterOpening)->Unit(benchmark::kMillisecond)->Iterations(3);

// The load alone, the same way: a fresh connection, the file out of the page
// cache, the project's vectors loaded. Against the floor below.
void BM_VectorLoadAfterOpening(benchmark::State& state)
{
    Fixture& f = fixture();
    await(f.db->query(u"PRAGMA wal_checkpoint(TRUNCATE)"_s));
    const QString path = f.folder.filePath(u"bench.sqlite"_s);
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto db = std::make_shared<Database>(path);
            VectorIndex index{KnowledgeRepository{db}};
            evictFromPageCache(path);
            state.ResumeTiming();
            await(index.warm(f.corpus.projectID, f.embedder->model()), std::chrono::minutes(2));
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VectorLoadAfterOpening)->Unit(benchmark::kMillisecond)->Iterations(3);

// The I/O floor of that load: the pages it must read (the embeddings table with
// its overflow pages, the project's chunk rows and the indexes the query walks),
// read cold by `threads` threads in 8 MiB slices of the file that hold any of
// them, in file order. One thread is what a `cat` of those bytes costs; several
// keep the disk's queue full. "read_mb" is what was read, "file_mb" the file.
void BM_ColdReadFloor(benchmark::State& state)
{
    Fixture& f = fixture();
    await(f.db->query(u"PRAGMA wal_checkpoint(TRUNCATE)"_s));
    const QString path = f.folder.filePath(u"bench.sqlite"_s);
    constexpr qint64 slice = qint64(8) << 20;
    // The slices that hold a page of what the load reads (dbstat walks every
    // page of the named b-trees, overflow pages included).
    std::vector<bool> needed;
    const auto pages = await(f.db->query(
        u"SELECT pageno, pgsize FROM dbstat WHERE name IN ('embeddings', 'sqlite_autoindex_embeddings_1', "
        u"'idx_embeddings_model', 'document_chunks', 'idx_chunks_project')"_s),
        std::chrono::minutes(5));
    for (const SQLRow& row : pages) {
        const qint64 page = row.integer(u"pageno"_s).value_or(1) - 1;
        const qint64 at = page * row.integer(u"pgsize"_s).value_or(4096) / slice;
        if (std::size_t(at) >= needed.size())
            needed.resize(std::size_t(at) + 1, false);
        needed[std::size_t(at)] = true;
    }
    std::vector<qint64> slices;
    for (std::size_t i = 0; i < needed.size(); ++i) {
        if (needed[i])
            slices.push_back(qint64(i) * slice);
    }
    const int threads = int(state.range(0));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        evictFromPageCache(path);
        state.ResumeTiming();
        std::atomic<std::size_t> next{0};
        std::atomic<std::int64_t> read{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t) {
            readers.emplace_back([&] {
                std::vector<char> buffer(static_cast<std::size_t>(slice));
                for (std::size_t i = next++; i < slices.size(); i = next++) {
                    qint64 done = 0;
                    while (done < slice) {
                        const ssize_t got = ::pread(fd, buffer.data() + done, std::size_t(slice - done),
                                                    off_t(slices[i] + done));
                        if (got <= 0)
                            break;
                        done += got;
                    }
                    read += done;
                }
            });
        }
        for (std::thread& reader : readers)
            reader.join();
        bytes = read;
    }
    ::close(fd);
    state.counters["read_mb"] = double(bytes) / 1e6;
    state.counters["file_mb"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_ColdReadFloor)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The warm search as the project grows (chunks, with entities and relationships
// in proportion): the time should grow no faster than the data.
void BM_SearchWarmGrowth(benchmark::State& state)
{
    Fixture& f = fixtureOf(int(state.range(0)));
    const KnowledgeSearch search = f.search();
    f.warm();
    for (auto _ : state)
        benchmark::DoNotOptimize(await(search.search(question, f.corpus.projectID)).hits.size());
}
BENCHMARK(BM_SearchWarmGrowth)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- Stages, each with the inputs the whole search gives it.

void BM_StageKeyword(benchmark::State& state)
{
    Fixture& f = fixture();
    const KnowledgeRepository repository{f.db};
    const QString expression = *KnowledgeSearch::ftsExpression(question);
    for (auto _ : state)
        benchmark::DoNotOptimize(await(repository.keywordSearch(f.corpus.projectID, expression, 15)).size());
}
BENCHMARK(BM_StageKeyword)->Unit(benchmark::kMillisecond);

// The reference: the same expression without the project condition.
void BM_KeywordBareMatch(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString expression = *KnowledgeSearch::ftsExpression(question);
    for (auto _ : state) {
        SQLValues bindings{expression, qint64(15)};
        benchmark::DoNotOptimize(await(f.db->query(u"SELECT chunk_id FROM documents_fts WHERE documents_fts MATCH ?\n"
                                                   u"ORDER BY bm25(documents_fts, 0, 0, 2.0, 1.0) LIMIT ?"_s,
                                                   std::move(bindings)))
                                     .size());
    }
}
BENCHMARK(BM_KeywordBareMatch)->Unit(benchmark::kMillisecond);

void BM_StageEmbedding(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(await(f.embedder->embed({question}, {})).size());
}
BENCHMARK(BM_StageEmbedding)->Unit(benchmark::kMillisecond);

void BM_StageVectorSearch(benchmark::State& state)
{
    Fixture& f = fixture();
    await(f.vectors->warm(f.corpus.projectID, f.embedder->model()));
    const auto query = await(f.embedder->embed({question}, {})).front();
    for (auto _ : state)
        benchmark::DoNotOptimize(await(f.vectors->search(f.corpus.projectID, f.embedder->model(), query, 15)).size());
}
BENCHMARK(BM_StageVectorSearch)->Unit(benchmark::kMillisecond);

void BM_StageVectorLoad(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.vectors->invalidate();
        await(f.vectors->warm(f.corpus.projectID, f.embedder->model()));
    }
}
BENCHMARK(BM_StageVectorLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// Seeds (from the held entities), relationships, expansion and the chunk lookups
// of each hop.
void BM_StageGraph(benchmark::State& state)
{
    Fixture& f = fixture();
    const GraphRepository graph{f.db};
    f.warm();
    std::size_t chunks = 0;
    for (auto _ : state) {
        const auto seeds = await(f.entities->seeds(f.corpus.projectID, question));
        QStringList seedIDs;
        for (const auto& seed : seeds)
            seedIDs << seed.id;
        // The relationships of the entities reached so far, level by level, as the search reads them.
        GraphRepository::Expansion expansion;
        QStringList reached = seedIDs;
        for (int hop = 1; hop <= 2; ++hop) {
            expansion = GraphRepository::expand(seedIDs, await(graph.edgesTouching(f.corpus.projectID, reached)), hop);
            for (auto it = expansion.entityHop.cbegin(); it != expansion.entityHop.cend(); ++it) {
                if (it.value() == hop)
                    reached << it.key();
            }
        }
        chunks = 0;
        for (int hop = 0; hop <= 2; ++hop) {
            QStringList level;
            for (auto it = expansion.entityHop.cbegin(); it != expansion.entityHop.cend(); ++it) {
                if (it.value() == hop)
                    level << it.key();
            }
            chunks += std::size_t(await(graph.chunksMentioning(level, f.corpus.projectID, 15)).size());
        }
    }
    state.counters["graph_chunks"] = double(chunks);
}
BENCHMARK(BM_StageGraph)->Unit(benchmark::kMillisecond);

// The graph stage's parts: the entity load (what a search without held
// entities reads), the relationship load, the walk.
void BM_GraphEntities(benchmark::State& state)
{
    Fixture& f = fixture();
    const GraphRepository graph{f.db};
    for (auto _ : state)
        benchmark::DoNotOptimize(await(graph.entities(f.corpus.projectID, false)).size());
}
BENCHMARK(BM_GraphEntities)->Unit(benchmark::kMillisecond);

void BM_GraphRelationships(benchmark::State& state)
{
    Fixture& f = fixture();
    const GraphRepository graph{f.db};
    for (auto _ : state)
        benchmark::DoNotOptimize(await(graph.edges(f.corpus.projectID, std::nullopt)).size());
}
BENCHMARK(BM_GraphRelationships)->Unit(benchmark::kMillisecond);

// What the search reads instead: the seeds' relationships, then those of the
// seeds and their neighbours.
void BM_GraphRelationshipsOfTheWalk(benchmark::State& state)
{
    Fixture& f = fixture();
    const GraphRepository graph{f.db};
    QStringList seedIDs;
    for (const auto& seed : KnowledgeSearch::seeds(question, await(graph.entities(f.corpus.projectID, false))))
        seedIDs << seed.id;
    for (auto _ : state) {
        const auto first = await(graph.edgesTouching(f.corpus.projectID, seedIDs));
        const GraphRepository::Expansion expansion = GraphRepository::expand(seedIDs, first, 1);
        const QStringList reached = expansion.entityHop.keys();
        benchmark::DoNotOptimize(await(graph.edgesTouching(f.corpus.projectID, reached)).size());
    }
}
BENCHMARK(BM_GraphRelationshipsOfTheWalk)->Unit(benchmark::kMillisecond);

void BM_GraphSeedsAndWalk(benchmark::State& state)
{
    Fixture& f = fixture();
    const GraphRepository graph{f.db};
    const auto entities = await(graph.entities(f.corpus.projectID, false));
    const auto edges = await(graph.edges(f.corpus.projectID, std::nullopt));
    for (auto _ : state) {
        QStringList seedIDs;
        for (const auto& seed : KnowledgeSearch::seeds(question, entities))
            seedIDs << seed.id;
        benchmark::DoNotOptimize(GraphRepository::expand(seedIDs, edges, 2).path.size());
    }
}
BENCHMARK(BM_GraphSeedsAndWalk)->Unit(benchmark::kMillisecond);

// Realistic lists: two keyword, two semantic and one graph list of 15 ids.
std::vector<QStringList> sampleLists()
{
    std::vector<QStringList> lists(5);
    for (int list = 0; list < 5; ++list) {
        for (int i = 0; i < 15; ++i)
            lists[std::size_t(list)] << u"CHUNK-%1"_s.arg((list * 7 + i * 3) % 60);
    }
    return lists;
}

void BM_StageFusion(benchmark::State& state)
{
    const auto lists = sampleLists();
    for (auto _ : state)
        benchmark::DoNotOptimize(KnowledgeSearch::reciprocalRankFusion(lists, 60).size());
}
BENCHMARK(BM_StageFusion)->Unit(benchmark::kMicrosecond);

QStringList fusedIDs(Fixture& f)
{
    QStringList ids;
    for (auto it = f.corpus.labels.cbegin(); it != f.corpus.labels.cend() && ids.size() < 24; ++it)
        ids << it.key();
    return ids;
}

void BM_StageHitLoad(benchmark::State& state)
{
    Fixture& f = fixture();
    const KnowledgeRepository repository{f.db};
    const QStringList ids = fusedIDs(f);
    for (auto _ : state)
        benchmark::DoNotOptimize(await(repository.hits(ids, f.corpus.projectID)).size());
}
BENCHMARK(BM_StageHitLoad)->Unit(benchmark::kMillisecond);

void BM_StageWeighting(benchmark::State& state)
{
    Fixture& f = fixture();
    const KnowledgeSearch search = f.search();
    const auto loaded = await(KnowledgeRepository{f.db}.hits(fusedIDs(f), f.corpus.projectID));
    std::vector<KnowledgeHit> hits;
    for (const KnowledgeHit& hit : loaded)
        hits.push_back(hit);
    for (auto _ : state) {
        std::vector<KnowledgeHit> weighted = hits;
        for (KnowledgeHit& hit : weighted)
            hit.score = 0.01 * search.weight(hit);
        std::stable_sort(weighted.begin(), weighted.end(),
                         [](const KnowledgeHit& a, const KnowledgeHit& b) { return a.score > b.score; });
        benchmark::DoNotOptimize(weighted.data());
    }
}
BENCHMARK(BM_StageWeighting)->Unit(benchmark::kMicrosecond);

} // namespace

QT_BENCHMARK_MAIN();
