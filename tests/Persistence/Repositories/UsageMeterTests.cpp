/*
 * Runs a UsageMeter against a real database and checks what lands in the api_usage table and what
 * the meter reads back. Writes are queued: record and keep return before their statement has run,
 * so the tests call drain on the database before they read. Reads and resets are awaited instead.
 * The fixture attaches one meter to the database it opens; tests of a missing database or a
 * missing schema build their own meter.
 */
#include "Persistence/Repositories/UsageMeter.h"

#include "Core/Models/DateCoding.h"
#include "support/DatabaseFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The literal 1 is the request count, so two entries with the same service, purpose and model add
// up to 2 requests in the summary.
UsageMeter::Entry entry(const char* service, const char* purpose, const char* model, qint64 in = 0, qint64 out = 0,
                        double audio = 0)
{
    return {QString::fromUtf8(service), QString::fromUtf8(purpose), QString::fromUtf8(model), 1, in, out, audio};
}

class UsageMeterTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        meter.attach(db);
    }

    // Writes the row directly instead of through record, so that a test can choose created_at. The
    // columns left out fall back on the schema, and the summary still counts such a row as one
    // request.
    void insertAt(const QString& createdAt)
    {
        exec(QStringLiteral("INSERT INTO api_usage (service, purpose, model, created_at) VALUES "
                            "('openai', 'rerank', 'm', ?)"),
             {createdAt});
    }

    UsageMeter meter;
};

TEST_F(UsageMeterTests, summaryGroupsAndSumsPerServicePurposeAndModel)
{
    meter.record(entry("openai", "reply", "m1", 100, 20));
    meter.record(entry("openai", "reply", "m1", 50, 5));
    meter.record(entry("deepgram", "transcription", "nova", 0, 0, 61.5));
    db->drain();

    const auto summary = await(meter.summary());
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0], (UsageMeter::Row{"deepgram", "transcription", "nova", 1, 0, 0, 61.5}));
    // The two replies merge: 100 + 50 = 150 in and 20 + 5 = 25 out. They come second although
    // recorded first, so the order is not that of insertion.
    EXPECT_EQ(summary[1], (UsageMeter::Row{"openai", "reply", "m1", 2, 150, 25, 0}));
    EXPECT_EQ(summary[1].id(), QStringLiteral("openai|reply|m1"));

    const auto stored = rows(QStringLiteral("SELECT created_at FROM api_usage"));
    for (const SQLRow& row : stored)
        EXPECT_TRUE(DateCoding::date(row.text(QStringLiteral("created_at")).value_or(QString())));
}

TEST_F(UsageMeterTests, summarySinceIncludesTheBoundary)
{
    const QDateTime since(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC);
    // One millisecond before the limit falls out; the exact limit and three days later stay in,
    // which gives 2 of the 3 rows.
    insertAt(DateCoding::string(since.addMSecs(-1)));
    insertAt(DateCoding::string(since));
    insertAt(DateCoding::string(since.addDays(3)));

    const auto summary = await(meter.summary(since));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].requests, 2);
    EXPECT_EQ(await(meter.summary())[0].requests, 3);
}

TEST_F(UsageMeterTests, resetEmptiesTheTable)
{
    EXPECT_TRUE(await(meter.summary()).empty());
    meter.record(entry("openai", "embedding", "small", 900));
    db->drain();
    // Proves that a row was there, so the empty summary below is the work of reset.
    ASSERT_EQ(count(QStringLiteral("api_usage")), 1);
    await(meter.reset());
    EXPECT_TRUE(await(meter.summary()).empty());
}

TEST_F(UsageMeterTests, withoutADatabaseEntriesAreDroppedAndReadsAreEmpty)
{
    UsageMeter detached;
    detached.record(entry("openai", "reply", "m1"));
    EXPECT_TRUE(await(detached.summary()).empty());
    EXPECT_NO_THROW(await(detached.reset()));

    detached.attach(db); // entries recorded before are not replayed
    // Gives a replayed insert, if there were one, time to land before the count.
    db->drain();
    EXPECT_EQ(count(QStringLiteral("api_usage")), 0);
}

TEST_F(UsageMeterTests, recordReturnsWhileTheDatabaseIsLockedAndStoresLater)
{
    // A second connection holds the write lock, so the insert has to wait for it.
    Database holder(path);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // block nobody here.
    await(holder.executeScript(QStringLiteral("BEGIN IMMEDIATE")));
    meter.record(entry("deepgram", "transcription_mic", "nova", 0, 0, 3));
    // Had record waited for the insert, it would have given up on the lock by now
    // and the row would never arrive.
    await(holder.executeScript(QStringLiteral("COMMIT")));
    db->drain();
    EXPECT_EQ(count(QStringLiteral("api_usage")), 1);
}

TEST_F(UsageMeterTests, recordsFromManyThreadsAllArrive)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 25; ++i)
                meter.record(entry("openai", "explanation", "m", 1, 1));
        });
    }
    // All threads must be joined before the drain, or a late record could be queued after it. 8
    // threads of 25 entries make 200 requests.
    for (auto& thread : threads)
        thread.join();
    db->drain();
    const auto summary = await(meter.summary());
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].requests, 200);
}

// The missing table makes the queued insert fail. Neither record nor drain reports that; only the
// awaited summary throws.
TEST(UsageMeterFailureTests, aFailedInsertIsSilent)
{
    QTemporaryDir folder;
    auto db = std::make_shared<Database>(folder.filePath(QStringLiteral("empty.sqlite"))); // no schema
    UsageMeter meter;
    meter.attach(db);
    EXPECT_NO_THROW(meter.record(entry("openai", "reply", "m1")));
    db->drain();
    EXPECT_THROW(await(meter.summary()), DatabaseError);
}

TEST(UsageMeterLabelTests, purposeLabels)
{
    // Codes without a label of their own come back unchanged, and two codes may share one label.
    const std::pair<const char*, const char*> cases[] = {
        {"explanation", "Explain"},
        {"meeting_summary", "Meeting summaries"},
        {"meeting_summary_merge", "Meeting summaries"},
        {"transcription_mic", "Live transcription (your microphone)"},
        {"Explanation", "Explanation"}, // exact match only
        {"", ""},
    };
    for (const auto& [code, label] : cases)
        EXPECT_EQ(UsageMeter::purposeLabel(QString::fromUtf8(code)), QString::fromUtf8(label)) << code;
}

// A running total is one row whatever the number of updates, two tallies are two
// rows, and a row the user reset meanwhile comes back with the newer totals.
TEST_F(UsageMeterTests, aTallyKeepsOneRowUpToDate)
{
    UsageMeter::Tally remote;
    UsageMeter::Tally microphone;
    // Each entry carries the total so far, not an increment: 30, 60 and 61.5 leave 61.5 in the
    // row, not 151.5.
    meter.keep(remote, entry("deepgram", "transcription", "nova", 0, 0, 30));
    meter.keep(microphone, entry("deepgram", "transcription_mic", "nova", 0, 0, 10));
    meter.keep(remote, entry("deepgram", "transcription", "nova", 0, 0, 60));
    meter.keep(remote, entry("deepgram", "transcription", "nova", 0, 0, 61.5));
    db->drain();
    const auto audio = [&] {
        std::vector<double> seconds;
        // Ordering by id puts the remote row first, as it was inserted first. A null would show as
        // -1 and fail the comparison.
        for (const SQLRow& row : rows(QStringLiteral("SELECT audio_seconds FROM api_usage ORDER BY id")))
            seconds.push_back(row.real(QStringLiteral("audio_seconds")).value_or(-1));
        return seconds;
    };
    EXPECT_EQ(audio(), (std::vector<double>{61.5, 10}));

    // Removes both rows while the tallies live on. The next keep has to insert anew (90) and the
    // one after it updates that row (95); the microphone tally is not kept again, so its row stays
    // gone.
    await(meter.reset());
    meter.keep(remote, entry("deepgram", "transcription", "nova", 0, 0, 90));
    meter.keep(remote, entry("deepgram", "transcription", "nova", 0, 0, 95));
    db->drain();
    EXPECT_EQ(audio(), (std::vector<double>{95}));
}

} // namespace
