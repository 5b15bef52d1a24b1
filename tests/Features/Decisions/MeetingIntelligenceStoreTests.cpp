/*
 * Checks how MeetingIntelligenceStore runs summaries and reviews records, against a real database
 * and a fake model server. The summary tests follow a run from generate() or meetingFinished() to
 * the stored summary, the pending records, the log and the state left behind. The review tests
 * follow a record through the database write, the hand-over in synced and the version signal,
 * whose order matters because listeners read again on that signal. The last tests make chosen
 * updates fail with triggers and check what is still stored, handed on or signalled. Counters and
 * logs add up within a test, so the expected figures are running totals unless a test resets them.
 */
#include "DecisionsFixture.h"

#include "Intelligence/Providers/AIError.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>

namespace {

// Adds nothing to the fixture; it gives these tests their own suite name.
class MeetingIntelligenceStoreTest : public DecisionsFixture {};

// --- Summary runs

TEST_F(MeetingIntelligenceStoreTest, aRunStoresTheSummaryAndPendingRecordsAndLogsItsFigures)
{
    const QString id = meeting(5);
    SummaryAnswer answer;
    answer.decisions = {SummaryAnswer::decision(QStringLiteral("Use SQLite"))};
    answer.actionItems = {SummaryAnswer::actionItem(QStringLiteral("Write tests"))};
    server.enqueue(Route::chatCompletions, Answer::json(200, answer.body()));

    std::vector<bool> runningSeen;
    // Asks the store from inside the signal, so the expected true and false show that the state
    // has already changed when each signal is raised.
    QObject::connect(store.get(), &MeetingIntelligenceStore::runsChanged,
                     [&] { runningSeen.push_back(store->isRunning(id)); });
    // The task is kept and not awaited at once, so the state can be checked while the request is
    // still open.
    auto running = store->generate(id);
    // Marked before the first wait.
    EXPECT_TRUE(store->isRunning(id));
    await(std::move(running));

    // A successful run leaves no state behind; run() has a value only during a run or after a
    // failed one.
    EXPECT_FALSE(store->run(id));
    EXPECT_EQ(runningSeen, (std::vector<bool>{true, false}));
    EXPECT_EQ(versionRaises, 1);
    const auto summary = await(store->repository().summary(id));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->summary.overview, QStringLiteral("Plan agreed."));
    const auto records = await(store->repository().records(id));
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.projectID, projectID);
        EXPECT_EQ(record.approval, RecordApproval::pending);
    }
    // The two records are the one decision and the one action item. The latency differs from run
    // to run, so only its digits are matched.
    EXPECT_TRUE(logText().contains(QRegularExpression(
        QStringLiteral("Meeting summary generated: segments=5 records=2 latencyMs=\\d+\\n"))))
        << logText().toStdString();
    EXPECT_EQ(server.request().schemaName(), QStringLiteral("meeting_summary"));
}

TEST_F(MeetingIntelligenceStoreTest, aSecondCallWhileRunningMakesNoSecondRun)
{
    const QString id = meeting(4);
    // The delay of 100 ms keeps the first run open while the second call returns. One answer is
    // queued, because only one request may arrive.
    server.enqueue(Route::chatCompletions, Answer::json(200, SummaryAnswer().body(), 100ms));
    auto first = store->generate(id);
    auto second = store->generate(id);
    // The second task ends without waiting for the first, and it raises no version: the count is
    // still 0 here and becomes 1 only when the first run ends.
    await(std::move(second));
    EXPECT_TRUE(store->isRunning(id));
    EXPECT_EQ(versionRaises, 0);
    await(std::move(first));
    EXPECT_EQ(server.requestCount(Route::chatCompletions), 1);
    EXPECT_EQ(versionRaises, 1);
}

// One way for a run to fail before it sends a request. The text is the expected message, but it is
// used only if meetingExists is true; for a missing meeting the test builds the message itself.
struct FailureCase {
    const char* name;
    int segments;
    bool withKey;
    bool meetingExists;
    QString text;
};

TEST_F(MeetingIntelligenceStoreTest, failedRunsKeepTheirTextLogItAndRaiseVersionOnce)
{
    const std::vector<FailureCase> cases{
        {"no segments", 0, true, true, QStringLiteral("This meeting has no transcript to summarize.")},
        {"no key", 4, false, true, AIError::missingAPIKey().description()},
        {"no meeting", 4, true, false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so the check for one raise holds for every case by itself.
        versionRaises = 0;
        // The store was built in SetUp(), yet the change takes effect because the key is read anew
        // through the callback.
        apiKey = c.withKey ? std::optional<QString>(QStringLiteral("sk-test")) : std::nullopt;
        // A fresh identifier stands for a meeting with no row, so the segment count of that case
        // is not used.
        const QString id = c.meetingExists ? meeting(c.segments) : makeIdentifier();
        await(store->generate(id));
        const auto state = store->run(id);
        // Stops the test before the next lines read through an empty state.
        ASSERT_TRUE(state);
        EXPECT_EQ(state->kind, RunState::Kind::failed);
        const QString expected = c.meetingExists ? c.text : AIError::invalidResponse(QStringLiteral("meeting not found")).description();
        EXPECT_EQ(state->message, expected);
        // The line break is part of the searched text, so the log line must end right after the
        // message.
        EXPECT_TRUE(logText().contains(QStringLiteral("Meeting summary failed: ") + expected + u'\n'));
        EXPECT_EQ(versionRaises, 1);
    }
    // Nothing reached the service: each failed before the request.
    EXPECT_EQ(server.requestCount(), 0);
}

// A rejected key leaves a failed state and no summary. The retry needs no refresh() in between:
// the second generate() starts in spite of the failed state, and its success clears that state.
TEST_F(MeetingIntelligenceStoreTest, aServiceFailureStoresNothingAndARetryAfterItSucceeds)
{
    const QString id = meeting(4);
    server.enqueue(Route::chatCompletions, Answer::json(401, FakeOpenAIServer::error(QStringLiteral("bad key"))));
    await(store->generate(id));
    ASSERT_TRUE(store->run(id));
    EXPECT_EQ(store->run(id)->message, AIError::invalidAPIKey().description());
    EXPECT_FALSE(await(store->repository().summary(id)));

    server.enqueue(Route::chatCompletions, Answer::json(200, SummaryAnswer().body()));
    await(store->generate(id));
    EXPECT_FALSE(store->run(id));
    EXPECT_TRUE(await(store->repository().summary(id)));
}

// The summary is saved before the records are replaced, and a failed replacement doesn't undo it.
// The replacement itself is all or nothing: the old pending record stays and the new one is not
// added.
TEST_F(MeetingIntelligenceStoreTest, aFailedRecordReplacementKeepsTheNewSummaryAndTheOldPendingRecords)
{
    const QString id = meeting(4);
    // It has to belong to this meeting and be pending, otherwise the run would have no row to
    // delete and the trigger would not fire.
    const MeetingRecord old = insert(sampleRecord(RecordKind::decision, QStringLiteral("Old"), RecordApproval::pending, id));
    exec(QStringLiteral("CREATE TRIGGER fail_deletes BEFORE DELETE ON meeting_records "
                        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    SummaryAnswer answer;
    answer.overview = QStringLiteral("New overview.");
    answer.decisions = {SummaryAnswer::decision(QStringLiteral("New"))};
    server.enqueue(Route::chatCompletions, Answer::json(200, answer.body()));
    await(store->generate(id));

    ASSERT_TRUE(store->run(id));
    EXPECT_EQ(store->run(id)->kind, RunState::Kind::failed);
    EXPECT_EQ(await(store->repository().summary(id))->summary.overview, QStringLiteral("New overview."));
    const auto records = await(store->repository().records(id));
    // One record, not two: had the new decision been stored in spite of the failed delete, the
    // size would be 2.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().id, old.id);
}

TEST_F(MeetingIntelligenceStoreTest, aRunIsRecordedInTheAIHistoryOnlyWhenHistoryIsOn)
{
    struct Case {
        const char* name;
        bool saveHistory;
        const char* language;
        bool historyFails;
    };
    // The failing insert has to be the last case, because its trigger stays in the database and
    // would block the history of any case after it.
    for (const Case c : {Case{"off", false, "en", false}, Case{"English", true, "en", false},
                         Case{"Bangla", true, "bn", false}, Case{"failing insert", true, "en", true}}) {
        SCOPED_TRACE(c.name);
        preferences->setSaveAIHistory(c.saveHistory);
        if (c.historyFails)
            exec(QStringLiteral("CREATE TRIGGER fail_history BEFORE INSERT ON ai_interactions "
                                "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
        // Each case has its own meeting, so the query by meeting id below finds only the entry of
        // that case.
        const QString id = meeting(12, QStringLiteral("Sync"), QString::fromUtf8(c.language));
        server.enqueue(Route::chatCompletions, Answer::json(200, SummaryAnswer().body()));
        await(store->generate(id));
        // This holds for all four cases: a history entry that can't be written doesn't turn the
        // run into a failed one.
        EXPECT_FALSE(store->run(id));
        EXPECT_TRUE(await(store->repository().summary(id)));

        const auto entries = rows(QStringLiteral("SELECT * FROM ai_interactions WHERE meeting_id = ?"), {id});
        if (!c.saveHistory || c.historyFails) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        const SQLRow& entry = entries.front();
        EXPECT_EQ(entry.text(QStringLiteral("interaction_type")), QStringLiteral("meeting_summary"));
        // The input is kept as a count of segments, not as the transcript itself.
        EXPECT_EQ(entry.text(QStringLiteral("input_text")), QStringLiteral("12 transcript segments"));
        // The output language follows the language of the meeting, so the Bangla case expects bn.
        EXPECT_EQ(entry.text(QStringLiteral("output_language")), QString::fromUtf8(c.language));
        EXPECT_EQ(entry.text(QStringLiteral("provider")), QStringLiteral("openai"));
        EXPECT_EQ(entry.text(QStringLiteral("project_id")), projectID);
        EXPECT_EQ(entry.integer(QStringLiteral("input_tokens")), 100);
        EXPECT_EQ(MeetingSummary::fromJSON(entry.text(QStringLiteral("output_json")).value_or(QString()).toUtf8())->overview,
                  QStringLiteral("Plan agreed."));
    }
    // All four runs are logged, including the one with history off and the one whose history
    // insert fails.
    EXPECT_EQ(logText().count(QStringLiteral("Meeting summary generated: segments=12")), 4);
}

// Three segments are one too few and four are enough. Twelve are ignored when automatic summaries
// are off, so both conditions have to hold.
TEST_F(MeetingIntelligenceStoreTest, meetingFinishedSummarizesOnlyFromFourSegmentsWithAutomaticSummariesOn)
{
    struct Case {
        int segments;
        bool automatic;
        bool summarized;
    };
    for (const Case c : {Case{3, true, false}, Case{4, true, true}, Case{12, false, false}}) {
        SCOPED_TRACE(c.segments);
        preferences->setAutoSummarizeMeetings(c.automatic);
        const QString id = meeting(c.segments);
        // The server counts requests over the whole test, so each case compares with the count
        // before it.
        const int before = server.requestCount();
        // An answer is queued only where a request is expected, so none is left over for a later
        // case.
        if (c.summarized)
            server.enqueue(Route::chatCompletions, Answer::json(200, SummaryAnswer().body()));
        await(store->meetingFinished(id));
        EXPECT_EQ(server.requestCount() - before, c.summarized ? 1 : 0);
        EXPECT_EQ(bool(await(store->repository().summary(id))), c.summarized);
        // A skipped meeting leaves no failed state either, so a short meeting doesn't look like an
        // error.
        EXPECT_FALSE(store->run(id));
    }
}

TEST_F(MeetingIntelligenceStoreTest, refreshDropsFailedRunsKeepsRunningOnesAndRaisesVersion)
{
    // A meeting without segments fails without any request, which leaves a failed state for
    // refresh() to drop.
    const QString failing = meeting(0);
    await(store->generate(failing));
    const QString slow = meeting(4);
    // The delay of 200 ms has to outlast the review and the refresh below, or the run would no
    // longer be open when it is checked.
    server.enqueue(Route::chatCompletions, Answer::json(200, SummaryAnswer().body(), 200ms));
    auto running = store->generate(slow);
    versionRaises = 0;

    // Rejecting a record fills changedRecords(), so the later check for an empty list shows that
    // refresh() cleared it.
    const MeetingRecord reviewed = insert(sampleRecord(RecordKind::decision, QStringLiteral("A"), RecordApproval::pending));
    await(store->reject(reviewed));
    EXPECT_EQ(store->changedRecords(), QStringList{reviewed.id});
    // Drops the raise made by the rejection, so that the one counted below comes from refresh().
    versionRaises = 0;

    store->refresh();
    EXPECT_FALSE(store->run(failing));
    EXPECT_TRUE(store->isRunning(slow));
    EXPECT_EQ(versionRaises, 1);
    // A refresh may concern anything: the lists read everything again.
    EXPECT_TRUE(store->changedRecords().isEmpty());
    // The open run has to end before the test does, while the store and the server it uses still
    // exist.
    await(std::move(running));
}

// --- Review

TEST_F(MeetingIntelligenceStoreTest, reviewActionsWriteThenHandOnTheRecordThenRaiseVersion)
{
    // A requirement starts with the status open, so the later change to done is a real one.
    const MeetingRecord record = insert(sampleRecord(RecordKind::requirement, QStringLiteral("Export"), RecordApproval::pending));

    await(store->approve(record));
    EXPECT_EQ(stored(record.id)->approval, RecordApproval::approved);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced.back().approval, RecordApproval::approved);
    EXPECT_EQ(versionRaises, 1);

    // Read again from the database, because the local record still says pending. The steps below
    // do the same, so each action starts from the stored state.
    MeetingRecord approved = *stored(record.id);
    await(store->setStatus(approved, QStringLiteral("done")));
    EXPECT_EQ(stored(record.id)->status, QStringLiteral("done"));
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced.back().status, QStringLiteral("done"));

    // The title is trimmed at both ends, while the description is stored with its spaces.
    await(store->edit(*stored(record.id), QStringLiteral("  CSV export \n"), QStringLiteral("  kept as typed ")));
    EXPECT_EQ(stored(record.id)->title, QStringLiteral("CSV export"));
    EXPECT_EQ(stored(record.id)->description, QStringLiteral("  kept as typed "));
    ASSERT_EQ(synced.size(), 3u);
    EXPECT_EQ(synced.back().title, QStringLiteral("CSV export"));

    await(store->reject(*stored(record.id)));
    // Changes of approval are handed on even when the record ends up rejected or pending, so
    // synced grows from 3 to 5 here.
    await(store->moveBackToReview(*stored(record.id)));
    EXPECT_EQ(stored(record.id)->approval, RecordApproval::pending);
    ASSERT_EQ(synced.size(), 5u);
    EXPECT_EQ(synced[3].approval, RecordApproval::rejected);
    EXPECT_EQ(synced[4].approval, RecordApproval::pending);
    // One raise for each of the five actions so far: approve, set status, edit, reject and move
    // back.
    EXPECT_EQ(versionRaises, 5);

    // Not approved: stored, not handed on.
    await(store->setStatus(*stored(record.id), QStringLiteral("open")));
    await(store->edit(*stored(record.id), QStringLiteral("Export all"), QString()));
    EXPECT_EQ(synced.size(), 5u);
    EXPECT_EQ(versionRaises, 7);

    // A blank title changes nothing at all.
    await(store->edit(*stored(record.id), QStringLiteral(" \t\n"), QStringLiteral("x")));
    EXPECT_EQ(stored(record.id)->title, QStringLiteral("Export all"));
    EXPECT_EQ(versionRaises, 7);
}

TEST_F(MeetingIntelligenceStoreTest, approvingASupersedingDecisionMarksTheOlderOneSuperseded)
{
    // The older decision is already approved, so a change in its status can come only from the
    // approval of the newer one.
    const MeetingRecord older = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use MySQL"), RecordApproval::approved));
    MeetingRecord newer = sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending);
    newer.supersedesID = older.id;
    newer = insert(newer);
    // The views reload on the raise: by then the supersession must be stored and handed on.
    std::vector<size_t> handedOnAtRaise;
    // Notes how many records were handed on at the moment of each raise. The expected single 2
    // means one raise, after both hand-overs.
    QObject::connect(store.get(), &MeetingIntelligenceStore::versionChanged,
                     [&] { handedOnAtRaise.push_back(synced.size()); });

    await(store->approve(newer));
    EXPECT_EQ(stored(older.id)->status, QStringLiteral("superseded"));
    // Supersession changes the status of the older decision and leaves its approval alone.
    EXPECT_EQ(stored(older.id)->approval, RecordApproval::approved);
    EXPECT_EQ(handedOnAtRaise, std::vector<size_t>{2});
    // The lists read again just the two records the approval changed.
    EXPECT_EQ(store->changedRecords(), (QStringList{newer.id, older.id}));
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced[0].id, newer.id);
    EXPECT_EQ(synced[1].id, older.id);
    EXPECT_EQ(synced[1].status, QStringLiteral("superseded"));
    EXPECT_EQ(versionRaises, 1);
}

TEST_F(MeetingIntelligenceStoreTest, supersessionIsSkippedForAnAlreadySupersededOrMissingDecision)
{
    MeetingRecord gone = insert(sampleRecord(RecordKind::decision, QStringLiteral("A"), RecordApproval::pending));
    // As loaded before the older decision went away.
    gone.supersedesID = makeIdentifier();
    await(store->approve(gone));
    EXPECT_EQ(stored(gone.id)->approval, RecordApproval::approved);
    // Only the approved record itself was handed on; the missing older one is passed over without
    // stopping the approval.
    EXPECT_EQ(synced.size(), 1u);

    MeetingRecord done = sampleRecord(RecordKind::decision, QStringLiteral("Old"), RecordApproval::approved);
    done.status = QStringLiteral("superseded");
    done = insert(done);
    // Taken from the database and not from the local record, so that two stored values are
    // compared below.
    const QDateTime before = stored(done.id)->updatedAt;
    MeetingRecord newer = sampleRecord(RecordKind::decision, QStringLiteral("B"), RecordApproval::pending);
    newer.supersedesID = done.id;
    newer = insert(newer);
    await(store->approve(newer));
    // The total goes from 1 to 2, for the newer decision alone. The superseded one is not handed
    // on again, and its unchanged time shows that it wasn't written either.
    EXPECT_EQ(synced.size(), 2u);
    EXPECT_EQ(stored(done.id)->updatedAt, before);
}

TEST_F(MeetingIntelligenceStoreTest, approveAllApprovesThePendingOnesInOrderOneVersionEach)
{
    const MeetingRecord a = insert(sampleRecord(RecordKind::decision, QStringLiteral("A"), RecordApproval::pending));
    const MeetingRecord r = insert(sampleRecord(RecordKind::decision, QStringLiteral("R"), RecordApproval::rejected));
    const MeetingRecord b = insert(sampleRecord(RecordKind::actionItem, QStringLiteral("B"), RecordApproval::pending));
    // The rejected record sits between the pending ones, so the test shows that it is skipped and
    // that the work goes on after it.
    await(store->approveAll({a, r, b}));
    // Three records were passed but two were pending, and each approval raises the version by
    // itself.
    EXPECT_EQ(versionRaises, 2);
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced[0].id, a.id);
    EXPECT_EQ(synced[1].id, b.id);
    EXPECT_EQ(stored(r.id)->approval, RecordApproval::rejected);
}

// --- Failed writes

TEST_F(MeetingIntelligenceStoreTest, aFailedApprovalChangesNothingAndSupersedesNothing)
{
    const MeetingRecord older = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use MySQL"), RecordApproval::approved));
    MeetingRecord newer = sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending);
    newer.supersedesID = older.id;
    newer = insert(newer);
    // Only the newer decision is blocked. The older one could still be updated, so its unchanged
    // status shows that the store stopped after the failed approval.
    failRecordWritesOf(newer.id);

    await(store->approve(newer));
    EXPECT_EQ(stored(newer.id)->approval, RecordApproval::pending);
    // The older decision stays current: the newer one was never approved.
    EXPECT_EQ(stored(older.id)->status, QStringLiteral("approved"));
    EXPECT_TRUE(synced.empty());
    // A failed approval raises no version, unlike a failed edit or status change, which does.
    EXPECT_EQ(versionRaises, 0);
}

TEST_F(MeetingIntelligenceStoreTest, aFailedEditOrStatusWriteHandsNothingOnButStillRaisesVersion)
{
    // The record is approved, so a successful write would have been handed on; synced stays empty
    // because the writes fail.
    const MeetingRecord record = insert(sampleRecord(RecordKind::requirement, QStringLiteral("Export"), RecordApproval::approved));
    failRecordWrites();

    await(store->edit(record, QStringLiteral("Renamed"), QString()));
    await(store->setStatus(record, QStringLiteral("done")));
    EXPECT_EQ(stored(record.id)->title, QStringLiteral("Export"));
    EXPECT_EQ(stored(record.id)->status, QStringLiteral("open"));
    EXPECT_TRUE(synced.empty());
    // One raise for each failed write, so listeners read again and show the stored values.
    EXPECT_EQ(versionRaises, 2);
}

TEST_F(MeetingIntelligenceStoreTest, aFailedSupersessionWriteDoesNotHandTheOlderDecisionOn)
{
    const MeetingRecord older = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use MySQL"), RecordApproval::approved));
    MeetingRecord newer = sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending);
    newer.supersedesID = older.id;
    newer = insert(newer);
    // Here the older decision is blocked and the newer one is not, so the approval succeeds and
    // only the write that follows it fails.
    failRecordWritesOf(older.id);

    await(store->approve(newer));
    // The approval is not taken back when the second write fails: the newer decision stays
    // approved and the older one keeps its status.
    EXPECT_EQ(stored(newer.id)->approval, RecordApproval::approved);
    EXPECT_EQ(stored(older.id)->status, QStringLiteral("approved"));
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced.front().id, newer.id);
    // The approval still raises the version once, although the supersession was not stored.
    EXPECT_EQ(versionRaises, 1);
}

} // namespace
