// The search's stages around the ranked lists: reranking of the top, the notes of
// optional stages that fail, the errors that fail the search, and the question
// that asks for nothing. Over the fixture corpus; the language-model stages are
// in-process stand-ins here (their client is tested against the fake service).
#include "Intelligence/Providers/AIError.h"
#include "Knowledge/Retrieval/KnowledgeSearch.h"
#include "Persistence/Database/DatabaseError.h"
#include "Persistence/Database/FullScanCount.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/GraphRows.h"
#include "support/QtPrinters.h"

#include "SearchTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString english = u"How do refunds reach the billing gateway?"_s;
const QString meaningOnly = u"xyzzy plugh"_s;

// Answers with a scripted list of labels (unknown labels stay as they are) or
// throws; records what it was asked.
class ScriptedReranker final : public Reranker {
public:
    ScriptedReranker(const KnowledgeCorpus::Corpus& corpus, std::function<QStringList()> answer)
        : m_corpus(corpus)
        , m_answer(std::move(answer))
    {
    }

    QCoro::Task<QStringList> rerank(QString query, std::vector<KnowledgeHit> candidates) const override
    {
        ++calls;
        queries << query;
        lastCandidates = candidates;
        QStringList ids;
        for (const QString& label : m_answer())
            ids << m_corpus.chunks.value(label, label);
        co_return ids;
    }

    mutable int calls = 0;
    mutable QStringList queries;
    mutable std::vector<KnowledgeHit> lastCandidates;

private:
    const KnowledgeCorpus::Corpus& m_corpus;
    std::function<QStringList()> m_answer;
};

class KnowledgeSearchPipelineTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        corpus = KnowledgeCorpus::build(db, meetingDate);
        embedder = std::make_shared<HandMadeEmbedder>(
            corpus.model, QHash<QString, EmbeddingProvider::Vector>{{english, KnowledgeCorpus::vector(u"B1"_s)}});
    }

    KnowledgeSearch makeSearch()
    {
        KnowledgeSearch search;
        search.repository = KnowledgeRepository{db};
        search.vectors = std::make_shared<VectorIndex>(KnowledgeRepository{db});
        search.embedder = [provider = embedder]() -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
            co_return provider;
        };
        search.limits = {15, 15, 15, 8, 2, 0.3f};
        search.graph = GraphRepository{db};
        search.now = [this] { return meetingDate.addDays(45); };
        return search;
    }

    // A search whose question matches no keyword and names no entity: it finds
    // chunks by meaning alone, its vector being `vector`.
    KnowledgeSearch searchByMeaning(EmbeddingProvider::Vector vector)
    {
        KnowledgeSearch search = makeSearch();
        auto provider = std::make_shared<HandMadeEmbedder>(
            corpus.model, QHash<QString, EmbeddingProvider::Vector>{{meaningOnly, std::move(vector)}});
        search.embedder = [provider]() -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> { co_return provider; };
        return search;
    }

    QStringList labels(const std::vector<KnowledgeHit>& hits)
    {
        QStringList result;
        for (const KnowledgeHit& hit : hits)
            result << corpus.labels.value(hit.chunkID, hit.chunkID);
        return result;
    }

    const QDateTime meetingDate = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    KnowledgeCorpus::Corpus corpus;
    std::shared_ptr<HandMadeEmbedder> embedder;
};

TEST_F(KnowledgeSearchPipelineTest, RerankReordersOnlyTheCandidates)
{
    // Weighted order of the English question: B1, M1, R1, N1, R2.
    struct Case {
        const char* name;
        QStringList answer;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"named ones first, the rest in weighted order", {u"R2"_s, u"no-such-chunk"_s, u"N1"_s},
         {u"R2"_s, u"N1"_s, u"B1"_s, u"M1"_s, u"R1"_s}},
        {"nothing named keeps the order", {}, {u"B1"_s, u"M1"_s, u"R1"_s, u"N1"_s, u"R2"_s}},
        {"an id named twice counts once", {u"R1"_s, u"R1"_s, u"B1"_s}, {u"R1"_s, u"B1"_s, u"M1"_s, u"N1"_s, u"R2"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KnowledgeSearch search = makeSearch();
        auto reranker = std::make_shared<ScriptedReranker>(corpus, [answer = c.answer] { return answer; });
        search.reranker = reranker;
        const auto outcome = await(search.search(english, corpus.projectID));
        EXPECT_EQ(labels(outcome.hits), c.expected);
        EXPECT_EQ(outcome.notes, QStringList{});
        EXPECT_EQ(reranker->calls, 1);
        EXPECT_EQ(reranker->queries, QStringList{english});
        EXPECT_EQ(reranker->lastCandidates.size(), 5u);
        // Scores stay as weighted.
        for (const KnowledgeHit& hit : outcome.hits) {
            if (corpus.labels.value(hit.chunkID) == u"R2"_s) {
                EXPECT_NEAR(hit.score, 0.6 / 64, 1e-12);
            }
        }
    }
}

TEST_F(KnowledgeSearchPipelineTest, RerankSeesAtMostFifteenAndTheEnglishQuery)
{
    KnowledgeSearch search = makeSearch();
    search.limits.semantic = 0;
    search.limits.final = 30;
    auto reranker = std::make_shared<ScriptedReranker>(corpus, [] { return QStringList{u"F15"_s}; });
    search.reranker = reranker;
    const auto outcome = await(search.search(u"Ledger hub status"_s, corpus.projectID));
    ASSERT_EQ(outcome.hits.size(), 16u);
    EXPECT_EQ(reranker->lastCandidates.size(), 15u);
    const QStringList order = labels(outcome.hits);
    EXPECT_EQ(order.front(), u"F15"_s);
    EXPECT_EQ(order[1], u"F01"_s);
    EXPECT_EQ(order.back(), u"R3"_s); // beyond the candidates: stays after them

    // A Bangla question is reranked with its translation.
    KnowledgeSearch bangla = makeSearch();
    bangla.limits.semantic = 0;
    bangla.translator = [](QString) -> QCoro::Task<std::optional<QString>> { co_return u"Who is Rina"_s; };
    auto second = std::make_shared<ScriptedReranker>(corpus, [] { return QStringList{}; });
    bangla.reranker = second;
    const auto translated = await(bangla.search(u"রিনা কে?"_s, corpus.projectID));
    EXPECT_EQ(translated.translatedQuery, u"Who is Rina"_s);
    EXPECT_EQ(second->queries, QStringList{u"Who is Rina"_s});
}

TEST_F(KnowledgeSearchPipelineTest, RerankIsSkippedForOneHitAndNotedOnFailure)
{
    KnowledgeSearch single = makeSearch();
    single.limits.semantic = 0;
    auto unused = std::make_shared<ScriptedReranker>(corpus, [] { return QStringList{}; });
    single.reranker = unused;
    EXPECT_EQ(labels(await(single.search(u"Rollback helm"_s, corpus.projectID)).hits), QStringList{u"P2"_s});
    EXPECT_EQ(unused->calls, 0);

    struct Case {
        AIError error;
        QString note;
    };
    const std::vector<Case> cases{
        {AIError::missingAPIKey(), u"Reranking skipped (No OpenAI API key. Add it in Settings \u2192 AI.)."_s},
        {AIError::invalidResponse(u"malformed rerank"_s),
         u"Reranking skipped (The AI returned an unusable response (malformed rerank). Try again.)."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note.toStdString());
        KnowledgeSearch search = makeSearch();
        search.reranker = std::make_shared<ScriptedReranker>(corpus, [error = c.error]() -> QStringList { throw error; });
        const auto outcome = await(search.search(english, corpus.projectID));
        EXPECT_EQ(labels(outcome.hits), (QStringList{u"B1"_s, u"M1"_s, u"R1"_s, u"N1"_s, u"R2"_s}));
        EXPECT_EQ(outcome.notes, QStringList{c.note});
    }
}

TEST_F(KnowledgeSearchPipelineTest, SemanticFailuresBecomeTheNote)
{
    // The embedding call fails.
    KnowledgeSearch failing = makeSearch();
    failing.embedder = []() -> QCoro::Task<std::shared_ptr<EmbeddingProvider>> {
        struct Broken final : EmbeddingProvider {
            QString model() const override { return u"m"_s; }
            QCoro::Task<std::vector<Vector>> embed(QStringList, CancellationToken) override
            {
                throw AIError::http(500, u"boom"_s);
                co_return {};
            }
        };
        co_return std::make_shared<Broken>();
    };
    const auto first = await(failing.search(english, corpus.projectID));
    EXPECT_EQ(first.semanticNote, u"Semantic search unavailable: OpenAI error (HTTP 500): boom"_s);
    EXPECT_EQ(labels(first.hits), (QStringList{u"B1"_s, u"M1"_s, u"R1"_s, u"R2"_s}));

    // The vector index cannot load: keyword and graph hits still come.
    exec(u"DROP TABLE embeddings"_s);
    const auto second = await(makeSearch().search(english, corpus.projectID));
    ASSERT_TRUE(second.semanticNote.has_value());
    EXPECT_TRUE(second.semanticNote->startsWith(u"Semantic search unavailable: "_s)) << second.semanticNote->toStdString();
    EXPECT_EQ(labels(second.hits), (QStringList{u"B1"_s, u"M1"_s, u"R1"_s, u"R2"_s}));
    EXPECT_EQ(embedder->calls, 1);
}

TEST_F(KnowledgeSearchPipelineTest, StoreFailuresFailTheSearch)
{
    struct Case {
        const char* name;
        QString breakage;
    };
    const std::vector<Case> cases{
        {"hit load", u"ALTER TABLE document_chunks RENAME COLUMN section_title TO heading"_s},
        {"graph", u"DROP TABLE entity_mentions"_s},
        {"keyword search", u"DROP TABLE documents_fts"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(c.breakage);
        EXPECT_THROW(await(makeSearch().search(english, corpus.projectID)), DatabaseError);
    }
}

TEST_F(KnowledgeSearchPipelineTest, EmptyQuestionTouchesNothing)
{
    // A database without any table: any statement would fail the search.
    auto empty = std::make_shared<Database>(folder.filePath(u"empty.sqlite"_s));
    int translations = 0;
    KnowledgeSearch search = makeSearch();
    search.repository = KnowledgeRepository{empty};
    search.graph = GraphRepository{empty};
    search.vectors = std::make_shared<VectorIndex>(KnowledgeRepository{empty});
    search.translator = [&translations](QString) -> QCoro::Task<std::optional<QString>> {
        ++translations;
        co_return std::nullopt;
    };
    auto reranker = std::make_shared<ScriptedReranker>(corpus, [] { return QStringList{}; });
    search.reranker = reranker;
    for (const QString& question : {u""_s, u" \n\t \u00A0\u2028"_s}) {
        EXPECT_EQ(await(search.search(question, corpus.projectID)), KnowledgeSearch::Outcome{});
    }
    EXPECT_EQ(embedder->calls, 0);
    EXPECT_EQ(translations, 0);
    EXPECT_EQ(reranker->calls, 0);
    // The same search with words does reach the database.
    EXPECT_THROW(await(search.search(u"refunds"_s, corpus.projectID)), DatabaseError);
}

TEST_F(KnowledgeSearchPipelineTest, AMatchExactlyAtTheLowestSimilarityIsKept)
{
    // The question's vector is B1's own: B1 scores exactly 1, every other chunk less.
    KnowledgeSearch search = searchByMeaning(KnowledgeCorpus::vector(u"B1"_s));
    search.limits.minSimilarity = 1.0f;
    const auto outcome = await(search.search(meaningOnly, corpus.projectID));
    EXPECT_EQ(labels(outcome.hits), QStringList{u"B1"_s});
}

TEST_F(KnowledgeSearchPipelineTest, WeightingSeesAtLeastTwentyCandidatesWhenFewHitsAreAskedFor)
{
    // By meaning (0.8 e0 + 0.6 e5): N1 0.936, B1 0.8, M1 0.64, R1 0.6, R2 0.48, then
    // the rest at 0. Weighted, the decision R1 (fourth, 1.3 / 64) beats N1 (1 / 61):
    // asked for one hit, the search still weighs twenty candidates, not three.
    EmbeddingProvider::Vector vector(KnowledgeCorpus::dimensions, 0.0f);
    vector[0] = 0.8f;
    vector[5] = 0.6f;
    KnowledgeSearch search = searchByMeaning(std::move(vector));
    search.limits.minSimilarity = 0.0f;
    search.limits.final = 1;
    const auto outcome = await(search.search(meaningOnly, corpus.projectID));
    EXPECT_EQ(labels(outcome.hits), QStringList{u"R1"_s}) << describeHits(outcome.hits, corpus);
}

TEST_F(KnowledgeSearchPipelineTest, OtherProjectsAndDeletedChunksNeverAppear)
{
    const auto elsewhere = await(makeSearch().search(english, corpus.otherProjectID));
    EXPECT_EQ(labels(elsewhere.hits), QStringList{u"X1"_s});

    // A chunk deleted between the lists and the load is skipped (the graph still
    // names it through its mention until the row goes; here it goes at once).
    exec(u"DELETE FROM document_chunks WHERE id = ?"_s, {corpus.chunks.value(u"M1"_s)});
    const auto outcome = await(makeSearch().search(english, corpus.projectID));
    EXPECT_FALSE(labels(outcome.hits).contains(u"M1"_s));
    EXPECT_EQ(labels(outcome.hits).size(), 4);
}

// The graph stage of a whole search reads the relationships of the entities it
// reached, never every relationship of the project: relationships between
// entities the question does not reach leave the search's step count alone.
TEST_F(KnowledgeSearchPipelineTest, AWholeSearchReadsOnlyTheRelationshipsItReaches)
{
    KnowledgeSearch search = makeSearch();
    search.entities = std::make_shared<EntityIndex>(GraphRepository{db});
    const auto stepsOfSearch = [&] {
        // Held, as an open project holds them: their loading grows with the project.
        search.entities->invalidate();
        await(search.entities->warm(corpus.projectID));
        await(search.vectors->warm(corpus.projectID, corpus.model));
        const qint64 before = FullScanCount::machineSteps();
        const auto outcome = await(search.search(english, corpus.projectID));
        const qint64 steps = FullScanCount::machineSteps() - before;
        EXPECT_TRUE(std::any_of(outcome.hits.begin(), outcome.hits.end(),
                                [](const KnowledgeHit& hit) { return hit.viaGraph; }))
            << "the question walks the graph";
        return steps;
    };
    const qint64 small = stepsOfSearch();
    GraphRows::proposedGrid(*db, corpus.projectID, 30, 30); // 900 relationships the walk never reaches
    const qint64 large = stepsOfSearch();
    EXPECT_LT(large, small + small / 10) << small << " steps before, " << large << " after";
}

} // namespace
