// Opening a stored meeting's transcript: the sheet made, its segments read and
// replayed, and the list drawn, for meetings of 200 and 20,000 segments. The
// 200-segment meeting is the reference: compare the two, not absolute times. The
// time is until drawn; the CPU time is the GUI thread's share of it.
// Building the data is not timed.
#include "Core/Models/DateCoding.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "Persistence/Migrations/Migrations.h"
#include "QtBenchmarkMain.h"
#include "support/AsyncTest.h"

#include <QApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Stored {
    QTemporaryDir folder;
    std::shared_ptr<Database> db;
    Meeting meeting;
};

std::unique_ptr<Stored> store(int segments)
{
    auto stored = std::make_unique<Stored>();
    stored->db = std::make_shared<Database>(stored->folder.filePath(QStringLiteral("bench.sqlite")));
    await(stored->db->migrate(Migrations::all()));
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    SQLValues project{now, now};
    await(stored->db->execute(QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) "
                                                      "VALUES ('P', 'Bench', ?, ?)"),
                                       std::move(project)));
    SQLValues meeting{now, now};
    await(stored->db->execute(QStringLiteral("INSERT INTO meetings (id, project_id, title, language, "
                                                      "started_at, status, transcription_provider, created_at) "
                                                      "VALUES ('M', 'P', 'Long', 'en', ?, 'completed', 'deepgram', ?)"),
                                       std::move(meeting)));
    // Two speakers taking turns, one sentence each, five seconds apart.
    SQLValues lines{qint64(segments - 1), now};
    await(stored->db->execute(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                       "INSERT INTO transcript_segments (id, meeting_id, speaker_id, text, language, start_time_ms, "
                       "end_time_ms, created_at) SELECT 'S' || i, 'M', CAST(i % 2 AS TEXT), "
                       "'We go through point ' || i || ' of the plan and agree on the next step.', 'en', "
                       "i * 5000, i * 5000 + 4000, ? FROM n"),
        std::move(lines)));
    stored->meeting = *await(MeetingRepository{stored->db}.find(QStringLiteral("M")));
    return stored;
}

void BM_OpenTranscriptSheet(benchmark::State& state)
{
    const auto stored = store(int(state.range(0)));
    std::size_t lines = 0;
    for (auto _ : state) {
        TranscriptSheet sheet(stored->meeting, MeetingRepository{stored->db}, TranscriptSheet::Tab::transcript);
        sheet.show();
        processEventsUntil([&] { return !sheet.isLoading(); });
        // Laid out and drawn.
        sheet.repaint();
        QApplication::processEvents();
        lines = sheet.lines().size();
    }
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_OpenTranscriptSheet)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

QT_WIDGET_BENCHMARK_MAIN()
