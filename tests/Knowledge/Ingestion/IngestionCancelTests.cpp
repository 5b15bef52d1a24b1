// Cancelling a run at any of its long steps: the cancel returns while the step
// is still busy (a pool step is no longer waited for; the store rolls back), and
// the document keeps what it had before the run, or, once the run has stored
// its chunks, the next run finishes from them instead of doing it all again.
#include "IngestionTestSupport.h"

#include "support/Gate.h"

#include <QElapsedTimer>

#include <atomic>

namespace {

using Stage = IngestionService::Stage;
using Route = FakeOpenAIServer::Route;

// Shared with the pool and database threads that call the seam, so it outlives
// a test that ends while a dropped step still runs.
struct StageHold {
    Stage stage = Stage::decode;
    Gate gate;
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
};

QByteArray notes(const QByteArray& word)
{
    QByteArray text = "# Handbook\n\n";
    for (int i = 0; i < 40; ++i)
        text += "## Part " + QByteArray::number(i) + "\n\nThe " + word +
                " worker processes one document at a time and keeps its error message.\n\n";
    return text;
}

class IngestionCancelTest : public IngestionFixture {
protected:
    void TearDown() override
    {
        // A step held at the seam is let go; it ends by itself and drops its result.
        if (hold) {
            hold->gate.open();
            FakeOpenAIServer::waitUntil([&] { return !hold->entered || hold->left; }, 30000ms);
        }
        IngestionFixture::TearDown();
    }

    // A service whose run stops at `stage` (the first time it gets there) until the gate opens.
    IngestionService& makeHeldService(Stage stage)
    {
        hold = std::make_shared<StageHold>();
        hold->stage = stage;
        IngestionService::Collaborators c = collaborators();
        c.stageEntered = [held = hold](Stage reached) {
            if (reached != held->stage || held->entered.exchange(true))
                return;
            held->gate.waitOpen(60000ms);
            held->left = true;
        };
        service = std::make_unique<IngestionService>(std::move(c));
        return *service;
    }

    QStringList chunkIDs(const QString& documentID)
    {
        QStringList ids;
        for (const SQLRow& row : rows(QStringLiteral("SELECT id FROM document_chunks WHERE document_id = ? ORDER BY "
                                                     "chunk_index"),
                                      {documentID}))
            ids << row.text("id").value_or(QString());
        return ids;
    }

    QStringList chunkTexts(const QString& documentID)
    {
        QStringList texts;
        for (const auto& chunk : chunks(documentID))
            texts << chunk.draft.content;
        return texts;
    }

    // Chunks whose full-text row is missing, and full-text rows without their chunk.
    qint64 unpairedFullTextRows()
    {
        return rows(QStringLiteral("SELECT (SELECT COUNT(*) FROM document_chunks c WHERE NOT EXISTS (SELECT 1 FROM "
                                   "documents_fts f WHERE f.rowid = c.rowid AND f.chunk_id = c.id)) + (SELECT COUNT(*) "
                                   "FROM documents_fts f WHERE NOT EXISTS (SELECT 1 FROM document_chunks c WHERE "
                                   "c.rowid = f.rowid)) AS n"))
            .front()
            .integer("n")
            .value_or(-1);
    }

    std::shared_ptr<StageHold> hold;
};

struct CancelCase {
    const char* name;
    Stage stage;
    bool stored; // the run had stored its chunks when it was cancelled
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class CancelAtStage : public IngestionCancelTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelAtStage, cancelReturnsWhileTheStageIsBusyAndKeepsAWholeDocument)
{
    const CancelCase& c = GetParam();
    // Indexed once; then the file changes and a forced run is cut short.
    IngestionService& ingestion = makeHeldService(c.stage);
    hold->entered = true; // the first run passes the seam
    const KnowledgeDocument doc = fileDocument(QStringLiteral("handbook.md"), notes("ingestion"), DocumentKind::markdown);
    runAll({doc.id}, false);
    ASSERT_EQ(document(doc.id).status, IndexingStatus::indexed);
    const QStringList before = chunkIDs(doc.id);
    const QStringList beforeTexts = chunkTexts(doc.id);
    ASSERT_FALSE(before.isEmpty());
    const std::size_t graphsBefore = graphCalls.size();

    writeFile(QStringLiteral("handbook.md"), notes("indexing"));
    hold->entered = false;
    ingestion.enqueue({doc.id}, true);
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return hold->entered.load(); }, 30000ms)) << "never reached the stage";

    QElapsedTimer clock;
    clock.start();
    auto cancelling = ingestion.cancelAll();
    if (c.stage == Stage::store)
        hold->gate.open(); // the transaction looks at the token at its next checkpoint
    // Held at a pool step, the step is still busy while the cancel returns.
    await(std::move(cancelling), 20000ms);
    EXPECT_LT(clock.elapsed(), 20000);
    if (c.stage != Stage::store) {
        EXPECT_FALSE(hold->left) << "the cancel waited for the step";
    }
    EXPECT_FALSE(ingestion.isWorking());

    const KnowledgeDocument after = document(doc.id);
    EXPECT_EQ(after.status, IndexingStatus::pending);
    EXPECT_EQ(std::get<1>(jobs(doc.id).back()), QStringLiteral("cancelled"));
    if (c.stored) {
        EXPECT_NE(chunkTexts(doc.id), beforeTexts);
        EXPECT_TRUE(chunkTexts(doc.id).join(u' ').contains(QStringLiteral("indexing worker")));
    } else {
        EXPECT_EQ(chunkIDs(doc.id), before) << "a run cancelled before its store stored something";
        EXPECT_EQ(chunkTexts(doc.id), beforeTexts);
    }
    EXPECT_EQ(graphCalls.size(), graphsBefore);
    EXPECT_EQ(unpairedFullTextRows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stages, CancelAtStage,
                         ::testing::Values(CancelCase{"decode", Stage::decode, false},
                                           CancelCase{"redact", Stage::redact, false},
                                           CancelCase{"chunk", Stage::chunk, false},
                                           CancelCase{"prepare", Stage::prepare, false},
                                           CancelCase{"store", Stage::store, false},
                                           CancelCase{"graph", Stage::graph, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ResumeCase {
    const char* name;
    bool key;
    IndexingStatus status;
    std::optional<QString> message;
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class ResumeAfterStore : public IngestionCancelTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeAfterStore, aRunCutShortAfterItsStoreIsFinishedFromTheStoredChunks)
{
    const ResumeCase& c = GetParam();
    if (!c.key)
        apiKey.reset();
    IngestionService& ingestion = makeHeldService(Stage::graph);
    const KnowledgeDocument doc = fileDocument(QStringLiteral("handbook.md"), notes("ingestion"), DocumentKind::markdown);
    ingestion.enqueue({doc.id}, false);
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return hold->entered.load(); }, 30000ms));
    await(ingestion.cancelAll(), 20000ms);
    hold->gate.open();
    ASSERT_EQ(document(doc.id).status, IndexingStatus::pending);
    const QStringList stored = chunkIDs(doc.id);
    ASSERT_FALSE(stored.isEmpty());
    const int requests = server.requestCount(Route::embeddings);
    const QString lastIndexed = rows(QStringLiteral("SELECT last_indexed_at FROM documents WHERE id = ?"), {doc.id})
                                    .front()
                                    .text("last_indexed_at")
                                    .value_or(QString());

    // The next launch queues it again, without force.
    runAll({doc.id}, false);

    const KnowledgeDocument after = document(doc.id);
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.errorMessage, c.message);
    EXPECT_EQ(chunkIDs(doc.id), stored) << "the chunks were stored again";
    EXPECT_EQ(server.requestCount(Route::embeddings), requests);
    EXPECT_EQ(rows(QStringLiteral("SELECT last_indexed_at FROM documents WHERE id = ?"), {doc.id})
                  .front()
                  .text("last_indexed_at")
                  .value_or(QString()),
              lastIndexed);
    // The graph step, cut short the first time, ran over the stored chunks.
    ASSERT_EQ(graphCalls.size(), 1u);
    QStringList graphed;
    for (const GraphRepository::ChunkRef& chunk : graphCalls.front().chunks)
        graphed << chunk.id;
    EXPECT_EQ(graphed, stored);
    ASSERT_EQ(extractions.size(), 1u);
    EXPECT_TRUE(extractions.front().text.contains(QStringLiteral("The ingestion worker processes")));
    EXPECT_EQ(std::get<1>(jobs(doc.id).back()), c.key ? QStringLiteral("completed") : QStringLiteral("partial"));

    // A forced run still does everything again.
    runAll({doc.id}, true);
    EXPECT_NE(chunkIDs(doc.id), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ResumeAfterStore,
    ::testing::Values(ResumeCase{"withKey", true, IndexingStatus::indexed, std::nullopt},
                      ResumeCase{"withoutKey", false, IndexingStatus::keywordOnly,
                                 QStringLiteral("Add an OpenAI API key to enable semantic search.")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IngestionCancelTest, aDocumentWhoseVectorsAreMissingIsRunWholeOnceAKeyExists)
{
    // Stored without a key and cut short; with a key now, the vectors are fetched.
    apiKey.reset();
    IngestionService& ingestion = makeHeldService(Stage::graph);
    const KnowledgeDocument doc = fileDocument(QStringLiteral("handbook.md"), notes("ingestion"), DocumentKind::markdown);
    ingestion.enqueue({doc.id}, false);
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return hold->entered.load(); }, 30000ms));
    await(ingestion.cancelAll(), 20000ms);
    hold->gate.open();
    ASSERT_EQ(document(doc.id).embeddedCount, 0);

    apiKey = QStringLiteral("sk-test-key");
    runAll({doc.id}, false);
    const KnowledgeDocument after = document(doc.id);
    EXPECT_EQ(after.status, IndexingStatus::indexed);
    EXPECT_EQ(after.embeddedCount, after.chunkCount);
    EXPECT_GT(server.requestCount(Route::embeddings), 0);
}

} // namespace
