// The knowledge store over a database file, the real ingestion service and the
// fake language-model service.
#include "KnowledgeStoreFixture.h"
#include "support/Gate.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using Event = IngestionService::Event;

namespace {

// --- Loading and ingestion events

TEST_F(KnowledgeStoreTest, LoadShowsTheProjectsDocumentsAndGraphTotals)
{
    await(store->load(corpus.projectID));
    EXPECT_EQ(store->projectID(), corpus.projectID);
    EXPECT_EQ(store->documents().size(), 13u); // every kind, meetings and records too
    EXPECT_EQ(store->fileDocuments().size(), 9u);
    EXPECT_GT(store->totalChunks(), 40);
    const KnowledgeStore::GraphTotals totals = store->graphCounts();
    EXPECT_GT(totals.entities, 40);
    EXPECT_EQ(totals.proposed, 1);

    // No project: no documents; the totals stay.
    await(store->load(std::nullopt));
    EXPECT_TRUE(store->documents().empty());
    EXPECT_EQ(store->graphCounts(), totals);
}

TEST_F(KnowledgeStoreTest, FinishedEventsOfTheShownProjectCoalesceIntoOneReload)
{
    await(store->load(corpus.projectID));
    int reloads = 0;
    QElapsedTimer sinceFirst;
    qint64 reloadedAfter = -1;
    QObject::connect(store.get(), &KnowledgeStore::documentsChanged, [&] {
        ++reloads;
        reloadedAfter = sinceFirst.elapsed();
    });
    sinceFirst.start();
    // Back to back, so that a busy machine cannot push them past the wait.
    store->handle(Event::finishedOf(u"A"_s, corpus.projectID));
    store->handle(Event::finishedOf(u"B"_s, corpus.projectID));
    store->handle(Event::finishedOf(u"C"_s, corpus.projectID));
    ASSERT_TRUE(spinUntil([&] { return reloads > 0; }));
    spin(500ms);
    EXPECT_EQ(reloads, 1);
    EXPECT_GE(reloadedAfter, 300);

    // Another project's event only drops its progress entry.
    store->handle(Event::progressOf(u"D"_s, 0.5));
    store->handle(Event::finishedOf(u"D"_s, corpus.otherProjectID));
    spin(500ms);
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(store->progress().contains(u"D"_s));
}

TEST_F(KnowledgeStoreTest, ProgressChangesOneEntryAndOneRowInPlace)
{
    await(store->load(corpus.projectID));
    const KnowledgeDocument first = store->documents().front();
    int listChanges = 0;
    QObject::connect(store.get(), &KnowledgeStore::documentsChanged, [&] { ++listChanges; });

    store->handle(Event::progressOf(first.id, 0.25));
    EXPECT_EQ(store->progress().value(first.id), 0.25);
    EXPECT_EQ(store->documents().front().status, IndexingStatus::indexing);
    EXPECT_EQ(listChanges, 1);
    store->handle(Event::progressOf(first.id, 0.5)); // already indexing: the fraction only
    EXPECT_EQ(store->progress().value(first.id), 0.5);
    store->handle(Event::progressOf(u"NOT-LISTED"_s, 0.1));
    EXPECT_EQ(store->progress().value(u"NOT-LISTED"_s), 0.1);
    EXPECT_EQ(listChanges, 1);

    store->handle(Event::pausedOf(true));
    EXPECT_TRUE(store->pausedForMeeting());
}

TEST_F(KnowledgeStoreTest, ALaterLoadWinsOverASlowerEarlierOne)
{
    const QString other = SampleRows::project(*db, u"Other"_s);
    auto first = store->load(corpus.projectID);
    auto second = store->load(other);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(store->projectID(), other);
    EXPECT_TRUE(store->documents().empty());
}

TEST_F(KnowledgeStoreTest, FailedGraphReadKeepsTheNewListAndSetsTheError)
{
    exec(u"DROP TABLE knowledge_relationships"_s);
    await(store->load(corpus.projectID));
    EXPECT_EQ(store->documents().size(), 13u);
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->startsWith(u"SQL error: "_s)) << store->errorMessage()->toStdString();
}

// Documents are indexed through the store's own ingestion functions: the
// embedder and the graph extractor read the key (off the GUI thread) only when
// they need it.
struct ExtractorCase {
    const char* name;
    bool aiExtraction;
    bool keyStored;
    bool expectExtraction;
    int expectedKeyReads; // per document: the embedder's, and the extractor's when on
};

class ExtractorSwitchTest : public KnowledgeStoreTest, public ::testing::WithParamInterface<ExtractorCase> {};

TEST_P(ExtractorSwitchTest, TheSwitchAndTheKeyDecide)
{
    const ExtractorCase c = GetParam();
    preferences->setAiGraphExtraction(c.aiExtraction);
    if (!c.keyStored)
        keys->set(std::nullopt);
    server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
        return Answer::json(200, FakeOpenAIServer::completion(uR"({"entities":[],"relationships":[]})"_s));
    });
    await(store->load(corpus.projectID));
    keys->reads = 0;
    const QString id = indexFile(corpus.projectID, u"Notes.md"_s, u"# Plan\nThe billing gateway settles refunds."_s);
    // The store reloads the list after the finished event.
    ASSERT_TRUE(spinUntil([&] {
        for (const KnowledgeDocument& document : store->documents())
            if (document.id == id && document.chunkCount > 0)
                return true;
        return false;
    }));
    EXPECT_EQ(status(id), c.keyStored ? u"indexed"_s : u"keyword_only"_s);
    EXPECT_EQ(server.requestCount(Route::chatCompletions) > 0, c.expectExtraction);
    EXPECT_EQ(server.requestCount(Route::embeddings) > 0, c.keyStored);
    EXPECT_EQ(keys->reads.load(), c.expectedKeyReads);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractorSwitchTest,
                         ::testing::Values(ExtractorCase{"OffWithKey", false, true, false, 1},
                                           ExtractorCase{"OnWithKey", true, true, true, 2},
                                           ExtractorCase{"OnWithoutKey", true, false, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Retrieval

struct QueryCase {
    const char* name;
    QString statement;
    std::optional<QString> previous;
    bool joined;
};

TEST(RetrievalQuery, ShortStatementsTakeThePreviousLinesTail)
{
    const QString line300 = QString(100, u'a') + QString(100, u'b') + QString(100, u'c');
    // 250 user-perceived characters of two code units each (e + combining acute).
    QString accented;
    for (int i = 0; i < 250; ++i)
        accented += u"e\u0301"_s;
    const QString ascii96(96, u'x');
    const QString bangla48 = QString(48, QChar(0x0995)); // 48 Bangla letters: estimate 24
    const QueryCase cases[] = {
        {"Ascii96Joined", ascii96, line300, true},
        {"Ascii97Alone", QString(97, u'x'), line300, false},
        {"Bangla48Joined", bangla48, line300, true},
        {"EmptyPrevious", u"short"_s, u""_s, false},
        {"NoPrevious", u"short"_s, std::nullopt, false},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString query = KnowledgeStore::retrievalQuery(c.statement, c.previous);
        if (c.joined)
            EXPECT_EQ(query, line300.right(200) + u' ' + c.statement);
        else
            EXPECT_EQ(query, c.statement);
    }
    EXPECT_EQ(KnowledgeStore::retrievalQuery(u"why?"_s, u"short line"_s), u"short line why?"_s);
    // The tail is cut by user-perceived characters, never inside one.
    EXPECT_EQ(KnowledgeStore::retrievalQuery(u"why?"_s, accented), accented.right(400) + u" why?"_s);
}

TEST_F(KnowledgeStoreTest, RetrievalNumbersTheHitsAndNotesMissingParts)
{
    keys->set(std::nullopt);
    const auto context = await(store->retrieveContext(u"How do refunds reach the billing gateway?"_s, std::nullopt,
                                                      corpus.projectID));
    ASSERT_TRUE(context);
    ASSERT_FALSE(context->sources.empty());
    for (std::size_t i = 0; i < context->sources.size(); ++i)
        EXPECT_EQ(context->sources[i].id, u"S"_s + QString::number(i + 1));
    std::vector<KnowledgeHit> hits;
    for (const auto& source : context->sources)
        hits.push_back(source.hit);
    EXPECT_TRUE(titles(hits).contains(u"Money-flows.md"_s)) << titles(hits).join(u", "_s).toStdString();
    EXPECT_EQ(context->notes, QStringList{u"Semantic search needs an OpenAI API key; showing keyword matches."_s});

    // Off, or without a project: nothing, and no search.
    preferences->setUseProjectKnowledgeInAI(false);
    EXPECT_EQ(await(store->retrieveContext(u"refunds"_s, std::nullopt, corpus.projectID)), std::nullopt);
    preferences->setUseProjectKnowledgeInAI(true);
    EXPECT_EQ(await(store->retrieveContext(u"refunds"_s, std::nullopt, std::nullopt)), std::nullopt);
}

TEST_F(KnowledgeStoreTest, RetrievalNotesItsOwnNotesBeforeTheSemanticNote)
{
    // Translation refused (its own note) and embeddings refused (the semantic note).
    server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
        return Answer::json(400, FakeOpenAIServer::error(u"bad request"_s));
    });
    server.setResponder(Route::embeddings, [](const FakeOpenAIServer::Request&) {
        return Answer::json(400, FakeOpenAIServer::error(u"bad request"_s));
    });
    const auto context =
        await(store->retrieveContext(u"রিফান্ড বিলিং"_s, std::nullopt, corpus.projectID));
    ASSERT_TRUE(context);
    ASSERT_EQ(context->notes.size(), 2) << context->notes.join(u" | "_s).toStdString();
    EXPECT_TRUE(context->notes[1].startsWith(u"Semantic search"_s)) << context->notes[1].toStdString();
    EXPECT_FALSE(context->notes[0].startsWith(u"Semantic search"_s));
}

TEST_F(KnowledgeStoreTest, RetrievalFailureBecomesTheSingleNote)
{
    exec(u"DROP TABLE documents_fts"_s);
    const auto context = await(store->retrieveContext(u"refunds"_s, std::nullopt, corpus.projectID));
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->sources.empty());
    ASSERT_EQ(context->notes.size(), 1);
    EXPECT_TRUE(context->notes[0].startsWith(u"Project knowledge unavailable: SQL error: "_s))
        << context->notes[0].toStdString();
}

TEST_F(KnowledgeStoreTest, RerankingSwitchTakesEffectAtTheNextRetrieval)
{
    server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
        return Answer::json(200, FakeOpenAIServer::completion(uR"({"ratings":[]})"_s));
    });
    const auto rerankRequests = [&] {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.schemaName() == u"rerank"_s;
        return count;
    };
    ASSERT_TRUE(await(store->retrieveContext(u"refunds gateway"_s, std::nullopt, corpus.projectID)));
    EXPECT_EQ(rerankRequests(), 0);
    preferences->setAiReranking(true);
    ASSERT_TRUE(await(store->retrieveContext(u"refunds gateway"_s, std::nullopt, corpus.projectID)));
    EXPECT_EQ(rerankRequests(), 1);
}

// --- Test search

TEST_F(KnowledgeStoreTest, TestSearchPublishesHitsFactsAndNoteLines)
{
    server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request& request) {
        if (request.schemaName() == u"search_query"_s)
            return Answer::json(200, FakeOpenAIServer::completion(uR"({"english":"refunds billing"})"_s));
        return Answer::json(400, FakeOpenAIServer::error(u"bad request"_s));
    });
    await(store->load(corpus.projectID));
    store->search(u"রিফান্ড বিলিং"_s);
    EXPECT_TRUE(store->isSearching());
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching(); }));
    EXPECT_FALSE(store->searchResults().empty());
    ASSERT_TRUE(store->searchNote());
    EXPECT_EQ(store->searchNote()->split(u'\n').front(), u"Also searched in English: \u201Crefunds billing\u201D"_s);

    // Without a key: keyword and graph hits, and the semantic note alone.
    keys->set(std::nullopt);
    store->search(u"refunds"_s);
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching(); }));
    EXPECT_FALSE(store->searchResults().empty());
    EXPECT_EQ(store->searchNote(), u"Semantic search needs an OpenAI API key; showing keyword matches."_s);

    // A failing search keeps the earlier hits and shows its error.
    const auto earlier = store->searchResults();
    exec(u"DROP TABLE documents_fts"_s);
    store->search(u"refunds"_s);
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching(); }));
    EXPECT_EQ(store->searchResults(), earlier);
    ASSERT_TRUE(store->searchNote());
    EXPECT_TRUE(store->searchNote()->startsWith(u"SQL error: "_s)) << store->searchNote()->toStdString();

    // A blank query clears everything and starts nothing.
    const int before = server.requestCount();
    store->search(u" \t "_s);
    EXPECT_TRUE(store->searchResults().empty());
    EXPECT_TRUE(store->searchFacts().empty());
    EXPECT_EQ(store->searchNote(), std::nullopt);
    EXPECT_FALSE(store->isSearching());
    spin(200ms);
    EXPECT_EQ(server.requestCount(), before);
}

// The embeddings answer of the first query is slow.
void slowFor(FakeOpenAIServer& server, const QString& slowText, std::chrono::milliseconds delay)
{
    server.setResponder(Route::embeddings, [slowText, delay](const FakeOpenAIServer::Request& request) {
        QList<QList<float>> vectors;
        for (const QString& text : request.inputs())
            vectors << FakeOpenAIServer::embeddingFor(text, KnowledgeCorpus::dimensions);
        const bool slow = request.inputs().contains(slowText);
        return Answer::json(200, FakeOpenAIServer::embeddings(vectors, {}, u"test-embedding-8"_s),
                            slow ? FakeOpenAIServer::Duration(delay) : FakeOpenAIServer::Duration(0));
    });
}

TEST_F(KnowledgeStoreTest, ALaterTestSearchWinsOverASlowerEarlierOne)
{
    slowFor(server, u"stripe"_s, 1500ms);
    await(store->load(corpus.projectID));
    store->search(u"stripe"_s);
    store->search(u"invoices"_s);
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching(); }));
    const auto later = store->searchResults();
    ASSERT_FALSE(later.empty());
    ASSERT_TRUE(server.waitForRequests(2));
    spin(2000ms); // the slow one has ended meanwhile
    EXPECT_EQ(store->searchResults(), later);
}

// Mended: a blank query that cancels a running search ends the spinner, and a
// project change cancels the running search instead of showing its hits later.
TEST_F(KnowledgeStoreTest, CancelledTestSearchesNeverPublish)
{
    slowFor(server, u"stripe"_s, 1000ms);
    await(store->load(corpus.projectID));
    store->search(u"stripe"_s);
    store->search(u"   "_s);
    EXPECT_FALSE(store->isSearching());
    spin(1500ms);
    EXPECT_FALSE(store->isSearching());
    EXPECT_TRUE(store->searchResults().empty());

    store->search(u"stripe"_s);
    const QString other = SampleRows::project(*db, u"Other"_s);
    await(store->load(other));
    EXPECT_FALSE(store->isSearching());
    spin(1500ms);
    EXPECT_TRUE(store->searchResults().empty());
    EXPECT_EQ(store->searchNote(), std::nullopt);
    EXPECT_FALSE(store->isSearching());
}

// The searches hold the project's entities between them: a document indexed
// after a search names an entity the next search starts its graph walk from.
TEST_F(KnowledgeStoreTest, AnEntityIndexedAfterASearchSeedsTheNextSearch)
{
    await(store->load(corpus.projectID));
    const auto graphHits = [&] {
        const auto outcome = await(store->runDetached(store->makeSearch(), u"terraform"_s, corpus.projectID));
        return std::count_if(outcome.hits.begin(), outcome.hits.end(), [](const KnowledgeHit& hit) { return hit.viaGraph; });
    };
    ASSERT_EQ(graphHits(), 0);
    const QString id = indexFile(corpus.projectID, u"Infrastructure.md"_s,
                                 u"# Provisioning\nThe staging cluster is provisioned with Terraform."_s);
    // The store reloads the list after the finished event, which follows the graph.
    ASSERT_TRUE(spinUntil([&] {
        for (const KnowledgeDocument& document : store->documents())
            if (document.id == id && document.chunkCount > 0)
                return true;
        return false;
    }));
    EXPECT_GT(graphHits(), 0);
}

TEST_F(KnowledgeStoreTest, ApprovalsChangeTheTotals)
{
    EXPECT_TRUE(await(store->relationships(std::nullopt)).empty()); // no project shown
    await(store->load(corpus.projectID));
    const auto proposed = await(store->relationships(QStringList{u"proposed"_s}));
    ASSERT_EQ(proposed.size(), 1u);
    const KnowledgeStore::GraphTotals before = store->graphCounts();

    await(store->setApproval(proposed.front(), u"approved"_s));
    EXPECT_EQ(store->graphCounts().proposed, before.proposed - 1);
    EXPECT_EQ(store->graphCounts().relationships, before.relationships);
    EXPECT_TRUE(await(store->relationships(QStringList{u"proposed"_s})).empty());

    await(store->setApproval(proposed.front(), u"rejected"_s));
    EXPECT_EQ(store->graphCounts().relationships, before.relationships - 1);
}

} // namespace

namespace {

// One step the test holds on a thread of the code under test (the database's, the
// fake service's) until it opens it. `held` says the step has begun; a step that
// was never opened by the test, because the GUI thread that should open it was
// itself stuck waiting, gives up after a limit and says so in `timedOut`.
struct HeldStep {
    Gate gate;
    std::atomic<bool> held = false;
    std::atomic<bool> timedOut = false;
    void hold()
    {
        held = true;
        timedOut = !gate.waitOpen(20s);
    }
};

// Whether the GUI thread runs an event queued now, within a limit.
bool guiThreadRuns()
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    return spinUntil([&] { return ran; });
}

// The database and the service are each held until the test has seen the GUI
// thread run its events meanwhile. A GUI thread that waited for either could not
// open the step it waits for: the step gives up after its limit and the test
// fails, however fast or loaded the machine.
TEST_F(KnowledgeStoreTest, TheGuiThreadStaysFreeWhileTheDatabaseAndTheServiceAreHeld)
{
    await(store->load(corpus.projectID));
    auto service = std::make_shared<std::shared_ptr<HeldStep>>();
    server.setResponder(Route::embeddings, [service](const FakeOpenAIServer::Request& request) {
        if (const std::shared_ptr<HeldStep> step = *service; step && request.inputs().contains(u"refunds"_s))
            step->hold();
        QList<QList<float>> vectors;
        for (const QString& text : request.inputs())
            vectors << FakeOpenAIServer::embeddingFor(text, KnowledgeCorpus::dimensions);
        return Answer::json(200, FakeOpenAIServer::embeddings(vectors, {}, u"test-embedding-8"_s));
    });

    // Holds the database and the service, starts `work`, and lets each go only once
    // the GUI thread has run its events while it was held. Says whether the
    // service was asked (a query embedded before may be reused).
    bool serviceAsked = false;
    const auto whileHeld = [&](const std::function<void()>& work, const std::function<bool()>& done) {
        auto database = std::make_shared<HeldStep>();
        *service = std::make_shared<HeldStep>();
        auto holding = db->transaction([database](Database::Transaction&) { database->hold(); });
        (void)holding; // runs on without being awaited
        ASSERT_TRUE(spinUntil([&] { return database->held.load(); }));
        work();
        EXPECT_TRUE(guiThreadRuns()) << "while the database was held";
        database->gate.open();
        ASSERT_TRUE(spinUntil([&] { return (*service)->held || done(); })) << "the service was never asked";
        serviceAsked = (*service)->held;
        if (serviceAsked) {
            EXPECT_TRUE(guiThreadRuns()) << "while the service was held";
            (*service)->gate.open();
        }
        ASSERT_TRUE(spinUntil(done));
        EXPECT_FALSE(database->timedOut) << "the GUI thread waited for the database";
        EXPECT_FALSE((*service)->timedOut) << "the GUI thread waited for the service";
        db->drain();
    };

    std::optional<std::optional<RetrievedContext>> context;
    auto retrieval = [&]() -> QCoro::Task<> { context = co_await store->retrieveContext(u"refunds"_s, std::nullopt, corpus.projectID); };
    std::optional<QCoro::Task<>> running;
    whileHeld([&] { running.emplace(retrieval()); }, [&] { return context.has_value(); });
    EXPECT_TRUE(serviceAsked) << "the question was never embedded";
    ASSERT_TRUE(context && *context);
    EXPECT_FALSE((*context)->sources.empty());

    whileHeld([&] { store->search(u"refunds"_s); }, [&] { return !store->isSearching(); });
    EXPECT_FALSE(store->searchResults().empty());
}

} // namespace
