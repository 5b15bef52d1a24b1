// A full disk (SQLite's SQLITE_FULL, made real by capping the database's pages)
// fails no document: the queue stops with the problem told once, tries again
// after a wait or when woken, and goes on by itself once there is space.
#include "IngestionTestSupport.h"

namespace {

using Route = FakeOpenAIServer::Route;

// Each section is about 100 bytes, so 400 of them give roughly 39 KB per document. That needs new
// database pages; a tiny note might fit into free space of pages the file already has.
QByteArray notes(int n)
{
    QByteArray text = "# Notes " + QByteArray::number(n) + "\n\n";
    for (int i = 0; i < 400; ++i)
        text += "## Part " + QByteArray::number(i) + "\n\nNote " + QByteArray::number(n) +
                " says the worker processes one document at a time and keeps its error message.\n\n";
    return text;
}

struct FullDiskCase {
    const char* name;
    bool woken; // space freed and `retry` called; otherwise the timer finds it
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class IngestionDiskFullTest : public IngestionFixture, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    // Keeps the order of the events. An empty string in the result is a stalled event without a
    // problem, which marks the end of the stall.
    std::vector<QString> problems() const
    {
        std::vector<QString> result;
        for (const Event& event : events)
            if (event.kind == Event::Kind::stalled)
                result.push_back(event.problem);
        return result;
    }

    // A missing number becomes -1, so it can't pass for the expected 0.
    qint64 failedDocuments()
    {
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM documents WHERE indexing_status = 'failed'"))
            .front()
            .integer("n")
            .value_or(-1);
    }
};

TEST_P(IngestionDiskFullTest, aFullDiskStopsTheQueueWithoutFailingAndItGoesOnOnceThereIsSpace)
{
    const FullDiskCase& c = GetParam();
    QStringList ids;
    for (int n = 1; n <= 3; ++n)
        ids << fileDocument(QStringLiteral("notes-%1.md").arg(n), notes(n), DocumentKind::markdown).id;
    IngestionService::Collaborators collaborators = this->collaborators();
    // Ten minutes is longer than any wait below, so in the woken case only retry() can get the
    // queue going in time. The other case starts at 100 ms and is capped at 400 ms.
    collaborators.fullDiskRetry = c.woken ? std::chrono::milliseconds(std::chrono::minutes(10)) : 100ms;
    collaborators.fullDiskRetryMax = c.woken ? collaborators.fullDiskRetry : 400ms;
    service = std::make_unique<IngestionService>(std::move(collaborators));

    // The file may not grow any more.
    rows(QStringLiteral("PRAGMA max_page_count = 1"));
    // SQLite doesn't lower the limit below the file's current size, so a cap of 1 freezes the file
    // as it is. The documents had to be filed before that.
    service->enqueue(ids, false);
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return !problems().empty(); }, 30000ms));
    EXPECT_TRUE(problems().front().contains(QStringLiteral("database or disk is full"))) << problems().front().toStdString();
    if (!c.woken) { // tried again, and told once
        ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return server.requestCount(Route::embeddings) >= 3; }, 30000ms));
    }
    EXPECT_EQ(problems().size(), 1u);
    EXPECT_TRUE(service->isWorking());
    // The document that hit the full disk is still counted here, along with the two behind it.
    EXPECT_EQ(service->queued().size(), 3u);
    EXPECT_EQ(failedDocuments(), 0);
    EXPECT_EQ(count(QStringLiteral("document_chunks")), 0);

    rows(QStringLiteral("PRAGMA max_page_count = 1073741823"));
    if (c.woken)
        service->retry();
    ASSERT_TRUE(FakeOpenAIServer::waitUntil(
        [&] {
            for (const QString& id : ids)
                if (document(id).status != IndexingStatus::indexed)
                    return false;
            return true;
        },
        60000ms));
    ASSERT_TRUE(FakeOpenAIServer::waitUntil([&] { return !service->isWorking(); }, 30000ms));
    // Exactly two events: the problem, then an empty one once writing works again. The worker must
    // have ended first, or the list might still grow.
    EXPECT_EQ(problems(), (std::vector<QString>{problems().front(), QString()}));
    EXPECT_EQ(failedDocuments(), 0);
}

INSTANTIATE_TEST_SUITE_P(Resume, IngestionDiskFullTest,
                         ::testing::Values(FullDiskCase{"byTimer", false}, FullDiskCase{"byRetry", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
