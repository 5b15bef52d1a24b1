#include "Audio/AudioConverter/PCMConverter.h"
#include "Audio/ScreenCapture/AudioCaptureError.h"
#include "Audio/ScreenCapture/SystemAudioCapture.h"
#include "support/AsyncTest.h"
#include "support/CapturedAudio.h"
#include "support/PulseTestServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SystemAudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        START_PULSE_OR_SKIP(server, {QStringLiteral("module-null-sink sink_name=meet "
                                                    "sink_properties=device.description=Meeting")});
        server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("meet")});
    }

    void start(SystemAudioCapture& capture, CapturedAudio& into)
    {
        await(capture.start(into.audioHandler(), into.stopHandler()));
        server.wakeSink(QStringLiteral("meet"));
    }

    // Peak level over 100 ms pieces of what was captured.
    static float peakLevel(const QByteArray& bytes)
    {
        float peak = 0;
        for (qsizetype at = 0; at < bytes.size(); at += 3200)
            peak = std::max(peak, PCMConverter::level(bytes.mid(at, 3200)));
        return peak;
    }

    PulseTestServer server;
    CapturedAudio captured;
};

TEST_F(SystemAudioCaptureTest, SpeechPlayedToTheOutputArrivesAsSixteenKilohertzMono)
{
    const QString speech = server.speechFile(QStringLiteral("Good morning, this is the weekly planning meeting."));
    SystemAudioCapture capture;
    start(capture, captured);
    server.play(speech, QStringLiteral("meet"));
    // The tail of the recording is still on its way.
    waitUntil([&] { return captured.bytes().size() >= 16000 * 2 * 2; }, 5000);
    await(capture.stop());

    const QByteArray bytes = captured.bytes();
    EXPECT_EQ(bytes.size() % 2, 0);
    // espeak-ng speaks this line in about 3 seconds: 16000 two-byte samples per second.
    EXPECT_GT(bytes.size(), 2 * 16000 * 2);
    EXPECT_LT(bytes.size(), 2 * 16000 * 10);
    EXPECT_GT(peakLevel(bytes), 0.05f);
    EXPECT_EQ(captured.stopCount(), 0u);
}

TEST_F(SystemAudioCaptureTest, SilenceHasLevelZero)
{
    SystemAudioCapture capture;
    start(capture, captured);
    ASSERT_TRUE(waitUntil([&] { return captured.bytes().size() >= 8000; }, 5000));
    await(capture.stop());
    EXPECT_EQ(PCMConverter::level(captured.bytes()), 0.0f);
}

TEST_F(SystemAudioCaptureTest, NoAudioIsHandedOnOnceStopHasReturned)
{
    server.playInBackground(server.speechFile(QStringLiteral("one two three four five six seven eight nine ten")),
                            QStringLiteral("meet"));
    SystemAudioCapture capture;
    start(capture, captured);
    ASSERT_TRUE(waitUntil([&] { return captured.calls() >= 5; }, 5000));
    await(capture.stop());
    const int callsAtStop = captured.calls();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(captured.calls(), callsAtStop);
}

TEST_F(SystemAudioCaptureTest, StopWhenIdleDoesNothingAndCaptureCanStartAgain)
{
    SystemAudioCapture capture;
    await(capture.stop());
    start(capture, captured);
    await(capture.stop());
    await(capture.stop());

    CapturedAudio again;
    start(capture, again);
    EXPECT_TRUE(waitUntil([&] { return again.calls() >= 3; }, 5000));
    await(capture.stop());
}

TEST_F(SystemAudioCaptureTest, ServerGoingAwayStopsCaptureWithTheReason)
{
    SystemAudioCapture capture;
    start(capture, captured);
    ASSERT_TRUE(waitUntil([&] { return captured.calls() >= 1; }, 5000));
    server.kill();
    ASSERT_TRUE(waitUntil([&] { return captured.stopCount() >= 1; }, 5000));
    const auto error = captured.firstStopError<AudioCaptureError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::stopped);
    EXPECT_FALSE(error->reason().isEmpty());
    EXPECT_EQ(error->description(), QStringLiteral("System audio capture stopped: ") + error->reason());
    await(capture.stop());
    EXPECT_EQ(captured.stopCount(), 1u);
}

TEST_F(SystemAudioCaptureTest, ServerWithoutAnOutputHasNothingToRecord)
{
    server.pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")});
    SystemAudioCapture capture;
    try {
        await(capture.start(captured.audioHandler(), captured.stopHandler()));
        FAIL() << "start succeeded without an output";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::noDisplay);
        EXPECT_EQ(error.description(), QStringLiteral("No sound output available for PulseAudio."));
    }
    await(capture.stop());
    EXPECT_EQ(captured.calls(), 0);
}

TEST(SystemAudioCaptureWithoutServerTest, StartSaysTheAudioServerCannotBeReached)
{
    QTemporaryDir empty;
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + empty.path() + "/no-server").toUtf8());
    SystemAudioCapture capture;
    CapturedAudio captured;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            await(capture.start(captured.audioHandler(), captured.stopHandler()));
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
