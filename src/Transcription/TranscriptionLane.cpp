#include "Transcription/TranscriptionLane.h"

#include "Audio/AudioConverter/LevelMeter.h"
#include "Core/Utilities/Settle.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QMetaObject>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto retryDelay = 200ms;

// Runs `report` on the GUI thread, later, if the lane still exists then.
template <typename Anchor, typename F>
void postToLane(const std::weak_ptr<Anchor>& anchor, F report)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [anchor, report = std::move(report)] {
            if (auto alive = anchor.lock())
                report(*alive->lane);
        },
        Qt::QueuedConnection);
}

} // namespace

// The lane's sender: a thread of its own that takes chunks from the audio queue and
// sends each to the slot's current client, in order. It holds no reference to the
// lane. After cancellation it only drains the queue, discarding what it takes.
class TranscriptionLane::Sender {
public:
    Sender(std::shared_ptr<BoundedStream<Chunk>> audio, std::shared_ptr<ProviderSlot> slot,
           std::shared_ptr<SendStats> stats)
    {
        // Everything the thread uses is its own share, so it can outlive the lane.
        std::thread([audio = std::move(audio), slot = std::move(slot), stats = std::move(stats),
                     token = m_token]() mutable {
            pthread_setname_np(pthread_self(), "brennovale.send");
            run(*audio, *slot, *stats, token);
        }).detach();
    }

    // Never waits: the queue has been finished by now, so the thread ends by
    // itself once a send in flight returns, also one stuck on a dead socket that
    // returns only when the client gives the connection up. Waiting for it here
    // would freeze the GUI thread for as long.
    ~Sender() { m_token.cancel(); }

    void cancel() { m_token.cancel(); }

private:
    // Wakes a retry pause early on cancellation. Shared with the token's callback,
    // which may still run after the pause it was meant for has ended.
    struct Wake {
        std::mutex mutex;
        std::condition_variable woken;
        bool cancelled = false;
    };

    static void pause(Wake& wake)
    {
        std::unique_lock lock(wake.mutex);
        wake.woken.wait_for(lock, retryDelay, [&] { return wake.cancelled; });
    }

    static void run(BoundedStream<Chunk>& audio, ProviderSlot& slot, SendStats& stats,
                    const CancellationToken& token)
    {
        auto wake = std::make_shared<Wake>();
        token.onCancel([wake] {
            std::lock_guard lock(wake->mutex);
            wake->cancelled = true;
            wake->woken.notify_all();
        });
        while (std::optional<Chunk> chunk = audio.pop()) {
            while (!token.isCancelled()) {
                const auto started = std::chrono::steady_clock::now();
                // Started while the slot is held; awaited after it is let go. Noted
                // on the timeline first: the service may answer before the send returns.
                std::optional<QCoro::Task<>> send =
                    slot.withCurrent([&](const Provider& client, ConnectionTimeline* timeline) {
                        if (!client)
                            return std::optional<QCoro::Task<>>();
                        if (timeline)
                            timeline->noteSending(chunk->stamp);
                        return std::optional(client->sendAudio(chunk->bytes));
                    });
                if (!send) {
                    pause(*wake); // no client: the lane is connecting or reconnecting
                    continue;
                }
                // QCoro::waitFor never returns when the task throws: the error is
                // caught inside.
                std::exception_ptr error;
                QCoro::waitFor(settle(std::move(*send), error));
                if (error) {
                    // Retried with whatever client the slot holds next; the count
                    // shows a lane whose sends keep failing in the diagnostics.
                    stats.recordSendError();
                    pause(*wake);
                    continue;
                }
                stats.recordSent(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
                break;
            }
        }
    }

    CancellationToken m_token;
};

TranscriptionLane::TranscriptionLane(AudioChannel channel, SpeechConfiguration configuration,
                                     ProviderFactory makeProvider, CaptureFactory makeCapture)
    : channel(channel)
    , configuration(std::move(configuration))
    , m_makeProvider(std::move(makeProvider))
    , m_makeCapture(std::move(makeCapture))
    , m_anchor(std::make_shared<Anchor>(Anchor{this}))
{
}

TranscriptionLane::~TranscriptionLane()
{
    m_anchor.reset();
    // Without the producer end nothing more can be queued: let the sender end.
    if (m_audio)
        m_audio->finish();
}

namespace {

// Hands every event of one client to the lane, while the lane exists, until the
// client's stream ends.
template <typename Anchor>
QCoro::Task<> readEvents(TranscriptionLane::Provider client, std::weak_ptr<Anchor> anchor,
                         std::shared_ptr<QPromise<void>> ended)
{
    while (std::optional<SpeechEvent> event = co_await client->events().next()) {
        if (auto alive = anchor.lock()) {
            // A copy: the handler may tear the lane down.
            auto handler = alive->lane->onEvent;
            handler(*event, client);
        }
    }
    ended->finish();
}

} // namespace

QCoro::Task<> TranscriptionLane::connect(QString key, QDateTime meetingStart)
{
    Provider client = m_makeProvider(key);
    co_await client->connect(configuration);

    // The service counts its times from the start of each connection's audio.
    m_meetingStartMs = meetingStart.toMSecsSinceEpoch();
    m_timeline = std::make_shared<ConnectionTimeline>(QDateTime::currentMSecsSinceEpoch());
    provider = client;
    slot->setCurrent(client, m_timeline);

    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    eventsTask = ended->future();
    // Runs on by itself; an earlier client's loop ends with its own stream.
    readEvents(client, std::weak_ptr<Anchor>(m_anchor), std::move(ended));
}

void TranscriptionLane::detach()
{
    slot->setCurrent(nullptr);
    provider.reset();
    eventsTask.reset();
}

qint64 TranscriptionLane::connectionOffsetMs(const Provider& client, double serviceSeconds) const
{
    return place(client, serviceSeconds, serviceSeconds).offsetMs;
}

TranscriptionLane::Placement TranscriptionLane::place(const Provider& client, double startSeconds,
                                                      double speechSeconds) const
{
    const ConnectionTimeline* timeline = nullptr;
    if (client && client == provider)
        timeline = m_timeline.get();
    else if (client && client == finishingProvider)
        timeline = m_finishingTimeline.get();
    if (!timeline)
        return {0, startSeconds};
    const ConnectionTimeline::Placement placed = timeline->place(startSeconds, speechSeconds);
    return {std::llround(placed.originMs - double(m_meetingStartMs)), placed.startSeconds};
}

QCoro::Task<> TranscriptionLane::startStreaming()
{
    if (!m_audio && !m_finished) {
        stats = std::make_shared<SendStats>();
        m_chunker = std::make_shared<AudioChunker>(chunkSeconds, sampleRate);
        m_audio = std::make_shared<BoundedStream<Chunk>>(queuedChunks);
        m_sender = std::make_unique<Sender>(m_audio, slot, stats);
    }
    co_await startCapture();
}

QCoro::Task<> TranscriptionLane::startCapture()
{
    if (!m_audio)
        co_return;
    std::shared_ptr<AudioCaptureSource> source = m_makeCapture();
    capture = source;

    std::weak_ptr<Anchor> anchor = m_anchor;
    // A level measured just before this source was stopped must not overwrite the
    // 0 that stopping reports.
    std::weak_ptr<AudioCaptureSource> origin = source;
    auto clock = std::make_shared<CaptureClock>(sampleRate * 2, m_runs);
    auto onAudio = [chunker = m_chunker, audio = m_audio, stats = stats, meter = std::make_shared<LevelMeter>(),
                    clock, sequence = std::make_shared<std::uint64_t>(0), anchor, origin,
                    // The source itself calls this, so it is there; a shared
                    // reference taken here could end it on its own thread.
                    recording = source.get()](const QByteArray& bytes) {
        // Bytes carried over from before (a pause) begin the first chunk.
        const qint64 carried = chunker->pendingBytes();
        const CaptureClock::Position at = clock->arrived(bytes.size(), double(QDateTime::currentMSecsSinceEpoch()),
                                                         recording->recordingNumber(), recording->capturedAtMs());
        qint64 offset = -carried;
        for (QByteArray& bytesOfChunk : chunker->append(bytes)) {
            const qint64 size = bytesOfChunk.size();
            Chunk chunk{std::move(bytesOfChunk),
                        {at.run, ++*sequence, at.capturedAtMs + clock->durationMs(offset), clock->durationMs(size)}};
            offset += size;
            const bool dropped = audio->push(std::move(chunk)) > 0;
            stats->recordProduced(dropped);
            if (dropped)
                postToLane(anchor, [](TranscriptionLane& lane) { lane.onDropped(); });
        }
        // About twice a second, by the audio's duration.
        if (std::optional<float> peak = meter->add(bytes))
            postToLane(anchor, [level = *peak, origin](TranscriptionLane& lane) {
                const auto running = origin.lock();
                if (running && lane.capture == running)
                    lane.onLevel(level);
            });
    };
    auto onStop = [anchor](std::exception_ptr error) {
        postToLane(anchor, [error](TranscriptionLane& lane) { lane.onCaptureStopped(error); });
    };
    co_await source->start(std::move(onAudio), std::move(onStop));
}

QCoro::Task<> TranscriptionLane::finish()
{
    m_finished = true;
    if (reconnectTask) {
        reconnectTask->cancel();
        reconnectTask.reset();
    }
    const Provider client = provider;
    finishingProvider = client;
    m_finishingTimeline = m_timeline;
    const std::optional<QFuture<void>> events = std::exchange(eventsTask, std::nullopt);
    slot->setCurrent(nullptr);
    provider.reset();

    if (m_audio) {
        m_audio->finish();
        m_audio.reset();
    }
    if (std::shared_ptr<AudioCaptureSource> source = std::exchange(capture, nullptr))
        co_await source->stop();
    onLevel(0);

    // The slot is empty, so what is still queued is discarded unsent.
    if (m_sender) {
        m_sender->cancel();
        m_finishedSender = std::move(m_sender);
    }
    if (client)
        co_await client->finish();
    if (events)
        co_await *events;
    finishingProvider.reset();
    m_finishingTimeline.reset();
}
