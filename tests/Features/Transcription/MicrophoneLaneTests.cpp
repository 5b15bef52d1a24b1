// The optional second lane for the user's own voice: every problem of it switches
// the microphone off and leaves the meeting's captions running.
#include "Audio/Microphone/MicrophoneError.h"
#include "SessionFixture.h"
#include "Transcription/Deepgram/SpeechProviderError.h"

#include <QtEndian>

namespace {

// 100 ms of a loud square wave.
QByteArray loudChunk()
{
    // Gives 1600 samples of two bytes, 3200 bytes in all. As that is 100 ms, a millisecond holds
    // 16 samples, and the sign flips every 10 samples. Tests turn chunk counts into seconds on
    // this basis: 5 chunks are 0.5 s.
    QByteArray data;
    for (int i = 0; i < 1600; ++i) {
        char le[2];
        // Written byte by byte as little endian, so the chunk is the same whatever the byte order
        // of the machine that runs the test.
        qToLittleEndian<qint16>(i % 20 < 10 ? 12000 : -12000, le);
        data.append(le, 2);
    }
    return data;
}

class MicrophoneLaneTest : public SessionFixture {};

struct EchoCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    bool echoCancellation;
    // The end of the "Session started" line, from just after "microphone=".
    QString diagnostics;
};

class MicrophoneEchoTest : public SessionFixture, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(MicrophoneEchoTest, GoesLiveWithASecondConnectionWithoutSpeakerSeparation)
{
    const EchoCase& c = GetParam();
    // Returns once the microphone has left its starting status, so the status can be compared
    // directly below.
    startMeeting(MicrophoneOptions{c.echoCancellation});
    EXPECT_EQ(controller->microphoneStatus(), MicrophoneStatus::live(c.echoCancellation));
    ASSERT_EQ(microphoneOptionsSeen.size(), 1u);
    EXPECT_EQ(microphoneOptionsSeen[0], MicrophoneOptions{c.echoCancellation});
    // The microphone lane differs from the remote one in this flag alone. The fixture also tells
    // the two lanes' clients apart by it, so microphoneClient() would find nothing if the lane
    // asked for speaker separation.
    SpeechConfiguration expected = configuration;
    expected.diarize = false;
    EXPECT_EQ(microphoneClient().configuration(), expected);
    // One key is handed over for each client made: one for the remote lane and one for the
    // microphone.
    EXPECT_EQ(keys, (QStringList{"key", "key"}));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("Session started language=en model=nova-3 keyterms=2 microphone=")
                                       + c.diagnostics));

    // The chunks must be loud: the silent ones of deliverChunks() could not lift the level above
    // 0.1.
    for (int i = 0; i < 5; ++i)
        microphones[0]->deliver(loudChunk());
    ASSERT_TRUE(spinUntil([&] { return controller->microphoneLevel() > 0.1f; }));
    ASSERT_TRUE(spinUntil([&] { return microphoneClient().sent().size() == 5; }));

    stopMeeting();
    EXPECT_EQ(controller->microphoneStatus(), MicrophoneStatus::off());
    EXPECT_EQ(controller->microphoneLevel(), 0.0f);
    EXPECT_FALSE(anyCaptureRunning());
    EXPECT_TRUE(microphoneClient().isClosed());
    EXPECT_EQ(diagnosticsStartingWith(QStringLiteral("Session ended (me). Audio stats: produced=5 sent=5")).size(), 1);
    const auto usage = usageRows();
    ASSERT_EQ(usage.size(), 1u); // the remote lane sent nothing
    EXPECT_EQ(usage[0].purpose, QStringLiteral("transcription_mic"));
    // Five chunks of 100 ms are 0.5 s.
    EXPECT_DOUBLE_EQ(usage[0].audioSeconds, 0.5);
}

const EchoCase echoCases[] = {
    {"EchoCancellationOn", true, QStringLiteral("on echoCancellation=on")},
    {"EchoCancellationOff", false, QStringLiteral("on echoCancellation=unavailable")},
};

INSTANTIATE_TEST_SUITE_P(Options, MicrophoneEchoTest, ::testing::ValuesIn(echoCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartFailureCase {
    const char* name;
    // Runs before the meeting starts and queues the errors that the fixture's factories hand to
    // the next sources or clients they make.
    std::function<void(SessionFixture&)> arrange;
    QString message;
};

class MicrophoneStartFailureTest : public SessionFixture, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(MicrophoneStartFailureTest, SwitchesTheMicrophoneOffAndTheMeetingRunsOn)
{
    const StartFailureCase& c = GetParam();
    // startMeeting() keeps a controller that already exists. The errors queued after this point
    // still take effect, because the factories look at the queues only when they are called.
    makeController();
    c.arrange(*this);
    startMeeting(MicrophoneOptions{true});
    EXPECT_EQ(controller->microphoneStatus(), MicrophoneStatus::failed(c.message));
    EXPECT_EQ(controller->state(), State::running());
    // Written once the failed lane was finished.
    EXPECT_TRUE(spinUntil([&] {
        return diagnostics().contains(
            QStringLiteral("Session started language=en model=nova-3 keyterms=2 microphone=failed"));
    }));
    // Compares the whole list, so a second "Microphone off" line would fail the test as well.
    EXPECT_EQ(diagnosticsStartingWith(QStringLiteral("Microphone off: ")), QStringList{"Microphone off: " + c.message});

    // A caption that arrives after the failure shows that the remote lane still works, which the
    // running state alone would not prove.
    remoteClient().say(speech(QStringLiteral("The meeting goes on."), 0, 1));
    ASSERT_TRUE(waitForLines(1));
    stopMeeting();
    EXPECT_EQ(controller->microphoneStatus(), MicrophoneStatus::failed(c.message)); // kept until the next start
    EXPECT_TRUE(diagnosticsStartingWith(QStringLiteral("Session ended (me)")).isEmpty());
    EXPECT_FALSE(anyCaptureRunning());
    EXPECT_TRUE(usageRows().empty());
}

const StartFailureCase startFailureCases[] = {
    {"PermissionDenied",
     [](SessionFixture& f) {
         f.microphoneErrors.push_back(std::make_exception_ptr(MicrophoneError::permissionDenied()));
     },
     MicrophoneError::permissionDenied().description()},
    {"NoInputDevice",
     [](SessionFixture& f) { f.microphoneErrors.push_back(std::make_exception_ptr(MicrophoneError::noInputDevice())); },
     MicrophoneError::noInputDevice().description()},
    {"ConnectionRefused",
     [](SessionFixture& f) {
         // The remote lane connects first, then the microphone's connection fails.
         f.connectErrors.push_back(nullptr);
         // The queue is used up in the order the clients are made, so the null entry above lets
         // the remote lane connect and this error meets the second client.
         f.connectErrors.push_back(std::make_exception_ptr(SpeechProviderError::handshakeFailed(402)));
     },
     QStringLiteral("Deepgram account has no remaining credit.")},
};

INSTANTIATE_TEST_SUITE_P(Failures, MicrophoneStartFailureTest, ::testing::ValuesIn(startFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicrophoneLaneTest, AMicrophoneThatGoesAwayIsSwitchedOffOnceAndItsLinesAreKept)
{
    startMeeting(MicrophoneOptions{false});
    for (int i = 0; i < 7; ++i)
        microphones[0]->deliver(loudChunk());
    // Waits for all seven chunks to be sent, as the usage checked below depends on it: 7 x 100 ms
    // = 0.7 s.
    ASSERT_TRUE(spinUntil([&] { return microphoneClient().sent().size() == 7 && controller->microphoneLevel() > 0; }));
    // A final of the microphone is held back at first and shows up in myInterim, not among the
    // lines. The source goes away while this one is still held.
    microphoneClient().say(speech(QStringLiteral("One more thing"), 0.0, 1.0, true, std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return !controller->transcript().myInterim.isEmpty(); }));

    const MicrophoneError gone = MicrophoneError::noAudio(QStringLiteral("USB headset"));
    // The source ends with an error of its own accord, without the controller having asked it to
    // stop.
    microphones[0]->stopByItself(std::make_exception_ptr(gone));
    ASSERT_TRUE(spinUntil([&] { return controller->microphoneStatus() == MicrophoneStatus::failed(gone.description()); }));
    EXPECT_EQ(controller->microphoneLevel(), 0.0f);
    EXPECT_EQ(controller->state(), State::running());
    ASSERT_EQ(controller->transcript().lines().size(), 1u); // the held line was let through
    EXPECT_EQ(controller->transcript().lines()[0].text, QStringLiteral("One more thing"));
    ASSERT_TRUE(spinUntil([&] { return microphoneClient().isClosed(); }));

    // Counted once, when it was switched off.
    ASSERT_TRUE(spinUntil([&] { return !usageRows().empty(); }));
    const auto usage = usageRows();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].purpose, QStringLiteral("transcription_mic"));
    EXPECT_DOUBLE_EQ(usage[0].audioSeconds, 0.7);

    // Its connection dropping now starts nothing.
    const std::size_t clientCount = clients.size();
    microphoneClient().lose(QStringLiteral("Connection reset"));
    // 80 ms is four times the fixture's reconnection wait of 20 ms, long enough for a wrongly
    // started attempt to make a client.
    spinFor(80ms);
    EXPECT_EQ(clients.size(), clientCount);
    EXPECT_EQ(diagnosticsStartingWith(QStringLiteral("Microphone off: ")).size(), 1);

    const QString meetingID = *controller->meetingID();
    stopMeeting();
    EXPECT_EQ(controller->microphoneStatus(), MicrophoneStatus::failed(gone.description()));
    EXPECT_TRUE(diagnosticsStartingWith(QStringLiteral("Session ended (me)")).isEmpty());
    // Stopping the meeting must not count the lane's 0.7 s a second time.
    EXPECT_EQ(usageRows().size(), 1u);
    EXPECT_EQ(storedTexts(meetingID), QStringList{"One more thing"});
}

TEST_F(MicrophoneLaneTest, AMicrophoneThatCannotRestartAfterAPauseIsSwitchedOff)
{
    startMeeting(MicrophoneOptions{false});
    controller->pause();
    ASSERT_TRUE(spinUntil([&] { return !anyCaptureRunning(); }));
    // Queued only now: the microphone made at the start took nothing from the queue and ran. The
    // error goes to the next one made, which is the one for the resume.
    microphoneErrors.push_back(std::make_exception_ptr(MicrophoneError::failed(QStringLiteral("device busy"))));
    controller->resume();
    ASSERT_TRUE(spinUntil([&] { return controller->microphoneStatus().kind == MicrophoneStatus::Kind::failed; }));
    EXPECT_EQ(controller->microphoneStatus().message, MicrophoneError::failed(QStringLiteral("device busy")).description());
    EXPECT_EQ(controller->state(), State::running());
    // The meeting's own source has come back from the pause although the microphone has not.
    EXPECT_TRUE(captures.back()->isRunning());
}

} // namespace
