// The end of a meeting: nothing said is lost, the row is finished, usage and
// statistics are written, and everything returns to rest.
#include "Core/Utilities/SleepInhibitor.h"
#include "SessionFixture.h"
#include "support/FakeLogind.h"

namespace {

// Adds two helpers to the session fixture: one makes a table refuse writes, the other counts rows
// in the database itself. The parameterised suites for failed lines and for finishing the row
// derive from it to get both.
class TeardownTest : public SessionFixture {
protected:
    // Makes the next `count` writes of a table fail as a busy database would. The
    // trigger's bookkeeping survives its own failure (RAISE(FAIL) keeps what the
    // statement did before it).
    void failNextWrites(const QString& table, const QString& operation, int count)
    {
        // The trigger is made once per table, so a later call only adds failures. The operation of
        // the first call is the one that stays in force for that table.
        if (!failuresArmed.contains(table)) {
            failuresArmed.append(table);
            exec(QStringLiteral("CREATE TABLE IF NOT EXISTS fail_%1 (n INTEGER)").arg(table));
            // Each row in the helper table is one failure still to come. A matching write deletes
            // the lowest row and is then refused; once the table is empty the WHEN clause is false
            // and writes pass. With a count of 3, three attempts fail and the fourth goes through.
            exec(QStringLiteral("CREATE TRIGGER fail_%1_write BEFORE %2 ON %1 WHEN (SELECT COUNT(*) FROM fail_%1) > 0 "
                                "BEGIN DELETE FROM fail_%1 WHERE rowid = (SELECT MIN(rowid) FROM fail_%1); "
                                "SELECT RAISE(FAIL, 'database is locked'); END")
                     .arg(table, operation));
        }
        // Runs on every call, also when the trigger already exists, so new failures add to those
        // not yet spent.
        for (int i = 0; i < count; ++i)
            exec(QStringLiteral("INSERT INTO fail_%1 (n) VALUES (1)").arg(table));
    }
    // Asks the database, not the controller's transcript, so a line that is only on screen does
    // not count. COUNT(*) gives a row even when nothing matches; -1 stands for an unreadable
    // result and equals no expected count.
    qint64 storedCount(const QString& meetingID)
    {
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM transcript_segments WHERE meeting_id = ?"), {meetingID})
            .front()
            .integer(QStringLiteral("n"))
            .value_or(-1);
    }

    // Tables that already have their trigger. GoogleTest builds a new fixture object for each
    // test, so the list starts empty every time.
    QStringList failuresArmed;
};

TEST_F(TeardownTest, AfterTheEndEverythingIsAtRestAndTheLinesStay)
{
    startMeeting(MicrophoneOptions{false});
    // The bytes are not zero: with silence, a level of 0 after the stop would prove little.
    captures[0]->deliver(QByteArray(3200 * 5, char(60)));
    // A final that leaves its line open, followed by an interim on the same lane, so the stop has
    // both a line to close and a tail to clear.
    remoteClient().say(speech(QStringLiteral("An open line"), 0, 1));
    remoteClient().say(speech(QStringLiteral("and its tail"), 1, 1.5, false));
    microphoneClient().say(speech(QStringLiteral("me too"), 1, 1.5, false, std::nullopt));
    // Both interims must have arrived before the stop; otherwise the checks that they are empty
    // afterwards would pass without anything having been cleared.
    ASSERT_TRUE(spinUntil([&] {
        return !controller->transcript().interim.isEmpty() && !controller->transcript().myInterim.isEmpty();
    }));
    // The line has to be open here, or finding it closed later would say nothing about the stop.
    ASSERT_TRUE(controller->transcript().lines().back().isOpen);
    stopMeeting();
    EXPECT_EQ(controller->audioLevel(), 0.0f);
    EXPECT_EQ(controller->microphoneLevel(), 0.0f);
    EXPECT_TRUE(controller->transcript().interim.isEmpty());
    EXPECT_TRUE(controller->transcript().myInterim.isEmpty());
    // The two interim tails are dropped rather than turned into lines, so only the one final
    // remains.
    ASSERT_EQ(controller->transcript().lines().size(), 1u);
    EXPECT_FALSE(controller->transcript().lines().back().isOpen);
    EXPECT_EQ(controller->microphoneStatus(), MicrophoneStatus::off());
}

TEST_F(TeardownTest, AHeldMicrophoneLineIsStoredBeforeTheRowIsFinished)
{
    startMeeting(MicrophoneOptions{false});
    const QString meetingID = *controller->meetingID();
    microphoneClient().say(speech(QStringLiteral("Last word from me."), 3.0, 4.0, true, std::nullopt));
    // Although this is a final, it shows up as the microphone's interim text first. Stopping while
    // it is held there is the point of the test.
    ASSERT_TRUE(spinUntil([&] { return !controller->transcript().myInterim.isEmpty(); }));
    // Read the moment the row is handed on: by then the line must be stored.
    qint64 storedWhenFinished = -1;
    // The count is taken inside the callback, since a count after the stop would also pass if the
    // line were stored too late. The starting value of -1 also shows whether the callback ran at
    // all.
    controller->onMeetingFinished = [&](const QString& id, const QString&) { storedWhenFinished = storedCount(id); };
    stopMeeting();
    EXPECT_EQ(storedWhenFinished, 1);
    EXPECT_EQ(storedTexts(meetingID), QStringList{"Last word from me."});
    EXPECT_EQ(controller->transcript().lines().back().channel, AudioChannel::me);
}

TEST_F(TeardownTest, TheMicrophonesLastWordsWhileTheRemoteLaneFinishesAreKept)
{
    startMeeting(MicrophoneOptions{false});
    const QString meetingID = *controller->meetingID();
    Gate& closing = gate();
    // Set before the stop, so that the remote lane cannot finish closing until the gate is opened.
    remoteClient().finishGate = closing.future();
    // Starts the stop without waiting for its end, because the microphone has to speak while it is
    // still under way.
    controller->stop();
    // The remote lane is closing; the microphone's connection still answers.
    microphoneClient().say(speech(QStringLiteral("Bye everyone."), 5.0, 6.0, true, std::nullopt));
    // Lets the event loop deliver the line while the gate still holds the remote lane.
    spinFor(50ms);
    closing.open();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));
    EXPECT_EQ(storedTexts(meetingID), QStringList{"Bye everyone."});
}

struct UsageCase {
    const char* name;
    int chunks;
    // Without a value, no usage row is expected at all, as opposed to a row with zero seconds.
    std::optional<double> audioSeconds;
};

class UsageTest : public SessionFixture, public ::testing::WithParamInterface<UsageCase> {};

// The whole meeting gives one row with one request, however many chunks were sent. Each chunk
// counts as 0.1 seconds, so 1234 chunks make 123.4.
TEST_P(UsageTest, CountsTheAudioSentOnce)
{
    const UsageCase& c = GetParam();
    startMeeting();
    // Sends batches of at most 50 chunks: 1234 becomes 24 batches of 50 and one of 34. With no
    // chunks the body does not run.
    for (int sent = 0; sent < c.chunks;) {
        const int batch = std::min(50, c.chunks - sent);
        deliverChunks(*captures[0], batch);
        sent += batch;
        // Each batch must have reached the client before the next is delivered, so no more than 50
        // chunks are ever waiting.
        ASSERT_TRUE(spinUntil([&] { return int(remoteClient().sent().size()) == sent; }));
    }
    stopMeeting();
    const auto rows = usageRows();
    if (!c.audioSeconds) {
        EXPECT_TRUE(rows.empty());
        return;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].service, QStringLiteral("deepgram"));
    EXPECT_EQ(rows[0].purpose, QStringLiteral("transcription"));
    EXPECT_EQ(rows[0].requests, 1);
    EXPECT_EQ(rows[0].inputTokens, 0);
    EXPECT_EQ(rows[0].outputTokens, 0);
    EXPECT_DOUBLE_EQ(rows[0].audioSeconds, *c.audioSeconds);
}

const UsageCase usageCases[] = {
    {"NothingSent", 0, std::nullopt},
    {"ManyChunks", 1234, 123.4},
};

// The case name becomes part of the test name, so it must be unique and hold only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Chunks, UsageTest, ::testing::ValuesIn(usageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A line whose write failed is written again --------------------------------------------

struct FailedWriteCase {
    const char* name;
    int storedBefore; // lines stored before the database starts failing
    int failures;     // writes that fail from then on
};

// Takes WithParamInterface beside TeardownTest, because TestWithParam would bring in a second
// ::testing::Test base.
class FailedWriteTest : public TeardownTest, public ::testing::WithParamInterface<FailedWriteCase> {};

// The warning shows while lines wait for a failed write: it comes with the first
// failure of a spell and goes as soon as every line held back is stored, while the
// meeting runs on. A warning left up after that would say lines are lost that are
// not; one that did not come back for a later spell would hide lines that are.
TEST_P(FailedWriteTest, EveryFinalIsStoredInOrderAndTheWarningShowsWhileLinesWait)
{
    const FailedWriteCase& c = GetParam();
    startMeeting();
    std::vector<std::optional<QString>> warnings;
    // Connected before any failure, so the list records every change in order; a cleared warning
    // appears as an empty optional.
    QObject::connect(controller.get(), &MeetingSessionController::persistenceWarningChanged,
                     [&](const std::optional<QString>& warning) { warnings.push_back(warning); });
    const QString meetingID = *controller->meetingID();
    QStringList said;
    // Each line gets its own number and time span and is noted in `said`, which is later compared
    // with the stored rows.
    auto say = [&](int i) {
        const QString text = QStringLiteral("Line number %1.").arg(i);
        said.append(text);
        remoteClient().say(speech(text, i, i + 0.5, true, 0, true));
    };
    int next = 1;
    for (; next <= c.storedBefore; ++next)
        say(next);
    // The earlier lines must be stored before failures are armed, or one of them would use up a
    // failure meant for the next line.
    ASSERT_TRUE(spinUntil([&] { return storedCount(meetingID) == c.storedBefore; }));

    failNextWrites(QStringLiteral("transcript_segments"), QStringLiteral("INSERT"), c.failures);
    say(next++);
    const QString warning = QStringLiteral("Transcript is not being saved: SQL error: database is locked");
    ASSERT_TRUE(spinUntil([&] { return controller->persistenceWarning() == warning; }));
    // More finals while the writes keep failing, then the database recovers: the
    // lines held back are stored and the warning goes, with the meeting running.
    for (int i = 0; i < 3; ++i)
        say(next++);
    ASSERT_TRUE(spinUntil([&] { return storedCount(meetingID) == next - 1; }));
    ASSERT_TRUE(spinUntil([&] { return !controller->persistenceWarning(); }));
    EXPECT_EQ(controller->state(), State::running());

    // A second spell later, of the last line: the warning comes back, and the line
    // is tried again at the end.
    failNextWrites(QStringLiteral("transcript_segments"), QStringLiteral("INSERT"), 1);
    say(next++);
    ASSERT_TRUE(spinUntil([&] { return controller->persistenceWarning() == warning; }));
    stopMeeting();

    // The order matters as well as the content: a line held back must not end up behind lines said
    // after it.
    EXPECT_EQ(storedTexts(meetingID), said);
    // Only changes are signalled. Three failed writes in one spell still give a single warning,
    // followed by a single clearing.
    EXPECT_EQ(warnings, (std::vector<std::optional<QString>>{warning, std::nullopt, warning, std::nullopt}));
    EXPECT_EQ(diagnosticsStartingWith(QStringLiteral("Persistence warning: ")),
              (QStringList{"Persistence warning: " + warning, "Persistence warning: " + warning}));
    EXPECT_EQ(diagnosticsStartingWith(QStringLiteral("Persistence warning cleared")).size(), 2);
    EXPECT_TRUE(diagnosticsStartingWith(QStringLiteral("Transcript lines not saved")).isEmpty());
}

const FailedWriteCase failedWriteCases[] = {
    {"FirstWriteFailsOnce", 0, 1},
    {"LaterWriteFailsOnce", 2, 1},
    {"SeveralWritesInARowFail", 1, 3},
};

INSTANTIATE_TEST_SUITE_P(Failures, FailedWriteTest, ::testing::ValuesIn(failedWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TeardownTest, TheLastLineFailingIsTriedOnceMoreAtTheEnd)
{
    startMeeting();
    const QString meetingID = *controller->meetingID();
    remoteClient().say(speech(QStringLiteral("First."), 0, 1, true, 0, true));
    // Once this line is stored, the one armed failure can only hit the next.
    ASSERT_TRUE(spinUntil([&] { return storedCount(meetingID) == 1; }));
    failNextWrites(QStringLiteral("transcript_segments"), QStringLiteral("INSERT"), 1);
    remoteClient().say(speech(QStringLiteral("Last."), 1, 2, true, 0, true));
    ASSERT_TRUE(spinUntil([&] { return controller->persistenceWarning().has_value(); }));
    stopMeeting();
    EXPECT_EQ(storedTexts(meetingID), (QStringList{"First.", "Last."}));
}

// A thousand failures outlast the attempts made here, so both lines are still unsaved when the
// meeting ends. The log counts lines, not attempts.
TEST_F(TeardownTest, LinesThatCannotBeStoredAtAllAreCountedInTheLog)
{
    startMeeting();
    const QString meetingID = *controller->meetingID();
    failNextWrites(QStringLiteral("transcript_segments"), QStringLiteral("INSERT"), 1000);
    remoteClient().say(speech(QStringLiteral("Lost one."), 0, 1, true, 0, true));
    remoteClient().say(speech(QStringLiteral("Lost two."), 1, 2, true, 0, true));
    ASSERT_TRUE(spinUntil([&] { return controller->persistenceWarning().has_value(); }));
    stopMeeting();
    EXPECT_EQ(storedCount(meetingID), 0);
    EXPECT_EQ(diagnosticsStartingWith(QStringLiteral("Transcript lines not saved")),
              QStringList{"Transcript lines not saved: 2"});
    // The trigger sits on the segments table alone, so the meeting's own row can still be
    // completed.
    EXPECT_EQ(storedMeeting(meetingID)->status, Meeting::Status::completed);
    EXPECT_TRUE(controller->persistenceWarning()) << "lines were lost: the warning stays";
}

// --- Finishing the row -----------------------------------------------------------------------

struct FinishCase {
    const char* name;
    int failures;
    Meeting::Status status;
    bool logged;
};

class FinishRowTest : public TeardownTest, public ::testing::WithParamInterface<FinishCase> {};

// One failure is made good by the second attempt. Two use up both attempts, so the row stays
// active and the error is logged once.
TEST_P(FinishRowTest, IsTriedTwiceAndAFailureIsLogged)
{
    const FinishCase& c = GetParam();
    startMeeting();
    const QString meetingID = *controller->meetingID();
    // Armed after the start, so no update made while starting can spend a failure.
    failNextWrites(QStringLiteral("meetings"), QStringLiteral("UPDATE"), c.failures);
    stopMeeting();
    EXPECT_EQ(storedMeeting(meetingID)->status, c.status);
    const QStringList logged = diagnosticsStartingWith(QStringLiteral("Meeting finish failed: "));
    EXPECT_EQ(logged, c.logged ? QStringList{"Meeting finish failed: SQL error: database is locked"} : QStringList{});
    // The lists reload and the meeting is handed on either way.
    EXPECT_EQ(controller->meetingsVersion(), 2);
    EXPECT_EQ(finished.size(), 1u);
}

const FinishCase finishCases[] = {
    {"Succeeds", 0, Meeting::Status::completed, false},
    {"FailsOnce", 1, Meeting::Status::completed, false},
    {"FailsTwice", 2, Meeting::Status::active, true},
};

INSTANTIATE_TEST_SUITE_P(Failures, FinishRowTest, ::testing::ValuesIn(finishCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Periodic statistics and the sleep lock --------------------------------------------------

TEST_F(TeardownTest, StatisticsAreWrittenPeriodicallyUntilTheEnd)
{
    // Must be set before the meeting starts; the short period brings two reports quickly.
    statisticsPeriod = 100ms;
    startMeeting(MicrophoneOptions{false});
    deliverChunks(*captures[0], 3);
    // Waits for the microphone's second report only. The remote count is then asserted without
    // waiting, which relies on each round writing the remote line no later than the microphone's.
    ASSERT_TRUE(spinUntil([&] {
        return diagnosticsStartingWith(QStringLiteral("Audio stats (me): ")).size() >= 2;
    }));
    const QStringList remote = diagnosticsStartingWith(QStringLiteral("Audio stats (remote): "));
    ASSERT_GE(remote.size(), 2);
    // The space after `sent=3` keeps a figure such as 30 from matching.
    EXPECT_TRUE(remote.back().startsWith(QStringLiteral("Audio stats (remote): produced=3 sent=3 ")));
    stopMeeting();
    // Counted after the stop, so reports written while stopping are included. The 300 ms that
    // follow would hold about three more periods.
    const int afterStop = int(diagnosticsStartingWith(QStringLiteral("Audio stats (")).size());
    spinFor(300ms);
    EXPECT_EQ(diagnosticsStartingWith(QStringLiteral("Audio stats (")).size(), afterStop);
}

TEST_F(TeardownTest, TheComputerIsKeptAwakeOnlyWhileTheMeetingRuns)
{
    FakeLogind logind;
    ASSERT_TRUE(logind.isRegistered());
    // Only the activity service is replaced, with the real inhibitor talking to the fake logind
    // bus. The controller gets its services when constructed, so it has to be built again.
    MeetingSessionController::Services s = services();
    s.beginActivity = [](const QString& reason) { return SleepInhibitor::begin(reason, FakeLogind::clientBus()); };
    controller = std::make_unique<MeetingSessionController>(MeetingRepository{db}, *log, s);
    startMeeting();
    ASSERT_TRUE(spinUntil([&] { return logind.heldLocks() == 1; }));
    ASSERT_EQ(logind.requests().size(), 1);
    EXPECT_EQ(logind.requests()[0].why, QStringLiteral("Live meeting transcription"));
    stopMeeting();
    EXPECT_EQ(logind.heldLocks(), 0);
}

} // namespace
