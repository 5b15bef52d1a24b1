/*
 * Exercises how document chunks, their full-text rows and their vectors are stored, replaced,
 * searched and cleared together. Most tests build a replacement for the fixture's document, adjust
 * a field or two, pass it to replaceChunks and then read back through the repository or plain SQL.
 * Vectors travel separately from chunks and are joined to them by content hash, so the hashes
 * chosen by a test decide which chunks end up embedded. Temporary triggers force failures midway
 * to show that a replace or a clear either happens whole or not at all.
 */
#include "Persistence/Repositories/KnowledgeRepository.h"

#include "Core/Models/DateCoding.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using Vector = KnowledgeRepository::Vector;

// The second field is a size estimate of one per four characters plus one, so it is never zero:
// "Install the tools." has 18 characters and gives 18 / 4 + 1 = 5.
ChunkDraft draft(const QString& content, std::optional<QString> section = std::nullopt,
                 std::optional<int> page = std::nullopt, std::optional<int> start = std::nullopt,
                 std::optional<int> end = std::nullopt)
{
    return ChunkDraft{content, int(content.size() / 4) + 1, std::move(section), page, start, end};
}

// The hash is a label picked by the test, not computed from the text. Giving two chunks the same
// label makes them share a vector.
KnowledgeRepository::ChunkInput input(const ChunkDraft& chunk, const QString& hash)
{
    return {chunk, hash, QStringLiteral("{\"kind\":\"text\"}")};
}

// Compares memory rather than values, because == would call two identical NaNs different and would
// treat -0 and 0 as equal. The size check comes first so that memcmp never reads past the shorter
// vector.
bool sameBits(const Vector& a, const Vector& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class KnowledgeChunkTests : public DatabaseFixture {
protected:
    // The repository member starts out default-constructed and can only be bound to db once the
    // base set-up has opened it. The document made here is the target of replacement() unless a
    // test sets another id.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        repository = KnowledgeRepository{db};
        projectID = SampleRows::project(*db);
        documentID =
            await(repository.upsertDocument(projectID, QStringLiteral("/docs/guide.md"), DocumentKind::markdown, 10))
                .id;
    }

    // Fills in a successful indexing run for the fixture's document. The embeddings are keyed by
    // content hash, not by chunk, and may be left empty. Tests change the returned fields before
    // handing it over.
    KnowledgeRepository::ChunkReplacement replacement(std::vector<KnowledgeRepository::ChunkInput> chunks,
                                                      QHash<QString, Vector> embeddings = {})
    {
        KnowledgeRepository::ChunkReplacement r;
        r.documentID = documentID;
        r.projectID = projectID;
        r.contentHash = QStringLiteral("sha-of-file");
        r.size = 2048;
        r.sourcePath = QStringLiteral("/docs/guide.md");
        r.chunks = std::move(chunks);
        r.embeddings = std::move(embeddings);
        r.model = QStringLiteral("text-embedding-3-small");
        r.status = IndexingStatus::indexed;
        return r;
    }

    // Every stored row of documents, chunks, full-text rows and vectors, as text.
    QStringList snapshot()
    {
        // The vector is read through hex() so that a blob can be compared as text, and the fixed
        // row order makes two snapshots comparable line by line.
        QStringList lines;
        for (const char* sql :
             {"SELECT * FROM documents ORDER BY id", "SELECT * FROM document_chunks ORDER BY id",
              "SELECT chunk_id, title, content FROM documents_fts ORDER BY chunk_id",
              "SELECT chunk_id, model_name, hex(vector) AS vector FROM embeddings ORDER BY chunk_id"}) {
            for (const SQLRow& row : rows(QString::fromUtf8(sql))) {
                QStringList columns = row.values.keys();
                // Sorted so that the line does not depend on the map's key order.
                columns.sort();
                QString line;
                for (const QString& column : columns) {
                    // Text is tried first, then integer; a value that is neither is written as
                    // "null".
                    const SQLValue& value = row.value(column);
                    line += column + u'=' +
                            (value.textValue()      ? *value.textValue()
                             : value.integerValue() ? QString::number(*value.integerValue())
                                                    : QStringLiteral("null")) +
                            u' ';
                }
                lines << line;
            }
        }
        return lines;
    }

    KnowledgeRepository repository;
    QString projectID;
    QString documentID;
};

} // namespace

TEST_F(KnowledgeChunkTests, ReplaceStoresChunksInOrderWithVectorsByContentHash)
{
    // The first and third chunks have the same text and hash but differ in section, page and
    // lines, so sharing a vector must not merge them or mix up their places.
    const ChunkDraft first = draft(QStringLiteral("Install the tools."), QStringLiteral("Guide › Setup"), 2, 1, 4);
    const ChunkDraft second = draft(QStringLiteral("Run the build."));
    const ChunkDraft third = draft(QStringLiteral("Install the tools."), std::nullopt, std::nullopt, 9, 12);
    const Vector vector{0.25f, -1.5f, 3.0f};
    const auto ids = await(repository.replaceChunks(
        replacement({input(first, QStringLiteral("h-install")), input(second, QStringLiteral("h-run")),
                     input(third, QStringLiteral("h-install"))},
                    {{QStringLiteral("h-install"), vector}, {QStringLiteral("h-unused"), vector}})));
    ASSERT_EQ(ids.size(), 3);

    const auto stored = await(repository.chunks(documentID));
    ASSERT_EQ(stored.size(), 3u);
    const ChunkDraft drafts[] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].index, i);
        EXPECT_EQ(stored[i].draft, drafts[i]) << i;
    }
    EXPECT_TRUE(stored[0].embedded);
    EXPECT_FALSE(stored[1].embedded) << "a chunk whose hash has no vector stays without one";
    EXPECT_TRUE(stored[2].embedded) << "identical texts share one vector, stored once per chunk";

    const auto vectors =
        rows(QStringLiteral("SELECT chunk_id, model_name, dimensions FROM embeddings ORDER BY chunk_id"));
    // Three chunks and two supplied vectors still give two rows: "h-install" is stored for two
    // chunks, "h-run" has no vector, and "h-unused" belongs to no chunk and is dropped.
    ASSERT_EQ(vectors.size(), 2u);
    // The rows are ordered by chunk id, which need not follow the order of the chunks, so both
    // lists are sorted before they are compared.
    QStringList embedded{vectors[0].text("chunk_id").value_or(""), vectors[1].text("chunk_id").value_or("")};
    embedded.sort();
    QStringList expected{ids[0], ids[2]};
    expected.sort();
    EXPECT_EQ(embedded, expected);
    EXPECT_EQ(vectors[0].text(QStringLiteral("model_name")), "text-embedding-3-small");
    EXPECT_EQ(vectors[0].integer(QStringLiteral("dimensions")), 3);

    // The middle chunk is looked up by the second returned id, which ties the order of the ids to
    // the order of the input.
    const auto chunk = rows(QStringLiteral("SELECT * FROM document_chunks WHERE id = ?"), {ids[1]}).front();
    EXPECT_EQ(chunk.text(QStringLiteral("source_path")), "/docs/guide.md");
    EXPECT_EQ(chunk.text(QStringLiteral("metadata_json")), "{\"kind\":\"text\"}");
    EXPECT_EQ(chunk.text(QStringLiteral("content_hash")), "h-run");
    EXPECT_EQ(chunk.text(QStringLiteral("project_id")), projectID);

    const auto document = await(repository.document(documentID));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->contentHash, "sha-of-file");
    EXPECT_EQ(document->sizeBytes, 2048);
    EXPECT_EQ(document->status, IndexingStatus::indexed);
    EXPECT_FALSE(document->errorMessage);
    EXPECT_TRUE(document->lastIndexedAt);
    // The two counts differ because the chunk without a vector counts as a chunk but not as
    // embedded.
    EXPECT_EQ(document->chunkCount, 3);
    EXPECT_EQ(document->embeddedCount, 2);
    EXPECT_EQ(count(QStringLiteral("documents_fts")), 3);
}

TEST_F(KnowledgeChunkTests, ReplacingAgainLeavesOnlyTheNewChunksAndAnEmptyListLeavesNone)
{
    // Only "a" gets a vector, so the next replace has two chunks, two full-text rows and one
    // vector to remove.
    await(repository.replaceChunks(replacement({input(draft(QStringLiteral("old one")), QStringLiteral("a")),
                                                input(draft(QStringLiteral("old two")), QStringLiteral("b"))},
                                               {{QStringLiteral("a"), Vector{1, 0}}})));
    auto again = replacement({input(draft(QStringLiteral("new")), QStringLiteral("c"))});
    again.status = IndexingStatus::keywordOnly;
    again.error = QStringLiteral("No API key; stored for keyword search only.");
    await(repository.replaceChunks(std::move(again)));
    const auto stored = await(repository.chunks(documentID));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].draft.content, "new");
    // The new chunk came without a vector, so a remaining row could only belong to a removed
    // chunk.
    EXPECT_EQ(count(QStringLiteral("embeddings")), 0);
    EXPECT_EQ(count(QStringLiteral("documents_fts")), 1);
    EXPECT_EQ(await(repository.document(documentID))->errorMessage, "No API key; stored for keyword search only.");

    // An empty list is a valid replacement: it removes the last chunk and its full-text row, and
    // the document still takes the status it was given.
    await(repository.replaceChunks(replacement({})));
    EXPECT_EQ(count(QStringLiteral("document_chunks")), 0);
    EXPECT_EQ(count(QStringLiteral("documents_fts")), 0);
    EXPECT_EQ(await(repository.document(documentID))->status, IndexingStatus::indexed);
}

TEST_F(KnowledgeChunkTests, AFailedReplaceLeavesEverythingAsItWas)
{
    await(repository.replaceChunks(replacement({input(draft(QStringLiteral("kept one")), QStringLiteral("a")),
                                                input(draft(QStringLiteral("kept two")), QStringLiteral("b"))},
                                               {{QStringLiteral("a"), Vector{1, 2}}})));
    // Taken after the first replace, so the state to be kept already includes chunks, full-text
    // rows and a vector.
    const auto before = snapshot();
    // The trigger lets chunk indexes 0 and 1 through and aborts on 2, so the replace fails
    // partway. It is created only now, though the two chunks above would not have set it off.
    exec(QStringLiteral("CREATE TEMP TRIGGER refuse_third_chunk BEFORE INSERT ON document_chunks "
                        "WHEN new.chunk_index = 2 BEGIN SELECT RAISE(ABORT, 'disk full'); END"));

    auto failing = replacement({input(draft(QStringLiteral("x")), QStringLiteral("a")),
                                input(draft(QStringLiteral("y")), QStringLiteral("b")),
                                input(draft(QStringLiteral("z")), QStringLiteral("c"))},
                               {{QStringLiteral("a"), Vector{5, 5}}});
    // With a new file hash as well, a document row updated outside the transaction would show up
    // in the snapshot.
    failing.contentHash = QStringLiteral("new-hash");
    EXPECT_THROW(await(repository.replaceChunks(std::move(failing))), DatabaseError);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(KnowledgeChunkTests, A1536ValueVectorRoundTripsBitForBit)
{
    // The fixed seed gives the same bit patterns on every run, so a failure can be repeated.
    std::mt19937 random(1536);
    Vector vector(1536);
    for (float& value : vector) {
        const std::uint32_t bits = random(); // any pattern: denormals, infinities, NaN payloads, -0
        std::memcpy(&value, &bits, sizeof value);
    }
    const auto ids = await(repository.replaceChunks(
        replacement({input(draft(QStringLiteral("text")), QStringLiteral("h"))}, {{QStringLiteral("h"), vector}})));
    const auto row =
        rows(QStringLiteral("SELECT dimensions, vector FROM embeddings WHERE chunk_id = ?"), {ids[0]}).front();
    EXPECT_EQ(row.integer(QStringLiteral("dimensions")), 1536);
    const QByteArray blob = row.blob(QStringLiteral("vector")).value_or(QByteArray());
    // 1536 values of 4 bytes each make 6144 bytes, with no header or padding.
    ASSERT_EQ(blob.size(), 6144);
    // Little-endian: the first value's lowest byte comes first.
    std::uint32_t firstBits = 0;
    // The bits are copied out as an integer so that the low byte can be picked by value, whatever
    // the byte order of the host.
    std::memcpy(&firstBits, vector.data(), 4);
    EXPECT_EQ(std::uint8_t(blob[0]), firstBits & 0xff);

    const auto cached =
        await(repository.cachedEmbeddings({QStringLiteral("h")}, QStringLiteral("text-embedding-3-small")));
    ASSERT_TRUE(cached.contains(QStringLiteral("h")));
    // The vector may hold NaNs, so only a bitwise comparison can succeed here.
    EXPECT_TRUE(sameBits(cached.value(QStringLiteral("h")), vector));
}

TEST_F(KnowledgeChunkTests, VectorBlobsDecodeWholeValuesOnly)
{
    // Each pair is a blob length and the number of values expected. Four bytes make one value and
    // a leftover is dropped, so 9 bytes give 2 values and 3 bytes give none.
    const std::pair<int, std::size_t> cases[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {9, 2}};
    for (const auto& [bytes, values] : cases)
        EXPECT_EQ(KnowledgeRepository::decodeVector(QByteArray(bytes, '\x01')).size(), values) << bytes;
    // The negative zero would compare equal to a positive one, so it takes the bitwise check to
    // notice a lost sign.
    const Vector vector{1.0f, -0.0f, 3.5f};
    EXPECT_TRUE(sameBits(KnowledgeRepository::decodeVector(KnowledgeRepository::encodeVector(vector)), vector));
}

TEST_F(KnowledgeChunkTests, CachedEmbeddingsAreOnlyThoseOfTheAskedModel)
{
    await(repository.replaceChunks(replacement({input(draft(QStringLiteral("shared text")), QStringLiteral("h"))},
                                               {{QStringLiteral("h"), Vector{1, 1}}})));
    // A second document is needed because replacing the chunks of the first would remove the
    // vector stored under the other model.
    const QString otherDocument = SampleRows::document(*db, projectID, QStringLiteral("/docs/other.md"));
    // Same text and same hash as before, but three values instead of two, so a mix-up between the
    // models shows in both length and content.
    auto other = replacement({input(draft(QStringLiteral("shared text")), QStringLiteral("h"))},
                             {{QStringLiteral("h"), Vector{9, 9, 9}}});
    other.documentID = otherDocument;
    other.model = QStringLiteral("text-embedding-3-large");
    await(repository.replaceChunks(std::move(other)));

    // A repeated hash yields one entry and an unknown one is simply absent, so three requests give
    // a result of size 1.
    const QStringList hash{QStringLiteral("h"), QStringLiteral("h"), QStringLiteral("missing")};
    const auto small = await(repository.cachedEmbeddings(hash, QStringLiteral("text-embedding-3-small")));
    ASSERT_EQ(small.size(), 1);
    EXPECT_EQ(small.value(QStringLiteral("h")), (Vector{1, 1}));
    const auto large = await(repository.cachedEmbeddings(hash, QStringLiteral("text-embedding-3-large")));
    EXPECT_EQ(large.value(QStringLiteral("h")), (Vector{9, 9, 9}));
    EXPECT_TRUE(await(repository.cachedEmbeddings(hash, QStringLiteral("ada"))).isEmpty());
}

TEST_F(KnowledgeChunkTests, CachedEmbeddingsFindEveryHashAcrossManySlices)
{
    std::vector<KnowledgeRepository::ChunkInput> chunks;
    QHash<QString, Vector> vectors;
    QStringList hashes;
    for (int i = 0; i < 1000; ++i) {
        const QString hash = QStringLiteral("h%1").arg(i);
        chunks.push_back(input(draft(QStringLiteral("chunk %1").arg(i)), hash));
        // Each vector holds its own index, so a value returned under the wrong hash is noticed.
        vectors.insert(hash, Vector{float(i)});
        hashes << hash << hash; // duplicates are asked once
    }
    await(repository.replaceChunks(replacement(std::move(chunks), vectors)));
    const auto found = await(repository.cachedEmbeddings(hashes, QStringLiteral("text-embedding-3-small")));
    ASSERT_EQ(found.size(), 1000);
    // Besides the first and last entries, these indexes lie on either side of 400 and 800, where
    // slices of 400 would meet and an entry could be skipped.
    for (int i : {0, 399, 400, 799, 800, 999})
        EXPECT_EQ(found.value(QStringLiteral("h%1").arg(i)), Vector{float(i)}) << i;
}

TEST(KnowledgeRepositoryEmptyInput, AnswersWithoutTouchingTheDatabase)
{
    // A database without any table: any statement would fail.
    KnowledgeRepository repository{std::make_shared<Database>(QStringLiteral(":memory:"))};
    // Empty input must return early: with no tables present, any statement behind these two calls
    // would throw.
    EXPECT_TRUE(await(repository.cachedEmbeddings({}, QStringLiteral("m"))).isEmpty());
    EXPECT_TRUE(await(repository.hits({}, QStringLiteral("P"))).isEmpty());
    // The counter-check: a call that does run a statement throws, which proves that the database
    // has no tables to answer from.
    EXPECT_THROW(await(repository.embeddingCount()), DatabaseError);
}

TEST_F(KnowledgeChunkTests, KeywordSearchRanksTitlesAboveContentWithinTheProject)
{
    // The term in a chunk's text only, in another document's section title, and in a document's name.
    const QString plain = SampleRows::document(*db, projectID, QStringLiteral("/a"));
    const QString titled = SampleRows::document(*db, projectID, QStringLiteral("/b"));
    const QString named =
        await(repository.upsertDocument(projectID, QStringLiteral("/docs/kafka.md"), DocumentKind::markdown, 1)).id;
    // All three stored chunks share this text, so they are of similar length and the place of the
    // term is what sets them apart.
    const QString filler = QStringLiteral("The quick service forwards events to the broker and retries. ");
    // Puts a single chunk without a vector into the given document and returns its id.
    auto store = [&](const QString& document, const ChunkDraft& chunk) {
        auto r = replacement({input(chunk, QStringLiteral("h"))});
        r.documentID = document;
        return await(repository.replaceChunks(std::move(r))).front();
    };
    const QString inContent = store(plain, draft(filler + QStringLiteral("Kafka keeps the log.")));
    const QString inSection =
        store(titled, draft(filler + QStringLiteral("It keeps the log."), QStringLiteral("Kafka")));
    const QString inName = store(named, draft(filler + QStringLiteral("It keeps the log.")));
    const QString other = SampleRows::project(*db, QStringLiteral("Other"));
    const QString foreign = SampleRows::document(*db, other, QStringLiteral("/c"));
    // Three mentions would make this a strong match, so it would show up if the search did not
    // keep to the project.
    SampleRows::chunk(*db, foreign, other, QStringLiteral("Kafka Kafka Kafka"));

    const QStringList found = await(repository.keywordSearch(projectID, QStringLiteral("kafka"), 10));
    ASSERT_EQ(found.size(), 3);
    // Only the content match has a fixed place, after both title matches. The order of those two
    // is left open.
    EXPECT_EQ(found.last(), inContent);
    EXPECT_TRUE(found.contains(inSection));
    EXPECT_TRUE(found.contains(inName));

    EXPECT_EQ(await(repository.keywordSearch(projectID, QStringLiteral("kafka"), 1)).size(), 1);
    EXPECT_TRUE(await(repository.keywordSearch(projectID, QStringLiteral("zookeeper"), 10)).isEmpty());
    // The text is read as a full-text query, so an unclosed quote is a syntax error that reaches
    // the caller as an exception, not as an empty result.
    EXPECT_THROW(await(repository.keywordSearch(projectID, QStringLiteral("\"unbalanced"), 10)), DatabaseError);
}

TEST_F(KnowledgeChunkTests, HitsCarryTheChunksPlaceAndTheirDocumentsDate)
{
    const ChunkDraft located = draft(QStringLiteral("Deploy with care."), QStringLiteral("Ops"), 3, 10, 20);
    const QString fileChunk =
        await(repository.replaceChunks(replacement({input(located, QStringLiteral("h"))}))).front();
    // Read back after the replace, since that is what sets the date the hit is expected to carry.
    const QDateTime indexedAt = *await(repository.document(documentID))->lastIndexedAt;

    const auto meeting =
        await(repository.upsertMeetingDocument(projectID, QStringLiteral("M"), QStringLiteral("Retro")));
    auto meetingChunks = replacement({input(draft(QStringLiteral("We agreed.")), QStringLiteral("m"))});
    meetingChunks.documentID = meeting.id;
    // The helper fills in a file path, which a meeting document does not have.
    meetingChunks.sourcePath = QString();
    const QString meetingChunk = await(repository.replaceChunks(std::move(meetingChunks))).front();

    const QString other = SampleRows::project(*db, QStringLiteral("Other"));
    const QString foreignChunk =
        SampleRows::chunk(*db, SampleRows::document(*db, other, QStringLiteral("/x")), other, QStringLiteral("x"));

    const auto hits =
        await(repository.hits({fileChunk, meetingChunk, foreignChunk, QStringLiteral("gone")}, projectID));
    // Four ids are asked for and two come back: the chunk of another project and the unknown id
    // are left out without an error.
    ASSERT_EQ(hits.size(), 2);
    const KnowledgeHit file = hits.value(fileChunk);
    EXPECT_EQ(file.documentID, documentID);
    EXPECT_EQ(file.documentName, "guide.md");
    EXPECT_EQ(file.sourcePath, "/docs/guide.md");
    EXPECT_EQ(file.content, "Deploy with care.");
    EXPECT_EQ(file.sectionTitle, "Ops");
    EXPECT_EQ(file.pageNumber, 3);
    EXPECT_EQ(file.startLine, 10);
    EXPECT_EQ(file.endLine, 20);
    EXPECT_EQ(file.sourceKind, DocumentKind::markdown);
    // A file is dated by its last indexing, whereas the meeting below is dated by the creation of
    // its document.
    EXPECT_EQ(file.sourceDate, indexedAt);
    // The lookup does no ranking, so score, match and viaGraph hold these plain values for a hit
    // fetched by id.
    EXPECT_EQ(file.score, 0);
    EXPECT_EQ(file.match, KnowledgeHit::Match::keyword);
    EXPECT_FALSE(file.viaGraph);

    const KnowledgeHit fromMeeting = hits.value(meetingChunk);
    EXPECT_EQ(fromMeeting.sourceKind, DocumentKind::meeting);
    EXPECT_EQ(fromMeeting.sourceDate, meeting.createdAt) << "a meeting is dated by when its document was made";

    // An unknown kind reads as text; a document never indexed has no date.
    exec(QStringLiteral("UPDATE documents SET kind = 'slides', last_indexed_at = NULL WHERE id = ?"), {documentID});
    const KnowledgeHit odd = await(repository.hits({fileChunk}, projectID)).value(fileChunk);
    EXPECT_EQ(odd.sourceKind, DocumentKind::text);
    EXPECT_FALSE(odd.sourceDate);
}

TEST_F(KnowledgeChunkTests, ClearingEmbeddingsCountsThemAndDowngradesIndexedDocuments)
{
    await(repository.replaceChunks(replacement({input(draft(QStringLiteral("a")), QStringLiteral("a")),
                                                input(draft(QStringLiteral("b")), QStringLiteral("b"))},
                                               {{QStringLiteral("a"), Vector{1}}, {QStringLiteral("b"), Vector{2}}})));
    const QString failed = SampleRows::document(*db, projectID, QStringLiteral("/failed"));
    const QString pending = SampleRows::document(*db, projectID, QStringLiteral("/pending"));
    // This helper stores a vector along with the chunk, which is why the count below is 3 and not
    // 2.
    SampleRows::chunk(*db, failed, projectID, QStringLiteral("c"));
    // Sets a status and message of its own, to show that clearing does not overwrite the reason
    // for an earlier failure.
    await(repository.setStatus(failed, IndexingStatus::failed, QStringLiteral("Could not read the file.")));
    EXPECT_EQ(await(repository.embeddingCount()), 3);

    EXPECT_EQ(await(repository.deleteAllEmbeddings()), 3);
    EXPECT_EQ(await(repository.embeddingCount()), 0);
    const auto indexed = await(repository.document(documentID));
    // Only the indexed document moves to keywordOnly and gets the new message. The failed and
    // pending ones keep their status.
    EXPECT_EQ(indexed->status, IndexingStatus::keywordOnly);
    EXPECT_EQ(indexed->errorMessage, "Embeddings were cleared; re-index to restore semantic search.");
    EXPECT_EQ(await(repository.document(failed))->status, IndexingStatus::failed);
    EXPECT_EQ(await(repository.document(failed))->errorMessage, "Could not read the file.");
    EXPECT_EQ(await(repository.document(pending))->status, IndexingStatus::pending);
    // Clearing again is harmless and reports 0, as the result counts the vectors removed by that
    // call.
    EXPECT_EQ(await(repository.deleteAllEmbeddings()), 0);
}

TEST_F(KnowledgeChunkTests, AFailedStatusUpdateKeepsTheVectors)
{
    await(repository.replaceChunks(
        replacement({input(draft(QStringLiteral("a")), QStringLiteral("a"))}, {{QStringLiteral("a"), Vector{1}}})));
    // Created after the replace, because storing the chunks also sets the document's status and
    // would be refused too.
    exec(QStringLiteral("CREATE TEMP TRIGGER refuse_downgrade BEFORE UPDATE OF indexing_status ON documents "
                        "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    // Clearing both removes vectors and changes statuses. When the status change is refused, the
    // removal must be rolled back with it, or the document would claim to be indexed without
    // having a vector.
    EXPECT_THROW(await(repository.deleteAllEmbeddings()), DatabaseError);
    EXPECT_EQ(await(repository.embeddingCount()), 1) << "an indexed document never loses its vectors alone";
    EXPECT_EQ(await(repository.document(documentID))->status, IndexingStatus::indexed);
}
