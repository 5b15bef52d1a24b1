#include "Audio/AudioConverter/PCMConverter.h"
#include "Audio/Microphone/MicrophoneCapture.h"
#include "Audio/Microphone/MicrophoneError.h"
#include "Audio/ScreenCapture/SystemAudioCapture.h"
#include "support/AsyncTest.h"
#include "support/CapturedAudio.h"
#include "support/PulseTestServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lines the capture reports, from its queue.
class ReportedLines {
public:
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        };
    }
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
};

const QString meetSink = QStringLiteral("module-null-sink sink_name=meet sink_properties=device.description=Meeting");

class MicrophoneCaptureTest : public ::testing::Test {
protected:
    // A pipe source: the input delivers exactly what the test writes, and nothing
    // while it writes nothing.
    QString pipeSource(const QString& name, const QString& description, int rate, int channels)
    {
        const QString fifo = server.path() + QStringLiteral("/") + name + QStringLiteral(".fifo");
        return QStringLiteral("module-pipe-source source_name=%1 file=%2 format=s16le rate=%3 channels=%4 "
                              "source_properties=device.description=%5")
            .arg(name, fifo)
            .arg(rate)
            .arg(channels)
            .arg(description);
    }
    int openPipe(const QString& name)
    {
        const QString fifo = server.path() + QStringLiteral("/") + name + QStringLiteral(".fifo");
        const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << "cannot open " << fifo.toStdString();
        return fd;
    }

    std::unique_ptr<MicrophoneCapture> makeCapture(bool echoCancellation)
    {
        auto capture = std::make_unique<MicrophoneCapture>(echoCancellation);
        capture->setReport(reported.sink());
        return capture;
    }

    PulseTestServer server;
    CapturedAudio captured;
    ReportedLines reported;
};

TEST_F(MicrophoneCaptureTest, StereoInputGivesSixteenKilohertzMonoFromItsFirstChannel)
{
    START_PULSE_OR_SKIP(server, {meetSink, pipeSource(QStringLiteral("desk"), QStringLiteral("Desk"), 48000, 2)});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("desk")});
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
    waitUntil(
        [&] {
            const ssize_t n = ::write(pipe, bytes + written, total - written);
            if (n > 0)
                written += std::size_t(n);
            return written == total;
        },
        10000);
    ASSERT_TRUE(waitUntil([&] { return captured.bytes().size() >= 28000; }, 5000));
    await(capture->stop());
    ::close(pipe);

    const QByteArray audio = captured.bytes();
    EXPECT_LE(audio.size(), 32000); // one second at most
    // The left channel alone: the tone keeps its level instead of being halved.
    EXPECT_NEAR(PCMConverter::level(audio.mid(8000, 16000)), 0.5f / std::numbers::sqrt2_v<float>, 0.02f);
    EXPECT_EQ(captured.stopCount(), 0u);
}

TEST_F(MicrophoneCaptureTest, EchoCancellationRunsAgainstTheOutput)
{
    START_PULSE_OR_SKIP(server, {meetSink, QStringLiteral("module-null-source source_name=mic rate=44100 channels=2 "
                                                   "description=Headset")});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
    auto capture = makeCapture(true);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_TRUE(capture->processingActive());
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone started: device=“Headset” rate=16000 channels=1 echoCancellation=on")))
        << reported.lines().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return captured.bytes().size() >= 6400; }, 5000));
    await(capture->stop());
    EXPECT_EQ(captured.bytes().size() % 2, 0);
    EXPECT_EQ(PCMConverter::level(captured.bytes()), 0.0f);
}

TEST_F(MicrophoneCaptureTest, WithoutAnOutputEchoCancellationIsUnavailableAndCaptureRunsWithoutIt)
{
    START_PULSE_OR_SKIP(server, {QStringLiteral("module-null-source source_name=mic description=Headset")});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
    auto capture = makeCapture(true);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_FALSE(capture->processingActive());
    const QStringList lines = reported.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Microphone: echo cancellation unavailable on “Headset”: "
                                       "no sound output to take the echo reference from"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" echoCancellation=off")));
    EXPECT_TRUE(waitUntil([&] { return captured.calls() >= 2; }, 5000));
    await(capture->stop());
}

TEST_F(MicrophoneCaptureTest, InputThatDeliversNothingIsRestartedAndFinallyGivenUp)
{
    START_PULSE_OR_SKIP(server, {meetSink, pipeSource(QStringLiteral("quiet"), QStringLiteral("Quiet"), 16000, 1)});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("quiet")});
    // A writer that never writes: the source has nothing to deliver.
    const int pipe = openPipe(QStringLiteral("quiet"));

    auto capture = makeCapture(true);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    EXPECT_TRUE(capture->processingActive());
    ASSERT_TRUE(waitUntil([&] { return reported.countStartingWith(QStringLiteral("Microphone: restarting")) >= 1; }, 4000));
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: no audio from “Quiet” after 2.5 s")));
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (no audio), attempt 1")));
    // The first restart tries echo cancellation again; later ones do not.
    EXPECT_TRUE(capture->processingActive());
    ASSERT_TRUE(waitUntil([&] { return reported.countStartingWith(QStringLiteral("Microphone started")) >= 3; }, 4000));
    EXPECT_FALSE(capture->processingActive());

    ASSERT_TRUE(waitUntil([&] { return captured.stopCount() >= 1; }, 15000)) << reported.lines().join('\n').toStdString();
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (no audio), attempt 4")));
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: giving up after 4 restarts (no audio)")));
    const auto error = captured.firstStopError<MicrophoneError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MicrophoneError::Kind::noAudio);
    EXPECT_EQ(error->description(), QStringLiteral("“Quiet” delivered no audio. Choose another input in "
                                                   "Settings → Sound → Input, then start the meeting again."));
    await(capture->stop());
    EXPECT_EQ(captured.stopCount(), 1u);
    EXPECT_EQ(captured.calls(), 0);
    ::close(pipe);
}

TEST_F(MicrophoneCaptureTest, ChangesOfTheDefaultInputLeadToOneRestart)
{
    START_PULSE_OR_SKIP(server, {meetSink,
                          QStringLiteral("module-null-source source_name=one description=One"),
                          QStringLiteral("module-null-source source_name=two description=Two")});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("one")});
    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    for (const char* source : {"two", "one", "two"})
        server.pactl({QStringLiteral("set-default-source"), QString::fromLatin1(source)});
    ASSERT_TRUE(waitUntil([&] { return reported.countStartingWith(QStringLiteral("Microphone started")) >= 2; }, 3000));
    waitUntil([] { return false; }, 600);
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: restarting")), 1);
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (audio device changed), attempt 1")));
    EXPECT_TRUE(reported.lines().last().startsWith(QStringLiteral("Microphone started: device=“Two”")));
    const int before = captured.calls();
    EXPECT_TRUE(waitUntil([&] { return captured.calls() > before + 2; }, 3000));
    await(capture->stop());
}

TEST_F(MicrophoneCaptureTest, StopEndsDeliveryAndCancelsAPendingRestart)
{
    START_PULSE_OR_SKIP(server, {meetSink,
                          QStringLiteral("module-null-source source_name=one description=One"),
                          QStringLiteral("module-null-source source_name=two description=Two")});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("one")});
    auto capture = makeCapture(false);
    await(capture->stop()); // not running: nothing happens
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    ASSERT_TRUE(waitUntil([&] { return captured.calls() >= 3; }, 5000));
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("two")});
    waitUntil([] { return false; }, 100);
    await(capture->stop());
    const int callsAtStop = captured.calls();
    waitUntil([] { return false; }, 3000); // past the restart delay and the no-audio check
    EXPECT_EQ(captured.calls(), callsAtStop);
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: restarting")), 0);
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: no audio")), 0);
    EXPECT_EQ(captured.stopCount(), 0u);
    await(capture->stop());
}

TEST_F(MicrophoneCaptureTest, ServerGoingAwayEndsCaptureWhenTheRestartFails)
{
    START_PULSE_OR_SKIP(server, {meetSink, QStringLiteral("module-null-source source_name=mic description=Headset")});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
    auto capture = makeCapture(false);
    await(capture->start(captured.audioHandler(), captured.stopHandler()));
    ASSERT_TRUE(waitUntil([&] { return captured.calls() >= 2; }, 5000));
    server.kill();
    ASSERT_TRUE(waitUntil([&] { return captured.stopCount() >= 1; }, 5000));
    const auto error = captured.firstStopError<MicrophoneError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MicrophoneError::Kind::failed);
    EXPECT_TRUE(reported.has(QStringLiteral("Microphone: restarting (audio device changed), attempt 1")));
    EXPECT_EQ(reported.countStartingWith(QStringLiteral("Microphone: restart failed: ")), 1);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("Microphone capture failed: ")));
    await(capture->stop());
}

TEST_F(MicrophoneCaptureTest, ServerWithoutAnInputHasNoMicrophone)
{
    START_PULSE_OR_SKIP(server, {});
    EXPECT_FALSE(MicrophoneCapture::defaultInputName());
    auto capture = makeCapture(false);
    try {
        await(capture->start(captured.audioHandler(), captured.stopHandler()));
        FAIL() << "start succeeded without an input";
    } catch (const MicrophoneError& error) {
        EXPECT_EQ(error.kind(), MicrophoneError::Kind::noInputDevice);
        EXPECT_EQ(error.description(), QStringLiteral("No microphone is available."));
    }
    await(capture->stop());
}

TEST(MicrophoneCaptureWithoutServerTest, StartSaysTheAudioServerCannotBeReached)
{
    QTemporaryDir empty;
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + empty.path() + "/no-server").toUtf8());
    EXPECT_FALSE(await(MicrophoneCapture::requestAccess()));
    MicrophoneCapture capture(true);
    CapturedAudio captured;
    try {
        await(capture.start(captured.audioHandler(), captured.stopHandler()));
        ADD_FAILURE() << "start succeeded without a server";
    } catch (const MicrophoneError& error) {
        EXPECT_EQ(error.kind(), MicrophoneError::Kind::permissionDenied);
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("The audio server cannot be reached")));
    }
    await(capture.stop());
    qputenv("PULSE_SERVER", previous);
}

} // namespace

namespace {

// The microphone hears exactly what the speakers play: with echo cancellation most
// of it is removed once the canceller has adapted. The system-audio capture
// records the same playback as it was.
TEST_F(MicrophoneCaptureTest, EchoCancellationRemovesWhatTheSpeakersPlay)
{
    START_PULSE_OR_SKIP(server, {meetSink});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("meet.monitor")});
    const QString speech = server.speechFile(
        QStringLiteral("We should move the release to Thursday, because the payment service still fails "
                       "its integration tests."));

    CapturedAudio played;
    SystemAudioCapture output;
    await(output.start(played.audioHandler(), played.stopHandler()));
    auto microphone = makeCapture(true);
    await(microphone->start(captured.audioHandler(), captured.stopHandler()));
    server.wakeSink(QStringLiteral("meet"));
    ASSERT_TRUE(microphone->processingActive());
    server.play(speech, QStringLiteral("meet"));
    await(microphone->stop());
    await(output.stop());

    // The second halves, after the canceller has adapted.
    auto secondHalf = [](const QByteArray& bytes) { return bytes.mid(bytes.size() / 4 * 2); };
    const float plain = PCMConverter::level(secondHalf(played.bytes()));
    const float cancelled = PCMConverter::level(secondHalf(captured.bytes()));
    EXPECT_GT(plain, 0.02f);
    // Without cancellation the microphone hears the playback at its full level. How
    // far the canceller gets within one sentence depends on scheduling (about 7x
    // on an idle machine, 4x under a loaded parallel test run), so ask for half.
    EXPECT_LT(cancelled, plain / 2) << "played " << plain << ", heard " << cancelled;
}

} // namespace
