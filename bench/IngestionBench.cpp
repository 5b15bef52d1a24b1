// Indexing through the ingestion service wired as the application wires it:
// embeddings, the graph store and the language model's graph extraction on,
// against fake services that answer at once (vectors of 1,536 values, as the
// program's embedding model gives, and a small graph). What the calling (GUI) thread suffers meanwhile is measured: the worst
// lateness of a 10 ms timer (gui_stall_ms; on a busy machine it holds scheduling
// delays too, so gui_stall_idle_ms gives the same measure over two idle seconds
// before the run) and the most processor time the thread spent between two ticks
// (gui_busy_ms: its longest piece of work, whatever the load).
//
// forcedReindex10MiB: a forced re-index of a 10 MiB Markdown document, the whole
// run and then its stages one by one (extract, chunk, redact and hash, embed,
// store). guiStallBySize: a small Markdown note, the 10 MiB Markdown document and
// a large RTF file (read by the extraction helper) in one run, their GUI figures
// as ratios to the small note's. The database starts empty, so every run
// requests every vector.
#include "Core/Utilities/DiagnosticsLog.h"
#include "Knowledge/Embeddings/OpenAIEmbeddingProvider.h"
#include "Knowledge/Extraction/DocumentExtractor.h"
#include "Knowledge/Ingestion/IngestionService.h"
#include "Knowledge/KnowledgeGraph/AIGraphExtractor.h"
#include "Knowledge/KnowledgeGraph/GraphRepository.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Knowledge/VectorSearch/VectorIndex.h"
#include "Persistence/Database/Database.h"
#include "BenchDatabase.h"
#include "Persistence/Migrations/Migrations.h"
#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "support/AsyncTest.h"
#include "support/FakeOpenAIServer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <optional>
#include <random>
#include <stdexcept>

#include <time.h>

namespace {

constexpr int dimensions = 1536; // text-embedding-3-small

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

// An RTF file as a word processor writes one: a font table, then paragraphs of
// plain text with bold headings and an accented word.
QByteArray rtf(qsizetype bytes)
{
    QByteArray text = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}\n";
    for (int i = 1;; ++i) {
        const QByteArray next = QByteArray("{\\pard\\b Release ") + QByteArray::number(i) +
            "\\b0\\par}\n{\\pard The ingestion worker now processes one document at a time and pauses while a "
            "meeting runs. Documents that fail keep their error message, so the list can show why. The caf\\'e9 "
            "opens at nine.\\par}\n{\\pard Retention rules apply to meetings older than the chosen number of "
            "days.\\par}\n";
        if (text.size() + next.size() + 1 > bytes)
            return text + "}";
        text += next;
    }
}

// The language model's answer to every graph extraction.
const QString graphAnswer = QStringLiteral(
    R"({"entities":[{"name":"Ingestion worker","type":"Module","description":"processes documents"},)"
    R"({"name":"Retention rules","type":"Feature","description":""}],)"
    R"("relationships":[{"source":"Retention rules","target":"Ingestion worker","type":"RELATED_TO","confidence":0.7}]})");

QCoro::Task<GraphExtraction> extractWith(AIGraphExtractor extractor, QString name, DocumentKind kind, QString text,
                                         CancellationToken token)
{
    auto extracting = extractor.extract(std::move(name), kind, std::move(text), std::move(token));
    co_return co_await std::move(extracting);
}

QCoro::Task<> replaceGraph(GraphRepository graph, QString projectID, QString documentID, DocumentKind kind,
                           std::vector<GraphRepository::ChunkRef> chunks, std::optional<GraphExtraction> ai,
                           CancellationToken token)
{
    auto replacing = graph.replaceDocumentGraph(std::move(projectID), std::move(documentID), kind, std::move(chunks),
                                                std::move(ai), std::move(token));
    co_await std::move(replacing);
}

// Waits with a limit and rethrows the task's error (QCoro::waitFor would wait
// forever on either).
template <typename T>
T wait(QCoro::Task<T>&& task)
{
    return await(std::move(task), std::chrono::minutes(10));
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

// One database, the fake services and an ingestion service wired as the
// knowledge store wires it; documents are written to files and indexed with force.
class Rig {
public:
    Rig()
    {
        wait(db->migrate(Migrations::all()));
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        wait(db->execute(QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, 'P', ?, ?)"),
                         {projectID, now, now}));
        server.setResponder(FakeOpenAIServer::Route::embeddings,
                            FakeOpenAIServer::deterministicEmbeddings(dimensions));
        server.setResponder(FakeOpenAIServer::Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
            return FakeOpenAIServer::Answer::json(200, FakeOpenAIServer::completion(graphAnswer));
        });

        IngestionService::Collaborators c;
        c.repository = repository;
        c.vectors = vectors;
        const QUrl base = server.baseAddress();
        c.embedder = [base](QString model) -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
            co_return std::make_shared<OpenAIEmbeddingProvider>(model, QStringLiteral("sk-bench"), base);
        };
        c.isMeetingActive = []() -> QCoro::Task<bool> { co_return false; };
        const IngestionService::Settings copied = settings;
        c.settings = [copied]() -> QCoro::Task<IngestionService::Settings> {
            IngestionService::Settings copy = copied;
            co_return copy;
        };
        const GraphRepository graph{db};
        c.graph = [graph](QString project, QString documentID, DocumentKind kind,
                          std::vector<GraphRepository::ChunkRef> chunks, std::optional<GraphExtraction> ai,
                          CancellationToken token) {
            return replaceGraph(graph, std::move(project), std::move(documentID), kind, std::move(chunks),
                                std::move(ai), std::move(token));
        };
        c.graphExtractor = [base]() -> QCoro::Task<std::optional<IngestionService::GraphExtract>> {
            const AIGraphExtractor extractor{
                std::make_shared<OpenAIProvider>(QStringLiteral("gpt-5.4-nano"), QStringLiteral("sk-bench"), base)};
            co_return IngestionService::GraphExtract(
                [extractor](QString name, DocumentKind kind, QString text, CancellationToken token) {
                    return extractWith(extractor, std::move(name), kind, std::move(text), std::move(token));
                });
        };
        c.diagnostics = &log;
        c.onEvent = [this](const IngestionService::Event& event) {
            finished += event.kind == IngestionService::Event::Kind::finished;
        };
        service = std::make_unique<IngestionService>(std::move(c));

        // The thread's network manager is made at its first request, once per
        // process; that is no part of indexing.
        QElapsedTimer firstRequest;
        firstRequest.start();
        {
            OpenAIEmbeddingProvider warm(settings.embeddingModel, QStringLiteral("sk-bench"), base);
            wait(warm.embed({QStringLiteral("first request")}));
        }
        firstRequestMs = msSince(firstRequest);
        TickWatch idle;
        QElapsedTimer twoSeconds;
        twoSeconds.start();
        while (twoSeconds.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        idleStallMs = idle.worstLateMs;
    }

    ~Rig()
    {
        service.reset();
        db->drain();
    }

    KnowledgeDocument add(const QString& name, const QByteArray& bytes, DocumentKind kind)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        return wait(repository.upsertDocument(projectID, path, kind, bytes.size()));
    }

    struct Figures {
        double totalMs = 0;
        double stallMs = 0;
        double busyMs = 0;
    };

    // One forced run of the document: the time until its finished event, and the
    // GUI thread's figures until the worker has ended, so what the run still frees
    // or closes after that event is counted too.
    Figures index(const KnowledgeDocument& document)
    {
        QElapsedTimer clock;
        clock.start();
        TickWatch watch;
        const int before = finished;
        service->enqueue({document.id}, true);
        while (finished == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double totalMs = msSince(clock);
        const QDeadlineTimer limit(std::chrono::minutes(1));
        while (service->isWorking() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (service->isWorking())
            throw std::runtime_error("the worker did not end after the document's run");
        return {totalMs, watch.worstLateMs, watch.worstBusyMs};
    }

    const IngestionService::Settings settings{Chunker{600, 800, 80}, QStringLiteral("text-embedding-3-small")};
    QTemporaryDir folder;
    std::shared_ptr<Database> db = std::make_shared<Database>(folder.filePath("bench.sqlite"));
    KnowledgeRepository repository{db};
    std::shared_ptr<VectorIndex> vectors = std::make_shared<VectorIndex>(repository);
    const QString projectID = makeIdentifier();
    FakeOpenAIServer server;
    DiagnosticsLog log{folder.filePath("Logs")};
    std::unique_ptr<IngestionService> service;
    int finished = 0;
    double firstRequestMs = 0;
    double idleStallMs = 0;
};

void forcedReindex10MiB(benchmark::State& state)
{
    Rig rig;
    const QByteArray bytes = markdown(10 << 20);
    const KnowledgeDocument document = rig.add(QStringLiteral("handbook.md"), bytes, DocumentKind::markdown);
    const QString path = document.sourceURI;
    const IngestionService::Settings& settings = rig.settings;
    KnowledgeRepository& repository = rig.repository;
    FakeOpenAIServer& server = rig.server;
    const QString projectID = rig.projectID;

    double extractMs = 0, chunkMs = 0, hashMs = 0, embedMs = 0, storeMs = 0, stallMs = 0, busyMs = 0;
    std::size_t chunkCount = 0;
    for (auto _ : state) {
        // The whole run, with the GUI thread's worst timer lateness and busy stretch.
        const Rig::Figures run = rig.index(document);
        stallMs = std::max(stallMs, run.stallMs);
        busyMs = std::max(busyMs, run.busyMs);
        state.SetIterationTime(run.totalMs / 1e3);

        // The same stages one by one.
        state.PauseTiming();
        QElapsedTimer stage;
        stage.start();
        const ExtractedText text = DocumentExtractor::extract(bytes, DocumentKind::markdown, QUrl::fromLocalFile(path));
        extractMs = msSince(stage);
        stage.restart();
        const std::vector<ChunkDraft> drafts = Chunker{settings.chunker}.chunk(text, DocumentKind::markdown);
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
        OpenAIEmbeddingProvider client(settings.embeddingModel, QStringLiteral("sk-bench"), server.baseAddress());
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
    state.counters["gui_stall_idle_ms"] = rig.idleStallMs;
    state.counters["gui_busy_ms"] = busyMs;
    state.counters["first_request_ms"] = rig.firstRequestMs;
}
BENCHMARK(forcedReindex10MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The GUI thread while a small note, a 10 MiB Markdown document and a large RTF
// file are indexed, one after the other in one run; the figures of the two big
// files also as ratios to the small note's.
void guiStallBySize(benchmark::State& state)
{
    Rig rig;
    const KnowledgeDocument small = rig.add(QStringLiteral("note.md"), markdown(4 << 10), DocumentKind::markdown);
    const KnowledgeDocument big = rig.add(QStringLiteral("handbook.md"), markdown(10 << 20), DocumentKind::markdown);
    const KnowledgeDocument rich = rig.add(QStringLiteral("handbook.rtf"), rtf(qsizetype(state.range(0)) << 20),
                                           DocumentKind::richText);
    Rig::Figures smallRun, bigRun, richRun;
    for (auto _ : state) {
        smallRun = rig.index(small);
        bigRun = rig.index(big);
        richRun = rig.index(rich);
        state.SetIterationTime((smallRun.totalMs + bigRun.totalMs + richRun.totalMs) / 1e3);
    }
    const auto ratio = [](double value, double base) { return value / std::max(base, 1.0); };
    state.counters["small_stall_ms"] = smallRun.stallMs;
    state.counters["small_busy_ms"] = smallRun.busyMs;
    state.counters["md10MiB_stall_ms"] = bigRun.stallMs;
    state.counters["md10MiB_busy_ms"] = bigRun.busyMs;
    state.counters["rtf_stall_ms"] = richRun.stallMs;
    state.counters["rtf_busy_ms"] = richRun.busyMs;
    state.counters["md10MiB_stall_x_small"] = ratio(bigRun.stallMs, smallRun.stallMs);
    state.counters["rtf_stall_x_small"] = ratio(richRun.stallMs, smallRun.stallMs);
    state.counters["md10MiB_busy_x_small"] = ratio(bigRun.busyMs, smallRun.busyMs);
    state.counters["rtf_busy_x_small"] = ratio(richRun.busyMs, smallRun.busyMs);
    state.counters["idle_stall_ms"] = rig.idleStallMs;
    state.counters["chat_requests"] = rig.server.requestCount(FakeOpenAIServer::Route::chatCompletions);
}
// The RTF file's size in MiB (the import takes rich text up to 60 MiB).
BENCHMARK(guiStallBySize)->Arg(50)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Queueing every document of a large project at once (Re-index All) on the GUI
// thread, with the worker held so that only the queueing is timed: 3,000 and
// 30,000 ids, the second queued twice (an id already queued keeps its place).
// The time should grow with the ids, not their square.
void enqueueIDs(benchmark::State& state)
{
    QTemporaryDir folder;
    auto db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
    wait(db->migrate(Migrations::all()));
    IngestionService::Collaborators collaborators;
    collaborators.repository = KnowledgeRepository{db};
    QStringList ids;
    for (int i = 0; i < state.range(0); ++i)
        ids << makeIdentifier();
    for (auto _ : state) {
        IngestionService ingestion(collaborators);
        wait(ingestion.hold());
        ingestion.enqueue(ids, false);
        ingestion.enqueue(ids, true);
        benchmark::DoNotOptimize(ingestion.queued().size());
    }
}
BENCHMARK(enqueueIDs)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// Importing a note into a project that already holds 0 or 50,000 chunks with
// their vectors, the project's vectors loaded as after a search: the time until
// the note is indexed (its vectors stored and put into the loaded cache), and the
// semantic search that follows (search_after_ms), which must find the cache warm.
// Neither should grow with the chunks already stored.
void importIntoLargeProject(benchmark::State& state)
{
    Rig rig;
    const int stored = int(state.range(0));
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    wait(rig.db->execute(QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, "
                                        "created_at) VALUES ('BIG', ?, 'Archive', 'file', '/archive', 'text', ?)"),
                         {rig.projectID, now}));
    std::mt19937 random(7);
    BenchDatabase::storeRandomVectors(
        *rig.db, rig.projectID, QStringLiteral("BIG"), stored, dimensions, rig.settings.embeddingModel, random,
        [](int i) { return QStringLiteral("Archived note %1 about the ledger.").arg(i); }, 40, now);
    wait(rig.vectors->warm(rig.projectID, rig.settings.embeddingModel));
    std::normal_distribution<float> value;
    std::vector<float> vector(dimensions);
    for (float& v : vector)
        v = value(random);

    double searchMs = 0;
    int note = 0;
    for (auto _ : state) {
        const KnowledgeDocument document = rig.add(QStringLiteral("note-%1.md").arg(++note), markdown(4000),
                                                   DocumentKind::markdown);
        const Rig::Figures figures = rig.index(document);
        QElapsedTimer clock;
        clock.start();
        const auto matches = wait(rig.vectors->search(rig.projectID, rig.settings.embeddingModel, vector, 15));
        searchMs += msSince(clock);
        benchmark::DoNotOptimize(matches.size());
        state.SetIterationTime(figures.totalMs / 1000.0);
    }
    state.counters["search_after_ms"] = searchMs / double(state.iterations());
}
BENCHMARK(importIntoLargeProject)->Arg(0)->Arg(50000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

QT_BENCHMARK_MAIN();
