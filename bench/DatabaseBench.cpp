// Database costs that users feel: removing many chunks (re-indexing, deleting a
// project) and loading the embedding matrix for semantic search.
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/AsyncTest.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <random>

namespace {

// Drives a coroutine to its end on the benchmark's thread and hands back its result. The parameter
// takes temporaries only, so a call wraps the database call directly; inside, the named reference
// is an lvalue and has to be moved on to await.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    return await(std::move(task));
}

const QString now = QStringLiteral("2026-12-01T10:00:00.000");

// A migrated database with one project, one document and `chunks` chunks.
std::unique_ptr<Database> makeDatabase(const QString& path, int chunks, bool rowidTrigger = true)
{
    auto db = std::make_unique<Database>(path);
    run(db->migrate(Migrations::all()));
    // The swap comes after the migrations, which create the trigger it drops, and before the
    // inserts, so every chunk deleted later fires the replacement.
    if (!rowidTrigger) {
        // The straightforward trigger, for comparison: it matches the UNINDEXED chunk_id column.
        run(db->executeScript(QStringLiteral(
            "DROP TRIGGER document_chunks_fts_delete;"
            "CREATE TRIGGER document_chunks_fts_delete AFTER DELETE ON document_chunks BEGIN "
            "DELETE FROM documents_fts WHERE chunk_id = old.id; END;")));
    }
    // One arg call fills every '%1', so all three timestamps are equal. The project precedes the
    // document, and both precede the chunks that name them.
    run(db->executeScript(QStringLiteral(
        "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('P', 'P', '%1', '%1');"
        "INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, created_at) "
        "VALUES ('D', 'P', 'Doc', 'file', 'file:///d', 'text', '%1');")
                              .arg(now)));
    std::vector<SQLStatement> batch;
    batch.reserve(chunks);
    for (int i = 0; i < chunks; ++i) {
        // Ids are padded to six digits: i = 42 gives "C000042". The deletes and the embeddings
        // below rebuild ids with the same format, so the three must change together.
        batch.push_back({QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, "
                                        "chunk_index, token_count, content_hash, created_at) "
                                        "VALUES (?, 'D', 'P', ?, ?, 50, 'h', ?)"),
                         {QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0')),
                          QStringLiteral("chunk %1 about topic%2 with a few ordinary words of text").arg(i).arg(i % 97),
                          i, now}});
    }
    run(db->executeBatch(std::move(batch)));
    return db;
}

// Times the removal of `removed` chunks out of `total`. Each iteration builds its own database,
// because the deletes use up the rows. `removed` must be neither zero nor above `total`, or the
// stride between ids breaks down.
void deleteChunks(benchmark::State& state, int total, int removed, bool rowidTrigger)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        auto db = makeDatabase(folder.filePath("bench.sqlite"), total, rowidTrigger);
        std::vector<SQLStatement> deletes;
        // Spreads the deletes evenly over the table: 100,000 chunks with 10,000 removed gives a
        // stride of 10, so C000000, C000010 and so on to C099990.
        for (int i = 0; i < removed; ++i)
            deletes.push_back({QStringLiteral("DELETE FROM document_chunks WHERE id = ?"),
                               {QStringLiteral("C%1").arg(i * (total / removed), 6, 10, QLatin1Char('0'))}});
        state.ResumeTiming();
        run(db->executeBatch(std::move(deletes)));
    }
}

void BM_Delete10kOf100kChunks(benchmark::State& state) { deleteChunks(state, 100000, 10000, true); }
void BM_Delete500Of20kChunks(benchmark::State& state) { deleteChunks(state, 20000, 500, true); }
// Same sizes as the benchmark above, so the difference between the two is the trigger's cost.
void BM_Delete500Of20kChunks_ChunkIdTrigger(benchmark::State& state) { deleteChunks(state, 20000, 500, false); }

// Reading leaves the data as it is, so one database, filled before the loop, serves all
// iterations. A load covers 50,000 x 1,536 floats of 4 bytes, about 307 MB.
void BM_LoadVectorMatrix50kBy1536(benchmark::State& state)
{
    constexpr int rows = 50000;
    constexpr int dims = 1536;
    QTemporaryDir folder;
    auto db = makeDatabase(folder.filePath("bench.sqlite"), rows);
    // A fixed seed, so that each run stores the same vectors.
    std::mt19937 random(7);
    std::normal_distribution<float> value;
    std::vector<SQLStatement> batch;
    for (int i = 0; i < rows; ++i) {
        // May start uninitialized because the loop below writes all 1,536 floats; the blob is
        // their raw bytes, 6,144 per row.
        QByteArray vector(dims * int(sizeof(float)), Qt::Uninitialized);
        auto* floats = reinterpret_cast<float*>(vector.data());
        for (int d = 0; d < dims; ++d)
            floats[d] = value(random);
        batch.push_back({QStringLiteral("INSERT INTO embeddings VALUES (?, 'm', ?, ?, ?)"),
                         {QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0')), dims, vector, now}});
    }
    run(db->executeBatch(std::move(batch)));
    for (auto _ : state) {
        VectorMatrix matrix = run(db->loadVectorMatrix(
            QStringLiteral("SELECT chunk_id, vector FROM embeddings WHERE model_name = ?"), {QStringLiteral("m")}));
        benchmark::DoNotOptimize(matrix.matrix.data());
        // A load that missed rows would look faster than it is, so the count is checked.
        if (matrix.ids.size() != rows)
            state.SkipWithError("wrong row count");
    }
}

} // namespace

// The iteration count is fixed because the library would otherwise choose it from the timed part
// alone, and each iteration also pays for an untimed build of the whole database.
BENCHMARK(BM_Delete10kOf100kChunks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Delete500Of20kChunks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Delete500Of20kChunks_ChunkIdTrigger)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadVectorMatrix50kBy1536)->Unit(benchmark::kMillisecond)->Iterations(5);

QT_BENCHMARK_MAIN()
