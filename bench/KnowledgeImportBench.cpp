// Importing a folder of 3,000 small files into a project (scan, kinds and sizes,
// one upsert per file, the reload and the queue request) against the scanner
// alone over the same folder. The ingestion worker is held as during a meeting,
// so only the import itself is timed.
#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/DateCoding.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Knowledge/Ingestion/SourceScanner.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/AsyncTest.h"

#include "QtBenchmarkMain.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Two timed runs share one generated folder of notes, built on first use. The first calls the
// scanner alone; the second sends the same folder through the store into a migrated temporary
// database. Between passes the second cancels queued ingestion and deletes the project's documents
// with the clock stopped, so the next pass inserts again instead of updating rows.
constexpr int fileCount = 3000;

// A folder of `fileCount` notes of a few hundred bytes each.
struct NotesFolder {
    // Must stay declared before `path`: members are initialised in declaration order, and the path
    // is built from this folder.
    QTemporaryDir root;
    QString path;

    NotesFolder()
        : path(root.filePath(QStringLiteral("notes")))
    {
        QDir().mkpath(path);
        // Four copies of 56 bytes give 224 bytes per file, the same in each.
        const QByteArray body = QByteArray("# Note\nThe billing service settles refunds every night.\n").repeated(4);
        for (int i = 0; i < fileCount; ++i) {
            // Padding to four digits keeps names the same length: 7 becomes note-0007.md, and the
            // last is note-2999.md.
            QFile file(path + QStringLiteral("/note-%1.md").arg(i, 4, 10, QLatin1Char('0')));
            if (file.open(QIODevice::WriteOnly))
                file.write(body);
        }
    }
    QUrl url() const { return QUrl::fromLocalFile(path); }
};

NotesFolder& notes()
{
    static NotesFolder folder;
    return folder;
}

void scanOnly(benchmark::State& state)
{
    // Calling notes() here, ahead of the loop, keeps writing the files out of the measured time.
    const QList<QUrl> urls{notes().url()};
    qsizetype found = 0;
    for (auto _ : state) {
        const SourceScanner::Result result = SourceScanner::scan(urls);
        found = result.files.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["files"] = double(found);
}
BENCHMARK(scanOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void importFolder(benchmark::State& state)
{
    const QList<QUrl> urls{notes().url()};
    // Declared before the database so that it is destroyed after it, when the local handle is
    // already released.
    QTemporaryDir folder;
    auto db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
    await(db->migrate(Migrations::all()));
    const QString projectID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    await(db->execute(
        QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, 'P', ?, ?)"),
        {projectID, now, now}));
    AppPreferences preferences(
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    KnowledgeStore::Services services;
    services.readAPIKey = [] { return std::optional<QString>(); };
    services.isMeetingActive = []() -> QCoro::Task<bool> { co_return true; }; // the worker holds its queue
    services.meetingRecheck = std::chrono::milliseconds(60000);
    KnowledgeStore store(KnowledgeRepository{db}, preferences, std::move(services));
    await(store.load(projectID));

    for (auto _ : state) {
        await(store.importURLs(urls));
        state.PauseTiming();
        if (store.documents().size() != std::size_t(fileCount))
            state.SkipWithError("not every file was imported");
        // Queued work is cancelled first, while the document rows it was queued for still exist.
        await(store.ingestion().cancelAll());
        await(db->execute(QStringLiteral("DELETE FROM documents WHERE project_id = ?"), {projectID}));
        state.ResumeTiming();
    }
    state.counters["files"] = double(fileCount);
    // Rate and invert together give seconds per file: 2 passes in 1.2 s are 6,000 files, 5,000 per
    // second, shown as 0.0002 s.
    state.counters["per_file"] = benchmark::Counter(double(state.iterations()) * fileCount,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(importFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

QT_BENCHMARK_MAIN();
