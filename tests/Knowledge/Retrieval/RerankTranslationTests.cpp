// The two language-model stages of the knowledge search: the Bangla question's
// translation and the reranking of the top hits — their requests, and how their
// answers are read.
#include "Intelligence/Providers/AIError.h"
#include "Knowledge/Retrieval/KeyedReranker.h"
#include "Knowledge/Retrieval/LLMReranker.h"
#include "Knowledge/Retrieval/QueryTranslator.h"
#include "support/AsyncTest.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;

namespace {

const QString privateKey = u"-----BEGIN PRIVATE KEY-----\n"_s + QString(700, u'A') + u"\n-----END PRIVATE KEY-----"_s;

KnowledgeHit hit(const QString& id, const QString& content = u"text"_s)
{
    KnowledgeHit result;
    result.chunkID = id;
    result.documentID = u"D-"_s + id;
    result.documentName = u"Doc "_s + id;
    result.content = content;
    return result;
}

std::vector<KnowledgeHit> candidates(int count)
{
    std::vector<KnowledgeHit> result;
    for (int i = 1; i <= count; ++i)
        result.push_back(hit(u"c%1"_s.arg(i)));
    return result;
}

TEST(RerankPrompt, FixedTextsWordForWord)
{
    const QString schema = u"{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"ratings\"],\n"
                           u" \"properties\":{\"ratings\":{\"type\":\"array\",\"items\":{\"type\":\"object\","
                           u"\"additionalProperties\":false,\n"
                           u"   \"required\":[\"passage\",\"relevance\"],\n"
                           u"   \"properties\":{\"passage\":{\"type\":\"integer\"},\"relevance\":{\"type\":\"integer\"}}}}}}"_s;
    EXPECT_EQ(LLMReranker::schema(), schema);
    EXPECT_EQ(LLMReranker::schema().size(), 286);
    EXPECT_EQ(LLMReranker::schema().count(u'\n'), 3);
    EXPECT_EQ(LLMReranker::systemText(),
              u"Rate how useful each passage is for understanding the query in a software project meeting. relevance: "
              u"3 directly answers, 2 closely related, 1 background, 0 unrelated. Rate every passage. Respond only "
              u"with JSON matching the schema."_s);
    EXPECT_EQ(QueryTranslator::systemText(),
              u"Translate the Bangla (possibly mixed with English) meeting statement into a concise English search "
              u"query that keeps names, product terms and technical words. Respond only with JSON."_s);
    EXPECT_EQ(QueryTranslator::schema(),
              u"{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"english\"],\"properties\":"
              u"{\"english\":{\"type\":\"string\"}}}"_s);

    const StructuredPrompt rerank = LLMReranker::prompt(u"q"_s, candidates(1));
    EXPECT_EQ(rerank.name, u"rerank"_s);
    EXPECT_EQ(rerank.maxOutputTokens, 600);
    const StructuredPrompt translation = QueryTranslator::prompt(u"প্রশ্ন"_s);
    EXPECT_EQ(translation.name, u"search_query"_s);
    EXPECT_EQ(translation.user, u"প্রশ্ন"_s);
    EXPECT_EQ(translation.maxOutputTokens, 300);
}

TEST(RerankPrompt, UserTextCitesAndCutsRedactedContent)
{
    KnowledgeHit first = hit(u"a"_s, QString(2000, u'x'));
    first.documentName = u"Design.md"_s;
    first.sectionTitle = u"Login flow"_s;
    first.startLine = 12;
    first.endLine = 40;
    KnowledgeHit second = hit(u"b"_s, u"Short."_s);
    second.documentName = u"Spec.pdf"_s;
    second.pageNumber = 3;
    const QString text = LLMReranker::userText(u"How does login work?"_s, {first, second});
    EXPECT_EQ(text, u"QUERY: How does login work?\n\nPASSAGES:\n[1] Design.md › Login flow · lines 12–40\n"_s +
                        QString(500, u'x') + u"\n\n[2] Spec.pdf · p. 3\nShort."_s);
}

TEST(RerankPrompt, SecretsInQueryAndContentAreRedactedBeforeTheCut)
{
    // The key block runs past the 500th character: a cut first would leave its
    // start line without its end line, and the rule would no longer match.
    KnowledgeHit secret = hit(u"a"_s, u"Deploy with this key:\n"_s + privateKey + u"\nthen restart."_s);
    secret.documentName = u"sk-proj-abcdefghijklmnopqrstuvwxyz0123456789.md"_s; // citations go as they are
    const QString text = LLMReranker::userText(u"password=hunter2hunter2"_s, {secret});
    EXPECT_FALSE(text.contains(u"AAAAAAAAAA"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"hunter2"_s));
    EXPECT_TRUE(text.contains(u"[REDACTED]"_s));
    EXPECT_TRUE(text.contains(u"then restart."_s));
    EXPECT_TRUE(text.contains(secret.documentName));
}

struct RatingCase {
    const char* name;
    QByteArray answer;
    std::optional<QStringList> expected; // nothing: unreadable
};

TEST(RerankAnswer, RatingsOrderTheCandidates)
{
    const std::vector<RatingCase> cases{
        {"all zero keeps nothing", R"({"ratings":[{"passage":1,"relevance":0},{"passage":2,"relevance":0}]})",
         QStringList{}},
        {"empty ratings", R"({"ratings":[]})", QStringList{}},
        {"higher relevance first", R"({"ratings":[{"passage":1,"relevance":1},{"passage":3,"relevance":2}]})",
         QStringList{u"c3"_s, u"c1"_s}},
        {"equal relevance in candidate order", R"({"ratings":[{"passage":3,"relevance":2},{"passage":1,"relevance":2}]})",
         QStringList{u"c1"_s, u"c3"_s}},
        {"a passage rated twice keeps its best",
         R"({"ratings":[{"passage":1,"relevance":2},{"passage":2,"relevance":1},{"passage":2,"relevance":3}]})",
         QStringList{u"c2"_s, u"c1"_s}},
        {"a later lower rating does not lower it",
         R"({"ratings":[{"passage":2,"relevance":3},{"passage":2,"relevance":0},{"passage":1,"relevance":2}]})",
         QStringList{u"c2"_s, u"c1"_s}},
        {"numbers outside the candidates are ignored",
         R"({"ratings":[{"passage":0,"relevance":3},{"passage":4,"relevance":3},{"passage":-1,"relevance":3},{"passage":2,"relevance":1}]})",
         QStringList{u"c2"_s}},
        {"negative relevance drops the passage", R"({"ratings":[{"passage":1,"relevance":-1},{"passage":2,"relevance":1}]})",
         QStringList{u"c2"_s}},
        {"relevance above 3 ranks higher", R"({"ratings":[{"passage":2,"relevance":3},{"passage":1,"relevance":7}]})",
         QStringList{u"c1"_s, u"c2"_s}},
        {"unknown keys are ignored", R"({"ratings":[{"passage":3,"relevance":1,"why":"x"}],"extra":1})",
         QStringList{u"c3"_s}},
        {"missing relevance", R"({"ratings":[{"passage":1,"relevance":2},{"passage":2}]})", std::nullopt},
        {"missing ratings", R"({"rating":[]})", std::nullopt},
        {"relevance as text", R"({"ratings":[{"passage":1,"relevance":"3"}]})", std::nullopt},
        {"fractional passage", R"({"ratings":[{"passage":1.5,"relevance":3}]})", std::nullopt},
        {"null relevance", R"({"ratings":[{"passage":1,"relevance":null}]})", std::nullopt},
        {"ratings not an array", R"({"ratings":{"passage":1,"relevance":3}})", std::nullopt},
        {"not JSON", "ratings: 1=3", std::nullopt},
    };
    const auto three = candidates(3);
    for (const RatingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LLMReranker::order(c.answer, three), c.expected);
    }
}

TEST(TranslationAnswer, EnglishTextOrNothing)
{
    const std::vector<std::pair<QByteArray, std::optional<QString>>> cases{
        {R"({"english":"refund process"})", u"refund process"_s},
        {R"({"english":"  spaced  "})", u"  spaced  "_s}, // unchanged: the search trims it
        {R"({"english":""})", u""_s},
        {R"({"english":null})", std::nullopt},
        {R"({"english":3})", std::nullopt},
        {R"({"translation":"x"})", std::nullopt},
        {R"(["english"])", std::nullopt},
        {"english", std::nullopt},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer.toStdString());
        EXPECT_EQ(QueryTranslator::decode(answer), expected);
    }
}

// Both stages over the chat client and the fake service.
class LanguageModelStageTest : public ::testing::Test {
protected:
    static constexpr OpenAIProvider::Timing fast{20ms, 5000ms};

    std::shared_ptr<LLMProvider> client() const
    {
        return std::make_shared<OpenAIProvider>(u"gpt-5.4-nano"_s, u"sk-test"_s, server.baseAddress(), fast);
    }

    FakeOpenAIServer server;
};

TEST_F(LanguageModelStageTest, TranslationSendsTheRedactedQuestion)
{
    server.enqueue(Route::chatCompletions,
                   Answer::json(200, FakeOpenAIServer::completion(uR"({"english":"billing token"})"_s)));
    const QueryTranslator translator{client()};
    EXPECT_EQ(await(translator.translate(u"বিলিং token=sk-abcdefghijklmnopqrstuvwxyz123456"_s)), u"billing token"_s);
    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.request();
    EXPECT_EQ(request.schemaName(), u"search_query"_s);
    const QJsonArray messages = request.json.value(u"messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    const QString user = messages[1].toObject().value(u"content").toString();
    EXPECT_FALSE(user.contains(u"abcdefghijklmnop"_s)) << user.toStdString();
    EXPECT_TRUE(user.startsWith(u"বিলিং "_s));
}

TEST_F(LanguageModelStageTest, FailuresOfEachStage)
{
    // An unreadable translation is no error; an unreadable rerank is.
    server.enqueue(Route::chatCompletions, Answer::json(200, FakeOpenAIServer::completion(uR"({"text":"x"})"_s)));
    EXPECT_EQ(await(QueryTranslator{client()}.translate(u"প্রশ্ন"_s)), std::nullopt);

    server.enqueue(Route::chatCompletions, Answer::json(200, FakeOpenAIServer::completion(uR"({"ratings":[{}]})"_s)));
    const LLMReranker reranker(client());
    try {
        await(reranker.rerank(u"q"_s, candidates(2)));
        FAIL() << "an unreadable rerank must fail";
    } catch (const AIError& error) {
        EXPECT_EQ(error, AIError::invalidResponse(u"malformed rerank"_s));
    }

    server.enqueue(Route::chatCompletions, Answer::json(401, FakeOpenAIServer::error(u"bad key"_s)));
    EXPECT_THROW(await(QueryTranslator{client()}.translate(u"প্রশ্ন"_s)), AIError);
}

TEST_F(LanguageModelStageTest, KeyedRerankerReadsTheKeyAtEachCall)
{
    std::optional<QString> key;
    int reads = 0;
    const KeyedReranker reranker([&] { ++reads; return key; }, u"gpt-5.4-nano"_s, server.baseAddress(), fast);
    try {
        await(reranker.rerank(u"q"_s, candidates(2)));
        FAIL() << "no key must fail";
    } catch (const AIError& error) {
        EXPECT_EQ(error, AIError::missingAPIKey());
    }
    EXPECT_EQ(server.requestCount(), 0);

    key = u"sk-first"_s;
    server.enqueue(Route::chatCompletions, Answer::json(200, FakeOpenAIServer::completion(
                                                                 uR"({"ratings":[{"passage":2,"relevance":3}]})"_s)));
    EXPECT_EQ(await(reranker.rerank(u"q"_s, candidates(2))), QStringList{u"c2"_s});
    key = u"sk-second"_s;
    server.enqueue(Route::chatCompletions, Answer::json(200, FakeOpenAIServer::completion(uR"({"ratings":[]})"_s)));
    EXPECT_EQ(await(reranker.rerank(u"q"_s, candidates(2))), QStringList{});
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.request(0).headers.value("authorization"), "Bearer sk-first");
    EXPECT_EQ(server.request(1).headers.value("authorization"), "Bearer sk-second");
    EXPECT_EQ(server.request(1).json.value(u"model").toString(), u"gpt-5.4-nano"_s);
    EXPECT_EQ(server.request(1).schemaName(), u"rerank"_s);
    EXPECT_EQ(reads, 3);
}

} // namespace
