#include "Knowledge/Ingestion/IngestionService.h"

#include "Core/Models/AudioChannel.h"
#include "Core/Utilities/CancellableSleep.h"
#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Core/Utilities/OperationCancelled.h"
#include "Core/Utilities/PathExtension.h"
#include "Core/Utilities/RawEnum.h"
#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Intelligence/Providers/AIError.h"
#include "Knowledge/Extraction/DocumentExtractor.h"
#include "Knowledge/Extraction/ExtractionError.h"
#include "Knowledge/Extraction/ExtractionMessage.h"
#include "Knowledge/Ingestion/SourceScanner.h"
#include "Knowledge/KnowledgeGraph/AIGraphExtractor.h"
#include "Knowledge/VectorSearch/VectorIndex.h"
#include "Persistence/Database/DatabaseError.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The worker and the processing of one document. Everything here runs on the
// service's thread except the jobs handed to `onPool`.

namespace {

constexpr int embedSlice = 64;

// Reading, extraction, chunking, redaction, hashing: work that takes a while on
// a big document runs here, below the priority of interactive work.
QThreadPool& cpuPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool; // lives as long as the process
        created->setThreadPriority(QThread::LowPriority);
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
        return created;
    }();
    return *pool;
}

// Runs `job` on the pool and resumes the caller on its own thread with the result
// or the job's exception.
template <typename F>
auto onPool(F job) -> QCoro::Task<std::invoke_result_t<F>>
{
    return SerialExecutor::onPool(cpuPool(), std::move(job));
}

// Runs `job` on the pool like `onPool`, but stops waiting for it once the token
// is cancelled (OperationCancelled): a long step that cannot look at the token
// (a whole-text redaction, the chunker) never holds a cancel or a quit. The job
// then runs to its end by itself and its result is dropped on the pool, so a job
// must own (or share) everything it reads.
template <typename F>
auto onPool(F job, const CancellationToken& token) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    token.throwIfCancelled();
    struct Outcome {
        std::mutex mutex;
        bool settled = false;
        QPromise<R> promise;
    };
    auto outcome = std::make_shared<Outcome>();
    QFuture<R> future = outcome->promise.future();
    outcome->promise.start();
    const int callback = token.onCancel([outcome] {
        std::lock_guard lock(outcome->mutex);
        if (std::exchange(outcome->settled, true))
            return;
        outcome->promise.setException(std::make_exception_ptr(OperationCancelled()));
        outcome->promise.finish();
    });
    cpuPool().start([outcome, job = std::move(job)]() mutable {
        // Whatever comes first, the job's end or the cancel, settles the promise.
        const auto settle = [&outcome](auto&& deliver) {
            std::lock_guard lock(outcome->mutex);
            if (std::exchange(outcome->settled, true))
                return;
            deliver();
            outcome->promise.finish();
        };
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                settle([] {});
            } else {
                R result = job(); // dropped here when nobody waits for it any more
                settle([&] { outcome->promise.addResult(std::move(result)); });
            }
        } catch (...) {
            settle([&outcome, failure = std::current_exception()] { outcome->promise.setException(failure); });
        }
    });
    struct Unregister {
        CancellationToken token;
        int id;
        ~Unregister() { token.removeCallback(id); }
    } unregister{token, callback};
    auto waiting = SerialExecutor::awaitFuture(std::move(future));
    co_return co_await std::move(waiting);
}

// Hands the last reference to a run's bulk data (tens of thousands of chunk
// texts for a big document) to the pool, so freeing it never holds up the
// service's thread, also when a run ends early with an error.
template <typename T>
class PoolOwned {
public:
    explicit PoolOwned(std::shared_ptr<T> value)
        : m_value(std::move(value))
    {
    }
    ~PoolOwned()
    {
        if (m_value)
            cpuPool().start([value = std::move(m_value)]() mutable { value.reset(); });
    }
    PoolOwned(const PoolOwned&) = delete;
    PoolOwned& operator=(const PoolOwned&) = delete;

    const std::shared_ptr<T>& get() const { return m_value; }
    T* operator->() const { return m_value.get(); }
    T& operator*() const { return *m_value; }

private:
    std::shared_ptr<T> m_value;
};

bool takesAIGraph(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::markdown:
    case DocumentKind::text:
    case DocumentKind::pdf:
    case DocumentKind::richText:
    case DocumentKind::meeting: return true;
    default: return false;
    }
}

// One chunk ready to store.
struct Prepared {
    ChunkDraft draft;
    QString hash;
    QString metadataJSON;
    QString embedText;
};

} // namespace

namespace {

// The documents waiting, first in first out, each at most once: (id, force)
// entries in a list, found by id through a hash, so queueing tens of thousands of
// ids (re-indexing everything) costs one lookup each instead of a walk.
class DocumentQueue {
public:
    using Entry = std::pair<QString, bool>;

    bool empty() const { return m_entries.empty(); }
    // An id already queued keeps its place; a forced run stays forced.
    void pushBack(const QString& id, bool force)
    {
        const auto found = m_byID.constFind(id);
        if (found != m_byID.constEnd()) {
            (*found)->second = (*found)->second || force;
            return;
        }
        m_entries.emplace_back(id, force);
        m_byID.insert(id, std::prev(m_entries.end()));
    }
    // To the front, merged with a queued entry of the same id.
    void pushFront(Entry entry)
    {
        const auto found = m_byID.constFind(entry.first);
        if (found != m_byID.constEnd()) {
            entry.second = entry.second || (*found)->second;
            m_entries.erase(*found);
        }
        m_entries.push_front(std::move(entry));
        m_byID.insert(m_entries.front().first, m_entries.begin());
    }
    Entry popFront()
    {
        Entry entry = std::move(m_entries.front());
        m_entries.pop_front();
        m_byID.remove(entry.first);
        return entry;
    }
    void remove(const QString& id)
    {
        const auto found = m_byID.constFind(id);
        if (found == m_byID.constEnd())
            return;
        m_entries.erase(*found);
        m_byID.erase(found);
    }
    void clear()
    {
        m_entries.clear();
        m_byID.clear();
    }
    std::vector<Entry> entries() const { return {m_entries.begin(), m_entries.end()}; }

private:
    std::list<Entry> m_entries;
    QHash<QString, std::list<Entry>::iterator> m_byID;
};

} // namespace

struct IngestionService::Core {
    struct Worker {
        CancellationToken token;
        QPromise<void> ended;
        // The entry being processed; kept when a cancellation cut its run short.
        std::optional<std::pair<QString, bool>> current;
        bool discardInterrupted = false; // cancelAll: the cut-short entry is not queued again
    };

    Collaborators c;
    DocumentQueue queue;
    std::shared_ptr<Worker> worker;
    int holds = 0;       // while above zero no worker starts
    bool paused = false; // the last pause event said "paused"; a later worker reports the resume
    bool alive = true;   // false once the service is gone: nothing more is reported
    QString stalled;     // what stopped the queue (a full disk); empty while it runs
    std::chrono::milliseconds nextRetry{0}; // the wait after the next full-disk failure
    std::optional<CancellationToken> wake;  // ends the wait of a stalled worker early

    void emitEvent(const Event& event) const
    {
        if (alive && c.onEvent)
            c.onEvent(event);
    }
    void log(const QString& line) const
    {
        if (alive && c.diagnostics)
            c.diagnostics->write(line);
    }
};

namespace {

using Core = IngestionService::Core;
using Event = IngestionService::Event;

QCoro::Task<> drain(std::shared_ptr<Core> core, std::shared_ptr<Core::Worker> worker);

void startWorkerIfNeeded(const std::shared_ptr<Core>& core)
{
    // A running worker takes new entries; a cancelled one takes none, and the
    // entries queued meanwhile get a fresh worker once it has ended.
    if (core->worker || core->holds > 0)
        return;
    auto worker = std::make_shared<Core::Worker>();
    worker->ended.start();
    core->worker = worker;
    // Started from the event loop, so `enqueue` returns before any work.
    std::weak_ptr<Core> weak = core;
    QTimer::singleShot(0, [weak, worker] {
        if (std::shared_ptr<Core> strong = weak.lock())
            drain(std::move(strong), worker); // runs on by itself
        else
            worker->ended.finish();
    });
}

QCoro::Task<> finishJob(const std::shared_ptr<Core>& core, const std::optional<QString>& jobID, QString status,
                        std::optional<QString> error)
{
    if (!jobID)
        co_return;
    try {
        auto finishing = core->c.repository.finishJob(*jobID, std::move(status), std::move(error));
        co_await std::move(finishing);
    } catch (...) {
        // Job rows are bookkeeping.
    }
}

QCoro::Task<std::optional<QString>> meetingTranscript(std::shared_ptr<Core> core, QString meetingID)
{
    if (!core->c.meetings)
        co_return std::nullopt;
    std::vector<TranscriptSegment> segments;
    try {
        auto loading = core->c.meetings->segments(meetingID);
        segments = co_await std::move(loading);
    } catch (...) {
        co_return std::nullopt;
    }
    if (segments.empty())
        co_return std::nullopt;
    auto build = [segments = std::move(segments)] { return IngestionService::transcriptText(segments); };
    auto text = onPool(std::move(build));
    co_return co_await std::move(text);
}

// True when a cancellation cut the language-model extraction short.
QCoro::Task<bool> buildGraph(std::shared_ptr<Core> core, KnowledgeDocument document,
                             std::vector<GraphRepository::ChunkRef> refs, QString text, CancellationToken token)
{
    bool cutShort = false;
    std::optional<GraphExtraction> ai;
    if (takesAIGraph(document.kind) && core->c.graphExtractor) {
        std::optional<IngestionService::GraphExtract> extractor;
        try {
            auto asking = core->c.graphExtractor();
            extractor = co_await std::move(asking);
        } catch (...) {
            extractor.reset();
        }
        if (extractor && *extractor) {
            std::exception_ptr failure;
            try {
                auto extracting = (*extractor)(document.name, document.kind, text, token);
                ai = co_await std::move(extracting);
            } catch (const OperationCancelled&) {
                // The chunks and the rules' graph are kept; the run counts as
                // cancelled, so the document stays pending for a whole run.
                cutShort = true;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                core->log(QStringLiteral("Graph extraction failed: kind=") + toRaw(document.kind) +
                          QStringLiteral(" error=") + describeError(failure));
        }
    }
    std::exception_ptr failure;
    try {
        token.throwIfCancelled();
        auto updating =
            core->c.graph(document.projectID, document.id, document.kind, std::move(refs), std::move(ai), token);
        co_await std::move(updating);
    } catch (const OperationCancelled&) {
        cutShort = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        core->log(QStringLiteral("Graph update failed: ") + describeError(failure));
    co_return cutShort || token.isCancelled();
}

// One document's run: what its steps share. It lives in `runDocument`'s frame,
// which awaits each step before the next, so the steps take it by reference.
struct Run {
    std::shared_ptr<Core> core;
    KnowledgeDocument document;
    IngestionService::Settings settings;
    bool force = false;
    std::optional<QString> jobID;
    CancellationToken token;

    const KnowledgeRepository& repository() const { return core->c.repository; }
    void progress(double fraction) const { core->emitEvent(Event::progressOf(document.id, fraction)); }
    // The test seam, for a job on another thread to call as a stage begins.
    std::function<void(IngestionService::Stage)> entered() const
    {
        return core->c.stageEntered ? core->c.stageEntered : [](IngestionService::Stage) {};
    }
    void finished() const { core->emitEvent(Event::finishedOf(document.id, document.projectID)); }
};

// The run's bulk data lives on the heap and is only read or changed by pool
// jobs while the run waits for them (or, after a cancellation, by a job nobody
// waits for any more: each job holds it shared); the service's thread touches no
// more than one slice of it at a time.
struct Cut {
    std::vector<Prepared> prepared;
    QString fullText;
};

// The vectors the chunks get (by content hash) and the status they give the document.
struct Vectors {
    QHash<QString, EmbeddingProvider::Vector> table;
    IndexingStatus status = IndexingStatus::keywordOnly;
    std::optional<QString> message = QStringLiteral("Add an OpenAI API key to enable semantic search.");
};

// What the store step leaves for the graph and the last report.
struct Stored {
    QStringList chunkIDs; // in chunk order
    qint64 embedded = 0;  // chunks that got a vector
    IndexingStatus status = IndexingStatus::keywordOnly;
    std::optional<QString> message;
};

// The end of a run that took no error path: the job's last word, then `finished`.
QCoro::Task<> endRun(const Run& run, QString jobStatus, std::optional<QString> jobError)
{
    co_await finishJob(run.core, run.jobID, std::move(jobStatus), std::move(jobError));
    run.finished();
}

// The source is gone; the document keeps its earlier chunks and vectors.
QCoro::Task<> endMissing(const Run& run, QString message)
{
    auto marking = run.repository().setStatus(run.document.id, IndexingStatus::missing, std::move(message));
    co_await std::move(marking);
    co_await endRun(run, QStringLiteral("failed"), QStringLiteral("missing"));
}

QCoro::Task<> markIndexing(const Run& run)
{
    auto marking = run.repository().setStatus(run.document.id, IndexingStatus::indexing, std::nullopt);
    co_await std::move(marking);
    run.progress(0.05);
}

// The document's rows of the project's cached vectors no longer match what is
// stored: they are replaced by the ones stored now (read on their own, not waited for).
void vectorsChanged(const Run& run)
{
    if (run.core->c.vectors) {
        auto updating = run.core->c.vectors->documentChanged(run.document.projectID, run.document.id);
    }
}

// The document's bytes: an approved record's text, a meeting's transcript or
// the file. None when the run ended here (a withdrawn record, a missing source).
QCoro::Task<std::optional<QByteArray>> readSource(const Run& run)
{
    const QString& address = run.document.sourceURI;
    if (address.startsWith(QLatin1String("record:"))) {
        std::optional<QString> text;
        if (run.core->c.recordText) {
            auto reading = run.core->c.recordText(address.mid(7));
            text = co_await std::move(reading);
        }
        if (text)
            co_return text->toUtf8();
        auto deleting = run.repository().deleteDocument(run.document.id);
        co_await std::move(deleting);
        vectorsChanged(run);
        co_await endRun(run, QStringLiteral("skipped"), std::nullopt);
        co_return std::nullopt;
    }
    if (address.startsWith(QLatin1String("meeting:"))) {
        auto building = meetingTranscript(run.core, address.mid(8));
        const std::optional<QString> text = co_await std::move(building);
        if (text)
            co_return text->toUtf8();
        co_await endMissing(run, QStringLiteral("The meeting has no transcript."));
        co_return std::nullopt;
    }
    const qint64 limit = SourceScanner::sizeLimit(run.document.kind);
    auto read = [address, limit] { return IngestionService::readSourceFile(address, limit); };
    auto reading = onPool(std::move(read));
    std::optional<QByteArray> content = co_await std::move(reading);
    if (!content)
        co_await endMissing(run, QStringLiteral("Not found at ") + address);
    co_return content;
}

QCoro::Task<QString> hashSource(const Run& run, const QByteArray& bytes)
{
    auto hashJob = [bytes] { return IngestionService::sha256Hex(bytes); };
    auto hashing = onPool(std::move(hashJob), run.token);
    co_return co_await std::move(hashing);
}

// Unchanged since the last complete run: nothing to do.
bool isUnchanged(const Run& run, const QString& sourceHash)
{
    const KnowledgeDocument& document = run.document;
    return !run.force && document.contentHash == sourceHash && document.status == IndexingStatus::indexed &&
           document.chunkCount == document.embeddedCount && document.chunkCount > 0;
}

QCoro::Task<> endUnchanged(const Run& run)
{
    auto marking = run.repository().setStatus(run.document.id, IndexingStatus::indexed, std::nullopt);
    co_await std::move(marking);
    co_await endRun(run, QStringLiteral("skipped"), std::nullopt);
}

// Formats that decompress are read by the helper process, which a cancellation
// kills; plain text is decoded here, on the pool.
QCoro::Task<ExtractedText> extractText(const Run& run, const QByteArray& bytes)
{
    const DocumentKind kind = run.document.kind;
    const QUrl location = QUrl::fromLocalFile(run.document.sourceURI);
    const auto entered = run.entered();
    ExtractedText extracted;
    if (ExtractionProcess::isolates(kind)) {
        auto reading = ExtractionProcess::run(bytes, kind, pathExtension(location.fileName()).toLower(), run.token,
                                             run.core->c.extraction);
        QByteArray message = co_await std::move(reading);
        auto decode = [message = std::move(message), entered] {
            entered(IngestionService::Stage::decode);
            return ExtractionMessage::decode(message);
        };
        auto decoding = onPool(std::move(decode), run.token);
        extracted = co_await std::move(decoding);
    } else {
        auto extract = [bytes, kind, location, entered] {
            entered(IngestionService::Stage::decode);
            return DocumentExtractor::extract(bytes, kind, location);
        };
        auto extracting = onPool(std::move(extract), run.token);
        extracted = co_await std::move(extracting);
    }
    run.progress(0.2);
    co_return extracted;
}

// Chunks, and what is embedded and stored for each: the whole text redacted,
// cut, then each chunk prepared, three pool steps with a look at the token
// between them and every few hundred chunks.
QCoro::Task<std::shared_ptr<Cut>> cutIntoChunks(const Run& run, ExtractedText extracted)
{
    const auto entered = run.entered();
    const CancellationToken token = run.token;
    auto redact = [extracted = std::move(extracted), entered]() mutable {
        entered(IngestionService::Stage::redact);
        return std::make_shared<ExtractedText>(IngestionService::redactWhole(std::move(extracted)));
    };
    auto redacting = onPool(std::move(redact), token);
    std::shared_ptr<ExtractedText> redactedText;
    redactedText = co_await std::move(redacting);
    const PoolOwned<ExtractedText> redacted(std::move(redactedText));

    struct Drafts {
        std::vector<ChunkDraft> drafts;
        QString fullText;
    };
    auto cutJob = [text = redacted.get(), chunker = Chunker{run.settings.chunker}, kind = run.document.kind,
                   entered] {
        entered(IngestionService::Stage::chunk);
        auto cut = std::make_shared<Drafts>();
        cut->drafts = chunker.chunk(*text, kind);
        if (cut->drafts.empty())
            throw ExtractionError::empty();
        cut->fullText = text->fullText();
        return cut;
    };
    auto cutting = onPool(std::move(cutJob), token);
    std::shared_ptr<Drafts> cutText;
    cutText = co_await std::move(cutting);
    const PoolOwned<Drafts> drafts(std::move(cutText));

    auto prepare = [drafts = drafts.get(), document = run.document, entered, token] {
        entered(IngestionService::Stage::prepare);
        auto cut = std::make_shared<Cut>();
        cut->prepared.reserve(drafts->drafts.size());
        for (const ChunkDraft& draft : drafts->drafts) {
            if (cut->prepared.size() % 256 == 0)
                token.throwIfCancelled();
            Prepared prepared;
            prepared.draft = draft;
            prepared.embedText = IngestionService::embedText(draft, document.name);
            prepared.hash = IngestionService::sha256Hex(prepared.embedText.toUtf8());
            prepared.metadataJSON = IngestionService::metadata(draft, document);
            cut->prepared.push_back(std::move(prepared));
        }
        cut->fullText = drafts->fullText;
        return cut;
    };
    auto preparing = onPool(std::move(prepare), token);
    co_return co_await std::move(preparing);
}

// The stored vectors of this model for the chunks' hashes, and the positions of
// the chunks still to request: no stored vector, first of their hash.
struct Pending {
    QHash<QString, EmbeddingProvider::Vector> table;
    std::vector<std::size_t> positions;
};

QCoro::Task<Pending> reusableVectors(const Run& run, const std::shared_ptr<Cut>& cut)
{
    QStringList hashes;
    {
        auto list = [cut] {
            QStringList all;
            all.reserve(qsizetype(cut->prepared.size()));
            for (const Prepared& prepared : cut->prepared)
                all << prepared.hash;
            return all;
        };
        auto listing = onPool(std::move(list), run.token);
        hashes = co_await std::move(listing);
    }
    QHash<QString, EmbeddingProvider::Vector> table;
    {
        auto looking = run.repository().cachedEmbeddings(std::move(hashes), run.settings.embeddingModel);
        table = co_await std::move(looking);
    }
    auto find = [cut, table = std::move(table)]() mutable {
        Pending found;
        QSet<QString> seen;
        for (std::size_t i = 0; i < cut->prepared.size(); ++i) {
            const QString& hash = cut->prepared[i].hash;
            if (!table.contains(hash) && !seen.contains(hash)) {
                seen.insert(hash);
                found.positions.push_back(i);
            }
        }
        found.table = std::move(table);
        return found;
    };
    auto finding = onPool(std::move(find), run.token);
    co_return co_await std::move(finding);
}

// Stored vectors of this model are reused, the rest requested in slices. An
// error of the service leaves the document keyword-only with what it got so far.
QCoro::Task<Vectors> embedChunks(const Run& run, const std::shared_ptr<Cut>& cut)
{
    Vectors result;
    std::shared_ptr<EmbeddingProvider> client;
    if (run.core->c.embedder) {
        auto asking = run.core->c.embedder(run.settings.embeddingModel);
        client = co_await std::move(asking);
    }
    run.token.throwIfCancelled();
    if (!client)
        co_return result;

    auto looking = reusableVectors(run, cut);
    Pending pending = co_await std::move(looking);
    result.table = std::move(pending.table);
    result.status = IndexingStatus::indexed;
    result.message.reset();
    std::exception_ptr failure;
    try {
        const std::size_t n = pending.positions.size();
        for (std::size_t start = 0; start < n; start += embedSlice) {
            run.token.throwIfCancelled();
            const std::size_t end = std::min(n, start + embedSlice);
            QStringList texts;
            for (std::size_t i = start; i < end; ++i)
                texts << cut->prepared[pending.positions[i]].embedText;
            auto embedding = client->embed(texts, run.token);
            std::vector<EmbeddingProvider::Vector> vectors = co_await std::move(embedding);
            if (vectors.size() != end - start)
                throw AIError::invalidResponse(QStringLiteral("embedding count or size mismatch"));
            for (std::size_t i = start; i < end; ++i)
                result.table.insert(cut->prepared[pending.positions[i]].hash, std::move(vectors[i - start]));
            run.progress(0.25 + 0.65 * double(end) / double(n));
        }
    } catch (const OperationCancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        result.status = IndexingStatus::keywordOnly;
        result.message = QStringLiteral("Semantic index incomplete: ") + describeError(failure);
    }
    co_return result;
}

// Everything of the document in one transaction. The replacement is put
// together on the pool; the database thread frees it. A cancellation rolls the
// transaction back: the document keeps what it had.
QCoro::Task<Stored> storeChunks(const Run& run, const std::shared_ptr<Cut>& cut, Vectors vectors, QString sourceHash,
                                qint64 size)
{
    struct Assembled {
        KnowledgeRepository::ChunkReplacement replacement;
        qint64 embedded = 0;
    };
    Assembled assembled;
    {
        auto assemble = [cut, table = std::move(vectors.table), token = run.token]() mutable {
            Assembled result;
            result.replacement.chunks.reserve(cut->prepared.size());
            for (Prepared& prepared : cut->prepared) {
                if (result.replacement.chunks.size() % 256 == 0)
                    token.throwIfCancelled();
                result.embedded += table.contains(prepared.hash);
                // The draft stays (shared, not copied): the graph reads its text.
                result.replacement.chunks.push_back(
                    {prepared.draft, std::move(prepared.hash), std::move(prepared.metadataJSON)});
                prepared.embedText.clear();
            }
            result.replacement.embeddings = std::move(table);
            return result;
        };
        auto assembling = onPool(std::move(assemble), run.token);
        assembled = co_await std::move(assembling);
    }
    const KnowledgeDocument& document = run.document;
    KnowledgeRepository::ChunkReplacement& replacement = assembled.replacement;
    replacement.documentID = document.id;
    replacement.projectID = document.projectID;
    replacement.contentHash = std::move(sourceHash);
    replacement.size = size;
    replacement.sourcePath = document.kind == DocumentKind::meeting || document.kind == DocumentKind::record
                                 ? document.sourceURI
                                 : QUrl::fromLocalFile(document.sourceURI).toLocalFile();
    replacement.model = run.settings.embeddingModel;
    replacement.status = vectors.status;
    replacement.error = vectors.message;
    replacement.checkpoint = [token = run.token, entered = run.entered()] {
        entered(IngestionService::Stage::store);
        token.throwIfCancelled();
    };

    Stored stored;
    stored.embedded = assembled.embedded;
    stored.status = vectors.status;
    stored.message = std::move(vectors.message);
    auto storing = run.repository().replaceChunks(std::move(replacement));
    stored.chunkIDs = co_await std::move(storing);
    co_return stored;
}

// What the language model's graph extraction reads of a document: it sends only
// the first few thousand characters, so a prefix with room to spare saves the
// extractor redacting and measuring tens of millions of characters that a
// cancellation could not stop.
QString graphExcerpt(const QString& text)
{
    return text.left(AIGraphExtractor::maxTextCharacters * 8);
}

// The document's share of the graph, from its stored chunks (paired with their
// ids on the pool). Throws OperationCancelled when a cancellation cut it short.
QCoro::Task<> updateGraph(const Run& run, const std::shared_ptr<Cut>& cut, QStringList chunkIDs)
{
    if (!run.core->c.graph) {
        auto drop = [chunkIDs = std::move(chunkIDs)]() mutable { chunkIDs.clear(); };
        auto dropping = onPool(std::move(drop));
        co_await std::move(dropping);
        co_return;
    }
    auto pair = [cut, chunkIDs = std::move(chunkIDs), entered = run.entered(), token = run.token]() mutable {
        entered(IngestionService::Stage::graph);
        std::vector<GraphRepository::ChunkRef> refs;
        const std::size_t pairs = std::min(std::size_t(chunkIDs.size()), cut->prepared.size());
        refs.reserve(pairs);
        for (std::size_t i = 0; i < pairs; ++i) {
            if (i % 256 == 0)
                token.throwIfCancelled();
            refs.push_back(GraphRepository::ChunkRef{std::move(chunkIDs[qsizetype(i)]), cut->prepared[i].draft.content,
                                                     cut->prepared[i].draft.sectionTitle});
        }
        chunkIDs.clear();
        return refs;
    };
    auto pairing = onPool(std::move(pair), run.token);
    std::vector<GraphRepository::ChunkRef> refs = co_await std::move(pairing);
    auto building = buildGraph(run.core, run.document, std::move(refs), graphExcerpt(cut->fullText), run.token);
    if (co_await std::move(building))
        throw OperationCancelled();
}

QCoro::Task<> finishStored(const Run& run, qsizetype chunkCount, const Stored& stored)
{
    run.core->log(QStringLiteral("Indexed document: kind=%1 chunks=%2 embedded=%3 status=%4")
                      .arg(toRaw(run.document.kind))
                      .arg(chunkCount)
                      .arg(stored.embedded)
                      .arg(toRaw(stored.status)));
    if (stored.status == IndexingStatus::indexed)
        co_await endRun(run, QStringLiteral("completed"), std::nullopt);
    else
        co_await endRun(run, QStringLiteral("partial"), stored.message);
}

// A run cut short after its store (while the graph was built, or by a quit) left
// the chunks of this very content stored: they need no second extraction,
// embedding or store. Not for a forced run, nor one whose vectors are missing
// while a client could fetch them.
QCoro::Task<bool> finishFromStored(const Run& run, const QString& sourceHash)
{
    const KnowledgeDocument& document = run.document;
    if (run.force || document.status != IndexingStatus::pending || document.contentHash != sourceHash ||
        document.chunkCount <= 0)
        co_return false;
    Stored stored;
    stored.embedded = document.embeddedCount;
    if (document.embeddedCount >= document.chunkCount) {
        stored.status = IndexingStatus::indexed;
    } else {
        std::shared_ptr<EmbeddingProvider> client;
        if (run.core->c.embedder) {
            auto asking = run.core->c.embedder(run.settings.embeddingModel);
            client = co_await std::move(asking);
        }
        if (client)
            co_return false; // the whole run: it requests only the missing vectors
        stored.status = IndexingStatus::keywordOnly;
        stored.message = Vectors{}.message;
    }
    run.token.throwIfCancelled();
    run.progress(0.95);
    if (run.core->c.graph) {
        auto reading = GraphRepository{run.repository().db}.documentChunks(document.id);
        std::vector<GraphRepository::ChunkRef> refs = co_await std::move(reading);
        // The chunks overlap a little; for the language model's excerpt that is no loss.
        auto join = [refs = std::make_shared<std::vector<GraphRepository::ChunkRef>>(std::move(refs))] {
            QString text;
            const qsizetype limit = AIGraphExtractor::maxTextCharacters * 8;
            for (const GraphRepository::ChunkRef& chunk : *refs) {
                if (text.size() >= limit)
                    break;
                if (!text.isEmpty())
                    text += QStringLiteral("\n\n");
                text += chunk.content;
            }
            return std::make_pair(std::move(*refs), graphExcerpt(text));
        };
        auto joining = onPool(std::move(join), run.token);
        std::pair<std::vector<GraphRepository::ChunkRef>, QString> joined;
        joined = co_await std::move(joining);
        auto building = buildGraph(run.core, document, std::move(joined.first), std::move(joined.second), run.token);
        if (co_await std::move(building))
            throw OperationCancelled();
    }
    auto marking = run.repository().setStatus(document.id, stored.status, stored.message);
    co_await std::move(marking);
    co_await finishStored(run, qsizetype(document.chunkCount), stored);
    co_return true;
}

// The steps of one run, each awaited before the next. Throws for the error path
// (OperationCancelled for a cancellation); ends that are no error emit
// `finished` themselves.
QCoro::Task<> runDocument(const Run& run)
{
    co_await markIndexing(run);
    std::optional<QByteArray> bytes = co_await readSource(run);
    if (!bytes)
        co_return;
    const QString sourceHash = co_await hashSource(run, *bytes);
    if (isUnchanged(run, sourceHash)) {
        co_await endUnchanged(run);
        co_return;
    }
    if (co_await finishFromStored(run, sourceHash))
        co_return;
    ExtractedText extracted = co_await extractText(run, *bytes);
    run.token.throwIfCancelled();
    const PoolOwned<Cut> cut(co_await cutIntoChunks(run, std::move(extracted)));
    const qsizetype chunkCount = qsizetype(cut->prepared.size());
    Vectors vectors = co_await embedChunks(run, cut.get());
    run.token.throwIfCancelled();
    Stored stored = co_await storeChunks(run, cut.get(), std::move(vectors), sourceHash, bytes->size());
    vectorsChanged(run);
    run.progress(0.95);
    co_await updateGraph(run, cut.get(), std::move(stored.chunkIDs));
    co_await finishStored(run, chunkCount, stored);
}

// Returns the problem when the run met a full disk: the document is to be tried
// again later, not failed.
QCoro::Task<std::optional<QString>> process(std::shared_ptr<Core> core, QString id, bool force,
                                            CancellationToken token)
{
    const KnowledgeRepository& repository = core->c.repository;
    std::optional<KnowledgeDocument> document;
    try {
        auto loading = repository.document(id);
        document = co_await std::move(loading);
    } catch (...) {
        document.reset();
    }
    if (!document)
        co_return std::nullopt; // gone: nothing to report

    IngestionService::Settings settings{Chunker{600, 800, 80}, QStringLiteral("text-embedding-3-small")};
    if (core->c.settings) {
        try {
            auto reading = core->c.settings();
            settings = co_await std::move(reading);
        } catch (...) {
            // The defaults above.
        }
    }

    std::optional<QString> jobID;
    try {
        auto starting = repository.startJob(document->projectID, id, force ? QStringLiteral("reindex") : QStringLiteral("index"));
        jobID = co_await std::move(starting);
    } catch (...) {
        jobID.reset();
    }

    bool cancelled = false;
    std::exception_ptr failure;
    try {
        const Run run{core, *document, settings, force, jobID, token};
        co_await runDocument(run);
    } catch (const OperationCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }

    const bool diskFull = failure && IngestionService::isDiskFull(failure);
    if (cancelled || diskFull) {
        try {
            auto marking = repository.setStatus(id, IndexingStatus::pending, std::nullopt);
            co_await std::move(marking);
        } catch (...) {
        }
        const QString message = diskFull ? describeError(failure) : QString();
        if (diskFull)
            core->log(QStringLiteral("Indexing waits for disk space: kind=") + toRaw(document->kind) +
                      QStringLiteral(" error=") + message);
        std::optional<QString> jobError;
        if (diskFull)
            jobError = message;
        auto finishing =
            finishJob(core, jobID, diskFull ? QStringLiteral("failed") : QStringLiteral("cancelled"), jobError);
        co_await std::move(finishing);
        core->emitEvent(Event::finishedOf(id, document->projectID));
        if (diskFull)
            co_return message;
    } else if (failure) {
        const QString message = describeError(failure);
        try {
            auto marking = repository.setStatus(id, IndexingStatus::failed, message);
            co_await std::move(marking);
        } catch (...) {
        }
        core->log(QStringLiteral("Indexing failed: kind=") + toRaw(document->kind) + QStringLiteral(" error=") + message);
        co_await finishJob(core, jobID, QStringLiteral("failed"), message);
        core->emitEvent(Event::finishedOf(id, document->projectID));
    }
    co_return std::nullopt;
}

// After a full disk: the entry goes back to the front and the worker waits,
// longer after each failed try, until the wait ends, `retry` wakes it or the
// worker is cancelled.
QCoro::Task<> waitForSpace(std::shared_ptr<Core> core, std::shared_ptr<Core::Worker> worker, QString problem)
{
    if (core->stalled != problem) {
        core->stalled = problem;
        core->emitEvent(Event::stalledOf(problem));
    }
    const auto first = std::max(core->c.fullDiskRetry, std::chrono::milliseconds(1));
    const std::chrono::milliseconds wait = core->nextRetry.count() > 0 ? core->nextRetry : first;
    core->nextRetry = std::min(wait * 2, std::max(core->c.fullDiskRetryMax, first));
    const CancellationToken wake;
    core->wake = wake;
    const int callback = worker->token.onCancel([wake] { wake.cancel(); });
    try {
        auto sleeping = cancellableSleep(wait, wake);
        co_await std::move(sleeping);
    } catch (const OperationCancelled&) {
        // Woken early; the loop looks at the cancellation.
    }
    worker->token.removeCallback(callback);
    core->wake.reset();
}

QCoro::Task<> drain(std::shared_ptr<Core> core, std::shared_ptr<Core::Worker> worker)
{
    bool& paused = core->paused;
    while (!worker->token.isCancelled() && !core->queue.empty()) {
        bool meeting = false;
        if (core->c.isMeetingActive) {
            try {
                auto asking = core->c.isMeetingActive();
                meeting = co_await std::move(asking);
            } catch (...) {
                meeting = false;
            }
        }
        if (worker->token.isCancelled())
            break;
        if (meeting) {
            if (!paused)
                core->emitEvent(Event::pausedOf(true));
            try {
                auto waiting = cancellableSleep(core->c.meetingRecheck, worker->token);
                co_await std::move(waiting);
            } catch (const OperationCancelled&) {
                // Ends the wait early; the loop then sees the cancellation.
            }
            paused = true;
            continue;
        }
        if (core->queue.empty())
            break;
        if (paused)
            core->emitEvent(Event::pausedOf(false));
        paused = false;
        auto [id, force] = core->queue.popFront();
        worker->current.emplace(id, force);
        auto processing = process(core, id, force, worker->token);
        std::optional<QString> diskFull;
        diskFull = co_await std::move(processing); // (GCC 12 mishandles a co_await inside an initialiser)
        if (worker->token.isCancelled())
            continue; // the run is kept in `current` for a hold
        worker->current.reset();
        if (diskFull) {
            core->queue.pushFront({id, force});
            auto waiting = waitForSpace(core, worker, *diskFull);
            co_await std::move(waiting);
            continue;
        }
        core->nextRetry = std::chrono::milliseconds(0);
        if (!core->stalled.isEmpty()) {
            core->stalled.clear();
            core->emitEvent(Event::stalledOf(QString()));
        }
    }
    if (core->worker == worker)
        core->worker.reset();
    worker->ended.finish();
    if (core->alive && !core->queue.empty())
        startWorkerIfNeeded(core);
}

} // namespace

IngestionService::Event IngestionService::Event::progressOf(QString documentID, double fraction)
{
    Event event;
    event.kind = Kind::progress;
    event.documentID = std::move(documentID);
    event.fraction = fraction;
    return event;
}

IngestionService::Event IngestionService::Event::finishedOf(QString documentID, QString projectID)
{
    Event event;
    event.kind = Kind::finished;
    event.documentID = std::move(documentID);
    event.projectID = std::move(projectID);
    return event;
}

IngestionService::Event IngestionService::Event::pausedOf(bool paused)
{
    Event event;
    event.kind = Kind::paused;
    event.paused = paused;
    return event;
}

IngestionService::Event IngestionService::Event::stalledOf(QString problem)
{
    Event event;
    event.kind = Kind::stalled;
    event.problem = std::move(problem);
    return event;
}

IngestionService::IngestionService(Collaborators collaborators)
    : m_core(std::make_shared<Core>())
{
    m_core->c = std::move(collaborators);
}

IngestionService::~IngestionService()
{
    m_core->alive = false;
    m_core->queue.clear();
    if (m_core->worker)
        m_core->worker->token.cancel();
}

void IngestionService::enqueue(const QStringList& ids, bool force)
{
    for (const QString& id : ids)
        m_core->queue.pushBack(id, force);
    startWorkerIfNeeded(m_core);
}

void IngestionService::cancel(const QString& documentID)
{
    m_core->queue.remove(documentID);
}

QCoro::Task<> IngestionService::cancelAll()
{
    const std::shared_ptr<Core> core = m_core;
    core->queue.clear();
    const std::shared_ptr<Core::Worker> worker = core->worker;
    if (!worker)
        co_return;
    worker->discardInterrupted = true;
    worker->token.cancel();
    auto ending = SerialExecutor::awaitFuture(worker->ended.future());
    co_await std::move(ending);
}

QCoro::Task<> IngestionService::hold()
{
    const std::shared_ptr<Core> core = m_core;
    ++core->holds;
    const std::shared_ptr<Core::Worker> worker = core->worker;
    if (!worker)
        co_return;
    worker->token.cancel();
    auto ending = SerialExecutor::awaitFuture(worker->ended.future());
    co_await std::move(ending);
    // The run it cut short goes first again (once, however many holds waited).
    std::optional<std::pair<QString, bool>> interrupted = std::exchange(worker->current, std::nullopt);
    if (!interrupted || worker->discardInterrupted || !core->alive)
        co_return;
    core->queue.pushFront(std::move(*interrupted));
}

void IngestionService::release()
{
    if (m_core->holds > 0)
        --m_core->holds;
    if (m_core->holds == 0 && !m_core->queue.empty())
        startWorkerIfNeeded(m_core);
}

void IngestionService::retry()
{
    if (m_core->wake)
        m_core->wake->cancel();
}

std::vector<std::pair<QString, bool>> IngestionService::queued() const
{
    return m_core->queue.entries();
}

bool IngestionService::isWorking() const { return m_core->worker != nullptr; }

bool IngestionService::isHeld() const { return m_core->holds > 0; }

QString IngestionService::transcriptText(const std::vector<TranscriptSegment>& segments)
{
    QStringList lines;
    lines.reserve(qsizetype(segments.size()));
    for (const TranscriptSegment& segment : segments) {
        // Whole seconds, rounded down.
        const qint64 seconds = segment.startMs >= 0 ? segment.startMs / 1000 : 0;
        lines << u'[' + Chunker::clock(seconds) + QStringLiteral("] ") + speakerLabel(segment.channel, segment.speaker) +
                     QStringLiteral(": ") + segment.text;
    }
    return lines.join(u'\n');
}

QString IngestionService::metadata(const ChunkDraft& draft, const KnowledgeDocument& document)
{
    QJsonObject object{{QStringLiteral("kind"), toRaw(document.kind)}, {QStringLiteral("file"), document.name}};
    if (draft.pageNumber)
        object.insert(QStringLiteral("page"), *draft.pageNumber);
    if (draft.startLine && draft.endLine)
        object.insert(QStringLiteral("lines"), QJsonArray{*draft.startLine, *draft.endLine});
    if (document.kind == DocumentKind::code) {
        const QString name = QFileInfo(document.sourceURI).fileName();
        object.insert(QStringLiteral("language"), pathExtension(name).toLower());
    }
    // Keys come out sorted and without whitespace. The stored format escapes every
    // "/"; a "/" can only stand inside a string here, so replacing it is exact.
    QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    text.replace(u'/', QStringLiteral("\\/"));
    return text;
}

QString IngestionService::embedText(const ChunkDraft& draft, const QString& documentName)
{
    QString header = documentName;
    if (draft.sectionTitle)
        header += QStringLiteral(" \u203A ") + *draft.sectionTitle;
    return SecretRedactor::redact(header + QStringLiteral("\n\n") + draft.content);
}

ExtractedText IngestionService::redactWhole(ExtractedText extracted)
{
    // A block may run across pages: the pages are redacted joined, as fullText
    // joins them, and cut apart again by counting line breaks.
    const QString redacted = SecretRedactor::redactKeepingLines(extracted.fullText());
    qsizetype at = 0; // where the page starts in `redacted`
    for (ExtractedText::Page& page : extracted.pages) {
        qsizetype end = at;
        for (qsizetype breaks = page.text.count(u'\n'); breaks > 0; --breaks)
            end = redacted.indexOf(u'\n', end) + 1;
        // The first of the two line breaks between this page and the next.
        const qsizetype separator = redacted.indexOf(u'\n', end);
        page.text = redacted.sliced(at, (separator < 0 ? redacted.size() : separator) - at);
        if (separator >= 0)
            at = separator + 2;
    }
    return extracted;
}

bool IngestionService::isDiskFull(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& databaseError) {
        // SQLite's own text for SQLITE_FULL, also what a write that meets ENOSPC reports.
        return databaseError.message() == QLatin1String("database or disk is full");
    } catch (...) {
        return false;
    }
}

QString IngestionService::sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QByteArray> IngestionService::readSourceFile(const QString& path, qint64 limit)
{
    const QByteArray native = QFile::encodeName(path);
    // No link is followed and nothing blocks: a FIFO or device opened for reading
    // would wait for a writer or read for ever.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return std::nullopt;
        if (error == ELOOP)
            throw ExtractionError::unreadable(QStringLiteral("the path is now a symbolic link."));
        throw ExtractionError::unreadable(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw ExtractionError::unreadable(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        throw ExtractionError::unreadable(QStringLiteral("it is not a regular file."));
    const auto tooLarge = [limit] {
        return ExtractionError::unreadable(
            QStringLiteral("it is larger than %1 MB.").arg(limit / (1024 * 1024)));
    };
    if (status.st_size > limit)
        throw tooLarge();
    // Ordinary reads, never a mapping: a mapped file that another program
    // truncates kills the reader. At most one byte past the limit, to see growth.
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(status.st_size, limit) + 1));
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit)
                throw tooLarge();
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, qsizetype(limit) + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, std::size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw ExtractionError::unreadable(QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > limit)
        throw tooLarge();
    bytes.resize(filled);
    return bytes;
}
