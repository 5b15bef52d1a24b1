// A forced re-index of a 10 MiB Markdown document against a fake embeddings
// service that answers at once (vectors of 256 values): the whole run through the
// ingestion service, its stages measured one by one (extract, chunk, redact and
// hash, embed, store), and what the calling (GUI) thread suffers meanwhile:
// the worst lateness of a 10 ms timer (gui_stall_ms; on a busy machine it holds
// scheduling delays too, so gui_stall_idle_ms gives the same measure over two
// idle seconds before the run) and the most processor time the thread spent
// between two ticks (gui_busy_ms: its longest piece of work, whatever the load).
// The database starts empty, so the run requests every vector.
#include "Core/Utilities/DiagnosticsLog.h"
#include "Knowledge/Embeddings/OpenAIEmbeddingProvider.h"
#include "Knowledge/Extraction/DocumentExtractor.h"
#include "Knowledge/Ingestion/IngestionService.h"
#include "Knowledge/VectorSearch/VectorIndex.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "support/FakeOpenAIServer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <optional>

#include <time.h>

namespace {

constexpr int dimensions = 256;

QByteArray markdown(qsizetype utf8Bytes)
{
    const QString section = QString::fromUtf8(
        "## Release %1\n\n"
        "The ingestion worker now processes one document at a time and pauses while a meeting runs. "
        "Documents that fail keep their error message, so the list can show why. "
        "Large folders are listed by git when they live in a repository.\n\n"
        "- Faster keyword search on big projects\n"
        "- Fewer duplicate chunks after a rename\n\n"
        "আমরা শুক্রবারে নতুন সংস্করণ প্রকাশ করব। শিক্ষার্থীরা পরীক্ষার আগে নোট পড়বে।\n\n"
        "### Notes %1\n\n"
        "Retention rules apply to meetings older than the chosen number of days.\n\n");
    QByteArray text = "# Product handbook\n\n";
    for (int i = 1;; ++i) {
        const QByteArray next = section.arg(i).toUtf8();
        if (text.size() + next.size() > utf8Bytes) // within the import limit of 10 MiB
            return text;
        text += next;
    }
}

template <typename T>
T wait(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        result.emplace(co_await std::move(inner));
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!result)
        loop.exec();
    return std::move(*result);
}

void wait(QCoro::Task<>&& task)
{
    QEventLoop loop;
    bool done = false;
    auto runner = [&](QCoro::Task<> inner) -> QCoro::Task<> {
        co_await std::move(inner);
        done = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!done)
        loop.exec();
}

double msSince(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A 10 ms timer on this thread: its worst lateness, and the most processor time
// this thread used between two of its ticks.
class TickWatch {
public:
    TickWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double cpu = threadCpuMs();
            worstLateMs = std::max(worstLateMs, double(m_tick.elapsed() - 10));
            worstBusyMs = std::max(worstBusyMs, cpu - m_cpu);
            m_tick.restart();
            m_cpu = threadCpuMs(); // this handler's own time is not counted
        });
        m_tick.start();
        m_cpu = threadCpuMs();
        m_timer.start();
    }

    double worstLateMs = 0;
    double worstBusyMs = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_tick;
    double m_cpu = 0;
};

void forcedReindex10MiB(benchmark::State& state)
{
    QTemporaryDir folder;
    auto db = std::make_shared<Database>(folder.filePath("bench.sqlite"));
    wait(db->migrate(Migrations::all()));
    const QString projectID = makeIdentifier();
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    wait(db->execute(QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, 'P', ?, ?)"),
                     {projectID, now, now}));
    const QByteArray bytes = markdown(10 << 20);
    const QString path = folder.filePath("handbook.md");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    KnowledgeRepository repository{db};
    const KnowledgeDocument document =
        wait(repository.upsertDocument(projectID, path, DocumentKind::markdown, bytes.size()));

    FakeOpenAIServer server;
    server.setResponder(FakeOpenAIServer::Route::embeddings, FakeOpenAIServer::deterministicEmbeddings(dimensions));
    DiagnosticsLog log(folder.filePath("Logs"));
    const IngestionService::Settings settings{Chunker{600, 800, 80}, QStringLiteral("text-embedding-3-small")};

    int finished = 0;
    IngestionService::Collaborators c;
    c.repository = repository;
    c.vectors = std::make_shared<VectorIndex>(repository);
    c.embedder = [&server](QString model) -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
        co_return std::make_shared<OpenAIEmbeddingProvider>(QStringLiteral("sk-bench"), model, server.baseAddress());
    };
    c.isMeetingActive = []() -> QCoro::Task<bool> { co_return false; };
    c.settings = [settings]() -> QCoro::Task<IngestionService::Settings> {
        IngestionService::Settings copy = settings;
        co_return copy;
    };
    c.diagnostics = &log;
    c.onEvent = [&finished](const IngestionService::Event& event) {
        finished += event.kind == IngestionService::Event::Kind::finished;
    };
    IngestionService service(std::move(c));

    // The thread's network manager is made at its first request, once per
    // process; that is no part of indexing.
    QElapsedTimer firstRequest;
    firstRequest.start();
    {
        OpenAIEmbeddingProvider warm(QStringLiteral("sk-bench"), settings.embeddingModel, server.baseAddress());
        wait(warm.embed({QStringLiteral("first request")}));
    }
    const double firstRequestMs = msSince(firstRequest);
    double idleStallMs = 0;
    {
        TickWatch idle;
        QElapsedTimer twoSeconds;
        twoSeconds.start();
        while (twoSeconds.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        idleStallMs = idle.worstLateMs;
    }

    double extractMs = 0, chunkMs = 0, hashMs = 0, embedMs = 0, storeMs = 0, stallMs = 0, busyMs = 0;
    std::size_t chunkCount = 0;
    for (auto _ : state) {
        // The whole run, with the GUI thread's worst timer lateness and busy stretch.
        QElapsedTimer clock;
        clock.start();
        std::optional<TickWatch> watch(std::in_place);
        const int before = finished;
        service.enqueue({document.id}, true);
        while (finished == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        stallMs = std::max(stallMs, watch->worstLateMs);
        busyMs = std::max(busyMs, watch->worstBusyMs);
        watch.reset();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);

        // The same stages one by one.
        state.PauseTiming();
        QElapsedTimer stage;
        stage.start();
        const ExtractedText text = DocumentExtractor::extract(bytes, DocumentKind::markdown, QUrl::fromLocalFile(path));
        extractMs = msSince(stage);
        stage.restart();
        const std::vector<ChunkDraft> drafts = settings.chunker.chunk(text, DocumentKind::markdown);
        chunkMs = msSince(stage);
        chunkCount = drafts.size();
        stage.restart();
        QStringList texts;
        std::vector<KnowledgeRepository::ChunkInput> inputs;
        for (const ChunkDraft& draft : drafts) {
            texts << IngestionService::embedText(draft, document.name);
            inputs.push_back({draft, IngestionService::sha256Hex(texts.back().toUtf8()),
                              IngestionService::metadata(draft, document)});
        }
        hashMs = msSince(stage);
        stage.restart();
        OpenAIEmbeddingProvider client(QStringLiteral("sk-bench"), settings.embeddingModel, server.baseAddress());
        const std::vector<EmbeddingProvider::Vector> vectors = wait(client.embed(texts));
        embedMs = msSince(stage);
        KnowledgeRepository::ChunkReplacement replacement;
        replacement.documentID = document.id;
        replacement.projectID = projectID;
        replacement.contentHash = IngestionService::sha256Hex(bytes);
        replacement.size = bytes.size();
        replacement.sourcePath = path;
        for (std::size_t i = 0; i < inputs.size(); ++i)
            replacement.embeddings.insert(inputs[i].hash, vectors[i]);
        replacement.chunks = std::move(inputs);
        replacement.model = settings.embeddingModel;
        stage.restart();
        wait(repository.replaceChunks(std::move(replacement)));
        storeMs = msSince(stage);
        state.ResumeTiming();
    }
    state.counters["chunks"] = double(chunkCount);
    state.counters["extract_ms"] = extractMs;
    state.counters["chunk_ms"] = chunkMs;
    state.counters["redact_hash_ms"] = hashMs;
    state.counters["embed_ms"] = embedMs;
    state.counters["store_ms"] = storeMs;
    state.counters["gui_stall_ms"] = stallMs;
    state.counters["gui_stall_idle_ms"] = idleStallMs;
    state.counters["gui_busy_ms"] = busyMs;
    state.counters["first_request_ms"] = firstRequestMs;
}
BENCHMARK(forcedReindex10MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

QT_BENCHMARK_MAIN();
