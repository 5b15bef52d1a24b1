// The knowledge graph built from real parts: chunks stored by the knowledge
// repository in a database file, the extractor over the chat-completions client
// talking to a fake language-model server, and the graph store. `index` does
// what the ingestion's graph step does after a document's chunks are stored.
#include "Intelligence/Providers/AIError.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Knowledge/Chunking/Chunker.h"
#include "Knowledge/Extraction/DocumentExtractor.h"
#include "Knowledge/KnowledgeGraph/RuleBasedExtractor.h"
#include "Knowledge/KnowledgeGraph/AIGraphExtractor.h"
#include "Knowledge/KnowledgeGraph/GraphRepository.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"
#include "support/SampleRows.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

#include <glob.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;
using Edge = GraphRepository::Edge;

namespace {

// PaymentService and Stripe can also be found by the rules, while Alice and Checkout come from
// this answer alone. That difference lets the tests tell what the model contributed from what the
// rules did.
const QString fixedExtraction = uR"({
  "entities": [
    {"name": "Alice", "type": "Person", "description": "owns Checkout"},
    {"name": "Checkout", "type": "Feature", "description": "the purchase flow"},
    {"name": "PaymentService", "type": "Module", "description": ""},
    {"name": "Stripe", "type": "Technology", "description": "card payments"}
  ],
  "relationships": [
    {"source": "Alice", "target": "Checkout", "type": "RESPONSIBLE_FOR", "confidence": 0.95},
    {"source": "Checkout", "target": "PaymentService", "type": "DEPENDS_ON", "confidence": 0.8},
    {"source": "PaymentService", "target": "Stripe", "type": "INTEGRATES_WITH", "confidence": 0.9}
  ]
})"_s;

// A design note in two sections and a source file, as the chunker cuts them.
const std::vector<ChunkDraft> noteChunks{
    {u"The Checkout feature calls PaymentService to charge cards through Stripe.\n"
     u"Alice owns Checkout. Sessions live in Redis."_s,
     30, u"Design notes > Payments"_s, std::nullopt, std::nullopt, std::nullopt},
    {u"Orders are stored in PostgreSQL."_s, 8, u"Design notes > Storage"_s, std::nullopt, std::nullopt, std::nullopt},
};
// The comment inside the code names Checkout, a feature that only the model's answer for the note
// introduces. The chunk can be tied to it only when the file is indexed after the note.
const std::vector<ChunkDraft> codeChunks{
    {u"import com.stripe.Stripe\n\nclass PaymentService(private val redis: RedisClient) {\n"
     u"    fun charge(order: Order) = Stripe.charge(order) // Checkout calls this\n}"_s,
     40, u"class PaymentService(private val redis: RedisClient)"_s, std::nullopt, 1, 5},
};

// Gives each test a project with two registered documents that have no chunks yet, and a server
// that answers with `fixedExtraction`. A test calls `index` in the order it wants to examine, then
// reads the graph back through `edgeRows`, `entityID` or the repository itself.
class GraphEndToEndTest : public DatabaseFixture {
protected:
    static constexpr OpenAIProvider::Timing fast{20ms, 5000ms};

    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // The repositories are assigned here and not in initializers because they are built from
        // `db`, which the base SetUp has to prepare first.
        knowledge = KnowledgeRepository{db};
        graph = GraphRepository{db};
        projectID = SampleRows::project(*db);
        // Only the document is registered; no file is written at this path. The text comes from
        // the drafts later handed to `index`.
        note = await(knowledge.upsertDocument(projectID, folder.filePath(u"design-notes.md"_s), DocumentKind::markdown,
                                              512));
        code = await(knowledge.upsertDocument(projectID, folder.filePath(u"PaymentService.kt"_s), DocumentKind::code,
                                              256));
        // This is the default answer. A test that needs another one sets its own responder before
        // it calls `index`.
        server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
            return Answer::json(200, FakeOpenAIServer::completion(fixedExtraction));
        });
    }

    // Stores the document's chunks, then builds its graph as the ingestion does:
    // prose is sent to the extractor, whose failure leaves the rule graph alone.
    // Returns the new chunk ids and records the extraction's error.
    QStringList index(const KnowledgeDocument& document, const std::vector<ChunkDraft>& drafts)
    {
        KnowledgeRepository::ChunkReplacement replacement;
        replacement.documentID = document.id;
        replacement.projectID = projectID;
        // The hash is the same on each call, so indexing a document twice passes an unchanged
        // content hash. The chunks are still replaced and get new ids, which the first test
        // checks.
        replacement.contentHash = u"hash"_s;
        replacement.sourcePath = document.sourceURI;
        replacement.model = u"text-embedding-3-small"_s;
        replacement.status = IndexingStatus::keywordOnly;
        QStringList texts;
        for (const ChunkDraft& draft : drafts) {
            // Each chunk carries the SHA-256 of its UTF-8 text as 64 hexadecimal digits, so equal
            // texts have equal hashes.
            replacement.chunks.push_back({draft, QString::fromLatin1(QCryptographicHash::hash(draft.content.toUtf8(),
                                                                                                QCryptographicHash::Sha256)
                                                                          .toHex()),
                                          u"{}"_s});
            texts << draft.content;
        }
        // The chunks must be stored before the graph is built, because the graph's references to
        // them need the ids returned here.
        const QStringList ids = await(knowledge.replaceChunks(std::move(replacement)));

        // Stays empty both for a document that is not prose and for a failed extraction. In either
        // case the graph is then built from the rules alone.
        std::optional<GraphExtraction> ai;
        // Clears the error of an earlier call, so that a test never reads it as the result of this
        // one.
        extractionError.reset();
        // Prose is defined by exclusion: a kind outside these four goes to the extractor, and so
        // would a kind added to the enum later.
        const bool prose = document.kind != DocumentKind::code && document.kind != DocumentKind::table &&
                           document.kind != DocumentKind::data && document.kind != DocumentKind::record;
        if (prose) {
            AIGraphExtractor extractor{
                std::make_shared<OpenAIProvider>(u"gpt-5.4-nano"_s, u"sk-test"_s, server.baseAddress(), fast)};
            // Only an AIError is turned into a recorded message. Any other exception leaves
            // `index` before the graph is replaced and fails the test.
            try {
                // The chunks are joined by a blank line into one text, so a document makes one
                // extraction however many chunks it has. The note has two chunks and the first
                // test counts one request.
                ai = await(extractor.extract(document.name, document.kind, texts.join(u"\n\n"_s)));
            } catch (const AIError& error) {
                extractionError = QString::fromUtf8(error.what());
            }
        }
        std::vector<GraphRepository::ChunkRef> refs;
        // Pairs the id at position i with the draft at position i, which relies on the ids coming
        // back in the order of the drafts. The smaller of the two sizes bounds the loop, so
        // neither list is read past its end.
        for (qsizetype i = 0; i < std::min(ids.size(), qsizetype(drafts.size())); ++i)
            refs.push_back({ids[i], drafts[std::size_t(i)].content, drafts[std::size_t(i)].sectionTitle});
        // Runs whether or not the extraction succeeded, so the document's rule graph is renewed
        // even after a failure.
        await(graph.replaceDocumentGraph(projectID, document.id, document.kind, std::move(refs), std::move(ai)));
        return ids;
    }

    // "Source TYPE Target|approval|method|document" of every relationship but the rejected.
    QStringList edgeRows(std::optional<QStringList> statuses = std::nullopt)
    {
        QStringList rows;
        for (const Edge& edge : await(graph.edges(projectID, std::move(statuses)))) {
            // Gives rows such as "Alice RESPONSIBLE_FOR Checkout|proposed|ai|design-notes.md",
            // with "-" when the edge has no document. Passing all values to one `arg` call fills
            // the places in a single pass, so a name that itself held "%2" would not be expanded.
            rows << u"%1 %2 %3|%4|%5|%6"_s.arg(edge.source.name, edge.type, edge.target.name, edge.approval, edge.method,
                                              edge.documentName.value_or(u"-"_s));
        }
        return rows;
    }

    // Matches type and name exactly, including case. Without a match it returns an empty id and
    // raises no failure of its own, so a wrong name shows up only in the expectation that uses the
    // id.
    QString entityID(const QString& type, const QString& name)
    {
        for (const auto& entity : await(graph.entities(projectID, true))) {
            if (entity.type == type && entity.name == name)
                return entity.id;
        }
        return {};
    }

    FakeOpenAIServer server;
    KnowledgeRepository knowledge;
    GraphRepository graph;
    QString projectID;
    KnowledgeDocument note;
    KnowledgeDocument code;
    // Empty after a successful extraction, but also after a document that was never sent. Only the
    // server's request count tells these two apart.
    std::optional<QString> extractionError;
};

// The first path matching a shell pattern, or nothing.
QString firstMatch(const char* pattern)
{
    // Zeroed first so that `globfree` can run whether or not the search succeeded. With no flags
    // set, glob sorts its matches, so several installed versions give the same choice on each run.
    glob_t found{};
    QString path;
    if (::glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = QFile::decodeName(found.gl_pathv[0]);
    ::globfree(&found);
    return path;
}

} // namespace

TEST_F(GraphEndToEndTest, TwoDocumentsMakeOneGraph)
{
    // The source file goes first, so that PaymentService is already an entity when the note, which
    // mentions it, is indexed.
    const QStringList codeIDs = index(code, codeChunks);
    EXPECT_EQ(server.requestCount(Route::chatCompletions), 0); // code is never sent
    const QStringList noteIDs = index(note, noteChunks);
    ASSERT_EQ(server.requestCount(Route::chatCompletions), 1);
    EXPECT_EQ(server.request().schemaName(), "graph_extraction");
    // The message is streamed only when the expectation fails, that is when an error is present,
    // so the optional is not dereferenced while empty.
    EXPECT_FALSE(extractionError) << extractionError->toStdString();

    // Rules tie the declared module to the technologies of its chunk; the model's
    // relationships wait for review, bound by name to the entities of both documents.
    EXPECT_EQ(edgeRows(), (QStringList{
                              u"Alice RESPONSIBLE_FOR Checkout|proposed|ai|design-notes.md"_s,
                              u"Checkout DEPENDS_ON PaymentService|proposed|ai|design-notes.md"_s,
                              u"PaymentService INTEGRATES_WITH Stripe|proposed|ai|design-notes.md"_s,
                              u"PaymentService USES_TECHNOLOGY Redis|auto|rule|PaymentService.kt"_s,
                              u"PaymentService USES_TECHNOLOGY Stripe|auto|rule|PaymentService.kt"_s,
                          }));
    QStringList entities;
    for (const auto& entity : await(graph.entities(projectID, false)))
        entities << entity.type + u' ' + entity.name + u' ' + entity.approval;
    // Stripe and PaymentService stay "auto" although the model names them too: its answer does not
    // turn an entity found by rule into a proposal. Only Alice and Checkout, known from the model
    // alone, are proposed.
    EXPECT_EQ(entities, (QStringList{u"Technology Redis auto"_s, u"Technology Stripe auto"_s,
                                     u"Module PaymentService auto"_s, u"Technology PostgreSQL auto"_s,
                                     u"Person Alice proposed"_s, u"Feature Checkout proposed"_s}));
    // Six entities and five relationships, as listed above. The three are the proposed
    // relationships; the two proposed entities are not added to them.
    EXPECT_EQ(await(graph.counts(projectID)), (GraphRepository::Counts{6, 5, 3}));

    // The note's chunk mentions the module the source file introduced …
    const QString module = entityID(u"Module"_s, u"PaymentService"_s);
    // One chunk is the source file's own and the other is the note's first. The note's storage
    // section does not mention the module.
    EXPECT_EQ(await(graph.chunksMentioning({module}, projectID, 10)).size(), 2);
    EXPECT_TRUE(await(graph.chunksMentioning({module}, projectID, 10)).contains(noteIDs[0]));
    // … and once the source file is indexed again, its chunk mentions the note's feature.
    const QString checkout = entityID(u"Feature"_s, u"Checkout"_s);
    // The code chunk names Checkout as well, but no such entity existed when it was indexed, so
    // only the note's chunk is found so far.
    EXPECT_EQ(await(graph.chunksMentioning({checkout}, projectID, 10)), QStringList{noteIDs[0]});
    const QStringList newCodeIDs = index(code, codeChunks);
    EXPECT_NE(newCodeIDs, codeIDs);
    const QStringList both = await(graph.chunksMentioning({checkout, module}, projectID, 10));
    // Compared as sets because the order of the chunks is not what is tested. The old code chunk's
    // id must be gone, since the file's chunks were replaced.
    EXPECT_EQ(QSet<QString>(both.begin(), both.end()), (QSet<QString>{noteIDs[0], newCodeIDs[0]}));
    EXPECT_EQ(await(graph.chunksMentioning({checkout}, projectID, 10)).size(), 2);

    // The walk a search makes from the feature.
    const auto expansion = GraphRepository::expand({checkout}, await(graph.edges(projectID, std::nullopt)), 2);
    // Checkout DEPENDS_ON PaymentService puts the module one step away, and PaymentService
    // USES_TECHNOLOGY Redis puts Redis at two.
    EXPECT_EQ(expansion.entityHop.value(module), 1);
    EXPECT_EQ(expansion.entityHop.value(entityID(u"Technology"_s, u"Redis"_s)), 2);
}

TEST_F(GraphEndToEndTest, AFailedExtractionLeavesTheRuleGraph)
{
    // The request itself succeeds with status 200, but the text is not the JSON the extractor
    // needs. This covers a failure in reading the answer, as opposed to one in getting it.
    server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
        return Answer::json(200, FakeOpenAIServer::completion(u"Sorry, no graph today."_s));
    });
    index(note, noteChunks);
    ASSERT_TRUE(extractionError);
    EXPECT_EQ(*extractionError, "The AI returned an unusable response (malformed graph extraction). Try again.");
    // The rules find technologies in the note, but the source file that declares PaymentService is
    // not indexed here. There is no module to tie them to, and so no relationship.
    EXPECT_TRUE(edgeRows().isEmpty());
    QStringList entities;
    for (const auto& entity : await(graph.entities(projectID, true)))
        entities << entity.name + u' ' + entity.approval;
    EXPECT_EQ(entities, (QStringList{u"Redis auto"_s, u"Stripe auto"_s, u"PostgreSQL auto"_s}));

    // A server error (retried once) is no different.
    server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
        return Answer::json(503, FakeOpenAIServer::error(u"overloaded"_s));
    });
    index(note, noteChunks);
    ASSERT_TRUE(extractionError);
    EXPECT_EQ(*extractionError, "OpenAI error (HTTP 503): overloaded");
    // Still three entities after the note was indexed a second time: building its graph again
    // replaces what it had and does not add copies.
    EXPECT_EQ(await(graph.counts(projectID)), (GraphRepository::Counts{3, 0, 0}));
}

TEST_F(GraphEndToEndTest, ReindexingKeepsTheUsersReview)
{
    index(code, codeChunks);
    index(note, noteChunks);
    const auto edges = await(graph.edges(projectID, std::nullopt));
    // Returns a copy of the first edge of the type and dereferences the result directly, so the
    // type must be present. Both types asked for occur once; USES_TECHNOLOGY occurs twice and
    // would yield only the first.
    const auto find = [&](const QString& type) {
        return *std::find_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.type == type; });
    };
    const Edge owns = find(u"RESPONSIBLE_FOR"_s);
    const Edge dependsOn = find(u"DEPENDS_ON"_s);
    await(graph.setApproval(owns.id, u"approved"_s));
    await(graph.setApproval(dependsOn.id, u"rejected"_s));

    // The model answers as before, so it proposes the rejected relationship again.
    index(note, noteChunks);
    // Both documents are indexed again, so the reviewed edges must outlive the replacement of the
    // note's chunks and of the file that declares one of their ends.
    index(code, codeChunks);
    EXPECT_EQ(edgeRows(), (QStringList{
                              u"Alice RESPONSIBLE_FOR Checkout|approved|ai|design-notes.md"_s,
                              u"PaymentService INTEGRATES_WITH Stripe|proposed|ai|design-notes.md"_s,
                              u"PaymentService USES_TECHNOLOGY Redis|auto|rule|PaymentService.kt"_s,
                              u"PaymentService USES_TECHNOLOGY Stripe|auto|rule|PaymentService.kt"_s,
                          }));
    // The rejected relationship is still stored, only left out of the default listing. That is how
    // the model's repeated proposal can meet the earlier decision and not come back as new.
    EXPECT_EQ(edgeRows(QStringList{u"rejected"_s}),
              QStringList{u"Checkout DEPENDS_ON PaymentService|rejected|ai|design-notes.md"_s});
    const auto after = await(graph.edges(projectID, QStringList{u"approved"_s, u"rejected"_s}));
    ASSERT_EQ(after.size(), 2u);
    // Equal ids show that the reviewed relationships kept their identity, and were not deleted and
    // created again with the same status.
    EXPECT_EQ(after[0].id, owns.id);
    EXPECT_EQ(after[1].id, dependsOn.id);
    // Only the relationship was approved by the test. Both its ends were proposals from the model,
    // so approving an edge approves the entities it joins.
    EXPECT_EQ(after[0].source.approval, "approved"); // Alice
    EXPECT_EQ(after[0].target.approval, "approved"); // Checkout
    // The rejected relationship leaves the count, so five become four. Of the three proposals one
    // was approved and one rejected, which leaves one.
    EXPECT_EQ(await(graph.counts(projectID)), (GraphRepository::Counts{6, 4, 1}));
}

// Files of this machine, copied into the project at test time and indexed as the
// ingestion cuts them: Python and C++ sources where "node" is a tree's node and
// "go" a verb in a comment, and git's README, which names Git.
TEST_F(GraphEndToEndTest, CommonWordsInRealFilesNameNoTechnology)
{
    // The model answers with an empty graph, so each technology found below comes from the rules,
    // even for the README, which is sent as prose.
    server.setResponder(Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
        return Answer::json(200, FakeOpenAIServer::completion(u"{\"entities\":[],\"relationships\":[]}"_s));
    });
    struct Source {
        const char* pattern;
        DocumentKind kind;
        QString bait; // a word the file really holds, lower case
    };
    const Source sources[] = {
        {"/usr/lib/python3/dist-packages/yaml/constructor.py", DocumentKind::code, u"node"_s},
        {"/usr/lib/python3.*/xml/dom/minidom.py", DocumentKind::code, u"node"_s},
        {"/usr/include/c++/*/bits/random.h", DocumentKind::code, u"go"_s},
        {"/usr/share/doc/git/README.md", DocumentKind::markdown, u"git"_s},
    };
    const Chunker chunker{600, 800, 80};
    for (const Source& source : sources) {
        const QString original = firstMatch(source.pattern);
        // A file that is not installed fails the test and does not skip it, so the machine must
        // have all four.
        ASSERT_FALSE(original.isEmpty()) << "missing on this machine: " << source.pattern;
        const QString path = folder.filePath(QFileInfo(original).fileName());
        // `QFile::copy` does not overwrite, so the sources need different file names: they all
        // land in the same folder.
        ASSERT_TRUE(QFile::copy(original, path)) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Makes sure the word is really in the file. Without it the checks below could pass merely
        // because an installed version no longer uses the word.
        ASSERT_TRUE(RuleBasedExtractor::words(QString::fromUtf8(bytes)).contains(source.bait)) << source.pattern;
        const KnowledgeDocument document = await(knowledge.upsertDocument(projectID, path, source.kind, bytes.size()));
        index(document, chunker.chunk(DocumentExtractor::extract(bytes, source.kind, QUrl::fromLocalFile(path)),
                                      source.kind));
    }

    // All four files share one project, so a single look at its entities after the loop covers
    // them together.
    QStringList technologies;
    for (const auto& entity : await(graph.entities(projectID, true))) {
        if (entity.type == u"Technology")
            technologies << entity.name;
    }
    EXPECT_FALSE(technologies.contains(u"Node.js"_s)) << technologies.join(u", "_s).toStdString();
    EXPECT_FALSE(technologies.contains(u"Go"_s)) << technologies.join(u", "_s).toStdString();
    // Shows that the rules do recognize a technology in these files; otherwise the two checks
    // above would also hold for rules that find nothing.
    EXPECT_TRUE(technologies.contains(u"Git"_s)) << technologies.join(u", "_s).toStdString();
    // In a row the target stands between a space and the first "|", as in "PaymentService
    // USES_TECHNOLOGY Redis|auto", so these patterns match a relationship's target and not a
    // longer word that merely begins with "Go".
    for (const QString& row : edgeRows())
        EXPECT_FALSE(row.contains(u" Node.js|"_s) || row.contains(u" Go|"_s)) << row.toStdString();
}
