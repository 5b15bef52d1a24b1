#pragma once

#include "Core/Models/ChunkDraft.h"
#include "Core/Models/DocumentKind.h"
#include "Core/Models/IngestionSettings.h"
#include "Core/Models/KnowledgeDocument.h"
#include "Core/Models/TranscriptSegment.h"
#include "Core/Utilities/CancellationToken.h"
#include "Knowledge/Chunking/Chunker.h"
#include "Knowledge/Embeddings/EmbeddingProvider.h"
#include "Knowledge/Extraction/ExtractedText.h"
#include "Knowledge/Extraction/ExtractionProcess.h"
#include "Knowledge/KnowledgeGraph/GraphExtraction.h"
#include "Knowledge/KnowledgeGraph/GraphRepository.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "Persistence/Repositories/MeetingRepository.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DiagnosticsLog;
class VectorIndex;

// Turns queued knowledge documents into chunked, full-text-indexed and embedded
// knowledge, one document at a time, in the background. The knowledge workspace
// builds one service, hands it every collaborator as a value or a function,
// enqueues document ids and applies its events.
//
// Threads: the queue and the one worker live on the thread that made the service
// (the caller of every member; it needs an event loop). The worker only awaits
// there: database work runs on the database's thread, requests go through this
// thread's network manager, formats that decompress are read by a helper process
// (ExtractionProcess), and reading, plain-text decoding, chunking, redaction,
// hashing and transcript building run on a pool of low-priority threads.
//
// Cancellation (cancel of the run by `cancelAll` or `hold`, at quit) reaches a
// run at every step: the token is looked at between the steps and inside the
// walks over the text and the chunks, and a step on the pool is no longer waited
// for (it ends by itself, dropping what it made). A run cancelled before its
// store stores nothing; the store rolls back when cancelled; a run cancelled
// after it leaves the stored chunks, which the next run finishes from.
class IngestionService {
public:
    // What one document's run reads once, before anything else.
    using Settings = IngestionSettings;

    // What the workspace hears; called on the service's thread, must return at once.
    struct Event {
        enum class Kind { progress, finished, paused, stalled };
        Kind kind = Kind::progress;
        QString documentID; // progress, finished
        QString projectID;  // finished
        double fraction = 0; // progress: 0…1
        bool paused = false; // paused: true when waiting for a meeting to end, false on resuming
        // stalled: why the queue waits (the disk is full), empty once a run got past it.
        QString problem;

        static Event progressOf(QString documentID, double fraction);
        static Event finishedOf(QString documentID, QString projectID);
        static Event pausedOf(bool paused);
        static Event stalledOf(QString problem);

        bool operator==(const Event&) const = default;
    };

    // A language-model graph extraction of one document (name, kind, whole text).
    using GraphExtract =
        std::function<QCoro::Task<GraphExtraction>(QString documentName, DocumentKind kind, QString text,
                                                   CancellationToken token)>;
    // The graph store's replacement of one document's share of the project's
    // graph; a cancellation of the token may end it early (OperationCancelled).
    using GraphUpdate = std::function<QCoro::Task<>(QString projectID, QString documentID, DocumentKind kind,
                                                    std::vector<GraphRepository::ChunkRef> chunks,
                                                    std::optional<GraphExtraction> ai, CancellationToken token)>;

    // The steps of a run that take long on a big document.
    enum class Stage { decode, redact, chunk, prepare, store, graph };

    struct Collaborators {
        KnowledgeRepository repository;
        std::shared_ptr<VectorIndex> vectors;
        // A client of the embeddings service for that model; none without an API key.
        std::function<QCoro::Task<std::shared_ptr<EmbeddingProvider>>(QString model)> embedder;
        std::function<QCoro::Task<bool>()> isMeetingActive;
        std::function<QCoro::Task<Settings>()> settings;
        // Transcript segments of meeting documents; without it they have no text.
        std::optional<MeetingRepository> meetings;
        // The knowledge text of an approved record; none when it is gone or not approved.
        std::function<QCoro::Task<std::optional<QString>>(QString recordID)> recordText;
        // The graph store; empty: no graph is built.
        GraphUpdate graph;
        // A graph extractor, none unless AI extraction is on and a key exists; empty: none.
        std::function<QCoro::Task<std::optional<GraphExtract>>()> graphExtractor;
        DiagnosticsLog* diagnostics = nullptr; // must outlive the service (a run still ending after it logs nothing)
        std::function<void(const Event&)> onEvent;
        // How often the worker looks again while a meeting runs.
        std::chrono::milliseconds meetingRecheck{2000};
        // The bounds of the helper process that reads PDF, Word, OpenDocument and RTF files.
        ExtractionProcess::Limits extraction;
        // A full disk stops the queue; it tries again after this wait, doubled
        // after each failed try up to `fullDiskRetryMax`, or at once on `retry`.
        std::chrono::milliseconds fullDiskRetry{5000};
        std::chrono::milliseconds fullDiskRetryMax{60000};
        // Tests: called on the thread that does a stage's work as it begins (the
        // store's at every checkpoint of its transaction), so a test can hold a
        // run there.
        std::function<void(Stage)> stageEntered;
    };

    explicit IngestionService(Collaborators collaborators);
    // Empties the queue and cancels the running document; the worker ends by
    // itself (it keeps what it needs alive) and reports nothing it has not begun.
    ~IngestionService();

    IngestionService(const IngestionService&) = delete;
    IngestionService& operator=(const IngestionService&) = delete;

    // Queues documents, first in first out: an id already queued keeps its place
    // and its force becomes old OR new. Starts the worker when none runs. Returns
    // at once. `force` re-indexes even an unchanged document.
    void enqueue(const QStringList& ids, bool force);
    // Removes every queued entry of that id; a document in progress goes on.
    void cancel(const QString& documentID);
    // Empties the queue, cancels the worker and waits until it has ended. Entries
    // queued meanwhile go to a fresh worker once the old one has ended.
    QCoro::Task<> cancelAll();
    // Stops the worker and waits until it has ended, keeping the queue: the
    // document it was processing goes back to the front with its force. Until
    // each hold is released no worker runs; `enqueue` only queues.
    QCoro::Task<> hold();
    // Ends one hold; with none left, a worker takes the queue.
    void release();
    // A queue stopped by a full disk tries again now (a write elsewhere succeeded).
    void retry();

    // The queue as (id, force), for tests and the inspector.
    std::vector<std::pair<QString, bool>> queued() const;
    bool isWorking() const;
    bool isHeld() const;

    // The meeting document's text: one line per segment, "[clock] speaker: text".
    static QString transcriptText(const std::vector<TranscriptSegment>& segments);
    // The JSON stored with each chunk: sorted keys, no whitespace, "/" as "\/".
    static QString metadata(const ChunkDraft& draft, const KnowledgeDocument& document);
    // The text embedded for a chunk: the document name (with " › " and the section
    // title when it has one), a blank line and the content, redacted.
    static QString embedText(const ChunkDraft& draft, const QString& documentName);
    // The text with its secrets masked as a whole, before it is cut into chunks:
    // a private-key block spread over several chunks would leave pieces that no
    // rule recognises (one without its end line, one without either). Every page
    // keeps its lines (SecretRedactor::redactKeepingLines), so the chunks' page
    // and line numbers stay right; a block may run across pages.
    static ExtractedText redactWhole(ExtractedText extracted);
    // True for the database's "disk is full" error: the run is tried again later,
    // it is not the document's failure.
    static bool isDiskFull(const std::exception_ptr& error);
    // SHA-256 as 64 lower-case hexadecimal digits.
    static QString sha256Hex(const QByteArray& bytes);

    // Reads a document's file for indexing: never through a symbolic link, never
    // blocking on a FIFO or device, a regular file only, at most `limit` bytes.
    // Absent when nothing is there; throws ExtractionError::unreadable otherwise.
    static std::optional<QByteArray> readSourceFile(const QString& path, qint64 limit);

    struct Core; // the state the worker shares

private:
    std::shared_ptr<Core> m_core;
};
