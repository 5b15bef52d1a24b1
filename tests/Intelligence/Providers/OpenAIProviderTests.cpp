/*
 * Runs the chat client against a local fake server and checks what it sends, how it reads replies,
 * which failures it tries again, and how cancelling and time-outs end a call. Tests queue answers
 * or set a responder, start the call and wait for it, then look at the recorded requests and the
 * usage table. Building a request, parsing a reply, classifying a failure and filtering models are
 * also checked directly, without a server. The process-wide usage meter is shared state, so the
 * fixture attaches it to each test's database and detaches it afterwards.
 */
#include "Intelligence/Providers/OpenAIProvider.h"

#include "Core/Utilities/JSONSyntaxError.h"
#include "Core/Utilities/OperationCancelled.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;

// Stays outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup,
// which searches the namespace of AIError itself.
void PrintTo(const AIError& error, std::ostream* out) { *out << error.what(); }

namespace {

// Used for all normal calls, and searched for in error texts, where it must not appear.
const QString apiKey = QStringLiteral("sk-proj-T3stKey0123456789abcdefXYZ");
// The keys are deliberately not in alphabetical order. QJsonObject sorts its keys, so a schema
// that was parsed and written again would start with additionalProperties and fail the raw body
// check.
const QString schema = QStringLiteral(
    R"({"type":"object","properties":{"answer":{"type":"string"}},"required":["answer"],"additionalProperties":false})");

StructuredPrompt prompt(const QString& schemaJSON = schema)
{
    // The name is also the purpose in the usage table, and 1200 must arrive as
    // max_completion_tokens.
    return StructuredPrompt{QStringLiteral("explanation"), QStringLiteral("Explain simply."),
                            QStringLiteral("Statement: we ship on Friday."), schemaJSON, 1200};
}

// An absent value and an empty string are different inputs here, which is why the arguments are
// optional.
QByteArray completionWith(std::optional<QString> content, std::optional<QString> refusal = std::nullopt,
                          std::optional<QString> finishReason = QStringLiteral("stop"))
{
    FakeOpenAIServer::Completion completion;
    completion.content = std::move(content);
    completion.refusal = std::move(refusal);
    completion.finishReason = std::move(finishReason);
    return FakeOpenAIServer::completion(completion);
}

// Runs generate and returns the AIError it threw (fails the test on success or
// on another error).
template <typename Run>
std::optional<AIError> thrownAIError(Run&& run)
{
    // An empty result goes together with a failure already recorded, so callers may compare the
    // result directly but must check it before they dereference it.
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

class OpenAIProviderTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // The meter is shared by the whole process, so each test points it at its own database
        // before any call is made.
        UsageMeter::shared().attach(db);
    }
    // Detached so that the meter does not keep using this test's database in the next test.
    void TearDown() override { UsageMeter::shared().attach(nullptr); }

    OpenAIProvider client(const QString& model = QStringLiteral("gpt-5.4-mini"),
                          OpenAIProvider::Timing timing = fast) const
    {
        return OpenAIProvider(model, apiKey, server.baseAddress(), timing);
    }

    // Works on a copy because generate() is not const while callers may pass a temporary. The copy
    // lives until await() returns, so it outlasts the running task.
    LLMResponse generate(const OpenAIProvider& provider, CancellationToken token = {})
    {
        OpenAIProvider copy = provider;
        return await(copy.generate(prompt(), token));
    }

    std::vector<SQLRow> usageRows()
    {
        // Drained before the query, so that usage writes still waiting are in the table when it is
        // read.
        db->drain();
        return rows(QStringLiteral("SELECT service, purpose, model, requests, input_tokens, output_tokens, "
                                   "audio_seconds FROM api_usage"));
    }

    // A pause of 50 ms before a retry and a time-out of 5 seconds keep the retry tests quick
    // without making them fail on a slow machine.
    static constexpr OpenAIProvider::Timing fast{50ms, 5000ms};
    FakeOpenAIServer server;
};

TEST_F(OpenAIProviderTest, sendsOneStrictSchemaRequestAndReadsTheAnswer)
{
    FakeOpenAIServer::Completion reply;
    reply.content = QStringLiteral(R"({"answer":"We release on Friday."})");
    reply.usage = std::pair<qint64, qint64>(321, 45);
    server.enqueue(Route::chatCompletions, Answer::json(200, FakeOpenAIServer::completion(reply), 120ms));

    const LLMResponse response = generate(client());

    EXPECT_EQ(response.content, QStringLiteral(R"({"answer":"We release on Friday."})"));
    // The reply names a dated model while the request asked for the short name; the response must
    // carry the name from the reply.
    EXPECT_EQ(response.model, QStringLiteral("gpt-5.4-mini-2026-01-01"));
    EXPECT_EQ(response.usage, (LLMUsage{321, 45}));
    // The answer was held for 120 ms, so a smaller value would mean that waiting for the server
    // was not measured.
    EXPECT_GE(response.latencyMs, 120);
    EXPECT_LT(response.latencyMs, 5000);

    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.request(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, QStringLiteral("/v1/chat/completions"));
    EXPECT_EQ(request.headers.value("authorization"), "Bearer " + apiKey.toUtf8());
    EXPECT_EQ(request.headers.value("content-type"), "application/json");

    const QJsonObject body = request.json;
    // The full key set is compared, so an extra parameter fails the test just as a missing one
    // does.
    QStringList keys = body.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"max_completion_tokens", "messages", "model", "reasoning_effort", "response_format"}));
    EXPECT_EQ(body.value("model").toString(), QStringLiteral("gpt-5.4-mini"));
    // The default of -1 keeps a missing value from passing as a number, and the next check rules
    // out a number sent as a string.
    EXPECT_EQ(body.value("max_completion_tokens").toInt(-1), 1200);
    EXPECT_TRUE(body.value("max_completion_tokens").isDouble());
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject(), (QJsonObject{{"role", "system"}, {"content", "Explain simply."}}));
    EXPECT_EQ(messages[1].toObject(), (QJsonObject{{"role", "user"}, {"content", "Statement: we ship on Friday."}}));
    const QJsonObject format = body.value("response_format").toObject();
    EXPECT_EQ(format.value("type").toString(), QStringLiteral("json_schema"));
    const QJsonObject jsonSchema = format.value("json_schema").toObject();
    EXPECT_EQ(jsonSchema.value("name").toString(), QStringLiteral("explanation"));
    // Must be the JSON value true; a string or a number would not compare equal.
    EXPECT_EQ(jsonSchema.value("strict"), QJsonValue(true));
    EXPECT_EQ(jsonSchema.value("schema").toObject(), QJsonDocument::fromJson(schema.toUtf8()).object());
    EXPECT_EQ(request.schemaName(), QStringLiteral("explanation"));
    // The schema reaches the service as written: its property order is the order
    // the model writes its answer in, so it must not be re-sorted on the way.
    EXPECT_TRUE(request.body.contains(R"("schema":)" + schema.toUtf8())) << request.body.toStdString();

    const auto usage = usageRows();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].text("service"), QStringLiteral("openai"));
    EXPECT_EQ(usage[0].text("purpose"), QStringLiteral("explanation"));
    // Usage is booked under the model that answered, not the one that was asked for.
    EXPECT_EQ(usage[0].text("model"), QStringLiteral("gpt-5.4-mini-2026-01-01"));
    EXPECT_EQ(usage[0].integer("requests"), 1);
    EXPECT_EQ(usage[0].integer("input_tokens"), 321);
    EXPECT_EQ(usage[0].integer("output_tokens"), 45);
    EXPECT_EQ(usage[0].real("audio_seconds"), 0.0);
}

TEST_F(OpenAIProviderTest, answerWithoutUsageOrModelIsCountedAsZeroTokensForTheAskedModel)
{
    FakeOpenAIServer::Completion reply;
    reply.content = QStringLiteral("{}");
    // Without a model in the reply, the response and the usage row both fall back to the name that
    // was asked for.
    reply.model = std::nullopt;
    server.enqueue(Route::chatCompletions, Answer::json(200, FakeOpenAIServer::completion(reply)));

    const LLMResponse response = generate(client(QStringLiteral("gpt-4.1")));

    // In the response the missing counts stay unset, while the table stores them as 0. The request
    // itself still gets its row.
    EXPECT_EQ(response.usage, LLMUsage{});
    EXPECT_EQ(response.model, QStringLiteral("gpt-4.1"));
    const auto usage = usageRows();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].text("model"), QStringLiteral("gpt-4.1"));
    EXPECT_EQ(usage[0].integer("input_tokens"), 0);
    EXPECT_EQ(usage[0].integer("output_tokens"), 0);
}

struct EffortCase {
    const char* model;
    bool effort;
};

void PrintTo(const EffortCase& c, std::ostream* out) { *out << c.model; }

class ReasoningEffort : public ::testing::TestWithParam<EffortCase> {};

TEST_P(ReasoningEffort, isLowForReasoningModelsAndAbsentOtherwise)
{
    // Only makeRequest() is called, so nothing has to listen at this address.
    const OpenAIProvider provider(QString::fromUtf8(GetParam().model), apiKey, QUrl("http://127.0.0.1:9"));
    const QJsonObject body = QJsonDocument::fromJson(provider.makeRequest(prompt()).body).object();
    if (GetParam().effort)
        EXPECT_EQ(body.value("reasoning_effort").toString(), QStringLiteral("low"));
    else
        EXPECT_FALSE(body.contains("reasoning_effort"));
    // Holds for both groups of models.
    EXPECT_FALSE(body.contains("temperature"));
}

// A model takes the setting when its name starts with gpt-5, or with a small o and a digit. So o4x
// counts, while omni-latest and a bare o do not. The match is tied to the start and to the letter
// case, which leaves out my-gpt-5, ft:gpt-5-mini and O3.
INSTANTIATE_TEST_SUITE_P(Models, ReasoningEffort,
                         ::testing::Values(EffortCase{"gpt-5.4-mini", true}, EffortCase{"gpt-5", true},
                                           EffortCase{"gpt-5-nano", true}, EffortCase{"o3-mini", true},
                                           EffortCase{"o1", true}, EffortCase{"o4x", true},
                                           EffortCase{"omni-latest", false}, EffortCase{"o", false},
                                           EffortCase{"gpt-4.1", false}, EffortCase{"gpt-4o", false},
                                           EffortCase{"my-gpt-5", false}, EffortCase{"ft:gpt-5-mini", false},
                                           EffortCase{"O3", false}),
                         [](const auto& info) {
                             QString name = QString::fromUtf8(info.param.model);
                             // Test names may not hold dots, colons or dashes, so gpt-4.1 becomes
                             // gpt_4_1. Two models that differ only in such characters would
                             // clash.
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                             return name.toStdString();
                         });

TEST_F(OpenAIProviderTest, schemaThatIsNotJSONFailsBeforeAnyTraffic)
{
    // Text that does not parse gives the syntax error itself, so this loop cannot use the helper
    // for AIError.
    const QString notJSON[] = {QStringLiteral("{\"type\": \"object\""), QStringLiteral(""), QStringLiteral("type: object")};
    for (const QString& text : notJSON) {
        OpenAIProvider provider = client();
        try {
            await(provider.generate(prompt(text), CancellationToken()));
            ADD_FAILURE() << "no error for " << text.toStdString();
        } catch (const JSONSyntaxError& error) {
            EXPECT_NE(error.error(), QJsonParseError::NoError);
            EXPECT_FALSE(error.description().isEmpty());
        }
    }
    // These are valid JSON but not objects. They give an AIError instead, as a schema has to be an
    // object.
    const QString notAnObject[] = {QStringLiteral("[]"), QStringLiteral("[{\"type\":\"object\"}]"), QStringLiteral("3"),
                                   QStringLiteral(" \"object\" "), QStringLiteral("null")};
    for (const QString& text : notAnObject) {
        OpenAIProvider provider = client();
        const auto error = thrownAIError([&] { await(provider.generate(prompt(text), CancellationToken())); });
        EXPECT_EQ(error, AIError::invalidResponse(QStringLiteral("bad schema"))) << text.toStdString();
    }
    // Covers both loops: the schema is checked before a connection is used.
    EXPECT_EQ(server.requestCount(), 0);
}

struct ParseCase {
    const char* name;
    QByteArray body;
    // When empty, the case expects success and the content below is compared; otherwise the
    // content is ignored.
    std::optional<AIError> error;
    QString content = {};
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, readsTheFirstChoiceOrSaysWhyNot)
{
    const ParseCase& testCase = GetParam();
    if (testCase.error) {
        // The asked model and the latency of 7 are handed in from outside, so parsing needs
        // neither a network nor a clock.
        const auto error = thrownAIError([&] { OpenAIProvider::parse(testCase.body, QStringLiteral("m"), 7); });
        EXPECT_EQ(error, testCase.error) << (error ? error->what() : "");
    } else {
        const LLMResponse response = OpenAIProvider::parse(testCase.body, QStringLiteral("m"), 7);
        EXPECT_EQ(response.content, testCase.content);
        EXPECT_EQ(response.latencyMs, 7);
    }
}

// The cases fix an order of precedence. A refusal with text beats content, and a finish reason of
// "length" means truncated even if the content is complete JSON, while other finish reasons pass.
// Only the first choice is used, yet a later choice without a message makes the whole reply
// unreadable, and so does a token count of 1.5. Content made of spaces is returned as it is.
INSTANTIATE_TEST_SUITE_P(
    Replies, Parse,
    ::testing::Values(
        ParseCase{"refusalWithoutContent", completionWith(std::nullopt, QStringLiteral("I can't help with that.")),
                  AIError::refusal(QStringLiteral("I can't help with that."))},
        ParseCase{"refusalWinsOverContent", completionWith(QStringLiteral("{}"), QStringLiteral("No.")),
                  AIError::refusal(QStringLiteral("No."))},
        ParseCase{"emptyRefusalIsNoRefusal", completionWith(QStringLiteral("{\"a\":1}"), QStringLiteral("")),
                  std::nullopt, QStringLiteral("{\"a\":1}")},
        ParseCase{"lengthIsTruncatedEvenWithCompleteContent",
                  completionWith(QStringLiteral("{\"answer\":\"done\"}"), std::nullopt, QStringLiteral("length")),
                  AIError::truncated()},
        ParseCase{"otherFinishReasonsAreFine",
                  completionWith(QStringLiteral("{}"), std::nullopt, QStringLiteral("content_filter")), std::nullopt,
                  QStringLiteral("{}")},
        ParseCase{"blankContentIsContent", completionWith(QStringLiteral("   ")), std::nullopt, QStringLiteral("   ")},
        ParseCase{"absentContent", completionWith(std::nullopt),
                  AIError::invalidResponse(QStringLiteral("empty content"))},
        ParseCase{"emptyContent", completionWith(QStringLiteral("")),
                  AIError::invalidResponse(QStringLiteral("empty content"))},
        ParseCase{"noChoices", R"({"model":"m","choices":[]})",
                  AIError::invalidResponse(QStringLiteral("unreadable completion"))},
        ParseCase{"noChoicesKey", R"({"model":"m"})", AIError::invalidResponse(QStringLiteral("unreadable completion"))},
        ParseCase{"notJSON", "<html>Bad Gateway</html>",
                  AIError::invalidResponse(QStringLiteral("unreadable completion"))},
        ParseCase{"laterChoiceWithoutMessage",
                  R"({"choices":[{"message":{"content":"{}"}},{"finish_reason":"stop"}]})",
                  AIError::invalidResponse(QStringLiteral("unreadable completion"))},
        ParseCase{"contentOfTheWrongType", R"({"choices":[{"message":{"content":42}}]})",
                  AIError::invalidResponse(QStringLiteral("unreadable completion"))},
        ParseCase{"fractionalTokenCount",
                  R"({"choices":[{"message":{"content":"{}"}}],"usage":{"prompt_tokens":1.5}})",
                  AIError::invalidResponse(QStringLiteral("unreadable completion"))},
        ParseCase{"onlyTheFirstChoiceCounts",
                  R"({"choices":[{"message":{"content":"first"}},{"message":{"refusal":"second"}}]})", std::nullopt,
                  QStringLiteral("first")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenAIProviderParse, takesUsageAndModelWhenGiven)
{
    const LLMResponse partial = OpenAIProvider::parse(
        R"({"model":"gpt-x","choices":[{"message":{"content":"{}"}}],"usage":{"completion_tokens":9}})",
        QStringLiteral("asked"), 3);
    EXPECT_EQ(partial.model, QStringLiteral("gpt-x"));
    // The input count is missing and stays unset, which is not the same as 0, while the output
    // count is still taken.
    EXPECT_EQ(partial.usage, (LLMUsage{std::nullopt, 9}));
}

struct ClassifyCase {
    const char* name;
    int status;
    QByteArray body;
    AIError error;
};

void PrintTo(const ClassifyCase& c, std::ostream* out) { *out << c.name; }

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, turnsAFailedReplyIntoTheUsersError)
{
    // Classified a second time only to print the actual error when the comparison fails.
    EXPECT_EQ(OpenAIProvider::classify(GetParam().status, GetParam().body), GetParam().error)
        << OpenAIProvider::classify(GetParam().status, GetParam().body).what();
}

// The server's message is used when there is one, otherwise the standard phrase for the status. A
// 401 becomes the key error whatever its message says. A 429 means quota if either the type or the
// code is insufficient_quota, and a rate limit otherwise, even with no body. A key quoted in a
// message is replaced before the message reaches the user.
INSTANTIATE_TEST_SUITE_P(
    Replies, Classify,
    ::testing::Values(
        ClassifyCase{"serverMessage", 503, FakeOpenAIServer::error(QStringLiteral("The engine is overloaded.")),
                     AIError::http(503, QStringLiteral("The engine is overloaded."))},
        ClassifyCase{"bodyNotJSON", 500, "upstream exploded", AIError::http(500, QStringLiteral("Internal Server Error"))},
        ClassifyCase{"errorWithoutMessage", 404, FakeOpenAIServer::error(std::nullopt, QStringLiteral("model_not_found")),
                     AIError::http(404, QStringLiteral("Not Found"))},
        ClassifyCase{"emptyMessageIsAMessage", 400, FakeOpenAIServer::error(QStringLiteral("")),
                     AIError::http(400, QString())},
        ClassifyCase{"notAnHTTPReply", 0, "", AIError::http(0, QStringLiteral("Unknown Status"))},
        ClassifyCase{"unauthorized", 401, FakeOpenAIServer::error(QStringLiteral("Incorrect API key provided.")),
                     AIError::invalidAPIKey()},
        ClassifyCase{"quotaByType", 429,
                     FakeOpenAIServer::error(QStringLiteral("You exceeded your current quota."), std::nullopt,
                                             QStringLiteral("insufficient_quota")),
                     AIError::quotaExceeded()},
        ClassifyCase{"quotaByCode", 429,
                     FakeOpenAIServer::error(QStringLiteral("quota"), QStringLiteral("insufficient_quota"),
                                             QStringLiteral("requests")),
                     AIError::quotaExceeded()},
        ClassifyCase{"rateLimit", 429,
                     FakeOpenAIServer::error(QStringLiteral("Rate limit reached."), QStringLiteral("rate_limit_exceeded"),
                                             QStringLiteral("requests")),
                     AIError::rateLimited()},
        ClassifyCase{"rateLimitWithoutBody", 429, "", AIError::rateLimited()},
        ClassifyCase{"quotedKeyIsRedacted", 400,
                     FakeOpenAIServer::error(QStringLiteral("Invalid key: ") + apiKey + QStringLiteral(" (check it).")),
                     AIError::http(400, QStringLiteral("Invalid key: [REDACTED] (check it)."))}),
    [](const auto& info) { return std::string(info.param.name); });

// One exchange with the fake service: the answers it gives in turn, and what
// generate then does.
struct ExchangeCase {
    const char* name;
    std::vector<Answer> answers;
    std::optional<AIError> error; // none: success
    int requests;
};

void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

// Takes the parameter through WithParamInterface because the fixture already is a GoogleTest test
// class; TestWithParam would add a second one.
class Exchange : public OpenAIProviderTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchange, retriesOnlyTransientFailuresAndMetersOnlySuccess)
{
    const ExchangeCase& testCase = GetParam();
    // All answers are queued before the call, so an unwanted retry finds one waiting and shows up
    // in the request count.
    for (const Answer& answer : testCase.answers)
        server.enqueue(Route::chatCompletions, answer);
    OpenAIProvider provider = client();

    if (testCase.error) {
        const auto error = thrownAIError([&] { generate(provider); });
        EXPECT_EQ(error, testCase.error) << (error ? error->what() : "");
        if (error) {
            // Both forms of the message are searched, as each can end up in front of a user or in
            // a log.
            EXPECT_FALSE(error->description().contains(apiKey));
            EXPECT_FALSE(QString::fromUtf8(error->what()).contains(apiKey));
        }
    } else {
        EXPECT_EQ(generate(provider).content, QStringLiteral("{\"answer\":\"ok\"}"));
    }
    // A retry that should not happen would come within the (short) pause.
    std::this_thread::sleep_for(fast.retryPause * 3);
    EXPECT_EQ(server.requestCount(), testCase.requests);
    // The second request is generate's own retry after its pause, not one the
    // network layer sent again by itself.
    if (server.requestCount() == 2) {
        EXPECT_GE(server.request(1).at - server.request(0).at, fast.retryPause);
    }
    // One row for a success, however many requests it took, and none for a failure. A 500 followed
    // by a good answer makes two requests and one row.
    EXPECT_EQ(usageRows().size(), testCase.error ? 0u : 1u);
}

// Must stay above the answer that uses it, since objects at namespace scope are initialized in the
// order they are defined.
const QByteArray okBody = FakeOpenAIServer::completion(QStringLiteral("{\"answer\":\"ok\"}"));
const Answer ok = Answer::json(200, okBody);

// Retried once are 500, 503, a 429 that is not about quota, and a dropped connection; if the
// second try fails too, its error is the one thrown. A 400, a 401, a quota 429 and replies with
// status 200 that cannot be used end the call at once. In those cases the good answer behind the
// first is bait: a retry would turn the expected error into a success.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Exchange,
    ::testing::Values(
        ExchangeCase{"serverErrorThenSuccess", {Answer::json(500, FakeOpenAIServer::error(QStringLiteral("boom"))), ok},
                     std::nullopt, 2},
        ExchangeCase{"twoServerErrorsThrowTheSecond",
                     {Answer::json(503, FakeOpenAIServer::error(QStringLiteral("first"))),
                      Answer::json(503, FakeOpenAIServer::error(QStringLiteral("second")))},
                     AIError::http(503, QStringLiteral("second")), 2},
        ExchangeCase{"rateLimitedThenSuccess", {Answer::json(429, FakeOpenAIServer::error(QStringLiteral("slow down"))), ok},
                     std::nullopt, 2},
        ExchangeCase{"droppedConnectionThenSuccess", {Answer::dropped(), ok}, std::nullopt, 2},
        ExchangeCase{"twoDroppedConnections", {Answer::dropped(), Answer::dropped()},
                     AIError::network(QStringLiteral("Connection closed")), 2},
        ExchangeCase{"badRequestAtOnce", {Answer::json(400, FakeOpenAIServer::error(QStringLiteral("bad"))), ok},
                     AIError::http(400, QStringLiteral("bad")), 1},
        ExchangeCase{"keyRejectedAtOnce", {Answer::json(401, FakeOpenAIServer::error(QStringLiteral("no"))), ok},
                     AIError::invalidAPIKey(), 1},
        ExchangeCase{"quotaAtOnce",
                     {Answer::json(429, FakeOpenAIServer::error(QStringLiteral("quota"), std::nullopt,
                                                                QStringLiteral("insufficient_quota"))),
                      ok},
                     AIError::quotaExceeded(), 1},
        ExchangeCase{"refusalAtOnce", {Answer::json(200, completionWith(std::nullopt, QStringLiteral("No."))), ok},
                     AIError::refusal(QStringLiteral("No.")), 1},
        ExchangeCase{"truncatedAtOnce",
                     {Answer::json(200, completionWith(QStringLiteral("{}"), std::nullopt, QStringLiteral("length"))), ok},
                     AIError::truncated(), 1},
        ExchangeCase{"unreadableAtOnce", {Answer::json(200, "{}"), ok},
                     AIError::invalidResponse(QStringLiteral("unreadable completion")), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenAIProviderTest, retryComesAfterTheRealPause)
{
    server.enqueue(Route::chatCompletions, Answer::json(503, FakeOpenAIServer::error(QStringLiteral("busy"))));
    server.enqueue(Route::chatCompletions, ok);

    // Built without a timing argument, so this is the one retry test that waits for the built-in
    // pause of at least 1.5 seconds.
    const LLMResponse response = generate(OpenAIProvider(QStringLiteral("gpt-5.4-mini"), apiKey, server.baseAddress()));

    EXPECT_EQ(response.content, QStringLiteral("{\"answer\":\"ok\"}"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_GE(server.request(1).at - server.request(0).at, 1500ms);
    const auto usage = usageRows();
    ASSERT_EQ(usage.size(), 1u);
    // Two requests were sent, but only the answered one is metered, with that answer's 100 and 20
    // tokens.
    EXPECT_EQ(usage[0].integer("requests"), 1);
    EXPECT_EQ(usage[0].integer("input_tokens"), 100);
    EXPECT_EQ(usage[0].integer("output_tokens"), 20);
}

TEST_F(OpenAIProviderTest, cancellingDuringTheRequestClosesItAtOnceWithoutRetry)
{
    CancellationToken token;
    // Cancelled from the server's thread as the request arrives, as another task would.
    server.setResponder(Route::chatCompletions, [token](const FakeOpenAIServer::Request&) {
        token.cancel();
        return Answer::held();
    });
    const auto started = std::chrono::steady_clock::now();

    // The time-out is raised to 60 seconds, so ending within the 30 seconds checked below can only
    // come from the cancellation.
    EXPECT_THROW(generate(client(QStringLiteral("gpt-5.4-mini"), {fast.retryPause, 60000ms}), token),
                 OperationCancelled);

    // Ended by the cancellation, long before the request's time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30000ms);
    // The server must see the connection close; otherwise the abandoned request would stay open in
    // the background.
    EXPECT_TRUE(server.waitForClientClose(0));
    std::this_thread::sleep_for(fast.retryPause * 3);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(usageRows().empty());
}

TEST_F(OpenAIProviderTest, cancellingDuringThePauseSendsNoSecondRequest)
{
    server.enqueue(Route::chatCompletions, Answer::json(503, FakeOpenAIServer::error(QStringLiteral("busy"))));
    server.enqueue(Route::chatCompletions, ok);
    CancellationToken token;
    // Waits for the first request, then another 100 ms so that the 503 can reach the client and
    // the pause can begin. The cancellation then falls into the pause of 60 seconds and not into
    // the request.
    std::thread canceller([&] {
        FakeOpenAIServer::waitUntil([&] { return server.requestCount() >= 1; });
        std::this_thread::sleep_for(100ms);
        token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();

    // Not an ASSERT, which would leave the test before the join; destroying a thread that has not
    // been joined ends the process.
    EXPECT_THROW(generate(client(QStringLiteral("gpt-5.4-mini"), {60000ms, 5000ms}), token), OperationCancelled);

    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30000ms); // long before the pause's end
    std::this_thread::sleep_for(200ms);
    // The second answer is still queued, so a retry would have been served and counted.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(usageRows().empty());
}

TEST_F(OpenAIProviderTest, alreadyCancelledSendsNothing)
{
    CancellationToken token;
    // Cancelled before the call starts, so the token has to be looked at before the request goes
    // out.
    token.cancel();
    EXPECT_THROW(generate(client(), token), OperationCancelled);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(OpenAIProviderTest, heldReplyTimesOutAndIsRetriedOnce)
{
    server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request&) { return Answer::held(); });
    // Every reply is held, so each try ends by its time-out however slowly the
    // machine runs; the time-out is long enough for each request to be written
    // before it (the server then sees it, even when it reads it late).
    OpenAIProvider provider = client(QStringLiteral("gpt-5.4-mini"), {50ms, 2000ms});
    // Takes a little over 4 seconds: two time-outs of 2 seconds with a pause of 50 ms between
    // them.
    const auto error = thrownAIError([&] { generate(provider); });

    EXPECT_EQ(error, AIError::network(QStringLiteral("The request timed out.")));
    // Stops here if there is no error, since the next line dereferences it.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Network error: The request timed out."));
    ASSERT_TRUE(server.waitForRequests(2, 30000ms)) << "the retry never reached the server";
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(server.waitForClientClose(i, 30000ms)) << "request " << i << "'s connection stayed open";
    // Four times the retry pause.
    spinFor(200ms); // a third request would arrive meanwhile
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(OpenAIProviderTest, keyWithAControlCharacterIsNeverSent)
{
    // The key goes into a header line, where a line break would end the line and let the rest be
    // read as another header. The other cases cover a tab, the delete character, a control
    // character above ASCII, and a zero character.
    const QString keys[] = {apiKey + QStringLiteral("\r\nx-injected: yes"), apiKey + QStringLiteral("\n"),
                            QStringLiteral("sk-\tabc"), QStringLiteral("sk-abc\x7f"), QStringLiteral("sk-abc\u0085def"),
                            QString::fromUtf16(u"sk-a\0b", 6)};
    for (const QString& key : keys) {
        OpenAIProvider provider(QStringLiteral("gpt-5.4-mini"), key, server.baseAddress(), fast);
        const auto error = thrownAIError([&] { generate(provider); });
        EXPECT_EQ(error, AIError::invalidAPIKey());
        // Listing models puts the key into the same header, so it must turn the key down in the
        // same way.
        const auto listError = thrownAIError([&] { await(OpenAIProvider::listChatModels(key, {}, server.baseAddress())); });
        EXPECT_EQ(listError, AIError::invalidAPIKey());
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(OpenAIProviderTest, redirectToAnotherOriginIsNotFollowed)
{
    FakeOpenAIServer elsewhere;
    const QUrl target = elsewhere.baseAddress().resolved(QUrl(QStringLiteral("/v1/chat/completions")));
    // Two redirects are queued so that a retry meets the same answer as the first try.
    for (int i = 0; i < 2; ++i) {
        // Status 307 asks the client to repeat the same POST, body included, at the new address.
        Answer redirect = Answer::json(307, "{}");
        redirect.headers.append({"Location", target.toEncoded()});
        server.enqueue(Route::chatCompletions, redirect);
    }
    // The other server has a good answer ready, so a client that followed the redirect would
    // succeed and leave a request there.
    elsewhere.enqueue(Route::chatCompletions, ok);

    const auto error = thrownAIError([&] { generate(client()); });

    ASSERT_TRUE(error);
    EXPECT_FALSE(error->description().contains(apiKey));
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(OpenAIProviderTest, modelListKeepsChatModelsSorted)
{
    // The ids arrive unsorted. Of the eight, the audio, moderation, embedding and image models are
    // dropped, and so is the one whose name starts with chatgpt.
    server.enqueue(Route::models,
                   Answer::json(200, FakeOpenAIServer::models({"o3-mini", "gpt-4o-audio-preview", "gpt-5.4-mini",
                                                               "omni-moderation-latest", "text-embedding-3-small",
                                                               "gpt-4o", "chatgpt-4o-latest", "dall-e-3"})));

    const QStringList models = await(OpenAIProvider::listChatModels(apiKey, {}, server.baseAddress()));

    EXPECT_EQ(models, (QStringList{"gpt-4o", "gpt-5.4-mini", "o3-mini"}));
    const auto request = server.request(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, QStringLiteral("/v1/models"));
    EXPECT_EQ(request.headers.value("authorization"), "Bearer " + apiKey.toUtf8());
    // A GET has no body here, so it must not announce a content type either.
    EXPECT_FALSE(request.headers.contains("content-type"));
    EXPECT_TRUE(request.body.isEmpty());
}

struct ModelListCase {
    const char* name;
    Answer answer;
    // When empty, the case expects success and compares the list, which may itself be empty.
    std::optional<AIError> error;
    QStringList models = {};
    // Only the case about the time-out waits for it; the others get room for a busy machine.
    std::chrono::milliseconds timeout = 10s;
};

void PrintTo(const ModelListCase& c, std::ostream* out) { *out << c.name; }

class ModelList : public OpenAIProviderTest, public ::testing::WithParamInterface<ModelListCase> {};

TEST_P(ModelList, failsWithTheUsersErrorOrGivesTheKeptModels)
{
    server.enqueue(Route::models, GetParam().answer);
    // Kept as a function so that both branches make the same call, one expecting an exception and
    // the other a result.
    auto list = [&] {
        return await(OpenAIProvider::listChatModels(apiKey, {}, server.baseAddress(), GetParam().timeout));
    };
    if (GetParam().error) {
        const auto error = thrownAIError(list);
        EXPECT_EQ(error, GetParam().error) << (error ? error->what() : "");
    } else {
        EXPECT_EQ(list(), GetParam().models);
    }
}

// A reply without a data array is unreadable, and one entry without an id spoils the whole list
// even though gpt-4o beside it is fine. A list that is empty, or from which nothing is kept, is a
// success with no models. The held reply runs into its own 200 ms time-out.
INSTANTIATE_TEST_SUITE_P(
    Replies, ModelList,
    ::testing::Values(
        ModelListCase{"keyRejected", Answer::json(401, FakeOpenAIServer::error(QStringLiteral("bad key"))),
                      AIError::invalidAPIKey()},
        ModelListCase{"serverError", Answer::json(502, "gateway"), AIError::http(502, QStringLiteral("Bad Gateway"))},
        ModelListCase{"noData", Answer::json(200, R"({"object":"list"})"),
                      AIError::invalidResponse(QStringLiteral("unreadable model list"))},
        ModelListCase{"entryWithoutId", Answer::json(200, R"({"data":[{"id":"gpt-4o"},{"object":"model"}]})"),
                      AIError::invalidResponse(QStringLiteral("unreadable model list"))},
        ModelListCase{"nothingSurvives", Answer::json(200, FakeOpenAIServer::models({"whisper-1", "tts-1", "babbage-002"})),
                      std::nullopt, QStringList{}},
        ModelListCase{"empty", Answer::json(200, R"({"data":[]})"), std::nullopt, QStringList{}},
        ModelListCase{"heldPastTheTimeOut", Answer::held(), AIError::network(QStringLiteral("The request timed out.")),
                      QStringList{}, 200ms}),
    [](const auto& info) { return std::string(info.param.name); });

// Differs from generate(), which throws OperationCancelled: a cancelled listing arrives as an
// AIError of the network kind, so callers cannot tell it from a connection failure by the type of
// the exception.
TEST_F(OpenAIProviderTest, cancelledModelListIsANetworkError)
{
    CancellationToken token;
    server.setResponder(Route::models, [token](const FakeOpenAIServer::Request&) {
        token.cancel();
        return Answer::held();
    });
    const auto error = thrownAIError([&] { await(OpenAIProvider::listChatModels(apiKey, token, server.baseAddress())); });
    ASSERT_TRUE(error);
    // Only the kind is compared, so the wording of the message is left open.
    EXPECT_EQ(error->kind(), AIError::Kind::network);
}

TEST(OpenAIProviderModels, filterKeepsChatModelsInTheirOrder)
{
    // Four of the 18 ids are kept. The others either start differently, as chatgpt-4o-latest does
    // and Gpt-4o with its capital, or name a special use such as audio, realtime, transcribe,
    // codex or deep-research.
    const QStringList ids{"gpt-4o-audio-preview", "o1-moderation", "gpt-realtime", "gpt-4o-mini-tts",
                          "gpt-4o-transcribe", "gpt-image-1", "gpt-4o-search-preview", "gpt-3.5-turbo-instruct",
                          "gpt-5-codex", "computer-use-preview", "o4-mini-deep-research", "gpt-5.4-mini",
                          "o3", "gpt-4.1", "text-embedding-3-large", "chatgpt-4o-latest", "Gpt-4o", "omni"};
    // The order of the input is kept, with gpt-5.4-mini before gpt-4.1, so the sorted result of
    // listChatModels() does not come from this filter.
    EXPECT_EQ(OpenAIProvider::filterChatModels(ids),
              (QStringList{"gpt-5.4-mini", "o3", "gpt-4.1", "omni"}));
}

} // namespace
