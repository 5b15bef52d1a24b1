#include "Knowledge/KnowledgeGraph/AIGraphExtractor.h"

#include "Core/Utilities/TextTools.h"
#include "Intelligence/Providers/AIError.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "support/AsyncTest.h"
#include "support/FakeOpenAIServer.h"
#include "support/Gate.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;
using Entity = GraphExtraction::Entity;
using Relationship = GraphExtraction::Relationship;

void PrintTo(const AIError& error, std::ostream* out) { *out << error.what(); }

namespace {

const QString goldenSystem =
    u"You extract a small project knowledge graph from a source used by a software team.\n"
    u"Extract only entities that matter for understanding the project and are explicitly present: people (by name "
    u"or role), features, modules/components, technologies, APIs/integrations, issues and tasks.\n"
    u"Rules:\n"
    u"- At most 25 entities and 25 relationships. Prefer fewer, high-value items.\n"
    u"- Use the entity's name as written in the source (keep product and code names exact). For Bangla text, give "
    u"English names for features and modules, keep personal names as written.\n"
    u"- Relationships must connect two entities from your list and be stated or clearly implied by the text. Never "
    u"infer decisions, approvals, deadlines or priorities.\n"
    u"- confidence: 0.9+ explicitly stated, 0.6\u20130.8 clearly implied, lower otherwise.\n"
    u"- description: one short phrase from the source, or empty.\n"
    u"Respond only with JSON matching the schema."_s;

const QByteArray goldenSchema = R"({
  "type": "object", "additionalProperties": false, "required": ["entities", "relationships"],
  "properties": {
    "entities": {"type": "array", "items": {
      "type": "object", "additionalProperties": false, "required": ["name", "type", "description"],
      "properties": {
        "name": {"type": "string"},
        "type": {"type": "string",
                 "enum": ["Person", "Feature", "Module", "Technology", "API", "Issue", "Task"]},
        "description": {"type": "string"}}}},
    "relationships": {"type": "array", "items": {
      "type": "object", "additionalProperties": false, "required": ["source", "target", "type", "confidence"],
      "properties": {
        "source": {"type": "string"},
        "target": {"type": "string"},
        "type": {"type": "string",
                 "enum": ["HAS_FEATURE", "USES_TECHNOLOGY", "DEPENDS_ON", "RELATED_TO", "PART_OF",
                          "RESPONSIBLE_FOR", "IMPLEMENTS", "AFFECTS", "BLOCKS", "INTEGRATES_WITH"]},
        "confidence": {"type": "number"}}}}}
})";

Entity entity(const QString& name, const QString& type = u"Module"_s, const QString& description = {})
{
    return {name, type, description};
}

Relationship relation(const QString& source, const QString& target, double confidence = 0.8,
                      const QString& type = u"DEPENDS_ON"_s)
{
    return {source, target, type, confidence};
}

QStringList names(const GraphExtraction& extraction)
{
    QStringList list;
    for (const Entity& e : extraction.entities)
        list << e.name;
    return list;
}

QStringList pairs(const GraphExtraction& extraction)
{
    QStringList list;
    for (const Relationship& r : extraction.relationships)
        list << r.source + u'>' + r.target;
    return list;
}

class AIGraphExtractorTest : public ::testing::Test {
protected:
    static constexpr OpenAIProvider::Timing fast{50ms, 5000ms};

    AIGraphExtractor extractor() const
    {
        return AIGraphExtractor{std::make_shared<OpenAIProvider>(u"gpt-5.4-nano"_s, u"sk-test-graph"_s,
                                                                  server.baseAddress(), fast)};
    }

    void answer(const QString& content) { server.enqueue(Route::chatCompletions, Answer::json(200, completion(content))); }
    static QByteArray completion(const QString& content) { return FakeOpenAIServer::completion(content); }

    GraphExtraction extract(const QString& text = u"Alice owns Checkout."_s, DocumentKind kind = DocumentKind::markdown)
    {
        return await(extractor().extract(u"Design notes"_s, kind, text));
    }

    // The AIError that extraction throws; fails the test for anything else.
    std::optional<AIError> extractionError()
    {
        try {
            extract();
        } catch (const AIError& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << other.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "no error";
        return std::nullopt;
    }

    QString sentUserText() const
    {
        return server.request().json[u"messages"_s].toArray()[1].toObject()[u"content"_s].toString();
    }

    FakeOpenAIServer server;
};

} // namespace

TEST_F(AIGraphExtractorTest, SendsTheGoldenRequest)
{
    answer(uR"({"entities":[{"name":"Alice","type":"Person","description":"owner"}],"relationships":[]})"_s);
    const QString text = u"Alice owns the Checkout feature.\nIt uses Stripe."_s;
    const GraphExtraction result = await(extractor().extract(u"Weekly sync"_s, DocumentKind::meeting, text));
    EXPECT_EQ(result.entities, (std::vector<Entity>{entity(u"Alice"_s, u"Person"_s, u"owner"_s)}));

    ASSERT_EQ(server.requestCount(Route::chatCompletions), 1);
    const QJsonObject body = server.request().json;
    EXPECT_EQ(goldenSystem.size(), 889);
    EXPECT_EQ(AIGraphExtractor::systemText(), goldenSystem);
    const QJsonArray messages = body[u"messages"_s].toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject()[u"role"_s].toString(), "system");
    EXPECT_EQ(messages[0].toObject()[u"content"_s].toString(), goldenSystem);
    EXPECT_EQ(messages[1].toObject()[u"role"_s].toString(), "user");
    EXPECT_EQ(messages[1].toObject()[u"content"_s].toString(), u"SOURCE (meeting): Weekly sync\n\n"_s + text);
    EXPECT_EQ(body[u"max_completion_tokens"_s].toInt(), 2000);
    const QJsonObject format = body[u"response_format"_s].toObject()[u"json_schema"_s].toObject();
    EXPECT_EQ(format[u"name"_s].toString(), "graph_extraction");
    EXPECT_EQ(format[u"schema"_s].toObject(), QJsonDocument::fromJson(goldenSchema).object());
    ASSERT_FALSE(QJsonDocument::fromJson(goldenSchema).isNull());
}

TEST_F(AIGraphExtractorTest, LabelsTheSourceByKind)
{
    const std::pair<DocumentKind, QString> cases[] = {
        {DocumentKind::code, u"code"_s},         {DocumentKind::record, u"approved record"_s},
        {DocumentKind::meeting, u"meeting"_s},   {DocumentKind::markdown, u"document"_s},
        {DocumentKind::text, u"document"_s},     {DocumentKind::pdf, u"document"_s},
        {DocumentKind::richText, u"document"_s}, {DocumentKind::table, u"document"_s},
        {DocumentKind::data, u"document"_s},
    };
    for (const auto& [kind, label] : cases) {
        EXPECT_EQ(AIGraphExtractor::userText(u"api_key=name.md"_s, kind, u"body"_s),
                  u"SOURCE ("_s + label + u"): api_key=name.md\n\nbody"_s)
            << label.toStdString(); // the name is sent as it is
    }
}

TEST_F(AIGraphExtractorTest, SendsTheFirst12000CharactersRedacted)
{
    const QString key = u"sk-proj-abcdefghijklmnopqrstuvwxyz0123"_s;
    const QString text = u"Key "_s + key + u" here. "_s + QString(20000, u'x');
    const QString heading = u"SOURCE (document): n\n\n"_s;
    const QString user = AIGraphExtractor::userText(u"n"_s, DocumentKind::text, text);
    ASSERT_TRUE(user.startsWith(heading));
    const QString excerpt = user.mid(heading.size());
    EXPECT_EQ(TextTools::graphemeCount(excerpt), 12000);
    EXPECT_TRUE(excerpt.startsWith(u"Key [REDACTED] here. xxx"_s));
    EXPECT_FALSE(excerpt.contains(u"sk-proj"_s));

    // Characters are user-perceived: 12,000 Bangla letters with vowel signs are 24,000 units.
    const QString bangla = AIGraphExtractor::userText(u"n"_s, DocumentKind::text, u"কি"_s.repeated(13000));
    EXPECT_TRUE(bangla == heading + u"কি"_s.repeated(12000)); // not EXPECT_EQ: 24,000 units would be printed
}

TEST_F(AIGraphExtractorTest, NeverSendsTheStartOfASecretTheCutWouldSplit)
{
    // A private-key block that starts before the 12,000th character and ends after
    // it: cut first, its end line would be gone and no rule would match its start.
    const QString block = u"-----BEGIN RSA PRIVATE KEY-----\n"_s + u"MIIEpAIBAAKCAQEA7secretbody\n"_s.repeated(20) +
                          u"-----END RSA PRIVATE KEY-----"_s;
    const QString text = QString(11900, u'a') + u"\n"_s + block + u"\nafter the key"_s + QString(500, u'b');
    answer(uR"({"entities":[],"relationships":[]})"_s);
    extract(text);
    const QString sent = sentUserText();
    EXPECT_FALSE(sent.contains(u"BEGIN"_s));
    EXPECT_FALSE(sent.contains(u"secretbody"_s));
    EXPECT_TRUE(sent.contains(u"[REDACTED]\nafter the key"_s));
    EXPECT_EQ(TextTools::graphemeCount(sent), 33 + 12000); // "SOURCE (document): Design notes\n\n", the excerpt
}

// Redacting a big document and finding its first 12,000 characters would freeze
// the window if they ran on the caller's thread: with every pool thread held,
// the request waits, and goes out once the pool is free.
TEST_F(AIGraphExtractorTest, BuildsItsRequestOnThePool)
{
    answer(uR"({"entities":[],"relationships":[]})"_s);
    Gate pool;
    QThreadPool* global = QThreadPool::globalInstance();
    for (int i = 0; i < global->maxThreadCount(); ++i)
        global->start([pool] { pool.waitOpen(); });
    auto extracting = extractor().extract(u"Design notes"_s, DocumentKind::markdown, u"Alice owns Checkout."_s);
    EXPECT_FALSE(spinUntil([&] { return server.requestCount(Route::chatCompletions) > 0; }, 2s))
        << "the request was built on the caller's thread";
    pool.open();
    await(std::move(extracting));
    EXPECT_EQ(server.requestCount(Route::chatCompletions), 1);
    EXPECT_EQ(sentUserText(), u"SOURCE (document): Design notes\n\nAlice owns Checkout."_s);
}

TEST_F(AIGraphExtractorTest, UnusableAnswersGiveTheRightError)
{
    const AIError malformed = AIError::invalidResponse(u"malformed graph extraction"_s);
    EXPECT_EQ(QString::fromUtf8(malformed.what()),
              "The AI returned an unusable response (malformed graph extraction). Try again.");
    struct Case {
        const char* name;
        Answer answer;
        AIError expected;
    };
    FakeOpenAIServer::Completion cutOff;
    cutOff.content = uR"({"entities":[{"name":"Ali)"_s;
    cutOff.finishReason = u"length"_s;
    FakeOpenAIServer::Completion refused;
    refused.refusal = u"I can't help with that."_s;
    const Case cases[] = {
        {"not JSON", Answer::json(200, completion(u"Here is the graph: none"_s)), malformed},
        {"a JSON array", Answer::json(200, completion(u"[]"_s)), malformed},
        {"no relationships", Answer::json(200, completion(uR"({"entities":[]})"_s)), malformed},
        {"a null description",
         Answer::json(200, completion(uR"({"entities":[{"name":"A","type":"Person","description":null}],)"
                                      uR"("relationships":[]})"_s)),
         malformed},
        {"a confidence as text",
         Answer::json(200, completion(uR"({"entities":[],"relationships":[{"source":"A","target":"B",)"
                                      uR"("type":"BLOCKS","confidence":"0.9"}]})"_s)),
         malformed},
        {"entities as an object", Answer::json(200, completion(uR"({"entities":{},"relationships":[]})"_s)), malformed},
        {"cut off", Answer::json(200, FakeOpenAIServer::completion(cutOff)), AIError::truncated()},
        {"refused", Answer::json(200, FakeOpenAIServer::completion(refused)), AIError::refusal(u"I can't help with that."_s)},
        {"key rejected", Answer::json(401, FakeOpenAIServer::error(u"Incorrect API key"_s)), AIError::invalidAPIKey()},
    };
    for (const Case& c : cases) {
        server.enqueue(Route::chatCompletions, c.answer);
        const auto error = extractionError();
        EXPECT_EQ(error, c.expected) << c.name;
    }

    // Keys beyond the schema's are ignored.
    answer(uR"({"entities":[{"name":"Checkout","type":"Feature","description":"","extra":1}],)"
           uR"("relationships":[],"notes":"x"})"_s);
    EXPECT_EQ(extract().entities, (std::vector<Entity>{entity(u"Checkout"_s, u"Feature"_s)}));
}

TEST_F(AIGraphExtractorTest, BoundsAnOversizedAnswer)
{
    // 1,000 entities: every second one named by 10,000 characters, every one with
    // a description of 10,000; 1,000 relationships between the short-named ones.
    QJsonArray entities;
    QJsonArray relationships;
    const QString longText = QString(10000, u'd');
    for (int i = 0; i < 1000; ++i) {
        const QString name = i % 2 ? QString(10000, QChar(u'a' + i % 26)) : u"Component %1"_s.arg(i);
        entities.append(QJsonObject{{u"name"_s, name}, {u"type"_s, u"Module"_s}, {u"description"_s, longText}});
        relationships.append(QJsonObject{{u"source"_s, u"Component %1"_s.arg(2 * (i % 500))},
                                         {u"target"_s, u"Component %1"_s.arg(2 * ((i + 1) % 500))},
                                         {u"type"_s, u"DEPENDS_ON"_s},
                                         {u"confidence"_s, 0.7}});
    }
    const QJsonObject root{{u"entities"_s, entities}, {u"relationships"_s, relationships}};
    answer(QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
    const GraphExtraction result = extract();
    ASSERT_EQ(result.entities.size(), 25u);
    ASSERT_EQ(result.relationships.size(), 25u);
    EXPECT_EQ(result.entities.front().name, "Component 0");
    EXPECT_EQ(result.entities.back().name, "Component 48");
    for (const Entity& e : result.entities)
        EXPECT_EQ(e.description, QString(200, u'd'));
    EXPECT_EQ(result.relationships.back().source, "Component 48");
}

TEST(AIGraphExtractorValidation, KeepsOnlyValidItems)
{
    struct Case {
        const char* name;
        GraphExtraction input;
        QStringList entities;
        QStringList relationships;
    };
    const QString long81 = QString(81, u'n');
    const QString long80 = QString(80, u'n');
    const Case cases[] = {
        {"types are exact",
         {{entity(u"alice"_s, u"person"_s), entity(u"Postgres"_s, u"Database"_s), entity(u"Bob"_s, u"Person"_s)}, {}},
         {u"Bob"_s},
         {}},
        {"generic, short and long names",
         {{entity(u"API"_s), entity(u"Users"_s, u"Person"_s), entity(u"X"_s), entity(long81), entity(long80),
           entity(u"(Billing API)"_s)},
          {}},
         {long80, u"(Billing API)"_s},
         {}},
        {"the first of a normalised name wins, whatever its type",
         {{entity(u"Payments Service"_s, u"Module"_s), entity(u"payments service"_s, u"Feature"_s)}, {}},
         {u"Payments Service"_s},
         {}},
        {"a dropped entity reserves no name",
         {{entity(u"Alice"_s, u"person"_s), entity(u"Alice"_s, u"Person"_s)}, {}},
         {u"Alice"_s},
         {}},
        {"names are trimmed",
         {{entity(u" \n Stripe\t\n"_s, u"Technology"_s)}, {}},
         {u"Stripe"_s},
         {}},
        {"relationships need two kept, different names and a known type",
         {{entity(u"Payments Service"_s), entity(u"Ledger"_s), entity(u"Bob"_s, u"person"_s)},
          {relation(u"Payments Service."_s, u"ledger"_s), relation(u"Ledger"_s, u"LEDGER!"_s),
           relation(u"Ledger"_s, u"Bob"_s), relation(u"Ledger"_s, u"Nowhere"_s),
           relation(u"Ledger"_s, u"Payments Service"_s, 0.5, u"depends_on"_s),
           relation(u"Ledger"_s, u"Payments Service"_s, 0.5, u"OWNS"_s),
           relation(u"Ledger"_s, u"Payments Service"_s), relation(u"Ledger"_s, u"Payments Service"_s)}},
         {u"Payments Service"_s, u"Ledger"_s},
         {u"Payments Service.>ledger"_s, u"Ledger>Payments Service"_s, u"Ledger>Payments Service"_s}},
    };
    for (const Case& c : cases) {
        const GraphExtraction result = AIGraphExtractor::validate(c.input);
        EXPECT_EQ(names(result), c.entities) << c.name;
        EXPECT_EQ(pairs(result), c.relationships) << c.name;
    }
}

TEST(AIGraphExtractorValidation, ClampsCutsAndCaps)
{
    GraphExtraction input;
    input.entities = {entity(u"Checkout"_s, u"Feature"_s, u" "_s + QString(300, u'é') + u" "_s),
                      entity(u"Stripe"_s, u"Technology"_s, u"কি"_s.repeated(250))};
    input.relationships = {relation(u"Checkout"_s, u"Stripe"_s, 1.4), relation(u"Stripe"_s, u"Checkout"_s, -0.2),
                           relation(u"Checkout"_s, u"Stripe"_s, 0.75)};
    const GraphExtraction result = AIGraphExtractor::validate(input);
    ASSERT_EQ(result.entities.size(), 2u);
    EXPECT_EQ(result.entities[0].description, u" "_s + QString(199, u'é')); // cut, not trimmed
    EXPECT_EQ(result.entities[1].description, u"কি"_s.repeated(200));      // 200 characters, 400 units
    ASSERT_EQ(result.relationships.size(), 3u);
    EXPECT_EQ(result.relationships[0].confidence, 1.0);
    EXPECT_EQ(result.relationships[1].confidence, 0.0);
    EXPECT_EQ(result.relationships[2].confidence, 0.75);

    // 30 valid entities and 30 valid relationships: the first 25 of each. The
    // names are gathered before the cap, so a relationship may name the 30th.
    GraphExtraction many;
    for (int i = 0; i < 30; ++i)
        many.entities.push_back(entity(u"Module %1"_s.arg(i)));
    for (int i = 0; i < 30; ++i)
        many.relationships.push_back(relation(u"Module %1"_s.arg(29 - i), u"Module %1"_s.arg((30 - i) % 30)));
    const GraphExtraction capped = AIGraphExtractor::validate(many);
    ASSERT_EQ(capped.entities.size(), 25u);
    ASSERT_EQ(capped.relationships.size(), 25u);
    EXPECT_EQ(capped.entities.back().name, "Module 24");
    EXPECT_EQ(capped.relationships.front().source, "Module 29"); // first in the answer, though Module 29 was cut
    EXPECT_EQ(capped.relationships.back().source, "Module 5");
}

TEST(GraphExtractionCoding, RoundTrips)
{
    const GraphExtraction value{{entity(u"Ålice \"A\""_s, u"Person"_s, u"owner"_s)},
                                {relation(u"Ålice \"A\""_s, u"Checkout"_s, 0.25, u"RESPONSIBLE_FOR"_s)}};
    EXPECT_EQ(GraphExtraction::decode(value.encode()), value);
    EXPECT_EQ(GraphExtraction::decode(R"({"entities":[],"relationships":[{"source":"a","target":"b","type":"X",)"
                                      R"("confidence":1}]})")
                  ->relationships.front()
                  .confidence,
              1.0); // a whole number is a number
    EXPECT_FALSE(GraphExtraction::decode(R"({"relationships":[]})"));
}
