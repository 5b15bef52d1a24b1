// The whole search over a fixture corpus whose every vector, mention and
// relationship is known (tests/support/KnowledgeCorpus.h). Each expected score is
// worked out from the lists a question yields: keyword ranks, semantic ranks,
// graph ranks, 1 / (60 + rank) summed, times the kind and age weight (a meeting
// 45 days old weighs 0.85, a decision 1.3, a superseded one 0.6, a done one 0.8).
#include "Intelligence/Providers/AIError.h"
#include "Knowledge/Retrieval/KnowledgeSearch.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/QtPrinters.h"

#include "SearchTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// These texts are also the keys of the query vectors below, and the English one is the
// translator's answer, so a changed letter must reach all of these uses. Sharing the constants
// takes care of that.
const QString english = u"How do refunds reach the billing gateway?"_s;
const QString bangla = u"রিফান্ড কীভাবে বিলিং গেটওয়েতে যায়?"_s;
const QString stopWords = u"What is it about, and why?"_s;

// match names the direct lists that found the chunk, keyword, semantic or both, and is graph when
// neither did. viaGraph is independent of it: B1 can be found by both direct paths and through the
// graph as well.
struct ExpectedHit {
    QString label;
    KnowledgeHit::Match match;
    bool viaGraph;
    // The score after weighting, by which the hits are ordered. For the question "রিনা" the graph
    // ranks M1, B1, R1, R2, but the weights give 0.85/61, 1/62, 1.3/63 and 0.6/64, so R1 comes
    // first and M1 falls to third.
    double score;
};

const GraphFact gatewayUsesStripe{u"Billing Gateway"_s, u"USES_TECHNOLOGY"_s, u"Stripe"_s, u"approved"_s,
                                  u"Money-flows.md"_s};
const GraphFact rinaOwnsGateway{u"রিনা"_s, u"RESPONSIBLE_FOR"_s, u"Billing Gateway"_s, u"proposed"_s,
                                u"Weekly sync"_s};

// The number is padded to two digits, so 1 gives Service01, and the names sort as text in the
// order of their numbers.
GraphFact hubFact(int service)
{
    return {u"Ledger Hub"_s, u"DEPENDS_ON"_s, u"Service%1"_s.arg(service, 2, 10, QChar(u'0')), u"auto"_s,
            u"Services.md"_s};
}

// The defaults describe a plain search with a key and no translator, so a case names just what
// differs. Designated initializers must follow the order of these fields; a field moved here has
// to be moved in the cases as well.
struct GoldenCase {
    const char* name;
    QString question;
    // Zero turns the semantic path off entirely: nothing is embedded, and a missing key then
    // causes no note.
    int semantic = 15;
    // The cut comes after weighting and does not touch the facts. With 30 the Ledger question
    // shows 16 hits: 15 graph chunks, the most the graph list may hold, and then R3, whose 0.8/61,
    // about 0.0131, lies just below the last chunk's 1/75, about 0.0133. With 8 it stops at F08.
    int final = 8;
    bool key = true;
    bool translate = false;
    // Meetings are removed after the lists are merged, so the others keep their ranks: B1 still
    // scores 1/62 when M1, ranked before it, is gone.
    bool includeMeetings = true;
    std::vector<ExpectedHit> hits = {};
    std::vector<GraphFact> facts = {};
    std::optional<QString> semanticNote = std::nullopt;
    std::optional<QString> translatedQuery = std::nullopt;
    // Counts requests, not texts: the Bangla case embeds the question and its translation and
    // still expects one.
    int embedCalls = 0;
};

using M = KnowledgeHit::Match;

class KnowledgeSearchGoldenTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base class has to run first, since building the corpus and the index needs its
        // database.
        DatabaseFixture::SetUp();
        corpus = KnowledgeCorpus::build(db, meetingDate);
        vectors = std::make_shared<VectorIndex>(KnowledgeRepository{db});
    }

    // The preferences' defaults; the clock 45 days after the meeting.
    KnowledgeSearch makeSearch(const GoldenCase& c, const std::shared_ptr<HandMadeEmbedder>& embedder,
                               int* translations)
    {
        // Returned by value, but it keeps a pointer to the fixture and perhaps one to the caller's
        // counter, so both must outlive the search.
        KnowledgeSearch search;
        search.repository = KnowledgeRepository{db};
        search.vectors = vectors;
        // The captures of a coroutine lambda live in the lambda, not in the coroutine. The search
        // that holds it must therefore stay alive until the task has been awaited.
        search.embedder = [embedder, key = c.key]() -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
            // A null provider stands for a missing API key and leads to the semantic note,
            // provided the semantic path is on.
            co_return key ? embedder : nullptr;
        };
        search.limits = {15, c.semantic, 15, c.final, 2, 0.3f};
        search.graph = GraphRepository{db};
        if (c.translate) {
            // The counter is touched by this translator alone, which is why callers that leave
            // translate off may pass a null pointer.
            search.translator = [translations](QString) -> QCoro::Task<std::optional<QString>> {
                ++*translations;
                co_return english;
            };
        }
        search.includeMeetings = c.includeMeetings;
        // 45 days lie between the limits of 30 and 180, so a meeting weighs 0.85 in each case. The
        // clock is derived from the meeting's own date and does not drift with the day of the run.
        search.now = [this] { return meetingDate.addDays(45); };
        return search;
    }

    const QDateTime meetingDate = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    KnowledgeCorpus::Corpus corpus;
    std::shared_ptr<VectorIndex> vectors;
};

// Each case runs the full path: translation if set, keyword, semantic and graph lists, fusion,
// weighting, the meeting filter and the final cut. Hits are compared by position, so the order
// counts as much as the scores.
TEST_F(KnowledgeSearchGoldenTest, QuestionsAgainstTheCorpus)
{
    // In the English case B1 leads all three lists, hence 3/61. M1 is second by keyword and graph
    // and third by meaning, so its sum of 0.0481 times 0.85 gives about 0.0409. R1 is third in the
    // graph list alone; 1/63 would put it behind N1's 1/62, but the decision weight lifts it to
    // about 0.0206 and ahead.
    const std::vector<GoldenCase> cases{
        {.name = "English: keyword, semantic and graph lists",
         .question = english,
         .hits = {{u"B1"_s, M::both, true, 3.0 / 61},
                  {u"M1"_s, M::both, true, (2.0 / 62 + 1.0 / 63) * 0.85},
                  {u"R1"_s, M::graph, true, 1.3 / 63},
                  {u"N1"_s, M::semantic, false, 1.0 / 62},
                  {u"R2"_s, M::graph, true, 0.6 / 64}},
         .facts = {gatewayUsesStripe, rinaOwnsGateway},
         .embedCalls = 1},
        {.name = "Bangla: both texts searched, the Bangla name seeds the graph",
         .question = bangla,
         .translate = true,
         .hits = {{u"B1"_s, M::both, true, 3.0 / 61 + 1.0 / 62},
                  {u"N1"_s, M::both, true, 2.0 / 61 + 2.0 / 62},
                  {u"M1"_s, M::both, true, (1.0 / 62 + 3.0 / 63) * 0.85},
                  {u"R1"_s, M::graph, true, 1.3 / 64},
                  {u"R2"_s, M::graph, true, 0.6 / 65}},
         .facts = {gatewayUsesStripe, rinaOwnsGateway},
         .translatedQuery = english,
         .embedCalls = 1},
        {.name = "stop words only: no keyword list, meaning still searched",
         .question = stopWords,
         .hits = {{u"S1"_s, M::semantic, false, 1.0 / 61}},
         .embedCalls = 1},
        {.name = "graph only: a Bangla name two hops from the decisions",
         .question = u"রিনা"_s,
         .semantic = 0,
         .hits = {{u"R1"_s, M::graph, true, 1.3 / 63},
                  {u"B1"_s, M::graph, true, 1.0 / 62},
                  {u"M1"_s, M::graph, true, 0.85 / 61},
                  {u"R2"_s, M::graph, true, 0.6 / 64}},
         .facts = {rinaOwnsGateway, gatewayUsesStripe}},
        {.name = "meetings left out after fusion",
         .question = u"রিনা"_s,
         .semantic = 0,
         .includeMeetings = false,
         .hits = {{u"R1"_s, M::graph, true, 1.3 / 63},
                  {u"B1"_s, M::graph, true, 1.0 / 62},
                  {u"R2"_s, M::graph, true, 0.6 / 64}},
         .facts = {rinaOwnsGateway, gatewayUsesStripe}},
        {.name = "a seed with 40 relationships: 15 graph chunks, 12 facts",
         .question = u"Ledger hub status"_s,
         .semantic = 0,
         .hits = {{u"F01"_s, M::graph, true, 1.0 / 61},
                  {u"F02"_s, M::graph, true, 1.0 / 62},
                  {u"F03"_s, M::graph, true, 1.0 / 63},
                  {u"F04"_s, M::graph, true, 1.0 / 64},
                  {u"F05"_s, M::graph, true, 1.0 / 65},
                  {u"F06"_s, M::graph, true, 1.0 / 66},
                  {u"F07"_s, M::graph, true, 1.0 / 67},
                  {u"F08"_s, M::graph, true, 1.0 / 68}},
         .facts = {hubFact(1), hubFact(2), hubFact(3), hubFact(4), hubFact(5), hubFact(6), hubFact(7), hubFact(8),
                   hubFact(9), hubFact(10), hubFact(11), hubFact(12)}},
        {.name = "the done record ranks below the 15th graph chunk",
         .question = u"Ledger hub status"_s,
         .semantic = 0,
         .final = 30,
         .hits = {{u"F01"_s, M::graph, true, 1.0 / 61}, {u"F02"_s, M::graph, true, 1.0 / 62},
                  {u"F03"_s, M::graph, true, 1.0 / 63}, {u"F04"_s, M::graph, true, 1.0 / 64},
                  {u"F05"_s, M::graph, true, 1.0 / 65}, {u"F06"_s, M::graph, true, 1.0 / 66},
                  {u"F07"_s, M::graph, true, 1.0 / 67}, {u"F08"_s, M::graph, true, 1.0 / 68},
                  {u"F09"_s, M::graph, true, 1.0 / 69}, {u"F10"_s, M::graph, true, 1.0 / 70},
                  {u"F11"_s, M::graph, true, 1.0 / 71}, {u"F12"_s, M::graph, true, 1.0 / 72},
                  {u"F13"_s, M::graph, true, 1.0 / 73}, {u"F14"_s, M::graph, true, 1.0 / 74},
                  {u"F15"_s, M::graph, true, 1.0 / 75}, {u"R3"_s, M::keyword, false, 0.8 / 61}},
         .facts = {hubFact(1), hubFact(2), hubFact(3), hubFact(4), hubFact(5), hubFact(6), hubFact(7), hubFact(8),
                   hubFact(9), hubFact(10), hubFact(11), hubFact(12)}},
        {.name = "semantic path off: no embedding, no note",
         .question = english,
         .semantic = 0,
         .hits = {{u"B1"_s, M::keyword, true, 2.0 / 61},
                  {u"M1"_s, M::keyword, true, 2.0 / 62 * 0.85},
                  {u"R1"_s, M::graph, true, 1.3 / 63},
                  {u"R2"_s, M::graph, true, 0.6 / 64}},
         .facts = {gatewayUsesStripe, rinaOwnsGateway}},
        {.name = "semantic path off and no key: still no note",
         .question = english,
         .semantic = 0,
         .key = false,
         .hits = {{u"B1"_s, M::keyword, true, 2.0 / 61},
                  {u"M1"_s, M::keyword, true, 2.0 / 62 * 0.85},
                  {u"R1"_s, M::graph, true, 1.3 / 63},
                  {u"R2"_s, M::graph, true, 0.6 / 64}},
         .facts = {gatewayUsesStripe, rinaOwnsGateway}},
        {.name = "no key: keyword and graph hits with the note",
         .question = english,
         .key = false,
         .hits = {{u"B1"_s, M::keyword, true, 2.0 / 61},
                  {u"M1"_s, M::keyword, true, 2.0 / 62 * 0.85},
                  {u"R1"_s, M::graph, true, 1.3 / 63},
                  {u"R2"_s, M::graph, true, 0.6 / 64}},
         .facts = {gatewayUsesStripe, rinaOwnsGateway},
         .semanticNote = u"Semantic search needs an OpenAI API key; showing keyword matches."_s},
        {.name = "final limit cuts the weighted list",
         .question = english,
         .final = 2,
         .hits = {{u"B1"_s, M::both, true, 3.0 / 61}, {u"M1"_s, M::both, true, (2.0 / 62 + 1.0 / 63) * 0.85}},
         .facts = {gatewayUsesStripe, rinaOwnsGateway},
         .embedCalls = 1},
    };

    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each question gets the vector of one chunk, which puts that chunk at the head of its
        // semantic list. In the Bangla case the two texts point to different chunks, N1 and B1,
        // and each text brings its own lists; B1 therefore sums four terms, 3/61 + 1/62. Questions
        // without a vector here run with the semantic path off.
        QHash<QString, EmbeddingProvider::Vector> queryVectors{
            {english, KnowledgeCorpus::vector(u"B1"_s)},
            {bangla, KnowledgeCorpus::vector(u"N1"_s)},
            {stopWords, KnowledgeCorpus::vector(u"S1"_s)},
        };
        // Made anew for each case so that its call count starts at zero.
        auto embedder = std::make_shared<HandMadeEmbedder>(corpus.model, queryVectors);
        int translations = 0;
        const KnowledgeSearch search = makeSearch(c, embedder, &translations);
        // The blanks and the line break around the question must be trimmed by the search: further
        // down, the embedder is expected to have received the bare question.
        const KnowledgeSearch::Outcome outcome = await(search.search(u"  "_s + c.question + u"\n"_s, corpus.projectID));

        // Ends the test on a wrong count, because the loop indexes both lists; the printed hits
        // show what came back instead.
        ASSERT_EQ(outcome.hits.size(), c.hits.size()) << describeHits(outcome.hits, corpus);
        for (std::size_t i = 0; i < c.hits.size(); ++i) {
            SCOPED_TRACE("hit " + std::to_string(i + 1) + "\n" + describeHits(outcome.hits, corpus));
            const KnowledgeHit& hit = outcome.hits[i];
            EXPECT_EQ(corpus.labels.value(hit.chunkID), c.hits[i].label);
            EXPECT_EQ(hit.match, c.hits[i].match);
            EXPECT_EQ(hit.viaGraph, c.hits[i].viaGraph);
            EXPECT_NEAR(hit.score, c.hits[i].score, 1e-12);
        }
        // Facts are compared as a list, so their order matters: the two cases about "রিনা" expect
        // the same two facts as the English one, but the other way round.
        EXPECT_EQ(outcome.facts, c.facts);
        EXPECT_EQ(outcome.semanticNote, c.semanticNote);
        EXPECT_EQ(outcome.translatedQuery, c.translatedQuery);
        // Notes stay empty even when the key is missing; that message has its own field,
        // semanticNote.
        EXPECT_EQ(outcome.notes, QStringList{});
        EXPECT_EQ(embedder->calls, c.embedCalls);
        EXPECT_EQ(translations, c.translate ? 1 : 0);
        if (c.translatedQuery) { // both texts in one request
            // The order is pinned as well: the question first, then its translation.
            EXPECT_EQ(embedder->received, (QStringList{c.question, *c.translatedQuery}));
        }
    }
}

TEST_F(KnowledgeSearchGoldenTest, LoadedFieldsSurviveTheSearch)
{
    // The semantic path is off, so the embedder can do without vectors. No translator is set
    // either, which allows the null counter below.
    GoldenCase c{.name = "code", .question = u"AuthService login"_s, .semantic = 0};
    auto embedder = std::make_shared<HandMadeEmbedder>(corpus.model, QHash<QString, EmbeddingProvider::Vector>{});
    // The temporary search lives until the end of the full expression, and await finishes within
    // it, so the running task does not outlast the object it works on.
    const auto outcome = await(makeSearch(c, embedder, nullptr).search(c.question, corpus.projectID));
    // front() on an empty vector would be undefined, so the test ends here if nothing was found.
    ASSERT_FALSE(outcome.hits.empty());
    const KnowledgeHit& code = outcome.hits.front();
    EXPECT_EQ(corpus.labels.value(code.chunkID), u"C1"_s) << describeHits(outcome.hits, corpus);
    EXPECT_EQ(code.documentName, u"AuthService.kt"_s);
    EXPECT_EQ(code.sourceKind, DocumentKind::code);
    EXPECT_EQ(code.startLine, 1);
    EXPECT_EQ(code.endLine, 3);
    // The citation is put together from the document name, the section title and the line range,
    // so it depends on all of these being loaded with the chunk.
    EXPECT_EQ(code.citation(), u"AuthService.kt › class AuthService · lines 1–3"_s);
}

// A translator that gives nothing usable must leave the search as it would be without one. A
// failure differs in one point: it is reported as a note, while the other outcomes stay silent.
TEST_F(KnowledgeSearchGoldenTest, TranslatorOutcomesThatAddNoQuery)
{
    struct Case {
        const char* name;
        // A plain function and not a coroutine, so that the failure is thrown inside the
        // translator's task, where a real provider's error would also surface.
        std::function<std::optional<QString>()> answer; // throws for a failure
        QStringList notes;
    };
    // The third answer differs from the question by its blanks alone, so it has to be trimmed
    // before the two are compared; otherwise the same text would be searched twice and reported as
    // a translation.
    const std::vector<Case> cases{
        {"nothing", [] { return std::nullopt; }, {}},
        {"empty text", [] { return u"  \n"_s; }, {}},
        {"the question itself in other case", [] { return u"  রিনা "_s; }, {}},
        {"failure", []() -> std::optional<QString> { throw AIError::network(u"offline"_s); },
         {u"Could not translate the Bangla question for search (Network error: offline)."_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoldenCase golden{.name = c.name, .question = u"রিনা"_s, .semantic = 0};
        auto embedder = std::make_shared<HandMadeEmbedder>(corpus.model, QHash<QString, EmbeddingProvider::Vector>{});
        KnowledgeSearch search = makeSearch(golden, embedder, nullptr);
        // Replaces the translator that makeSearch left unset. The answer is copied into the
        // lambda, which the search holds until the task below is done.
        search.translator = [answer = c.answer](QString) -> QCoro::Task<std::optional<QString>> {
            co_return answer();
        };
        // The network error must not come out of this call: the search catches it and goes on with
        // the question as asked.
        const auto outcome = await(search.search(golden.question, corpus.projectID));
        EXPECT_EQ(outcome.translatedQuery, std::nullopt);
        EXPECT_EQ(outcome.notes, c.notes);
        EXPECT_EQ(outcome.hits.size(), 4u); // the graph-only hits, as without a translator
    }
}

} // namespace
