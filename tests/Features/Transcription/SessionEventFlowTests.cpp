// How speech events become captions and stored lines, and how lost connections
// are made again.
#include "Features/Transcription/ReconnectionError.h"
#include "SessionFixture.h"
#include "Transcription/Deepgram/SpeechProviderError.h"

#include <QDateTime>

namespace {

class EventFlowTest : public SessionFixture {};

TEST_F(EventFlowTest, InterimsShowFinalsAreStoredAndEmptyFinalsOnlyClear)
{
    // Without microphone options there is one lane, so clients and lines here belong to the remote
    // side.
    startMeeting();
    // Connected by now: no audio is sent, so the times count from the connection.
    const QDateTime runningBy = QDateTime::currentDateTimeUtc();
    FakeSpeechProvider& client = remoteClient();
    client.say(speech(QStringLiteral("Let us look"), 0.0, 0.8, false));
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().interim == QStringLiteral("Let us look"); }));
    EXPECT_TRUE(controller->transcript().lines().empty());

    client.say(speech(QStringLiteral("Let us look at the roadmap."), 0.0, 1.6));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_TRUE(controller->transcript().interim.isEmpty());
    const TranscriptLine line = controller->transcript().lines()[0];
    EXPECT_EQ(line.speaker, 0);
    EXPECT_EQ(line.channel, AudioChannel::remote);

    client.say(speech(QStringLiteral("the next"), 1.7, 2.0, false));
    ASSERT_TRUE(spinUntil([&] { return !controller->transcript().interim.isEmpty(); }));
    // The text was shown as an interim just before, so the empty final has something to clear. The
    // line count below shows that it adds no blank line.
    client.say(speech(QString(), 1.7, 2.2)); // an empty final
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().interim.isEmpty(); }));
    EXPECT_EQ(controller->transcript().lines().size(), 1u);

    // A reported error is not a lost connection: it is logged, and the same client goes on
    // delivering. The next final proves that.
    client.reportError(QStringLiteral("Bad audio encoding"));
    // Another speaker number than in the first final, to show that the number is kept for each
    // segment.
    client.say(speech(QStringLiteral("Second point."), 2.5, 3.0, true, 1));
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(controller->state(), State::running());

    const QString meetingID = *controller->meetingID();
    stopMeeting();
    const auto stored = storedSegments(meetingID);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].text, QStringLiteral("Let us look at the roadmap."));
    EXPECT_EQ(stored[0].speaker, 0);
    EXPECT_EQ(stored[0].channel, AudioChannel::remote);
    EXPECT_EQ(stored[0].language, MeetingLanguage::english);
    EXPECT_EQ(stored[0].confidence, 0.9);
    EXPECT_EQ(stored[1].text, QStringLiteral("Second point."));
    EXPECT_EQ(stored[1].speaker, 1);
    // The times are moved by the connection's offset from the meeting start, which
    // here is only the time the connection took.
    EXPECT_GE(stored[0].startMs, 0);
    // The connection was made somewhere between the row's start and runningBy, and the speech
    // began at 0.0 on that connection. Its stored start therefore cannot lie after runningBy.
    EXPECT_LE(stored[0].startMs, storedMeeting(meetingID)->startedAt.msecsTo(runningBy));
    // Differences do not depend on the connection's offset: 1.6 s - 0.0 s gives 1600 ms here, and
    // 2.5 s - 0.0 s gives 2500 ms between the two starts.
    EXPECT_EQ(stored[0].endMs - stored[0].startMs, 1600);
    EXPECT_EQ(stored[1].startMs - stored[0].startMs, 2500);
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("Provider error (remote): Bad audio encoding")));
}

TEST_F(EventFlowTest, MicrophoneFinalsAreHeldShownAfterTheHoldAndCarryNoSpeaker)
{
    startMeeting(MicrophoneOptions{false});
    FakeSpeechProvider& mine = microphoneClient();
    // The event names speaker 1 on purpose: the lane must drop it, as the line and the stored
    // segments are expected to have no speaker.
    mine.say(speech(QStringLiteral("I agree"), 0.0, 0.6, true, 1));
    mine.say(speech(QStringLiteral("with the plan"), 0.6, 1.2, true, 1));
    mine.say(speech(QStringLiteral("but"), 1.2, 1.4, false, 1));
    // While finals are held, myInterim joins them with the current interim: two held finals and
    // "but" make one text.
    ASSERT_TRUE(spinUntil(
        [&] { return controller->transcript().myInterim == QStringLiteral("I agree with the plan but"); }));
    EXPECT_TRUE(controller->transcript().lines().empty());

    // Released by the echo-release loop once held for 1.5 s.
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().lines().size() == 1; }));
    const TranscriptLine line = controller->transcript().lines()[0];
    EXPECT_EQ(line.text, QStringLiteral("I agree with the plan"));
    EXPECT_EQ(line.channel, AudioChannel::me);
    EXPECT_FALSE(line.speaker);
    // Once the finals have moved into a line, just the part that is not final remains.
    EXPECT_EQ(controller->transcript().myInterim, QStringLiteral("but"));

    const QString meetingID = *controller->meetingID();
    stopMeeting();
    const auto stored = storedSegments(meetingID);
    // The screen joins both finals in one line, but they are stored as two segments. The interim
    // "but" is not stored.
    ASSERT_EQ(stored.size(), 2u);
    for (const TranscriptSegment& segment : stored) {
        EXPECT_EQ(segment.channel, AudioChannel::me);
        EXPECT_FALSE(segment.speaker);
    }
}

TEST_F(EventFlowTest, EchoOfTheMeetingInTheMicrophoneIsDroppedAndCounted)
{
    startMeeting(MicrophoneOptions{false});
    // The remote line has to be there first, as the microphone's text is compared with what the
    // meeting said.
    remoteClient().say(speech(QStringLiteral("We will ship the release on Friday afternoon."), 10.0, 13.0));
    ASSERT_TRUE(waitForLines(1));
    // The same words at nearly the same time, 10.2 to 13.1 s against 10.0 to 13.0 s. Case and the
    // final full stop differ, so the match cannot be one of exact text.
    microphoneClient().say(speech(QStringLiteral("we will ship the release on friday afternoon"), 10.2, 13.1, true,
                                  std::nullopt));
    microphoneClient().say(speech(QStringLiteral("Sounds good to me."), 14.0, 15.0, true, std::nullopt));
    // The second fragment alone is shown, so the echo has been taken out before the meeting is
    // stopped.
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().myInterim == QStringLiteral("Sounds good to me."); }));
    const QString meetingID = *controller->meetingID();
    stopMeeting();
    EXPECT_EQ(storedTexts(meetingID),
              (QStringList{"We will ship the release on Friday afternoon.", "Sounds good to me."}));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("Echo check removed 1 microphone fragment(s)")));
}

TEST_F(EventFlowTest, LatestTexts)
{
    startMeeting(MicrophoneOptions{false});
    // Empty until the first line arrives, so callers have to handle a missing value.
    EXPECT_FALSE(controller->latestRemoteText());
    EXPECT_FALSE(controller->latestFinalText());
    remoteClient().say(speech(QStringLiteral("What do you think?"), 0.0, 1.0));
    ASSERT_TRUE(waitForLines(1));
    microphoneClient().say(speech(QStringLiteral("I think so."), 1.5, 2.0, true, std::nullopt));
    // Starts three seconds after the previous fragment ended, yet both end up in one line, as the
    // count of two lines below shows.
    microphoneClient().say(speech(QStringLiteral("Definitely."), 5.0, 6.0, true, std::nullopt, true));
    ASSERT_TRUE(spinUntil([&] { return !controller->transcript().myInterim.isEmpty(); }));
    stopMeeting(); // lets the held lines through
    ASSERT_EQ(controller->transcript().lines().size(), 2u);
    EXPECT_EQ(controller->latestRemoteText(), QStringLiteral("What do you think?"));
    // The latest final text is the whole joined line of the microphone, not just its last
    // fragment. The latest remote text is not changed by it.
    EXPECT_EQ(controller->latestFinalText(), QStringLiteral("I think so. Definitely."));
}

TEST_F(EventFlowTest, ARequestedCloseStartsNoReconnection)
{
    startMeeting();
    // Ends the client's events without a loss, in contrast to lose() in the tests below.
    remoteClient().end();
    // Five times the 20 ms reconnection wait, so an attempt would have shown up in clients or
    // delaysAsked.
    spinFor(100ms);
    EXPECT_EQ(controller->state(), State::running());
    EXPECT_EQ(clients.size(), 1u);
    EXPECT_TRUE(delaysAsked.empty());
}

// --- Reconnection ---------------------------------------------------------------------------

struct ReconnectCase {
    // Used as the suffix of the test's name, so it has to be unique in the table.
    const char* name;
    AudioChannel lane;
    std::vector<std::exception_ptr> failures; // of the attempts, in order
    // Remote lane: the session state at the end; microphone lane: the status.
    std::optional<State> state;
    // Each case sets one of state and microphone, the one that belongs to its lane. The test
    // dereferences it without asking.
    std::optional<MicrophoneStatus> microphone;
    // The number of attempts expected in all, the successful one included. A case recovers when it
    // has fewer failures than attempts: 2 failures and 3 attempts recover, 8 and 8 give up.
    int attempts;
};

std::vector<std::exception_ptr> timesOut(int count)
{
    // The entries share one exception object, which is enough since it is only rethrown or
    // described.
    return std::vector<std::exception_ptr>(std::size_t(count),
                                           std::make_exception_ptr(SpeechProviderError::connectionTimedOut()));
}

// Must stay above reconnectCases: objects at namespace scope are initialised in the order they are
// written, and the table copies this text.
const QString rejectedText = QStringLiteral("Deepgram rejected the API key. Check it in Settings → Transcription.");

class ReconnectTest : public SessionFixture, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectTest, ALostConnectionIsMadeAgainOrGivenUp)
{
    const ReconnectCase& c = GetParam();
    startMeeting(MicrophoneOptions{false});
    const QString meetingID = *controller->meetingID();
    // Queued after the start, so the first connections succeed and the failures meet the attempts
    // to reconnect.
    for (const std::exception_ptr& failure : c.failures)
        connectErrors.push_back(failure);
    // Forgets the states of the start, so that the list compared below begins with the loss.
    states.clear();
    // The reference stays valid after the lane has moved on, as the fixture keeps each client it
    // made until the test ends.
    FakeSpeechProvider& lost = c.lane == AudioChannel::remote ? remoteClient() : microphoneClient();
    // Said just before the loss and still expected in the database at the end, whether the lane
    // recovers or not.
    lost.say(speech(QStringLiteral("Said before the loss."), 0.0, 1.0, true, std::nullopt));
    lost.lose(QStringLiteral("Connection reset by peer"));

    const QString channel = toRaw(c.lane);
    // Two timeouts with three attempts give true. One rejected key with one attempt gives false.
    const bool recovers = int(c.failures.size()) < c.attempts;
    std::vector<State> expectedStates;
    if (c.lane == AudioChannel::remote) {
        // For three attempts the list is reconnecting 1, 2 and 3, followed by the final state. A
        // skipped or repeated state would fail the comparison.
        for (int n = 1; n <= c.attempts; ++n)
            expectedStates.push_back(State::reconnecting(n));
        expectedStates.push_back(*c.state);
        // A failed session is torn down: nothing captures any more.
        ASSERT_TRUE(spinUntil([&] { return states == expectedStates && anyCaptureRunning() == recovers; }))
            << controller->state().message.toStdString();
    } else {
        // A lane that recovers ends with the status it had before the loss, so the status alone
        // could match at once. The second client shows that the reconnection has really taken
        // place.
        ASSERT_TRUE(spinUntil([&] {
            return controller->microphoneStatus() == *c.microphone
                && (!recovers || clientsOf(AudioChannel::me).size() == 2);
        })) << controller->microphoneStatus().message.toStdString();
        EXPECT_EQ(controller->state(), State::running()) << "the microphone never changes the session state";
        EXPECT_TRUE(states.empty());
    }
    {
        // The fixture's delay callback writes the list under the same mutex.
        std::lock_guard lock(delayMutex);
        // A delay is asked for before the first attempt too, and no further one once the lane has
        // given up. A rejected key gives just {1}.
        std::vector<int> expected;
        for (int n = 1; n <= c.attempts; ++n)
            expected.push_back(n);
        EXPECT_EQ(delaysAsked, expected);
    }

    const QStringList lines = diagnostics();
    EXPECT_TRUE(lines.contains(QStringLiteral("Connection lost (") + channel
                               + QStringLiteral(": Connection reset by peer); reconnecting")));
    const QStringList failedAttempts = diagnosticsStartingWith(QStringLiteral("Reconnect ") + channel + " attempt ");
    ASSERT_EQ(failedAttempts.size(), qsizetype(c.failures.size()));
    // Attempts are numbered from 1 while the list starts at 0, hence i + 1. The reason after the
    // colon is left open.
    for (qsizetype i = 0; i < failedAttempts.size(); ++i)
        EXPECT_TRUE(failedAttempts[i].startsWith(QStringLiteral("Reconnect %1 attempt %2 failed: ").arg(channel).arg(i + 1)));
    if (recovers) {
        EXPECT_TRUE(lines.contains(QStringLiteral("Reconnected %1 on attempt %2").arg(channel).arg(c.attempts)));
        // The new connection carries the captions on.
        FakeSpeechProvider& now = c.lane == AudioChannel::remote ? remoteClient() : microphoneClient();
        // Makes sure the following speech goes to the new client: the old one would be returned if
        // no other had connected.
        EXPECT_NE(&now, &lost);
        // The times start at 0 again, as they count from the new connection's own beginning.
        now.say(speech(QStringLiteral("Said after the reconnection."), 0.0, 1.0, true, std::nullopt));
        // Gives the event time to arrive before the stop. There is no common condition to wait
        // for: a remote final becomes a line at once, a microphone final is held.
        spinFor(50ms);
    }
    if (c.lane == AudioChannel::me && c.microphone->kind == MicrophoneStatus::Kind::failed) {
        EXPECT_TRUE(lines.contains(QStringLiteral("Microphone off: ") + c.microphone->message));
    }

    // A failed remote lane has already ended the session, so there is nothing to stop, and the
    // finished callback tells when the meeting is closed.
    if (controller->state().isActive())
        stopMeeting();
    else
        ASSERT_TRUE(spinUntil([&] { return !finished.empty(); }));
    const auto row = storedMeeting(meetingID);
    // Only a failed session leaves the meeting interrupted. When just the microphone gave up,
    // state is empty and the meeting counts as completed.
    EXPECT_EQ(row->status, c.state && c.state->kind == State::Kind::failed ? Meeting::Status::interrupted
                                                                          : Meeting::Status::completed);
    QStringList expectedStored{"Said before the loss."};
    if (recovers)
        expectedStored.append(QStringLiteral("Said after the reconnection."));
    EXPECT_EQ(storedTexts(meetingID), expectedStored);
}

// A rejected key, 401 or 403, ends the lane after one attempt because trying again cannot help.
// Timeouts are tried again up to the eighth attempt.
const ReconnectCase reconnectCases[] = {
    {"RemoteComesBack", AudioChannel::remote, {}, State::running(), std::nullopt, 1},
    {"RemoteComesBackOnTheThirdAttempt", AudioChannel::remote, timesOut(2), State::running(), std::nullopt, 3},
    {"RemoteKeyRejected", AudioChannel::remote,
     {std::make_exception_ptr(SpeechProviderError::handshakeFailed(401))}, State::failed(rejectedText),
     std::nullopt, 1},
    {"RemoteGivesUpAfterEight", AudioChannel::remote, timesOut(8),
     State::failed(ReconnectionError::gaveUp(AudioChannel::remote, 8).description()), std::nullopt, 8},
    {"MicrophoneComesBack", AudioChannel::me, {}, std::nullopt, MicrophoneStatus::live(false), 1},
    {"MicrophoneKeyRejected", AudioChannel::me,
     {std::make_exception_ptr(SpeechProviderError::handshakeFailed(403))}, std::nullopt,
     MicrophoneStatus::failed(rejectedText), 1},
    {"MicrophoneGivesUpAfterEight", AudioChannel::me, timesOut(8), std::nullopt,
     MicrophoneStatus::failed(ReconnectionError::gaveUp(AudioChannel::me, 8).description()), 8},
};

INSTANTIATE_TEST_SUITE_P(Lanes, ReconnectTest, ::testing::ValuesIn(reconnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReconnectionErrorText, SaysWhichCaptionsStoppedAndWhy)
{
    EXPECT_EQ(ReconnectionError::gaveUp(AudioChannel::remote, 8).description(),
              QStringLiteral("Lost the connection to Deepgram and could not reconnect after 8 attempts."));
    EXPECT_EQ(ReconnectionError::gaveUp(AudioChannel::me, 8).description(),
              QStringLiteral("Microphone captions stopped: could not reconnect to Deepgram after 8 attempts."));
}

// A network blip drops both connections at once, in either order: both lanes come
// back, and the microphone does not stay "live" on a dead connection.
class NetworkBlipTest : public SessionFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(NetworkBlipTest, BothLanesReconnect)
{
    const bool remoteFirst = GetParam();
    startMeeting(MicrophoneOptions{true});
    // Both references are taken before the first loss. Afterwards the same calls could already
    // return a new client.
    FakeSpeechProvider& remote = remoteClient();
    FakeSpeechProvider& mine = microphoneClient();
    if (remoteFirst) {
        remote.lose(QStringLiteral("Network is unreachable"));
        mine.lose(QStringLiteral("Network is unreachable"));
    } else {
        mine.lose(QStringLiteral("Network is unreachable"));
        remote.lose(QStringLiteral("Network is unreachable"));
    }
    // Both lanes begin running and live, so the statuses alone could match before the losses are
    // noticed. Two clients in each lane show that both were replaced.
    ASSERT_TRUE(spinUntil([&] {
        return clientsOf(AudioChannel::remote).size() == 2 && clientsOf(AudioChannel::me).size() == 2
            && controller->state() == State::running() && controller->microphoneStatus() == MicrophoneStatus::live(true);
    })) << "microphone " << int(controller->microphoneStatus().kind);
    const QStringList lines = diagnostics();
    EXPECT_TRUE(lines.contains(QStringLiteral("Reconnected remote on attempt 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Reconnected me on attempt 1")));

    // Audio reaches the new connections.
    deliverChunks(*microphones.back(), 3);
    // Counts the new client's chunks only, so none of the three may have gone to the lost one.
    ASSERT_TRUE(spinUntil([&] { return microphoneClient().sent().size() == 3; }));
    microphoneClient().say(speech(QStringLiteral("Can you hear me now?"), 0.0, 1.0, true, std::nullopt));
    const QString meetingID = *controller->meetingID();
    // The final is still held here. It is enough that it has arrived, as the stop lets it through
    // to the database.
    ASSERT_TRUE(spinUntil([&] { return !controller->transcript().myInterim.isEmpty(); }));
    stopMeeting();
    EXPECT_EQ(storedTexts(meetingID), QStringList{"Can you hear me now?"});
}

INSTANTIATE_TEST_SUITE_P(Order, NetworkBlipTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "RemoteFirst" : "MicrophoneFirst"; });

TEST_F(EventFlowTest, ARemoteLossDuringTheStartIsReconnectedOnceRunning)
{
    makeController();
    // Set before the start, because the factory looks at it when it makes the source. The meeting
    // then stays in its starting state until the gates are opened.
    holdCaptureStarts = true;
    controller->start(project, configuration);
    ASSERT_TRUE(spinUntil([&] { return captures.size() == 1 && captures[0]->startCalls == 1; }));
    remoteClient().lose(QStringLiteral("Connection reset by peer"));
    spinFor(50ms);
    // The loss is noted but must not change the state while the meeting is still starting. It is
    // acted on once the meeting runs.
    EXPECT_EQ(controller->state(), State::starting());
    for (Gate& g : gates)
        g.open();
    ASSERT_TRUE(spinUntil([&] {
        return clientsOf(AudioChannel::remote).size() == 2 && controller->state() == State::running();
    }));
    // Searched for and not compared as a whole list, since the states of the start are recorded
    // here too.
    EXPECT_TRUE(std::find(states.begin(), states.end(), State::reconnecting(1)) != states.end());
    // Delivered to the source that was there before the loss: reconnecting replaces the client,
    // not the capture.
    deliverChunks(*captures[0], 4);
    ASSERT_TRUE(spinUntil([&] { return remoteClient().sent().size() == 4; })) << "the audio goes to the new connection";
}

// --- A pause counts once per lane ------------------------------------------------------------

// A connection made again during a pause gets its first audio after the resume:
// its times count from there, not from when it was made (which would put every
// later line early by the rest of the pause) nor with the pause added again.
class PausedReconnectTest : public SessionFixture, public ::testing::WithParamInterface<AudioChannel> {};

TEST_P(PausedReconnectTest, LaterSpeechLandsWhereItWasSaid)
{
    const AudioChannel lane = GetParam();
    startMeeting(MicrophoneOptions{false});
    // 500 ms go in as 50 buffers of 10 ms and come out as the 5 chunks awaited below, so the lane
    // sends 100 ms at a time.
    deliverAudio(lane == AudioChannel::remote ? *captures.back() : *microphones.back(), 500);
    FakeSpeechProvider& first = lane == AudioChannel::remote ? remoteClient() : microphoneClient();
    ASSERT_TRUE(spinUntil([&] { return first.sent().size() == 5; })); // nothing left queued for the next connection
    controller->pause();
    // The loss comes 400 ms into the pause, and another 300 ms pass after the new connection is
    // made. Counting from the connection would place the speech some 300 ms early, adding the
    // pause again some 700 ms late. Both lie far outside the bounds checked at the end.
    spinFor(400ms);
    (lane == AudioChannel::remote ? remoteClient() : microphoneClient()).lose(QStringLiteral("Connection reset"));
    ASSERT_TRUE(spinUntil([&] { return clientsOf(lane).size() == 2; }));
    // The reconnection must lead back to the paused state and not set the meeting running.
    ASSERT_TRUE(spinUntil([&] {
        return controller->state() == State::paused() && controller->microphoneStatus().kind == MicrophoneStatus::Kind::live;
    }));
    spinFor(300ms);
    controller->resume();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
    // The first buffer after the resume holds 10 ms of audio that ends when it is
    // handed on: between these two stamps.
    FakeCaptureSource& source = lane == AudioChannel::remote ? *captures.back() : *microphones.back();
    const QDateTime deliveredFrom = QDateTime::currentDateTimeUtc();
    // The buffer has to be accepted, as the two stamps around it would mean nothing otherwise. 320
    // bytes are 160 samples, 10 ms.
    ASSERT_TRUE(source.deliver(QByteArray(320, '\0')));
    const QDateTime deliveredBy = QDateTime::currentDateTimeUtc();
    // Together with the first 10 ms this makes one second, which gives the 10 chunks awaited
    // below.
    deliverAudio(source, 990);
    FakeSpeechProvider& now = lane == AudioChannel::remote ? remoteClient() : microphoneClient();
    ASSERT_TRUE(spinUntil([&] { return now.sent().size() == 10; }));

    // The new connection's first second of audio began at the resume.
    now.say(speech(QStringLiteral("First words after the break."), 0.0, 1.0, true, std::nullopt));
    const QString meetingID = *controller->meetingID();
    spinFor(50ms);
    stopMeeting();
    const auto stored = storedSegments(meetingID);
    ASSERT_EQ(stored.size(), 1u);
    // The meeting's timeline begins at the row's start; a millisecond covers rounding.
    const QDateTime startedAt = storedMeeting(meetingID)->startedAt;
    // The buffer's audio began 10 ms before it was delivered. If the stamps lie 900 and 902 ms
    // after the meeting's start, startMs must be between 889 and 893.
    const qint64 earliest = startedAt.msecsTo(deliveredFrom) - 10 - 1;
    const qint64 latest = startedAt.msecsTo(deliveredBy) - 10 + 1;
    EXPECT_GE(stored[0].startMs, earliest) << "early by " << earliest - stored[0].startMs << " ms";
    EXPECT_LE(stored[0].startMs, latest) << "late by " << stored[0].startMs - latest << " ms";
}

// The tests are named after the raw channel names, which also appear in the diagnostics lines.
INSTANTIATE_TEST_SUITE_P(Lanes, PausedReconnectTest, ::testing::Values(AudioChannel::remote, AudioChannel::me),
                         [](const auto& info) { return std::string(toRaw(info.param).toStdString()); });

} // namespace
