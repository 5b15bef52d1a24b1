/*
 * Checks how meetings and their transcript segments are written to a SQL database, read back,
 * ordered and counted, and which bad rows are dropped or read with defaults. The fixture tests
 * write through the repository or, for rows it would not produce itself, through SampleRows and
 * raw SQL, then compare what the repository returns with the stored columns. Foreign keys are
 * enforced, so a project has to exist before its meetings and a meeting before its segments. The
 * decoder test needs no database, because it passes rows straight to the static decodeMeeting.
 */
#include "Persistence/Repositories/MeetingRepository.h"

#include "Core/Models/DateCoding.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <gtest/gtest.h>

namespace {

// Gives a UTC time in December 2026, so expected column text does not depend on the machine's time
// zone. The fourth argument is milliseconds, since seconds are fixed at 0: at(15, 10, 5, 7) is
// 10:05:00.007.
QDateTime at(int day, int hour = 10, int minute = 0, int ms = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, 0, ms), Qt::UTC);
}

class MeetingRepositoryTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next two lines use its db and the second
        // dereferences it.
        DatabaseFixture::SetUp();
        repository = MeetingRepository{db};
        projectID = SampleRows::project(*db);
    }

    // The end time and segment count keep their defaults, so the result equals what find returns
    // while the meeting has neither an end nor segments.
    Meeting makeMeeting(const QDateTime& startedAt, const QString& title = QStringLiteral("Stand-up"))
    {
        Meeting meeting;
        meeting.id = makeIdentifier();
        meeting.projectID = projectID;
        meeting.title = title;
        meeting.language = MeetingLanguage::bangla;
        meeting.startedAt = startedAt;
        meeting.status = Meeting::Status::active;
        meeting.transcriptionProvider = QStringLiteral("deepgram");
        return meeting;
    }

    // The caller picks the start and the creation time because segments are sorted by these two.
    // Speaker, confidence and channel keep their defaults, and the meeting id is not checked,
    // which lets a test pass one that does not exist.
    TranscriptSegment makeSegment(const QString& meetingID, qint64 startMs, const QDateTime& createdAt)
    {
        TranscriptSegment segment;
        segment.id = makeIdentifier();
        segment.meetingID = meetingID;
        segment.text = QStringLiteral("আমরা শুরু করি");
        segment.language = MeetingLanguage::bangla;
        segment.startMs = startMs;
        segment.endMs = startMs + 1200;
        segment.createdAt = createdAt;
        return segment;
    }

    MeetingRepository repository;
    QString projectID;
};

TEST_F(MeetingRepositoryTests, insertFindAndFinishRoundTrip)
{
    const Meeting meeting = makeMeeting(at(15, 9, 30, 250));
    await(repository.insert(meeting));

    const auto stored = rows(QStringLiteral("SELECT ended_at, created_at, started_at FROM meetings"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].value(QStringLiteral("ended_at")).isNull());
    EXPECT_EQ(stored[0].text(QStringLiteral("created_at")), QStringLiteral("2026-12-15T09:30:00.250"));
    // The meeting carries no creation time of its own here; the column is expected to repeat the
    // start time.
    EXPECT_EQ(stored[0].text(QStringLiteral("created_at")), stored[0].text(QStringLiteral("started_at")));

    EXPECT_EQ(await(repository.find(meeting.id)), meeting); // segmentCount 0, no end
    EXPECT_EQ(await(repository.find(QStringLiteral("no-such-id"))), std::nullopt);

    await(repository.appendSegment(makeSegment(meeting.id, 0, at(15, 9, 31))));
    await(repository.appendSegment(makeSegment(meeting.id, 2000, at(15, 9, 32))));
    // Seven milliseconds show that the fraction is padded to three digits: the stored text must
    // end in .007, not .7.
    await(repository.finish(meeting.id, Meeting::Status::completed, at(15, 10, 5, 7)));

    const auto finished = await(repository.find(meeting.id));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, Meeting::Status::completed);
    EXPECT_EQ(finished->endedAt, at(15, 10, 5, 7));
    // Nothing in this test sets a count, so the 2 has to come from the two appended segments.
    EXPECT_EQ(finished->segmentCount, 2);
    EXPECT_EQ(rows(QStringLiteral("SELECT ended_at FROM meetings")).front().text(QStringLiteral("ended_at")),
              QStringLiteral("2026-12-15T10:05:00.007"));
}

TEST_F(MeetingRepositoryTests, segmentsRoundTripOptionalFieldsAndChannel)
{
    const Meeting meeting = makeMeeting(at(15));
    await(repository.insert(meeting));

    TranscriptSegment bare = makeSegment(meeting.id, 0, at(15, 10, 1));
    TranscriptSegment full = makeSegment(meeting.id, 1000, at(15, 10, 2));
    full.speaker = 2;
    full.confidence = 0.875;
    full.channel = AudioChannel::me;
    await(repository.appendSegment(bare));
    await(repository.appendSegment(full));

    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(await(repository.segments(meeting.id)), (std::vector{bare, full}));
    const auto stored = rows(QStringLiteral("SELECT speaker_id, confidence, is_final, channel FROM transcript_segments "
                                            "ORDER BY start_time_ms"));
    EXPECT_TRUE(stored[0].value(QStringLiteral("speaker_id")).isNull());
    EXPECT_TRUE(stored[0].value(QStringLiteral("confidence")).isNull());
    EXPECT_EQ(stored[1].value(QStringLiteral("speaker_id")), SQLValue(QStringLiteral("2"))); // text, not a number
    // The test never sets a final flag, yet the row must be stored with 1.
    EXPECT_EQ(stored[1].integer(QStringLiteral("is_final")), 1);
    EXPECT_EQ(stored[1].text(QStringLiteral("channel")), QStringLiteral("me"));
}

TEST_F(MeetingRepositoryTests, segmentsFollowStartTimeThenCreationTime)
{
    const Meeting meeting = makeMeeting(at(15));
    await(repository.insert(meeting));
    const auto late = makeSegment(meeting.id, 5000, at(15, 10, 0));
    const auto tieSecond = makeSegment(meeting.id, 3000, at(15, 10, 9));
    const auto tieFirst = makeSegment(meeting.id, 3000, at(15, 10, 8));
    // Inserted in exactly the reverse of the expected order, so returning rows as written would
    // fail. The segment at 5000 ms also has the earliest creation time, so sorting by that alone
    // would wrongly put it first; creation time only settles the tie at 3000 ms.
    for (const auto& segment : {late, tieSecond, tieFirst})
        await(repository.appendSegment(segment));

    EXPECT_EQ(await(repository.segments(meeting.id)), (std::vector{tieFirst, tieSecond, late}));
}

TEST_F(MeetingRepositoryTests, listIsNewestFirstAndSkipsDamagedRows)
{
    const Meeting older = makeMeeting(at(10), QStringLiteral("Older"));
    const Meeting newer = makeMeeting(at(12), QStringLiteral("Newer"));
    await(repository.insert(older));
    await(repository.insert(newer));
    await(repository.appendSegment(makeSegment(older.id, 0, at(10, 10, 1))));
    // Rows only damage can produce: the CHECK constraints are switched off to write them.
    exec(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
    const QString paused = SampleRows::meeting(*db, projectID, at(11), QStringLiteral("paused"));
    // The inner call inserts the row and returns its id before the UPDATE runs, so the start time
    // is damaged only afterwards.
    exec(QStringLiteral("UPDATE meetings SET started_at = 'yesterday' WHERE id = ?"),
         {SampleRows::meeting(*db, projectID, at(13))});
    exec(QStringLiteral("PRAGMA ignore_check_constraints = OFF"));
    const QString otherProject = SampleRows::project(*db);
    // This is the latest start of all, so it would head the list if meetings of other projects
    // were not filtered out.
    SampleRows::meeting(*db, otherProject, at(14));

    const auto meetings = await(repository.list(projectID));
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings[0].title, QStringLiteral("Newer"));
    EXPECT_EQ(meetings[1].title, QStringLiteral("Older"));
    EXPECT_EQ(meetings[1].segmentCount, 1);
    // The row exists, but its status cannot be decoded, so find answers just as it does for an
    // unknown id.
    EXPECT_EQ(await(repository.find(paused)), std::nullopt);
}

TEST_F(MeetingRepositoryTests, segmentsSkipDamagedRowsAndReadLenientColumns)
{
    const Meeting meeting = makeMeeting(at(15));
    await(repository.insert(meeting));
    const QString good = SampleRows::segment(*db, meeting.id, 100);
    const QString lenient = SampleRows::segment(*db, meeting.id, 200);
    // Bad values in these four columns do not cost the row: a speaker that is not a number reads
    // as absent, the integer 1 as 1.0, and 2500.9 loses its fraction to become 2500.
    exec(QStringLiteral("UPDATE transcript_segments SET speaker_id = 'two', confidence = 1, channel = 'Me', "
                        "end_time_ms = 2500.9 WHERE id = ?"),
         {lenient});
    // Each pass damages one column of a fresh row, so every one of the three must be enough to
    // drop a segment. The assignment is spliced into the SQL because a placeholder can bind a
    // value but not a column name.
    for (const char* damage : {"language = 'fr'", "created_at = 'soon'", "start_time_ms = 'early'"}) {
        const QString id = SampleRows::segment(*db, meeting.id, 300);
        exec(QStringLiteral("UPDATE transcript_segments SET %1 WHERE id = ?").arg(QLatin1String(damage)), {id});
    }

    const auto segments = await(repository.segments(meeting.id));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].id, good);
    EXPECT_EQ(segments[1].id, lenient);
    EXPECT_EQ(segments[1].speaker, std::nullopt);
    EXPECT_EQ(segments[1].confidence, 1.0);
    EXPECT_EQ(segments[1].channel, AudioChannel::remote); // only the exact text "me" is the microphone
    EXPECT_EQ(segments[1].endMs, 2500);
}

TEST(MeetingDecoderTests, requiresEachRequiredColumnAndDefaultsTheRest)
{
    // Provider and segment count are left out and the end time is unreadable. None of these may
    // reject the row: they read as "unknown", 0 and no end.
    const SQLRow complete{{
        {QStringLiteral("id"), QStringLiteral("M1")},
        {QStringLiteral("project_id"), QStringLiteral("P1")},
        {QStringLiteral("title"), QStringLiteral("Planning")},
        {QStringLiteral("language"), QStringLiteral("en")},
        {QStringLiteral("started_at"), QStringLiteral("2026-12-15T10:00:00.000")},
        {QStringLiteral("status"), QStringLiteral("interrupted")},
        {QStringLiteral("ended_at"), QStringLiteral("not a date")},
    }};
    const auto meeting = MeetingRepository::decodeMeeting(complete);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->transcriptionProvider, QStringLiteral("unknown"));
    EXPECT_EQ(meeting->segmentCount, 0);
    EXPECT_EQ(meeting->endedAt, std::nullopt);
    EXPECT_EQ(meeting->status, Meeting::Status::interrupted);

    // One fault per required column: wrong type, null, blob, wrong letter case or a date without a
    // time. Case matters, as "EN" is refused while "en" in the complete row is accepted.
    const std::vector<std::pair<const char*, SQLValue>> damages{
        {"id", SQLValue(7)},
        {"project_id", SQLValue()},
        {"title", SQLValue(QByteArray("blob"))},
        {"language", SQLValue("EN")},
        {"started_at", SQLValue("2026-12-15")},
        {"status", SQLValue("Completed")},
    };
    for (const auto& [column, value] : damages) {
        // Starting from a new copy each time leaves a single column at fault, first with a bad
        // value and then missing altogether.
        SQLRow damaged = complete;
        damaged.values[QString::fromUtf8(column)] = value;
        EXPECT_EQ(MeetingRepository::decodeMeeting(damaged), std::nullopt) << column;
        damaged.values.remove(QString::fromUtf8(column));
        EXPECT_EQ(MeetingRepository::decodeMeeting(damaged), std::nullopt) << column << " missing";
    }
}

TEST_F(MeetingRepositoryTests, constraintViolationsAreThrown)
{
    Meeting orphan = makeMeeting(at(15));
    orphan.projectID = QStringLiteral("no-such-project");
    try {
        await(repository.insert(orphan));
        FAIL() << "insert of a meeting without a project succeeded";
    } catch (const DatabaseError& error) {
        // Checking the text ensures that the insert failed on the missing project and not on some
        // other database error.
        EXPECT_TRUE(error.description().contains(QStringLiteral("FOREIGN KEY"))) << error.what();
    }
    EXPECT_THROW(await(repository.appendSegment(makeSegment(QStringLiteral("no-such-meeting"), 0, at(15)))),
                 DatabaseError);
    // Neither refused insert may leave a row behind.
    EXPECT_EQ(count(QStringLiteral("meetings")), 0);
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 0);
}

} // namespace
