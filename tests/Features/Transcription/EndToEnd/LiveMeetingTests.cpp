// A whole meeting through the real parts: a private PulseAudio server into which
// espeak-ng speaks, the real capture sources and speech client, and a fake speech
// service on 127.0.0.1 that answers the audio it receives with interim and final
// results. Pause, resume, a dropped connection, a failed write and the stop all
// happen as they would for a user; afterwards the database holds exactly what the
// service said.
#include "Audio/AudioConverter/PCMConverter.h"
#include "LiveMeetingFixture.h"

#include <QElapsedTimer>

#include <map>
#include <mutex>

namespace {

// What the fake service said in one final result.
struct SentFinal {
    int connection = 0;
    AudioChannel channel = AudioChannel::remote;
    QString text;
    double start = 0; // seconds from the start of the connection's audio
    double duration = 0;
};

// Answers every connection's audio as the service would: an interim result after
// half a second of audio and a final one for every whole second, timed by the
// audio received on that connection. Remote finals carry speaker 0; the
// microphone connection (no speaker separation asked) gets speaker 1 words all the
// same, which the session must drop.
class AudioAnswers {
public:
    explicit AudioAnswers(FakeSpeechServer& server)
        : m_server(server)
    {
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
            progress.bytes += frame.data.size();
            ++progress.chunks;
            constexpr double bytesPerSecond = 16000.0 * 2;
            const double start = double(progress.bytesAtFinal) / bytesPerSecond;
            const double duration = double(progress.bytes - progress.bytesAtFinal) / bytesPerSecond;
            const int number = int(m_sent.size()) + 1;
            const QString text = remote ? QStringLiteral("Participants discuss agenda item %1.").arg(number)
                                        : QStringLiteral("I reply about point %1.").arg(number);
            QList<FakeSpeechServer::Word> words;
            for (const QString& word : text.split(QLatin1Char(' ')))
                words.append({word, remote ? 0 : 1, std::nullopt});
            if (progress.chunks % 10 == 5)
                return {FakeSpeechServer::results(text.section(QLatin1Char(' '), 0, 1), false, start, duration, false,
                                                  0.8, words.mid(0, 2))};
            if (progress.chunks % 10 != 0)
                return {};
            progress.bytesAtFinal = progress.bytes;
            m_sent.push_back({frame.connection, remote ? AudioChannel::remote : AudioChannel::me,
                              text, start, duration});
            return {FakeSpeechServer::results(text, true, start, duration, true, 0.95, words)};
        };
    }

    std::vector<SentFinal> sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    // Seconds of audio received on each connection so far.
    std::map<int, double> audioSeconds() const
    {
        std::lock_guard lock(m_mutex);
        std::map<int, double> seconds;
        for (const auto& [connection, progress] : m_progress)
            seconds[connection] = double(progress.bytes) / (16000.0 * 2);
        return seconds;
    }
    int finalsOn(int connection) const
    {
        int count = 0;
        for (const SentFinal& final : sent())
            count += final.connection == connection;
        return count;
    }

private:
    struct Progress {
        qint64 bytes = 0;
        qint64 bytesAtFinal = 0;
        int chunks = 0;
    };
    FakeSpeechServer& m_server;
    mutable std::mutex m_mutex;
    std::map<int, Progress> m_progress;
    std::vector<SentFinal> m_sent;
};

class LiveMeetingTest : public LiveMeetingFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        LiveMeetingFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server.setResponder(answers.responder());
        server.keepAllFrames(); // the loudness of what was sent is checked
        makeController(0.05);
    }

    // Plays speech into the meeting output (and, with the microphone on, the
    // user's reply into the microphone at the same time).
    void speak(const QString& meeting, const QString& mine)
    {
        if (GetParam())
            pulse.playInBackground(pulse.speechFile(mine), PulseTestServer::voiceSink(QStringLiteral("microphone")));
        pulse.play(pulse.speechFile(meeting), QStringLiteral("meet"));
    }

    // When the service received the first audio of a connection after `skip` audio
    // frames (on this machine's clock): that audio was captured before then.
    QDateTime firstAudioArrival(int connection, qint64 skip = 0) const
    {
        const auto now = FakeSpeechServer::Clock::now();
        const QDateTime wallNow = QDateTime::currentDateTimeUtc();
        qint64 seen = 0;
        for (const FakeSpeechServer::Frame& frame : server.frames(connection)) {
            if (frame.text || seen++ < skip)
                continue;
            return wallNow.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(now - frame.at).count());
        }
        ADD_FAILURE() << "no audio on connection " << connection;
        return wallNow;
    }

    qint64 binariesOn(const QList<int>& connections) const
    {
        qint64 count = 0;
        for (int connection : connections)
            count += server.binaryCount(connection);
        return count;
    }

    AudioAnswers answers{server};
};

TEST_P(LiveMeetingTest, EveryFinalTheServiceSentIsStoredOnOneTimeline)
{
    const bool withMicrophone = GetParam();
    SpeechConfiguration configuration;
    configuration.model = QStringLiteral("nova-3");
    configuration.diarize = true;

    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    controller->start(project, configuration,
                      withMicrophone ? std::optional(MeetingSessionController::MicrophoneOptions{false}) : std::nullopt);
    ASSERT_TRUE(spinUntil([&] {
        return controller->state() == State::running()
            && controller->microphoneStatus().kind != MicrophoneStatus::Kind::starting;
    }));
    pulse.wakeSinks();
    ASSERT_TRUE(controller->meetingID());
    const QString meetingID = *controller->meetingID();
    EXPECT_EQ(controller->microphoneStatus(),
              withMicrophone ? MicrophoneStatus::live(false) : MicrophoneStatus::off());
    EXPECT_EQ(pulse.recordings().size(), withMicrophone ? 2 : 1);

    // The database fails the first line's write once, as a busy lock would: that
    // line must still be stored, before the ones said after it.
    exec(QStringLiteral("CREATE TABLE fail_once (n INTEGER)"));
    exec(QStringLiteral("INSERT INTO fail_once (n) VALUES (1)"));
    exec(QStringLiteral("CREATE TRIGGER fail_once_write BEFORE INSERT ON transcript_segments "
                        "WHEN (SELECT COUNT(*) FROM fail_once) > 0 "
                        "BEGIN DELETE FROM fail_once; SELECT RAISE(FAIL, 'database is locked'); END"));

    // The meeting speaks; the service answers.
    speak(QStringLiteral("Good morning, let us begin."), QStringLiteral("I can hear you."));
    const int firstRemote = connectionsOf(AudioChannel::remote).value(0, -1);
    ASSERT_TRUE(spinUntil([&] { return answers.finalsOn(firstRemote) >= 2; }));
    ASSERT_TRUE(spinUntil([&] { return controller->transcript().lines().size() >= 2; }));

    // A pause: nothing is recorded, and the connection drops meanwhile.
    const QDateTime pausedAt = QDateTime::currentDateTimeUtc();
    controller->pause();
    ASSERT_TRUE(spinUntil([&] { return pulse.recordings().isEmpty(); }));
    const QDateTime stoppedBy = QDateTime::currentDateTimeUtc();
    spinFor(400ms);
    // No audio flows from here to the resume: what each connection has heard so far
    // is before the pause.
    const std::map<int, double> heardBeforePause = answers.audioSeconds();
    std::map<int, qint64> framesBeforePause;
    for (const auto& [connection, seconds] : heardBeforePause)
        framesBeforePause[connection] = server.binaryCount(connection);
    server.drop(firstRemote);
    ASSERT_TRUE(spinUntil([&] {
        return connectionsOf(AudioChannel::remote).size() == 2 && controller->state() == State::paused();
    }));
    EXPECT_TRUE(pulse.recordings().isEmpty()) << "a reconnection must not record during the pause";
    spinFor(300ms);
    const QDateTime resumedAt = QDateTime::currentDateTimeUtc();
    controller->resume();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
    EXPECT_TRUE(spinUntil([&] { return pulse.recordings().size() == (withMicrophone ? 2 : 1); }));
    pulse.wakeSinks();

    speak(QStringLiteral("Next, the release schedule."), QStringLiteral("That works for us."));
    const int secondRemote = connectionsOf(AudioChannel::remote).value(1, -1);
    ASSERT_TRUE(spinUntil([&] { return answers.finalsOn(secondRemote) >= 2; }));
    if (withMicrophone) {
        const int mine = connectionsOf(AudioChannel::me).value(0, -1);
        ASSERT_TRUE(spinUntil([&] { return answers.finalsOn(mine) >= 4; }));
    }

    controller->stop();
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));
    EXPECT_TRUE(pulse.recordings().isEmpty()) << "a recording stream was left open";
    EXPECT_EQ(finishedIDs, QStringList{meetingID});

    // The row.
    const auto row = await(MeetingRepository{db}.find(meetingID));
    ASSERT_TRUE(row && row->endedAt);
    EXPECT_EQ(row->status, Meeting::Status::completed);
    EXPECT_GT(*row->endedAt, resumedAt);

    // The stored lines are the finals, lane by lane in the order they were said,
    // each moved by its connection's place on the meeting's timeline.
    const std::vector<TranscriptSegment> stored = await(MeetingRepository{db}.segments(meetingID));
    const std::vector<SentFinal> sent = answers.sent();
    for (AudioChannel channel : {AudioChannel::remote, AudioChannel::me}) {
        std::vector<SentFinal> said;
        for (const SentFinal& final : sent) {
            if (final.channel == channel)
                said.push_back(final);
        }
        std::vector<TranscriptSegment> kept;
        for (const TranscriptSegment& segment : stored) {
            if (segment.channel == channel)
                kept.push_back(segment);
        }
        ASSERT_EQ(kept.size(), said.size()) << "channel " << toRaw(channel).toStdString();
        std::map<int, qint64> offsets; // per connection, and per side of the pause for the microphone
        for (std::size_t i = 0; i < said.size(); ++i) {
            SCOPED_TRACE(said[i].text.toStdString());
            EXPECT_EQ(kept[i].text, said[i].text);
            EXPECT_EQ(kept[i].speaker, channel == AudioChannel::remote ? std::optional(0) : std::nullopt);
            EXPECT_EQ(speakerLabel(kept[i].channel, kept[i].speaker),
                      channel == AudioChannel::remote ? QStringLiteral("Speaker 1") : QStringLiteral("You"));
            const qint64 offset = kept[i].startMs - qint64(std::floor(said[i].start * 1000 + 1e-6));
            EXPECT_NEAR(double(kept[i].endMs - kept[i].startMs), said[i].duration * 1000, 1.0);
            // A line that began before the pause belongs there, even when it ended after it.
            const auto heard = heardBeforePause.find(said[i].connection);
            const bool afterPause = heard == heardBeforePause.end() || said[i].start >= heard->second - 1e-6;
            const int key = said[i].connection * 2 + (afterPause ? 1 : 0);
            if (!offsets.count(key))
                offsets[key] = offset;
            EXPECT_NEAR(double(offset), double(offsets[key]), 1.0) << "one offset per connection and pause";
        }
        // Audio resumed after the resume, and was captured before the service got
        // it; it ended between the pause and the moment the recordings were gone.
        // The allowance covers the audio server handing on a block of audio ahead
        // of time, never a stretch counted twice or from a connection made during
        // the pause (a second or more). Upper bounds come from when the service
        // received the audio, so a busy machine that delivers it late moves both.
        constexpr qint64 allowance = 150;
        if (channel == AudioChannel::remote) {
            // The first connection began with the meeting; the second, made during
            // the pause, counts from the resumed audio.
            EXPECT_GE(offsets[firstRemote * 2], 0);
            EXPECT_LE(offsets[firstRemote * 2], row->startedAt.msecsTo(firstAudioArrival(firstRemote)));
            EXPECT_GE(offsets[secondRemote * 2 + 1], row->startedAt.msecsTo(resumedAt) - allowance);
            EXPECT_LE(offsets[secondRemote * 2 + 1], row->startedAt.msecsTo(firstAudioArrival(secondRemote)));
        } else if (withMicrophone) {
            const int mine = connectionsOf(AudioChannel::me).value(0);
            ASSERT_TRUE(offsets.count(mine * 2) && offsets.count(mine * 2 + 1));
            // The same connection before and after the pause: later by the stretch
            // without audio, counted once.
            const qint64 paused = offsets[mine * 2 + 1] - offsets[mine * 2];
            EXPECT_GE(paused, stoppedBy.msecsTo(resumedAt) - allowance);
            EXPECT_LE(paused, pausedAt.msecsTo(firstAudioArrival(mine, framesBeforePause[mine])) + allowance);
        }
    }

    // The audio was the speech, and every chunk sent is counted.
    float loudest = 0;
    for (const QByteArray& chunk : server.binaries(firstRemote))
        loudest = std::max(loudest, PCMConverter::level(chunk));
    EXPECT_GT(loudest, 0.05f);
    db->drain();
    const auto usageRows = await(usage.summary());
    ASSERT_EQ(usageRows.size(), withMicrophone ? 2u : 1u);
    EXPECT_EQ(usageRows[0].purpose, QStringLiteral("transcription"));
    EXPECT_DOUBLE_EQ(usageRows[0].audioSeconds, double(binariesOn(connectionsOf(AudioChannel::remote))) / 10.0);
    if (withMicrophone) {
        EXPECT_EQ(usageRows[1].purpose, QStringLiteral("transcription_mic"));
        EXPECT_DOUBLE_EQ(usageRows[1].audioSeconds, double(binariesOn(connectionsOf(AudioChannel::me))) / 10.0);
        EXPECT_EQ(server.connectionRequest(connectionsOf(AudioChannel::me).value(0)).value(QStringLiteral("diarize")),
                  QStringLiteral("false"));
    }

    const QString text = diagnosticsText();
    EXPECT_TRUE(text.contains(QStringLiteral(" Session started language=en model=nova-3 keyterms=0 microphone=")
                              + (withMicrophone ? QStringLiteral("on echoCancellation=unavailable\n")
                                                : QStringLiteral("off\n"))));
    EXPECT_TRUE(text.contains(QStringLiteral(" Paused\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(" Resumed\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(" Connection lost (remote: ")));
    EXPECT_TRUE(text.contains(QStringLiteral(" Reconnected remote on attempt 1\n")));
    EXPECT_EQ(text.count(QStringLiteral(" Session ended (remote). Audio stats: produced=")), 1);
    EXPECT_EQ(text.count(QStringLiteral(" Session ended (me). Audio stats: produced=")), withMicrophone ? 1 : 0);
    EXPECT_EQ(text.count(QStringLiteral(" Persistence warning: Transcript is not being saved: SQL error: database is locked\n")), 1);
    EXPECT_EQ(text.count(QStringLiteral(" Persistence warning cleared: ")), 1);
    EXPECT_FALSE(text.contains(QStringLiteral("Transcript lines not saved")));
    // The line was stored by the retry: nothing is left to warn about.
    EXPECT_FALSE(controller->persistenceWarning());
}

INSTANTIATE_TEST_SUITE_P(Lanes, LiveMeetingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithMicrophone" : "SystemAudioOnly"; });

} // namespace
