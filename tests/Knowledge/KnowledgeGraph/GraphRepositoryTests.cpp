/*
 * Runs GraphRepository against a database: it replaces a document's graph from rules and a model's
 * extraction, sets approvals, lists edges, ranks chunks and prunes entities. A typical test stores
 * chunks or entities, awaits a repository call, then reads the tables back through SQL as sorted
 * strings and compares them. The fixture holds one project and one document that the helpers fall
 * back on. Chunks have to be stored before they are passed to a replacement, because their
 * references carry the stored ids, and entities meant to be matched have to exist before it as
 * well.
 */
#include "Knowledge/KnowledgeGraph/GraphRepository.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Persistence/Database/FullScanCount.h"
#include "support/DatabaseFixture.h"
#include "support/GraphRows.h"
#include "support/QtPrinters.h"
#include "support/SampleRows.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using ChunkRef = GraphRepository::ChunkRef;
using Entity = GraphExtraction::Entity;
using Relationship = GraphExtraction::Relationship;

namespace {

// Helpers write rows directly when a test needs a state that the repository would not produce by
// itself, and read them directly so that assertions do not depend on the repository's own queries.
class GraphRepositoryTest : public DatabaseFixture {
protected:
    // The base class goes first because the lines after it use db, and the project goes before the
    // document because the document row refers to it.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        graph = GraphRepository{db};
        projectID = SampleRows::project(*db);
        documentID = SampleRows::document(*db, projectID, u"/docs/design.md"_s);
    }

    // A stored chunk of the document and its reference.
    ChunkRef chunk(const QString& content, std::optional<QString> title = std::nullopt, QString document = {})
    {
        // An empty document id selects the fixture's document. The title goes only into the
        // returned reference and is not handed to the stored row, so a test that needs it in the
        // table has to write it there.
        const QString id = SampleRows::chunk(*db, document.isEmpty() ? documentID : document, projectID, content);
        return ChunkRef{id, content, std::move(title)};
    }

    // Leaving out the extraction runs the rules alone, as for a document that no model has read.
    // The call is awaited, so the tables can be read as soon as this returns.
    void replace(DocumentKind kind, std::vector<ChunkRef> chunks, std::optional<GraphExtraction> ai = std::nullopt,
                 QString document = {})
    {
        await(graph.replaceDocumentGraph(projectID, document.isEmpty() ? documentID : document, kind,
                                         std::move(chunks), std::move(ai)));
    }

    // Writes the row past the repository, so any status can be set, including "rejected". The
    // normalized name is just the lower-cased name, without the repository's own normalising,
    // which also drops characters such as the "!" of "checkout!".
    QString insertEntity(const QString& type, const QString& name, const QString& approval,
                         const QString& project = {})
    {
        const QString id = makeIdentifier();
        exec(u"INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, approval_status, "
             u"created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
             {id, project.isEmpty() ? projectID : project, type, name, name.toLower(), approval,
              DateCoding::string(QDateTime::currentDateTimeUtc())});
        return id;
    }

    // "Type|name|approval" of every entity of the project, sorted.
    QStringList entityRows()
    {
        QStringList list;
        // The query has no ORDER BY, so the rows come in no promised order; the sort below is what
        // makes the lists comparable.
        for (const SQLRow& row : rows(u"SELECT entity_type, name, approval_status FROM knowledge_entities "
                                      u"WHERE project_id = ?"_s,
                                      {projectID})) {
            list << *row.text(u"entity_type"_s) + u'|' + *row.text(u"name"_s) + u'|' +
                        *row.text(u"approval_status"_s);
        }
        list.sort();
        return list;
    }

    // "Source TYPE Target|approval|method|confidence" of the document's relationships, sorted.
    QStringList relationRows(const QString& document = {})
    {
        QStringList list;
        // Rows are picked by document_id, so a relationship stored without a document does not
        // show up here. The inner joins also need both ends to exist.
        for (const SQLRow& row :
             rows(u"SELECT s.name AS s, r.relationship_type AS t, g.name AS g, r.approval_status AS a, "
                  u"r.extraction_method AS m, r.confidence AS c FROM knowledge_relationships r "
                  u"JOIN knowledge_entities s ON s.id = r.source_entity_id "
                  u"JOIN knowledge_entities g ON g.id = r.target_entity_id WHERE r.document_id = ?"_s,
                  {document.isEmpty() ? documentID : document})) {
            // The first arg call fills the five text places together and leaves %6 for the number.
            // A double is written in its short form, so 0.5 appears as "0.5" and not with trailing
            // zeros.
            list << u"%1 %2 %3|%4|%5|%6"_s.arg(*row.text(u"s"_s), *row.text(u"t"_s), *row.text(u"g"_s),
                                               *row.text(u"a"_s), *row.text(u"m"_s))
                        .arg(*row.real(u"c"_s));
        }
        list.sort();
        return list;
    }

    // The relationship id by "Source TYPE Target".
    QString relationID(const QString& source, const QString& type, const QString& target)
    {
        // Looks in the whole table, not just in the fixture's document, and matches entities by
        // name without regard to their type.
        const auto found = rows(u"SELECT r.id AS id FROM knowledge_relationships r "
                                u"JOIN knowledge_entities s ON s.id = r.source_entity_id "
                                u"JOIN knowledge_entities g ON g.id = r.target_entity_id "
                                u"WHERE s.name = ? AND r.relationship_type = ? AND g.name = ?"_s,
                                {source, type, target});
        // No match and several matches both give an empty string, so a test never goes on with an
        // arbitrary one of two rows.
        return found.size() == 1 ? *found.front().text(u"id"_s) : QString();
    }

    // Names of the entities mentioned by a chunk, sorted.
    QStringList mentions(const QString& chunkID)
    {
        // One name is added per mention, so two entities of the same name mentioned by one chunk
        // appear twice in the list.
        QStringList list;
        for (const SQLRow& row : rows(u"SELECT e.name AS name FROM entity_mentions m "
                                      u"JOIN knowledge_entities e ON e.id = m.entity_id WHERE m.chunk_id = ?"_s,
                                      {chunkID}))
            list << *row.text(u"name"_s);
        list.sort();
        return list;
    }

    // Empty until SetUp assigns a repository that works on the fixture's database.
    GraphRepository graph;
    QString projectID;
    QString documentID;
};

// Relationships in an extraction name their ends by text, in the order source, target, type,
// confidence. Binding those names to stored entities is the repository's work, and much of what
// the tests below check.
GraphExtraction extraction(std::vector<Entity> entities, std::vector<Relationship> relationships = {})
{
    return GraphExtraction{std::move(entities), std::move(relationships)};
}

} // namespace

TEST_F(GraphRepositoryTest, StoresTheRuleGraphOfACodeDocument)
{
    // In a code document the section title declares the module and the text supplies the
    // technologies. This chunk gives PaymentService with Stripe and Redis; the next one declares
    // Ledger and names no technology.
    const ChunkRef service = chunk(u"import stripe\nlet cache = Redis() // ported from C#"_s,
                                   u"public final class PaymentService"_s);
    const ChunkRef ledger = chunk(u"plain arithmetic"_s, u"class Ledger"_s);
    replace(DocumentKind::code, {service, ledger});

    // "C#" normalises to one letter: found, never stored, and so never related.
    EXPECT_EQ(entityRows(), (QStringList{u"Module|Ledger|auto"_s, u"Module|PaymentService|auto"_s,
                                         u"Technology|Redis|auto"_s, u"Technology|Stripe|auto"_s}));
    // A technology is related to the module of the chunk it was found in, so Ledger, stored in the
    // same call, gets no relationship. Rule findings carry the status "auto" and the confidence
    // 0.5.
    EXPECT_EQ(relationRows(), (QStringList{u"PaymentService USES_TECHNOLOGY Redis|auto|rule|0.5"_s,
                                           u"PaymentService USES_TECHNOLOGY Stripe|auto|rule|0.5"_s}));
    EXPECT_EQ(mentions(service.id), (QStringList{u"PaymentService"_s, u"Redis"_s, u"Stripe"_s}));
    EXPECT_EQ(mentions(ledger.id), (QStringList{u"Ledger"_s}));

    // DISTINCT folds equal rows together, so a single row proves that all the entities share the
    // same source reference and the same null description.
    const auto stored = rows(u"SELECT DISTINCT source_reference, description FROM knowledge_entities"_s);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().text(u"source_reference"_s), documentID);
    EXPECT_TRUE(stored.front().value(u"description"_s).isNull());

    // Outside code, section titles declare nothing.
    const QString notes = SampleRows::document(*db, projectID, u"/docs/notes.md"_s);
    // Kafka is found in the text, but with no module declared there is nothing to relate it to, so
    // the document ends up without relationships.
    replace(DocumentKind::markdown, {chunk(u"uses kafka"_s, u"class Broker"_s, notes)}, std::nullopt, notes);
    EXPECT_TRUE(entityRows().contains(u"Technology|Kafka|auto"_s));
    EXPECT_FALSE(entityRows().join(u' ').contains(u"Broker"_s));
    EXPECT_TRUE(relationRows(notes).isEmpty());
}

TEST_F(GraphRepositoryTest, StoresTheExtractionAsProposals)
{
    const ChunkRef text = chunk(u"Stripe handles payments for Checkout. Alice owns it."_s);
    // Two of the four relationships survive. "checkout!" normalises to Checkout, which makes that
    // one a self-relationship, and "Nobody" matches no entity. "STRIPE" binds to Stripe because
    // case does not count.
    replace(DocumentKind::markdown, {text},
            extraction({{u"Stripe"_s, u"Technology"_s, u"payments"_s},
                        {u"Stripe"_s, u"Module"_s, u""_s},
                        {u"Alice"_s, u"Person"_s, u"owner"_s},
                        {u"Checkout"_s, u"Feature"_s, u"flow"_s}},
                       {{u"Alice"_s, u"Checkout"_s, u"RESPONSIBLE_FOR"_s, 0.9},
                        {u"Checkout"_s, u"checkout!"_s, u"RELATED_TO"_s, 0.9},
                        {u"Alice"_s, u"Nobody"_s, u"RELATED_TO"_s, 0.9},
                        {u"Checkout"_s, u"STRIPE"_s, u"INTEGRATES_WITH"_s, 0.7}}));

    // The rule entity of the same type and name stays "auto"; another type is its own entity.
    EXPECT_EQ(entityRows(), (QStringList{u"Feature|Checkout|proposed"_s, u"Module|Stripe|proposed"_s,
                                         u"Person|Alice|proposed"_s, u"Technology|Stripe|auto"_s}));
    // By name, a relationship binds to the first entity stored under it: the technology.
    EXPECT_EQ(relationRows(), (QStringList{u"Alice RESPONSIBLE_FOR Checkout|proposed|ai|0.9"_s,
                                           u"Checkout INTEGRATES_WITH Stripe|proposed|ai|0.7"_s}));
    const auto target = rows(u"SELECT e.entity_type AS t FROM knowledge_relationships r JOIN knowledge_entities e "
                             u"ON e.id = r.target_entity_id WHERE r.relationship_type = 'INTEGRATES_WITH'"_s);
    EXPECT_EQ(target.front().text(u"t"_s), "Technology");
    // Ordering by rowid gives the order of storage: the rule's Stripe, then the model's Module
    // Stripe, Alice and Checkout. The first stays NULL although the model described it as
    // "payments", so an existing entity is not overwritten. The second is NULL because an empty
    // description is stored as none.
    const auto descriptions = rows(u"SELECT name, entity_type, description FROM knowledge_entities ORDER BY rowid"_s);
    QStringList described;
    for (const SQLRow& row : descriptions)
        described << row.text(u"description"_s).value_or(u"NULL"_s);
    EXPECT_EQ(described, (QStringList{u"NULL"_s, u"NULL"_s, u"owner"_s, u"flow"_s}));
    // Stripe is listed twice because the technology and the module are separate entities and the
    // chunk mentions both.
    EXPECT_EQ(mentions(text.id), (QStringList{u"Alice"_s, u"Checkout"_s, u"Stripe"_s, u"Stripe"_s}));
}

TEST_F(GraphRepositoryTest, ACancelledReplacementThrowsAndKeepsTheEarlierGraph)
{
    const ChunkRef first = chunk(u"Stripe handles payments for Checkout."_s);
    replace(DocumentKind::markdown, {first},
            extraction({{u"Checkout"_s, u"Feature"_s, u"flow"_s}}, {{u"Checkout"_s, u"Stripe"_s, u"RELATED_TO"_s, 0.9}}));
    const QStringList entities = entityRows();
    const QStringList relations = relationRows();
    const QStringList mentioned = mentions(first.id);
    // Without this the comparisons at the end could pass on empty lists and prove nothing about
    // what was kept.
    ASSERT_FALSE(relations.isEmpty());

    // The token is cancelled before the call is made, so the replacement meets it already set; a
    // cancel that arrives midway is not covered here.
    CancellationToken token;
    token.cancel();
    std::vector<ChunkRef> next{chunk(u"Redis caches the invoices of Billing."_s), first};
    EXPECT_THROW(await(graph.replaceDocumentGraph(projectID, documentID, DocumentKind::markdown, std::move(next),
                                                  extraction({{u"Billing"_s, u"Feature"_s, u""_s}}, {}), token)),
                 OperationCancelled);
    // All three tables are compared, since a replacement that had cleared only the mentions or the
    // relationships before throwing would leave the entities looking untouched.
    EXPECT_EQ(entityRows(), entities);
    EXPECT_EQ(relationRows(), relations);
    EXPECT_EQ(mentions(first.id), mentioned);
}

TEST_F(GraphRepositoryTest, DocumentChunksAreTheStoredChunksInChunkOrder)
{
    const ChunkRef second = chunk(u"Second part."_s);
    const ChunkRef first = chunk(u"First part."_s);
    // The chunk stored first is moved behind the other, so that storage order and chunk order
    // disagree and only sorting by chunk_index gives the expected list.
    exec(u"UPDATE document_chunks SET chunk_index = 1 WHERE id = ?"_s, {second.id});
    exec(u"UPDATE document_chunks SET section_title = 'Intro' WHERE id = ?"_s, {first.id});
    chunk(u"Another document's."_s, std::nullopt, SampleRows::document(*db, projectID, u"/docs/other.md"_s));
    // The title written to the row comes back in the reference, while a chunk without one comes
    // back with an empty optional. The other document's chunk has to be missing.
    EXPECT_EQ(await(graph.documentChunks(documentID)),
              (std::vector<ChunkRef>{{first.id, first.content, u"Intro"_s}, second}));
}

TEST_F(GraphRepositoryTest, BindsRelationshipsByNameToAnApprovedEntityFirst)
{
    // The approved Stripe sits between two proposed ones, so neither "first stored" nor "last
    // stored" would pick it. Ledger has no approved entity, and there the order of storage
    // decides.
    insertEntity(u"Technology"_s, u"Stripe"_s, u"proposed"_s);
    insertEntity(u"Module"_s, u"Stripe"_s, u"approved"_s);
    insertEntity(u"Issue"_s, u"Stripe"_s, u"proposed"_s);
    insertEntity(u"Person"_s, u"Alice"_s, u"approved"_s);
    insertEntity(u"Feature"_s, u"Ledger"_s, u"proposed"_s);
    insertEntity(u"Module"_s, u"Ledger"_s, u"proposed"_s);
    replace(DocumentKind::markdown, {},
            extraction({}, {{u"Alice"_s, u"Stripe"_s, u"RESPONSIBLE_FOR"_s, 0.8},
                            {u"Alice"_s, u"Ledger"_s, u"RESPONSIBLE_FOR"_s, 0.8}}));
    // Sorting by name puts Ledger at index 0 and Stripe at index 1, which the checks below rely
    // on.
    const auto bound = rows(u"SELECT g.entity_type AS t, g.name AS n FROM knowledge_relationships r "
                            u"JOIN knowledge_entities g ON g.id = r.target_entity_id ORDER BY g.name"_s);
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound[0].text(u"t"_s), "Feature"); // the first stored of "ledger"
    EXPECT_EQ(bound[1].text(u"t"_s), "Module");  // the approved one of "stripe"
}

TEST_F(GraphRepositoryTest, AddsNothingForDroppedRelationships)
{
    // A repeat of a rule relationship stays the rule's row; self-relationships,
    // unknown names and rejected entities give nothing.
    const QString rejected = insertEntity(u"Person"_s, u"Mallory"_s, u"rejected"_s);
    // The rules find PaymentService and Redis and relate them at 0.5. The model's repeat at 0.95
    // changes neither the confidence nor the method, and "paymentservice." normalises to the
    // source itself.
    replace(DocumentKind::code, {chunk(u"Redis cache"_s, u"class PaymentService"_s)},
            extraction({}, {{u"PaymentService"_s, u"Redis"_s, u"USES_TECHNOLOGY"_s, 0.95},
                            {u"PaymentService"_s, u"paymentservice."_s, u"RELATED_TO"_s, 0.9},
                            {u"PaymentService"_s, u"Unknown"_s, u"RELATED_TO"_s, 0.9},
                            {u"Mallory"_s, u"PaymentService"_s, u"RESPONSIBLE_FOR"_s, 0.9}}));
    EXPECT_EQ(relationRows(), (QStringList{u"PaymentService USES_TECHNOLOGY Redis|auto|rule|0.5"_s}));
    EXPECT_EQ(rows(u"SELECT 1 FROM knowledge_entities WHERE id = ?"_s, {rejected}).size(), 1u); // never pruned
}

TEST_F(GraphRepositoryTest, ADocumentWithoutChunksGetsEntitiesAndRelationshipsButNoMentions)
{
    // With no chunks there is no text in which to find a mention, so a relationship is the only
    // thing that can keep an unapproved entity from the prune.
    replace(DocumentKind::pdf, {},
            extraction({{u"Alice"_s, u"Person"_s, u""_s}, {u"Checkout"_s, u"Feature"_s, u""_s},
                        {u"Bob"_s, u"Person"_s, u""_s}},
                       {{u"Alice"_s, u"Checkout"_s, u"RESPONSIBLE_FOR"_s, 0.9}}));
    // Bob has neither a mention nor a relationship: the prune takes him.
    EXPECT_EQ(entityRows(), (QStringList{u"Feature|Checkout|proposed"_s, u"Person|Alice|proposed"_s}));
    EXPECT_EQ(relationRows(), (QStringList{u"Alice RESPONSIBLE_FOR Checkout|proposed|ai|0.9"_s}));
    EXPECT_EQ(count(u"entity_mentions"_s), 0);
}

TEST_F(GraphRepositoryTest, AReplacementKeepsTheUsersReview)
{
    // A function and not a value, because each call has to store a fresh chunk with a new id while
    // the text and the findings stay the same, as they do when a document is indexed again.
    const auto inputs = [&] {
        return std::pair(std::vector<ChunkRef>{chunk(u"Stripe and Redis; Checkout talks to it"_s,
                                                     u"class PaymentService"_s)},
                         extraction({{u"Alice"_s, u"Person"_s, u""_s}, {u"Checkout"_s, u"Feature"_s, u""_s}},
                                    {{u"Alice"_s, u"Checkout"_s, u"RESPONSIBLE_FOR"_s, 0.9},
                                     {u"Checkout"_s, u"PaymentService"_s, u"DEPENDS_ON"_s, 0.8}}));
    };
    auto [chunks, ai] = inputs();
    replace(DocumentKind::code, chunks, ai);
    // The second document relates entities that the first one created. Its extraction lists no
    // entities, so the names bind to those already in the project, and its row must outlive
    // replacements of the first document's graph.
    const QString other = SampleRows::document(*db, projectID, u"/docs/other.md"_s);
    replace(DocumentKind::markdown, {},
            extraction({}, {{u"Alice"_s, u"PaymentService"_s, u"RELATED_TO"_s, 0.4}}), other);
    // A re-index stores new chunks in place of the old ones.
    const auto dropChunks = [&] { exec(u"DELETE FROM document_chunks WHERE document_id = ?"_s, {documentID}); };

    // The ids are taken before the second replacement, since afterwards a row that was deleted and
    // stored again reads the same and differs only in its id.
    const QString approvedID = relationID(u"PaymentService"_s, u"USES_TECHNOLOGY"_s, u"Redis"_s);
    const QString rejectedID = relationID(u"Alice"_s, u"RESPONSIBLE_FOR"_s, u"Checkout"_s);
    const QString autoID = relationID(u"PaymentService"_s, u"USES_TECHNOLOGY"_s, u"Stripe"_s);
    const QString proposedID = relationID(u"Checkout"_s, u"DEPENDS_ON"_s, u"PaymentService"_s);
    const QString otherID = relationID(u"Alice"_s, u"RELATED_TO"_s, u"PaymentService"_s);
    // Approving also approves the two entities at the ends, PaymentService and Redis; rejecting
    // leaves Alice and Checkout as they were. The last check on the entities shows both.
    await(graph.setApproval(approvedID, u"approved"_s));
    await(graph.setApproval(rejectedID, u"rejected"_s));

    // Re-indexed with the same findings: the model proposes the rejected one again.
    dropChunks();
    auto [again, aiAgain] = inputs();
    replace(DocumentKind::code, again, aiAgain);
    // sameID tells a row that was kept from one that was replaced. Approved and rejected rows keep
    // their id, while "auto" and "proposed" rows of the document are deleted and written anew.
    struct Expectation {
        const char* row;
        QString id;
        bool sameID;
        QString approval;
    };
    const Expectation expectations[] = {
        {"approved", approvedID, true, u"approved"_s},
        {"rejected", rejectedID, true, u"rejected"_s}, // kept, not re-proposed
        {"auto", autoID, false, u"auto"_s},
        {"proposed", proposedID, false, u"proposed"_s},
        {"another document's", otherID, true, u"proposed"_s},
    };
    const QStringList current = relationRows();
    EXPECT_EQ(current, (QStringList{u"Alice RESPONSIBLE_FOR Checkout|rejected|ai|0.9"_s,
                                    u"Checkout DEPENDS_ON PaymentService|proposed|ai|0.8"_s,
                                    u"PaymentService USES_TECHNOLOGY Redis|approved|rule|0.5"_s,
                                    u"PaymentService USES_TECHNOLOGY Stripe|auto|rule|0.5"_s}));
    for (const Expectation& e : expectations) {
        // Finding no row is the expected result when sameID is false, so the approval is compared
        // only for rows that are still there.
        const auto found = rows(u"SELECT approval_status FROM knowledge_relationships WHERE id = ?"_s, {e.id});
        EXPECT_EQ(found.size() == 1, e.sameID) << e.row;
        if (found.size() == 1) {
            EXPECT_EQ(found.front().text(u"approval_status"_s), e.approval) << e.row;
        }
    }
    // Five entities: Alice, Checkout, PaymentService, Redis and Stripe. Four relationships: three
    // of this document, without the rejected one, and one of the other. Two of these are proposed:
    // DEPENDS_ON and RELATED_TO.
    EXPECT_EQ(await(graph.counts(projectID)), (GraphRepository::Counts{5, 4, 2}));

    // Re-indexed with nothing found: the unreviewed rows go, the review stays, and
    // so do the entities it touches; unreviewed orphans are pruned.
    dropChunks();
    replace(DocumentKind::code, {chunk(u"nothing here"_s)});
    EXPECT_EQ(relationRows(), (QStringList{u"Alice RESPONSIBLE_FOR Checkout|rejected|ai|0.9"_s,
                                           u"PaymentService USES_TECHNOLOGY Redis|approved|rule|0.5"_s}));
    // Stripe is gone, having lost both its mention and its only relationship. Checkout is still
    // just proposed and stays because a rejected relationship touches it, so rejected rows count
    // as links for the prune.
    EXPECT_EQ(entityRows(), (QStringList{u"Feature|Checkout|proposed"_s, u"Module|PaymentService|approved"_s,
                                         u"Person|Alice|proposed"_s, u"Technology|Redis|approved"_s}));
    EXPECT_EQ(relationRows(other), (QStringList{u"Alice RELATED_TO PaymentService|proposed|ai|0.4"_s}));
}

TEST_F(GraphRepositoryTest, ApprovalReachesTheEntitiesAndIsNeverTakenBack)
{
    // Mallory has to be proposed while the graph is stored, because a relationship to a rejected
    // entity would be dropped. The update further down rejects the entity once the relationship
    // exists.
    const QString mallory = insertEntity(u"Person"_s, u"Mallory"_s, u"proposed"_s);
    replace(DocumentKind::code, {chunk(u"Redis and Mallory"_s, u"class PaymentService"_s)},
            extraction({}, {{u"Mallory"_s, u"PaymentService"_s, u"RESPONSIBLE_FOR"_s, 0.6}}));
    const QString uses = relationID(u"PaymentService"_s, u"USES_TECHNOLOGY"_s, u"Redis"_s);
    const QString owns = relationID(u"Mallory"_s, u"RESPONSIBLE_FOR"_s, u"PaymentService"_s);
    exec(u"UPDATE knowledge_entities SET approval_status = 'rejected' WHERE id = ?"_s, {mallory});

    await(graph.setApproval(uses, u"approved"_s));
    // One end is already approved and the other is rejected. The approval does not lift the
    // rejection, so a decision about an entity outranks one about its relationship.
    await(graph.setApproval(owns, u"approved"_s));
    EXPECT_EQ(entityRows(), (QStringList{u"Module|PaymentService|approved"_s, u"Person|Mallory|rejected"_s,
                                         u"Technology|Redis|approved"_s}));
    // Rejecting the relationship changes its own row only: PaymentService and Redis stay approved,
    // even though Redis has no other approved relationship.
    await(graph.setApproval(uses, u"rejected"_s));
    // An unknown id is accepted without an exception and changes nothing.
    await(graph.setApproval(u"NO-SUCH-ID"_s, u"approved"_s));
    EXPECT_EQ(entityRows(), (QStringList{u"Module|PaymentService|approved"_s, u"Person|Mallory|rejected"_s,
                                         u"Technology|Redis|approved"_s}));
    EXPECT_EQ(relationRows(), (QStringList{u"Mallory RESPONSIBLE_FOR PaymentService|approved|ai|0.6"_s,
                                           u"PaymentService USES_TECHNOLOGY Redis|rejected|rule|0.5"_s}));
}

TEST_F(GraphRepositoryTest, RejectedEntitiesAreNeitherRelatedNorMentionedNorPruned)
{
    // Stored before the replacement, so that the rule's finding of Redis in the text meets a
    // rejected entity of the same type and name. No second Redis may be stored beside it.
    insertEntity(u"Technology"_s, u"Redis"_s, u"rejected"_s);
    const ChunkRef c = chunk(u"Redis and Kafka"_s, u"class Broker"_s);
    replace(DocumentKind::code, {c});
    EXPECT_EQ(relationRows(), (QStringList{u"Broker USES_TECHNOLOGY Kafka|auto|rule|0.5"_s}));
    EXPECT_EQ(mentions(c.id), (QStringList{u"Broker"_s, u"Kafka"_s}));
    EXPECT_TRUE(entityRows().contains(u"Technology|Redis|rejected"_s));

    // The flag decides whether rejected entities are listed: without them there are Broker and
    // Kafka, with them Redis as well. Redis comes first because it was inserted before the
    // replacement ran.
    const auto live = await(graph.entities(projectID, false));
    const auto all = await(graph.entities(projectID, true));
    EXPECT_EQ(live.size(), 2u);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front().name, "Redis"); // storage order
    EXPECT_EQ(all.front().approval, "rejected");
    // The rejected Redis is not counted. That leaves two entities and one relationship, and since
    // its status is "auto" none is proposed.
    EXPECT_EQ(await(graph.counts(projectID)), (GraphRepository::Counts{2, 1, 0}));
}

TEST_F(GraphRepositoryTest, MentionsNeedTheWholeNameBetweenNonLetters)
{
    // Approved, so that the prune at the end of a replacement cannot remove a name. The names try
    // one that begins another, a script whose vowel signs are combining marks, and a dot inside a
    // name.
    for (const QString& name : {u"Orbit"_s, u"Orbit Relay"_s, u"কিছু"_s, u"Core.io"_s})
        insertEntity(u"Module"_s, name, u"approved"_s);
    struct Case {
        QString content;
        std::optional<QString> title;
        QStringList mentioned;
    };
    // A letter on either side spoils a match: "orbital" and "core.iox" have one after the name,
    // "score.io" has one before it. Spaces, a comma, an exclamation mark and the ends of the text
    // do not. A longer name does not hide the shorter one in it, so "ORBIT RELAY" mentions both,
    // and the section title counts like the content.
    const Case cases[] = {
        {u"orbital mechanics"_s, std::nullopt, {}},
        {u"the orbit is a relay"_s, std::nullopt, {u"Orbit"_s}},
        {u"The ORBIT RELAY, today"_s, std::nullopt, {u"Orbit"_s, u"Orbit Relay"_s}},
        {u"nothing here"_s, u"Orbit"_s, {u"Orbit"_s}},
        {u"আমরা কিছু করব"_s, std::nullopt, {u"কিছু"_s}},
        {u"core.io!"_s, std::nullopt, {u"Core.io"_s}},
        {u"core.iox and score.io"_s, std::nullopt, {}},
    };
    std::vector<ChunkRef> chunks;
    for (const Case& c : cases)
        chunks.push_back(chunk(c.content, c.title));
    // All chunks go in with one call, because another replacement for the same document would
    // clear the mentions of the earlier one.
    replace(DocumentKind::text, chunks);
    for (std::size_t i = 0; i < chunks.size(); ++i)
        EXPECT_EQ(mentions(chunks[i].id), cases[i].mentioned) << cases[i].content.toStdString();
}

TEST_F(GraphRepositoryTest, ListsEdgesByStatusInNameOrder)
{
    // The capital in Beta matters: by plain character codes it would sort before alpha, while
    // ignoring case puts it between the other two.
    const QString alpha = insertEntity(u"Module"_s, u"alpha"_s, u"approved"_s);
    const QString beta = insertEntity(u"Module"_s, u"Beta"_s, u"rejected"_s);
    const QString gamma = insertEntity(u"Module"_s, u"gamma"_s, u"proposed"_s);
    // Inserts the row directly, so a test can have statuses a replacement does not write, an end
    // that is rejected, and no document at all, which is stored as NULL.
    const auto relate = [&](const QString& source, const QString& target, const QString& type, const QString& approval,
                            std::optional<QString> document) {
        const QString id = makeIdentifier();
        exec(u"INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
             u"relationship_type, confidence, approval_status, extraction_method, document_id, created_at) "
             u"VALUES (?, ?, ?, ?, ?, 0.5, ?, 'ai', ?, '2026-01-01T00:00:00.000')"_s,
             {id, projectID, source, target, type, approval, document});
        return id;
    };
    const QString e1 = relate(gamma, alpha, u"BLOCKS"_s, u"proposed"_s, documentID);
    const QString e2 = relate(beta, gamma, u"AFFECTS"_s, u"approved"_s, std::nullopt);
    const QString e3 = relate(alpha, gamma, u"DEPENDS_ON"_s, u"rejected"_s, documentID);
    const QString e4 = relate(alpha, beta, u"AFFECTS"_s, u"auto"_s, documentID);
    const QString e5 = relate(alpha, gamma, u"AFFECTS"_s, u"proposed"_s, documentID);

    const auto ids = [](const std::vector<GraphRepository::Edge>& edges) {
        QStringList list;
        for (const auto& edge : edges)
            list << edge.id;
        return list;
    };
    // Source name ignoring case, then type, then target name ignoring case; the
    // entities' own approval does not filter.
    EXPECT_EQ(ids(await(graph.edges(projectID, std::nullopt))), (QStringList{e4, e5, e2, e1}));
    // An empty list is not the same as none: it allows no status, so nothing is returned.
    EXPECT_EQ(ids(await(graph.edges(projectID, QStringList{}))), QStringList{});
    EXPECT_EQ(ids(await(graph.edges(projectID, QStringList{u"rejected"_s}))), QStringList{e3});
    EXPECT_EQ(ids(await(graph.edges(projectID, QStringList{u"approved"_s, u"auto"_s}))), (QStringList{e4, e2}));
    EXPECT_TRUE(await(graph.edges(SampleRows::project(*db), std::nullopt)).empty());

    // In this order index 0 is e4, whose target is the rejected Beta, and index 2 is e2, the one
    // stored without a document.
    const auto edges = await(graph.edges(projectID, std::nullopt));
    EXPECT_EQ(edges[0].source, (GraphRepository::Entity{alpha, u"Module"_s, u"alpha"_s, u"alpha"_s, u"approved"_s}));
    EXPECT_EQ(edges[0].target.approval, "rejected");
    EXPECT_EQ(edges[0].documentName, "Document");
    EXPECT_EQ(edges[0].method, "ai");
    EXPECT_EQ(edges[0].confidence, 0.5);
    EXPECT_EQ(edges[2].documentName, std::nullopt);

    // A walk's read: the same relationships with an end among the entities, in
    // the same order, rejected ones left out.
    const auto touching = [&](QStringList entities) { return ids(await(graph.edgesTouching(projectID, entities))); };
    // Beta is the target of e4 and the source of e2, so both ends are searched.
    EXPECT_EQ(touching({beta}), (QStringList{e4, e2}));
    EXPECT_EQ(touching({gamma}), (QStringList{e5, e2, e1}));
    // Both e5 and e1 join alpha and gamma, yet each is listed once.
    EXPECT_EQ(touching({alpha, gamma}), (QStringList{e4, e5, e2, e1}));
    EXPECT_EQ(touching({}), QStringList{});
    EXPECT_EQ(ids(await(graph.edgesTouching(SampleRows::project(*db), {alpha}))), QStringList{})
        << "another project's relationships are not read";
}

// The search reads the relationships of the entities it reached, through the
// indexes of either end: the read takes as many steps however many other
// relationships the project holds.
TEST_F(GraphRepositoryTest, AWalksReadDoesNotGrowWithTheRestOfTheProject)
{
    const QString hub = insertEntity(u"Module"_s, u"hub"_s, u"auto"_s);
    for (const QString& name : {u"left"_s, u"right"_s}) {
        const QString other = insertEntity(u"Module"_s, name, u"auto"_s);
        // Each neighbour gets one relationship from the hub and one to it, so the read has to find
        // rows by source as well as by target: two neighbours with two each make the four expected
        // below.
        GraphRows::relationship(*db, projectID, hub, other, u"DEPENDS_ON"_s, 0.5, u"auto"_s);
        GraphRows::relationship(*db, projectID, other, hub, u"AFFECTS"_s, 0.5, u"auto"_s);
    }
    // The counter is a running total, so the cost of a read is the difference around it. The size
    // check makes sure that both measurements return the same four edges, as a read that found
    // nothing would be cheap too.
    const auto stepsOfRead = [&] {
        const qint64 before = FullScanCount::machineSteps();
        EXPECT_EQ(await(graph.edgesTouching(projectID, {hub})).size(), 4u);
        return FullScanCount::machineSteps() - before;
    };
    // Has to be measured before the grid is added, as it is the base for the comparison.
    const qint64 small = stepsOfRead();
    GraphRows::proposedGrid(*db, projectID, 20, 20); // 400 relationships the read has no use for
    const qint64 large = stepsOfRead();
    // Half as much again is allowed, so that small changes in the work do not fail the test: with
    // 200 steps before, up to 299 would pass. A read that went through all the added relationships
    // would go over it.
    EXPECT_LT(large, small + small / 2) << small << " steps before, " << large << " after";
}

TEST_F(GraphRepositoryTest, ReadsDamagedRowsLeniently)
{
    // The row is built by hand and decoded directly, with no query involved. It has no method, no
    // document name and no approval for the edge or its source; the confidence is an integer and
    // the target's approval is a number.
    SQLRow row;
    row.values = {{u"id"_s, u"R"_s},         {u"relationship_type"_s, u"BLOCKS"_s}, {u"confidence"_s, qint64(1)},
                  {u"s_id"_s, u"S"_s},       {u"s_entity_type"_s, u"Module"_s},     {u"s_name"_s, u"S"_s},
                  {u"s_normalized_name"_s, u"s"_s}, {u"t_id"_s, u"T"_s},            {u"t_entity_type"_s, u"Module"_s},
                  {u"t_name"_s, u"T"_s},     {u"t_normalized_name"_s, u"t"_s},      {u"t_approval_status"_s, 3}};
    const auto edge = GraphRepository::decodeEdge(row);
    ASSERT_TRUE(edge);
    // An integer confidence is read as a real number. The absent fields fall back to "proposed"
    // and "ai", and the document name stays empty.
    EXPECT_EQ(edge->confidence, 1.0);
    EXPECT_EQ(edge->approval, "proposed");
    EXPECT_EQ(edge->method, "ai");
    EXPECT_EQ(edge->documentName, std::nullopt);
    EXPECT_EQ(edge->source.approval, "proposed");
    // A value of the wrong type is treated like an absent one: the number 3 gives "proposed".
    EXPECT_EQ(edge->target.approval, "proposed");
    // Text in place of the confidence gives 0.0, and the edge is still returned.
    row.values.insert(u"confidence"_s, u"high"_s);
    EXPECT_EQ(GraphRepository::decodeEdge(row)->confidence, 0.0);
    // The name of an end has no fallback: without it the whole edge is refused and the result is
    // empty.
    row.values.remove(u"t_name"_s);
    EXPECT_FALSE(GraphRepository::decodeEdge(row));
}

TEST_F(GraphRepositoryTest, FindsTheChunksMentioningTheMost)
{
    // Asked before any entity exists: an empty id list gives an empty result, and an empty project
    // gives zero counts.
    EXPECT_TRUE(await(graph.chunksMentioning({}, projectID, 10)).isEmpty());
    EXPECT_EQ(await(graph.counts(projectID)), (GraphRepository::Counts{0, 0, 0}));

    const ChunkRef both = chunk(u"Orbit and Relay"_s);
    const ChunkRef one = chunk(u"only orbit"_s);
    chunk(u"nothing"_s);
    const QString otherProject = SampleRows::project(*db);
    const QString otherDocument = SampleRows::document(*db, otherProject, u"/other.md"_s);
    // The foreign chunk names both entities and would tie for the first place if the project did
    // not limit the search.
    const QString foreignChunk = SampleRows::chunk(*db, otherDocument, otherProject, u"Orbit Relay"_s);
    const QString orbit = insertEntity(u"Module"_s, u"Orbit"_s, u"approved"_s);
    const QString relay = insertEntity(u"Module"_s, u"Relay"_s, u"approved"_s);
    // The entities were inserted first because mentions are written during the replacement, by
    // looking for the stored names in each chunk: the first chunk gets two, the second one.
    replace(DocumentKind::text, {both, one});
    // Even a mention row tying the entity to another project's chunk stays out.
    exec(u"INSERT INTO entity_mentions (entity_id, chunk_id) VALUES (?, ?)"_s, {orbit, foreignChunk});

    // Chunks come in order of how many of the given entities they mention, here two before one.
    // The foreign chunk, tied to Orbit by the row above, is left out.
    EXPECT_EQ(await(graph.chunksMentioning({orbit, relay}, projectID, 10)), (QStringList{both.id, one.id}));
    // An id given twice does not disturb the result, and the limit is applied after ranking, so
    // the best chunk is the one that remains.
    EXPECT_EQ(await(graph.chunksMentioning({relay, orbit, relay}, projectID, 1)), QStringList{both.id});
    EXPECT_EQ(await(graph.chunksMentioning({relay}, projectID, 10)), QStringList{both.id});

    // More ids than SQLite takes parameters in one statement.
    QStringList many;
    for (int i = 0; i < 40000; ++i)
        many << makeIdentifier();
    // The two real ids come last, after 40000 that match nothing, so a list cut short at some
    // length would lose them and find no chunk.
    many << relay << orbit;
    EXPECT_EQ(await(graph.chunksMentioning(many, projectID, 10)), (QStringList{both.id, one.id}));

    // Ids are passed as text, whatever they hold.
    const QString odd = u"odd \"id\" \\ with\nbreak\té"_s;
    exec(u"INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, created_at) "
         u"VALUES (?, ?, 'Module', 'Odd', 'odd', '2026-01-01T00:00:00.000')"_s,
         {odd, projectID});
    exec(u"INSERT INTO entity_mentions (entity_id, chunk_id) VALUES (?, ?)"_s, {odd, one.id});
    EXPECT_EQ(await(graph.chunksMentioning({odd}, projectID, 10)), QStringList{one.id});
}

TEST_F(GraphRepositoryTest, PrunesOnlyUnreviewedOrphans)
{
    // None of these entities has a mention or a relationship, so only status and project can
    // decide what stays.
    insertEntity(u"Module"_s, u"Kept approved"_s, u"approved"_s);
    insertEntity(u"Module"_s, u"Kept rejected"_s, u"rejected"_s);
    insertEntity(u"Module"_s, u"Orphan auto"_s, u"auto"_s);
    insertEntity(u"Module"_s, u"Orphan proposed"_s, u"proposed"_s);
    const QString otherProject = SampleRows::project(*db);
    insertEntity(u"Module"_s, u"Elsewhere"_s, u"proposed"_s, otherProject);
    await(graph.pruneOrphanEntities(projectID));
    EXPECT_EQ(entityRows(), (QStringList{u"Module|Kept approved|approved"_s, u"Module|Kept rejected|rejected"_s}));
    // Counts the whole table: the two kept ones and "Elsewhere", which is a proposed orphan too
    // but belongs to a project that was not pruned. The list above reads the fixture's project
    // only and would not show it.
    EXPECT_EQ(count(u"knowledge_entities"_s), 3);
}
