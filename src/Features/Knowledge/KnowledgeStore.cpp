/*
 * Holds the shown project's knowledge state (documents, progress, test search results, graph
 * totals, messages) and carries out the operations that change it, announcing changes through
 * signals. Imports scan on a pool thread, upsert the files one by one and hand their ids to the
 * ingestion service, whose events come back queued and lead to a delayed reload of the list.
 * Searches are assembled from the current preferences on the store's own thread, run on a
 * dedicated search thread and return through a promise. Because coroutines can resume after the
 * project has changed or the store is gone, they check a guarded pointer and either a generation
 * counter or the project id before publishing. A bulk deletion is bracketed by holdIngestion()
 * before it and didBulkDelete() after it.
 */
#include "Features/Knowledge/KnowledgeStore.h"

#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/MeetingRecord.h"
#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Core/Utilities/TextTools.h"
#include "Core/Utilities/TokenEstimator.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Knowledge/Embeddings/OpenAIEmbeddingProvider.h"
#include "Knowledge/KnowledgeGraph/AIGraphExtractor.h"
#include "Knowledge/Retrieval/KeyedReranker.h"
#include "Knowledge/Retrieval/QueryTranslator.h"
#include "Persistence/Keychain/KeychainStore.h"
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"

#include <QFile>
#include <QMetaObject>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <exception>

#include <sys/stat.h>

namespace {

using Outcome = KnowledgeSearch::Outcome;

// An empty address selects the provider's default, so a service set without a base address still
// yields a usable one.
QUrl baseOrDefault(const QUrl& base)
{
    return base.isEmpty() ? OpenAIProvider::defaultBaseAddress() : base;
}

// Runs on the search thread; the promise carries the outcome or the error back.
QCoro::Task<> searchInto(KnowledgeSearch search, QString query, QString projectID,
                         std::shared_ptr<QPromise<Outcome>> promise)
{
    // Nobody awaits this coroutine, so an exception that left it would reach no one. It goes into
    // the promise instead, and finish() follows on both paths; without it the caller waiting in
    // runDetached() would never resume.
    try {
        auto searching = search.search(std::move(query), std::move(projectID));
        Outcome outcome = co_await std::move(searching);
        promise->addResult(std::move(outcome));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

// The extractor and the graph store live in the coroutine frames, so the
// function object that started them may go away meanwhile.
// The utility model: the user's choice, else the one preferences register.
QString utilityModel(const AppPreferences* prefs)
{
    return prefs ? prefs->resolvedUtilityModel()
                 : AppPreferences::registeredDefaults().value(QStringLiteral("ai.utilityModel")).toString();
}

QCoro::Task<GraphExtraction> extractWith(AIGraphExtractor extractor, QString name, DocumentKind kind, QString text,
                                         CancellationToken token)
{
    auto extracting = extractor.extract(std::move(name), kind, std::move(text), token);
    co_return co_await std::move(extracting);
}

// The held entities are dropped once the replacement ends, also after a failed
// one: its first steps may have added entities before a later one failed.
QCoro::Task<> replaceGraph(GraphRepository graph, std::shared_ptr<EntityIndex> entities, QString projectID,
                           QString documentID, DocumentKind kind, std::vector<GraphRepository::ChunkRef> chunks,
                           std::optional<GraphExtraction> ai, CancellationToken token)
{
    // The exception is kept rather than rethrown at once, so that the invalidation below runs on
    // success and on failure alike before the caller learns of the error.
    std::exception_ptr failure;
    try {
        // The project id is copied while the other arguments are moved, because invalidate() still
        // needs it afterwards.
        auto replacing = graph.replaceDocumentGraph(projectID, std::move(documentID), kind, std::move(chunks),
                                                    std::move(ai), std::move(token));
        co_await std::move(replacing);
    } catch (...) {
        failure = std::current_exception();
    }
    entities->invalidate(projectID);
    if (failure)
        std::rethrow_exception(failure);
}

// Callers start this without awaiting it. The shared pointer taken by value keeps the index alive
// in the coroutine frame even if the store is destroyed during the load, and swallowing errors is
// acceptable because warming is purely a head start.
QCoro::Task<> warmQuietly(std::shared_ptr<VectorIndex> vectors, QString projectID, QString model)
{
    try {
        auto warming = vectors->warm(std::move(projectID), std::move(model));
        co_await std::move(warming);
    } catch (...) {
        // A failed warm-up only means the first semantic search loads the vectors.
    }
}

QCoro::Task<> warmQuietly(std::shared_ptr<EntityIndex> entities, QString projectID)
{
    try {
        auto warming = entities->warm(std::move(projectID));
        co_await std::move(warming);
    } catch (...) {
        // A failed warm-up only means the first search reads the entities.
    }
}

// Stands in once the preferences object is gone. Ingestion, the warm-up in load() and makeSearch()
// all take the embedding model from here in that case, so they agree on which vectors they write,
// load and query.
IngestionService::Settings fallbackSettings()
{
    IngestionService::Settings settings;
    settings.chunker.targetTokens = 600;
    settings.chunker.maxTokens = 800;
    settings.chunker.overlapTokens = 80;
    settings.embeddingModel = QStringLiteral("text-embedding-3-small");
    return settings;
}

// A scanned file ready for its upsert: the kind by its name, the size from the
// file system (0 when it cannot be read; a link is never followed).
struct ImportFile {
    QString path;
    DocumentKind kind = DocumentKind::text;
    qint64 size = 0;
};

// What the pool thread hands back to the import: the files in the scanner's order, plus its skip
// count and limit flag, which are used solely for the closing message.
struct ImportScan {
    std::vector<ImportFile> files;
    int skipped = 0;
    bool truncated = false;
};

// Runs on a pool thread: the scan walks folders and starts git, and every kind
// and size is a look at the disk.
ImportScan scanForImport(const std::function<SourceScanner::Result(const QList<QUrl>&)>& scan,
                         const QList<QUrl>& urls)
{
    // A scan function from the services takes precedence; without one the real scanner runs.
    const SourceScanner::Result result = scan ? scan(urls) : SourceScanner::scan(urls);
    ImportScan found;
    found.skipped = result.skipped;
    found.truncated = result.truncated;
    found.files.reserve(std::size_t(result.files.size()));
    for (const QUrl& url : result.files) {
        const std::optional<DocumentKind> kind = SourceScanner::kind(url);
        if (!kind)
            continue; // counted nowhere
        ImportFile file{url.toLocalFile(), *kind, 0};
        // For a symbolic link lstat reports the link itself, so the size is that of the link and
        // not of the file it points to. encodeName turns the path into the byte form the system
        // call expects.
        struct stat status {};
        if (::lstat(QFile::encodeName(file.path).constData(), &status) == 0)
            file.size = qint64(status.st_size);
        found.files.push_back(std::move(file));
    }
    return found;
}

// Builds the closing message, leaving out the parts that do not apply. One added and two skipped
// files give "Added 1 file · skipped 2 unsupported, excluded or too large"; none added and nothing
// skipped gives "Added 0 files".
QString importReport(qsizetype added, int skipped, bool truncated)
{
    QString report = QStringLiteral("Added %1 file").arg(added);
    if (added != 1)
        report += u's';
    if (skipped > 0)
        report += QStringLiteral(" \u00B7 skipped %1 unsupported, excluded or too large").arg(skipped);
    if (truncated)
        report += QStringLiteral(" \u00B7 stopped at %1 files").arg(SourceScanner::maxFiles);
    return report;
}

} // namespace

// Reads the key from the keychain. The constructor does not fall back to this reader; whoever
// creates the store has to pass it in the services, or the store works without a key.
std::optional<QString> KnowledgeStore::defaultKeyReader()
{
    return KeychainStore::read(KeychainStore::Service::openAI, QStringLiteral("default"));
}

// The vector index is built from m_repository and the entity index from m_graph. Members are
// initialised in the order the class declares them, so those two must stay declared ahead of the
// indexes that copy them.
KnowledgeStore::KnowledgeStore(KnowledgeRepository repository, AppPreferences& preferences, Services services,
                               QObject* parent)
    : QObject(parent)
    , m_repository(std::move(repository))
    , m_vectors(std::make_shared<VectorIndex>(m_repository))
    , m_graph(GraphRepository{m_repository.db})
    , m_entities(std::make_shared<EntityIndex>(m_graph))
    , m_preferences(&preferences)
    , m_services(std::move(services))
{
    // Empty functions are replaced once here, so later code can call them without checking. The
    // replacements report no key and no active meeting.
    if (!m_services.readAPIKey)
        m_services.readAPIKey = [] { return std::optional<QString>(); };
    if (!m_services.isMeetingActive)
        m_services.isMeetingActive = []() -> QCoro::Task<bool> { co_return false; };

    // Work reaches the search thread by being posted to m_searchContext, which lives there and
    // needs the thread's event loop to be running. The object has no parent because Qt refuses to
    // move an object that has one to another thread.
    m_searchThread = std::make_unique<QThread>();
    m_searchThread->setObjectName(QStringLiteral("knowledge-search"));
    m_searchContext = new QObject;
    m_searchContext->moveToThread(m_searchThread.get());
    m_searchThread->start();

    // The ingestion service runs on this (the GUI) thread: its functions read the
    // preferences directly; only the keyring read goes to a pool thread.
    const QPointer<AppPreferences> prefs(&preferences);
    const KeyReader readKey = m_services.readAPIKey;
    const QUrl base = baseOrDefault(m_services.openAIBaseAddress);
    const auto keyOffThread = [readKey] { return readKeyOffThread(readKey); };

    IngestionService::Collaborators c;
    c.repository = m_repository;
    c.vectors = m_vectors;
    // Asks for the key on every call instead of capturing it, so a key entered later is found
    // without rebuilding the service. No key gives a null provider rather than an error.
    c.embedder = [keyOffThread, base](QString model) -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
        const std::optional<QString> key = co_await keyOffThread();
        if (!key)
            co_return std::shared_ptr<EmbeddingProvider>{};
        co_return std::make_shared<OpenAIEmbeddingProvider>(model, *key, base);
    };
    c.isMeetingActive = m_services.isMeetingActive;
    c.settings = [prefs]() -> QCoro::Task<IngestionService::Settings> {
        co_return prefs ? prefs->ingestionSettings() : fallbackSettings();
    };
    c.meetings = m_services.meetings;
    const MeetingIntelligenceRepository records{m_repository.db};
    // Only an approved record yields text. An unapproved, a missing and an unreadable one all give
    // the same empty answer, so the caller cannot tell them apart.
    c.recordText = [records](QString recordID) -> QCoro::Task<std::optional<QString>> {
        try {
            auto reading = records.record(std::move(recordID));
            const std::optional<MeetingRecord> record = co_await std::move(reading);
            if (record && record->approval == RecordApproval::approved)
                co_return record->knowledgeDocument();
        } catch (...) {
            // A failed read counts as a missing record.
        }
        co_return std::nullopt;
    };
    const GraphRepository graph = m_graph;
    // A plain lambda, not a coroutine: its captures are copied into the frame of replaceGraph(),
    // so the running replacement does not depend on this function object.
    c.graph = [graph, entities = m_entities](QString projectID, QString documentID, DocumentKind kind,
                                             std::vector<GraphRepository::ChunkRef> chunks,
                                             std::optional<GraphExtraction> ai, CancellationToken token) {
        return replaceGraph(graph, entities, std::move(projectID), std::move(documentID), kind, std::move(chunks),
                            std::move(ai), std::move(token));
    };
    c.graphExtractor = [prefs, keyOffThread,
                        base]() -> QCoro::Task<std::optional<IngestionService::GraphExtract>> {
        // Both preferences are read before the first co_await. Once the coroutine has been
        // suspended, the preferences object may no longer exist.
        const bool on = prefs && prefs->aiGraphExtraction();
        const QString model = utilityModel(prefs);
        if (!on)
            co_return std::nullopt; // the key is read only when the switch is on
        const std::optional<QString> key = co_await keyOffThread();
        if (!key)
            co_return std::nullopt;
        const AIGraphExtractor extractor{std::make_shared<OpenAIProvider>(model, *key, base)};
        IngestionService::GraphExtract extract = [extractor](QString name, DocumentKind kind, QString text,
                                                             CancellationToken token) {
            return extractWith(extractor, std::move(name), kind, std::move(text), std::move(token));
        };
        co_return extract;
    };
    c.diagnostics = m_services.diagnostics;
    // Tested when the event arrives and again when the queued call runs, since the store can be
    // destroyed between the two.
    const QPointer<KnowledgeStore> self(this);
    // Queued, so events apply in order after the worker's step, never inside it.
    c.onEvent = [self](const IngestionService::Event& event) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, event] {
                if (self)
                    self->handle(event);
            },
            Qt::QueuedConnection);
    };
    c.meetingRecheck = m_services.meetingRecheck;
    m_ingestion = std::make_unique<IngestionService>(std::move(c));
}

KnowledgeStore::~KnowledgeStore()
{
    // Ingestion ends first, while the indexes, the repository and the search thread it may still
    // depend on all exist.
    m_ingestion.reset();
    // Searches still running are abandoned with their thread; nobody awaits them.
    m_searchThread->quit();
    // quit() merely asks the event loop to end; a QThread must not be destroyed while it is
    // running, so this blocks until it has stopped.
    m_searchThread->wait();
    // An object may be deleted from a foreign thread only once its own thread has ended, so this
    // has to come after wait().
    delete m_searchContext;
}

// Selects by exclusion: any kind other than a meeting or a record counts as a file, so a newly
// added kind would appear here too. The result is a copy and does not follow later status changes.
std::vector<KnowledgeDocument> KnowledgeStore::fileDocuments() const
{
    std::vector<KnowledgeDocument> files;
    for (const KnowledgeDocument& document : m_documents)
        if (document.kind != DocumentKind::meeting && document.kind != DocumentKind::record)
            files.push_back(document);
    return files;
}

// Counts the chunks of all loaded documents, including the meetings and records that
// fileDocuments() leaves out.
qint64 KnowledgeStore::totalChunks() const
{
    qint64 total = 0;
    for (const KnowledgeDocument& document : m_documents)
        total += document.chunkCount;
    return total;
}

// --- Loading and ingestion events

QCoro::Task<> KnowledgeStore::load(std::optional<QString> projectID)
{
    // A QCoro task starts running when it is called, so everything up to the first co_await
    // happens before the caller continues. Callers that do not await the load still see the new
    // project id and the cleared search straight away.
    const QPointer<KnowledgeStore> self(this);
    // Numbers the loads so that late answers can be recognised. If project A is loaded as 1 and
    // the user switches to B as 2, A's list arrives with 1 against a current 2 and is dropped.
    const quint64 generation = ++m_loadGeneration;
    // Compared before m_projectID is overwritten below. Raising the search generation makes a
    // running test search return early, and that also skips its own setSearching(false), so the
    // busy state has to be cleared here.
    if (projectID != m_projectID) {
        // A test search of the old project must not publish into the new one.
        ++m_searchGeneration;
        setSearching(false);
        clearSearch();
        if (m_importMessage) {
            m_importMessage.reset();
            emit importMessageChanged();
        }
    }
    if (m_projectID != projectID) {
        m_projectID = projectID;
        emit projectIDChanged();
    }
    // With no project the list is simply emptied. The generation was already raised, so a load
    // still running for the previous project cannot fill it again.
    if (!projectID) {
        setDocuments({});
        co_return;
    }

    const KnowledgeRepository repository = m_repository;
    const GraphRepository graph = m_graph;
    const QString id = *projectID;
    const QString model = m_preferences ? m_preferences->ingestionSettings().embeddingModel
                                        : fallbackSettings().embeddingModel;
    try {
        // Both reads are started before either is awaited, so the totals do not wait for the list
        // to be processed and the warm-ups can line up behind the two.
        auto reading = repository.documents(id);
        auto counting = graph.counts(id);
        // Queued right behind the list's two statements, so that a search made
        // at once waits for this load instead of starting its own.
        warmQuietly(m_vectors, id, model); // not awaited
        warmQuietly(m_entities, id);       // not awaited
        std::vector<KnowledgeDocument> documents = co_await std::move(reading);
        if (!self)
            co_return;
        // Only the newest load shows what it read.
        if (generation == m_loadGeneration) {
            setDocuments(std::move(documents));
        }
        const GraphRepository::Counts counts = co_await std::move(counting);
        if (!self)
            co_return;
        // Checked again because another load may have begun while the counts were awaited, even if
        // this one was still the newest when it published the list.
        if (generation == m_loadGeneration) {
            m_graphCounts = {counts.entities, counts.relationships, counts.proposed};
            emit graphCountsChanged();
        }
    } catch (const std::exception&) {
        if (!self)
            co_return;
        // The failure of an outdated load is dropped just like its data would have been; otherwise
        // an error from the old project would appear in the new one.
        if (generation == m_loadGeneration) {
            m_errorMessage = describeError(std::current_exception());
            emit errorMessageChanged();
        }
    }
}

// Replaces the list and its id-to-row map together, before the signal, so listeners never see one
// without the other. Elsewhere the list's entries change their status in place but are neither
// moved nor removed, which keeps the stored rows valid until the next call.
void KnowledgeStore::setDocuments(std::vector<KnowledgeDocument> documents)
{
    m_documents = std::move(documents);
    m_rowOf.clear();
    m_rowOf.reserve(qsizetype(m_documents.size()));
    for (std::size_t row = 0; row < m_documents.size(); ++row)
        if (!m_rowOf.contains(m_documents[row].id)) // the first row of an id
            m_rowOf.insert(m_documents[row].id, row);
    emit documentsChanged();
}

void KnowledgeStore::handle(const IngestionService::Event& event)
{
    switch (event.kind) {
    // Progress is stored for documents of any project, while the status changes only for a
    // document in the shown list. With fractions 0.1 and then 0.5, a pending row causes
    // documentsChanged once, at 0.1, and progressChanged twice.
    case IngestionService::Event::Kind::progress: {
        m_progress.insert(event.documentID, event.fraction);
        const auto row = m_rowOf.constFind(event.documentID);
        if (row != m_rowOf.cend() && m_documents[*row].status != IndexingStatus::indexing) {
            m_documents[*row].status = IndexingStatus::indexing;
            emit documentsChanged();
        }
        emit progressChanged(event.documentID);
        break;
    }
    case IngestionService::Event::Kind::finished:
        if (m_progress.remove(event.documentID) > 0)
            emit progressChanged(event.documentID);
        // The event does not write the outcome into the row; the reload fetches the stored status
        // and chunk count. Documents of other projects need none, as their list is read when they
        // are opened.
        if (m_projectID && *m_projectID == event.projectID)
            scheduleReload();
        break;
    case IngestionService::Event::Kind::paused:
        if (m_pausedForMeeting != event.paused) {
            m_pausedForMeeting = event.paused;
            emit pausedForMeetingChanged(m_pausedForMeeting);
        }
        break;
    // Serves for both the start and the end of a stall: an empty problem text becomes nullopt and
    // clears the one reported earlier.
    case IngestionService::Event::Kind::stalled: {
        std::optional<QString> problem;
        if (!event.problem.isEmpty())
            problem = event.problem;
        if (m_ingestionProblem != problem) {
            m_ingestionProblem = std::move(problem);
            emit ingestionProblemChanged();
        }
        break;
    }
    }
}

// Merges bursts of finished documents into one reload. The first starts the timer and those that
// follow within the delay are absorbed, so ten documents finishing together cause a single load.
// The timer is not restarted, so a steady stream of events cannot postpone the reload forever.
void KnowledgeStore::scheduleReload()
{
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    const QPointer<KnowledgeStore> self(this);
    QTimer::singleShot(m_services.reloadDelay, this, [self] {
        if (!self)
            return;
        // Cleared before the load starts, so a document that finishes while the list is being read
        // schedules another reload instead of being missed.
        self->m_reloadPending = false;
        self->load(self->m_projectID); // not awaited
    });
}

// --- Assistant retrieval

QString KnowledgeStore::retrievalQuery(const QString& statement, const std::optional<QString>& previous)
{
    // A short statement may say too little to search with, so it is preceded by the end of the
    // previous one. A statement estimated at more than 24 tokens stands alone.
    if (!previous || previous->isEmpty() || TokenEstimator::estimate(statement) > 24)
        return statement;
    // The starts end with the text's length: n characters give n + 1 entries.
    const std::vector<qsizetype> starts = TextTools::graphemeStarts(*previous);
    // Counts graphemes, not UTF-16 units, so the cut never splits a combined character. A text of
    // 250 graphemes has 251 starts; the index is 251 - 1 - 200 = 50, which leaves the last 200.
    // With exactly 200 there are 201 starts and the whole text is kept.
    constexpr std::size_t tail = 200;
    const QString last = starts.size() <= tail + 1 ? *previous : previous->mid(starts[starts.size() - 1 - tail]);
    return last + u' ' + statement;
}

// Takes a snapshot on the calling thread. The functions built here capture plain values, never the
// preferences object, because they run on the search thread; a setting changed during a search
// takes effect with the next one.
KnowledgeSearch KnowledgeStore::makeSearch() const
{
    const AppPreferences* prefs = m_preferences.data();
    const KeyReader readKey = m_services.readAPIKey;
    const QUrl base = baseOrDefault(m_services.openAIBaseAddress);
    const QString embeddingModel =
        prefs ? prefs->ingestionSettings().embeddingModel : fallbackSettings().embeddingModel;
    const QString utility = utilityModel(prefs);

    KnowledgeSearch search;
    search.repository = m_repository;
    search.vectors = m_vectors;
    search.graph = m_graph;
    search.entities = m_entities;
    // These run on the search thread: reading the keyring there blocks nobody.
    search.embedder = [readKey, embeddingModel, base]() -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
        const std::optional<QString> key = readKey();
        if (!key)
            co_return std::shared_ptr<EmbeddingProvider>{};
        co_return std::make_shared<OpenAIEmbeddingProvider>(embeddingModel, *key, base);
    };
    // Without preferences the search keeps its built-in limits, translates queries and includes
    // meetings, but does not rerank.
    if (prefs)
        search.limits = prefs->searchLimits();
    if (!prefs || prefs->translateBanglaQueries()) {
        search.translator = [readKey, utility, base](QString question) -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> key = readKey();
            if (!key)
                co_return std::nullopt;
            const QueryTranslator translator{std::make_shared<OpenAIProvider>(utility, *key, base)};
            auto translating = translator.translate(std::move(question));
            co_return co_await std::move(translating);
        };
    }
    if (prefs && prefs->aiReranking())
        search.reranker = std::make_shared<KeyedReranker>(readKey, utility, base);
    search.includeMeetings = prefs ? prefs->indexMeetings() : true;
    search.now = [] { return QDateTime::currentDateTimeUtc(); };
    return search;
}

QCoro::Task<KnowledgeSearch::Outcome> KnowledgeStore::runDetached(KnowledgeSearch search, QString query,
                                                                  QString projectID)
{
    // QPromise can be moved but not copied, so it is shared between this function and the
    // coroutine that fills it on the other thread.
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    QFuture<Outcome> future = promise->future();
    // Posting to m_searchContext moves the work to the search thread. If it were called directly,
    // the blocking key reads in makeSearch()'s functions would run on the caller's thread.
    QMetaObject::invokeMethod(
        m_searchContext,
        [search = std::move(search), query = std::move(query), projectID = std::move(projectID), promise]() {
            searchInto(search, query, projectID, promise); // runs on; the promise reports its end
        },
        Qt::QueuedConnection);
    auto waiting = SerialExecutor::awaitFuture(std::move(future));
    co_return co_await std::move(waiting);
}

QCoro::Task<std::optional<RetrievedContext>> KnowledgeStore::retrieveContext(QString statement,
                                                                             std::optional<QString> previous,
                                                                             std::optional<QString> projectID)
{
    // nullopt means that project knowledge is switched off or no project is given. A search that
    // ran and failed returns a context instead, with no sources and a note saying why, so the two
    // cases stay distinct.
    if (!m_preferences || !m_preferences->useProjectKnowledgeInAI() || !projectID)
        co_return std::nullopt;
    const QString query = retrievalQuery(statement, previous);
    RetrievedContext context;
    try {
        // Everything taken from the store is read before the suspension and no member is touched
        // afterwards, which is why there is no guarded pointer here.
        auto running = runDetached(makeSearch(), query, *projectID);
        const Outcome outcome = co_await std::move(running);
        // Sources are labelled in the order of the hits, starting at one: three hits become S1, S2
        // and S3.
        int position = 0;
        for (const KnowledgeHit& hit : outcome.hits)
            context.sources.push_back({QStringLiteral("S%1").arg(++position), hit});
        context.facts = outcome.facts;
        context.translatedQuery = outcome.translatedQuery;
        context.notes = outcome.notes;
        if (outcome.semanticNote)
            context.notes << *outcome.semanticNote;
    } catch (...) {
        // Starts over with an empty context, so a failure halfway through cannot leave some
        // sources beside the note that none are available.
        context = RetrievedContext{};
        context.notes << QStringLiteral("Project knowledge unavailable: ") + describeError(std::current_exception());
    }
    co_return context;
}

// --- Test search and graph review

void KnowledgeStore::setSearching(bool searching)
{
    if (m_isSearching == searching)
        return;
    m_isSearching = searching;
    emit isSearchingChanged(searching);
}

void KnowledgeStore::clearSearch()
{
    m_searchResults.clear();
    emit searchResultsChanged();
    m_searchFacts.clear();
    emit searchFactsChanged();
    if (m_searchNote) {
        m_searchNote.reset();
        emit searchNoteChanged();
    }
}

void KnowledgeStore::search(const QString& query)
{
    // A newer search (or a blank one) makes the running one's outcome stale.
    const quint64 generation = ++m_searchGeneration;
    if (!m_projectID || TextTools::isBlank(query)) {
        setSearching(false); // the cancelled search would never clear it
        clearSearch();
        return;
    }
    setSearching(true);
    runTestSearch(makeSearch(), query, *m_projectID, generation); // not awaited
}

// The generation comes from search(), which raised the counter in the same step. Exactly one of
// outcome and failure is set when the try block ends.
QCoro::Task<> KnowledgeStore::runTestSearch(KnowledgeSearch search, QString query, QString projectID,
                                            quint64 generation)
{
    const QPointer<KnowledgeStore> self(this);
    std::optional<Outcome> outcome;
    std::optional<QString> failure;
    try {
        auto running = runDetached(std::move(search), std::move(query), std::move(projectID));
        outcome = co_await std::move(running);
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    // An outdated search leaves without touching the busy state: by now that belongs to the newer
    // search, or was already reset by whoever raised the counter.
    if (!self || generation != m_searchGeneration)
        co_return;
    if (outcome) {
        m_searchResults = outcome->hits;
        emit searchResultsChanged();
        m_searchFacts = outcome->facts;
        emit searchFactsChanged();
        QStringList lines;
        if (outcome->translatedQuery)
            lines << QStringLiteral("Also searched in English: \u201C") + *outcome->translatedQuery
                         + QStringLiteral("\u201D");
        lines << outcome->notes;
        if (outcome->semanticNote)
            lines << *outcome->semanticNote;
        // With nothing to report the note becomes empty, which also removes the one left by the
        // previous search.
        m_searchNote = lines.isEmpty() ? std::nullopt : std::optional(lines.join(u'\n'));
    } else {
        m_searchNote = failure;
    }
    emit searchNoteChanged();
    // Comes last, so the results, facts and note are already in place when listeners learn that
    // the search has ended.
    setSearching(false);
}

// No project and a failed read both give an empty list, so a caller cannot take an empty answer as
// proof that the graph has no relationships.
QCoro::Task<std::vector<GraphRepository::Edge>> KnowledgeStore::relationships(std::optional<QStringList> statuses)
{
    if (!m_projectID)
        co_return std::vector<GraphRepository::Edge>{};
    const GraphRepository graph = m_graph;
    try {
        auto reading = graph.edges(*m_projectID, std::move(statuses));
        co_return co_await std::move(reading);
    } catch (...) {
        co_return std::vector<GraphRepository::Edge>{};
    }
}

QCoro::Task<> KnowledgeStore::setApproval(GraphRepository::Edge edge, QString status)
{
    const QPointer<KnowledgeStore> self(this);
    const GraphRepository graph = m_graph;
    try {
        auto writing = graph.setApproval(edge.id, std::move(status));
        co_await std::move(writing);
    } catch (...) {
        // Not reported: the sheet's next list shows the unchanged state.
    }
    // Runs after a failed write as well, and names no project, so the held entities are dropped
    // whichever project the edge belongs to.
    if (self)
        m_entities->invalidate(); // an approval may have changed its entities' too
    if (!self || !m_projectID)
        co_return;
    // The id is copied because the user may switch projects while the counts are read; the
    // comparison below then keeps the old project's totals off the new page.
    const QString projectID = *m_projectID;
    try {
        auto counting = graph.counts(projectID);
        const GraphRepository::Counts counts = co_await std::move(counting);
        if (self && m_projectID == projectID) {
            m_graphCounts = {counts.entities, counts.relationships, counts.proposed};
            emit graphCountsChanged();
        }
    } catch (...) {
        // The totals keep their values.
    }
}

// --- Bulk clean-up

QCoro::Task<> KnowledgeStore::holdIngestion()
{
    // Noted before the wait, so didBulkDelete() knows that a hold has to be given back. That
    // method is the one place where the store releases it, so each call here needs a matching call
    // there.
    ++m_heldForDelete;
    auto holding = m_ingestion->hold();
    co_await std::move(holding);
}

QCoro::Task<> KnowledgeStore::didBulkDelete(QString projectID)
{
    const QPointer<KnowledgeStore> self(this);
    // A worker started since the delete began (nothing holds when the caller did
    // not) stops too; it would write into the emptied project.
    auto holding = m_ingestion->hold();
    co_await std::move(holding);
    if (!self)
        co_return;
    // The caches are dropped after the hold is in effect, so a worker that was still busy cannot
    // fill them again from deleted data.
    m_vectors->invalidate(projectID);
    m_entities->invalidate(projectID);
    m_searchResults.clear();
    emit searchResultsChanged();
    m_searchFacts.clear();
    emit searchFactsChanged();
    // "Added 3 files" under an emptied list would report files that are gone.
    if (projectID == m_projectID)
        setImportMessage(std::nullopt);
    auto reloading = load(m_projectID);
    co_await std::move(reloading);
    if (!self)
        co_return;
    // Gives back the hold taken above, then the one from holdIngestion() if there was one. After a
    // held delete m_heldForDelete goes from 1 to 0 with two releases; without a prior hold there
    // is just this one. Both wait for the reload, so new work starts on the refreshed state.
    m_ingestion->release();
    if (m_heldForDelete > 0) {
        --m_heldForDelete;
        m_ingestion->release();
    }
}

QCoro::Task<> KnowledgeStore::cancelAll()
{
    const QPointer<KnowledgeStore> self(this);
    auto cancelling = m_ingestion->cancelAll();
    co_await std::move(cancelling);
    if (!self)
        co_return;
    // The ids are copied and the map emptied before any signal goes out, so a listener that looks
    // up progress finds it already gone for every document.
    const QList<QString> ids = m_progress.keys();
    m_progress.clear();
    for (const QString& id : ids)
        emit progressChanged(id);
}

// --- Import, removal and re-indexing

void KnowledgeStore::setImportMessage(std::optional<QString> message)
{
    if (m_importMessage == message)
        return;
    m_importMessage = std::move(message);
    emit importMessageChanged();
}

QCoro::Task<> KnowledgeStore::importURLs(QList<QUrl> urls)
{
    if (!m_projectID)
        co_return;
    const QPointer<KnowledgeStore> self(this);
    // Fixed at the start: the files go into this project even if the user opens another one during
    // the scan.
    const QString projectID = *m_projectID;
    setImportMessage(QStringLiteral("Scanning\u2026"));

    // The job owns copies of the scan function and the addresses and does not refer to the store,
    // which may be destroyed while the pool thread is still walking folders.
    auto scanJob = [scan = m_services.scan, urls = std::move(urls)] { return scanForImport(scan, urls); };
    auto scanning = SerialExecutor::awaitFuture(QtConcurrent::run(std::move(scanJob)));
    const ImportScan scan = co_await std::move(scanning);

    // One upsert at a time, in the scanner's order; a failed one passes the file over.
    const KnowledgeRepository repository = m_repository;
    // The loop works on a local copy of the repository and does not check the store, so the
    // remaining files are still recorded if the store goes away midway.
    QStringList added;
    for (const ImportFile& file : scan.files) {
        try {
            auto upserting = repository.upsertDocument(projectID, file.path, file.kind, file.size);
            const KnowledgeDocument document = co_await std::move(upserting);
            added << document.id;
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    // A write went through: a queue stopped by a full disk tries again now.
    if (!added.isEmpty())
        m_ingestion->retry();

    // The files belong to the project shown when the import began. When the user
    // has moved on to another project meanwhile, its page keeps its own list and
    // message.
    if (m_projectID == projectID) {
        // Counts the upserts that succeeded, not the files found: five files with one failed
        // upsert give "Added 4 files", and the failed one appears in no part of the message.
        setImportMessage(importReport(added.size(), scan.skipped, scan.truncated));
        // The list is loaded before the files are queued, so their rows exist when the first
        // progress events look them up.
        auto loading = load(projectID);
        co_await std::move(loading);
        if (!self)
            co_return;
    }
    // Runs whichever project is shown now, so switching pages during an import does not leave its
    // files unindexed.
    m_ingestion->enqueue(added, false);
}

void KnowledgeStore::chooseAndImport(const FilesChooser& choose)
{
    if (!m_projectID || !choose)
        return;
    const QPointer<KnowledgeStore> self(this);
    choose([self](QList<QUrl> urls) {
        if (!self)
            return;
        // A task of its own, after the dialog's handler has returned.
        QMetaObject::invokeMethod(
            self.data(),
            [self, urls = std::move(urls)] {
                if (self)
                    self->importURLs(urls); // not awaited
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<> KnowledgeStore::remove(KnowledgeDocument document)
{
    const QPointer<KnowledgeStore> self(this);
    // Cancelled ahead of the deletion, so the queue does not go on with a document whose row is
    // about to disappear.
    m_ingestion->cancel(document.id);
    const KnowledgeRepository repository = m_repository;
    std::optional<QString> failure;
    try {
        auto deleting = repository.deleteDocument(document.id);
        co_await std::move(deleting);
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = failure;
        emit errorMessageChanged();
    } else {
        // The index is told about the change after the row is gone, and hits of the document are
        // taken out of the visible results, where they would otherwise point to deleted text.
        auto updating = m_vectors->documentChanged(document.projectID, document.id);
        const auto removed = std::erase_if(
            m_searchResults, [&](const KnowledgeHit& hit) { return hit.documentID == document.id; });
        if (removed > 0)
            emit searchResultsChanged();
    }
    // Reloads after a failed deletion too, so the list shows what is really stored.
    auto loading = load(m_projectID);
    co_await std::move(loading);
}

QCoro::Task<> KnowledgeStore::reindex(KnowledgeDocument document)
{
    // The document is queued first; the pending status set below exists only in memory and gives
    // the user immediate feedback until ingestion events or a reload replace it.
    m_ingestion->enqueue(QStringList{document.id}, true);
    // Only the entry as the caller saw it: a row that changed meanwhile stays as it is.
    const auto entry = std::find(m_documents.begin(), m_documents.end(), document);
    if (entry != m_documents.end()) {
        entry->status = IndexingStatus::pending;
        emit documentsChanged();
    }
    co_return;
}

// Covers every loaded document of the shown project, including the meetings and records that the
// file list omits.
QCoro::Task<> KnowledgeStore::reindexAll()
{
    QStringList ids;
    ids.reserve(qsizetype(m_documents.size()));
    for (const KnowledgeDocument& document : m_documents)
        ids << document.id;
    m_ingestion->enqueue(ids, true);
    // One signal after all rows have changed spares the views an update per document.
    if (!m_documents.empty()) {
        for (KnowledgeDocument& document : m_documents)
            document.status = IndexingStatus::pending;
        emit documentsChanged();
    }
    co_return;
}

// Neither the deletion nor the invalidation names a project, so this is not limited to the shown
// one. It returns the number deleted, or 0 when the deletion failed, and still returns the count
// if the store was destroyed during the wait.
QCoro::Task<qint64> KnowledgeStore::clearEmbeddings()
{
    const QPointer<KnowledgeStore> self(this);
    const KnowledgeRepository repository = m_repository;
    qint64 deleted = 0;
    try {
        auto deleting = repository.deleteAllEmbeddings();
        deleted = co_await std::move(deleting);
    } catch (...) {
        deleted = 0;
    }
    if (!self)
        co_return deleted;
    // Held vectors are dropped before the reload, because load() starts a warm-up that should read
    // the emptied state.
    m_vectors->invalidate();
    auto loading = load(m_projectID);
    co_await std::move(loading);
    co_return deleted;
}
