// Deleting a large project's knowledge, the project itself, and its meeting
// records, on database files of realistic size: 1,000 documents of 100 chunks
// (about 300 words each, a 1,536-float vector each, as the program stores them), a
// graph of 5,000 entities and
// 20,000 relationships, and approved records each superseding the one before and
// indexed as a knowledge document. Erasing everything on the same data is the
// reference: compare the deletions with it, not with absolute times. Building the
// data is not timed.
//
// BM_transcriptWriteDuringDeletion: a running meeting's transcript lines handed
// to the database every 50 ms while a project is deleted; the time is the longest
// a line waited to be stored (the database runs one statement at a time).
#include "BenchDatabase.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/DataMaintenance.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "support/AsyncTest.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <map>
#include <memory>
#include <tuple>

namespace {

using BenchDatabase::batch;
using BenchDatabase::run;

QString words(QRandomGenerator& random, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("w%1 ").arg(random.bounded(20000));
    return text;
}

void flushIfLarge(Database& db, std::vector<SQLStatement>& statements)
{
    if (statements.size() > 20000)
        batch(db, statements);
}

// A project `id` with `chunks` chunks in documents of 100, its graph, one
// meeting and `records` approved records, each superseding the one before.
void fillProject(Database& db, const QString& id, int chunks, int records, QRandomGenerator& random)
{
    run(db, QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, 'Bench', 't', 't')"),
        {id});
    run(db, QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, status, "
                           "transcription_provider, created_at) VALUES (?, ?, 'Weekly', 'en', 't', 'completed', "
                           "'deepgram', 't')"),
        {id + QStringLiteral("-M"), id});
    constexpr int dimensions = 1536; // text-embedding-3-small
    const QByteArray vector(dimensions * 4, '\x3f');
    std::vector<SQLStatement> statements;
    const int documents = chunks / 100;
    for (int d = 0; d < documents; ++d) {
        const QString document = QStringLiteral("%1-D%2").arg(id).arg(d);
        statements.push_back({QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, "
                                             "kind, created_at) VALUES (?, ?, 'Doc', 'file', ?, 'text', 't')"),
                              {document, id, QStringLiteral("file:///%1/doc%2").arg(id).arg(d)}});
        for (int c = 0; c < 100; ++c) {
            const QString chunk = QStringLiteral("%1-C%2").arg(document).arg(c);
            statements.push_back({QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, "
                                                 "chunk_index, token_count, content_hash, created_at) "
                                                 "VALUES (?, ?, ?, ?, ?, 400, 'h', 't')"),
                                  {chunk, document, id, words(random, 300), c}});
            statements.push_back({QStringLiteral("INSERT INTO embeddings (chunk_id, model_name, dimensions, vector, "
                                                 "created_at) VALUES (?, 'm', ?, ?, 't')"),
                                  {chunk, dimensions, vector}});
        }
        flushIfLarge(db, statements);
    }
    const int entities = documents * 5;
    for (int e = 0; e < entities; ++e) {
        statements.push_back({QStringLiteral("INSERT INTO knowledge_entities (id, project_id, entity_type, name, "
                                             "normalized_name, created_at) VALUES (?, ?, 'component', ?, ?, 't')"),
                              {QStringLiteral("%1-E%2").arg(id).arg(e), id, QStringLiteral("Entity%1").arg(e),
                               QStringLiteral("entity%1").arg(e)}});
        const QString document = QStringLiteral("%1-D%2").arg(id).arg(e / 5);
        for (int m = 0; m < 3; ++m) {
            statements.push_back({QStringLiteral("INSERT OR IGNORE INTO entity_mentions (entity_id, chunk_id) "
                                                 "VALUES (?, ?)"),
                                  {QStringLiteral("%1-E%2").arg(id).arg(e),
                                   QStringLiteral("%1-C%2").arg(document).arg(random.bounded(100))}});
        }
    }
    flushIfLarge(db, statements);
    for (int r = 0; r < entities * 4; ++r) {
        statements.push_back({QStringLiteral("INSERT OR IGNORE INTO knowledge_relationships (id, project_id, "
                                             "source_entity_id, target_entity_id, relationship_type, confidence, "
                                             "extraction_method, document_id, created_at) "
                                             "VALUES (?, ?, ?, ?, 'uses', 0.8, 'rules', ?, 't')"),
                              {QStringLiteral("%1-L%2").arg(id).arg(r), id,
                               QStringLiteral("%1-E%2").arg(id).arg(random.bounded(entities)),
                               QStringLiteral("%1-E%2").arg(id).arg(random.bounded(entities)),
                               QStringLiteral("%1-D%2").arg(id).arg(random.bounded(documents))}});
        flushIfLarge(db, statements);
    }
    for (int r = 0; r < records; ++r) {
        const QString record = QStringLiteral("%1-R%2").arg(id).arg(r);
        statements.push_back({QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, "
                                             "status, approval_status, supersedes_id, created_at, updated_at) "
                                             "VALUES (?, ?, ?, 'decision', 'Decision', 'approved', 'approved', ?, "
                                             "'t', 't')"),
                              {record, id, id + QStringLiteral("-M"),
                               r == 0 ? SQLValue::null() : SQLValue(QStringLiteral("%1-R%2").arg(id).arg(r - 1))}});
        statements.push_back({QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, "
                                             "kind, created_at) VALUES (?, ?, 'Decision', 'record', ?, 'record', 't')"),
                              {record + QStringLiteral("-doc"), id, QStringLiteral("record:") + record}});
        flushIfLarge(db, statements);
    }
    batch(db, statements);
}

struct Data {
    QTemporaryDir folder;
    std::shared_ptr<Database> db;
};

// The project "P" with `chunks` chunks and `records` records; with `others`
// chunks, a second project that stays. Each shape is built once per run (over a
// minute at 100,000 chunks) and copied for every deletion, which changes it.
std::unique_ptr<Data> build(int chunks, int records, int others)
{
    struct Built {
        QTemporaryDir folder;
        QString file;
    };
    static std::map<std::tuple<int, int, int>, std::unique_ptr<Built>> built;
    auto& made = built[{chunks, records, others}];
    if (!made) {
        made = std::make_unique<Built>();
        auto db = BenchDatabase::fresh(made->folder);
        QRandomGenerator random(11);
        fillProject(*db, QStringLiteral("P"), chunks, records, random);
        if (others > 0)
            fillProject(*db, QStringLiteral("Other"), others, 0, random);
        run(*db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        made->file = made->folder.filePath(QStringLiteral("bench.sqlite"));
    } // closed here: the file holds everything
    auto data = std::make_unique<Data>();
    const QString copy = data->folder.filePath(QStringLiteral("bench.sqlite"));
    if (!QFile::copy(made->file, copy))
        qFatal("could not copy the benchmark's database");
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    data->db = std::make_shared<Database>(copy);
    return data;
}

void check(benchmark::State& state, Database& db, const QString& sql, qint64 expected)
{
    const auto rows = await(db.query(sql));
    if (rows.empty() || rows.front().integer(QStringLiteral("n")) != expected)
        state.SkipWithError("the deletion left other rows than expected");
}

// One deletion per iteration on freshly built data (not timed), then a count that
// must come out as expected.
void timeDeletion(benchmark::State& state, int chunks, int records, int others,
                  QCoro::Task<> (DataMaintenance::*deletion)(QString) const, const QString& countSQL,
                  qint64 expected)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto data = build(chunks, records, others);
        DataMaintenance maintenance{data->db};
        state.ResumeTiming();

        await((maintenance.*deletion)(QStringLiteral("P")));

        state.PauseTiming();
        check(state, *data->db, countSQL, expected);
        data.reset();
        state.ResumeTiming();
    }
}

// Args: chunks of the project, records, chunks of another project.
void BM_deleteProjectKnowledge(benchmark::State& state)
{
    timeDeletion(state, int(state.range(0)), int(state.range(1)), int(state.range(2)),
                 &DataMaintenance::deleteProjectKnowledge, QStringLiteral("SELECT COUNT(*) AS n FROM documents_fts"),
                 state.range(2));
}
BENCHMARK(BM_deleteProjectKnowledge)
    ->Args({100000, 0, 0})
    ->Args({25000, 0, 75000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_deleteProject(benchmark::State& state)
{
    timeDeletion(state, int(state.range(0)), int(state.range(1)), int(state.range(2)), &DataMaintenance::deleteProject,
                 QStringLiteral("SELECT COUNT(*) AS n FROM document_chunks"), state.range(2));
}
BENCHMARK(BM_deleteProject)->Args({100000, 0, 0})->Args({25000, 0, 75000})->Iterations(1)->Unit(benchmark::kMillisecond);

// Records alone (a project with a few chunks): 1,000 / 2,000 / 4,000 records of
// one superseding chain; the time grows with the records, not their square.
void BM_deleteRecords(benchmark::State& state)
{
    timeDeletion(state, 1000, int(state.range(0)), 0, &DataMaintenance::deleteProjectKnowledge,
                 QStringLiteral("SELECT COUNT(*) AS n FROM meeting_records"), 0);
}
BENCHMARK(BM_deleteRecords)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_eraseAll(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto data = build(100000, 0, 0);
        DataMaintenance maintenance{data->db};
        state.ResumeTiming();

        await(maintenance.eraseAll());

        state.PauseTiming();
        data.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_eraseAll)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_transcriptWriteDuringDeletion(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto data = build(int(state.range(0)), int(state.range(1)), int(state.range(2)));
        run(*data->db, QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) "
                                      "VALUES ('Live', 'Live', 't', 't')"));
        run(*data->db, QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, status, "
                                      "transcription_provider, created_at) VALUES ('LM', 'Live', 'Now', 'en', 't', "
                                      "'active', 'deepgram', 't')"));
        DataMaintenance maintenance{data->db};
        const MeetingRepository meetings{data->db};
        bool deleted = false;
        const bool knowledgeOnly = state.range(3) == 1;
        auto deleting = [](DataMaintenance maintenance, bool knowledgeOnly, bool* deleted) -> QCoro::Task<> {
            if (knowledgeOnly)
                co_await maintenance.deleteProjectKnowledge(QStringLiteral("P"));
            else
                co_await maintenance.deleteProject(QStringLiteral("P"));
            *deleted = true;
        }(maintenance, knowledgeOnly, &deleted);
        state.ResumeTiming();

        // A line every 50 ms, as a meeting speaks, for as long as the deletion runs.
        double worst = 0;
        int lines = 0;
        QElapsedTimer total;
        total.start();
        while (!deleted && total.elapsed() < 600000) {
            TranscriptSegment line;
            line.id = QStringLiteral("line-%1").arg(++lines);
            line.meetingID = QStringLiteral("LM");
            line.text = QStringLiteral("We ship on Friday.");
            line.createdAt = QDateTime::currentDateTimeUtc();
            QElapsedTimer waited;
            waited.start();
            await(meetings.appendSegment(line));
            worst = std::max(worst, double(waited.nsecsElapsed()) / 1e6);
            QEventLoop pause;
            QTimer::singleShot(50, &pause, &QEventLoop::quit);
            pause.exec();
        }
        state.SetIterationTime(worst / 1000.0);
        state.counters["deletion_ms"] = double(total.elapsed());
        state.counters["lines"] = lines;

        state.PauseTiming();
        data.reset();
        state.ResumeTiming();
    }
}
// The worst wait of a transcript line (reported as the time) while a project of
// 100,000 chunks, or one of 25,000 beside another of 75,000, is deleted (last
// argument 0), or only its knowledge (1). SQLite lets a line wait 5 s for a lock
// before it fails; no line may wait that long. Beside 75,000 other chunks the
// deletion goes in batches, so a line waits for one batch: a deletion in one
// transaction would show here as a wait as long as the whole deletion.
BENCHMARK(BM_transcriptWriteDuringDeletion)
    ->ArgNames({"chunks", "records", "others", "knowledge_only"})
    ->Args({100000, 0, 0, 0})
    ->Args({25000, 0, 75000, 0})
    ->Args({100000, 0, 0, 1})
    ->Args({25000, 0, 75000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

QT_BENCHMARK_MAIN()
