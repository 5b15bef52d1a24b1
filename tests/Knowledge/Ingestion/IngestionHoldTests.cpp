// Holding the queue: the worker stops and ends, what was queued stays queued
// (the document it was processing first again, with its force), and nothing runs
// until every hold is released.
#include "IngestionTestSupport.h"

#include "Core/Utilities/CancellableSleep.h"

namespace {

using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;
using Entries = std::vector<std::pair<QString, bool>>;

const QByteArray notes = "# Release\n\nWe ship on Friday after the review.\n\n## Risks\n\nThe build server is slow.\n";

class IngestionHoldTest : public IngestionFixture {
protected:
    QString markdown(const QString& name) { return fileDocument(name, notes + name.toUtf8(), DocumentKind::markdown).id; }

    bool allIndexed(const QStringList& ids)
    {
        return FakeOpenAIServer::waitUntil(
            [&] {
                for (const QString& id : ids)
                    if (document(id).status != IndexingStatus::indexed)
                        return false;
                return true;
            },
            30000ms);
    }

    // Job types of the document, oldest first ("index", or "reindex" when forced).
    QStringList jobTypes(const QString& id)
    {
        QStringList types;
        for (const auto& job : jobs(id))
            types << std::get<0>(job);
        return types;
    }
};

TEST_F(IngestionHoldTest, aHoldStopsTheWorkerAndKeepsEveryEntryWithItsForceUntilReleased)
{
    // The first document's vectors are never answered: the hold stops it there.
    server.enqueue(Route::embeddings, Answer::held());
    IngestionService& ingestion = makeService();
    const QString first = markdown(QStringLiteral("first.md"));
    const QString second = markdown(QStringLiteral("second.md"));
    const QString third = markdown(QStringLiteral("third.md"));
    ingestion.enqueue({first, second}, true);
    ingestion.enqueue({third}, false);
    ASSERT_TRUE(server.waitForRequests(1, 10000ms));

    await(ingestion.hold());
    EXPECT_FALSE(ingestion.isWorking());
    EXPECT_TRUE(ingestion.isHeld());
    EXPECT_EQ(document(first).status, IndexingStatus::pending);
    EXPECT_EQ(ingestion.queued(), (Entries{{first, true}, {second, true}, {third, false}}));

    // Queued while held: it waits as well, and a queued id keeps its place.
    const QString fourth = markdown(QStringLiteral("fourth.md"));
    ingestion.enqueue({fourth, second}, false);
    FakeOpenAIServer::waitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(ingestion.isWorking());
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(ingestion.queued(), (Entries{{first, true}, {second, true}, {third, false}, {fourth, false}}));

    ingestion.release();
    EXPECT_FALSE(ingestion.isHeld());
    ASSERT_TRUE(allIndexed({first, second, third, fourth}));
    // Each ran once more with the force it was queued with.
    EXPECT_EQ(jobTypes(first), (QStringList{QStringLiteral("reindex"), QStringLiteral("reindex")}));
    EXPECT_EQ(std::get<1>(jobs(first).front()), QStringLiteral("cancelled"));
    EXPECT_EQ(jobTypes(second), QStringList{QStringLiteral("reindex")});
    EXPECT_EQ(jobTypes(third), QStringList{QStringLiteral("index")});
    EXPECT_EQ(jobTypes(fourth), QStringList{QStringLiteral("index")});
}

TEST_F(IngestionHoldTest, everyHoldMustBeReleasedAndCancellingAllDropsWhatWasHeld)
{
    server.enqueue(Route::embeddings, Answer::held());
    IngestionService& ingestion = makeService();
    const QString first = markdown(QStringLiteral("first.md"));
    const QString second = markdown(QStringLiteral("second.md"));
    ingestion.enqueue({first, second}, false);
    ASSERT_TRUE(server.waitForRequests(1, 10000ms));

    // Two holds at once wait for the same worker; its document goes back once.
    auto one = ingestion.hold();
    auto two = ingestion.hold();
    await(std::move(two));
    await(std::move(one));
    EXPECT_EQ(ingestion.queued(), (Entries{{first, false}, {second, false}}));
    ingestion.release();
    FakeOpenAIServer::waitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(ingestion.isWorking());
    EXPECT_EQ(server.requestCount(), 1);

    await(ingestion.cancelAll());
    EXPECT_TRUE(ingestion.queued().empty());
    ingestion.release();
    FakeOpenAIServer::waitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(ingestion.isWorking());
    EXPECT_EQ(document(first).status, IndexingStatus::pending);
    EXPECT_EQ(document(second).status, IndexingStatus::pending);

    // Once nothing holds it, the queue runs at once again.
    runAll({second}, false);
    EXPECT_EQ(document(second).status, IndexingStatus::indexed);
}

TEST_F(IngestionHoldTest, cancellingAllWhileAHoldWaitsQueuesNothingAgain)
{
    server.enqueue(Route::embeddings, Answer::held());
    IngestionService& ingestion = makeService();
    const QString first = markdown(QStringLiteral("first.md"));
    ingestion.enqueue({first}, true);
    ASSERT_TRUE(server.waitForRequests(1, 10000ms));

    auto holding = ingestion.hold();
    auto cancelling = ingestion.cancelAll();
    await(std::move(holding));
    await(std::move(cancelling));
    EXPECT_TRUE(ingestion.queued().empty());
    ingestion.release();
}

TEST_F(IngestionHoldTest, aDocumentStoppedInItsGraphExtractionRunsWholeAfterTheHold)
{
    // The first extraction waits until it is cancelled; later ones answer at once.
    int calls = 0;
    IngestionService::Collaborators c = collaborators();
    c.graphExtractor = [&calls]() -> QCoro::Task<std::optional<IngestionService::GraphExtract>> {
        co_return IngestionService::GraphExtract(
            [&calls](QString, DocumentKind, QString, CancellationToken token) -> QCoro::Task<GraphExtraction> {
                if (++calls == 1) {
                    auto waiting = cancellableSleep(60000ms, token);
                    co_await std::move(waiting);
                }
                co_return GraphExtraction{{{QStringLiteral("Qt"), QStringLiteral("Technology"), QString()}}, {}};
            });
    };
    service = std::make_unique<IngestionService>(std::move(c));
    IngestionService& ingestion = *service;
    const QString first = markdown(QStringLiteral("first.md"));
    ingestion.enqueue({first}, false);
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return calls == 1; }, 30000ms));

    await(ingestion.hold());
    // Its chunks are stored, but it is not taken for indexed: unforced, it would be skipped.
    EXPECT_EQ(ingestion.queued(), (Entries{{first, false}}));
    EXPECT_EQ(document(first).status, IndexingStatus::pending);
    EXPECT_EQ(std::get<1>(jobs(first).back()), QStringLiteral("cancelled"));

    ingestion.release();
    ASSERT_TRUE(waitForFinished(2)); // the cancelled run and the whole one
    EXPECT_EQ(document(first).status, IndexingStatus::indexed);
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(graphCalls.empty());
    EXPECT_TRUE(graphCalls.back().ai);
    EXPECT_EQ(std::get<1>(jobs(first).back()), QStringLiteral("completed"));
}

TEST_F(IngestionHoldTest, aWorkerAfterAHoldReportsTheEndOfTheMeetingPause)
{
    meetingActive = true;
    IngestionService& ingestion = makeService();
    const QString first = markdown(QStringLiteral("first.md"));
    ingestion.enqueue({first}, false);
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<Event>{Event::pausedOf(true)}));

    await(ingestion.hold());
    meetingActive = false;
    ingestion.release();
    ASSERT_TRUE(waitForFinished(1));
    // Without the resume, the workspace would show "paused" for good.
    EXPECT_EQ(events.at(1), Event::pausedOf(false));
    EXPECT_EQ(std::count(events.begin(), events.end(), Event::pausedOf(true)), 1);
    EXPECT_EQ(document(first).status, IndexingStatus::indexed);
}

} // namespace
