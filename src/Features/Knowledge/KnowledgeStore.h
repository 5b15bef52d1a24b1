#pragma once

#include "Core/Models/GraphFact.h"
#include "Core/Models/KnowledgeDocument.h"
#include "Core/Models/KnowledgeHit.h"
#include "Core/Models/MeetingRecord.h"
#include "Core/Models/RetrievedContext.h"
#include "Core/Utilities/KeyReading.h"
#include "Knowledge/Ingestion/IngestionService.h"
#include "Knowledge/Ingestion/SourceScanner.h"
#include "Knowledge/KnowledgeGraph/EntityIndex.h"
#include "Knowledge/KnowledgeGraph/GraphRepository.h"
#include "Knowledge/Retrieval/KnowledgeSearch.h"
#include "Knowledge/VectorSearch/VectorIndex.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "Persistence/Repositories/MeetingRepository.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppPreferences;
class DiagnosticsLog;
class QThread;

// The knowledge workspace of one shown project: its documents with their
// indexing progress, the ingestion pause, the last test search and the graph
// totals. Owns the application's one vector index, graph store (with the
// entities held for searches) and ingestion service, and offers the knowledge
// operations of the views, the assistant and the meeting records. Lives on the
// GUI thread; every published value has a change signal.
//
// The GUI thread never waits on the database, the keyring or the network: reads
// go through the repositories (the database actor), the keyring is read on pool
// threads, and searches run on a thread of their own with an event loop (their
// awaits resume there, and it has its own network manager).
class KnowledgeStore : public QObject {
    Q_OBJECT

public:
    // Reads the stored OpenAI key; may block (the keyring), called off the GUI thread only.
    using KeyReader = ::KeyReader;

    struct Services {
        std::optional<MeetingRepository> meetings;
        std::function<QCoro::Task<bool>()> isMeetingActive;
        KeyReader readAPIKey = defaultKeyReader;
        DiagnosticsLog* diagnostics = nullptr;
        QUrl openAIBaseAddress; // empty: the vendor's
        std::chrono::milliseconds reloadDelay{300};
        std::chrono::milliseconds meetingRecheck{2000};
        // Expands dropped files and folders; runs on a pool thread. Empty: SourceScanner::scan.
        std::function<SourceScanner::Result(const QList<QUrl>&)> scan;
    };

    struct GraphTotals {
        qint64 entities = 0;
        qint64 relationships = 0;
        qint64 proposed = 0;
        bool operator==(const GraphTotals&) const = default;
    };

    // The keyring's OpenAI key (account "default").
    static std::optional<QString> defaultKeyReader();

    KnowledgeStore(KnowledgeRepository repository, AppPreferences& preferences, Services services,
                   QObject* parent = nullptr);
    ~KnowledgeStore() override;

    // --- Published state
    const std::optional<QString>& projectID() const { return m_projectID; }
    const std::vector<KnowledgeDocument>& documents() const { return m_documents; }
    const QHash<QString, double>& progress() const { return m_progress; }
    bool pausedForMeeting() const { return m_pausedForMeeting; }
    // Why indexing waits (the disk is full); none while it runs.
    const std::optional<QString>& ingestionProblem() const { return m_ingestionProblem; }
    const std::optional<QString>& importMessage() const { return m_importMessage; }
    const std::vector<KnowledgeHit>& searchResults() const { return m_searchResults; }
    const std::optional<QString>& searchNote() const { return m_searchNote; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::vector<GraphFact>& searchFacts() const { return m_searchFacts; }
    const GraphTotals& graphCounts() const { return m_graphCounts; }

    // Documents other than meetings and records, in list order.
    std::vector<KnowledgeDocument> fileDocuments() const;
    qint64 totalChunks() const;

    const KnowledgeRepository& repository() const { return m_repository; }
    const std::shared_ptr<VectorIndex>& vectors() const { return m_vectors; }
    const GraphRepository& graph() const { return m_graph; }
    IngestionService& ingestion() const { return *m_ingestion; }

    // --- Operations

    // Shows the project (or none) and reloads its documents and graph totals. A
    // change of project clears the test search (and cancels a running one).
    QCoro::Task<> load(std::optional<QString> projectID);

    // The assistant's numbered sources for a statement; nothing when project
    // knowledge is off or there is no project. Never throws.
    QCoro::Task<std::optional<RetrievedContext>> retrieveContext(QString statement, std::optional<QString> previous,
                                                                 std::optional<QString> projectID);
    // A search configured from the preferences of this moment.
    KnowledgeSearch makeSearch() const;
    // What retrieval searches for: the statement, or, for a short one, the tail of
    // the previous line (200 user-perceived characters), a blank and the statement.
    static QString retrievalQuery(const QString& statement, const std::optional<QString>& previous);

    // The knowledge tab's test search; a blank query clears it.
    void search(const QString& query);
    // The shown project's relationships with those approvals (none: all but rejected).
    QCoro::Task<std::vector<GraphRepository::Edge>> relationships(std::optional<QStringList> statuses);
    QCoro::Task<> setApproval(GraphRepository::Edge edge, QString status);

    // Applies one ingestion event (the ingestion service's events arrive here, queued).
    void handle(const IngestionService::Event& event);

    // --- Import, removal and re-indexing

    // Adds the files (folders expanded by the scanner) to the shown project and
    // queues them; `importMessage` shows "Scanning…", then the report. Nothing
    // without a shown project.
    QCoro::Task<> importURLs(QList<QUrl> urls);
    // The view's file dialog: it calls `chosen` only when the user accepts.
    using FilesChooser = std::function<void(std::function<void(QList<QUrl>)> chosen)>;
    // Lets the user choose files and folders and imports them; nothing without a shown project.
    void chooseAndImport(const FilesChooser& choose);
    // Deletes the document with its chunks, vectors and its hits in the test search.
    QCoro::Task<> remove(KnowledgeDocument document);
    // Queues the document with force and shows it "pending".
    QCoro::Task<> reindex(KnowledgeDocument document);
    // Queues every listed document with force and shows them "pending".
    QCoro::Task<> reindexAll();
    // Deletes every stored embedding of every project; returns how many (0 on failure).
    QCoro::Task<qint64> clearEmbeddings();

    // Runs a search on the search thread; the caller's thread only awaits the outcome.
    QCoro::Task<KnowledgeSearch::Outcome> runDetached(KnowledgeSearch search, QString query, QString projectID);

    // --- Meeting and record documents
    // None of these reports anything: a failed step ends or skips silently.

    // Keeps a record's document in step with its review: an approved record's
    // document is created or renamed ("Decision: …") and queued with force; any
    // other record loses its document, and the graph entities only it kept go.
    // Reloads when the record's project is shown.
    QCoro::Task<> syncRecord(MeetingRecord record);
    // Makes a finished meeting knowledge of its project (when meetings are to be
    // indexed): its document, found or created with that title, queued with force.
    // An existing document keeps its name. Reloads when the project is shown.
    QCoro::Task<> indexMeeting(QString meetingID, QString projectID, QString title);
    // Once per launch: queues the documents left pending or cut off while being
    // indexed (without force), then indexes each finished meeting with a
    // transcript that is not yet knowledge, one after another.
    QCoro::Task<> resumeInterrupted();

    // --- Bulk clean-up
    // Stops the ingestion worker and waits until it has ended, before a project's
    // knowledge is deleted: a worker that went on would write the document it is
    // processing back into the emptied project. What was queued, and the
    // document it was processing, stay queued; `didBulkDelete` lets them run.
    QCoro::Task<> holdIngestion();
    // After an attempt to delete a project's knowledge (successful or not): stops
    // the worker if it runs, drops the project's cached vectors and the test
    // search, reloads the shown project, then lets the queue run again, so other
    // projects' documents are still processed (those deleted are passed over).
    QCoro::Task<> didBulkDelete(QString projectID);
    // Empties the ingestion queue, stops the worker and waits until it has ended;
    // no progress is left.
    QCoro::Task<> cancelAll();

signals:
    void projectIDChanged();
    void documentsChanged();
    void progressChanged(const QString& documentID);
    void pausedForMeetingChanged(bool paused);
    void ingestionProblemChanged();
    void importMessageChanged();
    void searchResultsChanged();
    void searchNoteChanged();
    void isSearchingChanged(bool searching);
    void errorMessageChanged();
    void searchFactsChanged();
    void graphCountsChanged();

private:
    void scheduleReload();
    QCoro::Task<> runTestSearch(KnowledgeSearch search, QString query, QString projectID, quint64 generation);
    void setDocuments(std::vector<KnowledgeDocument> documents);
    void setSearching(bool searching);
    void clearSearch();
    void setImportMessage(std::optional<QString> message);

    KnowledgeRepository m_repository;
    std::shared_ptr<VectorIndex> m_vectors;
    GraphRepository m_graph;
    std::shared_ptr<EntityIndex> m_entities; // the seeds' entities, held between searches
    QPointer<AppPreferences> m_preferences;
    Services m_services;

    std::optional<QString> m_projectID;
    std::vector<KnowledgeDocument> m_documents;
    QHash<QString, std::size_t> m_rowOf; // document id → its first row, so a progress event touches one row
    QHash<QString, double> m_progress;
    bool m_pausedForMeeting = false;
    std::optional<QString> m_ingestionProblem;
    std::optional<QString> m_importMessage;
    std::vector<KnowledgeHit> m_searchResults;
    std::optional<QString> m_searchNote;
    bool m_isSearching = false;
    std::optional<QString> m_errorMessage;
    std::vector<GraphFact> m_searchFacts;
    GraphTotals m_graphCounts;

    int m_heldForDelete = 0; // holds of holdIngestion that a didBulkDelete has yet to release
    bool m_reloadPending = false;
    quint64 m_loadGeneration = 0;
    quint64 m_searchGeneration = 0; // a test search publishes only while it is the newest
    std::unique_ptr<QThread> m_searchThread;
    QObject* m_searchContext = nullptr; // lives on m_searchThread
    std::unique_ptr<IngestionService> m_ingestion;
};
