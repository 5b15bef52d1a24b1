// The search as the knowledge store wires it, with real parts only: the corpus in
// a database file, the vector index, the graph store, and the translation,
// embeddings and rerank clients talking to the fake language-model service.
#include "Intelligence/Providers/AIError.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Knowledge/Embeddings/OpenAIEmbeddingProvider.h"
#include "Knowledge/Retrieval/KeyedReranker.h"
#include "Knowledge/Retrieval/KnowledgeSearch.h"
#include "Knowledge/Retrieval/QueryTranslator.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"

#include "SearchTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;

namespace {

// Runs whole searches from a fixture that seeds a small corpus, points the clients at a local fake
// service, and then checks both the outcome and the requests that arrived. SetUp puts the corpus,
// the vector index and the usage meter on one database, and makeSearch assembles a new search
// around them, so a test scripts the service's answers first and searches afterwards. A Bangla
// question is redacted and translated, both texts are embedded in one request, the keyword,
// semantic and graph lists are fused, and the result is reranked. Failing stages must leave a note
// and still give hits, and a blank question must cause no traffic.
const QString english = u"How do refunds reach the billing gateway?"_s;
// The question carries a key that must never leave the machine.
const QString bangla = u"রিফান্ড কীভাবে বিলিং গেটওয়েতে যায়? sk-live0123456789abcdefghijklmn"_s;
// The form expected in outgoing requests: only the key is replaced, the question around it stays.
// The fake embeddings also match on this text, so a change of the marker affects both.
const QString banglaRedacted = u"রিফান্ড কীভাবে বিলিং গেটওয়েতে যায়? [REDACTED]"_s;

QList<float> toList(const std::vector<float>& vector)
{
    return QList<float>(vector.begin(), vector.end());
}

class SearchEndToEndTest : public DatabaseFixture {
protected:
    static constexpr OpenAIProvider::Timing fast{20ms, 5000ms};

    void SetUp() override
    {
        // The base fixture comes first because the lines after it use its database.
        DatabaseFixture::SetUp();
        corpus = KnowledgeCorpus::build(db, meetingDate);
        vectors = std::make_shared<VectorIndex>(KnowledgeRepository{db});
        UsageMeter::shared().attach(db);
        handMadeEmbeddings(server);
    }

    // Hand-made vectors for the two texts (the Bangla one as redacted).
    static void handMadeEmbeddings(FakeOpenAIServer& service)
    {
        service.setResponder(Route::embeddings, [](const FakeOpenAIServer::Request& request) {
            QList<QList<float>> result;
            for (const QString& text : request.inputs()) {
                // One vector is returned per input, in input order. An unredacted question would
                // match neither known text and get the S1 vector, so N1 would lose its semantic
                // match.
                if (text == banglaRedacted)
                    result << toList(KnowledgeCorpus::vector(u"N1"_s));
                else if (text == english)
                    result << toList(KnowledgeCorpus::vector(u"B1"_s));
                else
                    result << toList(KnowledgeCorpus::vector(u"S1"_s));
            }
            return Answer::json(200, FakeOpenAIServer::embeddings(result, {}, u"test-embedding-8"_s));
        });
    }

    // The meter is shared by the whole process and outlives this fixture, so it is detached here;
    // otherwise later tests could still record into this test's database.
    void TearDown() override { UsageMeter::shared().attach(nullptr); }

    // What the knowledge store builds per search from the preferences and the
    // stored key.
    KnowledgeSearch makeSearch(std::optional<QUrl> address = std::nullopt)
    {
        const QUrl base = address.value_or(server.baseAddress());
        // The key is read when a stage asks for it, not when the search is built, so a test can
        // change or clear the member between searches.
        const auto readKey = [this] { return key; };
        KnowledgeSearch search;
        search.repository = KnowledgeRepository{db};
        search.vectors = vectors;
        search.embedder = [readKey, base, model = corpus.model]() -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
            const std::optional<QString> stored = readKey();
            // A null provider stands for a missing key: the search then reports that semantic
            // search needs one and sends no embeddings request.
            if (!stored)
                co_return std::shared_ptr<EmbeddingProvider>{};
            co_return std::make_shared<OpenAIEmbeddingProvider>(model, *stored, base,
                                                                OpenAIEmbeddingProvider::Timing{10ms, 5000ms});
        };
        search.limits = {15, 15, 15, 8, 2, 0.3f};
        search.graph = GraphRepository{db};
        search.translator = [readKey, base](QString question) -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> stored = readKey();
            // Without a key the translation is simply absent. The "no stored key" case expects no
            // translation note, only the semantic and reranking ones.
            if (!stored)
                co_return std::nullopt;
            // The translator is a local of the coroutine, so it lives in the coroutine's frame and
            // stays valid while the translation below is suspended.
            const QueryTranslator translator{std::make_shared<OpenAIProvider>(u"gpt-5.4-nano"_s, *stored, base, fast)};
            auto translating = translator.translate(std::move(question));
            co_return co_await std::move(translating);
        };
        search.reranker = std::make_shared<KeyedReranker>(readKey, u"gpt-5.4-nano"_s, base, fast);
        // A fixed clock, 45 days after the meeting, keeps the results independent of the day the
        // tests run.
        search.now = [this] { return meetingDate.addDays(45); };
        return search;
    }

    QStringList labels(const std::vector<KnowledgeHit>& hits) const
    {
        // A chunk without a label shows its raw id, so an unexpected hit can still be identified
        // in a failure.
        QStringList result;
        for (const KnowledgeHit& hit : hits)
            result << corpus.labels.value(hit.chunkID, hit.chunkID);
        return result;
    }

    QStringList usagePurposes()
    {
        // Usage rows are written on the database's queue; draining it first makes sure that they
        // are there to be read.
        db->drain();
        QStringList purposes;
        for (const SQLRow& row : rows(u"SELECT purpose FROM api_usage ORDER BY id"_s))
            purposes << row.text(u"purpose"_s).value_or(QString());
        return purposes;
    }

    static QString userText(const FakeOpenAIServer::Request& request)
    {
        // The system text is the first message and the user's text the last, so taking the last
        // gives what was really asked.
        const QJsonArray messages = request.json.value(u"messages").toArray();
        return messages.isEmpty() ? QString() : messages.last().toObject().value(u"content").toString();
    }

    const QDateTime meetingDate = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    FakeOpenAIServer server;
    KnowledgeCorpus::Corpus corpus;
    std::shared_ptr<VectorIndex> vectors;
    // Read through readKey by the embedder, the translator and the reranker; nullopt plays the
    // part of a user who has stored no key.
    std::optional<QString> key = u"sk-test-key"_s;
};

TEST_F(SearchEndToEndTest, BanglaQuestionTranslatedEmbeddedFusedAndReranked)
{
    // Translation and reranking share the chat route, so the answers must be queued in the order
    // the stages run: translation first, ratings second. The spaces around the English text check
    // that it is trimmed, since translatedQuery must equal it exactly.
    server.enqueue(Route::chatCompletions,
                   Answer::json(200, FakeOpenAIServer::completion(uR"({"english":" How do refunds reach the billing gateway? "})"_s)));
    // Passage 5 (the superseded decision) is named best, passage 1 next.
    server.enqueue(Route::chatCompletions,
                   Answer::json(200, FakeOpenAIServer::completion(
                                         uR"({"ratings":[{"passage":1,"relevance":2},{"passage":5,"relevance":3},{"passage":3,"relevance":0}]})"_s)));

    // The search object is a temporary that lives until the full expression ends, so its members
    // and the lambdas' captures last until await returns. Passages are numbered in fused order, so
    // ratings 5→3 and 1→2 move R2 and B1 to the front, while N1 and R1 (unrated) and M1 (rated 0)
    // keep their fused order.
    const KnowledgeSearch::Outcome outcome = await(makeSearch().search(bangla, corpus.projectID));

    // Weighted: B1, N1, M1, R1, R2 (two keyword, two semantic and the graph list).
    EXPECT_EQ(labels(outcome.hits), (QStringList{u"R2"_s, u"B1"_s, u"N1"_s, u"M1"_s, u"R1"_s}))
        << describeHits(outcome.hits, corpus);
    // Stops the test here if hits are missing, because the lines below index into the list.
    ASSERT_EQ(outcome.hits.size(), 5u);
    EXPECT_EQ(outcome.hits[1].match, KnowledgeHit::Match::both);
    EXPECT_EQ(outcome.hits[2].match, KnowledgeHit::Match::both);
    // Reranking changes the order but not the scores: R2 leads with 0.6/65, about 0.009, while B1
    // behind it keeps 3/61 + 1/62, about 0.065.
    EXPECT_NEAR(outcome.hits[0].score, 0.6 / 65, 1e-12);
    EXPECT_NEAR(outcome.hits[1].score, 3.0 / 61 + 1.0 / 62, 1e-12);
    EXPECT_EQ(outcome.translatedQuery, english);
    EXPECT_EQ(outcome.semanticNote, std::nullopt);
    EXPECT_EQ(outcome.notes, QStringList{});
    EXPECT_EQ(outcome.facts.size(), 2u);

    ASSERT_EQ(server.requestCount(), 3);
    const auto translation = server.request(0);
    EXPECT_EQ(translation.schemaName(), u"search_query"_s);
    EXPECT_EQ(userText(translation), banglaRedacted);
    EXPECT_EQ(translation.json.value(u"messages").toArray().first().toObject().value(u"content").toString(),
              QueryTranslator::systemText());

    const auto embedding = server.request(1);
    EXPECT_EQ(embedding.route, Route::embeddings);
    // Both texts travel in one request, the redacted original first. That is why three requests
    // are enough for the whole search.
    EXPECT_EQ(embedding.inputs(), (QStringList{banglaRedacted, english}));

    const auto rerank = server.request(2);
    EXPECT_EQ(rerank.schemaName(), u"rerank"_s);
    // The reranker is asked in English even though the question was Bangla, and each passage
    // carries its source and heading; a superseded decision is marked as such.
    EXPECT_EQ(userText(rerank),
              u"QUERY: How do refunds reach the billing gateway?\n\nPASSAGES:\n"
              u"[1] Money-flows.md › Refunds\nRefunds go through the billing gateway within five days.\n\n"
              u"[2] নোট.md › রিফান্ড\nরিফান্ড পাঠানো হয় বিলিং গেটওয়ে দিয়ে।\n\n"
              u"[3] Weekly sync › 00:05\nRina: the refunds queue is slow this week.\n\n"
              u"[4] Use Stripe › Decision: Use Stripe\nUse Stripe for card payments.\n\n"
              u"[5] Use PayPal › Decision: Use PayPal (Superseded)\nUse PayPal for card payments."_s);
    // Looks at the raw body of each request, so a leak is caught in any field, not only in the
    // texts compared above.
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.body.contains("sk-live0123")) << request.body.toStdString();

    EXPECT_EQ(usagePurposes(), (QStringList{u"search_query"_s, u"embedding"_s, u"rerank"_s}));
}

TEST_F(SearchEndToEndTest, LongPassagesAreSentCut)
{
    // A long chunk: only its first 500 characters go to the reranker.
    const QString longText = u"Refunds "_s + QString(1990, u'z');
    // Only the content changes; the stored vector stays, and the English question is given B1's
    // own vector, so B1 is still passage 1.
    exec(u"UPDATE document_chunks SET content = ? WHERE id = ?"_s, {longText, corpus.chunks.value(u"B1"_s)});
    // An English question needs no translation, so the single queued chat answer is left for the
    // reranker.
    server.enqueue(Route::chatCompletions, Answer::json(200, FakeOpenAIServer::completion(uR"({"ratings":[]})"_s)));
    const auto outcome = await(makeSearch().search(english, corpus.projectID));
    ASSERT_FALSE(outcome.hits.empty());
    const auto rerank = server.request();
    ASSERT_EQ(rerank.schemaName(), u"rerank"_s);
    const QString text = userText(rerank);
    // The 500 characters are "Refunds " and 492 of the z's. The blank line and "[2]" straight
    // after them prove that the cut is exact and that no ellipsis is added.
    EXPECT_TRUE(text.contains(u"[1] Money-flows.md › Refunds\n"_s + longText.left(500) + u"\n\n[2]"_s))
        << text.left(700).toStdString();
}

struct FailureCase {
    const char* name;
    std::function<void(FakeOpenAIServer&)> script;
    bool keyStored;
    std::optional<QString> semanticNote;
    QStringList notes;
    // The exact number of requests across all stages, which pins down how often each one retries.
    int requests;
    std::optional<QStringList> hits; // the keyword and graph hits alone, when nothing else adds any
};

TEST_F(SearchEndToEndTest, FailingServiceGivesNotesAndStillKeywordAndGraphHits)
{
    // Names রিনা and বিলিং: graph hits two hops out, and one keyword hit.
    const QString question = u"রিনা কি রিফান্ড বিলিং গেটওয়েতে পাঠায়?"_s;
    // Three of the four cases expect this same list, so the kind of failure must not influence
    // which hits remain or their order.
    const QStringList keywordAndGraph{u"N1"_s, u"R1"_s, u"B1"_s, u"M1"_s, u"R2"_s};
    const QString serverError = u"OpenAI error (HTTP 500): server down"_s;
    const QString rejectedKey = u"OpenAI rejected the API key. Replace it in Settings \u2192 AI."_s;
    // Status and message are captured by value because the responder is called long after this
    // lambda has returned.
    const auto always = [](int status, const QString& message) {
        return [status, message](const FakeOpenAIServer::Request&) {
            return Answer::json(status, FakeOpenAIServer::error(message));
        };
    };
    const std::vector<FailureCase> cases{
        {"500 twice on every request",
         [&](FakeOpenAIServer& s) {
             // A server error is retried: translation and reranking make two attempts each, and
             // embeddings make maxAttempts.
             s.setResponder(Route::chatCompletions, always(500, u"server down"_s));
             s.setResponder(Route::embeddings, always(500, u"server down"_s));
         },
         true, u"Semantic search unavailable: "_s + serverError,
         {u"Could not translate the Bangla question for search ("_s + serverError + u")."_s,
          u"Reranking skipped ("_s + serverError + u")."_s},
         2 + OpenAIEmbeddingProvider::maxAttempts + 2, keywordAndGraph},
        {"401 everywhere",
         [&](FakeOpenAIServer& s) {
             // A rejected key is not retried, so each of the three stages sends one request.
             s.setResponder(Route::chatCompletions, always(401, u"Incorrect API key"_s));
             s.setResponder(Route::embeddings, always(401, u"Incorrect API key"_s));
         },
         true, u"Semantic search unavailable: "_s + rejectedKey,
         {u"Could not translate the Bangla question for search ("_s + rejectedKey + u")."_s,
          u"Reranking skipped ("_s + rejectedKey + u")."_s},
         3, keywordAndGraph},
        {"unreadable rerank",
         [](FakeOpenAIServer& s) {
             // This translation is not one of the known texts, so it and the question both get the
             // S1 vector. Semantic hits may then join the list, and the case names no exact hits.
             s.enqueue(Route::chatCompletions,
                       Answer::json(200, FakeOpenAIServer::completion(uR"({"english":"Who sends refunds"})"_s)));
             // The rating lacks its relevance, which makes the whole answer unusable; it is not
             // asked for again, so the count stays at three.
             s.enqueue(Route::chatCompletions,
                       Answer::json(200, FakeOpenAIServer::completion(uR"({"ratings":[{"passage":1}]})"_s)));
         },
         true, std::nullopt,
         {u"Reranking skipped (The AI returned an unusable response (malformed rerank). Try again.)."_s}, 3,
         std::nullopt},
        {"no stored key", [](FakeOpenAIServer&) {}, false,
         u"Semantic search needs an OpenAI API key; showing keyword matches."_s,
         {u"Reranking skipped (No OpenAI API key. Add it in Settings \u2192 AI.)."_s}, 0, keywordAndGraph},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case starts its request count at zero and carries over no queued
        // answers or responders.
        FakeOpenAIServer local;
        // Must come before the script, which replaces this responder in the cases where embeddings
        // fail.
        handMadeEmbeddings(local);
        c.script(local);
        key = c.keyStored ? std::optional<QString>(u"sk-test-key"_s) : std::nullopt;
        const auto outcome = await(makeSearch(local.baseAddress()).search(question, corpus.projectID));
        EXPECT_EQ(outcome.semanticNote, c.semanticNote);
        EXPECT_EQ(outcome.notes, c.notes);
        EXPECT_EQ(local.requestCount(), c.requests);
        EXPECT_GE(outcome.hits.size(), 2u);
        if (c.hits) {
            EXPECT_EQ(labels(outcome.hits), *c.hits) << describeHits(outcome.hits, corpus);
        }
    }
}

TEST_F(SearchEndToEndTest, EmptyQuestionSendsNothing)
{
    for (const QString& question : {u""_s, u"   \n\t"_s}) {
        // A key is stored here, so it is the blank text alone that ends the search, with no hits,
        // no notes and no translation.
        EXPECT_EQ(await(makeSearch().search(question, corpus.projectID)), KnowledgeSearch::Outcome{});
    }
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(usagePurposes(), QStringList{});
}

} // namespace
