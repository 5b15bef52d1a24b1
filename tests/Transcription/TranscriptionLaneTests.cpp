#include "Audio/AudioConverter/PCMConverter.h"
#include "Transcription/AudioChunker.h"
#include "Transcription/TranscriptionLane.h"
#include "support/AsyncTest.h"
#include "support/FakeCaptureSource.h"
#include "support/FakeSpeechProvider.h"
#include "support/FakeSpeechServer.h"
#include "support/Gate.h"
#include "Transcription/Deepgram/DeepgramProvider.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A PCM pattern in which every 16-bit sample differs from its neighbours, so a lost,
// repeated or reordered byte shows.
QByteArray pattern(qsizetype bytes, int seed = 0)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        data[i] = char((i * 7 + seed * 13 + i / 251) & 0xff);
    return data;
}

QByteArray samples(std::initializer_list<qint16> values, int repeat)
{
    QByteArray data;
    for (int r = 0; r < repeat; ++r) {
        for (qint16 v : values) {
            char le[2];
            qToLittleEndian(v, le);
            data.append(le, 2);
        }
    }
    return data;
}

QByteArray joined(const std::vector<QByteArray>& chunks)
{
    QByteArray all;
    for (const auto& chunk : chunks)
        all += chunk;
    return all;
}

TEST(AudioChunker, CutsWholeChunksAndKeepsTheRest)
{
    AudioChunker chunker(0.1, 16000);
    ASSERT_EQ(chunker.chunkBytes(), 3200);
    const QByteArray data = pattern(1000 + 2500 + 3200);

    EXPECT_TRUE(chunker.append(data.mid(0, 1000)).isEmpty());
    auto chunks = chunker.append(data.mid(1000, 2500));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0], data.mid(0, 3200));
    EXPECT_EQ(chunker.pendingBytes(), 300);
    chunks = chunker.append(data.mid(3500, 3200));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0], data.mid(3200, 3200));
    EXPECT_EQ(chunker.pendingBytes(), 300);

    AudioChunker whole(0.1, 16000);
    const QByteArray two = pattern(6400, 1);
    chunks = whole.append(two);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0] + chunks[1], two);
    EXPECT_EQ(whole.pendingBytes(), 0);
    EXPECT_TRUE(whole.append({}).isEmpty());

    EXPECT_EQ(AudioChunker(0.02, 48000).chunkBytes(), 1920);
}

class LaneTest : public ::testing::Test {
protected:
    void SetUp() override { makeLane(); }

    // A new lane; its clients and sources join those of earlier lanes.
    void makeLane()
    {
        lane = std::make_unique<TranscriptionLane>(
            AudioChannel::remote, configuration,
            [this](const QString& key) {
                keys.append(key);
                auto client = std::make_shared<FakeSpeechProvider>();
                if (nextConnectError)
                    client->connectError = std::exchange(nextConnectError, nullptr);
                clients.push_back(client);
                return client;
            },
            [this]() -> std::shared_ptr<AudioCaptureSource> {
                auto source = std::make_shared<FakeCaptureSource>();
                if (nextStartError)
                    source->startError = std::exchange(nextStartError, nullptr);
                sources.push_back(source);
                return source;
            });
        lane->onEvent = [this](const SpeechEvent& event, const TranscriptionLane::Provider& client) {
            events.push_back({event, client, lane ? lane->finishingProvider : nullptr});
        };
        lane->onLevel = [this](float level) { levels.push_back(level); };
        lane->onDropped = [this] { ++dropped; };
        lane->onCaptureStopped = [this](std::exception_ptr error) { stops.push_back(error); };
    }

    void TearDown() override
    {
        for (auto& client : clients)
            client->release();
        if (lane)
            await(lane->finish());
    }

    void start()
    {
        await(lane->connect(QStringLiteral("key"), QDateTime::currentDateTimeUtc()));
        await(lane->startStreaming());
    }

    FakeSpeechProvider& client(std::size_t i = 0) { return *clients.at(i); }
    FakeCaptureSource& source(std::size_t i = 0) { return *sources.at(i); }

    // Delivers bytes from a capture thread of its own, in buffers of `buffer` bytes.
    void captureFromThread(const QByteArray& bytes, qsizetype buffer, std::size_t sourceIndex = 0)
    {
        FakeCaptureSource* capture = sources.at(sourceIndex).get();
        std::thread([capture, bytes, buffer] {
            for (qsizetype at = 0; at < bytes.size(); at += buffer)
                capture->deliver(bytes.mid(at, buffer));
        }).join();
    }

    struct Received {
        SpeechEvent event;
        TranscriptionLane::Provider client;
        TranscriptionLane::Provider finishing;
    };

    const SpeechConfiguration configuration = [] {
        SpeechConfiguration c;
        c.language = MeetingLanguage::bangla;
        c.model = QStringLiteral("nova-3");
        return c;
    }();
    std::unique_ptr<TranscriptionLane> lane;
    std::vector<std::shared_ptr<FakeSpeechProvider>> clients;
    std::vector<std::shared_ptr<FakeCaptureSource>> sources;
    std::exception_ptr nextConnectError;
    std::exception_ptr nextStartError;
    QStringList keys;
    std::vector<Received> events;
    std::vector<float> levels;
    int dropped = 0;
    std::vector<std::exception_ptr> stops;
};

TEST_F(LaneTest, SendsEveryChunkWholeAndInCaptureOrder)
{
    start();
    EXPECT_EQ(keys, QStringList{"key"});
    EXPECT_EQ(client().configuration(), configuration);

    // 25 chunks plus a remainder, in buffers that never line up with a chunk.
    const QByteArray audio = pattern(25 * 3200 + 777);
    captureFromThread(audio, 1234);
    // Counted once the send has returned to the sender.
    ASSERT_TRUE(spinUntil([&] { return lane->stats->snapshot().sent == 25; }));

    const auto sent = client().sent();
    for (const auto& chunk : sent)
        EXPECT_EQ(chunk.size(), 3200);
    EXPECT_EQ(joined(sent), audio.left(25 * 3200));
    const auto stats = lane->stats->snapshot();
    EXPECT_EQ(stats.produced, 25);
    EXPECT_EQ(stats.sent, 25);
    EXPECT_EQ(stats.dropped, 0);
    EXPECT_EQ(dropped, 0);
}

TEST_F(LaneTest, WaitsForAClientAndThenSendsInOrder)
{
    start();
    lane->slot->setCurrent(nullptr); // what a reconnection does
    const QByteArray audio = pattern(3 * 3200, 2);
    captureFromThread(audio, 3200);
    spinUntil([] { return false; }, 450ms); // two retry periods with no client
    EXPECT_TRUE(client().sent().empty());

    lane->slot->setCurrent(clients[0]);
    ASSERT_TRUE(spinUntil([&] { return client().sent().size() == 3; }));
    EXPECT_EQ(joined(client().sent()), audio);
}

TEST_F(LaneTest, StalledConnectionKeepsTheNewest100Chunks)
{
    start();
    client().stall();
    const QByteArray audio = pattern(102 * 3200, 3);
    captureFromThread(audio.left(3200), 3200);
    ASSERT_TRUE(spinUntil([&] { return client().parkedCount() == 1; })); // the sender holds chunk 1

    // Chunks 2..102: the 101st waiting chunk pushes out the oldest one (chunk 2).
    captureFromThread(audio.mid(3200), 3200);
    ASSERT_TRUE(spinUntil([&] { return dropped == 1; }));
    auto stats = lane->stats->snapshot();
    EXPECT_EQ(stats.produced, 102);
    EXPECT_EQ(stats.dropped, 1);
    EXPECT_EQ(stats.maxBacklog, 101);

    client().release();
    ASSERT_TRUE(spinUntil([&] { return lane->stats->snapshot().sent == 101; }));
    EXPECT_EQ(joined(client().sent()), audio.left(3200) + audio.mid(2 * 3200));
    EXPECT_EQ(dropped, 1);
}

TEST_F(LaneTest, FailedSendIsRetriedAndCounted)
{
    start();
    client().failNextSends(2);
    const QByteArray chunk = pattern(3200, 4);
    captureFromThread(chunk, 3200);
    ASSERT_TRUE(spinUntil([&] { return lane->stats->snapshot().sent == 1; }));
    EXPECT_EQ(client().sent(), std::vector<QByteArray>{chunk});
    EXPECT_EQ(client().attempts(), 3);
    const auto stats = lane->stats->snapshot();
    EXPECT_EQ(stats.sent, 1);
    EXPECT_EQ(stats.sendErrors, 2);
    EXPECT_TRUE(stats.description().endsWith(QStringLiteral("sendErrors=2")));
}

// Capture hands on 10 ms buffers: the level comes per half second of audio, not
// per so many buffers.
TEST_F(LaneTest, ReportsTheLoudestOfEachHalfSecondAndZeroAtTheEnd)
{
    start();
    std::vector<QByteArray> buffers;
    for (int i = 0; i < 110; ++i) {
        const qint16 amplitude = i == 7 ? 9000 : i == 64 ? 16384 : i == 105 ? 5000 : 100;
        buffers.push_back(samples({amplitude, qint16(-amplitude)}, 80));
    }
    for (const auto& buffer : buffers)
        source().deliver(buffer);
    ASSERT_TRUE(spinUntil([&] { return levels.size() == 2; }));
    EXPECT_FLOAT_EQ(levels[0], PCMConverter::level(buffers[7]));
    EXPECT_FLOAT_EQ(levels[1], PCMConverter::level(buffers[64]));

    await(lane->finish());
    ASSERT_EQ(levels.size(), 3u); // the last 100 ms alone are never reported
    EXPECT_EQ(levels[2], 0.0f);
    lane.reset();
}

TEST_F(LaneTest, FinishClosesAfterTheLastFrameAndDeliversTheLastResults)
{
    start();
    TranscriptionEvent last;
    last.text = QStringLiteral("শেষ কথা");
    last.isFinal = true;
    client().finalOnFinish = last;

    // Audio keeps flowing from the capture thread while the lane finishes.
    std::atomic<bool> capturing = true;
    FakeCaptureSource* capture = sources[0].get();
    std::thread feeder([&] {
        int seed = 0;
        while (capturing)
            capture->deliver(pattern(1600, seed++));
    });
    ASSERT_TRUE(spinUntil([&] { return client().sent().size() >= 3; }));
    const auto finishing = clients[0];
    await(lane->finish());
    capturing = false;
    feeder.join();

    const QStringList journal = client().journal();
    ASSERT_EQ(journal.count(QStringLiteral("close")), 1);
    EXPECT_EQ(journal.last(), QStringLiteral("close")); // no audio after CloseStream
    EXPECT_EQ(source().stops, 1);
    EXPECT_FALSE(source().isRunning());
    EXPECT_EQ(levels.back(), 0.0f);
    EXPECT_EQ(lane->provider, nullptr);
    EXPECT_EQ(lane->slot->current(), nullptr);
    EXPECT_EQ(lane->finishingProvider, nullptr);
    EXPECT_FALSE(lane->eventsTask);

    // The final sent during the closing wait reached onEvent, from that client,
    // while it was the finishing one; then the end of its stream.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, SpeechEvent::makeTranscript(last));
    EXPECT_EQ(events[0].client, finishing);
    EXPECT_EQ(events[0].finishing, finishing);
    EXPECT_EQ(events[1].event.kind, SpeechEvent::Kind::disconnected);

    // A finished lane starts no capture again.
    await(lane->startCapture());
    EXPECT_EQ(sources.size(), 1u);
    lane.reset();
}

TEST_F(LaneTest, FailedConnectLeavesTheLaneAsItWas)
{
    nextConnectError = std::make_exception_ptr(SpeechProviderError::handshakeFailed(401));
    EXPECT_THROW(await(lane->connect(QStringLiteral("bad"), QDateTime::currentDateTimeUtc())), SpeechProviderError);
    EXPECT_EQ(lane->provider, nullptr);
    EXPECT_EQ(lane->slot->current(), nullptr);
    EXPECT_FALSE(lane->eventsTask);
    EXPECT_EQ(lane->connectionOffsetMs(clients[0], 0), 0); // no connection of its own

    // Before any audio was sent, the service's times count from the connection.
    const QDateTime meetingStart = QDateTime::currentDateTimeUtc().addSecs(-5);
    await(lane->connect(QStringLiteral("good"), meetingStart));
    EXPECT_EQ(lane->provider, clients[1]);
    EXPECT_EQ(lane->slot->current(), clients[1]);
    EXPECT_GE(lane->connectionOffsetMs(clients[1], 0), 5000);
    EXPECT_LT(lane->connectionOffsetMs(clients[1], 0), 6000);
}

// After a loss the lane keeps capturing into its queue (the newest 100 chunks);
// the next connection is sent the chunk the sender held since the loss, then what
// the queue kept. The service times all of it from 0 as one stream: every time it
// reports must be placed where that audio was captured, seconds before the
// connection was made, with the jump over the dropped chunks.
TEST_F(LaneTest, TheNextConnectionsTimesFollowTheAudioQueuedMeanwhile)
{
    const QDateTime meetingStart = QDateTime::currentDateTimeUtc();
    const qint64 startMs = meetingStart.toMSecsSinceEpoch();
    await(lane->connect(QStringLiteral("key"), meetingStart));
    await(lane->startStreaming());
    captureFromThread(pattern(10 * 3200), 320);
    ASSERT_TRUE(spinUntil([&] { return client(0).sent().size() == 10; }));

    lane->detach(); // the connection was lost
    spinFor(1600ms); // nothing captured for a while: the next audio begins a new stretch
    // 15 s of audio arrive meanwhile (at once here): one chunk the sender takes and
    // holds, then more than the queue keeps.
    QByteArray captured = pattern(150 * 3200, 1);
    for (int i = 0; i < 150; ++i)
        qToLittleEndian<qint32>(i, captured.data() + i * 3200); // each chunk says which it is
    const qint64 capturedFrom = QDateTime::currentMSecsSinceEpoch();
    captureFromThread(captured.left(3200), 320);
    const qint64 capturedUntil = QDateTime::currentMSecsSinceEpoch();
    spinFor(200ms);
    captureFromThread(captured.mid(3200), 320);
    ASSERT_TRUE(spinUntil([&] { return lane->stats->snapshot().dropped > 0; }));

    spinFor(1000ms); // the reconnection takes a while
    const qint64 connectedAt = QDateTime::currentMSecsSinceEpoch() - startMs;
    await(lane->connect(QStringLiteral("key"), meetingStart));
    ASSERT_TRUE(spinUntil([&] { return lane->stats->snapshot().sent == 10 + 150 - lane->stats->snapshot().dropped; }));

    // Which captured chunks went out first, and when each was captured: the first
    // sample of chunk i came 10 ms before its first buffer arrived, plus i * 100 ms.
    const std::vector<QByteArray> sent = client(1).sent();
    ASSERT_GE(sent.size(), 2u);
    auto indexOf = [&](const QByteArray& chunk) { return qsizetype(qFromLittleEndian<qint32>(chunk.constData())); };
    const qsizetype first = indexOf(sent[0]);
    const qsizetype second = indexOf(sent[1]);
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    auto expectCapturedAt = [&](double serviceSeconds, qsizetype chunk, double intoConnectionMs) {
        const qint64 offset = lane->connectionOffsetMs(clients[1], serviceSeconds);
        EXPECT_GE(offset, capturedFrom - startMs - 10 + 100 * chunk - qint64(intoConnectionMs) - 1) << "at " << serviceSeconds;
        EXPECT_LE(offset, capturedUntil - startMs - 10 + 100 * chunk - qint64(intoConnectionMs) + 1) << "at " << serviceSeconds;
    };
    expectCapturedAt(0.0, first, 0);
    expectCapturedAt(0.05, first, 0);
    expectCapturedAt(0.1, second, 100);
    expectCapturedAt(2.0, second, 100); // the rest follows on from the second chunk
    // Counted from the connection, every line would be seconds late.
    EXPECT_LT(lane->connectionOffsetMs(clients[1], 0), connectedAt - 900);
}

TEST_F(LaneTest, EventsReachTheLaneWithTheirClient)
{
    start();
    TranscriptionEvent heard;
    heard.text = QStringLiteral("hello");
    client().events().push(SpeechEvent::makeTranscript(heard));
    client().events().push(SpeechEvent::makeProviderError(QStringLiteral("slow down")));
    ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0].event.transcript, heard);
    EXPECT_EQ(events[0].client, clients[0]);
    EXPECT_EQ(events[0].finishing, nullptr);
    EXPECT_EQ(events[1].event.providerError, QStringLiteral("slow down"));

    // A reconnection: the old client's late events still arrive, with the old client.
    lane->slot->setCurrent(nullptr);
    lane->provider.reset();
    lane->eventsTask.reset();
    await(lane->connect(QStringLiteral("key"), QDateTime::currentDateTimeUtc()));
    client(0).events().push(SpeechEvent::makeDisconnected(QStringLiteral("lost")));
    client(1).events().push(SpeechEvent::makeTranscript(heard));
    ASSERT_TRUE(spinUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events[2].client == clients[0], events[2].event.kind == SpeechEvent::Kind::disconnected);
    EXPECT_EQ(events[3].client == clients[1], events[3].event.kind == SpeechEvent::Kind::transcript);
    client(0).events().finish(); // as a real client does after `disconnected`
}

TEST_F(LaneTest, EventsForALaneThatIsGoneAreDropped)
{
    start();
    auto kept = clients[0];
    const auto source0 = sources[0];
    lane.reset(); // without finish
    kept->events().push(SpeechEvent::makeProviderError(QStringLiteral("late")));
    source0->deliver(pattern(5 * 3200));
    source0->stopByItself(nullptr);
    spinUntil([] { return false; }, 50ms);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(levels.empty());
    EXPECT_TRUE(stops.empty());
    kept->events().finish();
}

// A send stuck on a dead connection once held the GUI thread for 2 s when a lane
// was released without finish. The sender is left to end by itself: the release
// returns while the send is still stuck. A watchdog frees the send after a
// generous limit, so a release that waits for it fails the test instead of
// hanging it.
TEST_F(LaneTest, ReleasingALaneWithAStuckSendDoesNotWait)
{
    start();
    client().stall();
    captureFromThread(pattern(3 * 3200, 6), 3200);
    ASSERT_TRUE(spinUntil([&] { return client().parkedCount() == 1; }));

    Gate released;
    std::thread watchdog([&released, stuck = clients[0]] {
        if (!released.waitOpen(30s))
            stuck->release();
    });
    lane.reset();
    const bool stillStuck = client().parkedCount() == 1;
    released.open();
    watchdog.join();
    EXPECT_TRUE(stillStuck) << "the release waited for the stuck send";

    // The stuck send returns later; the sender then drops what is queued and ends,
    // letting go of its client (the event loop lets go when the stream ends).
    const std::vector<std::weak_ptr<FakeSpeechProvider>> watched(clients.begin(), clients.end());
    clients.clear();
    for (const auto& gone : watched) {
        gone.lock()->release();
        gone.lock()->events().finish();
    }
    EXPECT_TRUE(spinUntil([&] {
        return std::all_of(watched.begin(), watched.end(), [](const auto& gone) { return gone.expired(); });
    }));
}

TEST_F(LaneTest, CaptureProblemsReachTheController)
{
    nextStartError = std::make_exception_ptr(std::runtime_error("no audio server"));
    await(lane->connect(QStringLiteral("key"), QDateTime::currentDateTimeUtc()));
    EXPECT_THROW(await(lane->startStreaming()), std::runtime_error);

    // The queue and the sender stay: a later start works and feeds them.
    await(lane->startCapture());
    ASSERT_EQ(sources.size(), 2u);
    const QByteArray chunk = pattern(3200, 9);
    source(1).deliver(chunk);
    ASSERT_TRUE(spinUntil([&] { return client().sent().size() == 1; }));

    source(1).stopByItself(std::make_exception_ptr(std::runtime_error("device gone")));
    ASSERT_TRUE(spinUntil([&] { return stops.size() == 1; }));
    EXPECT_THROW(std::rethrow_exception(stops[0]), std::runtime_error);
}

TEST_F(LaneTest, ChunkRemainderCarriesOverAPause)
{
    start();
    const QByteArray audio = pattern(2 * 3200, 5);
    source(0).deliver(audio.left(2000));
    // A pause: the controller takes the capture out and stops it, later starts a new one.
    await(std::exchange(lane->capture, nullptr)->stop());
    await(lane->startCapture());
    source(1).deliver(audio.mid(2000));
    ASSERT_TRUE(spinUntil([&] { return client().sent().size() == 2; }));
    EXPECT_EQ(joined(client().sent()), audio);
}

// The real client against the fake service: what arrives on the wire.
TEST(LaneOnTheWire, FramesAreWholeChunksInOrderAndNoneFollowsCloseStream)
{
    FakeSpeechServer server;
    server.acceptUpgrades();
    server.keepAllFrames(); // the order of every frame is checked
    // The service answers CloseStream with a last final during the closing wait.
    server.setResponder([](const FakeSpeechServer::Frame& frame) {
        if (frame.text && frame.data.contains("CloseStream"))
            return QList<QByteArray>{FakeSpeechServer::results(QStringLiteral("last words"), true, 3, 1)};
        return QList<QByteArray>{};
    });
    DeepgramProvider::Timing timing;
    timing.closeGrace = std::chrono::milliseconds(300);

    std::shared_ptr<FakeCaptureSource> source;
    TranscriptionLane lane(
        AudioChannel::remote, SpeechConfiguration{},
        [&](const QString& key) { return std::make_shared<DeepgramProvider>(key, server.baseAddress(), timing); },
        [&] { return source = std::make_shared<FakeCaptureSource>(); });
    std::vector<SpeechEvent> received;
    lane.onEvent = [&](const SpeechEvent& event, const TranscriptionLane::Provider&) { received.push_back(event); };

    await(lane.connect(QStringLiteral("key"), QDateTime::currentDateTimeUtc()));
    await(lane.startStreaming());
    EXPECT_EQ(server.request().headers.value("authorization"), "Token key");

    // 40 chunks in buffers of a capture-like odd size, from a capture thread.
    const QByteArray audio = pattern(40 * 3200 + 1000, 7);
    std::thread([&] {
        for (qsizetype at = 0; at < audio.size(); at += 1123)
            source->deliver(audio.mid(at, 1123));
    }).join();
    ASSERT_TRUE(FakeSpeechServer::waitUntil([&] { return server.binaries(0).size() == 40; }));
    const QList<QByteArray> frames = server.binaries(0);
    QByteArray all;
    for (const QByteArray& frame : frames) {
        EXPECT_EQ(frame.size(), 3200);
        all += frame;
    }
    EXPECT_EQ(all, audio.left(40 * 3200)); // byte for byte, in capture order

    // Audio keeps coming while the lane finishes.
    std::atomic<bool> capturing = true;
    std::thread feeder([&] {
        int seed = 0;
        while (capturing) {
            source->deliver(pattern(3200, seed++));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Some of it on the wire before the lane finishes (a sleep here may end before
    // a busy machine has run the feeder at all).
    ASSERT_TRUE(FakeSpeechServer::waitUntil([&] { return server.binaries(0).size() > 40; }));
    await(lane.finish());
    capturing = false;
    feeder.join();

    const QList<FakeSpeechServer::Frame> wire = server.frames(0);
    qsizetype closeAt = -1;
    for (qsizetype i = 0; i < wire.size(); ++i) {
        if (wire[i].text && wire[i].data == R"({"type":"CloseStream"})")
            closeAt = i;
    }
    ASSERT_GE(closeAt, 0);
    for (qsizetype i = closeAt + 1; i < wire.size(); ++i)
        EXPECT_TRUE(wire[i].text) << "binary frame after CloseStream at " << i;
    EXPECT_GT(server.binaries(0).size(), 40);

    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[received.size() - 2].kind, SpeechEvent::Kind::transcript);
    EXPECT_EQ(received[received.size() - 2].transcript.text, QStringLiteral("last words"));
    EXPECT_TRUE(received[received.size() - 2].transcript.isFinal);
    EXPECT_EQ(received.back(), SpeechEvent::makeDisconnected());
    EXPECT_TRUE(FakeSpeechServer::waitUntil([&] { return lane.stats->snapshot().sent == server.binaryCount(0); }));
}

} // namespace
