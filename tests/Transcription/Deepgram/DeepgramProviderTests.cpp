#include "Transcription/Deepgram/DeepgramProvider.h"
#include "Transcription/Deepgram/SpeechProviderError.h"
#include "support/AsyncTest.h"
#include "support/FakeSpeechServer.h"

#include <QCoroFuture>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <ostream>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString apiKey = QStringLiteral("dg-secret-key-123");
const QByteArray keepAlive = QByteArrayLiteral(R"({"type":"KeepAlive"})");
const QByteArray closeStream = QByteArrayLiteral(R"({"type":"CloseStream"})");

// The client's rules at a fortieth of their real durations, so the ratios between
// them (and so the behaviour) stay those of the service connection.
DeepgramProvider::Timing fastTiming()
{
    DeepgramProvider::Timing timing;
    timing.handshakeTimeout = 3000ms;
    timing.keepAlivePeriod = 100ms;
    timing.keepAliveAfter = 87ms;
    timing.pingTimeout = 125ms;
    timing.deadAfter = 375ms;
    timing.closeGrace = 200ms;
    return timing;
}

SpeechConfiguration defaults()
{
    SpeechConfiguration configuration;
    configuration.model = QStringLiteral("nova-3");
    configuration.diarize = true;
    return configuration;
}

// Every event up to the end of the stream; fails the test when it does not end.
std::vector<SpeechEvent> drainEvents(BoundedStream<SpeechEvent>& events, std::chrono::milliseconds timeout = 5000ms)
{
    std::vector<SpeechEvent> result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The end is read before the pop: a stream that had ended holds all of its
        // events, so an empty pop then means there are no more. (Read after, a last
        // event pushed together with the end, between the two, would be lost.)
        const bool ended = events.isFinished();
        auto event = events.popFor(20ms);
        if (event)
            result.push_back(std::move(*event));
        else if (ended)
            return result;
    }
    ADD_FAILURE() << "the event stream did not end";
    return result;
}

template <typename Error = SpeechProviderError>
std::optional<Error> connectError(DeepgramProvider& client, SpeechConfiguration configuration = defaults())
{
    try {
        await(client.connect(std::move(configuration)));
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

class DeepgramProviderTest : public ::testing::Test {
protected:
    std::unique_ptr<DeepgramProvider> makeClient(DeepgramProvider::Timing timing = fastTiming())
    {
        return std::make_unique<DeepgramProvider>(apiKey, server.baseAddress(), timing);
    }

    FakeSpeechServer server;
};

// --- the address --------------------------------------------------------------

struct AddressCase {
    const char* name;
    SpeechConfiguration configuration;
    const char* query;
};
// Test names already say which case failed; print only the name.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

SpeechConfiguration with(std::function<void(SpeechConfiguration&)> change)
{
    SpeechConfiguration configuration = defaults();
    change(configuration);
    return configuration;
}

class StreamingAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StreamingAddress, HasTheFixedItemsInOrder)
{
    const auto address = DeepgramProvider::url(GetParam().configuration);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->toEncoded(),
              QByteArray("wss://api.deepgram.com/v1/listen?") + GetParam().query);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, StreamingAddress,
    ::testing::Values(
        AddressCase{"defaults", defaults(),
                    "model=nova-3&language=en&encoding=linear16&sample_rate=16000&channels=1&interim_results=true"
                    "&endpointing=300&smart_format=true&punctuate=true&diarize=true"},
        AddressCase{"keyterms", with([](auto& c) { c.keyterms = {QStringLiteral("Kafka"), QStringLiteral("gRPC")}; }),
                    "model=nova-3&language=en&encoding=linear16&sample_rate=16000&channels=1&interim_results=true"
                    "&endpointing=300&smart_format=true&punctuate=true&diarize=true&keyterm=Kafka&keyterm=gRPC"},
        AddressCase{"banglaWithoutInterimOrDiarization",
                    with([](auto& c) {
                        c.language = MeetingLanguage::bangla;
                        c.interimResults = false;
                        c.diarize = false;
                        c.endpointingMs = 10;
                        c.sampleRate = 48000;
                        c.channels = 2;
                    }),
                    "model=nova-3&language=bn&encoding=linear16&sample_rate=48000&channels=2&interim_results=false"
                    "&endpointing=10&smart_format=true&punctuate=true&diarize=false"},
        AddressCase{"strictEncoding",
                    with([](auto& c) {
                        c.model = QStringLiteral("nova 3&x");
                        c.keyterms = {QStringLiteral("C++ & x=1"), QStringLiteral("a#b?c/d"), QStringLiteral("ডেটা")};
                    }),
                    "model=nova%203%26x&language=en&encoding=linear16&sample_rate=16000&channels=1"
                    "&interim_results=true&endpointing=300&smart_format=true&punctuate=true&diarize=true"
                    "&keyterm=C%2B%2B%20%26%20x%3D1&keyterm=a%23b%3Fc%2Fd&keyterm=%E0%A6%A1%E0%A7%87%E0%A6%9F%E0%A6%BE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamingAddress, NeedsAWebSocketBase)
{
    for (const char* base : {"https://api.deepgram.com", "ws://", "not a url", ""})
        EXPECT_FALSE(DeepgramProvider::url(defaults(), QUrl(QString::fromLatin1(base)))) << base;
    EXPECT_EQ(DeepgramProvider::url(defaults(), QUrl(QStringLiteral("ws://127.0.0.1:9")))->toEncoded().left(32),
              QByteArray("ws://127.0.0.1:9/v1/listen?model"));
}

TEST_F(DeepgramProviderTest, SendsTheQueryAndTheKeyOnlyInTheAuthorizationHeader)
{
    auto client = makeClient();
    SpeechConfiguration configuration = defaults();
    configuration.language = MeetingLanguage::bangla;
    configuration.keyterms = {QStringLiteral("C++ & x=1"), QStringLiteral("diarize=false"), QStringLiteral("Kafka")};
    await(client->connect(configuration));

    const auto request = server.request();
    EXPECT_EQ(request.path, QStringLiteral("/v1/listen"));
    const QStringList names = [&] {
        QStringList result;
        for (const auto& item : request.query)
            result.append(item.first);
        return result;
    }();
    EXPECT_EQ(names, (QStringList{"model", "language", "encoding", "sample_rate", "channels", "interim_results",
                                  "endpointing", "smart_format", "punctuate", "diarize", "keyterm", "keyterm",
                                  "keyterm"}));
    EXPECT_EQ(request.values(QStringLiteral("keyterm")),
              (QStringList{"C++ & x=1", "diarize=false", "Kafka"})); // each arrives whole, as one item
    EXPECT_EQ(request.values(QStringLiteral("diarize")), QStringList{"true"});
    EXPECT_EQ(request.value(QStringLiteral("language")), QStringLiteral("bn"));
    EXPECT_EQ(request.headers.value("authorization"), QByteArray("Token ") + apiKey.toUtf8());
    EXPECT_FALSE(request.target.contains(apiKey.toUtf8()));
    EXPECT_EQ(request.headers.value("upgrade").toLower(), QByteArray("websocket"));
    await(client->finish());
}

// --- the handshake ------------------------------------------------------------

struct DeclineCase {
    const char* name;
    int status;
    std::optional<QByteArray> detail;
    const char* description;
    bool retryable;
};
// Test names already say which case failed; print only the name.
void PrintTo(const DeclineCase& c, std::ostream* os) { *os << c.name; }

class DeclinedUpgrade : public DeepgramProviderTest, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(DeclinedUpgrade, ThrowsTheStatusText)
{
    server.declineUpgrades(GetParam().status, GetParam().detail);
    auto client = makeClient();
    const auto error = connectError(*client);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SpeechProviderError::Kind::handshakeFailed);
    EXPECT_EQ(error->status(), GetParam().status);
    EXPECT_EQ(error->description(), QString::fromUtf8(GetParam().description));
    EXPECT_EQ(isRetryableConnectionError(*error), GetParam().retryable);
    EXPECT_EQ(isRetryableConnectionError(std::make_exception_ptr(*error)), GetParam().retryable);
    EXPECT_FALSE(error->description().contains(apiKey));

    // A failed client has no socket: finish returns at once and yields nothing.
    await(client->finish());
    EXPECT_FALSE(client->events().isFinished());
    EXPECT_EQ(client->events().size(), 0u);
    EXPECT_THROW(await(client->sendAudio(QByteArray(3200, 'a'))), SpeechProviderError);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, DeclinedUpgrade,
    ::testing::Values(
        DeclineCase{"unauthorized", 401, QByteArray("Invalid credentials."),
                    "Deepgram rejected the API key. Check it in Settings → Transcription.", false},
        DeclineCase{"forbidden", 403, std::nullopt, "Deepgram rejected the API key. Check it in Settings → Transcription.",
                    false},
        DeclineCase{"paymentRequired", 402, std::nullopt, "Deepgram account has no remaining credit.", false},
        DeclineCase{"teapotWithDetail", 418, QByteArray("model nova-9 not found"),
                    "Deepgram refused the connection (HTTP 418): model nova-9 not found", false},
        DeclineCase{"teapotWithoutDetail", 418, std::nullopt, "Deepgram refused the connection (HTTP 418).", false},
        DeclineCase{"requestTimeout", 408, std::nullopt, "Deepgram refused the connection (HTTP 408).", true},
        DeclineCase{"rateLimited", 429, QByteArray("slow down"), "Deepgram rate limit reached.", true},
        DeclineCase{"unavailable", 503, QByteArray("busy"), "Deepgram refused the connection (HTTP 503): busy", true},
        DeclineCase{"redirect", 302, std::nullopt, "Deepgram refused the connection (HTTP 302).", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpeechProviderErrorTest, TextsAndRetries)
{
    EXPECT_EQ(SpeechProviderError::missingAPIKey().description(),
              QStringLiteral("No Deepgram API key. Add it in Settings → Transcription."));
    EXPECT_FALSE(SpeechProviderError::missingAPIKey().isRetryableConnectionError());
    EXPECT_EQ(SpeechProviderError::notConnected().description(),
              QStringLiteral("Not connected to the transcription provider."));
    EXPECT_TRUE(SpeechProviderError::notConnected().isRetryableConnectionError());
    EXPECT_EQ(SpeechProviderError::connectionTimedOut().description(),
              QStringLiteral("Connection to the transcription provider timed out."));
    EXPECT_TRUE(SpeechProviderError::connectionTimedOut().isRetryableConnectionError());
    // An empty detail is still a detail: the text ends with it.
    EXPECT_EQ(SpeechProviderError::handshakeFailed(500, QString()).description(),
              QStringLiteral("Deepgram refused the connection (HTTP 500): "));
    EXPECT_TRUE(SpeechProviderError::handshakeFailed(599).isRetryableConnectionError());
    EXPECT_FALSE(SpeechProviderError::handshakeFailed(499).isRetryableConnectionError());
    // Anything that is not the client's own error is worth another attempt.
    EXPECT_TRUE(isRetryableConnectionError(std::runtime_error("socket")));
    EXPECT_TRUE(isRetryableConnectionError(std::make_exception_ptr(42)));
}

TEST_F(DeepgramProviderTest, AnUnansweredHandshakePingTimesOut)
{
    server.setAnswerPings(false);
    auto timing = fastTiming();
    timing.handshakeTimeout = 300ms;
    auto client = makeClient(timing);
    const auto started = std::chrono::steady_clock::now();
    const auto error = connectError(*client);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SpeechProviderError::Kind::connectionTimedOut);
    EXPECT_TRUE(error->isRetryableConnectionError());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(server.connectionCount(), 1); // the upgrade itself went through

    // The dropped connection reaches the server without a close frame.
    server.setAnswerPings(true);
    ASSERT_TRUE(server.waitForEnding());
    EXPECT_EQ(server.ending(), FakeSpeechServer::Ending::clientDropped);
    await(client->finish());
    EXPECT_EQ(client->events().size(), 0u);
    EXPECT_FALSE(client->events().isFinished());
    EXPECT_THROW(await(client->sendAudio("x")), SpeechProviderError);
}

TEST_F(DeepgramProviderTest, ARefusedTcpConnectionIsARetryableTransportError)
{
    quint16 closedPort = 0;
    {
        FakeSpeechServer gone;
        closedPort = gone.port();
    }
    DeepgramProvider client(apiKey, QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort)), fastTiming());
    const auto error = connectError<DescribedError>(client);
    ASSERT_TRUE(error);
    EXPECT_EQ(dynamic_cast<const SpeechProviderError*>(&*error), nullptr);
    EXPECT_FALSE(error->description().isEmpty());
    EXPECT_TRUE(isRetryableConnectionError(*error));
}

TEST_F(DeepgramProviderTest, AnAddressThatCannotBeFormedIsNotConnected)
{
    DeepgramProvider client(apiKey, QUrl(QStringLiteral("https://api.deepgram.com")), fastTiming());
    const auto error = connectError(client);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SpeechProviderError::Kind::notConnected);
}

// --- an open connection ---------------------------------------------------------

TEST_F(DeepgramProviderTest, SendsEachChunkAsOneUnchangedBinaryFrame)
{
    auto client = makeClient();
    await(client->connect(defaults()));
    QList<QByteArray> chunks;
    for (int i = 0; i < 5; ++i) {
        QByteArray chunk(3200, Qt::Uninitialized);
        for (int j = 0; j < chunk.size(); ++j)
            chunk[j] = char((i * 31 + j) & 0xff);
        chunks.append(chunk);
        await(client->sendAudio(chunk));
    }
    ASSERT_TRUE(server.waitForFrames(5));
    EXPECT_EQ(server.binaries(), chunks);
    await(client->finish());
}

// The fake service keeps the text frames and the newest audio, and counts all of
// it: a long meeting through it must not grow the test's memory by its audio.
TEST_F(DeepgramProviderTest, TheFakeServiceCountsEveryFrameAndKeepsOnlyTheNewestAudio)
{
    auto client = makeClient();
    await(client->connect(defaults()));
    const int chunks = FakeSpeechServer::keptAudioFrames + 30;
    for (int i = 0; i < chunks; ++i)
        await(client->sendAudio(QByteArray(3200, char(i))));
    await(client->finish()); // its CloseStream is a text frame after the audio
    ASSERT_TRUE(server.waitForEnding());
    EXPECT_EQ(server.binaryCount(), chunks);
    const QList<QByteArray> kept = server.binaries();
    ASSERT_EQ(kept.size(), FakeSpeechServer::keptAudioFrames);
    for (qsizetype i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], QByteArray(3200, char(chunks - kept.size() + i))) << "kept frame " << i;
    // Every text frame is kept (KeepAlives may come between the chunks).
    const QList<QByteArray> texts = server.texts();
    EXPECT_EQ(texts.size(), server.frameCount() - server.binaryCount());
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.back(), closeStream);
    EXPECT_EQ(server.frames().back().data, closeStream);
}

TEST_F(DeepgramProviderTest, SendAudioWorksFromAThreadWithoutAnEventLoop)
{
    auto client = makeClient();
    await(client->connect(defaults()));
    std::vector<std::thread> senders;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([&client, &failures, t] {
            for (int i = 0; i < 10; ++i) {
                try {
                    await(client->sendAudio(QByteArray(320, char('a' + t))), 30s);
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(server.waitForFrames(20));
    EXPECT_EQ(server.binaries().size(), 20);
    await(client->finish());
}

TEST_F(DeepgramProviderTest, TurnsMessagesIntoEventsAndKeepsTheConnectionAfterAnError)
{
    auto client = makeClient();
    SpeechConfiguration configuration = defaults();
    configuration.language = MeetingLanguage::bangla;
    await(client->connect(configuration));
    server.send(FakeSpeechServer::results(QStringLiteral(" first "), false, 0.5, 1.0, false, 0.8,
                                          {{QStringLiteral("a"), 2, std::nullopt}, {QStringLiteral("b"), 1, std::nullopt}}));
    server.send(R"({"type":"Metadata","request_id":"x"})");
    server.send(R"({"type":"Results","start":"oops","channel":{"alternatives":[{"transcript":"bad"}]}})");
    server.send(FakeSpeechServer::error(QStringLiteral("Too much audio")));
    server.sendBinary(FakeSpeechServer::results(QStringLiteral("second"))); // binary JSON is read too
    auto first = client->events().popFor(5000ms);
    auto second = client->events().popFor(5000ms);
    auto third = client->events().popFor(5000ms);
    ASSERT_TRUE(first && second && third);

    ASSERT_EQ(first->kind, SpeechEvent::Kind::transcript);
    EXPECT_EQ(first->transcript.text, QStringLiteral("first"));
    EXPECT_EQ(first->transcript.language, MeetingLanguage::bangla);
    EXPECT_EQ(first->transcript.speaker, 1);
    EXPECT_EQ(first->transcript.startTime, 0.5);
    EXPECT_EQ(first->transcript.endTime, 1.5);
    EXPECT_FALSE(first->transcript.isFinal);
    EXPECT_EQ(*second, SpeechEvent::makeProviderError(QStringLiteral("Too much audio")));
    ASSERT_EQ(third->kind, SpeechEvent::Kind::transcript);
    EXPECT_EQ(third->transcript.text, QStringLiteral("second"));

    await(client->sendAudio(QByteArray(10, 'x'))); // still open
    await(client->finish());
    const auto rest = drainEvents(client->events());
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest.front(), SpeechEvent::makeDisconnected());
}

TEST_F(DeepgramProviderTest, AudioAnsweredWithResultsArrivesTimedByTheAudio)
{
    server.setResponder(FakeSpeechServer::resultsPerAudio(QStringLiteral("one second"), 10));
    auto client = makeClient();
    await(client->connect(defaults()));
    for (int i = 0; i < 20; ++i)
        await(client->sendAudio(QByteArray(3200, '\0'))); // 100 ms each
    std::vector<TranscriptionEvent> results;
    for (int i = 0; i < 2; ++i) {
        auto event = client->events().popFor(5000ms);
        ASSERT_TRUE(event);
        ASSERT_EQ(event->kind, SpeechEvent::Kind::transcript);
        results.push_back(event->transcript);
    }
    EXPECT_EQ(results[0].text, QStringLiteral("one second"));
    EXPECT_DOUBLE_EQ(results[0].startTime, 0.0);
    EXPECT_DOUBLE_EQ(results[0].endTime, 1.0);
    EXPECT_DOUBLE_EQ(results[1].startTime, 1.0);
    EXPECT_DOUBLE_EQ(results[1].endTime, 2.0);
    EXPECT_TRUE(results[1].isFinal && results[1].isEndOfUtterance);
    await(client->finish());
}

TEST_F(DeepgramProviderTest, SendsKeepAliveOnlyWhileNoAudioFlows)
{
    auto timing = fastTiming();
    // Long enough that a loaded machine rarely stalls a round past the threshold.
    timing.keepAlivePeriod = 1000ms;
    timing.keepAliveAfter = 875ms;
    auto client = makeClient(timing);
    server.keepAllFrames(); // every frame is looked at below
    // Audio every 10 ms for about four keep-alive passes: pings, but no KeepAlive.
    // The client sends one after 875 ms without a finished send, and a busy machine
    // can stall this thread that long; then the KeepAlive is right. So each send's
    // start (the first: the connect's) is timed against the next one's return, which
    // bounds the time between the two finishing: a round with a longer stall proves
    // nothing and runs again.
    auto previousStart = std::chrono::steady_clock::now();
    await(client->connect(defaults()));
    int sent = 0;
    qsizetype pingsWithAudio = 0;
    qsizetype textsWithAudio = 0;
    bool steady = false;
    for (int round = 0; round < 3 && !steady; ++round) {
        const qsizetype textsBefore = server.texts().size();
        const qsizetype pingsBefore = server.pings().size();
        const auto audioUntil = std::chrono::steady_clock::now() + 4000ms;
        auto longest = std::chrono::steady_clock::duration::zero();
        while (std::chrono::steady_clock::now() < audioUntil) {
            const auto start = std::chrono::steady_clock::now();
            await(client->sendAudio(QByteArray(320, 'a')));
            ++sent;
            longest = std::max(longest, std::chrono::steady_clock::now() - previousStart);
            previousStart = start;
            std::this_thread::sleep_for(10ms);
        }
        // Frames arrive in the order they were sent: once the last audio is in, so
        // is any KeepAlive sent before it.
        ASSERT_TRUE(FakeSpeechServer::waitUntil([&] { return server.binaryCount() == sent; }));
        steady = longest < timing.keepAliveAfter;
        if (!steady)
            continue;
        pingsWithAudio = server.pings().size();
        EXPECT_GE(pingsWithAudio - pingsBefore, 3);
        const QList<QByteArray> texts = server.texts();
        textsWithAudio = texts.size();
        EXPECT_EQ(textsWithAudio, textsBefore) << texts.join(' ').toStdString();
    }
    ASSERT_TRUE(steady) << "every round was stalled for longer than the silence threshold";

    // Silence: from the first pass after 875 ms without audio, every pass sends one.
    ASSERT_TRUE(FakeSpeechServer::waitUntil([&] { return server.texts().size() >= textsWithAudio + 3; }, 30000ms));
    const QList<QByteArray> texts = server.texts();
    const qsizetype silent = texts.size() - textsWithAudio;
    for (const QByteArray& text : texts)
        EXPECT_EQ(text, keepAlive); // exactly these 20 characters
    EXPECT_EQ(keepAlive.size(), 20);
    // Each pass pings after its KeepAlive (the last ping may still be on its way).
    EXPECT_TRUE(FakeSpeechServer::waitUntil([&] { return server.pings().size() >= pingsWithAudio + silent; },
                                            10000ms));
    // Nothing else was sent, at any moment: the audio of the sends and KeepAlives.
    int audio = 0;
    for (const FakeSpeechServer::Frame& frame : server.frames()) {
        if (frame.text)
            EXPECT_EQ(frame.data, keepAlive);
        else
            ++audio;
    }
    EXPECT_EQ(audio, sent);
    await(client->finish());
}

TEST_F(DeepgramProviderTest, UnansweredPingsDropTheConnection)
{
    static std::mutex logMutex;
    static QStringList log;
    log.clear();
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
        std::lock_guard lock(logMutex);
        log.append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message);
    });

    auto client = makeClient();
    const auto connecting = std::chrono::steady_clock::now();
    await(client->connect(defaults()));
    // The dead time runs from the client's last pong, which came no earlier than
    // the last ping the server answered (or, before any, the connect): the time is
    // taken from there, not from when this thread got round to the next line.
    const QList<FakeSpeechServer::Clock::time_point> answered = server.pings();
    server.setAnswerPings(false);
    const auto started = answered.isEmpty() ? connecting : std::max(connecting, answered.last());
    const auto events = drainEvents(client->events());
    const auto took = std::chrono::steady_clock::now() - started;
    qInstallMessageHandler(previous);

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().kind, SpeechEvent::Kind::disconnected);
    EXPECT_EQ(events.front().reason, QStringLiteral("Connection to the transcription provider timed out."));
    EXPECT_GE(took, 375ms); // not before the dead time has passed
    EXPECT_THROW(await(client->sendAudio("x")), SpeechProviderError);

    server.setAnswerPings(true); // let the server read what is left and see the end
    ASSERT_TRUE(server.waitForEnding());
    EXPECT_EQ(server.ending(), FakeSpeechServer::Ending::clientDropped); // no close frame

    std::lock_guard lock(logMutex);
    const QString all = log.join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("com.brennovale.app.Deepgram No ping response for ")))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Connected (language=en)"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Connection lost: "))) << all.toStdString();
    EXPECT_FALSE(all.contains(apiKey));

    await(client->finish()); // no socket: nothing more
}

TEST_F(DeepgramProviderTest, PongsLateByLessThanTheDeadTimeKeepTheConnection)
{
    // A dead time well above the silence, so a busy machine's late timers cannot
    // stretch the silence past it: unanswered pings alone must not drop the line.
    auto timing = fastTiming();
    timing.deadAfter = 1500ms;
    auto client = makeClient(timing);
    await(client->connect(defaults()));
    const auto answered = server.pings().size();
    server.setAnswerPings(false);
    // Two pings go unanswered and time out (some 0.5 s of silence).
    ASSERT_TRUE(FakeSpeechServer::waitUntil([&] { return server.pings().size() >= answered + 2; }, 1000ms));
    server.setAnswerPings(true);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.ending(), FakeSpeechServer::Ending::open);
    EXPECT_EQ(client->events().size(), 0u);
    await(client->sendAudio("still here"));
    await(client->finish());
    ASSERT_TRUE(server.waitForEnding()); // the close frame may still be on its way
    EXPECT_EQ(server.ending(), FakeSpeechServer::Ending::clientClosed);
}

TEST_F(DeepgramProviderTest, FinishSendsCloseStreamReadsLateResultsAndClosesNormally)
{
    server.setResponder([](const FakeSpeechServer::Frame& frame) -> QList<QByteArray> {
        if (frame.text && frame.data == R"({"type":"CloseStream"})")
            return {FakeSpeechServer::results(QStringLiteral("last words"), true)};
        return {};
    });
    auto client = makeClient();
    await(client->connect(defaults()));
    await(client->sendAudio(QByteArray(3200, 'a')));

    const auto started = std::chrono::steady_clock::now();
    await(client->finish());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms); // the grace wait

    const auto events = drainEvents(client->events());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].transcript.text, QStringLiteral("last words"));
    EXPECT_EQ(events[1], SpeechEvent::makeDisconnected()); // exactly one, without text

    ASSERT_TRUE(server.waitForEnding());
    EXPECT_EQ(server.ending(), FakeSpeechServer::Ending::clientClosed);
    EXPECT_EQ(server.closeCode(), 1000);
    ASSERT_FALSE(server.frames().isEmpty());
    EXPECT_EQ(server.frames().back().data, closeStream); // the last frame before the close
    EXPECT_EQ(server.texts().count(closeStream), 1);
    EXPECT_EQ(closeStream.size(), 22);
    EXPECT_THROW(await(client->sendAudio("x")), SpeechProviderError);
    await(client->finish()); // a second finish does nothing
    EXPECT_EQ(client->events().size(), 0u);
}

TEST_F(DeepgramProviderTest, KeepsTheNewest500Events)
{
    // Pongs queue behind the results; on a busy machine reading 510 results may
    // take longer than the shortened dead time, which is not what is tested here.
    auto timing = fastTiming();
    timing.deadAfter = 30000ms;
    auto client = makeClient(timing);
    await(client->connect(defaults()));
    // 510 results and then the end of the connection, which the client reads only
    // after all of them: 511 events, of which the first 11 make way.
    for (int i = 0; i < 510; ++i)
        server.send(FakeSpeechServer::results(QString::number(i)));
    server.close(1000, "done");
    // Read nothing until the stream has ended, as a stalled reader would.
    ASSERT_TRUE(FakeSpeechServer::waitUntil([&] { return client->events().isFinished(); }));
    const auto events = drainEvents(client->events());
    ASSERT_EQ(events.size(), 500u);
    EXPECT_EQ(events.front().transcript.text, QStringLiteral("11"));
    EXPECT_EQ(events[498].transcript.text, QStringLiteral("509"));
    EXPECT_EQ(events.back(), SpeechEvent::makeDisconnected(
                                 QStringLiteral("The transcription provider closed the connection (code 1000: done)")));
    await(client->finish());
}

struct LossCase {
    const char* name;
    std::function<void(FakeSpeechServer&)> end;
    FakeSpeechServer::Ending ending;
};
// Test names already say which case failed; print only the name.
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class ConnectionLoss : public DeepgramProviderTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ConnectionLoss, YieldsOneDisconnectedWithTheTransportText)
{
    auto client = makeClient();
    await(client->connect(defaults()));
    server.send(FakeSpeechServer::results(QStringLiteral("before")));
    GetParam().end(server);
    const auto events = drainEvents(client->events());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].transcript.text, QStringLiteral("before"));
    EXPECT_EQ(events[1].kind, SpeechEvent::Kind::disconnected);
    ASSERT_TRUE(events[1].reason);
    EXPECT_FALSE(events[1].reason->isEmpty());
    EXPECT_THROW(await(client->sendAudio("x")), SpeechProviderError);
    await(client->finish()); // after a receive failure: returns at once, nothing more
    EXPECT_EQ(client->events().size(), 0u);
    EXPECT_FALSE(server.texts().contains(closeStream)); // no CloseStream to a lost connection
    EXPECT_EQ(server.ending(), GetParam().ending);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ConnectionLoss,
    ::testing::Values(LossCase{"serverCloses", [](FakeSpeechServer& s) { s.close(1011, "internal"); },
                               FakeSpeechServer::Ending::serverClosed},
                      LossCase{"serverDrops", [](FakeSpeechServer& s) { s.drop(); },
                               FakeSpeechServer::Ending::serverDropped}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeepgramProviderTest, AServerCloseNamesItsCode)
{
    auto client = makeClient();
    await(client->connect(defaults()));
    server.close(1011, "internal");
    const auto events = drainEvents(client->events());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reason, QStringLiteral("The transcription provider closed the connection (code 1011: internal)"));
}

TEST_F(DeepgramProviderTest, FinishDuringTheGraceWaitOfALostConnectionStillEndsTheStream)
{
    auto timing = fastTiming();
    timing.closeGrace = 300ms;
    server.setResponder([&](const FakeSpeechServer::Frame& frame) -> QList<QByteArray> {
        if (frame.text && frame.data == R"({"type":"CloseStream"})")
            server.drop(); // the service hangs up instead of answering
        return {};
    });
    auto client = makeClient(timing);
    await(client->connect(defaults()));
    await(client->finish());
    const auto events = drainEvents(client->events());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SpeechEvent::makeDisconnected()); // the failure while closing is silent
}

TEST_F(DeepgramProviderTest, DestroyingAClientDuringConnectEndsTheConnectAsNotConnected)
{
    server.setAnswerPings(false);
    auto client = makeClient();
    auto connecting = client->connect(defaults());
    ASSERT_TRUE(server.waitForConnections(1));
    client.reset();
    EXPECT_THROW(await(std::move(connecting)), SpeechProviderError);
}

} // namespace

namespace {

// A name lookup that hangs until released, as one does when the name server never
// answers; then it answers with the fake server's address.
class HangingLookup {
public:
    ~HangingLookup() { release(); }

    DeepgramProvider::HostLookup function() const
    {
        return [state = m_state](const QString& host) {
            std::unique_lock lock(state->mutex);
            state->hosts.append(host);
            state->changed.notify_all();
            // Bounded, so a client that does wait for it fails the test instead of
            // hanging it; generous, so a loaded machine never answers it early.
            state->changed.wait_for(lock, 20s, [&] { return state->released; });
            ++state->answered;
            state->changed.notify_all();
            return QStringList{QStringLiteral("127.0.0.1")};
        };
    }

    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

    bool waitForCalls(int count)
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, 5s, [&] { return m_state->hosts.size() >= count; });
    }
    bool waitForAnswers(int count)
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, 5s, [&] { return m_state->answered >= count; });
    }
    QStringList hosts() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->hosts;
    }
    int answered() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->answered;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        QStringList hosts;
        int answered = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A host name, so the client must look it up; the fake server's port.
QUrl namedAddress(const FakeSpeechServer& server)
{
    return QUrl(QStringLiteral("ws://speech.test:%1").arg(server.port()));
}

// --- the service's texts ----------------------------------------------------------

// A service text quoting secrets: a key of the language-model vendor, a bearer
// token and this client's own key (whose shape no masking rule knows). What the
// client passes on, to be shown and logged, holds none of them.
const QString openAIKey = QStringLiteral("sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8t");
const QString token = QStringLiteral("Abc123Def456Ghi789Jk");
const QString quotingSecrets = QStringLiteral("Refused ") + apiKey + u' ' + openAIKey + QStringLiteral(" Bearer ") + token;
const QString masked = QStringLiteral("Refused [REDACTED] [REDACTED] Bearer [REDACTED]");

struct ServiceTextCase {
    const char* name;
    // Has the service say `quotingSecrets` its way; returns the text the client
    // passes on.
    std::function<QString(FakeSpeechServer&, DeepgramProvider&)> say;
    QString expected;
};
// Test names already say which case failed; print only the name.
void PrintTo(const ServiceTextCase& c, std::ostream* os) { *os << c.name; }

class ServiceText : public DeepgramProviderTest, public ::testing::WithParamInterface<ServiceTextCase> {};

TEST_P(ServiceText, ReachesTheUserAndTheLogWithItsSecretsMasked)
{
    static std::mutex logMutex;
    static QStringList log;
    {
        std::lock_guard lock(logMutex);
        log.clear();
    }
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(logMutex);
        log.append(message);
    });
    auto client = makeClient();
    const QString passedOn = GetParam().say(server, *client);
    await(client->finish());
    client.reset(); // its thread has logged all it will
    qInstallMessageHandler(previous);

    EXPECT_EQ(passedOn, GetParam().expected);
    std::lock_guard lock(logMutex);
    const QString all = log.join(u'\n') + u'\n' + passedOn;
    for (const QString& secret : {openAIKey, token, apiKey})
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString() << " in:\n" << all.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ServiceText,
    ::testing::Values(
        ServiceTextCase{"refusedUpgrade",
                        [](FakeSpeechServer& server, DeepgramProvider& client) {
                            server.declineUpgrades(400, quotingSecrets.toUtf8());
                            const auto error = connectError(client);
                            if (!error)
                                return QStringLiteral("no error");
                            EXPECT_EQ(error->detail().value_or(QString()), masked);
                            return error->description();
                        },
                        QStringLiteral("Deepgram refused the connection (HTTP 400): ") + masked},
        ServiceTextCase{"streamedError",
                        [](FakeSpeechServer& server, DeepgramProvider& client) {
                            await(client.connect(defaults()));
                            server.send(FakeSpeechServer::error(quotingSecrets));
                            const auto event = client.events().popFor(5000ms);
                            if (!event || event->kind != SpeechEvent::Kind::providerError)
                                return QStringLiteral("no error event");
                            return event->providerError;
                        },
                        masked},
        ServiceTextCase{"closeReason",
                        [](FakeSpeechServer& server, DeepgramProvider& client) {
                            await(client.connect(defaults()));
                            server.close(1008, quotingSecrets.toUtf8());
                            const auto events = drainEvents(client.events());
                            if (events.empty() || !events.back().reason)
                                return QStringLiteral("no reason");
                            return *events.back().reason;
                        },
                        QStringLiteral("The transcription provider closed the connection (code 1008: ") + masked
                            + u')'}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// --- name lookup and release ------------------------------------------------------

// With a name server that never answers, the lookup outlives the connection
// attempt. Releasing the client, after its connect failed or while it still runs,
// must not wait for that lookup on the GUI thread: each release returns while
// every lookup still hangs, and the late answers go nowhere.
TEST_F(DeepgramProviderTest, ReleasingAClientNeverWaitsForAHangingLookup)
{
    HangingLookup lookup;
    auto timing = fastTiming();
    timing.handshakeTimeout = 300ms;
    constexpr int attempts = 3;
    auto make = [&] { return std::make_unique<DeepgramProvider>(apiKey, namedAddress(server), timing, lookup.function()); };

    std::vector<std::unique_ptr<DeepgramProvider>> failed;
    std::vector<QCoro::Task<>> connects;
    for (int i = 0; i < attempts; ++i) {
        failed.push_back(make());
        connects.push_back(failed.back()->connect(defaults()));
    }
    for (auto& connect : connects) {
        try {
            await(std::move(connect));
            ADD_FAILURE() << "connected without an address";
        } catch (const SpeechProviderError& error) {
            EXPECT_EQ(error.kind(), SpeechProviderError::Kind::connectionTimedOut);
            EXPECT_TRUE(error.isRetryableConnectionError());
        }
    }
    for (auto& client : failed) {
        client.reset();
        EXPECT_EQ(lookup.answered(), 0) << "releasing a client whose connect failed waited for its lookup";
    }

    // One at a time, each released while its own lookup hangs.
    for (int i = 0; i < attempts; ++i) {
        auto client = make();
        auto connect = client->connect(defaults());
        ASSERT_TRUE(lookup.waitForCalls(attempts + i + 1));
        client.reset();
        EXPECT_EQ(lookup.answered(), 0) << "releasing a client whose connect still runs waited for its lookup";
        EXPECT_THROW(await(std::move(connect)), SpeechProviderError);
    }

    // The lookups now answer, to clients that are gone.
    lookup.release();
    ASSERT_TRUE(lookup.waitForAnswers(2 * attempts));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(lookup.hosts(), QStringList(2 * attempts, QStringLiteral("speech.test")));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(DeepgramProviderTest, ANameIsLookedUpAndSentAsTheHost)
{
    HangingLookup lookup;
    lookup.release(); // answers at once
    DeepgramProvider client(apiKey, namedAddress(server), fastTiming(), lookup.function());
    await(client.connect(defaults()));
    EXPECT_EQ(lookup.hosts(), QStringList{"speech.test"});
    EXPECT_EQ(server.request().headers.value("host"), QStringLiteral("speech.test:%1").arg(server.port()).toUtf8());
    await(client.finish());

    // The system's resolver knows "localhost" without a name server.
    DeepgramProvider local(apiKey, QUrl(QStringLiteral("ws://localhost:%1").arg(server.port())), fastTiming());
    await(local.connect(defaults()));
    await(local.finish());
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_TRUE(DeepgramProvider::systemLookup(QStringLiteral("localhost")).contains(QStringLiteral("127.0.0.1")));
}

TEST_F(DeepgramProviderTest, AnAddressThatCannotBeFoundIsARetryableTransportError)
{
    DeepgramProvider client(apiKey, namedAddress(server), fastTiming(), [](const QString& host) -> QStringList {
        throw DescribedError(QStringLiteral("Could not look up %1: Name or service not known").arg(host));
    });
    const auto error = connectError<DescribedError>(client);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Could not look up speech.test: Name or service not known");
    EXPECT_TRUE(isRetryableConnectionError(*error));

    DeepgramProvider nothing(apiKey, namedAddress(server), fastTiming(), [](const QString&) { return QStringList{}; });
    const auto none = connectError<DescribedError>(nothing);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->description(), "No address was found for speech.test.");
    EXPECT_EQ(server.requestCount(), 0);
}

// --- the key --------------------------------------------------------------------

// A key with a line break once put a header of its own choosing into the upgrade
// request. Such a key is never sent: connect fails before any connection is made.
TEST_F(DeepgramProviderTest, AKeyHoldingAControlCharacterIsNeverSent)
{
    struct Case {
        const char* name;
        QString key;
    };
    const Case cases[] = {
        {"line feed", QStringLiteral("dg-key\nx-injected: yes")},
        {"carriage return and line feed", QStringLiteral("dg-key\r\nx-injected: yes")},
        {"tab", QStringLiteral("dg\tkey")},
        {"NUL", QStringLiteral("dg") + QChar(0) + QStringLiteral("key")},
        {"next line", QStringLiteral("dg") + QChar(0x0085) + QStringLiteral("key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeepgramProvider client(c.key, server.baseAddress(), fastTiming());
        const auto error = connectError(client);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), SpeechProviderError::Kind::invalidAPIKey);
        EXPECT_EQ(error->description(), "The Deepgram API key contains a line break or another control character. "
                                        "Enter it again in Settings → Transcription.");
        EXPECT_FALSE(error->isRetryableConnectionError());
        EXPECT_THROW(await(client.sendAudio("x")), SpeechProviderError);
    }
    EXPECT_EQ(server.requestCount(), 0);
}
