/*
 * Runs the microphone capture against a private audio server and checks what it records, what it
 * reports and how it ends. The fixture loads virtual devices into the server, collects the
 * captured audio in one object and the report lines in another, and the tests then play sounds,
 * change the default input or take devices and the server away. Captures work on a queue of their
 * own, so the tests wait with `spinUntil` for a line, a call or a stop. They also compare the
 * server's list of recordings, since a forgotten stream can't be seen from the audio alone.
 */
#include "Audio/AudioConverter/PCMConverter.h"
#include "Audio/Microphone/MicrophoneCapture.h"
#include "Audio/Microphone/MicrophoneError.h"
#include "Audio/ScreenCapture/SystemAudioCapture.h"
#include "support/AsyncTest.h"
#include "support/CapturedAudio.h"
#include "support/PulseTestServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lines the capture reports, from its queue. A test can hook a line to act
// on the capture's queue at that very point.
class ReportedLines {
public:
    // The returned function keeps a pointer to this object, so the object has to outlive the
    // capture it is given to.
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            std::function<void(const QString&)> hook;
            {
                std::lock_guard lock(m_mutex);
                m_lines << line;
                // The hook is copied under the lock and called after it is released. A hook that
                // reads `lines()` would otherwise lock the same mutex twice on one thread and
                // hang.
                hook = m_hook;
            }
            if (hook)
                hook(line);
        };
    }
    void setHook(std::function<void(const QString&)> hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    // Returns a copy, so a test can walk through the lines while the capture goes on adding to the
    // list.
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool has(const QString& line) const { return lines().contains(line); }
    int countStartingWith(const QString& prefix) const
    {
        int count = 0;
        for (const QString& line : lines())
            count += line.startsWith(prefix);
        return count;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    std::function<void(const QString&)> m_hook;
};

const QString microphone = QStringLiteral("microphone");
const QStringList meetOutput = PulseTestServer::output(QStringLiteral("meet"), QStringLiteral("Meeting"));

class MicrophoneCaptureTest : public ::testing::Test {
protected:
    // A pipe source: the input delivers exactly what the test writes, and nothing
    // while it writes nothing.
    QString pipeSource(const QString& name, const QString& description, int rate, int channels)
    {
        const QString fifo = server.path() + QStringLiteral("/") + name + QStringLiteral(".fifo");
        // The numbered places are filled in order: the first call takes %1 and %2, and each later
        // call takes the lowest one left. The calls must therefore stay in the order rate,
        // channels, description.
        return QStringLiteral("module-pipe-source source_name=%1 file=%2 format=s16le rate=%3 channels=%4 "
                              "source_properties=device.description=%5")
            .arg(name, fifo)
            .arg(rate)
            .arg(channels)
            .arg(description);
    }
    // Must be called after the server has loaded the pipe source: a non-blocking open for writing
    // fails while no reader has the pipe open. The caller owns the descriptor and closes it.
    int openPipe(const QString& name)
    {
        const QString fifo = server.path() + QStringLiteral("/") + name + QStringLiteral(".fifo");
        const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << "cannot open " << fifo.toStdString();
        return fd;
    }

    // The output "meet" (the default) and the given microphones, the first of them
    // the default input. A skip or failure ends the test before its body.
    void startWithMicrophones(const QStringList& names)
    {
        QStringList modules = meetOutput;
        for (const QString& name : names) {
            QString description = name;
            // The description differs from the name by its capital letter. Reports and errors show
            // the description (“Microphone”), the server's recordings the name (`microphone`), so
            // a test can tell which of the two it got.
            description[0] = description[0].toUpper();
            modules += PulseTestServer::microphone(name, description);
        }
        START_PULSE_OR_SKIP(server, modules);
        server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("meet")});
        // With no microphone given, the server's own choice of default input is left alone;
        // `first()` needs a list that isn't empty.
        if (!names.isEmpty())
            server.pactl({QStringLiteral("set-default-source"), names.first()});
    }

    std::unique_ptr<MicrophoneCapture> makeCapture(bool echoCancellation)
    {
        auto capture = std::make_unique<MicrophoneCapture>(echoCancellation);
        // The report is set before the caller can start the capture, so the first start line is
        // caught as well.
        capture->setReport(reported.sink());
        return capture;
    }

    // How loud `into` heard `file` played into `sink`.
    float heard(CapturedAudio& into, const QString& file, const QString& sink)
    {
        // Only what arrives after this mark is measured, so that a sound played earlier in the
        // same test can't pass for this one.
        const qsizetype mark = into.size();
        server.play(file, sink);
        spinUntil([] { return false; }, 300); // the tail is still on its way
        return peakLevel(into.bytesSince(mark));
    }

    // Captures are locals of the test bodies and are destroyed before these members, so their
    // handlers and reports still find the collectors. The server is declared first and thereby
    // outlives both collectors.
    PulseTestServer server;
    CapturedAudio captured;
    ReportedLines reported;
};

TEST_F(MicrophoneCaptureTest, SpeechIntoTheMicrophoneArrives)
{
    startWithMicrophones({microphone});
    const QString speech = server.speechFile(QStringLiteral("I agree."));
    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone started: device=“Microphone” rate=44100 channels=2 echoCancellation=off")))
        << reported.lines().join('\n').toStdString();
    EXPECT_EQ(server.recordings(), QStringList{microphone});
    EXPECT_EQ(MicrophoneCapture::defaultInputName(), QStringLiteral("Microphone"));
    server.wakeSink(PulseTestServer::voiceSink(microphone));
    EXPECT_GT(heard(captured, speech, PulseTestServer::voiceSink(microphone)), 0.05f);
    // What the meeting plays is not the microphone's.
    EXPECT_EQ(heard(captured, speech, QStringLiteral("meet")), 0.0f);
    await(capture->stop());
    EXPECT_TRUE(server.recordings().isEmpty());
    // The stop handler is for captures that end by themselves. A `stop()` asked for by the caller
    // must not call it.
    EXPECT_EQ(captured.stopCount(), 0u);
}

// Two tone bursts 1.000 s apart arrive 16000 samples apart: 16 kHz exactly, from
// an input at 44.1 kHz.
TEST_F(MicrophoneCaptureTest, AudioArrivesAtSixteenThousandSamplesPerSecond)
{
    startWithMicrophones({microphone});
    // The bursts start at 200 and 1200, 1000 ms apart, and 1000 ms * 16 samples are 16000. The
    // file's rate differs from that of the input as well, so the audio is resampled on the way in
    // and again by the capture.
    const QString tone = server.toneFile(22050, {200, 1200}, 100, 1400);
    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    server.wakeSink(PulseTestServer::voiceSink(microphone));
    const qsizetype mark = captured.size();
    server.play(tone, PulseTestServer::voiceSink(microphone));
    spinUntil([] { return false; }, 300);
    await(capture->stop());
    // Only the distance between the two onsets is compared, because the time until the first one
    // depends on the playback's delay. The tolerance of one sample rules out even a small drift in
    // the rate.
    const std::vector<qsizetype> found = onsets(captured.bytesSince(mark), 8000);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(double(found[1] - found[0]), 16000.0, 1.0);
}

TEST_F(MicrophoneCaptureTest, StereoInputGivesMonoFromItsFirstChannel)
{
    START_PULSE_OR_SKIP(server, meetOutput + QStringList{pipeSource(QStringLiteral("desk"), QStringLiteral("Desk"), 48000, 2)});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("desk")});
    // The server has the source loaded by now, so the pipe has its reader and can be opened.
    const int pipe = openPipe(QStringLiteral("desk"));

    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone started: device=“Desk” rate=48000 channels=2 echoCancellation=off")));
    EXPECT_FALSE(capture->processingActive());

    // One second: a half-scale tone on the left, silence on the right.
    std::vector<int16_t> frames;
    for (int i = 0; i < 48000; ++i) {
        frames.push_back(int16_t(16384 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0)));
        frames.push_back(0);
    }
    const auto* bytes = reinterpret_cast<const char*>(frames.data());
    std::size_t written = 0;
    const std::size_t total = frames.size() * sizeof(int16_t);
    // A second of stereo is 48000 * 2 * 2 = 192000 bytes, more than the pipe takes at once. The
    // descriptor doesn't block, so a write to a full pipe fails at once and is tried again from
    // `written` on the next turn.
    spinUntil(
        [&] {
            const ssize_t n = ::write(pipe, bytes + written, total - written);
            if (n > 0)
                written += std::size_t(n);
            return written == total;
        },
        10000);
    // 24000 bytes are 0.75 s of output and reach exactly to the end of the part measured below,
    // which leaves out the first 8000 bytes, or 0.25 s. Averaging both channels would give a level
    // near 0.177 there; the left one alone gives 0.354.
    ASSERT_TRUE(spinUntil([&] { return captured.bytes().size() >= 24000; }, 5000));
    await(capture->stop());
    ::close(pipe);

    // The left channel alone: the tone keeps its level instead of being halved.
    EXPECT_NEAR(PCMConverter::level(captured.bytes().mid(8000, 16000)), 0.5f / std::numbers::sqrt2_v<float>, 0.02f);
    EXPECT_EQ(captured.stopCount(), 0u);
}

TEST_F(MicrophoneCaptureTest, EchoCancellationRunsAgainstTheOutput)
{
    startWithMicrophones({microphone});
    auto capture = makeCapture(true);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_TRUE(capture->processingActive());
    // With echo cancellation the input is recorded at 16 kHz mono; without it the same device is
    // recorded at 44100 Hz with two channels, as the first test shows.
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone started: device=“Microphone” rate=16000 channels=1 echoCancellation=on")))
        << reported.lines().join('\n').toStdString();
    // The microphone, and the output as the echo reference.
    EXPECT_EQ(server.recordings(), (QStringList{QStringLiteral("meet.monitor"), microphone}));
    server.wakeSink(PulseTestServer::voiceSink(microphone));
    // 6400 bytes are 3200 samples, or 200 ms. Nothing is played in this test, so silence has to
    // come out as exact silence: the processing must not add noise of its own.
    ASSERT_TRUE(spinUntil([&] { return captured.bytes().size() >= 6400; }, 5000));
    await(capture->stop());
    EXPECT_EQ(captured.bytes().size() % 2, 0);
    EXPECT_EQ(PCMConverter::level(captured.bytes()), 0.0f);
}

// No sink may exist here, so the microphone is a source of its own rather than
// one made from a sink's monitor.
TEST_F(MicrophoneCaptureTest, WithoutAnOutputEchoCancellationIsUnavailableAndCaptureRunsWithoutIt)
{
    START_PULSE_OR_SKIP(server, {QStringLiteral("module-null-source source_name=mic description=Headset")});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
    auto capture = makeCapture(true);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_FALSE(capture->processingActive());
    const QStringList lines = reported.lines();
    // Exactly two lines: the reason and then the start. Going on without echo cancellation belongs
    // to the same start and must not be counted or reported as a restart.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Microphone: echo cancellation unavailable on “Headset”: "
                                       "no sound output to take the echo reference from"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" echoCancellation=off")));
    // More than one call shows that audio keeps coming after the fallback, not just that the start
    // succeeded.
    EXPECT_TRUE(spinUntil([&] { return captured.calls() >= 2; }, 5000));
    await(capture->stop());
}

TEST_F(MicrophoneCaptureTest, InputThatDeliversNothingIsRestartedAndFinallyGivenUp)
{
    START_PULSE_OR_SKIP(server, meetOutput + QStringList{pipeSource(QStringLiteral("quiet"), QStringLiteral("Quiet"), 16000, 1)});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("quiet")});
    // A writer that never writes: the source has nothing to deliver.
    const int pipe = openPipe(QStringLiteral("quiet"));

    auto capture = makeCapture(true);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_TRUE(capture->processingActive());
    // The limit of 4 s covers the 2.5 s after which a silent input is noticed, plus the delay
    // before the restart.
    ASSERT_TRUE(spinUntil([&] { return reported.countStartingWith(QStringLiteral("Microphone: restarting")) >= 1; }, 4000));
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: no audio from “Quiet” after 2.5 s")));
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (no audio), attempt 1")));
    // The first restart tries echo cancellation again; later ones do not.
    EXPECT_TRUE(capture->processingActive());
    // The third start line belongs to the second restart, the first one made without echo
    // cancellation. Should the processing have been what kept the audio away, this is the attempt
    // that would help.
    ASSERT_TRUE(spinUntil([&] { return reported.countStartingWith(QStringLiteral("Microphone started")) >= 3; }, 4000));
    EXPECT_FALSE(capture->processingActive());

    // Four restarts are made after the first start. When the last of them stays silent too, the
    // fifth request ends the capture instead.
    ASSERT_TRUE(spinUntil([&] { return captured.stopCount() >= 1; }, 15000)) << reported.lines().join('\n').toStdString();
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (no audio), attempt 4")));
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: giving up after 4 restarts (no audio)")));
    const auto error = captured.firstStopError<MicrophoneError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MicrophoneError::Kind::noAudio);
    EXPECT_EQ(error->description(), QStringLiteral("“Quiet” delivered no audio. Choose another input in "
                                                   "Settings → Sound → Input, then start the meeting again."));
    EXPECT_TRUE(server.recordings().isEmpty());
    // Stopping a capture that has already given up must not report the end a second time. No audio
    // handler call was made either: missing audio isn't replaced by silence.
    await(capture->stop());
    EXPECT_EQ(captured.stopCount(), 1u);
    EXPECT_EQ(captured.calls(), 0);
    ::close(pipe);
}

TEST_F(MicrophoneCaptureTest, ChangesOfTheDefaultInputLeadToOneRestart)
{
    startWithMicrophones({QStringLiteral("one"), QStringLiteral("two")});
    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    // The changes come in quick succession and end on “two”. They have to be gathered into a
    // single restart that takes the default input as it is by then, not as it was at the first
    // change.
    server.setDefaultSources({QStringLiteral("two"), QStringLiteral("one"), QStringLiteral("two")});
    ASSERT_TRUE(spinUntil([&] { return reported.countStartingWith(QStringLiteral("Microphone started")) >= 2; }, 3000));
    // Gives a second, unwanted restart the time to show up before the lines are counted.
    spinUntil([] { return false; }, 600);
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: restarting")), 1);
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (audio device changed), attempt 1")));
    EXPECT_TRUE(reported.lines().last().startsWith(QStringLiteral("Microphone started: device=“Two”")));
    EXPECT_EQ(server.recordings(), QStringList{QStringLiteral("two")});
    // Calls counted from here on come from the new recording, so the restart did bring the audio
    // back.
    const int before = captured.calls();
    EXPECT_TRUE(spinUntil([&] { return captured.calls() > before + 2; }, 3000));
    await(capture->stop());
}

// Five restart requests after one start, none of them for want of audio: the
// fifth gives up with the reason of the last one.
TEST_F(MicrophoneCaptureTest, RepeatedDeviceChangesAreGivenUpWithTheirReason)
{
    startWithMicrophones({QStringLiteral("one"), QStringLiteral("two")});
    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    const QString sources[] = {QStringLiteral("two"), QStringLiteral("one")};
    // The first change must go to “two”, because “one” is already the default and setting it again
    // would change nothing. Odd changes therefore pick index 0 and even ones index 1.
    for (int change = 1; change <= 5; ++change) {
        server.pactl({QStringLiteral("set-default-source"), sources[(change - 1) % 2]});
        // Waiting for start number `change` + 1 keeps the changes apart; sent faster, they would
        // be gathered into one restart and the limit wouldn't be reached. After the fifth change
        // no start follows, so there is nothing to wait for.
        if (change < 5) {
            ASSERT_TRUE(spinUntil(
                [&] { return reported.countStartingWith(QStringLiteral("Microphone started")) == change + 1; }, 3000))
                << reported.lines().join('\n').toStdString();
        }
    }
    ASSERT_TRUE(spinUntil([&] { return captured.stopCount() >= 1; }, 3000)) << reported.lines().join('\n').toStdString();
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (audio device changed), attempt 4")));
    EXPECT_EQ(reported.lines().last(), QStringLiteral("Microphone: giving up after 4 restarts (audio device changed)"));
    const auto error = captured.firstStopError<MicrophoneError>();
    ASSERT_TRUE(error);
    // The limit is the same as for missing audio, but the kind is `failed`, not `noAudio`: advice
    // to choose another input would mislead someone whose devices keep changing.
    EXPECT_EQ(error->kind(), MicrophoneError::Kind::failed);
    EXPECT_EQ(error->description(), QStringLiteral("Microphone capture failed: audio device changed"));
    EXPECT_TRUE(server.recordings().isEmpty());
    const int callsAfterStop = captured.calls();
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(captured.calls(), callsAfterStop);
    await(capture->stop());
    EXPECT_EQ(captured.stopCount(), 1u);
}

// A restart still pending when capture stops must not run in the next capture:
// starting again at once gives one start and nothing else.
TEST_F(MicrophoneCaptureTest, StopEndsDeliveryAndCancelsAPendingRestart)
{
    startWithMicrophones({QStringLiteral("one"), QStringLiteral("two")});
    auto capture = makeCapture(false);
    await(capture->stop()); // not running: nothing happens
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    ASSERT_TRUE(spinUntil([&] { return captured.calls() >= 3; }, 5000));
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("two")});
    // Long enough for the capture to learn of the change and too short for the restart's delay to
    // have passed. The check for no restart lines further down confirms that it hadn't run.
    spinUntil([] { return false; }, 100); // the restart is now pending
    await(capture->stop());
    const int callsAtStop = captured.calls();

    // A collector of its own shows which capture the audio belongs to: the old one must stay at
    // its count while the new one gets calls.
    CapturedAudio next;
    await(capture->start(next.audioHandler(), next.stopHandler()));
    server.wakeSinks();
    spinUntil([] { return false; }, 1000); // past the restart delay
    EXPECT_EQ(captured.calls(), callsAtStop);
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: restarting")), 0)
        << reported.lines().join('\n').toStdString();
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone started")), 2);
    EXPECT_GT(next.calls(), 0);
    await(capture->stop());
    // The check for missing audio comes 2.5 s after a start. Waiting longer than that proves that
    // a stopped capture no longer runs it.
    spinUntil([] { return false; }, 2600); // past the no-audio check
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: no audio")), 0);
    EXPECT_EQ(captured.stopCount(), 0u);
    EXPECT_EQ(next.stopCount(), 0u);
}

// stop() may come at any point of a start() still asking the server or starting
// the recording: once it has returned nothing is recorded and nothing handed on.
TEST_F(MicrophoneCaptureTest, StopDuringStartLeavesNothingRunning)
{
    startWithMicrophones({microphone});
    auto capture = makeCapture(true);
    // The delays are meant to hit different stages, from a start that has barely been asked for to
    // a recording that may already be running. Where exactly they fall varies with the machine, so
    // the expectations hold for every stage.
    for (int delayMs : {0, 1, 5, 20, 60}) {
        SCOPED_TRACE(delayMs);
        CapturedAudio early;
        auto starting = capture->start(early.audioHandler(), early.stopHandler());
        if (delayMs > 0)
            spinUntil([] { return false; }, delayMs);
        await(capture->stop());
        const int callsAtStop = early.calls();
        // Checked directly after `stop()` returns, without any waiting: the recording has to be
        // gone by then, not soon after.
        EXPECT_TRUE(server.recordings().isEmpty());
        // A start overtaken by a stop still has to finish, and without an error. If it were left
        // pending, whoever awaits it would hang.
        EXPECT_NO_THROW(await(std::move(starting)));
        // Late audio or a late recording would show up in this time, while `early` still exists to
        // receive it.
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(early.calls(), callsAtStop);
        EXPECT_TRUE(server.recordings().isEmpty());
    }
    // The same capture object can be used again after all those interrupted starts.
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_TRUE(spinUntil([&] { return captured.calls() >= 3; }, 5000));
    await(capture->stop());
}

// The audio server is restarted (to mend a headset, or by an update): the
// microphone waits for it and records again, with one line, no restart counted and
// no stop.
TEST_F(MicrophoneCaptureTest, ARestartedServerIsRecordedAgain)
{
    startWithMicrophones({microphone});
    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    server.wakeSink(PulseTestServer::voiceSink(microphone));
    EXPECT_GT(heard(captured, server.speechFile(QStringLiteral("Before the restart.")),
                    PulseTestServer::voiceSink(microphone)),
              0.05f);

    ASSERT_TRUE(server.restart());
    // The comparison is with the full list, so it also fails if a second recording is left beside
    // the new one.
    ASSERT_TRUE(spinUntil([&] { return server.recordings() == QStringList{microphone}; }, 10000))
        << server.recordings().join(' ').toStdString();
    server.wakeSink(PulseTestServer::voiceSink(microphone));
    EXPECT_GT(heard(captured, server.speechFile(QStringLiteral("After the restart.")),
                    PulseTestServer::voiceSink(microphone)),
              0.05f);
    EXPECT_EQ(captured.stopCount(), 0u);
    // Losing the server is handled apart from the restarts, so it doesn't use up any of the four
    // attempts that a silent input or a device change has.
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: restarting")), 0);
    ASSERT_EQ(reported.countStartingWith(QStringLiteral("Microphone: the audio server went away")), 1)
        << reported.lines().join('\n').toStdString();
    // The line names the device and the length of the gap with one decimal, such as `2.3 s`. It
    // can therefore be written only once recording has resumed.
    for (const QString& line : reported.lines()) {
        if (line.startsWith(QStringLiteral("Microphone: the audio server went away"))) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^Microphone: the audio server went away \\(.+\\); "
                                                          "recording “Microphone” again after \\d+\\.\\d s$"))
                            .match(line)
                            .hasMatch())
                << line.toStdString();
        }
    }
    await(capture->stop());
    EXPECT_TRUE(server.recordings().isEmpty());
}

TEST_F(MicrophoneCaptureTest, AServerThatDoesNotComeBackEndsCaptureWithTheReason)
{
    startWithMicrophones({microphone});
    // The second argument limits the wait for the server to one second, so the test doesn't have
    // to sit through the usual limit. `makeCapture` doesn't take it, hence the report is set by
    // hand here.
    auto capture = std::make_unique<MicrophoneCapture>(false, std::chrono::milliseconds(1000));
    capture->setReport(reported.sink());
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    ASSERT_TRUE(spinUntil([&] { return captured.calls() >= 2; }, 5000));
    server.kill();
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(spinUntil([&] { return captured.stopCount() >= 1; }, 10000));
    // Slightly less than the limit of 1000 ms, because the clock is started after the kill and the
    // capture may have noticed the loss before that.
    EXPECT_GE(waited.elapsed(), 900) << "it gave up without waiting for the server";
    const auto error = captured.firstStopError<MicrophoneError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MicrophoneError::Kind::failed);
    EXPECT_FALSE(error->detail().isEmpty());
    EXPECT_EQ(error->description(), QStringLiteral("Microphone capture failed: ") + error->detail());
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: restarting")), 0);
    // That line tells of a recording taken up again, which doesn't happen here. The end is told by
    // the stop error alone, which carries the reason as its detail.
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: the audio server went away")), 0);
    await(capture->stop());
    EXPECT_EQ(captured.stopCount(), 1u);
}

// An unplugged microphone: the recording is never carried on to a monitor (the
// meeting's own audio would be captioned as the user). With another microphone
// capture goes on there; without one it ends.
class UnpluggedMicrophoneTest : public MicrophoneCaptureTest {
protected:
    // `next`: the microphone recorded afterwards; empty when capture is to end.
    void unplug(const QStringList& microphones, const QString& next)
    {
        startWithMicrophones(microphones);
        // A failed assertion or a skip inside the called function leaves that function only.
        // Without this check the test would go on with no server.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The speech plays during the whole change of devices, so a recording that slipped onto
        // the output's monitor would have something to hear and couldn't pass as silence.
        server.playInBackground(server.speechFile(QStringLiteral("Let us go through the open items one by one, "
                                                                 "starting with the release date.")),
                                QStringLiteral("meet"));
        server.wakeSink(QStringLiteral("meet"));
        auto capture = makeCapture(false);
        await(capture->start(captured.audioHandler(), captured.stopHandler()));
        ASSERT_EQ(server.recordings(), QStringList{microphone});
        const qsizetype mark = captured.size();

        server.unloadDevice(microphone);
        // Until the capture has settled, its recording is never on a monitor.
        const bool settled = spinUntil(
            [&] {
                // Looked at on every turn, because a recording might be on a monitor only for a
                // moment. `EXPECT` is used since the fatal form can't return from a function that
                // gives a value.
                for (const QString& source : server.recordings())
                    EXPECT_FALSE(source.endsWith(QStringLiteral(".monitor"))) << source.toStdString();
                // The end of the change depends on the case: the stop handler when no microphone
                // is left, otherwise the second start line, the first one being that of the
                // original start.
                return next.isEmpty() ? captured.stopCount() >= 1
                                      : reported.countStartingWith(QStringLiteral("Microphone started")) == 2;
            },
            5000);
        ASSERT_TRUE(settled) << reported.lines().join('\n').toStdString();
        EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (audio device changed), attempt 1")));
        // The meeting playing all along never reached the microphone's lane.
        EXPECT_EQ(peakLevel(captured.bytesSince(mark)), 0.0f);

        // The restart is announced in both cases. It fails when no input is found, and that ends
        // the capture at once instead of using up the remaining attempts.
        if (next.isEmpty()) {
            EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restart failed: No microphone is available.")));
            const auto error = captured.firstStopError<MicrophoneError>();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), MicrophoneError::Kind::failed);
            EXPECT_EQ(error->description(), QStringLiteral("Microphone capture failed: No microphone is available."));
            EXPECT_TRUE(server.recordings().isEmpty());
        } else {
            EXPECT_EQ(server.recordings(), QStringList{next});
            server.wakeSink(PulseTestServer::voiceSink(next));
            EXPECT_GT(heard(captured, server.speechFile(QStringLiteral("Yes.")), PulseTestServer::voiceSink(next)),
                      0.05f);
            EXPECT_EQ(captured.stopCount(), 0u);
        }
        await(capture->stop());
    }
};

TEST_F(UnpluggedMicrophoneTest, TheOnlyMicrophoneEndsCapture)
{
    unplug({microphone}, {});
}

TEST_F(UnpluggedMicrophoneTest, AnotherMicrophoneTakesOver)
{
    unplug({microphone, QStringLiteral("headset")}, QStringLiteral("headset"));
}

// A monitor records what an output plays; it is never the microphone, whatever
// the default input is.
TEST_F(MicrophoneCaptureTest, MonitorAsTheDefaultInputIsPassedOverForTheMicrophone)
{
    startWithMicrophones({microphone});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("meet.monitor")});
    EXPECT_EQ(MicrophoneCapture::defaultInputName(), QStringLiteral("Microphone"));
    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_TRUE(reported.lines().last().startsWith(QStringLiteral("Microphone started: device=“Microphone”")));
    EXPECT_EQ(server.recordings(), QStringList{microphone});
    // Still the microphone after further changes of the default input.
    server.pactl({QStringLiteral("set-default-source"), PulseTestServer::voiceSink(microphone) + ".monitor"});
    // A restart would have been reported within this time. As the capture would choose the same
    // microphone again, the change of the default input gives it no cause to restart.
    spinUntil([] { return false; }, 600);
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: restarting")), 0);
    EXPECT_EQ(server.recordings(), QStringList{microphone});
    await(capture->stop());
}

TEST_F(MicrophoneCaptureTest, ServerWithoutARealInputHasNoMicrophone)
{
    struct Case {
        const char* name;
        QStringList modules;
    };
    const Case cases[] = {
        {"no device at all", {}},
        {"only an output, whose monitor is the only source", meetOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a server of its own; the fixture's server isn't started in this test.
        PulseTestServer caseServer;
        ASSERT_TRUE(caseServer.start(c.modules));
        EXPECT_FALSE(MicrophoneCapture::defaultInputName());
        auto capture = makeCapture(true);
        CapturedAudio none;
        try {
            await(capture->start(none.audioHandler(), none.stopHandler()));
            // Reached only if awaiting the start didn't throw, so a start that wrongly succeeds
            // can't pass unnoticed.
            ADD_FAILURE() << "start succeeded without an input";
        } catch (const MicrophoneError& error) {
            EXPECT_EQ(error.kind(), MicrophoneError::Kind::noInputDevice);
            EXPECT_EQ(error.description(), QStringLiteral("No microphone is available."));
        }
        EXPECT_TRUE(caseServer.recordings().isEmpty());
        // Stopping after a failed start has to be allowed, so that callers can clean up without
        // knowing how far it got.
        await(capture->stop());
        EXPECT_EQ(none.calls(), 0);
    }
}

TEST(MicrophoneCaptureWithoutServerTest, StartSaysTheAudioServerCannotBeReached)
{
    QTemporaryDir empty;
    const QByteArray previous = qgetenv("PULSE_SERVER");
    // The audio library looks in this variable for the server to use. The path lies in a new,
    // empty folder, so there is no socket to connect to. The old value is put back at the end,
    // since the variable is shared by the whole test program.
    qputenv("PULSE_SERVER", ("unix:" + empty.path() + "/no-server").toUtf8());
    EXPECT_FALSE(await(MicrophoneCapture::requestAccess()));
    MicrophoneCapture capture(true);
    CapturedAudio captured;
    try {
        await(capture.start(captured.audioHandler(), captured.stopHandler()));
        ADD_FAILURE() << "start succeeded without a server";
    } catch (const MicrophoneError& error) {
        // An unreachable server is reported as a denied permission, matching `requestAccess()`,
        // which gives false above. `noInputDevice` is kept for a server that answers but has no
        // microphone.
        EXPECT_EQ(error.kind(), MicrophoneError::Kind::permissionDenied);
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("The audio server cannot be reached")));
    }
    await(capture.stop());
    qputenv("PULSE_SERVER", previous);
}

// The microphone hears exactly what the speakers play: with echo cancellation most
// of it is removed once the canceller has adapted. The system-audio capture
// records the same playback as it was.
TEST_F(MicrophoneCaptureTest, EchoCancellationRemovesWhatTheSpeakersPlay)
{
    START_PULSE_OR_SKIP(server, meetOutput + PulseTestServer::microphone(QStringLiteral("room"), QStringLiteral("Room"),
                                                                          QStringLiteral("meet")));
    server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("meet")});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("room")});
    const QString speech = server.speechFile(
        QStringLiteral("We should move the release to Thursday, because the payment service still fails "
                       "its integration tests."));

    CapturedAudio played;
    SystemAudioCapture output;
    await(output.start(played.audioHandler(), played.stopHandler()));
    auto microphoneCapture = makeCapture(true);
    await(microphoneCapture->start(captured.audioHandler(), captured.stopHandler()));
    server.wakeSink(QStringLiteral("meet"));
    ASSERT_TRUE(microphoneCapture->processingActive());
    // The output's monitor is listed twice: once for the system-audio capture and once as the echo
    // reference of the microphone capture. The room microphone is the third recording.
    EXPECT_EQ(server.recordings(), (QStringList{QStringLiteral("meet.monitor"), QStringLiteral("meet.monitor"),
                                                QStringLiteral("room")}));
    server.play(speech, QStringLiteral("meet"));
    await(microphoneCapture->stop());
    await(output.stop());

    // The second halves, after the canceller has adapted.
    auto secondHalf = [](const QByteArray& bytes) { return bytes.mid(bytes.size() / 4 * 2); };
    // The halves begin at `size / 4 * 2`, which is an even number, so that no 16-bit sample is
    // split: 10 bytes give 2 * 2 = 4, where a plain half would start at byte 5.
    const float plain = PCMConverter::level(secondHalf(played.bytes()));
    const float cancelled = PCMConverter::level(secondHalf(captured.bytes()));
    // Makes sure that the speech was really played and recorded. Against a nearly silent playback
    // the comparison below would say nothing about the canceller.
    EXPECT_GT(plain, 0.02f);
    // Without cancellation the microphone hears the playback at its full level. How
    // far the canceller gets within one sentence depends on scheduling (about 7x
    // on an idle machine, 4x under a loaded parallel test run), so ask for half.
    EXPECT_LT(cancelled, plain / 2) << "played " << plain << ", heard " << cancelled;
}

} // namespace
