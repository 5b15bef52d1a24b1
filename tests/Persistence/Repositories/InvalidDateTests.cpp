/*
 * Feeds dates that have no stored text to nine database operations and expects each to refuse them
 * with a DatabaseError. The fixture supplies one project and one meeting for those operations to
 * act on, and a text snapshot of five tables taken before and after shows that the refusals
 * changed no rows. The same operations then run with a good date, which shows that the date alone
 * caused the refusals. A separate test without a database pins down the range that DateCoding
 * accepts.
 */
#include "Core/Models/DateCoding.h"
#include "Persistence/Repositories/DataMaintenance.h"
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "Persistence/Repositories/ProjectRepository.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The non-zero milliseconds matter: a round trip that kept only whole seconds would not give this
// value back.
const QDateTime goodDate(QDate(2026, 12, 15), QTime(11, 36, 4, 123), Qt::UTC);

// Dates that have no stored text: one that is not a date at all, and valid dates
// outside the four-digit years the fixed-width form holds.
struct BadDate {
    const char* name;
    QDateTime date;
};
const BadDate badDates[] = {
    {"invalid", QDateTime()},
    {"year 10000", QDateTime(QDate(10000, 6, 1), QTime(0, 0), Qt::UTC)},
    {"year -1", QDateTime(QDate(-1, 6, 1), QTime(0, 0), Qt::UTC)},
};

class InvalidDateTests : public DatabaseFixture {
protected:
    // The base set-up must run first because the sample rows need an open db, and the meeting
    // needs the project's id.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        projectID = SampleRows::project(*db);
        meetingID = SampleRows::meeting(*db, projectID, goodDate);
    }

    // Each call makes a new identifier, so the start and end cases never collide on insert.
    // Leaving out endedAt keeps the start date as the only one under test.
    Meeting meeting(const QDateTime& startedAt, std::optional<QDateTime> endedAt = std::nullopt) const
    {
        Meeting m;
        m.id = makeIdentifier();
        m.projectID = projectID;
        m.title = QStringLiteral("Review");
        m.startedAt = startedAt;
        m.endedAt = endedAt;
        m.status = Meeting::Status::completed;
        m.transcriptionProvider = QStringLiteral("deepgram");
        return m;
    }

    // Every stored row of the tables a writer may touch, as text, to show that a
    // refused write changed nothing.
    QString snapshot()
    {
        QString all;
        for (const char* table : {"projects", "meetings", "transcript_segments", "ai_interactions", "meeting_records"}) {
            for (const SQLRow& row : rows(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
                QStringList fields;
                // A value without text is written as "-", so differences show up in text columns.
                // Sorting the fields afterwards makes the line independent of the order in which
                // the map yields its columns.
                for (auto it = row.values.cbegin(); it != row.values.cend(); ++it)
                    fields << it.key() + u'=' + it.value().textValue().value_or(QStringLiteral("-"));
                fields.sort();
                all += fields.join(u',') + u'\n';
            }
        }
        return all;
    }

    QString projectID;
    QString meetingID;
};

} // namespace

// A date without a stored text used to be written as "0000-00-00T-1:-1:-1.-01";
// the row then failed its own reader and vanished from every list.
TEST_F(InvalidDateTests, EveryWriterRefusesADateItCannotStore)
{
    const MeetingRepository meetings{db};
    const ProjectRepository projects{db};
    const DataMaintenance maintenance{db};
    const MeetingIntelligenceRepository intelligence{db};
    UsageMeter usage;
    usage.attach(db);

    struct Writer {
        const char* name;
        // The coroutine lambdas keep using their captures and the date reference until they
        // finish, so the writers array and the passed date must both outlive the await.
        std::function<QCoro::Task<>(const QDateTime&)> write;
    };
    const Writer writers[] = {
        {"meeting start", [&](const QDateTime& d) { return meetings.insert(meeting(d)); }},
        {"meeting end", [&](const QDateTime& d) { return meetings.insert(meeting(goodDate, d)); }},
        {"segment creation",
         [&](const QDateTime& d) {
             TranscriptSegment segment;
             segment.id = makeIdentifier();
             segment.meetingID = meetingID;
             segment.text = QStringLiteral("Hello");
             segment.createdAt = d;
             return meetings.appendSegment(segment);
         }},
        {"meeting finish", [&](const QDateTime& d) { return meetings.finish(meetingID, Meeting::Status::completed, d); }},
        {"project creation",
         [&](const QDateTime& d) {
             Project project;
             project.id = makeIdentifier();
             project.name = QStringLiteral("New");
             project.createdAt = d;
             // The other date is good, so a refusal can only come from createdAt.
             project.updatedAt = goodDate;
             return projects.insert(project);
         }},
        {"project update",
         [&](const QDateTime& d) -> QCoro::Task<> {
             Project project;
             project.id = projectID;
             project.name = QStringLiteral("Renamed");
             // Awaiting inside a coroutine drops whatever the call yields, so the lambda fits the
             // Task<> signature shared by the table.
             co_await projects.update(project, d);
         }},
        {"record creation",
         [&](const QDateTime& d) {
             MeetingRecord record;
             record.id = makeIdentifier();
             record.projectID = projectID;
             record.meetingID = meetingID;
             record.title = QStringLiteral("Use Postgres");
             record.status = QStringLiteral("approved");
             record.createdAt = d;
             record.updatedAt = goodDate;
             return intelligence.replacePendingRecords(meetingID, {record});
         }},
        {"retention cut-off",
         [&](const QDateTime& d) -> QCoro::Task<> { co_await maintenance.applyRetention(30, 7, d); }},
        {"usage since", [&](const QDateTime& d) -> QCoro::Task<> { co_await usage.summary(d); }},
    };

    // One snapshot covers all 27 attempts, nine writers times three dates.
    const QString before = snapshot();
    for (const Writer& writer : writers) {
        for (const BadDate& bad : badDates) {
            SCOPED_TRACE(std::string(writer.name) + ", " + bad.name);
            // A plain try is used because the message is checked as well. An exception of another
            // type leaves the loop and fails the test.
            try {
                await(writer.write(bad.date));
                ADD_FAILURE() << "the date was accepted";
            } catch (const DatabaseError& error) {
                // The prefix tells a refused date from other database errors, such as a broken
                // constraint, which would otherwise pass for a refusal.
                EXPECT_TRUE(error.description().startsWith(QStringLiteral("SQL error: the date "))) << error.what();
            }
        }
    }
    EXPECT_EQ(snapshot(), before);

    // The same writers take a good date.
    for (const Writer& writer : writers) {
        // This has to follow the snapshot comparison, since these calls do change rows.
        SCOPED_TRACE(writer.name);
        EXPECT_NO_THROW(await(writer.write(goodDate)));
    }
}

TEST(DateCodingLimits, OnlyFourDigitYearsAreStorable)
{
    for (const BadDate& bad : badDates)
        EXPECT_FALSE(DateCoding::isStorable(bad.date)) << bad.name;
    // The first two dates are the edges of the accepted range, from the start of year 1 to the
    // last millisecond of 9999. Each must also survive being turned into text and back.
    for (const QDateTime& date : {QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
                                  QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC), goodDate}) {
        ASSERT_TRUE(DateCoding::isStorable(date)) << date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(DateCoding::date(DateCoding::string(date)), date);
    }
    // A local time that is year 10000 only in UTC is not storable either.
    const QDateTime lateLocal(QDate(9999, 12, 31), QTime(23, 30), QTimeZone(-3600));
    // The zone is 3600 seconds behind UTC, so 23:30 on 31 December 9999 is 00:30 on 1 January
    // 10000 in UTC. The check must therefore look at the year after conversion, not the local one.
    EXPECT_FALSE(DateCoding::isStorable(lateLocal));
}
