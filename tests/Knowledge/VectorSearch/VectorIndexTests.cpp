#include "Knowledge/VectorSearch/VectorCoding.h"
#include "Knowledge/VectorSearch/VectorIndex.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Persistence/Database/FullScanCount.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

namespace {

using Vector = std::vector<float>;
constexpr auto small = "text-embedding-3-small";
constexpr auto large = "text-embedding-3-large";

class VectorIndexTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        projectID = SampleRows::project(*db);
        documentID = SampleRows::document(*db, projectID, QStringLiteral("/docs/a.md"));
        index = std::make_unique<VectorIndex>(KnowledgeRepository{db});
    }

    // A chunk of `document` with a stored vector; returns the chunk id.
    QString addVector(const Vector& vector, const QString& model = QString::fromLatin1(small),
                      std::optional<QString> document = std::nullopt, std::optional<QString> project = std::nullopt)
    {
        const QString id = makeIdentifier();
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        exec(QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, "
                            "token_count, content_hash, created_at) VALUES (?, ?, ?, 'text', 0, 1, 'h', ?)"),
             {id, document.value_or(documentID), project.value_or(projectID), now});
        exec(QStringLiteral("INSERT INTO embeddings (chunk_id, model_name, dimensions, vector, created_at) "
                            "VALUES (?, ?, ?, ?, ?)"),
             {id, model, qint64(vector.size()), KnowledgeRepository::encodeVector(vector), now});
        return id;
    }

    // The order in which the database hands the project's rows to the index.
    QStringList loadOrder(const QString& model = QString::fromLatin1(small))
    {
        return await(db->loadVectorMatrix(QStringLiteral("SELECT e.chunk_id, e.vector FROM document_chunks c CROSS "
                                                         "JOIN embeddings e ON e.chunk_id = c.id\n"
                                                         "WHERE c.project_id = ? AND e.model_name = ? ORDER BY c.rowid"),
                                          {projectID, model}))
            .ids;
    }

    std::vector<VectorIndex::Match> search(const Vector& query, int k,
                                           const QString& model = QString::fromLatin1(small),
                                           std::optional<QString> project = std::nullopt)
    {
        return await(index->search(project.value_or(projectID), model, query, k));
    }

    static QStringList ids(const std::vector<VectorIndex::Match>& matches)
    {
        QStringList result;
        for (const auto& match : matches)
            result << match.chunkID;
        return result;
    }

    QString projectID;
    QString documentID;
    std::unique_ptr<VectorIndex> index;
};

// The ranking tests run with one pass and with the loaded rows split into three
// stripes scored on several threads: the merged best rows must be the same.
class VectorIndexRankingTests : public VectorIndexTests, public ::testing::WithParamInterface<VectorIndex::Stripes> {
protected:
    void SetUp() override
    {
        VectorIndexTests::SetUp();
        index = std::make_unique<VectorIndex>(KnowledgeRepository{db}, GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Stripes, VectorIndexRankingTests,
                         ::testing::Values(VectorIndex::Stripes{1, 1}, VectorIndex::Stripes{3, 3}),
                         [](const auto& info) { return info.param.count == 1 ? "OnePass" : "ThreeStripes"; });

} // namespace

TEST(VectorCoding, NormalisedHasUnitLengthAndLeavesZeroAlone)
{
    EXPECT_EQ(VectorCoding::normalized({3, 4}), (Vector{0.6f, 0.8f}));
    EXPECT_EQ(VectorCoding::normalized({0, 0, 0}), (Vector{0, 0, 0}));
    EXPECT_EQ(VectorCoding::normalized({}), Vector{});
    EXPECT_EQ(VectorCoding::normalized({-2}), Vector{-1});
}

TEST_P(VectorIndexRankingTests, SearchMatchesABruteForceReference)
{
    std::mt19937 random(42);
    std::normal_distribution<float> value;
    for (int dims : {13, 64}) {
        SCOPED_TRACE(dims);
        const QString model = QStringLiteral("model-%1").arg(dims);
        constexpr int rows = 120;
        std::vector<Vector> stored;
        QStringList chunkIDs;
        for (int r = 0; r < rows; ++r) {
            Vector vector(dims);
            // Planted ties: every tenth row repeats the row before it.
            if (r % 10 == 9)
                vector = stored.back();
            else
                std::generate(vector.begin(), vector.end(), [&] { return value(random); });
            stored.push_back(vector);
            chunkIDs << addVector(vector, model);
        }
        Vector query(dims);
        std::generate(query.begin(), query.end(), [&] { return value(random); });

        // Reference: cosine in double, stable sort of the load order by descending score.
        const QStringList order = loadOrder(model);
        ASSERT_EQ(order.size(), rows);
        auto norm = [](const Vector& v) { return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0)); };
        QHash<QString, double> reference;
        for (int r = 0; r < rows; ++r)
            reference.insert(chunkIDs[r], std::inner_product(stored[r].begin(), stored[r].end(), query.begin(), 0.0) /
                                              (norm(stored[r]) * norm(query)));
        QStringList expected = order;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const QString& a, const QString& b) { return reference[a] > reference[b]; });

        for (int k : {0, 1, 7, rows, rows + 5}) {
            const auto matches = search(query, k, model);
            ASSERT_EQ(int(matches.size()), std::min(k, rows)) << k;
            for (std::size_t i = 0; i < matches.size(); ++i) {
                EXPECT_NEAR(matches[i].score, reference[matches[i].chunkID], 1e-5) << k << " " << i;
                EXPECT_EQ(matches[i].chunkID, expected[qsizetype(i)]) << k << " " << i;
            }
        }
        EXPECT_TRUE(search(query, -3, model).empty());
    }
}

// A 1536-value vector of exactly unit length: 1023 values of ±1/32 and four of
// ±1/64 (their squares add up to exactly 1) at shuffled places. Loading changes
// none of its bits, and every dot product of two such vectors is exact in floats.
Vector exactUnitVector(unsigned seed)
{
    Vector vector(1536, 0.0f);
    std::mt19937 random(seed);
    for (int i = 0; i < 1027; ++i)
        vector[std::size_t(i)] = (i < 1023 ? 1.0f / 32 : 1.0f / 64) * (random() % 2 ? 1.0f : -1.0f);
    std::shuffle(vector.begin(), vector.end(), random);
    return vector;
}

TEST_F(VectorIndexTests, StoredVectorsReachTheIndexBitForBit)
{
    const Vector stored = exactUnitVector(1);
    KnowledgeRepository repository{db};
    KnowledgeRepository::ChunkReplacement chunks;
    chunks.documentID = documentID;
    chunks.projectID = projectID;
    ChunkDraft draft;
    draft.content = QStringLiteral("text");
    chunks.chunks.push_back({draft, QStringLiteral("h"), QStringLiteral("{}")});
    chunks.embeddings.insert(QStringLiteral("h"), stored);
    chunks.model = QString::fromLatin1(small);
    await(repository.replaceChunks(std::move(chunks)));

    for (unsigned seed : {1u, 2u, 3u}) {
        const Vector query = exactUnitVector(seed);
        double expected = 0;
        for (std::size_t i = 0; i < query.size(); ++i)
            expected += double(stored[i]) * double(query[i]);
        const auto matches = search(query, 1);
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].score, float(expected)) << seed;
    }
}

TEST_P(VectorIndexRankingTests, IdenticalVectorsComeBackInLoadOrder)
{
    const Vector same{0.3f, -0.2f, 0.9f, 0.1f, 0.5f};
    for (int i = 0; i < 9; ++i)
        addVector(same);
    addVector({-1, 0, 0, 0, 0});
    const QStringList order = loadOrder();
    const auto matches = search({0.3f, -0.2f, 0.9f, 0.1f, 0.5f}, 10);
    ASSERT_EQ(matches.size(), 10u);
    QStringList expected = order;
    expected.removeAll(ids(matches).last());
    EXPECT_EQ(ids(matches).mid(0, 9), expected);
    EXPECT_LT(matches.back().score, matches.front().score);
}

TEST_F(VectorIndexTests, AZeroQueryScoresZeroAndKeepsLoadOrder)
{
    for (int i = 0; i < 5; ++i)
        addVector({float(i + 1), 1, -2});
    const auto matches = search({0, 0, 0}, 3);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(ids(matches), loadOrder().mid(0, 3));
    for (const auto& match : matches)
        EXPECT_EQ(match.score, 0.0f);
}

TEST_F(VectorIndexTests, AVectorHoldingAnInfinityRanksLast)
{
    const QString broken = addVector({std::numeric_limits<float>::infinity(), 1, 0});
    const QString opposite = addVector({-1, 0, 0});
    const QString near = addVector({1, 0.1f, 0});
    const QString zero = addVector({0, 0, 0});
    const auto matches = search({1, 0, 0}, 10);
    EXPECT_EQ(ids(matches), (QStringList{near, zero, opposite, broken}));
    EXPECT_TRUE(std::isnan(matches.back().score));
    EXPECT_EQ(ids(search({1, 0, 0}, 3)), (QStringList{near, zero, opposite}));
}

TEST_F(VectorIndexTests, EmptyProjectsAndOtherSizesGiveNothing)
{
    EXPECT_TRUE(search({1, 0, 0}, 5).empty());
    addVector({1, 0, 0}); // written without invalidation: the empty load stays cached
    EXPECT_TRUE(search({1, 0, 0}, 5).empty());
    index->invalidate(projectID);
    EXPECT_EQ(search({1, 0, 0}, 5).size(), 1u);

    const QString wide = SampleRows::project(*db, QStringLiteral("Wide"));
    const QString wideDocument = SampleRows::document(*db, wide, QStringLiteral("/w"));
    addVector(Vector(3072, 0.5f), QString::fromLatin1(small), wideDocument, wide);
    EXPECT_TRUE(search(Vector(1536, 0.5f), 5, QString::fromLatin1(small), wide).empty());
    EXPECT_EQ(search(Vector(3072, 0.5f), 5, QString::fromLatin1(small), wide).size(), 1u);
}

TEST_F(VectorIndexTests, ModelsAndProjectsAreNeverMixed)
{
    const QString mine = addVector({1, 0});
    const QString otherModel = addVector({1, 0.01f}, QString::fromLatin1(large));
    const QString other = SampleRows::project(*db, QStringLiteral("Other"));
    const QString otherDocument = SampleRows::document(*db, other, QStringLiteral("/o"));
    const QString foreign = addVector({1, 0.02f}, QString::fromLatin1(small), otherDocument, other);

    EXPECT_EQ(ids(search({1, 0}, 10)), QStringList{mine});
    EXPECT_EQ(ids(search({1, 0}, 10, QString::fromLatin1(large))), QStringList{otherModel})
        << "warming another model replaces the cache";
    EXPECT_EQ(ids(search({1, 0}, 10, QString::fromLatin1(small), other)), QStringList{foreign});
    EXPECT_EQ(ids(search({1, 0}, 10)), QStringList{mine});
}

TEST_F(VectorIndexTests, InvalidationDropsOnlyTheNamedProject)
{
    const QString first = addVector({1, 0});
    await(index->warm(projectID, QString::fromLatin1(small)));
    const QString second = addVector({0, 1});

    index->invalidate(QStringLiteral("another project"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ids(search({1, 0}, 10)), QStringList{first}) << "the cache is kept, search after search: " << i;
    index->invalidate(projectID);
    EXPECT_EQ(ids(search({1, 0}, 10)), (QStringList{first, second}));

    const QString third = addVector({-1, 0});
    index->invalidate();
    EXPECT_EQ(ids(search({1, 0}, 10)), (QStringList{first, second, third}));
}

TEST_F(VectorIndexTests, AFailedLoadLeavesTheCacheAsItWas)
{
    const QString first = addVector({1, 0});
    await(index->warm(projectID, QString::fromLatin1(small)));
    addVector({0, 1}); // not visible until an invalidation

    exec(QStringLiteral("ALTER TABLE embeddings RENAME TO embeddings_away"));
    EXPECT_THROW(search({1, 0}, 10, QString::fromLatin1(large)), DatabaseError);
    exec(QStringLiteral("ALTER TABLE embeddings_away RENAME TO embeddings"));
    EXPECT_EQ(ids(search({1, 0}, 10)), QStringList{first});
}

TEST_F(VectorIndexTests, ALoadOvertakenByAnInvalidationIsNotKept)
{
    const QString before = addVector({1, 0});
    // Start a search: its load is queued on the database thread and finishes there,
    // but the search only takes the result when the event loop runs again.
    auto pending = index->search(projectID, QString::fromLatin1(small), {1, 0}, 10);
    db->drain();

    // Meanwhile a document is indexed and the index invalidated.
    const QString id = makeIdentifier();
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(blockUntilFinished(db->executeDetached(
        QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, "
                       "chunk_index, token_count, content_hash, created_at) VALUES (?, ?, ?, 'new', 0, 1, 'h', ?)"),
        {id, documentID, projectID, now})));
    ASSERT_TRUE(blockUntilFinished(db->executeDetached(
        QStringLiteral("INSERT INTO embeddings VALUES (?, ?, 2, ?, ?)"),
        {id, QString::fromLatin1(small), KnowledgeRepository::encodeVector({0.9f, 0.1f}), now})));
    index->invalidate(projectID);

    EXPECT_EQ(ids(await(std::move(pending))), QStringList{before}) << "the older load still answers its own search";
    EXPECT_EQ(ids(search({1, 0}, 10)), (QStringList{before, id})) << "but it was not kept";
}

// A stored document replaces only its own rows: a row of another document that
// vanished behind the cache's back stays found, which a reload would have lost.
TEST_F(VectorIndexTests, AChangedDocumentReplacesOnlyItsOwnRows)
{
    const QString otherDocument = SampleRows::document(*db, projectID, QStringLiteral("/docs/b.md"));
    const QString kept = addVector({1, 0}, QString::fromLatin1(small), otherDocument);
    const QString before = addVector({0.9f, 0.1f});
    await(index->warm(projectID, QString::fromLatin1(small)));

    exec(QStringLiteral("DELETE FROM document_chunks WHERE id IN (?, ?)"), {before, kept});
    const QString after = addVector({0.8f, 0.2f});
    auto updating = index->documentChanged(projectID, documentID);
    EXPECT_FALSE(ids(search({1, 0}, 10)).contains(before)) << "the document's old rows are hidden at once";
    await(std::move(updating));
    EXPECT_EQ(ids(search({1, 0}, 10)), (QStringList{kept, after}));

    // Removed: its rows go, the others stay.
    exec(QStringLiteral("DELETE FROM documents WHERE id = ?"), {documentID});
    await(index->documentChanged(projectID, documentID));
    EXPECT_EQ(ids(search({1, 0}, 10)), QStringList{kept});

    // Another project's change leaves this cache alone.
    await(index->documentChanged(QStringLiteral("another project"), otherDocument));
    EXPECT_EQ(ids(search({1, 0}, 10)), QStringList{kept});
}

// Changes that hide or add as many rows as were loaded drop the cache: the next
// search loads the project again, in one matrix.
TEST_F(VectorIndexTests, ManyChangedRowsMakeTheNextSearchLoadAfresh)
{
    std::vector<QString> documents;
    for (int i = 0; i < 40; ++i) {
        documents.push_back(SampleRows::document(*db, projectID, QStringLiteral("/docs/%1.md").arg(i)));
        addVector({1, float(i) / 100}, QString::fromLatin1(small), documents.back());
    }
    await(index->warm(projectID, QString::fromLatin1(small)));
    const QString unnoticed = addVector({-1, 0}); // stored without a change being reported
    for (int i = 0; i < 40; ++i) {
        exec(QStringLiteral("DELETE FROM documents WHERE id = ?"), {documents[std::size_t(i)]});
        await(index->documentChanged(projectID, documents[std::size_t(i)]));
    }
    EXPECT_EQ(ids(search({1, 0}, 10)), QStringList{unnoticed});
}

// A document whose vectors have another size than the cached ones cannot join
// them: the cache is dropped and the next search loads what is stored.
TEST_F(VectorIndexTests, ADocumentOfAnotherSizeDropsTheCache)
{
    const QString first = addVector({1, 0});
    await(index->warm(projectID, QString::fromLatin1(small)));
    exec(QStringLiteral("DELETE FROM document_chunks WHERE id = ?"), {first}); // unnoticed
    const QString otherDocument = SampleRows::document(*db, projectID, QStringLiteral("/docs/c.md"));
    const QString wide = addVector({1, 0, 0}, QString::fromLatin1(small), otherDocument);
    await(index->documentChanged(projectID, otherDocument));
    EXPECT_EQ(ids(search({1, 0, 0}, 10)), QStringList{wide});
    EXPECT_TRUE(search({1, 0}, 10).empty());
}

// The scan goes block by block over the loaded rows, skips the rows of changed
// documents and goes on into the rows added since, while it keeps the best k.
// Rows holding an infinity come first in the load, so they fill the kept rows
// before any number arrives; planted ties between loaded rows keep load order.
TEST_P(VectorIndexRankingTests, RankingSpansBlocksHiddenAndAddedRows)
{
    std::mt19937 random(7);
    std::normal_distribution<float> value;
    for (int dims : {37, 64}) {
        SCOPED_TRACE(dims);
        const QString model = QStringLiteral("model-%1").arg(dims);
        auto randomVector = [&] {
            Vector vector(static_cast<std::size_t>(dims));
            std::generate(vector.begin(), vector.end(), [&] { return value(random); });
            return vector;
        };
        const QString changed = SampleRows::document(*db, projectID, QStringLiteral("/changed-%1").arg(dims));
        const QString removed = SampleRows::document(*db, projectID, QStringLiteral("/removed-%1").arg(dims));
        QHash<QString, Vector> stored;
        QSet<QString> gone; // the loaded rows of the two documents that change
        Vector previous;
        for (int r = 0; r < 800; ++r) {
            Vector vector = randomVector();
            if (r < 3)
                vector[std::size_t(r)] = std::numeric_limits<float>::infinity();
            else if (r % 10 == 9)
                vector = previous; // a tie with the row before
            previous = vector;
            const QString document = r % 10 == 3 ? changed : r % 10 == 7 ? removed : documentID;
            const QString id = addVector(vector, model, document);
            stored.insert(id, vector);
            if (document != documentID)
                gone.insert(id);
        }
        const QStringList order = loadOrder(model);
        ASSERT_EQ(order.size(), 800);
        await(index->warm(projectID, model));

        // One document gets new rows, one goes, a new one arrives.
        exec(QStringLiteral("DELETE FROM document_chunks WHERE document_id IN (?, ?)"), {changed, removed});
        QStringList added;
        for (int r = 0; r < 40; ++r) {
            const Vector vector = randomVector();
            added << addVector(vector, model, changed);
            stored.insert(added.last(), vector);
        }
        const QString arrived = SampleRows::document(*db, projectID, QStringLiteral("/arrived-%1").arg(dims));
        for (int r = 0; r < 150; ++r) {
            const Vector vector = randomVector();
            added << addVector(vector, model, arrived);
            stored.insert(added.last(), vector);
        }
        for (const QString& document : {changed, removed, arrived})
            await(index->documentChanged(projectID, document));

        const Vector query = randomVector();
        auto norm = [](const Vector& v) { return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0)); };
        QHash<QString, double> reference;
        QStringList expected;
        for (const QString& id : order + added) {
            if (gone.contains(id))
                continue;
            const Vector& vector = stored[id];
            reference.insert(id, std::inner_product(vector.begin(), vector.end(), query.begin(), 0.0) /
                                     (norm(vector) * norm(query)));
            expected << id;
        }
        ASSERT_EQ(expected.size(), 800 - 160 + 190);
        // Descending score, a score that is not a number last, load order between equals.
        std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
            const double x = reference[a];
            const double y = reference[b];
            if (std::isnan(x) != std::isnan(y))
                return std::isnan(y);
            return x > y;
        });

        const int visible = int(expected.size());
        for (int k : {1, 2, 15, 300, visible, visible + 7}) {
            const auto matches = search(query, k, model);
            ASSERT_EQ(int(matches.size()), std::min(k, visible)) << k;
            for (std::size_t i = 0; i < matches.size(); ++i) {
                const QString& id = matches[i].chunkID;
                ASSERT_EQ(id, expected[qsizetype(i)]) << k << " " << i;
                if (std::isnan(reference[id]))
                    EXPECT_TRUE(std::isnan(matches[i].score)) << k << " " << i;
                else
                    EXPECT_NEAR(matches[i].score, reference[id], 1e-5) << k << " " << i;
            }
        }
    }
}

// Opening a project warms its vectors, and a search right after must not read
// them a second time: the two share one load.
TEST_F(VectorIndexTests, AWarmAndASearchAtOnceReadTheVectorsOnce)
{
    std::mt19937 random(5);
    std::normal_distribution<float> value;
    for (int r = 0; r < 300; ++r)
        addVector({value(random), value(random), value(random), value(random)});
    const QString model = QString::fromLatin1(small);
    const auto stepsOf = [&](const std::function<void(VectorIndex&)>& use) {
        VectorIndex fresh{KnowledgeRepository{db}};
        const qint64 before = FullScanCount::machineSteps();
        use(fresh);
        return FullScanCount::machineSteps() - before;
    };
    const qint64 one = stepsOf([&](VectorIndex& fresh) { await(fresh.warm(projectID, model)); });
    std::vector<VectorIndex::Match> found;
    const qint64 both = stepsOf([&](VectorIndex& fresh) {
        auto warming = fresh.warm(projectID, model); // not awaited first, as opening a project does
        found = await(fresh.search(projectID, model, {1, 0, 0, 0}, 5));
        await(std::move(warming));
    });
    EXPECT_EQ(found.size(), 5u);
    EXPECT_LT(both, one + one / 2) << one << " steps for one load, " << both << " for a warm and a search";
}

// Callers sharing a load share its failure, and a caller that arrives after an
// invalidation does not join a load begun before it.
TEST_F(VectorIndexTests, CallersSharingALoadShareItsFailureButNotAStaleLoad)
{
    const QString model = QString::fromLatin1(small);
    const QString before = addVector({1, 0});
    exec(QStringLiteral("ALTER TABLE embeddings RENAME TO embeddings_away"));
    auto warming = index->warm(projectID, model);
    EXPECT_THROW(search({1, 0}, 10), DatabaseError);
    EXPECT_THROW(await(std::move(warming)), DatabaseError);
    exec(QStringLiteral("ALTER TABLE embeddings_away RENAME TO embeddings"));

    auto stale = index->search(projectID, model, {1, 0}, 10);
    db->drain(); // its rows are read; it resumes when the event loop runs again
    const QString later = addVector({0.9f, 0.1f});
    index->invalidate(projectID);
    EXPECT_EQ(ids(search({1, 0}, 10)), (QStringList{before, later})) << "a fresh load, not the one begun before";
    EXPECT_EQ(ids(await(std::move(stale))), QStringList{before});
}
