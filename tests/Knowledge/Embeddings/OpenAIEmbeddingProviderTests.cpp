/*
 * Runs OpenAIEmbeddingProvider against a local fake server and checks the vectors it returns, the
 * requests it sends and the usage it records. A test first queues answers or sets a responder,
 * then calls embed() through the fixture, which waits for the result, and afterwards inspects the
 * server's request log and the api_usage table. Reading the answer body is also tested directly,
 * without a server. The retry tests replace the real waits with very short ones, apart from one
 * test that measures the real ones.
 */
#include "Knowledge/Embeddings/OpenAIEmbeddingProvider.h"

#include "Core/Utilities/OperationCancelled.h"
#include "Core/Utilities/TokenEstimator.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;
using Vector = EmbeddingProvider::Vector;

// GoogleTest finds this by argument-dependent lookup, so it has to stand beside AIError and not in
// the unnamed namespace below.
void PrintTo(const AIError& error, std::ostream* out) { *out << error.what(); }

namespace {

const QString apiKey = QStringLiteral("sk-proj-T3stKey0123456789abcdefXYZ");
const QString model = QStringLiteral("text-embedding-3-small");

// Every text is different, so a vector returned at the wrong position is noticed.
QStringList numberedTexts(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << QStringLiteral("chunk %1 of the handbook").arg(i);
    return texts;
}

// Uses the same function as the fake's deterministic answers, so the expected values follow from
// the text alone.
Vector expectedVector(const QString& text)
{
    const QList<float> values = FakeOpenAIServer::embeddingFor(text);
    return Vector(values.begin(), values.end());
}

// Turns the thrown error into a value that can be compared. With another exception, or none, it
// records a failure and returns nothing; the test then goes on, and its own comparison tells what
// was expected.
template <typename Run>
std::optional<AIError> thrownAIError(Run&& run)
{
    try {
        run();
    } catch (const AIError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

class EmbeddingsTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base class comes first because it provides the database that the meter is attached
        // to.
        DatabaseFixture::SetUp();
        UsageMeter::shared().attach(db);
    }
    // The meter is shared by the whole process, so it must let go of this test's database before
    // the next test starts.
    void TearDown() override { UsageMeter::shared().attach(nullptr); }

    // The default argument may name a constant declared further down, because default arguments
    // are resolved once the class is complete.
    OpenAIEmbeddingProvider client(OpenAIEmbeddingProvider::Timing timing = fast) const
    {
        return OpenAIEmbeddingProvider(model, apiKey, server.baseAddress(), timing);
    }

    // Blocks until the provider is done; its errors surface here as exceptions, which the tests
    // rely on.
    std::vector<Vector> embed(const QStringList& texts, OpenAIEmbeddingProvider provider, CancellationToken token = {})
    {
        return await(provider.embed(texts, token));
    }

    std::vector<SQLRow> usageRows()
    {
        // Drained before the query, so that usage still waiting to be written is not missed.
        db->drain();
        return rows(QStringLiteral("SELECT service, purpose, model, requests, input_tokens, output_tokens, "
                                   "audio_seconds FROM api_usage ORDER BY id"));
    }

    // The first value is the wait before the first retry. It doubles each time, so the three waits
    // are 20, 40 and 80 ms.
    static constexpr OpenAIEmbeddingProvider::Timing fast{20ms, 5000ms};
    FakeOpenAIServer server;
};

TEST_F(EmbeddingsTest, anEmptyListSendsNothing)
{
    EXPECT_TRUE(embed({}, client()).empty());
    // An empty list has to be handled before any request, since parse() treats zero expected
    // vectors as an error.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(usageRows().empty());
}

TEST_F(EmbeddingsTest, textsGoInSlicesOf64AndComeBackInTheirOrder)
{
    // The fake lists each answer's items in reverse order of "index".
    server.setResponder(Route::embeddings, FakeOpenAIServer::deterministicEmbeddings());
    // 130 texts make two full slices of 64 and a rest of 2.
    const QStringList texts = numberedTexts(130);

    const std::vector<Vector> vectors = embed(texts, client());

    ASSERT_EQ(vectors.size(), 130u);
    for (int i = 0; i < 130; ++i)
        EXPECT_EQ(vectors[std::size_t(i)], expectedVector(texts[i])) << i;

    ASSERT_EQ(server.requestCount(), 3);
    const int sizes[] = {64, 64, 2};
    for (int r = 0; r < 3; ++r) {
        const FakeOpenAIServer::Request request = server.request(r);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, QStringLiteral("/v1/embeddings"));
        EXPECT_EQ(request.headers.value("authorization"), "Bearer " + apiKey.toUtf8());
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        // The complete set of keys is compared, so an additional field in the request fails the
        // test too. Sorting makes the order irrelevant.
        QStringList keys = request.json.keys();
        keys.sort();
        EXPECT_EQ(keys, (QStringList{"encoding_format", "input", "model"}));
        EXPECT_EQ(request.json.value("model").toString(), model);
        EXPECT_EQ(request.json.value("encoding_format").toString(), QStringLiteral("float"));
        EXPECT_TRUE(request.json.value("input").isArray());
        // Request r must hold the texts from r × 64 on, which shows that the slices are sent in
        // order.
        EXPECT_EQ(request.inputs(), texts.mid(r * 64, sizes[r]));
    }

    // One usage row per request, with the billed tokens of each answer.
    const auto usage = usageRows();
    ASSERT_EQ(usage.size(), 3u);
    for (const SQLRow& row : usage) {
        EXPECT_EQ(row.text("service"), QStringLiteral("openai"));
        EXPECT_EQ(row.text("purpose"), QStringLiteral("embedding"));
        EXPECT_EQ(row.text("model"), model);
        EXPECT_EQ(row.integer("requests"), 1);
        // An estimate would give at least 64 for a full slice, at 1 token or more a text, so the 8
        // must come from the answer.
        EXPECT_EQ(row.integer("input_tokens"), 8);
        EXPECT_EQ(row.integer("output_tokens"), 0);
    }
}

TEST_F(EmbeddingsTest, anAnswerWithoutUsageCountsTheTextsEstimate)
{
    const QStringList texts{QStringLiteral("a"), QString(), QStringLiteral("বাংলা লেখা আর English words")};
    // The answer has no "usage" object, which makes the provider estimate the input itself. The
    // empty text is included because it still counts as one token.
    server.enqueue(Route::embeddings,
                   Answer::json(200, R"({"data":[{"index":0,"embedding":[1]},{"index":1,"embedding":[2]},)"
                                     R"({"index":2,"embedding":[3]}]})"));

    EXPECT_EQ(embed(texts, client()), (std::vector<Vector>{{1}, {2}, {3}}));

    const auto usage = usageRows();
    ASSERT_EQ(usage.size(), 1u);
    qint64 estimate = 0;
    for (const QString& text : texts)
        estimate += TokenEstimator::estimate(text); // at least 1 each
    EXPECT_EQ(usage[0].integer("input_tokens"), estimate);
}

// A case states either the vectors or the reason for the error; the other one is left empty and
// not looked at.
struct ParseCase {
    const char* name;
    QByteArray body;
    // The number of vectors the caller asked for, which the body has to match.
    qsizetype expected;
    std::optional<std::vector<Vector>> vectors; // none: the error below
    const char* reason;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, readsVectorsByIndexOrSaysWhyNot)
{
    const ParseCase& testCase = GetParam();
    if (testCase.vectors) {
        EXPECT_EQ(OpenAIEmbeddingProvider::parse(testCase.body, testCase.expected), *testCase.vectors);
        return;
    }
    const auto error = thrownAIError([&] { OpenAIEmbeddingProvider::parse(testCase.body, testCase.expected); });
    // A missing error compares unequal as well, so success where a failure is expected is
    // reported.
    EXPECT_EQ(error, AIError::invalidResponse(QString::fromUtf8(testCase.reason)));
}

// The order lists the indexes in the sequence in which the items are to appear in the body.
QByteArray items(const QList<QList<float>>& vectors, const QList<int>& order = {})
{
    return FakeOpenAIServer::embeddings(vectors, order);
}

// Items are sorted by index, but the index is not used as a position: 5, 1, 5 simply becomes the
// item with 1 followed by both with 5 in their given order. The count must match, and all vectors
// must have one common length above zero. A wrong type anywhere, such as an index of 0.5 or a
// string among the numbers, makes the whole body unreadable rather than dropping that item.
INSTANTIATE_TEST_SUITE_P(
    Answers, Parse,
    ::testing::Values(
        ParseCase{"sortedByIndex", items({{0, 0}, {1, 1}, {2, 2}}, {2, 0, 1}), 3,
                  std::vector<Vector>{{0, 0}, {1, 1}, {2, 2}}, ""},
        // Gaps and repeats of "index" pass while the count matches; equal ones keep their order.
        ParseCase{"equalIndexesKeepTheirOrder",
                  R"({"data":[{"index":5,"embedding":[3]},{"index":1,"embedding":[1]},{"index":5,"embedding":[4]}]})",
                  3, std::vector<Vector>{{1}, {3}, {4}}, ""},
        ParseCase{"oneItemShort", items(QList<QList<float>>(63, {1, 2})), 64, std::nullopt,
                  "embedding count or size mismatch"},
        ParseCase{"oneVectorShorter", items({{1, 2}, {1}, {1, 2}}), 3, std::nullopt,
                  "embedding count or size mismatch"},
        ParseCase{"emptyVectors", items({{}, {}}), 2, std::nullopt, "embedding count or size mismatch"},
        ParseCase{"nothingExpected", items({}), 0, std::nullopt, "embedding count or size mismatch"},
        ParseCase{"notJSON", "<html>busy</html>", 1, std::nullopt, "unreadable embeddings"},
        ParseCase{"noData", R"({"object":"list"})", 1, std::nullopt, "unreadable embeddings"},
        ParseCase{"fractionalIndex", R"({"data":[{"index":0.5,"embedding":[1]}]})", 1, std::nullopt,
                  "unreadable embeddings"},
        ParseCase{"textInTheVector", R"({"data":[{"index":0,"embedding":[1,"2"]}]})", 1, std::nullopt,
                  "unreadable embeddings"},
        ParseCase{"vectorAsBase64", R"({"data":[{"index":0,"embedding":"AACAPw=="}]})", 1, std::nullopt,
                  "unreadable embeddings"}),
    [](const auto& info) { return std::string(info.param.name); });

// One slice against a sequence of answers: the error that ends it, the requests
// it made and the waits between them.
struct RetryCase {
    const char* name;
    // Most sequences end with a good answer that must stay unused: one request too many would turn
    // the expected error into a success.
    std::vector<Answer> answers;
    std::optional<AIError> error; // none: success
    // Counts the first request as well, so 4 means three retries.
    int requests;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

// The fixture is already a GoogleTest class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class Retries : public EmbeddingsTest, public ::testing::WithParamInterface<RetryCase> {};

// 0.5 has an exact binary form, so the vectors can be compared with plain equality after passing
// through JSON.
const Answer okAnswer = Answer::json(200, FakeOpenAIServer::embeddings({{0.5f, 0.5f}}));
Answer serverError(int status, const char* message)
{
    return Answer::json(status, FakeOpenAIServer::error(QString::fromUtf8(message)));
}

TEST_P(Retries, retryTransientFailuresUpToFourRequests)
{
    const RetryCase& testCase = GetParam();
    for (const Answer& answer : testCase.answers)
        server.enqueue(Route::embeddings, answer);

    if (testCase.error) {
        const auto error = thrownAIError([&] { embed({QStringLiteral("text")}, client()); });
        EXPECT_EQ(error, testCase.error) << (error ? error->what() : "");
    } else {
        EXPECT_EQ(embed({QStringLiteral("text")}, client()), (std::vector<Vector>{{0.5f, 0.5f}}));
    }
    // 200 ms, which is longer than the 160 ms a fourth doubled wait would take, so a fifth request
    // would have arrived by now.
    std::this_thread::sleep_for(fast.firstRetryWait * 10); // a retry that should not come
    // Stops the test on a mismatch, because the loop below reads requests by their number.
    ASSERT_EQ(server.requestCount(), testCase.requests);
    // Waits of 1, 2 and 4 times the first wait.
    for (int i = 1; i < testCase.requests; ++i)
        EXPECT_GE(server.request(i).at - server.request(i - 1).at, fast.firstRetryWait * (1 << (i - 1))) << i;
    // Failed attempts record no usage, and a success after several retries still records a single
    // row.
    EXPECT_EQ(usageRows().size(), testCase.error ? 0u : 1u);
}

// Server errors, a dropped connection and an ordinary 429 are tried again, and the error of the
// last attempt is the one thrown. A 429 with the code insufficient_quota ends at once, as waiting
// does not restore a quota. So do 400, 401 and a 200 whose body cannot be used.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Retries,
    ::testing::Values(
        RetryCase{"fourServerErrorsThrowTheFourth",
                  {serverError(503, "one"), serverError(503, "two"), serverError(502, "three"),
                   serverError(500, "four"), okAnswer},
                  AIError::http(500, QStringLiteral("four")), 4},
        RetryCase{"threeFailuresThenSuccess",
                  {serverError(503, "busy"), Answer::dropped(), serverError(429, "slow down"), okAnswer},
                  std::nullopt, 4},
        RetryCase{"keyRejectedAtOnce", {serverError(401, "no"), okAnswer}, AIError::invalidAPIKey(), 1},
        RetryCase{"quotaAtOnce",
                  {Answer::json(429, FakeOpenAIServer::error(QStringLiteral("quota"), QStringLiteral("insufficient_quota"))),
                   okAnswer},
                  AIError::quotaExceeded(), 1},
        RetryCase{"clientErrorAtOnce", {serverError(400, "bad input"), okAnswer},
                  AIError::http(400, QStringLiteral("bad input")), 1},
        RetryCase{"unreadableAtOnce", {Answer::json(200, "{}"), okAnswer},
                  AIError::invalidResponse(QStringLiteral("unreadable embeddings")), 1},
        RetryCase{"mismatchAtOnce", {Answer::json(200, FakeOpenAIServer::embeddings({{1}, {1}})), okAnswer},
                  AIError::invalidResponse(QStringLiteral("embedding count or size mismatch")), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmbeddingsTest, theRealWaitsAreOneTwoAndFourSeconds)
{
    for (int i = 0; i < 4; ++i)
        server.enqueue(Route::embeddings, serverError(503, "overloaded"));

    // A default Timing holds the real waits, so this test takes at least 1 + 2 + 4 = 7 seconds.
    const auto error = thrownAIError([&] { embed({QStringLiteral("text")}, client(OpenAIEmbeddingProvider::Timing{})); });

    EXPECT_EQ(error, AIError::http(503, QStringLiteral("overloaded")));
    ASSERT_EQ(server.requestCount(), 4);
    const std::chrono::milliseconds waits[] = {1000ms, 2000ms, 4000ms};
    for (int i = 1; i < 4; ++i) {
        const auto gap = server.request(i).at - server.request(i - 1).at;
        EXPECT_GE(gap, waits[i - 1]) << i;
        EXPECT_LT(gap, 2 * waits[i - 1]) << i; // not the next, doubled wait (a loose bound: a busy machine is late)
    }
}

TEST_F(EmbeddingsTest, aFailedSliceFailsTheCallButItsPredecessorsStayCounted)
{
    // 100 texts make slices of 64 and 36. The first gets a complete answer, the second is refused.
    server.enqueue(Route::embeddings, Answer::json(200, FakeOpenAIServer::embeddings(QList<QList<float>>(64, {1}))));
    server.enqueue(Route::embeddings, serverError(401, "no"));

    const auto error = thrownAIError([&] { embed(numberedTexts(100), client()); });

    EXPECT_EQ(error, AIError::invalidAPIKey());
    EXPECT_EQ(server.requestCount(), 2);
    // The caller receives no vectors at all, but the first request was answered and therefore
    // stays in the usage table.
    EXPECT_EQ(usageRows().size(), 1u);
}

TEST_F(EmbeddingsTest, cancellingDuringAWaitEndsWithCancellationAndNoFurtherRequest)
{
    server.enqueue(Route::embeddings, serverError(503, "busy"));
    server.enqueue(Route::embeddings, okAnswer);
    CancellationToken token;
    std::thread canceller([&] {
        // The first request must have arrived before cancelling; the further 100 ms let its answer
        // come back, so that the provider is already waiting to retry.
        FakeOpenAIServer::waitUntil([&] { return server.requestCount() >= 1; });
        std::this_thread::sleep_for(100ms);
        token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();

    // The wait is set to a full minute, so a quick end can only come from the cancellation.
    EXPECT_THROW(embed({QStringLiteral("text")}, client({60000ms, 5000ms}), token), OperationCancelled);

    // EXPECT_THROW catches whatever is thrown, so the join is reached in each case. Destroying a
    // thread that has not been joined would end the program.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30000ms); // long before the wait's end
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(usageRows().empty());
}

TEST_F(EmbeddingsTest, cancellingDuringARequestIsNoNetworkError)
{
    CancellationToken token;
    // The token is captured by value, yet cancelling the copy reaches the running call, so copies
    // share their state. Cancelling from inside the responder guarantees that the request is
    // already under way.
    server.setResponder(Route::embeddings, [token](const FakeOpenAIServer::Request&) {
        token.cancel();
        // The answer is held back, so the call cannot finish by receiving one.
        return Answer::held();
    });

    EXPECT_THROW(embed({QStringLiteral("text")}, client(), token), OperationCancelled);

    // Cancelling must also close the connection and not merely abandon the result.
    EXPECT_TRUE(server.waitForClientClose(0));
    // 100 ms, five times the first wait: enough for a retry to show up if the abort were taken for
    // a network failure.
    std::this_thread::sleep_for(fast.firstRetryWait * 5);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(EmbeddingsTest, aKeyWithAControlCharacterIsNeverSent)
{
    // The fake would answer correctly, so a request that went out would show up as a success
    // instead of the expected error.
    server.setResponder(Route::embeddings, FakeOpenAIServer::deterministicEmbeddings());
    // A line break inside the key would end the authorization header early and start another one,
    // so the key is refused before anything is sent.
    OpenAIEmbeddingProvider provider(model, QStringLiteral("sk-abc\r\nX-Evil: 1"), server.baseAddress(), fast);

    const auto error = thrownAIError([&] { embed({QStringLiteral("text")}, provider); });

    EXPECT_EQ(error, AIError::invalidAPIKey());
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
