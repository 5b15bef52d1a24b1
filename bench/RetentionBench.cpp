// Retention and erase on database files of realistic size: applyRetention
// clearing 200 finished meetings of 500 lines each, and eraseAll of a knowledge
// base of 100,000 indexed chunks. Building the data is not timed.
#include "Core/Models/DateCoding.h"
#include "BenchDatabase.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/DataMaintenance.h"
#include "support/AsyncTest.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <memory>

namespace {

const QDateTime now(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

using BenchDatabase::batch;
using BenchDatabase::run;

QString words(QRandomGenerator& random, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("w%1 ").arg(random.bounded(20000));
    return text;
}

void addProject(Database& db)
{
    const QString created = DateCoding::string(now);
    run(db, QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('P', 'Bench', ?, ?)"),
        {created, created});
}

// 200 old finished meetings with 500 lines each, a knowledge document of 10
// chunks per meeting, `records` meeting records, and 50 recent meetings that stay.
void fillMeetings(Database& db, int records)
{
    QRandomGenerator random(7);
    addProject(db);
    std::vector<SQLStatement> statements;
    for (int m = 0; m < 250; ++m) {
        const QString id = QStringLiteral("M%1").arg(m);
        const QString started = DateCoding::string(m < 200 ? now.addDays(-60) : now.addDays(-1));
        statements.push_back({QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, "
                                             "status, transcription_provider, created_at) "
                                             "VALUES (?, 'P', 'Meeting', 'en', ?, 'completed', 'deepgram', ?)"),
                              {id, started, started}});
        for (int s = 0; s < 500; ++s) {
            statements.push_back({QStringLiteral("INSERT INTO transcript_segments (id, meeting_id, text, language, "
                                                 "start_time_ms, end_time_ms, created_at) VALUES (?, ?, ?, 'en', ?, ?, ?)"),
                                  {QStringLiteral("%1-S%2").arg(id).arg(s), id, words(random, 12), s * 3000,
                                   s * 3000 + 2500, started}});
        }
        const QString document = QStringLiteral("D%1").arg(m);
        statements.push_back({QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, "
                                             "kind, created_at) VALUES (?, 'P', 'Meeting', 'meeting', ?, 'meeting', ?)"),
                              {document, QStringLiteral("meeting:") + id, started}});
        for (int c = 0; c < 10; ++c) {
            statements.push_back({QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, "
                                                 "chunk_index, token_count, content_hash, created_at) "
                                                 "VALUES (?, ?, 'P', ?, ?, 400, 'h', ?)"),
                                  {QStringLiteral("%1-C%2").arg(document).arg(c), document, words(random, 300), c,
                                   started}});
        }
        if (statements.size() > 20000)
            batch(db, statements);
    }
    for (int r = 0; r < records; ++r) {
        statements.push_back({QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, "
                                             "status, approval_status, source_segment_id, created_at, updated_at) "
                                             "VALUES (?, 'P', ?, 'decision', 'Decision', 'open', 'approved', ?, 't', 't')"),
                              {QStringLiteral("R%1").arg(r), QStringLiteral("M%1").arg(r % 250),
                               QStringLiteral("M%1-S%2").arg(r % 250).arg(r % 500)}});
    }
    batch(db, statements);
}

void BM_applyRetention(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        auto db = BenchDatabase::fresh(folder);
        fillMeetings(*db, int(state.range(0)));
        DataMaintenance maintenance{db};
        state.ResumeTiming();

        const auto result = await(maintenance.applyRetention(30, std::nullopt, now));

        state.PauseTiming();
        if (result.transcripts != 200)
            state.SkipWithError("unexpected number of cleared meetings");
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_applyRetention)->Arg(0)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);

// 100,000 chunks of about 300 words in 1,000 documents, each with a 384-float embedding.
void fillKnowledge(Database& db)
{
    QRandomGenerator random(11);
    addProject(db);
    const QByteArray vector(384 * 4, '\x3f');
    std::vector<SQLStatement> statements;
    for (int d = 0; d < 1000; ++d) {
        const QString document = QStringLiteral("D%1").arg(d);
        statements.push_back({QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, "
                                             "kind, created_at) VALUES (?, 'P', 'Doc', 'file', ?, 'text', 't')"),
                              {document, QStringLiteral("file:///doc%1").arg(d)}});
        for (int c = 0; c < 100; ++c) {
            const QString chunk = QStringLiteral("%1-C%2").arg(document).arg(c);
            statements.push_back({QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, "
                                                 "chunk_index, token_count, content_hash, created_at) "
                                                 "VALUES (?, ?, 'P', ?, ?, 400, 'h', 't')"),
                                  {chunk, document, words(random, 300), c}});
            statements.push_back({QStringLiteral("INSERT INTO embeddings (chunk_id, model_name, dimensions, vector, "
                                                 "created_at) VALUES (?, 'm', 384, ?, 't')"),
                                  {chunk, vector}});
        }
        if (statements.size() > 20000)
            batch(db, statements);
    }
    batch(db, statements);
    run(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void BM_eraseAll(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        auto db = BenchDatabase::fresh(folder);
        fillKnowledge(*db);
        DataMaintenance maintenance{db};
        state.ResumeTiming();

        await(maintenance.eraseAll());

        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_eraseAll)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

QT_BENCHMARK_MAIN()
