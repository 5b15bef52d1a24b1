// The session state machine: start, stop, pause, resume and failure, with fake
// speech clients and capture sources over a real database file.
#include "Audio/ScreenCapture/AudioCaptureError.h"
#include "SessionFixture.h"
#include "Transcription/Deepgram/SpeechProviderError.h"

#include <QElapsedTimer>
#include <sqlite3.h>

#include <thread>

namespace {

// The expected rows below compare this text in full, both in the failed state and in the
// diagnostics line. commandCases and failureCases copy it while the program is still initialising
// its globals, and globals of one file are set up in order of definition, so it has to stay above
// both tables.
const QString missingKeyText = QStringLiteral("No Deepgram API key. Add it in Settings → Transcription.");

// Matches a whole line, never a part of one. Lines with a variable tail are looked up with
// diagnosticsStartingWith instead.
bool contains(const QStringList& lines, const QString& line) { return lines.contains(line); }

class SessionStateTest : public SessionFixture {};

// Follows one meeting through start, audio, one spoken line and stop, then checks what was stored,
// counted and logged. The other tests vary single parts of this path.
TEST_F(SessionStateTest, AMeetingRunsFromStartToACompletedRow)
{
    makeController();
    EXPECT_FALSE(controller->isMeetingActive());
    startMeeting();
    // The list is compared whole, so a state that is reported twice or passed through unexpectedly
    // fails here as well as a missing one.
    EXPECT_EQ(states, (std::vector<State>{State::starting(), State::running()}));
    ASSERT_TRUE(controller->meetingID());
    const QString meetingID = *controller->meetingID();
    EXPECT_EQ(controller->projectID(), project.id);
    // The counter rises once when the row is inserted and once when it is ended: 1 here, 2 after
    // the stop. It stays 0 in the tests where no row is written.
    EXPECT_EQ(controller->meetingsVersion(), 1);
    EXPECT_EQ(keys, QStringList{"key"});
    EXPECT_EQ(remoteClient().configuration(), configuration);

    // Read from another thread, as the knowledge ingestion does.
    bool activeElsewhere = false;
    // The check is fetched on the test's own thread and only called on the other one. The join
    // comes before activeElsewhere is read, so the two threads never touch it at the same time.
    std::thread([&, check = controller->meetingActivityCheck()] { activeElsewhere = check(); }).join();
    EXPECT_TRUE(activeElsewhere);

    const auto row = storedMeeting(meetingID);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, Meeting::Status::active);
    EXPECT_TRUE(row->title.startsWith(QStringLiteral("Meeting · ")));
    EXPECT_EQ(row->transcriptionProvider, QStringLiteral("deepgram"));
    EXPECT_FALSE(row->endedAt);

    ASSERT_EQ(captures.size(), 1u);
    deliverChunks(*captures[0], 12);
    // Sending runs behind the delivery, so the test waits for all twelve chunks before going on;
    // the usage and the audio stats below count them exactly.
    ASSERT_TRUE(spinUntil([&] { return remoteClient().sent().size() == 12; }));
    remoteClient().say(speech(QStringLiteral("Welcome to the planning call."), 0.5, 2.0));
    ASSERT_TRUE(waitForLines(1));

    stopMeeting();
    EXPECT_EQ(states, (std::vector<State>{State::starting(), State::running(), State::stopping(), State::idle()}));
    EXPECT_FALSE(controller->isMeetingActive());
    const auto ended = storedMeeting(meetingID);
    // Both parts are asserted because the lines below dereference the row and its end time.
    ASSERT_TRUE(ended && ended->endedAt);
    EXPECT_EQ(ended->status, Meeting::Status::completed);
    EXPECT_GE(*ended->endedAt, ended->startedAt);
    EXPECT_EQ(storedTexts(meetingID), QStringList{"Welcome to the planning call."});
    EXPECT_EQ(controller->meetingsVersion(), 2);
    EXPECT_EQ(finished, (std::vector<std::pair<QString, QString>>{{meetingID, project.id}}));
    EXPECT_TRUE(remoteClient().isClosed());
    EXPECT_FALSE(anyCaptureRunning());

    // The local variable hides the method of the same name from its own initialiser on, hence the
    // explicit this.
    const auto usageRows = this->usageRows();
    ASSERT_EQ(usageRows.size(), 1u);
    EXPECT_EQ(usageRows[0].service, QStringLiteral("deepgram"));
    EXPECT_EQ(usageRows[0].purpose, QStringLiteral("transcription"));
    EXPECT_EQ(usageRows[0].model, QStringLiteral("nova-3"));
    EXPECT_EQ(usageRows[0].requests, 1);
    // A chunk holds 100 ms of audio, so the 12 chunks delivered above make 1.2 s.
    EXPECT_DOUBLE_EQ(usageRows[0].audioSeconds, 1.2);

    const QStringList lines = diagnostics();
    EXPECT_TRUE(contains(lines, QStringLiteral("Session started language=en model=nova-3 keyterms=2 microphone=off")));
    const QStringList ended1 = diagnosticsStartingWith(QStringLiteral("Session ended ("));
    ASSERT_EQ(ended1.size(), 1);
    EXPECT_TRUE(ended1[0].startsWith(QStringLiteral("Session ended (remote). Audio stats: produced=12 sent=12 ")));

    // What outlives the meeting.
    EXPECT_EQ(controller->meetingID(), meetingID);
    EXPECT_EQ(controller->projectID(), project.id);
    EXPECT_EQ(controller->transcript().lines().size(), 1u);
    EXPECT_FALSE(controller->transcript().lines().back().isOpen);
    EXPECT_EQ(controller->audioLevel(), 0.0f);
}

// --- Every command in every state -------------------------------------------------------

enum class Command { start, stop, pause, resume };

// One cell of the table of states and commands: the state to begin in, the command to give and the
// state that must follow. The name becomes part of the test's name.
struct CommandCase {
    const char* name;
    State::Kind in;
    Command command;
    State expected; // right after the command
};

// Brings a controller into a wanted state by way of real commands and fakes that are held or made
// to fail, so the states tested are ones that a session can really be in.
class SessionCommandTest : public SessionFixture, public ::testing::WithParamInterface<CommandCase> {
protected:
    // Each branch blocks or breaks the one step that would carry the session past the wanted
    // state. It returns void because the ASSERT macros leave the function with a plain return.
    void reach(State::Kind kind)
    {
        makeController();
        switch (kind) {
        case State::Kind::idle:
            break;
        case State::Kind::starting:
            // With the key read held back, the start cannot get past its first step. One waiting
            // reader proves that it has reached that step.
            holdKey = true;
            controller->start(project, configuration);
            ASSERT_TRUE(spinUntil([&] { return heldKey.waiting() == 1; }));
            break;
        case State::Kind::running:
            startMeeting();
            break;
        case State::Kind::paused:
            startMeeting();
            controller->pause();
            // The state changes to paused at once, but the capture stops later. Waiting for it
            // lets the command under test meet a settled pause.
            ASSERT_TRUE(spinUntil([&] { return !anyCaptureRunning(); }));
            break;
        case State::Kind::reconnecting:
            startMeeting();
            // Set only after the meeting runs, or the first connection would be held as well. The
            // second client is the replacement for the lost one, and its connect call stays
            // unanswered, so the state remains at reconnecting, attempt 1.
            holdConnects = true;
            remoteClient().lose(QStringLiteral("network down"));
            ASSERT_TRUE(spinUntil([&] { return clients.size() == 2 && clients[1]->connectCalls == 1; }));
            break;
        case State::Kind::stopping:
            startMeeting();
            // Must be in place before the stop: the client's finish then waits for a gate that
            // this test does not open, which keeps the session in stopping.
            remoteClient().finishGate = gate().future();
            controller->stop();
            break;
        case State::Kind::failed:
            // A missing key is the failure used to get here, which is why the rows starting from
            // failed expect missingKeyText. The key is put back afterwards so that a new start
            // does not fail for the same reason.
            apiKey.reset();
            controller->start(project, configuration);
            ASSERT_TRUE(spinUntil([&] { return controller->state().kind == State::Kind::failed; }));
            apiKey = QStringLiteral("key");
            break;
        }
        // Gives events still under way time to run, so that a state which was only passed through
        // on the way to another is not taken for the wanted one.
        spinFor(20ms);
        ASSERT_EQ(controller->state().kind, kind);
    }
};

// Runs one row of the table: reach the state, give the command, compare. Commands that do not
// apply in a state must leave it exactly as it was, including the attempt number or the error text
// it carries.
TEST_P(SessionCommandTest, ActsOnlyInItsStates)
{
    const CommandCase& c = GetParam();
    reach(c.in);
    // Taken after reach(), which has usually made clients of its own.
    const std::size_t clientsBefore = clients.size();
    switch (c.command) {
    case Command::start:
        controller->start(project, configuration);
        break;
    case Command::stop:
        controller->stop();
        break;
    case Command::pause:
        controller->pause();
        break;
    case Command::resume:
        controller->resume();
        break;
    }
    // Read without running the event loop in between, so the command itself must have set the
    // state before returning. A stop while running is therefore seen as stopping, not yet as idle.
    EXPECT_EQ(controller->state(), c.expected);
    EXPECT_EQ(controller->isMeetingActive(), c.expected.isActive());
    // Idle and failed are the two states where a start is accepted. In the others a second meeting
    // would show up as a further client, but only after the event loop has run for a while, hence
    // the wait.
    if (c.command == Command::start && c.in != State::Kind::idle && c.in != State::Kind::failed) {
        spinFor(50ms);
        EXPECT_EQ(clients.size(), clientsBefore) << "an ignored start began a second meeting";
    }
}

// Seven states times four commands give 28 rows; a new state or command needs rows of its own here
// and a branch in the switches above. A stop during starting leads straight to idle, while from
// running, paused and reconnecting it leads to stopping first. Start is the only command that
// leaves idle or failed.
const CommandCase commandCases[] = {
    {"IdleStart", State::Kind::idle, Command::start, State::starting()},
    {"IdleStop", State::Kind::idle, Command::stop, State::idle()},
    {"IdlePause", State::Kind::idle, Command::pause, State::idle()},
    {"IdleResume", State::Kind::idle, Command::resume, State::idle()},
    {"StartingStart", State::Kind::starting, Command::start, State::starting()},
    {"StartingStop", State::Kind::starting, Command::stop, State::idle()},
    {"StartingPause", State::Kind::starting, Command::pause, State::starting()},
    {"StartingResume", State::Kind::starting, Command::resume, State::starting()},
    {"RunningStart", State::Kind::running, Command::start, State::running()},
    {"RunningStop", State::Kind::running, Command::stop, State::stopping()},
    {"RunningPause", State::Kind::running, Command::pause, State::paused()},
    {"RunningResume", State::Kind::running, Command::resume, State::running()},
    {"PausedStart", State::Kind::paused, Command::start, State::paused()},
    {"PausedStop", State::Kind::paused, Command::stop, State::stopping()},
    {"PausedPause", State::Kind::paused, Command::pause, State::paused()},
    {"PausedResume", State::Kind::paused, Command::resume, State::running()}, // the fake capture restarts at once
    {"ReconnectingStart", State::Kind::reconnecting, Command::start, State::reconnecting(1)},
    {"ReconnectingStop", State::Kind::reconnecting, Command::stop, State::stopping()},
    {"ReconnectingPause", State::Kind::reconnecting, Command::pause, State::reconnecting(1)},
    {"ReconnectingResume", State::Kind::reconnecting, Command::resume, State::reconnecting(1)},
    {"StoppingStart", State::Kind::stopping, Command::start, State::stopping()},
    {"StoppingStop", State::Kind::stopping, Command::stop, State::stopping()},
    {"StoppingPause", State::Kind::stopping, Command::pause, State::stopping()},
    {"StoppingResume", State::Kind::stopping, Command::resume, State::stopping()},
    {"FailedStart", State::Kind::failed, Command::start, State::starting()},
    {"FailedStop", State::Kind::failed, Command::stop, State::failed(missingKeyText)},
    {"FailedPause", State::Kind::failed, Command::pause, State::failed(missingKeyText)},
    {"FailedResume", State::Kind::failed, Command::resume, State::failed(missingKeyText)},
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(EveryState, SessionCommandTest, ::testing::ValuesIn(commandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Failures -------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    // Runs once the controller exists but before start(), so errors queued here meet the first
    // attempt. May be empty too, for cases that break only later.
    std::function<void(SessionFixture&)> arrange;   // before the start
    // An empty function also means that the test does not wait for running, a state these cases
    // never reach.
    std::function<void(SessionFixture&)> breakIt;   // once running (may be empty)
    // Expected word for word in the failed state and after "Session failed: " in the diagnostics.
    QString message;
    // Without a value the failure came before the row's insert, and the test then also expects no
    // finished meeting and no "Session started" line.
    std::optional<Meeting::Status> rowStatus; // none: no row was written
};

class SessionFailureTest : public SessionFixture, public ::testing::WithParamInterface<FailureCase> {};

// Checks the failure in two stages: first that the error's text arrives in the state, then that
// the teardown which follows neither leaves something open nor changes that state.
TEST_P(SessionFailureTest, EndsFailedWithTheErrorsTextAndAnInterruptedRow)
{
    const FailureCase& c = GetParam();
    makeController();
    // Calling an empty std::function throws, so both hooks are tested before use.
    if (c.arrange)
        c.arrange(*this);
    // Calls start() directly because several cases fail before they ever run.
    controller->start(project, configuration);
    if (c.breakIt) {
        ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
        c.breakIt(*this);
    }
    ASSERT_TRUE(spinUntil([&] { return controller->state().kind == State::Kind::failed; }));
    EXPECT_EQ(controller->state(), State::failed(c.message));
    // Torn down completely, and still failed afterwards.
    ASSERT_TRUE(spinUntil([&] { return !anyCaptureRunning() && controller->audioLevel() == 0; }));
    // Late events of the teardown get time to arrive. None of them may turn the failure into idle
    // or replace its message.
    spinFor(50ms);
    EXPECT_EQ(controller->state(), State::failed(c.message));
    EXPECT_FALSE(controller->isMeetingActive());
    // A client with an empty journal has nothing to undo and may stay as it is; one with entries
    // must have been closed.
    for (const auto& client : clients)
        EXPECT_TRUE(client->journal().isEmpty() || client->isClosed());
    EXPECT_TRUE(contains(diagnostics(), QStringLiteral("Session failed: ") + c.message));

    // Qualified with this for the same reason as usageRows above: the local variable hides the
    // method.
    const auto rows = this->rows(QStringLiteral("SELECT id, status, ended_at FROM meetings"));
    if (!c.rowStatus) {
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(finished.empty());
        EXPECT_TRUE(diagnosticsStartingWith(QStringLiteral("Session started")).isEmpty());
        return;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(QStringLiteral("status")), toRaw(*c.rowStatus));
    EXPECT_TRUE(rows[0].text(QStringLiteral("ended_at")));
    // A failed meeting that has a row is handed on as finished just like a completed one, and once
    // only.
    EXPECT_EQ(finished.size(), 1u);
}

// The cases show the order of a start: the key, then the connection, then the row, then the
// capture. A failure in the first two leaves no row behind; from the capture on, the row exists
// and must end as interrupted. A key that is present but empty is treated like a missing one.
const FailureCase failureCases[] = {
    {"NoKey", [](SessionFixture& f) { f.apiKey.reset(); }, {}, missingKeyText, std::nullopt},
    {"BlankKey", [](SessionFixture& f) { f.apiKey = QString(); }, {}, missingKeyText, std::nullopt},
    {"KeyRejected",
     [](SessionFixture& f) {
         // Queued for the first connect. The 401 must come out as advice about the API key, not as
         // a bare handshake error.
         f.connectErrors.push_back(std::make_exception_ptr(SpeechProviderError::handshakeFailed(401)));
     },
     {}, QStringLiteral("Deepgram rejected the API key. Check it in Settings → Transcription."), std::nullopt},
    {"CaptureCannotStart",
     [](SessionFixture& f) {
         // By the time the capture is started the connection and the row exist, so this case
         // covers a failed start that has both to clean up.
         f.captureErrors.push_back(std::make_exception_ptr(AudioCaptureError::noDisplay()));
     },
     {}, AudioCaptureError::noDisplay().description(), Meeting::Status::interrupted},
    {"CaptureStopsByItself", {},
     [](SessionFixture& f) {
         // The capture in use is the last one made. The reason given here comes back in the
         // message behind the prefix "System audio capture stopped: ".
         f.captures.back()->stopByItself(
             std::make_exception_ptr(AudioCaptureError::stopped(QStringLiteral("the output was removed"))));
     },
     QStringLiteral("System audio capture stopped: the output was removed"), Meeting::Status::interrupted},
    {"CaptureCannotRestartOnResume", {},
     [](SessionFixture& f) {
         // The error is queued only after the first capture has started and stopped again, so it
         // is the resume's new capture that receives it.
         f.controller->pause();
         spinUntil([&] { return !f.anyCaptureRunning(); });
         f.captureErrors.push_back(std::make_exception_ptr(AudioCaptureError::permissionDenied()));
         f.controller->resume();
     },
     AudioCaptureError::permissionDenied().description(), Meeting::Status::interrupted},
};

INSTANTIATE_TEST_SUITE_P(Failures, SessionFailureTest, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failure must not leave anything behind that the next meeting picks up: no lines, no warning,
// no old ID. The first row must also keep its own ending.
TEST_F(SessionStateTest, AStartAfterAFailureBeginsAFreshMeeting)
{
    makeController();
    startMeeting();
    remoteClient().say(speech(QStringLiteral("First meeting line."), 0, 1));
    ASSERT_TRUE(waitForLines(1));
    // Copied now, because the next start replaces the controller's ID.
    const QString first = *controller->meetingID();
    captures.back()->stopByItself(std::make_exception_ptr(AudioCaptureError::stopped(QStringLiteral("gone"))));
    // The failed state can show before the capture has stopped. Waiting for both keeps the old
    // meeting's teardown apart from the new start.
    ASSERT_TRUE(spinUntil([&] { return controller->state().kind == State::Kind::failed && !anyCaptureRunning(); }));
    spinFor(20ms);

    startMeeting();
    EXPECT_TRUE(controller->transcript().lines().empty());
    EXPECT_FALSE(controller->persistenceWarning());
    ASSERT_TRUE(controller->meetingID());
    EXPECT_NE(*controller->meetingID(), first);
    stopMeeting();
    // Checked after the second meeting has ended, so completing the second row is shown not to
    // touch the first.
    EXPECT_EQ(storedMeeting(first)->status, Meeting::Status::interrupted);
    EXPECT_EQ(storedMeeting(*controller->meetingID())->status, Meeting::Status::completed);
}

// The project decides whether a meeting is stored. Without one, audio and captions work as usual,
// but there is no row, no segment, no version change and no finished meeting to hand on.
TEST_F(SessionStateTest, WithoutAProjectCaptionsRunAndNothingIsStored)
{
    makeController();
    startMeeting(std::nullopt, /*withProject=*/false);
    EXPECT_FALSE(controller->projectID());
    EXPECT_FALSE(controller->meetingID());
    deliverChunks(*captures[0], 5);
    ASSERT_TRUE(spinUntil([&] { return remoteClient().sent().size() == 5; }));
    remoteClient().say(speech(QStringLiteral("Nothing of this is kept."), 0, 1));
    ASSERT_TRUE(waitForLines(1));
    stopMeeting();
    EXPECT_EQ(controller->meetingsVersion(), 0);
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(count(QStringLiteral("meetings")), 0);
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 0);
    ASSERT_EQ(usageRows().size(), 1u); // the audio was sent all the same
}

// A database error at the start must not cost the user the captions: the meeting goes on, with a
// warning in place of an ID.
TEST_F(SessionStateTest, AMeetingWhoseRowCannotBeWrittenRunsUnsaved)
{
    // Created before the start, the trigger makes SQLite refuse inserts into this one table with
    // the given text. Other tables still accept writes, which is how the usage row below can be
    // stored. The text "disk is full" returns in the warning and in the diagnostics, each time
    // behind "SQL error: ".
    exec(QStringLiteral("CREATE TRIGGER no_meetings BEFORE INSERT ON meetings BEGIN SELECT RAISE(ABORT, 'disk is "
                        "full'); END"));
    makeController();
    startMeeting();
    const QString warning = QStringLiteral("This meeting is not being saved: SQL error: disk is full");
    EXPECT_EQ(controller->persistenceWarning(), warning);
    EXPECT_FALSE(controller->meetingID());
    EXPECT_TRUE(contains(diagnostics(), QStringLiteral("Meeting insert failed: SQL error: disk is full")));

    deliverChunks(*captures[0], 3);
    ASSERT_TRUE(spinUntil([&] { return remoteClient().sent().size() == 3; }));
    remoteClient().say(speech(QStringLiteral("Shown but not stored."), 0, 1));
    ASSERT_TRUE(waitForLines(1));
    stopMeeting();
    EXPECT_EQ(controller->meetingsVersion(), 0);
    EXPECT_TRUE(finished.empty());
    // Segments belong to a meeting's row, so without one the caption is shown but not written.
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 0);
    EXPECT_EQ(diagnosticsStartingWith(QStringLiteral("Session ended (remote)")).size(), 1);
    EXPECT_EQ(usageRows().size(), 1u);
    EXPECT_EQ(controller->persistenceWarning(), warning); // kept until the next start
}

// --- A stop or a newer start while a start step is still under way --------------------------

enum class Step { keyRead, connection, meetingRow, streamingStart };

// Names the step of a start that is held while the stop comes in.
struct StopCase {
    const char* name;
    Step step;
};

// Holds the database's write lock from a second connection, as another process
// would, so the meeting row's insert waits.
class WriteLock {
public:
    // BEGIN IMMEDIATE takes the write lock right away, where a plain BEGIN would wait for the
    // first write. It fails if another connection is writing, so callers check held() before
    // relying on the lock.
    explicit WriteLock(const QString& path)
    {
        sqlite3_open(path.toUtf8().constData(), &m_handle);
        m_held = sqlite3_exec(m_handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Also frees the database when a failed assertion ends the test early.
    ~WriteLock() { release(); }
    bool held() const { return m_held; }
    // May be called repeatedly: the handle is cleared the first time, and later calls do nothing.
    // The newer-meeting test relies on this, since it releases the lock itself and
    // letTheStepReturn() does so again.
    void release()
    {
        if (m_handle) {
            if (m_held)
                sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(m_handle);
            m_handle = nullptr;
        }
    }

private:
    sqlite3* m_handle = nullptr;
    bool m_held = false;
};

// Holds a start at one of its steps, lets the test act, then lets the step return late. The order
// is startAndHold(), the commands, letTheStepReturn(), expectNothingLeftOpen().
class StartInterruptedTest : public SessionFixture, public ::testing::WithParamInterface<StopCase> {
protected:
    // Starts a meeting and returns once it waits in `step`.
    void startAndHold(Step step)
    {
        makeController();
        switch (step) {
        case Step::keyRead:
            holdKey = true;
            controller->start(project, configuration);
            ASSERT_TRUE(spinUntil([&] { return heldKey.waiting() == 1; }));
            // Clearing the flag does not free the read that is already waiting; it only lets later
            // reads through, so that a newer meeting can start. The flags for connects and capture
            // starts below work the same way.
            holdKey = false;
            break;
        case Step::connection:
            holdConnects = true;
            controller->start(project, configuration);
            // connectCalls counts a connect as soon as it is asked for, while the journal gets its
            // "connect" entry once it has gone through. A held connection is therefore recognised
            // by the counter.
            ASSERT_TRUE(spinUntil([&] { return clients.size() == 1 && clients[0]->connectCalls == 1; }));
            holdConnects = false;
            break;
        case Step::meetingRow:
            // Taken before the start, so that the lock is in place when the insert arrives.
            lock = std::make_unique<WriteLock>(path);
            ASSERT_TRUE(lock->held());
            controller->start(project, configuration);
            // Connected. The connect returns without a wait, so the step that
            // finished it has already handed the row's insert to the database,
            // where it waits for the lock: no row yet, however long that takes.
            ASSERT_TRUE(spinUntil([&] { return clients.size() == 1 && clients[0]->journal().contains("connect"); }));
            ASSERT_FALSE(controller->meetingID()) << "the row was written despite the lock";
            break;
        case Step::streamingStart:
            holdCaptureStarts = true;
            controller->start(project, configuration);
            // The capture comes after the row, so at this step the meeting is already stored and a
            // stop has a row to finish.
            ASSERT_TRUE(spinUntil([&] { return captures.size() == 1 && captures[0]->startCalls == 1; }));
            holdCaptureStarts = false;
            break;
        }
        // Whichever step is held, the session must still report starting, or the tests below would
        // not interrupt a start at all.
        ASSERT_EQ(controller->state(), State::starting());
    }

    // Opens every kind of hold, whichever step is tested, and then gives the abandoned start
    // enough time to do whatever it still does.
    void letTheStepReturn(Step step)
    {
        // A key that appears nowhere else, so a meeting that wrongly used it can be told from the
        // list of keys.
        heldKey.answer(QStringLiteral("late key"));
        for (Gate& gate : gates)
            gate.open();
        if (lock)
            lock->release();
        // The insert goes through only now that the lock is gone. The row it leaves belongs to a
        // meeting already stopped, so it must be finished at once.
        if (step == Step::meetingRow) {
            EXPECT_TRUE(spinUntil([&] { return !finished.empty(); })) << "the late row was never finished";
        }
        // The event loop runs before the drain, so that late steps can hand their work to the
        // database, and again after it, so that the results can reach the controller.
        spinFor(100ms);
        db->drain();
        spinFor(20ms);
    }

    // Whatever the step made is closed again, and a stored row is finished once.
    void expectNothingLeftOpen()
    {
        EXPECT_FALSE(anyCaptureRunning()) << "a capture was left running";
        for (const auto& client : clients) {
            // A client that never got connected has nothing to close, so only those with the
            // journal entry are checked.
            if (client->journal().contains(QStringLiteral("connect"))) {
                EXPECT_TRUE(client->isClosed()) << "a connection was left open";
            }
        }
        const auto meetings = rows(QStringLiteral("SELECT id, status, ended_at FROM meetings"));
        int stored = 0;
        for (const SQLRow& row : meetings) {
            ++stored;
            // Ended by the user's stop, these meetings count as completed, even where the start
            // never got as far as running. Interrupted is kept for failures.
            EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("completed"));
            EXPECT_TRUE(row.text(QStringLiteral("ended_at")));
        }
        EXPECT_EQ(int(finished.size()), stored) << "each stored row is finished once, and handed on once";
    }

    // Set only for the meetingRow step. As a member of the derived class it is destroyed before
    // the inherited ones, so the lock is gone before the database object is.
    std::unique_ptr<WriteLock> lock;
};

// Stops a start in the middle of each step. What the step still delivers afterwards must be closed
// or finished without bringing the session back to life.
TEST_P(StartInterruptedTest, AStopEndsTheMeetingAndWhatTheStepMadeLateIsClosed)
{
    startAndHold(GetParam().step);
    controller->stop();
    // Idle must be reached while the step is still held: a stop does not wait for a key, a
    // connection, the database or a capture that may never answer.
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));

    letTheStepReturn(GetParam().step);
    EXPECT_EQ(controller->state(), State::idle());
    // The last reported state is checked besides the current one, so a brief return to some other
    // state at the end would show.
    EXPECT_EQ(states.back(), State::idle());
    EXPECT_FALSE(controller->isMeetingActive());
    expectNothingLeftOpen();
    if (GetParam().step == Step::meetingRow) {
        EXPECT_EQ(count(QStringLiteral("meetings")), 1);
        EXPECT_EQ(finished.size(), 1u);
        // One step for the late insert and one for its end, the same two as in an ordinary
        // meeting.
        EXPECT_EQ(controller->meetingsVersion(), 2);
    }
    // The key arrived after the stop, so nothing may have been connected with it.
    if (GetParam().step == Step::keyRead) {
        EXPECT_TRUE(clients.empty());
    }
}

// Here a second meeting already runs when the abandoned step returns. The late result must be
// recognised as the old meeting's, since the controller is active again and its state alone does
// not tell them apart.
TEST_P(StartInterruptedTest, ANewerMeetingIsNotTouchedByTheAbandonedStart)
{
    startAndHold(GetParam().step);
    controller->stop();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));
    if (lock) {
        // The newer meeting needs the database too.
        lock->release();
        // Lets the abandoned insert, first in line for the lock, go through before the newer
        // meeting adds its own.
        spinFor(50ms);
    }
    startMeeting();
    const std::optional<QString> newer = controller->meetingID();
    ASSERT_TRUE(newer);
    // Refers to the client itself and not to its place in the list, so it stays valid if more
    // clients are added.
    auto& newerClient = *clients.back();

    // Whatever the abandoned connection says once it is made must not reach the
    // newer meeting.
    for (const auto& client : clients) {
        // When the key read was the held step, the abandoned start has no client and this loop
        // finds none to speak through.
        if (client.get() != &newerClient)
            client->say(speech(QStringLiteral("From the abandoned start."), 0, 1));
    }
    letTheStepReturn(GetParam().step);
    EXPECT_EQ(controller->state(), State::running());
    EXPECT_EQ(controller->meetingID(), newer);
    newerClient.say(speech(QStringLiteral("From the running meeting."), 0, 1));
    ASSERT_TRUE(waitForLines(1));
    // Leaves time for a stray line to turn up before the lines are counted.
    spinFor(50ms);
    ASSERT_EQ(controller->transcript().lines().size(), 1u);
    EXPECT_EQ(controller->transcript().lines()[0].text, QStringLiteral("From the running meeting."));
    EXPECT_FALSE(keys.contains(QStringLiteral("late key")));

    stopMeeting();
    // Covers both meetings: if the row's insert was the held step, there are two rows now, and
    // both must be completed and handed on once.
    expectNothingLeftOpen();
    EXPECT_EQ(storedTexts(*newer), QStringList{"From the running meeting."});
    EXPECT_EQ(storedMeeting(*newer)->status, Meeting::Status::completed);
}

// In the order in which a start goes through them.
const StopCase stopCases[] = {
    {"DuringTheKeyRead", Step::keyRead},
    {"DuringTheConnection", Step::connection},
    {"DuringTheMeetingRowInsert", Step::meetingRow},
    {"DuringTheStreamingStart", Step::streamingStart},
};

INSTANTIATE_TEST_SUITE_P(Steps, StartInterruptedTest, ::testing::ValuesIn(stopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The replacement connection is made by the reconnection and not by the start, so a stop has to
// deal with it separately when it completes late.
TEST_F(SessionStateTest, AReconnectionStillConnectingWhenStoppedIsClosedAgain)
{
    makeController();
    startMeeting();
    holdConnects = true;
    remoteClient().lose(QStringLiteral("network down"));
    ASSERT_TRUE(spinUntil([&] { return clients.size() == 2 && clients[1]->connectCalls == 1; }));
    // The second client is still connecting here, and the stop must complete without it.
    stopMeeting();
    // Now the connect succeeds for a session that has ended. The client must be closed, and no
    // "Reconnected" line may be written.
    for (Gate& g : gates)
        g.open();
    ASSERT_TRUE(spinUntil([&] { return clients[1]->isClosed(); }));
    spinFor(30ms);
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(states.back(), State::idle());
    EXPECT_TRUE(diagnosticsStartingWith(QStringLiteral("Reconnected")).isEmpty());
}

// --- Pause and resume -----------------------------------------------------------------------

TEST_F(SessionStateTest, APauseStopsCaptureAndTheResumePlacesLaterSpeechAfterIt)
{
    makeController();
    startMeeting(MicrophoneOptions{false});
    ASSERT_EQ(captures.size(), 1u);
    ASSERT_EQ(microphones.size(), 1u);
    // One second of audio before the pause; the service times its speech by it.
    // Its first 10 ms buffer ends when it is handed on, between these stamps.
    const qint64 firstAudioFrom = QDateTime::currentMSecsSinceEpoch();
    // The exact moment of the delivery is unknown, but it lies between the two stamps. They give
    // the bounds for the comparison at the end.
    ASSERT_TRUE(captures[0]->deliver(QByteArray(320, '\0')));
    const qint64 firstAudioBy = QDateTime::currentMSecsSinceEpoch();
    // With the 10 ms above this makes 1000 ms, sent as ten chunks of 100 ms.
    deliverAudio(*captures[0], 990);
    ASSERT_TRUE(spinUntil([&] { return remoteClient().sent().size() == 10; }));
    remoteClient().say(speech(QStringLiteral("Before the pause."), 0.2, 1.0));
    remoteClient().say(speech(QStringLiteral("still typ"), 1.0, 1.5, false));
    // Unlike the partial text before it, this speech is final, yet it is held back and shown as
    // interim text at first. The pause has to let it through.
    microphoneClient().say(speech(QStringLiteral("my held answer"), 0.5, 1.0, true, std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().myInterim == QStringLiteral("my held answer"); }));

    controller->pause();
    EXPECT_EQ(controller->state(), State::paused());
    // Two lines are expected: the remote one and the held microphone one. The partial "still typ"
    // never becomes a line.
    ASSERT_TRUE(spinUntil([&] { return !anyCaptureRunning() && controller->transcript().lines().size() == 2; }));
    // The held microphone line was let through; partial texts are gone; no line stays open.
    EXPECT_EQ(controller->transcript().lines()[1].text, QStringLiteral("my held answer"));
    EXPECT_EQ(controller->transcript().lines()[1].channel, AudioChannel::me);
    EXPECT_TRUE(controller->transcript().interim.isEmpty());
    EXPECT_TRUE(controller->transcript().myInterim.isEmpty());
    EXPECT_FALSE(controller->transcript().lines().back().isOpen);
    EXPECT_EQ(controller->audioLevel(), 0.0f);
    EXPECT_EQ(controller->microphoneLevel(), 0.0f);
    EXPECT_EQ(remoteClient().journal().count(QStringLiteral("close")), 0); // connections stay

    // Long enough to matter: a timeline that left the pause out would be off by at least 0.6 s,
    // against a tolerance of 2 ms.
    spinFor(600ms);
    controller->resume();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
    // A resume makes new captures and does not restart the old ones, so index 1 is the one to feed
    // from here on.
    ASSERT_EQ(captures.size(), 2u);
    ASSERT_EQ(microphones.size(), 2u);
    EXPECT_TRUE(captures[1]->isRunning());
    EXPECT_TRUE(microphones[1]->isRunning());

    // The service's clock stood still during the pause; the timeline did not. Its
    // second second of audio is the first after the resume.
    const qint64 resumedAudioFrom = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(captures[1]->deliver(QByteArray(320, '\0')));
    const qint64 resumedAudioBy = QDateTime::currentMSecsSinceEpoch();
    deliverAudio(*captures[1], 990);
    // The connection was kept, so its count goes on: ten chunks before the pause and ten after it.
    ASSERT_TRUE(spinUntil([&] { return remoteClient().sent().size() == 20; }));
    // By the service's clock, 1.0 s of audio came before the pause, so 1.5 lies 0.5 s into the
    // resumed audio.
    remoteClient().say(speech(QStringLiteral("After the pause."), 1.5, 2.0));
    ASSERT_TRUE(waitForLines(3));
    const double before = controller->transcript().lines()[0].startTime;
    const double after = controller->transcript().lines()[2].startTime;
    // 0.2 s into the first audio, and 0.5 s into the audio after the resume; each
    // stretch dated by its first buffer. Two milliseconds cover rounding.
    const double shortest = double(resumedAudioFrom - firstAudioBy) / 1000.0 + 0.3 - 0.002;
    const double longest = double(resumedAudioBy - firstAudioFrom) / 1000.0 + 0.3 + 0.002;
    EXPECT_GE(after - before, shortest) << "the pause was counted " << (shortest - (after - before)) << " s short";
    EXPECT_LE(after - before, longest) << "the pause was counted " << ((after - before) - longest) << " s long";

    const QStringList lines = diagnostics();
    EXPECT_TRUE(contains(lines, QStringLiteral("Paused")));
    EXPECT_TRUE(contains(lines, QStringLiteral("Resumed")));
    stopMeeting();
}

// The connection is kept up during a pause, so it can be lost then too. The reconnection must lead
// back to the state it came from and not to running.
TEST_F(SessionStateTest, ARemoteLossWhilePausedReturnsToPaused)
{
    makeController();
    startMeeting();
    controller->pause();
    ASSERT_TRUE(spinUntil([&] { return !anyCaptureRunning(); }));
    // Drops the states of the start and the pause, leaving only what the loss brings about.
    states.clear();
    remoteClient().lose(QStringLiteral("network down"));
    ASSERT_TRUE(spinUntil([&] { return clientsOf(AudioChannel::remote).size() == 2 && controller->state() == State::paused(); }));
    EXPECT_EQ(states, (std::vector<State>{State::reconnecting(1), State::paused()}));
    EXPECT_FALSE(anyCaptureRunning()) << "a reconnection must not restart a paused capture";
    stopMeeting();
}

// The remote connection drops while a resume is restarting the capture. Whichever
// finishes first, the capture's start or the reconnection, the meeting ends up
// running with its audio going to the new connection, and a pause then works: the
// state shown always says whether audio is captured and sent.
struct DropDuringResumeCase {
    const char* name;
    // Chooses which of the two held operations is let go first.
    bool captureStartsFirst;
};

class DropDuringResumeTest : public SessionFixture, public ::testing::WithParamInterface<DropDuringResumeCase> {};

TEST_P(DropDuringResumeTest, TheMeetingRunsAgainAndPausesAgain)
{
    makeController();
    startMeeting();
    controller->pause();
    ASSERT_TRUE(spinUntil([&] { return !anyCaptureRunning(); }));

    holdCaptureStarts = true;
    controller->resume();
    ASSERT_TRUE(spinUntil([&] { return captures.size() == 2 && captures[1]->startCalls == 1; }));
    holdCaptureStarts = false;
    // The newest gate is the one the capture's start waits on. It is picked up now because the
    // held connect adds another behind it, and gates has to keep this reference valid when that
    // happens.
    Gate& captureStarted = gates.back();
    EXPECT_EQ(controller->state(), State::paused()) << "nothing is captured yet";

    holdConnects = true;
    remoteClient().lose(QStringLiteral("Connection reset by peer"));
    ASSERT_TRUE(spinUntil([&] { return clients.size() == 2 && clients[1]->connectCalls == 1; }));
    holdConnects = false;
    Gate& reconnected = gates.back();
    EXPECT_EQ(controller->state(), State::reconnecting(1));

    if (GetParam().captureStartsFirst) {
        captureStarted.open();
        ASSERT_TRUE(spinUntil([&] { return captures[1]->isRunning(); }));
        // Time for a wrong change to running to show before the state is checked.
        spinFor(30ms);
        EXPECT_EQ(controller->state(), State::reconnecting(1)) << "captured, but nothing is sent";
        reconnected.open();
    } else {
        reconnected.open();
        ASSERT_TRUE(spinUntil([&] { return clients[1]->journal().contains(QStringLiteral("connect")); }));
        spinFor(30ms);
        // The reconnection alone brings back paused, the state before the loss, because the
        // resumed capture has not started yet.
        EXPECT_EQ(controller->state(), State::paused()) << "connected, but nothing is captured yet";
        captureStarted.open();
    }
    // Only when both operations are done may the state say running, whichever came last.
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }))
        << "ended in state " << int(controller->state().kind);
    EXPECT_TRUE(captures[1]->isRunning());
    // The new client starts counting from zero, so three chunks sent means that these three
    // reached it.
    deliverChunks(*captures[1], 3);
    ASSERT_TRUE(spinUntil([&] { return clients[1]->sent().size() == 3; })) << "the audio goes to the new connection";

    controller->pause();
    EXPECT_EQ(controller->state(), State::paused());
    ASSERT_TRUE(spinUntil([&] { return !anyCaptureRunning(); }));
    stopMeeting();
}

const DropDuringResumeCase dropDuringResumeCases[] = {
    {"CaptureStartsFirst", true},
    {"ReconnectionFinishesFirst", false},
};

INSTANTIATE_TEST_SUITE_P(Orders, DropDuringResumeTest, ::testing::ValuesIn(dropDuringResumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The other tests here need no real waiting times, so the default schedule is checked by itself,
// without a session.
TEST_F(SessionStateTest, DefaultReconnectionWaits)
{
    // After the first half second the wait goes to 2 s and doubles up to 16 s. Attempt 6 would
    // double to 32 s but is capped at 30 s, and later attempts stay there.
    const std::pair<int, double> cases[] = {{1, 0.5}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {8, 30}};
    for (const auto& [attempt, seconds] : cases)
        EXPECT_DOUBLE_EQ(MeetingSessionController::defaultReconnectDelay(attempt), seconds) << "attempt " << attempt;
}

} // namespace
