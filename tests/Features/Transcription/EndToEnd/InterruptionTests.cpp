// A meeting that is interrupted as it happens to users: the speech connection is
// lost and comes back only seconds later, or the audio server is restarted. The
// meeting goes on, and every line is stored where its sound was played: the fake
// service reports the exact point in a connection's audio where a sound begins,
// and the test knows when it played each sound.
#include "LiveMeetingFixture.h"
#include "support/Gate.h"

#include <QScopeGuard>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace {

// Answers every connection's audio with a final result at each onset: the first
// sample above a quarter of full scale after 100 ms below it, timed by the audio
// received on that connection, as the service times what it hears, with its word
// timed at the onset. The service's clock stands still while no audio comes (a
// pause, a held send): the first result after such a wait begins where the one
// before it ended (0 on a new connection), in the audio before the wait, as a
// service that lays its results back to back does. The meeting's lines and the
// user's differ in every word, so the echo check keeps both.
class OnsetAnswers {
public:
    explicit OnsetAnswers(FakeSpeechServer& server)
        : m_server(server)
    {
    }

    // Every result begins at its onset, after a wait too: where a line is stored
    // then shows where the lane put the audio, with nothing moved across a jump.
    void beginEveryResultAtItsOnset()
    {
        std::lock_guard lock(m_mutex);
        m_backToBack = false;
    }

    FakeSpeechServer::Responder responder()
    {
        return [this](const FakeSpeechServer::Frame& frame) -> QList<QByteArray> {
            if (frame.text)
                return {};
            const bool remote = m_server.connectionRequest(frame.connection).value(QStringLiteral("diarize"))
                == QLatin1String("true");
            std::lock_guard lock(m_mutex);
            Progress& progress = m_progress[frame.connection];
            const auto now = std::chrono::steady_clock::now();
            if (m_backToBack && progress.lastAudio && now - *progress.lastAudio > std::chrono::seconds(1))
                progress.afterWait = true;
            progress.lastAudio = now;
            QList<QByteArray> answers;
            const qsizetype samples = frame.data.size() / 2;
            for (qsizetype i = 0; i < samples; ++i) {
                const int sample = qFromLittleEndian<qint16>(frame.data.constData() + 2 * i);
                if (std::abs(sample) <= 8192) {
                    ++progress.quiet;
                    continue;
                }
                if (progress.quiet >= 1600) {
                    const double at = double(progress.samples + i) / 16000.0;
                    const QString text = remote ? QStringLiteral("Sound %1 began.").arg(++m_count)
                                                : QStringLiteral("My reply number %1.").arg(++m_count);
                    const double start = progress.afterWait ? progress.resultsEnd : at;
                    progress.afterWait = false;
                    progress.resultsEnd = at + 0.1;
                    answers.append(FakeSpeechServer::results(text, true, start, progress.resultsEnd - start, true, 0.9,
                                                             {{text, std::nullopt, at}}));
                }
                progress.quiet = 0;
            }
            progress.samples += samples;
            return answers;
        };
    }

private:
    struct Progress {
        qint64 samples = 0;
        qint64 quiet = 1600; // the connection begins quiet
        double resultsEnd = 0; // where the last result ended
        std::optional<std::chrono::steady_clock::time_point> lastAudio;
        bool afterWait = false; // no audio came for a while before this audio
    };
    FakeSpeechServer& m_server;
    std::mutex m_mutex;
    std::map<int, Progress> m_progress;
    int m_count = 0;
    bool m_backToBack = true;
};

// Holds the capture thread inside its audio handler, as a machine too busy to run
// it would, until the test lets it go: the audio server keeps what is captured
// meanwhile and hands it all on afterwards.
class CaptureHold {
public:
    // Holds the next buffer handed on.
    void arm() { m_armed = true; }
    bool reached() const { return m_reached; }
    void release() { m_gate.open(); }

    // On the capture thread, before a buffer is handed on.
    void pass()
    {
        if (m_armed.exchange(false)) {
            m_reached = true;
            m_gate.waitOpen();
        }
    }

private:
    std::atomic<bool> m_armed = false;
    std::atomic<bool> m_reached = false;
    Gate m_gate;
};

class HoldableCapture : public AudioCaptureSource {
public:
    HoldableCapture(std::shared_ptr<AudioCaptureSource> source, std::shared_ptr<CaptureHold> hold)
        : m_source(std::move(source))
        , m_hold(std::move(hold))
    {
    }

    QCoro::Task<void> start(AudioHandler onAudio, StopHandler onStop) override
    {
        auto held = [hold = m_hold, onAudio = std::move(onAudio)](const QByteArray& bytes) {
            hold->pass();
            onAudio(bytes);
        };
        co_await m_source->start(std::move(held), std::move(onStop));
    }
    QCoro::Task<void> stop() override { co_await m_source->stop(); }
    std::uint64_t recordingNumber() const override { return m_source->recordingNumber(); }
    std::optional<double> capturedAtMs() const override { return m_source->capturedAtMs(); }

private:
    const std::shared_ptr<AudioCaptureSource> m_source;
    const std::shared_ptr<CaptureHold> m_hold;
};

// Holds the remote lane's sender inside one send, as a slow network would, until
// the test lets it go: the client forwards everything to the real speech client,
// and the send it was told to hold waits for a gate first. The lane has noted
// the chunk on its connection's timeline by then; the service has not heard it.
class SendHold {
public:
    // Holds the `send`-th send (from 1) of the next remote connection made.
    void arm(int send)
    {
        std::lock_guard lock(m_mutex);
        m_armedAt = send;
        m_connection.reset();
    }
    bool reached() const { return m_reached; }
    void release() { m_gate.open(); }

    // The gate a send must pass first, if it is the one held.
    std::optional<QFuture<void>> gateFor(const void* connection, int send)
    {
        std::lock_guard lock(m_mutex);
        if (!m_armedAt)
            return std::nullopt;
        if (!m_connection)
            m_connection = connection; // the first remote connection to send after arming
        if (m_connection != connection || send != *m_armedAt)
            return std::nullopt;
        m_reached = true;
        return m_gate.future();
    }

private:
    std::mutex m_mutex;
    std::optional<int> m_armedAt;
    std::optional<const void*> m_connection;
    std::atomic<bool> m_reached = false;
    Gate m_gate;
};

class HoldableClient : public SpeechRecognitionProvider {
public:
    HoldableClient(std::shared_ptr<SpeechRecognitionProvider> client, std::shared_ptr<SendHold> hold)
        : m_client(std::move(client))
        , m_hold(std::move(hold))
    {
    }

    QCoro::Task<> connect(SpeechConfiguration configuration) override
    {
        m_remote = configuration.diarize;
        co_await m_client->connect(std::move(configuration));
    }

    QCoro::Task<> sendAudio(QByteArray chunk) override
    {
        if (m_remote) {
            if (std::optional<QFuture<void>> gate = m_hold->gateFor(this, ++m_sends))
                co_await SerialExecutor::awaitFuture(*gate);
        }
        co_await m_client->sendAudio(std::move(chunk));
    }

    QCoro::Task<> finish() override { co_await m_client->finish(); }
    BoundedStream<SpeechEvent>& events() override { return m_client->events(); }

private:
    const std::shared_ptr<SpeechRecognitionProvider> m_client;
    const std::shared_ptr<SendHold> m_hold;
    bool m_remote = false;
    int m_sends = 0; // on the lane's sender thread only
};

class InterruptionTest : public LiveMeetingFixture {
protected:
    void SetUp() override
    {
        LiveMeetingFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server.setResponder(answers.responder());
    }

    // When a sound was played, in milliseconds since the epoch: no earlier than the
    // player was started, no later than it returned (it returns once the output has
    // played everything).
    struct Played {
        qint64 from;
        qint64 until;
    };

    // Plays a 1 kHz tone of 300 ms, 200 ms into a file of 1 s, into `sink`; returns
    // when its onset was played.
    Played playTone(const QString& sink)
    {
        const QString file = pulse.toneFile(16000, {200}, 300, 1000);
        const qint64 from = QDateTime::currentMSecsSinceEpoch();
        pulse.play(file, sink);
        const qint64 until = QDateTime::currentMSecsSinceEpoch();
        return {from + 200, until - 800};
    }

    // Plays speech into `sink`; every sound of it was played in the returned span.
    Played playSpeech(const QString& text, const QString& sink)
    {
        const QString file = pulse.speechFile(text);
        const qint64 from = QDateTime::currentMSecsSinceEpoch();
        pulse.play(file, sink);
        return {from, QDateTime::currentMSecsSinceEpoch()};
    }

    // The stored lines of `channel`, in the order they were said.
    std::vector<TranscriptSegment> stored(const QString& meetingID, AudioChannel channel)
    {
        db->drain();
        std::vector<TranscriptSegment> result;
        for (const TranscriptSegment& segment : await(MeetingRepository{db}.segments(meetingID))) {
            if (segment.channel == channel)
                result.push_back(segment);
        }
        return result;
    }

    // Lines whose sound began within `played` on the meeting's timeline, which
    // starts at the row's start. The allowance covers the capture's own latency and
    // that of a sound card, never a lost or doubled stretch of seconds.
    static int linesWithin(const std::vector<TranscriptSegment>& lines, const Played& played, qint64 startedAt)
    {
        constexpr qint64 allowance = 150;
        int count = 0;
        for (const TranscriptSegment& line : lines) {
            const qint64 at = startedAt + line.startMs;
            count += at >= played.from - allowance && at <= played.until + allowance;
        }
        return count;
    }

    static QString describe(const std::vector<TranscriptSegment>& lines, qint64 startedAt)
    {
        QStringList texts;
        for (const TranscriptSegment& line : lines)
            texts << line.text + QStringLiteral(" at ") + QString::number(startedAt + line.startMs);
        return texts.join(QStringLiteral(", "));
    }

    OnsetAnswers answers{server};
};

// The connection drops and the service refuses the next attempts for a few
// seconds, while the meeting speaks: that audio waits in the lane's queue and is
// the first the new connection hears. Its line must be stored when it was said,
// not seconds later where the new connection began.
TEST_F(InterruptionTest, SoundQueuedDuringAReconnectionIsStoredWhenItWasPlayed)
{
    makeController(1.0);
    SpeechConfiguration configuration;
    configuration.model = QStringLiteral("nova-3");
    configuration.diarize = true;
    controller->start(project, configuration);
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
    pulse.wakeSinks();
    const QString meetingID = *controller->meetingID();

    const Played before = playTone(QStringLiteral("meet"));
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().lines().size() == 1; }));

    server.declineUpgrades(503);
    server.drop(connectionsOf(AudioChannel::remote).value(0));
    ASSERT_TRUE(spinUntil([&] { return controller->state().kind == State::Kind::reconnecting; }));
    const Played during = playTone(QStringLiteral("meet"));
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::reconnecting(2); }))
        << "the first attempt was to be refused";
    server.acceptUpgrades();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
    const Played after = playTone(QStringLiteral("meet"));
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().lines().size() == 3; }))
        << controller->transcript().lines().size() << " lines";

    controller->stop();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));
    EXPECT_EQ(controller->lostAudioSeconds(), 0.0);
    const qint64 startedAt = await(MeetingRepository{db}.find(meetingID))->startedAt.toMSecsSinceEpoch();
    const std::vector<TranscriptSegment> lines = stored(meetingID, AudioChannel::remote);
    ASSERT_EQ(lines.size(), 3u) << describe(lines, startedAt).toStdString();
    EXPECT_EQ(linesWithin({lines[0]}, before, startedAt), 1) << describe(lines, startedAt).toStdString();
    EXPECT_EQ(linesWithin({lines[1]}, during, startedAt), 1)
        << "queued during the reconnection: " << describe(lines, startedAt).toStdString();
    EXPECT_EQ(linesWithin({lines[2]}, after, startedAt), 1) << describe(lines, startedAt).toStdString();
    EXPECT_TRUE(diagnosticsText().contains(QStringLiteral(" Reconnected remote on attempt ")));
}

// The connection is lost for longer than the lane's queue holds, so its oldest
// audio is dropped; the new connection first hears what is left of it. The user
// pauses while that backlog is still being sent (the sender held in a send), and
// again once it has gone out. The service's clock stands still while nothing is
// sent, so each stretch of audio after a pause, and after the dropped audio, must
// be put back where it was captured: every line is stored within half a second
// of when its tone was played.
TEST_F(InterruptionTest, TonesThroughAnOverflowingOutageAndPausesAreStoredWhenTheyWerePlayed)
{
    auto hold = std::make_shared<SendHold>();
    wrapProvider = [hold](MeetingSessionController::Provider client) -> MeetingSessionController::Provider {
        return std::make_shared<HoldableClient>(std::move(client), hold);
    };
    makeController(2.0); // eight attempts outlast the queue's 10 s
    SpeechConfiguration configuration;
    configuration.model = QStringLiteral("nova-3");
    configuration.diarize = true;
    controller->start(project, configuration);
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
    pulse.wakeSinks();
    const QString meetingID = *controller->meetingID();
    std::vector<Played> tones;
    std::size_t lines = 0;
    const auto toneHeard = [&] {
        tones.push_back(playTone(QStringLiteral("meet")));
        return spinUntil([&] { return controller->transcript().lines().size() == lines + 1; }, 30000ms)
            && ++lines > 0;
    };

    ASSERT_TRUE(toneHeard()) << "before the outage";

    // The outage: tones played meanwhile wait in the queue, which overflows.
    server.declineUpgrades(503);
    server.drop(connectionsOf(AudioChannel::remote).value(0));
    ASSERT_TRUE(spinUntil([&] { return controller->state().kind == State::Kind::reconnecting; }));
    tones.push_back(playTone(QStringLiteral("meet"))); // dropped with the oldest audio
    const Played dropped = tones.back();
    ASSERT_TRUE(spinUntil([&] { return controller->lostAudioSeconds() > 1.0; }, 30000ms))
        << "the queue never overflowed";
    tones.push_back(playTone(QStringLiteral("meet"))); // still queued when the connection is back
    // Held 3 s into the backlog, which begins with the chunk the sender held
    // through the outage and then the newest 10 s (the last tone at its end).
    hold->arm(30);
    server.acceptUpgrades();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running() && hold->reached(); }, 30000ms));

    // A pause while the backlog is still being sent.
    controller->pause();
    ASSERT_TRUE(spinUntil([&] { return pulse.recordings().isEmpty(); }));
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().lines().size() == lines + 1; }, 30000ms))
        << "the tone queued during the outage";
    ++lines;
    // Paused for well over the allowance, so a pause left off the timeline shows.
    spinFor(1500ms);
    controller->resume();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running() && !pulse.recordings().isEmpty(); }));
    pulse.wakeSinks();
    ASSERT_TRUE(toneHeard()) << "after the first pause";

    // A pause once the backlog has gone out.
    controller->pause();
    ASSERT_TRUE(spinUntil([&] { return pulse.recordings().isEmpty(); }));
    spinFor(1500ms);
    controller->resume();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running() && !pulse.recordings().isEmpty(); }));
    pulse.wakeSinks();
    ASSERT_TRUE(toneHeard()) << "after the second pause";

    controller->stop();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));
    const qint64 startedAt = await(MeetingRepository{db}.find(meetingID))->startedAt.toMSecsSinceEpoch();
    const std::vector<TranscriptSegment> stored = this->stored(meetingID, AudioChannel::remote);
    ASSERT_EQ(stored.size(), tones.size() - 1) << describe(stored, startedAt).toStdString();
    // Each line within half a second of its tone, in the order they were played,
    // the dropped one left out.
    constexpr qint64 allowance = 500;
    std::size_t line = 0;
    for (const Played& tone : tones) {
        if (tone.from == dropped.from)
            continue;
        const qint64 at = startedAt + stored[line].startMs;
        EXPECT_GE(at, tone.from - allowance) << "line " << line << ": " << describe(stored, startedAt).toStdString();
        EXPECT_LE(at, tone.until + allowance) << "line " << line << ": " << describe(stored, startedAt).toStdString();
        ++line;
    }
    EXPECT_TRUE(diagnosticsText().contains(QStringLiteral(" Reconnected remote on attempt ")));
}

// The machine is so busy that the capture thread does not run for well over a
// second while the meeting speaks. The audio server keeps that audio and hands it
// on once the thread runs again, late but with nothing missing: its line must be
// stored when its tone was played, as must the line after it, not later by the
// time the thread was held up.
TEST_F(InterruptionTest, SoundCapturedWhileTheCaptureThreadIsHeldUpIsStoredWhenItWasPlayed)
{
    answers.beginEveryResultAtItsOnset();
    auto hold = std::make_shared<CaptureHold>();
    const auto released = qScopeGuard([hold] { hold->release(); }); // also when an assertion ends the test
    wrapCapture = [hold](std::shared_ptr<AudioCaptureSource> source) -> std::shared_ptr<AudioCaptureSource> {
        return std::make_shared<HoldableCapture>(std::move(source), hold);
    };
    makeController(1.0);
    SpeechConfiguration configuration;
    configuration.model = QStringLiteral("nova-3");
    configuration.diarize = true;
    controller->start(project, configuration);
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
    pulse.wakeSinks();
    const QString meetingID = *controller->meetingID();

    std::vector<Played> tones;
    tones.push_back(playTone(QStringLiteral("meet")));
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().lines().size() == 1; }, 30000ms));

    hold->arm();
    ASSERT_TRUE(spinUntil([&] { return hold->reached(); }));
    tones.push_back(playTone(QStringLiteral("meet")));
    // Held for well over the capture's gap limit, however fast the tone was played.
    spinFor(500ms);
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().lines().size() == 2; }, 30000ms))
        << "the tone played while the capture thread was held up";
    tones.push_back(playTone(QStringLiteral("meet")));
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().lines().size() == 3; }, 30000ms))
        << "the tone played after it";

    controller->stop();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));
    EXPECT_EQ(controller->lostAudioSeconds(), 0.0);
    const qint64 startedAt = await(MeetingRepository{db}.find(meetingID))->startedAt.toMSecsSinceEpoch();
    const std::vector<TranscriptSegment> lines = stored(meetingID, AudioChannel::remote);
    ASSERT_EQ(lines.size(), tones.size()) << describe(lines, startedAt).toStdString();
    constexpr qint64 allowance = 500;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const qint64 at = startedAt + lines[i].startMs;
        EXPECT_GE(at, tones[i].from - allowance) << "line " << i << ": " << describe(lines, startedAt).toStdString();
        EXPECT_LE(at, tones[i].until + allowance) << "line " << i << ": " << describe(lines, startedAt).toStdString();
    }
}

// The audio server is killed and started again mid-meeting (what a user does to
// mend a headset, and what an update does). Both captures wait for it and record
// again; the meeting never stops, and the speech after the restart is stored where
// it was said.
TEST_F(InterruptionTest, AnAudioServerRestartLeavesTheMeetingRunning)
{
    makeController(0.05);
    std::vector<State> states;
    QObject::connect(controller.get(), &MeetingSessionController::stateChanged,
                     [&](const State& state) { states.push_back(state); });
    SpeechConfiguration configuration;
    configuration.model = QStringLiteral("nova-3");
    configuration.diarize = true;
    controller->start(project, configuration, MicrophoneOptions{false});
    ASSERT_TRUE(spinUntil([&] {
        return controller->state() == State::running() && controller->microphoneStatus() == MicrophoneStatus::live(false);
    }));
    pulse.wakeSinks();
    const QString meetingID = *controller->meetingID();
    const QString voice = PulseTestServer::voiceSink(QStringLiteral("microphone"));

    const Played meetingBefore = playSpeech(QStringLiteral("Good morning, everyone."), QStringLiteral("meet"));
    const Played mineBefore = playSpeech(QStringLiteral("Morning."), voice);

    ASSERT_TRUE(pulse.restart());
    ASSERT_TRUE(spinUntil([&] {
        return pulse.recordings() == QStringList{QStringLiteral("meet.monitor"), QStringLiteral("microphone")};
    }))
        << "recording " << pulse.recordings().join(' ').toStdString();
    pulse.wakeSinks();
    const Played meetingAfter = playSpeech(QStringLiteral("Let us go on with the release."), QStringLiteral("meet"));
    const Played mineAfter = playSpeech(QStringLiteral("Agreed."), voice);
    spinFor(2000ms); // the held microphone lines are let through

    EXPECT_EQ(controller->state(), State::running());
    EXPECT_EQ(controller->microphoneStatus(), MicrophoneStatus::live(false));
    controller->stop();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));
    for (const State& state : states)
        EXPECT_NE(state.kind, State::Kind::failed) << state.message.toStdString();
    EXPECT_EQ(await(MeetingRepository{db}.find(meetingID))->status, Meeting::Status::completed);

    const qint64 startedAt = await(MeetingRepository{db}.find(meetingID))->startedAt.toMSecsSinceEpoch();
    const std::vector<TranscriptSegment> meeting = stored(meetingID, AudioChannel::remote);
    const std::vector<TranscriptSegment> mine = stored(meetingID, AudioChannel::me);
    EXPECT_GE(linesWithin(meeting, meetingBefore, startedAt), 1) << describe(meeting, startedAt).toStdString();
    EXPECT_GE(linesWithin(meeting, meetingAfter, startedAt), 1) << describe(meeting, startedAt).toStdString();
    EXPECT_GE(linesWithin(mine, mineBefore, startedAt), 1) << describe(mine, startedAt).toStdString();
    EXPECT_GE(linesWithin(mine, mineAfter, startedAt), 1) << describe(mine, startedAt).toStdString();
    // Every line is one of those sounds: none was moved elsewhere.
    EXPECT_EQ(linesWithin(meeting, meetingBefore, startedAt) + linesWithin(meeting, meetingAfter, startedAt),
              int(meeting.size()))
        << describe(meeting, startedAt).toStdString();
    EXPECT_EQ(linesWithin(mine, mineBefore, startedAt) + linesWithin(mine, mineAfter, startedAt), int(mine.size()))
        << describe(mine, startedAt).toStdString();

    const QString text = diagnosticsText();
    EXPECT_EQ(text.count(QStringLiteral(" System audio: the audio server went away (")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral(" Microphone: the audio server went away (")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Session failed")));
    EXPECT_FALSE(text.contains(QStringLiteral("Microphone off")));
}

} // namespace
