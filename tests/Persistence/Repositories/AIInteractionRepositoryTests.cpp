/*
 * Checks that AI interactions are written column by column, totalled across projects and removed
 * along with the project or meeting they belong to. The tests build a record in memory, pass it to
 * the repository's insert and read the row back with plain SQL, so a mistake in writing can't be
 * hidden by a matching mistake in reading. Repository calls go through await, which yields the
 * result or lets the database error surface. The seeded project must exist before any insert,
 * because a row with an unknown project is refused.
 */
#include "Persistence/Repositories/AIInteractionRepository.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Persistence/Database/DatabaseError.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <gtest/gtest.h>

namespace {

class AIInteractionRepositoryTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines after it use db. The project precedes the
        // meeting, which takes its id.
        DatabaseFixture::SetUp();
        repository = AIInteractionRepository{db};
        projectID = SampleRows::project(*db);
        meetingID = SampleRows::meeting(*db, projectID, QDateTime::currentDateTimeUtc());
    }

    // Builds a valid record that isn't stored yet, with a fresh id on each call, so one test can
    // insert several. Without a meeting argument the record belongs to the project alone.
    AIInteractionRecord record(AIInteractionType type = AIInteractionType::explanation, LLMUsage usage = {10, 20},
                               std::optional<QString> meeting = std::nullopt) const
    {
        AIInteractionRecord r;
        r.id = makeIdentifier();
        r.projectID = projectID;
        r.meetingID = std::move(meeting);
        r.type = type;
        r.inputText = QStringLiteral("Meeting language: English\n…");
        r.outputJSON = QStringLiteral(R"({"explanation":"x"})");
        r.outputLanguage = QStringLiteral("en");
        r.provider = QStringLiteral("openai");
        r.model = QStringLiteral("gpt-5.4-mini");
        r.usage = usage;
        r.latencyMs = 1234;
        // The 890 milliseconds matter: insertStoresEveryColumn compares the stored date for
        // equality, so a date format that dropped the fraction would fail there.
        r.createdAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
        return r;
    }

    SQLRow stored(const QString& id) { return rows(QStringLiteral("SELECT * FROM ai_interactions WHERE id = ?"), {id}).at(0); }

    AIInteractionRepository repository;
    QString projectID;
    QString meetingID;
};

TEST_F(AIInteractionRepositoryTests, insertStoresEveryColumn)
{
    const auto r = record(AIInteractionType::reply, {10, 20}, meetingID);
    await(repository.insert(r));

    const SQLRow row = stored(r.id);
    EXPECT_EQ(row.text(QStringLiteral("project_id")), projectID);
    EXPECT_EQ(row.text(QStringLiteral("meeting_id")), meetingID);
    EXPECT_EQ(row.text(QStringLiteral("interaction_type")), QStringLiteral("reply"));
    EXPECT_EQ(row.text(QStringLiteral("input_text")), r.inputText);
    EXPECT_EQ(row.text(QStringLiteral("output_json")), r.outputJSON);
    EXPECT_EQ(row.text(QStringLiteral("output_language")), QStringLiteral("en"));
    EXPECT_EQ(row.text(QStringLiteral("provider")), QStringLiteral("openai"));
    EXPECT_EQ(row.text(QStringLiteral("model")), QStringLiteral("gpt-5.4-mini"));
    EXPECT_EQ(row.integer(QStringLiteral("input_tokens")), 10);
    EXPECT_EQ(row.integer(QStringLiteral("output_tokens")), 20);
    EXPECT_EQ(row.integer(QStringLiteral("latency_ms")), 1234);
    EXPECT_EQ(row.date(QStringLiteral("created_at")), r.createdAt);
}

TEST_F(AIInteractionRepositoryTests, absentMeetingAndTokenCountsAreStoredAsNull)
{
    struct Case {
        LLMUsage usage;
        bool inputNull, outputNull;
    };
    // Each count is left out on its own and then both together, so {7, nullopt} must store 7 and a
    // null rather than a zero or two nulls.
    for (const Case& c : {Case{{std::nullopt, 5}, true, false}, Case{{7, std::nullopt}, false, true},
                          Case{{}, true, true}}) {
        const auto r = record(AIInteractionType::explanation, c.usage);
        await(repository.insert(r));
        const SQLRow row = stored(r.id);
        EXPECT_TRUE(row.value(QStringLiteral("meeting_id")).isNull());
        EXPECT_EQ(row.value(QStringLiteral("input_tokens")).isNull(), c.inputNull);
        EXPECT_EQ(row.value(QStringLiteral("output_tokens")).isNull(), c.outputNull);
    }
}

TEST_F(AIInteractionRepositoryTests, everyTypeIsStoredUnderItsText)
{
    const std::pair<AIInteractionType, const char*> cases[] = {
        {AIInteractionType::explanation, "explanation"},
        {AIInteractionType::banglaExplanation, "bangla_explanation"},
        {AIInteractionType::reply, "reply"},
        {AIInteractionType::meetingSummary, "meeting_summary"},
    };
    for (const auto& [type, text] : cases) {
        const auto r = record(type);
        await(repository.insert(r));
        EXPECT_EQ(stored(r.id).text(QStringLiteral("interaction_type")), QString::fromUtf8(text));
        // The reverse mapping is checked with the same text, so a type can't be written under one
        // name and read under another.
        EXPECT_EQ(fromRaw<AIInteractionType>(QString::fromUtf8(text)), type);
    }
}

TEST_F(AIInteractionRepositoryTests, totalsCountRowsAndSumKnownTokens)
{
    // An empty table must give zeros, although a plain SQL SUM over no rows is null.
    EXPECT_EQ(await(repository.totals()), (AIInteractionRepository::Totals{0, 0, 0}));

    await(repository.insert(record(AIInteractionType::explanation, {})));
    await(repository.insert(record(AIInteractionType::reply, {})));
    // Rows without token counts still count as interactions and add nothing to the sums.
    EXPECT_EQ(await(repository.totals()), (AIInteractionRepository::Totals{2, 0, 0}));

    await(repository.insert(record(AIInteractionType::reply, {100, std::nullopt})));
    await(repository.insert(record(AIInteractionType::banglaExplanation, {1, 2}, meetingID)));
    // Totals span every project.
    const QString other = SampleRows::project(*db, QStringLiteral("Other"));
    auto foreign = record(AIInteractionType::meetingSummary, {1000, 3000});
    foreign.projectID = other;
    await(repository.insert(foreign));
    // Five rows by now: input is 100 + 1 + 1000 = 1101 and output is 2 + 3000 = 3002, with the
    // missing output count skipped.
    EXPECT_EQ(await(repository.totals()), (AIInteractionRepository::Totals{5, 1101, 3002}));
}

TEST_F(AIInteractionRepositoryTests, deletingAProjectOrAMeetingDeletesItsHistory)
{
    const QString other = SampleRows::project(*db, QStringLiteral("Other"));
    auto kept = record();
    kept.projectID = other;
    await(repository.insert(kept));
    await(repository.insert(record(AIInteractionType::reply, {}, meetingID)));
    // Same project but no meeting, so this row must outlive the meeting's deletion and go only
    // with the project.
    const auto outsideMeeting = record();
    await(repository.insert(outsideMeeting));

    exec(QStringLiteral("DELETE FROM meetings WHERE id = ?"), {meetingID});
    // Of the three rows, just the one tied to the meeting is gone.
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 2);

    exec(QStringLiteral("DELETE FROM projects WHERE id = ?"), {projectID});
    const auto left = rows(QStringLiteral("SELECT id FROM ai_interactions"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().text(QStringLiteral("id")), kept.id);
}

TEST_F(AIInteractionRepositoryTests, failuresReachTheCaller)
{
    auto unknownProject = record();
    unknownProject.projectID = makeIdentifier(); // violates the project reference
    EXPECT_THROW(await(repository.insert(unknownProject)), DatabaseError);

    auto undated = record();
    // A default-constructed QDateTime is invalid, and the insert must refuse it. The count below
    // covers both failed inserts: neither may leave a row.
    undated.createdAt = QDateTime();
    EXPECT_THROW(await(repository.insert(undated)), DatabaseError);
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 0);
}

} // namespace
