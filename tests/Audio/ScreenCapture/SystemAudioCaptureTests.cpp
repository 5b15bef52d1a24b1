/*
 * Runs system audio capture against a real PulseAudio test server and checks what arrives, what is
 * being recorded and what is reported. A fixture starts a server with the devices a test needs, a
 * capture hands its audio and stop events to a CapturedAudio, and diagnostics go to a shared line
 * collector. Tests then play files into sinks or change, remove and kill things, and compare the
 * server's list of recordings with the audio received. Since changes take effect later on other
 * threads, conditions are polled with a time limit, while absence is checked after a fixed wait.
 * One last test runs without a server.
 */
#include "Audio/AudioConverter/PCMConverter.h"
#include "Audio/Microphone/MicrophoneCapture.h"
#include "Audio/ScreenCapture/AudioCaptureError.h"
#include "Audio/ScreenCapture/SystemAudioCapture.h"
#include "support/AsyncTest.h"
#include "support/CapturedAudio.h"
#include "support/PulseTestServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString meet = QStringLiteral("meet");
const QString microphone = QStringLiteral("microphone");

// Diagnostics lines, from whichever thread reports them.
class Lines {
public:
    // The returned function keeps a pointer to this object, so the object must outlive whatever
    // reports into it. In the tests the capture is a local of the test body and is gone before the
    // fixture's members.
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        };
    }
    QStringList all() const
    {
        // The list is copied while the lock is held, so the caller can go through it while further
        // lines come in.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

class SystemAudioCaptureTest : public ::testing::Test {
protected:
    // An output "meet" (the default) and a microphone; fixtures that need other
    // devices start their own.
    void SetUp() override
    {
        startServer(PulseTestServer::output(meet, QStringLiteral("Meeting"))
                        + PulseTestServer::microphone(microphone, QStringLiteral("Microphone")),
                    meet);
    }

    // A skip or failure here ends the test before its body (gtest checks after SetUp).
    void startServer(const QStringList& modules, const QString& defaultSink)
    {
        // The modules are loaded first because defaultSink names one of the sinks they create.
        START_PULSE_OR_SKIP(server, modules);
        server.pactl({QStringLiteral("set-default-sink"), defaultSink});
    }

    // The report function is set before the capture starts, so lines from the connecting phase are
    // collected too. The sink is woken only once start() has completed, and it is looked up from
    // the server, so the helper also serves fixtures whose default is not "meet".
    void start(SystemAudioCapture& capture, CapturedAudio& into)
    {
        capture.setReport(lines.sink());
        await(capture.start(into.audioHandler(), into.stopHandler()));
        server.wakeSink(server.defaultSink());
    }

    // How loud `into` heard `file` played into `sink`.
    float heard(CapturedAudio& into, const QString& file, const QString& sink)
    {
        // Only bytes after this mark are measured, so earlier sound in the same buffer cannot
        // raise the level.
        const qsizetype mark = into.size();
        server.play(file, sink);
        // The condition never holds, so this is simply a wait of the full 300 ms; the same idiom
        // is used below wherever a test must let time pass.
        spinUntil([] { return false; }, 300); // the tail is still on its way
        return peakLevel(into.bytesSince(mark));
    }

    // Members are destroyed in reverse order, so the server outlives the buffers and lines
    // declared after it.
    PulseTestServer server;
    CapturedAudio captured;
    Lines lines;
};

TEST_F(SystemAudioCaptureTest, SpeechPlayedToTheOutputArrives)
{
    const QString speech = server.speechFile(QStringLiteral("Good morning."));
    SystemAudioCapture capture;
    start(capture, captured);
    // PulseAudio gives each sink a source named after it with ".monitor" added, so recording the
    // output "meet" shows up as "meet.monitor".
    EXPECT_EQ(server.recordings(), QStringList{QStringLiteral("meet.monitor")});
    EXPECT_GT(heard(captured, speech, meet), 0.05f);
    await(capture.stop());
    // A sample takes two bytes, so an odd total would mean one had been cut in half.
    EXPECT_EQ(captured.bytes().size() % 2, 0);
    // The stop handler is for captures that end by themselves; a requested stop() must not call
    // it.
    EXPECT_EQ(captured.stopCount(), 0u);
    EXPECT_TRUE(server.recordings().isEmpty());
}

// Two tone bursts 1.000 s apart in the played file arrive 16000 samples apart: the
// rate is 16 kHz exactly, whatever the file's and the output's rates.
TEST_F(SystemAudioCaptureTest, AudioArrivesAtSixteenThousandSamplesPerSecond)
{
    // The file is at 22050 Hz, so it has to be resampled. The bursts begin at 200 and 1200 ms, and
    // the 1000 ms between them make 16000 samples at 16 kHz.
    const QString tone = server.toneFile(22050, {200, 1200}, 100, 1400);
    SystemAudioCapture capture;
    start(capture, captured);
    const qsizetype mark = captured.size();
    server.play(tone, meet);
    spinUntil([] { return false; }, 300);
    await(capture.stop());
    const std::vector<qsizetype> found = onsets(captured.bytesSince(mark), 8000);
    // An assertion that ends the test, because both elements are indexed next.
    ASSERT_EQ(found.size(), 2u);
    // One sample of tolerance is a sixteenth of a millisecond. Audio passed on at the file's own
    // rate would give 22050 here.
    EXPECT_NEAR(double(found[1] - found[0]), 16000.0, 1.0);
}

TEST_F(SystemAudioCaptureTest, SilenceHasLevelZero)
{
    SystemAudioCapture capture;
    start(capture, captured);
    // 8000 bytes are 4000 samples, a quarter of a second, so the level below is not taken from an
    // empty buffer.
    ASSERT_TRUE(spinUntil([&] { return captured.bytes().size() >= 8000; }, 5000));
    await(capture.stop());
    // Compared exactly: even the faintest noise added on the way would fail.
    EXPECT_EQ(PCMConverter::level(captured.bytes()), 0.0f);
}

TEST_F(SystemAudioCaptureTest, NoAudioIsHandedOnOnceStopHasReturned)
{
    // Played in the background so that sound is still flowing when stop() is called; five
    // deliveries first show that the capture is well under way.
    server.playInBackground(server.speechFile(QStringLiteral("one two three four five six seven eight nine ten")), meet);
    SystemAudioCapture capture;
    start(capture, captured);
    ASSERT_TRUE(spinUntil([&] { return captured.calls() >= 5; }, 5000));
    await(capture.stop());
    // Counted after stop() has returned, so deliveries made while it was still stopping are
    // allowed.
    const int callsAtStop = captured.calls();
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(captured.calls(), callsAtStop);
}

// stop() may come at any point of a start() still connecting: once it has
// returned nothing is recorded and nothing is handed on, and the capture can start
// again.
TEST_F(SystemAudioCaptureTest, StopDuringStartLeavesNothingRunning)
{
    SystemAudioCapture capture;
    // With 0 the stop follows start() at once; the longer delays let the connection get further,
    // so that the stop meets it at different stages. One capture goes through all of them, so each
    // round also depends on the one before having cleaned up.
    for (int delayMs : {0, 1, 5, 20, 60}) {
        SCOPED_TRACE(delayMs);
        CapturedAudio early;
        auto starting = capture.start(early.audioHandler(), early.stopHandler());
        if (delayMs > 0)
            spinUntil([] { return false; }, delayMs);
        await(capture.stop());
        const int callsAtStop = early.calls();
        EXPECT_TRUE(server.recordings().isEmpty());
        // An interrupted start() must still complete, and without an exception: being stopped is
        // no error. Awaiting it here also settles it before its buffer goes out of scope.
        EXPECT_NO_THROW(await(std::move(starting)));
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(early.calls(), callsAtStop);
        EXPECT_TRUE(server.recordings().isEmpty());
        EXPECT_EQ(early.stopCount(), 0u);
    }
    start(capture, captured);
    EXPECT_TRUE(spinUntil([&] { return captured.calls() >= 3; }, 5000));
    await(capture.stop());
}

TEST_F(SystemAudioCaptureTest, StopWhenIdleDoesNothingAndCaptureCanStartAgain)
{
    SystemAudioCapture capture;
    await(capture.stop());
    start(capture, captured);
    await(capture.stop());
    // The second call finds the capture already stopped and must return just as quietly.
    await(capture.stop());

    // A fresh buffer, so the three deliveries can only come from the second run.
    CapturedAudio again;
    start(capture, again);
    EXPECT_TRUE(spinUntil([&] { return again.calls() >= 3; }, 5000));
    await(capture.stop());
}

// The audio server is restarted (to mend a headset, or by an update): capture
// waits for it and records the default output again, with one line and no stop.
TEST_F(SystemAudioCaptureTest, ARestartedServerIsRecordedAgain)
{
    SystemAudioCapture capture;
    start(capture, captured);
    EXPECT_GT(heard(captured, server.speechFile(QStringLiteral("Before the restart.")), meet), 0.05f);

    ASSERT_TRUE(server.restart());
    // Compared with the complete list, so a second recording of the same monitor would keep the
    // condition false as well.
    ASSERT_TRUE(spinUntil([&] { return server.recordings() == QStringList{meet + QStringLiteral(".monitor")}; }, 10000))
        << server.recordings().join(' ').toStdString();
    // start() woke the sink on the server before the restart; the new server's sink needs it
    // again.
    server.wakeSink(meet);
    EXPECT_GT(heard(captured, server.speechFile(QStringLiteral("After the restart.")), meet), 0.05f);
    EXPECT_EQ(captured.stopCount(), 0u);

    QStringList again;
    // Only lines with this beginning are counted, so other diagnostics do not disturb the check
    // for exactly one.
    for (const QString& line : lines.all()) {
        if (line.startsWith(QStringLiteral("System audio: the audio server went away")))
            again << line;
    }
    ASSERT_EQ(again.size(), 1) << lines.all().join('\n').toStdString();
    // The anchors make the whole line count. It must give a reason in the brackets, the output's
    // description rather than its name "meet", and a time with one decimal, such as "2.3 s".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^System audio: the audio server went away \\(.+\\); recording "
                                                  "“Meeting” again after \\d+\\.\\d s$"))
                    .match(again[0])
                    .hasMatch())
        << again[0].toStdString();
    await(capture.stop());
    EXPECT_TRUE(server.recordings().isEmpty());
}

TEST_F(SystemAudioCaptureTest, AServerThatDoesNotComeBackStopsCaptureWithTheReason)
{
    // How long to wait for a lost server, cut to one second here so the test need not sit through
    // the default.
    SystemAudioCapture capture(std::chrono::milliseconds(1000));
    start(capture, captured);
    ASSERT_TRUE(spinUntil([&] { return captured.calls() >= 1; }, 5000));
    server.kill();
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(spinUntil([&] { return captured.stopCount() >= 1; }, 10000));
    // 900 rather than 1000, because the clock starts only after kill() has returned, when part of
    // the wait may already be over.
    EXPECT_GE(waited.elapsed(), 900) << "it gave up without waiting for the server";
    const auto error = captured.firstStopError<AudioCaptureError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::stopped);
    EXPECT_FALSE(error->reason().isEmpty());
    EXPECT_EQ(error->description(), QStringLiteral("System audio capture stopped: ") + error->reason());
    // The loss is reported through the stop handler alone; a diagnostics line is for a recording
    // that was resumed.
    EXPECT_TRUE(lines.all().isEmpty()) << lines.all().join('\n').toStdString();
    await(capture.stop());
    // Stopping a capture that has already ended by itself must not report a second stop.
    EXPECT_EQ(captured.stopCount(), 1u);
}

// A stop while the server is away ends the wait: nothing is recorded when it
// comes back, and nothing is reported.
TEST_F(SystemAudioCaptureTest, AStopWhileTheServerIsAwayEndsTheWait)
{
    SystemAudioCapture capture;
    start(capture, captured);
    ASSERT_TRUE(spinUntil([&] { return captured.calls() >= 1; }, 5000));
    server.kill();
    // Time for the capture to notice the loss and begin waiting. It must stay well below the
    // capture's default limit, or the capture would give up and report a stop first.
    spinFor(400ms);
    await(capture.stop());
    ASSERT_TRUE(server.restart());
    // A wait that had outlived stop() would find the server in this second and begin recording
    // again.
    spinFor(1000ms);
    EXPECT_TRUE(server.recordings().isEmpty());
    EXPECT_EQ(captured.stopCount(), 0u);
    EXPECT_TRUE(lines.all().isEmpty()) << lines.all().join('\n').toStdString();
}

TEST_F(SystemAudioCaptureTest, ServerWithoutAnOutputHasNothingToRecord)
{
    // Given a module's name instead of an index, pactl unloads every instance of it, so no null
    // sink is left.
    server.pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")});
    SystemAudioCapture capture;
    try {
        // Called directly, not through the fixture's start(), which goes on to wake a default sink
        // that does not exist here.
        await(capture.start(captured.audioHandler(), captured.stopHandler()));
        FAIL() << "start succeeded without an output";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::noDisplay);
        EXPECT_EQ(error.description(), QStringLiteral("No sound output available for PulseAudio."));
    }
    await(capture.stop());
    EXPECT_EQ(captured.calls(), 0);
    EXPECT_TRUE(server.recordings().isEmpty());
}

// Speakers and a headset, and a microphone; the user switches and unplugs outputs
// during a meeting while both lanes record.
class SystemAudioDeviceChangeTest : public SystemAudioCaptureTest {
protected:
    // Replaces the base SetUp() without calling it, so only this set of devices is loaded.
    void SetUp() override
    {
        // Speakers first: with equal standing the server falls back to the oldest output.
        startServer(PulseTestServer::output(QStringLiteral("speakers"), QStringLiteral("Speakers"))
                        + PulseTestServer::output(QStringLiteral("headset"), QStringLiteral("Headset"))
                        + PulseTestServer::microphone(microphone, QStringLiteral("Microphone")),
                    QStringLiteral("speakers"));
    }
};

TEST_F(SystemAudioDeviceChangeTest, SwitchedDefaultOutputIsFollowed)
{
    const QString speech = server.speechFile(QStringLiteral("Next week."));
    SystemAudioCapture capture;
    start(capture, captured);
    ASSERT_EQ(server.recordings(), QStringList{QStringLiteral("speakers.monitor")});

    server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
    ASSERT_TRUE(spinUntil([&] { return server.recordings() == QStringList{QStringLiteral("headset.monitor")}; }, 5000))
        << server.recordings().join(' ').toStdString();
    server.wakeSink(QStringLiteral("headset"));
    // The line uses the devices' descriptions, “Speakers” and “Headset”, not the lower-case sink
    // names given to pactl.
    EXPECT_EQ(lines.all(),
              QStringList{QStringLiteral("System audio: following the default output from “Speakers” to “Headset”")});
    EXPECT_GT(heard(captured, speech, QStringLiteral("headset")), 0.05f);
    // Exactly zero for the old output shows that the recording moved and did not merely gain a
    // second source.
    EXPECT_EQ(heard(captured, speech, QStringLiteral("speakers")), 0.0f);
    EXPECT_EQ(captured.stopCount(), 0u);
    await(capture.stop());
    EXPECT_TRUE(server.recordings().isEmpty());
}

// The server would carry a recording of a removed output on to its default input,
// the microphone, and the user's own voice would be captioned as the others'.
TEST_F(SystemAudioDeviceChangeTest, RemovedOutputIsFollowedToTheNewDefaultOutputNeverToTheMicrophone)
{
    // Made the default before the capture starts, so the output being recorded is the one removed
    // later.
    server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("headset")});
    const QString others = server.speechFile(QStringLiteral("Hello."));
    const QString mine = server.speechFile(QStringLiteral("Yes."));
    SystemAudioCapture capture;
    start(capture, captured);
    CapturedAudio me;
    MicrophoneCapture mic(false);
    await(mic.start(me.audioHandler(), me.stopHandler()));
    ASSERT_EQ(server.recordings(), (QStringList{QStringLiteral("headset.monitor"), microphone}));

    server.unloadDevice(QStringLiteral("headset"));
    // The whole list must match: a second "microphone" entry, which is how a recording carried
    // over by the server would show, keeps this false.
    ASSERT_TRUE(spinUntil(
        [&] { return server.recordings() == QStringList{microphone, QStringLiteral("speakers.monitor")}; }, 5000))
        << server.recordings().join(' ').toStdString();
    EXPECT_EQ(server.defaultSink(), QStringLiteral("speakers"));
    server.wakeSink(QStringLiteral("speakers"));
    EXPECT_EQ(lines.all(),
              QStringList{QStringLiteral("System audio: following the default output from “Headset” to “Speakers”")});

    // Each voice on its own lane.
    const qsizetype myMark = me.size();
    EXPECT_GT(heard(captured, others, QStringLiteral("speakers")), 0.05f);
    EXPECT_EQ(peakLevel(me.bytesSince(myMark)), 0.0f);
    const qsizetype othersMark = captured.size();
    EXPECT_GT(heard(me, mine, PulseTestServer::voiceSink(microphone)), 0.05f);
    EXPECT_EQ(peakLevel(captured.bytesSince(othersMark)), 0.0f);

    EXPECT_EQ(captured.stopCount(), 0u);
    await(mic.stop());
    await(capture.stop());
    EXPECT_TRUE(server.recordings().isEmpty());
}

// No sink may remain here, so the microphone is a source of its own rather than
// one made from a sink's monitor.
class SystemAudioLastOutputTest : public SystemAudioCaptureTest {
protected:
    void SetUp() override
    {
        startServer(PulseTestServer::output(meet, QStringLiteral("Meeting"))
                        + QStringList{QStringLiteral("module-null-source source_name=microphone description=Microphone")},
                    meet);
        // Makes the microphone the place where the server would carry a recording whose output is
        // gone, which is the case under test.
        server.pactl({QStringLiteral("set-default-source"), microphone});
    }
};

TEST_F(SystemAudioLastOutputTest, RemovedLastOutputStopsCaptureWithTheReason)
{
    SystemAudioCapture capture;
    start(capture, captured);
    ASSERT_TRUE(spinUntil([&] { return captured.calls() >= 1; }, 5000));
    server.unloadDevice(meet);
    ASSERT_TRUE(spinUntil([&] { return captured.stopCount() >= 1; }, 5000));
    const auto error = captured.firstStopError<AudioCaptureError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::stopped);
    // The reason still names the output by its description, although the device no longer exists
    // by then.
    EXPECT_EQ(error->description(), QStringLiteral("System audio capture stopped: the sound output “Meeting” was removed"));
    // Nothing goes on recording, least of all the microphone.
    EXPECT_TRUE(server.recordings().isEmpty());
    const int callsAfterStop = captured.calls();
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(captured.calls(), callsAfterStop);
    await(capture.stop());
    EXPECT_EQ(captured.stopCount(), 1u);
}

// Uses no fixture, so no test server is started for it.
TEST(SystemAudioCaptureWithoutServerTest, StartSaysTheAudioServerCannotBeReached)
{
    QTemporaryDir empty;
    const QByteArray previous = qgetenv("PULSE_SERVER");
    // A socket path inside a new, empty directory, so nothing can be listening there. The variable
    // holds for the whole process, which is why the earlier value is put back at the end.
    qputenv("PULSE_SERVER", ("unix:" + empty.path() + "/no-server").toUtf8());
    SystemAudioCapture capture;
    CapturedAudio captured;
    // The second round shows that a failed start() leaves the capture able to try again and to
    // fail with the same error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            await(capture.start(captured.audioHandler(), captured.stopHandler()));
            // FAIL() would return from the test here and skip restoring the variable below, so the
            // failure is only recorded.
            ADD_FAILURE() << "start succeeded without a server";
        } catch (const AudioCaptureError& error) {
            EXPECT_EQ(error.kind(), AudioCaptureError::Kind::permissionDenied);
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("The audio server cannot be reached.")));
            EXPECT_FALSE(error.description().contains(QStringLiteral("System Settings")));
        }
    }
    await(capture.stop());
    qputenv("PULSE_SERVER", previous);
}

} // namespace
