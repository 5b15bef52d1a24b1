/*
 * Exercises MeetingIntelligenceRepository: saving and reading meeting summaries, replacing a
 * meeting's pending records with newly proposed ones, reviewing records, and listing them. The
 * fixture supplies one project with one meeting, and its helpers write records by raw SQL so that
 * the state before a call is fully under the test's control. Reads then go through the repository,
 * with raw queries where the stored form matters. The last tests call the static row reader
 * directly on rows built in memory, without a database.
 */
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A fixed moment on one day, at 10:minute:second UTC, so that orderings are given by the arguments
// alone: at(1, 30) is 10:01:30. Both arguments must stay from 0 to 59, or the time is invalid.
QDateTime at(int minute, int second = 0)
{
    return QDateTime(QDate(2026, 3, 3), QTime(10, minute, second), Qt::UTC);
}

class MeetingIntelligenceRepositoryTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The order matters: the base opens the database, the project needs it, and the meeting
        // needs the project's id.
        DatabaseFixture::SetUp();
        repository = MeetingIntelligenceRepository{db};
        projectID = SampleRows::project(*db);
        meetingID = SampleRows::meeting(*db, projectID, at(0));
    }

    MeetingRecord makeRecord(RecordKind kind, const QString& title, RecordApproval approval = RecordApproval::pending,
                             const QDateTime& createdAt = at(1))
    {
        MeetingRecord record;
        record.id = makeIdentifier();
        record.projectID = projectID;
        record.meetingID = meetingID;
        record.kind = kind;
        record.title = title;
        // The status is the state of the item itself and is separate from its review state: a
        // decision can have the status "approved" while its approval is still pending.
        record.status = kind == RecordKind::decision ? QStringLiteral("approved") : QStringLiteral("open");
        record.confidence = 0.8;
        record.approval = approval;
        record.createdAt = createdAt;
        // Both times start out equal, so a later change that stamps only updatedAt can be seen.
        record.updatedAt = createdAt;
        return record;
    }

    // Stores records through the repository's own insert (a replacement of a
    // meeting that has none yet).
    void store(std::vector<MeetingRecord> records)
    {
        // Grouped by meeting because the deletion below works on one meeting at a time. Records
        // without a meeting share the empty key, and the order within a group is kept.
        std::map<QString, std::vector<MeetingRecord>> byMeeting;
        for (auto& record : records)
            byMeeting[record.meetingID.value_or(QString())].push_back(record);
        for (auto& [meeting, group] : byMeeting) {
            // Reviewed records go in as pending first and are then reviewed, as in the app.
            std::vector<MeetingRecord> pending = group;
            for (auto& record : pending)
                record.approval = RecordApproval::pending;
            // IS and not =, because in SQL nothing equals NULL: with = the records without a
            // meeting would never be deleted. The empty group key is turned back into NULL for the
            // same reason.
            exec(QStringLiteral("DELETE FROM meeting_records WHERE meeting_id IS ?"),
                 {meeting.isEmpty() ? SQLValue() : SQLValue(meeting)});
            insertRaw(pending);
            // Only the approval column is set here. The updated time stays as the record gave it,
            // so tests can still rely on it.
            for (const auto& record : group) {
                if (record.approval != RecordApproval::pending)
                    exec(QStringLiteral("UPDATE meeting_records SET approval_status = ? WHERE id = ?"),
                         {toRaw(record.approval), record.id});
            }
        }
    }

    // Goes straight to the table, past the title matching of replacePendingRecords. It writes only
    // the columns named here; a test that needs a quote, an assignee or a source has to go through
    // the repository.
    void insertRaw(const std::vector<MeetingRecord>& records)
    {
        for (const auto& record : records) {
            exec(QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, status, "
                                "confidence, approval_status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {record.id, record.projectID, record.meetingID, toRaw(record.kind), record.title, record.status,
                  record.confidence, toRaw(record.approval), DateCoding::string(record.createdAt),
                  DateCoding::string(record.updatedAt)});
        }
    }

    // Keeps the order of the records, so comparing the result also checks how a listing is sorted.
    QStringList titles(const std::vector<MeetingRecord>& records)
    {
        QStringList result;
        for (const auto& record : records)
            result << record.title;
        return result;
    }

    MeetingIntelligenceRepository repository;
    QString projectID;
    QString meetingID;
};

// MARK: - Summaries

MeetingSummary sampleSummary(const QString& bangla)
{
    // Fills every kind of content a summary can hold here: plain text, lists, and a statement
    // paired with the label of its line. Only the Bangla overview varies, because it is also
    // stored in a column of its own.
    MeetingSummary summary;
    summary.overview = QStringLiteral("We chose a database.");
    summary.overviewBangla = bangla;
    summary.topics = {QStringLiteral("Storage")};
    summary.importantStatements = {{QStringLiteral("L3"), QStringLiteral("Postgres it is.")}};
    summary.nextSteps = {QStringLiteral("Migrate")};
    return summary;
}

TEST_F(MeetingIntelligenceRepositoryTests, savedSummaryReadsBackWithModelAndTime)
{
    // One millisecond of slack, so that a time stamped in the very same instant cannot count as
    // earlier than this bound.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const MeetingSummary summary = sampleSummary(QString::fromUtf8("আমরা ডেটাবেস বেছে নিয়েছি।"));
    await(repository.saveSummary(meetingID, summary, QStringLiteral("gpt-5.4-mini")));

    const auto stored = await(repository.summary(meetingID));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->summary, summary);
    EXPECT_EQ(stored->model, QStringLiteral("gpt-5.4-mini"));
    ASSERT_TRUE(stored->generatedAt);
    EXPECT_GE(*stored->generatedAt, before);
    const auto row = rows(QStringLiteral("SELECT summary, summary_original FROM meetings WHERE id = ?"), {meetingID});
    // The Bangla overview is stored twice, inside the JSON and in its own column, and the two have
    // to agree.
    EXPECT_EQ(row[0].text(QStringLiteral("summary_original")), summary.overviewBangla);
    EXPECT_EQ(row[0].text(QStringLiteral("summary")), QString::fromUtf8(summary.toJSON())); // compact
}

TEST_F(MeetingIntelligenceRepositoryTests, banglaOverviewIsNullOnlyWhenEmpty)
{
    // An empty overview is stored as NULL and not as empty text, so the column tells "none" from
    // "some".
    await(repository.saveSummary(meetingID, sampleSummary(QString()), QStringLiteral("m")));
    EXPECT_TRUE(rows(QStringLiteral("SELECT summary_original FROM meetings"))[0].value(QStringLiteral("summary_original")).isNull());

    // Two blanks are not empty: the text is neither trimmed nor treated as missing.
    await(repository.saveSummary(meetingID, sampleSummary(QStringLiteral("  ")), QStringLiteral("m")));
    EXPECT_EQ(rows(QStringLiteral("SELECT summary_original FROM meetings"))[0].text(QStringLiteral("summary_original")),
              QStringLiteral("  "));

    // Saving for a meeting that does not exist changes nothing and must not throw.
    await(repository.saveSummary(QStringLiteral("no-such-meeting"), sampleSummary(QString()), QStringLiteral("m")));
}

TEST_F(MeetingIntelligenceRepositoryTests, unreadableStoredSummariesGiveNothing)
{
    const QString good = QString::fromUtf8(sampleSummary(QString()).toJSON());
    // Still valid JSON, but a required key is missing under its proper name. It shows that the
    // reader checks the content and not just the syntax.
    QString lacksTopics = good;
    lacksTopics.replace(QStringLiteral("\"topics\""), QStringLiteral("\"subjects\""));
    // In turn: no summary at all, an object without any field, one missing field, text that is no
    // JSON, and a number where text belongs. All of them have to read as "no summary" and not as
    // an error.
    for (const SQLValue& stored : {SQLValue(), SQLValue(QStringLiteral("{}")), SQLValue(lacksTopics),
                                   SQLValue(QStringLiteral("not json")), SQLValue(qint64(7))}) {
        exec(QStringLiteral("UPDATE meetings SET summary = ? WHERE id = ?"), {stored, meetingID});
        EXPECT_EQ(await(repository.summary(meetingID)), std::nullopt);
    }
    EXPECT_EQ(await(repository.summary(QStringLiteral("no-such-meeting"))), std::nullopt);

    // An unreadable time still gives the summary, without a time.
    exec(QStringLiteral("UPDATE meetings SET summary = ?, summary_model = NULL, summary_generated_at = 'soon' WHERE id = ?"),
         {good, meetingID});
    // Damage is confined to the field it affects: the model and the time are optional and read as
    // unset, while the summary itself is still returned.
    const auto stored = await(repository.summary(meetingID));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->summary, sampleSummary(QString()));
    EXPECT_EQ(stored->model, std::nullopt);
    EXPECT_EQ(stored->generatedAt, std::nullopt);
}

// MARK: - Replacing pending records

TEST_F(MeetingIntelligenceRepositoryTests, replacementKeepsReviewedRecordsAndNeverProposesThemAgain)
{
    // Two reviewed records that must survive, and two pending ones that the replacement must
    // remove. "Drop MySQL" has no counterpart among the new proposals, so it simply disappears.
    const auto approved = makeRecord(RecordKind::decision, QStringLiteral("Use Redis"), RecordApproval::approved);
    const auto rejected = makeRecord(RecordKind::actionItem, QString::fromUtf8("ÉTUDE the cache"), RecordApproval::rejected);
    const auto oldPending = makeRecord(RecordKind::requirement, QStringLiteral("Export to CSV"));
    const auto stalePending = makeRecord(RecordKind::decision, QStringLiteral("Drop MySQL"));
    store({approved, rejected, oldPending, stalePending});

    // Has the same kind and, once lower-cased, the same title as the approved record, so it is not
    // stored.
    const auto sameDecision = makeRecord(RecordKind::decision, QStringLiteral("use redis"));
    // The kind is part of the comparison: an equal title under another kind is a new record.
    const auto sameTitleOtherKind = makeRecord(RecordKind::requirement, QStringLiteral("Use Redis"));
    // Lower-cased by Unicode rules: SQLite's lower() would leave "É" alone.
    const auto sameActionItem = makeRecord(RecordKind::actionItem, QString::fromUtf8("étude THE cache"));
    // Matches only a pending record. That one is being replaced anyway, so it does not block the
    // new one.
    const auto matchesOnlyPending = makeRecord(RecordKind::requirement, QStringLiteral("export to csv"));
    // Only exact (lower-cased) titles match: blanks around a title make another key.
    const auto paddedTitle = makeRecord(RecordKind::decision, QStringLiteral("Use Redis "));
    await(repository.replacePendingRecords(meetingID, {sameDecision, sameTitleOtherKind, sameActionItem,
                                                       matchesOnlyPending, paddedTitle}));

    QSet<QString> ids;
    for (const auto& record : await(repository.records(meetingID)))
        ids.insert(record.id);
    // Of the four stored and five proposed records five remain: both reviewed ones, the one of
    // another kind, the one that matched only a pending title, and the padded one.
    EXPECT_EQ(ids, (QSet<QString>{approved.id, rejected.id, sameTitleOtherKind.id, matchesOnlyPending.id, paddedTitle.id}));
}

TEST_F(MeetingIntelligenceRepositoryTests, newRecordsRoundTripEveryField)
{
    // A stored segment and a stored earlier record, so that the references set below point at rows
    // that exist.
    const QString segmentID = SampleRows::segment(*db, meetingID, 12000);
    // Approved, because a pending record would be deleted by the replacement, and the new record
    // refers to it.
    auto earlier = makeRecord(RecordKind::decision, QStringLiteral("Use Redis"), RecordApproval::approved);
    store({earlier});

    MeetingRecord full = makeRecord(RecordKind::requirement, QString::fromUtf8("রিপোর্ট CSV তে"));
    full.description = QStringLiteral("Line one\nline two");
    full.confidence = 0.35;
    full.priority = QStringLiteral("high");
    full.requirementType = QStringLiteral("constraint");
    full.relatedFeature = QStringLiteral("Reports");
    full.assignee = QStringLiteral("Me");
    full.dueText = QStringLiteral("by Friday");
    full.quote = QString::fromUtf8("“CSV please”");
    full.sourceSegmentID = segmentID;
    full.sourceTimeMs = 12000;
    full.sourceTitle = QString::fromUtf8("Kickoff · Mar 3, 2026");
    full.supersedesID = earlier.id;
    // The two times differ from each other and from the helper's default, so mixing them up or
    // stamping the current time would fail the comparison.
    full.createdAt = at(5, 1);
    full.updatedAt = at(6, 2);
    MeetingRecord bare = makeRecord(RecordKind::actionItem, QStringLiteral("Call back"));
    bare.meetingID = meetingID;
    await(repository.replacePendingRecords(meetingID, {full, bare}));

    // Compares the whole record, so a field that is not written, not read or put into the wrong
    // column shows up here.
    EXPECT_EQ(await(repository.record(full.id)), full);
    EXPECT_EQ(await(repository.record(bare.id)), bare);
    const auto raw = rows(QStringLiteral("SELECT priority, confidence FROM meeting_records WHERE id = ?"), {bare.id});
    // An optional field that was never set has to be stored as NULL and not as empty text.
    EXPECT_TRUE(raw[0].value(QStringLiteral("priority")).isNull());
    // Checks the type in the row itself: the confidence has to be stored as a floating-point
    // number.
    EXPECT_EQ(raw[0].value(QStringLiteral("confidence")).kind(), SQLValue::Kind::real);
    EXPECT_EQ(await(repository.record(QStringLiteral("no-such-record"))), std::nullopt);
}

TEST_F(MeetingIntelligenceRepositoryTests, failedInsertRollsBackTheWholeReplacement)
{
    const auto pending = makeRecord(RecordKind::decision, QStringLiteral("Keep me"));
    store({pending});

    // The valid record comes first in the list, so when the second one fails there may already be
    // work to undo: the deletion of the old pending record and the first insert.
    auto good = makeRecord(RecordKind::decision, QStringLiteral("New one"));
    auto orphan = makeRecord(RecordKind::requirement, QStringLiteral("No project"));
    orphan.projectID = QStringLiteral("NO-SUCH-PROJECT");
    // No project has this id, so the insert is refused and the error has to reach the caller.
    EXPECT_THROW(await(repository.replacePendingRecords(meetingID, {good, orphan})), DatabaseError);

    // The old pending record is back and "New one" is absent: deleting and inserting form one
    // transaction.
    EXPECT_EQ(titles(await(repository.records(meetingID))), QStringList{QStringLiteral("Keep me")});
    // The connection is usable again: nothing was left open.
    await(repository.replacePendingRecords(meetingID, {good}));
    // The same record, with the same id, now goes in without a clash, so nothing of the first
    // attempt was kept.
    EXPECT_EQ(titles(await(repository.records(meetingID))), QStringList{QStringLiteral("New one")});
}

// An approval that lands while a replacement is under way must never leave a new
// pending record beside the record just approved.
TEST_F(MeetingIntelligenceRepositoryTests, approvalQueuedWithAReplacementNeverLeavesADuplicatePending)
{
    // Twelve rounds for each order, since one run alone could pass by lucky timing.
    for (int round = 0; round < 24; ++round) {
        exec(QStringLiteral("DELETE FROM meeting_records"));
        const auto proposed = makeRecord(RecordKind::decision, QStringLiteral("Use Redis"));
        store({proposed});
        // Differs from the stored title only in case, so it counts as the same decision once that
        // one has been reviewed.
        const auto redrawn = makeRecord(RecordKind::decision, QStringLiteral("USE REDIS"));

        // Both are queued before either runs; the order alternates.
        std::vector<QCoro::Task<>> work;
        // If the replacement takes effect first, the proposed record is gone, the approval finds
        // no row, and one pending record is left. If the approval comes first, the redrawn record
        // is recognised as already reviewed and dropped, which leaves one approved record.
        if (round % 2 == 0) {
            work.push_back(repository.replacePendingRecords(meetingID, {redrawn}));
            work.push_back(repository.setApproval(proposed.id, RecordApproval::approved));
        } else {
            work.push_back(repository.setApproval(proposed.id, RecordApproval::approved));
            work.push_back(repository.replacePendingRecords(meetingID, {redrawn}));
        }
        // Each task is moved into await, since a QCoro task cannot be copied.
        for (auto& task : work)
            await(std::move(task));

        QSet<QString> reviewed;
        QStringList pending;
        for (const auto& record : await(repository.records(meetingID))) {
            // Builds the same key that the replacement compares: the kind together with the title
            // in lower case.
            const QString key = toRaw(record.kind) + u'|' + record.title.toLower();
            if (record.approval == RecordApproval::pending)
                pending << key;
            else
                reviewed.insert(key);
        }
        for (const QString& key : pending)
            EXPECT_FALSE(reviewed.contains(key)) << "round " << round << ": " << key.toStdString();
        // Exactly one record in either order. Two would be the duplicate, and none would mean that
        // the decision was lost.
        EXPECT_EQ(pending.size() + reviewed.size(), 1) << "round " << round;
    }
}

// MARK: - Listings

TEST_F(MeetingIntelligenceRepositoryTests, listingsOrderAndFilter)
{
    const QString otherMeeting = SampleRows::meeting(*db, projectID, at(30));
    // The creation minutes are 1, 4, 2, 3 and 5, so neither the order of insertion nor the title
    // alone gives the expected lists.
    auto requirement = makeRecord(RecordKind::requirement, QStringLiteral("R"), RecordApproval::pending, at(1));
    auto laterDecision = makeRecord(RecordKind::decision, QStringLiteral("D2"), RecordApproval::approved, at(4));
    auto earlierDecision = makeRecord(RecordKind::decision, QStringLiteral("D1"), RecordApproval::pending, at(2));
    auto action = makeRecord(RecordKind::actionItem, QStringLiteral("A"), RecordApproval::rejected, at(3));
    auto elsewhere = makeRecord(RecordKind::decision, QStringLiteral("Other"), RecordApproval::pending, at(5));
    elsewhere.meetingID = otherMeeting;
    store({requirement, laterDecision, earlierDecision, action, elsewhere});

    // One meeting's list is grouped by kind and runs from old to new within a kind: D1 (minute 2)
    // comes before D2 (minute 4), although D2 was stored first.
    EXPECT_EQ(titles(await(repository.records(meetingID))), (QStringList{"A", "D1", "D2", "R"}));
    // The project's list ignores the kind and runs from new to old: minutes 5, 4, 3, 2, 1. No
    // approval given means no filter.
    EXPECT_EQ(titles(await(repository.records(projectID, std::nullopt))), (QStringList{"Other", "D2", "A", "D1", "R"}));
    EXPECT_EQ(titles(await(repository.records(projectID, RecordApproval::pending))), (QStringList{"Other", "D1", "R"}));
    EXPECT_EQ(titles(await(repository.records(projectID, RecordApproval::rejected))), QStringList{"A"});
    // A new project without records gives an empty list, so the others' records do not leak into
    // it.
    EXPECT_TRUE(await(repository.records(SampleRows::project(*db), std::nullopt)).empty());
}

TEST_F(MeetingIntelligenceRepositoryTests, pendingCountsPerMeeting)
{
    const QString reviewedMeeting = SampleRows::meeting(*db, projectID, at(30));
    // Pending, but without a meeting, so there is no key under which it could be counted.
    auto loose = makeRecord(RecordKind::decision, QStringLiteral("Loose"));
    loose.meetingID = std::nullopt;
    auto reviewed = makeRecord(RecordKind::decision, QStringLiteral("Done"), RecordApproval::approved);
    reviewed.meetingID = reviewedMeeting;
    // Pending in a meeting of another project; it must not show up in this project's counts.
    auto otherProject = makeRecord(RecordKind::decision, QStringLiteral("Theirs"));
    otherProject.projectID = SampleRows::project(*db);
    otherProject.meetingID = SampleRows::meeting(*db, otherProject.projectID, at(40));
    store({makeRecord(RecordKind::decision, QStringLiteral("a")), makeRecord(RecordKind::requirement, QStringLiteral("b")),
           makeRecord(RecordKind::actionItem, QStringLiteral("c"), RecordApproval::rejected), loose, reviewed,
           otherProject});

    const auto counts = await(repository.pendingCounts(projectID));
    // Only "a" and "b" are pending in the first meeting, since "c" was rejected. A meeting with
    // nothing pending has no entry at all, not an entry of 0.
    EXPECT_EQ(counts, (QHash<QString, qint64>{{meetingID, 2}}));
}

TEST_F(MeetingIntelligenceRepositoryTests, currentDecisionsAreApprovedUnsupersededNewestFirstUpToTheLimit)
{
    std::vector<MeetingRecord> stored;
    // One second apart, from 10:01:00 for D0 to 10:01:44 for D44, so the order from new to old is
    // unambiguous.
    for (int i = 0; i < 45; ++i)
        stored.push_back(makeRecord(RecordKind::decision, QStringLiteral("D%1").arg(i), RecordApproval::approved, at(1, i)));
    // This and the next three records are newer than every D record. If a filter let one of them
    // through, it would take the first place and fail the check below.
    auto superseded = makeRecord(RecordKind::decision, QStringLiteral("Old"), RecordApproval::approved, at(50));
    superseded.status = QStringLiteral("superseded");
    stored.push_back(superseded);
    stored.push_back(makeRecord(RecordKind::decision, QStringLiteral("Pending"), RecordApproval::pending, at(51)));
    stored.push_back(makeRecord(RecordKind::decision, QStringLiteral("Rejected"), RecordApproval::rejected, at(52)));
    stored.push_back(makeRecord(RecordKind::requirement, QStringLiteral("Req"), RecordApproval::approved, at(53)));
    // Passed as a copy, because the ids in `stored` are needed again below.
    store(stored);

    const auto decisions = await(repository.currentDecisions(projectID, 40));
    ASSERT_EQ(decisions.size(), 40u);
    EXPECT_EQ(decisions.front(), (CurrentDecision{stored[44].id, QStringLiteral("D44")}));
    // With a limit of 40, the 45 decisions D44 down to D0 are cut after D5: the limit drops the
    // oldest ones.
    EXPECT_EQ(decisions.back().title, QStringLiteral("D5"));
    EXPECT_EQ(await(repository.currentDecisions(projectID, 2)).size(), 2u);
}

TEST_F(MeetingIntelligenceRepositoryTests, reviewChangesStampTheTimeAndStoreTextsAsGiven)
{
    const auto record = makeRecord(RecordKind::decision, QStringLiteral("Use Redis"), RecordApproval::pending, at(1));
    store({record});
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);

    // The blanks around the title are there to show that the repository stores the text as given
    // and leaves any trimming to its caller.
    await(repository.update(record.id, QStringLiteral("  Use Valkey "), QString()));
    await(repository.setStatus(record.id, QStringLiteral("superseded")));
    await(repository.setApproval(record.id, RecordApproval::rejected));
    const auto changed = await(repository.record(record.id));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->title, QStringLiteral("  Use Valkey "));
    EXPECT_EQ(changed->description, QString());
    EXPECT_EQ(changed->status, QStringLiteral("superseded"));
    EXPECT_EQ(changed->approval, RecordApproval::rejected);
    // A review change moves only the updated time; the creation time on which the listings sort
    // stays put.
    EXPECT_EQ(changed->createdAt, at(1));
    EXPECT_GE(changed->updatedAt, before);

    // Changing a record that does not exist must neither throw nor, as the count below shows,
    // create one.
    for (const QString& unknown : {QStringLiteral("no-such-record")}) {
        await(repository.update(unknown, QStringLiteral("t"), QStringLiteral("d")));
        await(repository.setStatus(unknown, QStringLiteral("done")));
        await(repository.setApproval(unknown, RecordApproval::approved));
    }
    EXPECT_EQ(count(QStringLiteral("meeting_records")), 1);
}

TEST_F(MeetingIntelligenceRepositoryTests, damagedRowsAreSkippedByEveryListing)
{
    const auto good = makeRecord(RecordKind::decision, QStringLiteral("Good"), RecordApproval::approved);
    store({good});
    // Rows only damage can produce: the CHECK constraints are switched off to write them.
    exec(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
    // Inserted with a valid kind and damaged afterwards, because the helper can write only kinds
    // that the enum has.
    auto task = makeRecord(RecordKind::decision, QStringLiteral("Task kind"), RecordApproval::approved);
    insertRaw({task});
    exec(QStringLiteral("UPDATE meeting_records SET kind = 'task' WHERE id = ?"), {task.id});
    auto later = makeRecord(RecordKind::decision, QStringLiteral("Later"));
    insertRaw({later});
    exec(QStringLiteral("UPDATE meeting_records SET approval_status = 'later' WHERE id = ?"), {later.id});
    exec(QStringLiteral("PRAGMA ignore_check_constraints = OFF"));

    // The two kinds of damage are treated differently: a record with an unknown kind is left out,
    // while one with an unknown approval stays in the list and counts as pending.
    EXPECT_EQ(titles(await(repository.records(meetingID))), (QStringList{"Good", "Later"}));
    EXPECT_EQ(await(repository.records(projectID, std::nullopt)).size(), 2u);
    // Looking the record up by its id hides it in the same way as the listings do.
    EXPECT_EQ(await(repository.record(task.id)), std::nullopt);
    EXPECT_EQ(await(repository.record(later.id))->approval, RecordApproval::pending);
}

// MARK: - Row reader

SQLRow requiredColumns()
{
    // The five columns without which no record can be read, all with valid values. The tests below
    // start from this row and change or add one thing at a time.
    SQLRow row;
    row.values = {{"id", SQLValue("ID")}, {"project_id", SQLValue("P")}, {"kind", SQLValue("decision")},
                  {"title", SQLValue("T")}, {"status", SQLValue("proposed")}};
    return row;
}

// One way to spoil a required column. A column holding NULL and a column that is not in the row
// are separate cases, which is why `remove` exists beside `value`.
struct SkipCase {
    const char* name;
    const char* column;
    SQLValue value; // replaces the column; a missing column when `remove`
    bool remove;
};

class RecordRowSkipping : public ::testing::TestWithParam<SkipCase> {};

TEST_P(RecordRowSkipping, RequiredColumnsMustBeText)
{
    SQLRow row = requiredColumns();
    // Checks that the untouched row can be read, so the refusal below can come only from the one
    // change made in between.
    ASSERT_TRUE(MeetingIntelligenceRepository::decodeRecord(row));
    if (GetParam().remove)
        row.values.remove(QString::fromLatin1(GetParam().column));
    else
        row.values.insert(QString::fromLatin1(GetParam().column), GetParam().value);
    EXPECT_EQ(MeetingIntelligenceRepository::decodeRecord(row), std::nullopt);
}

// Kinds are matched exactly, so "Decision" is as unknown as "task". A number in a text column is
// refused and not converted, as the case with the id 5 shows. The name of each case becomes part
// of the test's name, for which GoogleTest accepts no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, RecordRowSkipping,
                         ::testing::Values(SkipCase{"kindTask", "kind", SQLValue("task"), false},
                                           SkipCase{"kindCapitalised", "kind", SQLValue("Decision"), false},
                                           SkipCase{"titleNull", "title", SQLValue(), false},
                                           SkipCase{"titleMissing", "title", SQLValue(), true},
                                           SkipCase{"idNumber", "id", SQLValue(qint64(5)), false},
                                           SkipCase{"projectMissing", "project_id", SQLValue(), true},
                                           SkipCase{"statusNull", "status", SQLValue(), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Everything beyond the required columns is forgiving: a missing or unusable value falls back to a
// default, and the record is still returned.
TEST(RecordRowReader, DefaultsForMissingAndOddValues)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const auto bare = MeetingIntelligenceRepository::decodeRecord(requiredColumns());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->meetingID, std::nullopt);
    EXPECT_EQ(bare->description, QString());
    EXPECT_EQ(bare->confidence, 0.0);
    EXPECT_EQ(bare->approval, RecordApproval::pending);
    EXPECT_EQ(bare->sourceTimeMs, std::nullopt);
    // Without a stored time the moment of reading is used, so it cannot lie before the bound taken
    // above.
    EXPECT_GE(bare->createdAt, before);
    EXPECT_GE(bare->updatedAt, before);

    SQLRow row = requiredColumns();
    // A whole number is accepted where a fraction is expected, because SQLite may hand back either
    // type; 1 reads as 1.0.
    row.values.insert("confidence", SQLValue(qint64(1)));
    row.values.insert("approval_status", SQLValue(qint64(1)));
    // The fraction is cut off and not rounded: 1234.9 becomes 1234.
    row.values.insert("source_time_ms", SQLValue(1234.9));
    // A number is no valid id text. For a required column that would reject the row, but for this
    // optional one it only leaves the field unset.
    row.values.insert("meeting_id", SQLValue(qint64(3)));
    row.values.insert("quote", SQLValue(QString()));
    // Carries no time zone and is read as UTC, which makes it equal to at(0).
    row.values.insert("created_at", SQLValue("2026-03-03T10:00:00.000"));
    // Not a readable time, so the moment of reading is used here as well, just as for a missing
    // column.
    row.values.insert("updated_at", SQLValue("yesterday"));
    const auto odd = MeetingIntelligenceRepository::decodeRecord(row);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->confidence, 1.0);
    EXPECT_EQ(odd->approval, RecordApproval::pending);
    EXPECT_EQ(odd->sourceTimeMs, 1234);
    EXPECT_EQ(odd->meetingID, std::nullopt);
    EXPECT_EQ(odd->quote, QString()); // present, empty
    EXPECT_EQ(odd->createdAt, at(0));
    EXPECT_GE(odd->updatedAt, before);

    // Inserting under an existing name replaces the value, so this row still has the odd values
    // from above apart from the two changed here.
    row.values.insert("confidence", SQLValue());
    // The right word in the wrong case is not recognised, so it must read as pending and not as
    // approved.
    row.values.insert("approval_status", SQLValue("APPROVED"));
    EXPECT_EQ(MeetingIntelligenceRepository::decodeRecord(row)->confidence, 0.0);
    EXPECT_EQ(MeetingIntelligenceRepository::decodeRecord(row)->approval, RecordApproval::pending);
}

} // namespace
