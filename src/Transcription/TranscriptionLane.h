#pragma once

#include "Core/Models/AudioChannel.h"
#include "Core/Models/SpeechConfiguration.h"
#include "Core/Protocols/AudioCaptureSource.h"
#include "Core/Protocols/SpeechEvent.h"
#include "Core/Protocols/SpeechRecognitionProvider.h"
#include "Core/Utilities/BoundedStream.h"
#include "Core/Utilities/CancellationToken.h"
#include "Transcription/AudioChunker.h"
#include "Transcription/AudioTimeline.h"
#include "Transcription/SendStats.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A lane's current speech client, shared by the lane (GUI thread) and its sender
// thread, with the timeline of its connection. Empty while the lane connects,
// reconnects or finishes.
class ProviderSlot {
public:
    using Provider = std::shared_ptr<SpeechRecognitionProvider>;

    Provider current() const
    {
        std::lock_guard lock(m_lock);
        return m_current;
    }

    void setCurrent(Provider provider, std::shared_ptr<ConnectionTimeline> timeline = nullptr)
    {
        Provider previous;
        std::shared_ptr<ConnectionTimeline> previousTimeline;
        std::lock_guard lock(m_lock);
        // Released after unlocking.
        previous = std::exchange(m_current, std::move(provider));
        previousTimeline = std::exchange(m_timeline, std::move(timeline));
    }

    // Calls `use` with the current client (or null) and its timeline (or null)
    // while the slot is held. A send started here is queued on the client before
    // anyone who empties the slot can go on to close that client, so no audio
    // frame follows its CloseStream.
    template <typename F>
    auto withCurrent(F&& use) const
    {
        std::lock_guard lock(m_lock);
        return use(m_current, m_timeline.get());
    }

private:
    mutable std::mutex m_lock;
    Provider m_current;
    std::shared_ptr<ConnectionTimeline> m_timeline;
};

// Carries one audio channel of a meeting from its capture source to the speech
// service and back. The capture thread cuts the PCM into 100 ms chunks and queues
// them (the newest 100 are kept); a sender thread of its own sends them to the
// current speech client; the GUI thread runs everything else and receives the
// client's events. The lane knows nothing of transcripts or reconnection policy:
// it reports through four callbacks and the session controller decides.
//
// Every chunk carries when it was captured, and each connection keeps where in its
// audio the capture times jump (ConnectionTimeline), so a time the service reports
// is put where that audio was captured: after a reconnection, whose first audio is
// the backlog queued meanwhile; after a pause; after chunks were dropped.
//
// Order of use: set the callbacks, connect, startStreaming; then any number of
// capture stops (the controller takes `capture` out and stops it) and
// startCapture calls, and reconnections (detach, then connect again); finally
// finish, once.
class TranscriptionLane {
public:
    using Provider = std::shared_ptr<SpeechRecognitionProvider>;
    using ProviderFactory = std::function<Provider(const QString& key)>;
    using CaptureFactory = std::function<std::shared_ptr<AudioCaptureSource>()>;

    static constexpr std::size_t queuedChunks = 100; // 10 s of audio
    static constexpr double chunkSeconds = 0.1;
    static constexpr int sampleRate = 16000;

    TranscriptionLane(AudioChannel channel, SpeechConfiguration configuration, ProviderFactory makeProvider,
                      CaptureFactory makeCapture);
    ~TranscriptionLane();

    TranscriptionLane(const TranscriptionLane&) = delete;
    TranscriptionLane& operator=(const TranscriptionLane&) = delete;

    const AudioChannel channel;
    const SpeechConfiguration configuration;

    // The client of the current connection; none before the first, while
    // reconnecting and after finishing.
    Provider provider;
    const std::shared_ptr<ProviderSlot> slot = std::make_shared<ProviderSlot>();
    std::shared_ptr<AudioCaptureSource> capture;
    std::shared_ptr<SendStats> stats = std::make_shared<SendStats>(); // replaced by startStreaming
    std::optional<CancellationToken> reconnectTask; // the controller's reconnection, cancelled by finish
    std::optional<QFuture<void>> eventsTask;        // ends when the current client's events end
    Provider finishingProvider; // during finish: the client being closed, whose last events still count

    std::function<void(const SpeechEvent& event, const Provider& client)> onEvent = [](const SpeechEvent&, const Provider&) {};
    std::function<void(float level)> onLevel = [](float) {};
    std::function<void()> onDropped = [] {};
    std::function<void(std::exception_ptr error)> onCaptureStopped = [](std::exception_ptr) {};

    // Opens a new connection with a new client; rethrows the client's connect error
    // and leaves the lane unchanged then.
    QCoro::Task<> connect(QString key, QDateTime meetingStart);

    // Leaves the current connection (a lost one): the sender waits for the next,
    // audio stays queued, and late events of the old client no longer match
    // `provider`.
    void detach();

    // Milliseconds from the meeting's start to where a time `serviceSeconds` into
    // the connection of `client` (the current or the finishing one) was captured:
    // what to add to the times the service reports there. Before any audio was sent
    // on the connection, the time the connection was made.
    qint64 connectionOffsetMs(const Provider& client, double serviceSeconds) const;
    // A result of the client's from `startSeconds`, its speech from `speechSeconds`,
    // put on the meeting's timeline (see `ConnectionTimeline::place`): the offset to
    // add, in milliseconds, and the start to add it to.
    struct Placement {
        qint64 offsetMs = 0;
        double startSeconds = 0;
    };
    Placement place(const Provider& client, double startSeconds, double speechSeconds) const;

    // The first time: new statistics, chunker, audio queue and sender. Then starts
    // the capture and rethrows its error (the queue and sender stay until finish).
    QCoro::Task<> startStreaming();

    // Makes and starts a new capture source; does nothing before startStreaming and
    // after finish.
    QCoro::Task<> startCapture();

    // Ends the lane for good: stops capture, discards unsent audio, lets the client
    // send CloseStream and its last results, and waits until those results have
    // reached onEvent. Never fails.
    QCoro::Task<> finish();

private:
    class Sender;
    struct Anchor {
        TranscriptionLane* lane;
    };
    struct Chunk {
        QByteArray bytes;
        AudioStamp stamp;
    };

    ProviderFactory m_makeProvider;
    CaptureFactory m_makeCapture;
    qint64 m_meetingStartMs = 0;
    std::shared_ptr<ConnectionTimeline> m_timeline;          // of `provider`'s connection
    std::shared_ptr<ConnectionTimeline> m_finishingTimeline; // of `finishingProvider`'s
    // Numbers the capture runs of every source of the lane (see CaptureClock).
    const std::shared_ptr<std::atomic<std::uint64_t>> m_runs = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<AudioChunker> m_chunker; // made by startStreaming
    std::shared_ptr<BoundedStream<Chunk>> m_audio; // the producer end, present from startStreaming to finish
    bool m_finished = false;
    std::unique_ptr<Sender> m_sender;
    std::unique_ptr<Sender> m_finishedSender; // cancelled, still draining
    // Callbacks that reach the lane from other threads or later hold this weakly,
    // so a report for a lane that is gone is dropped.
    std::shared_ptr<Anchor> m_anchor;
};
