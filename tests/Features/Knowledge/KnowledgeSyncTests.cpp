// Meeting and record documents: the real meeting-intelligence store hands each
// review change to the knowledge store, which keeps the record's document, the
// ingestion queue, the vector cache and the graph in step; finished meetings
// become documents; a launch resumes cut-off work.
#include "Features/Decisions/DecisionsFixture.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "support/QtPrinters.h"
#include "support/SampleRows.h"

#include <atomic>

using namespace Qt::StringLiterals;
using Queue = std::vector<std::pair<QString, bool>>;

namespace {

// Two stores share one database here: the tests act on the meeting-intelligence store, or call the
// knowledge store directly, and then look at the documents, the queue, the vector cache and the
// entities. The ingestion worker is held from the start, so a test that needs real indexing has to
// clear meetingActive itself.
class KnowledgeSyncTest : public DecisionsFixture {
protected:
    void SetUp() override
    {
        DecisionsFixture::SetUp();
        preferences->setAiGraphExtraction(false); // the rules alone build the graph
        server.setResponder(Route::embeddings, FakeOpenAIServer::deterministicEmbeddings());

        KnowledgeStore::Services services;
        services.meetings = MeetingRepository{db};
        services.readAPIKey = [] { return std::optional<QString>(u"sk-test"_s); };
        services.diagnostics = log.get();
        services.openAIBaseAddress = server.baseAddress();
        // While "a meeting runs" the worker takes nothing, so the queue can be read.
        services.isMeetingActive = [flag = meetingActive]() -> QCoro::Task<bool> { co_return flag->load(); };
        // Both waits are cut to 20 ms, so a cleared meeting flag and a delayed list reload show up
        // quickly in the tests.
        services.meetingRecheck = 20ms;
        services.reloadDelay = 20ms;
        knowledge = std::make_unique<KnowledgeStore>(KnowledgeRepository{db}, *preferences, std::move(services));

        // The meeting-intelligence store as the application wires it.
        MeetingIntelligenceStore::Services intelligence;
        intelligence.readAPIKey = [] { return std::optional<QString>(u"sk-test"_s); };
        // The guarded pointer turns null when the knowledge store is destroyed, so a late call
        // does nothing. The sync is awaited, not just started, and the tests count on this: they
        // read the document's row straight after approve() or reject() returns.
        intelligence.syncRecord = [target = QPointer<KnowledgeStore>(knowledge.get())](
                                      MeetingRecord record) -> QCoro::Task<> {
            if (target)
                co_await target->syncRecord(std::move(record));
        };
        store = std::make_unique<MeetingIntelligenceStore>(MeetingIntelligenceRepository{db}, MeetingRepository{db},
                                                           projects.get(), preferences.get(),
                                                           AIInteractionRepository{db}, log.get(),
                                                           std::move(intelligence));
        otherProjectID = SampleRows::project(*db, u"Shown elsewhere"_s);
    }

    void TearDown() override
    {
        // The intelligence store goes first because its callback leads into the knowledge store.
        // The database is drained only after both are gone, so work they had already queued ends
        // before the base fixture takes its parts down.
        store.reset();
        await(knowledge->cancelAll()); // the worker writes into the log, which goes next
        knowledge.reset();
        db->drain();
        DecisionsFixture::TearDown();
    }

    // Every document with that source, as (id, project, name, kind, status).
    std::vector<SQLRow> documentsAt(const QString& source)
    {
        return rows(u"SELECT id, project_id, name, kind, indexing_status FROM documents WHERE source_uri = ?"_s,
                    {source});
    }
    // A NULL column reads as an empty string, so a comparison with an empty string cannot tell the
    // two apart.
    QString text(const SQLRow& row, const char* column) { return row.text(QString::fromLatin1(column)).value_or(u""_s); }

    QString documentStatus(const QString& id)
    {
        const auto found = rows(u"SELECT indexing_status FROM documents WHERE id = ?"_s, {id});
        return found.empty() ? QString() : text(found.front(), "indexing_status");
    }

    // Inserts an entity without any mention or relationship, so a proposed one is an orphan until
    // mention() or relate() ties it to something. With no project given it belongs to the
    // fixture's project.
    QString entity(const QString& name, const QString& approval, const QString& project = {})
    {
        const QString id = makeIdentifier();
        exec(u"INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, approval_status, "
             "created_at) VALUES (?, ?, 'module', ?, ?, ?, ?)"_s,
             {id, project.isEmpty() ? projectID : project, name, name.toLower(), approval,
              DateCoding::string(QDateTime::currentDateTimeUtc())});
        return id;
    }
    void mention(const QString& entityID, const QString& chunkID)
    {
        exec(u"INSERT INTO entity_mentions (entity_id, chunk_id) VALUES (?, ?)"_s, {entityID, chunkID});
    }
    // Without a document ID the column is stored as NULL, which makes a relationship that deleting
    // a document does not take along. The row is filed under the fixture's project whatever the
    // entities' own project is.
    void relate(const QString& source, const QString& target, std::optional<QString> documentID)
    {
        exec(u"INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
             "relationship_type, confidence, approval_status, extraction_method, document_id, created_at) "
             "VALUES (?, ?, ?, ?, 'uses', 0.9, 'proposed', 'ai', ?, ?)"_s,
             {makeIdentifier(), projectID, source, target, documentID,
              DateCoding::string(QDateTime::currentDateTimeUtc())});
    }
    QStringList entityNames()
    {
        QStringList names;
        for (const SQLRow& row : rows(u"SELECT name FROM knowledge_entities WHERE project_id = ? ORDER BY name"_s,
                                      {projectID}))
            names << text(row, "name");
        return names;
    }

    // Gives the chunk a vector of the store's model, so the vector index loads it.
    void embed(const QString& chunkID)
    {
        // The vector is computed from the chunk's ID, not from its text, which is enough for a
        // test that only asks whether the chunk is found. This is an UPDATE, so the chunk must
        // already have a row in embeddings; without one nothing would change.
        const QList<float> vector = FakeOpenAIServer::embeddingFor(chunkID);
        exec(u"UPDATE embeddings SET model_name = ?, dimensions = ?, vector = ? WHERE chunk_id = ?"_s,
             {preferences->ingestionSettings().embeddingModel, qint64(vector.size()),
              KnowledgeRepository::encodeVector(KnowledgeRepository::Vector(vector.begin(), vector.end())), chunkID});
    }

    // Every chunk id the vector index answers for the project (the whole cache).
    QStringList cachedChunks()
    {
        const QString model = preferences->ingestionSettings().embeddingModel;
        // The probe's direction does not matter: the limit of 1000 is far above the few chunks a
        // test stores, so ranking pushes none of them out.
        const QList<float> probe = FakeOpenAIServer::embeddingFor(u"probe"_s);
        QStringList ids;
        for (const VectorIndex::Match& match : await(knowledge->vectors()->search(
                 projectID, model, std::vector<float>(probe.begin(), probe.end()), 1000)))
            ids << match.chunkID;
        return ids;
    }

    // Starts as true, so queued documents stay in the queue until a test clears the flag. It is
    // shared with the store's callback, which reads it anew at each check.
    std::shared_ptr<std::atomic<bool>> meetingActive = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<KnowledgeStore> knowledge;
    QString otherProjectID;
};

// --- Records

TEST_F(KnowledgeSyncTest, ApprovingARecordOfAProjectNotShownCreatesItsDocumentAndQueuesItWithoutAReload)
{
    // Showing the other project puts the record's own project out of view, which is the condition
    // this test is about.
    await(knowledge->load(otherProjectID));
    int listChanges = 0;
    QObject::connect(knowledge.get(), &KnowledgeStore::documentsChanged, [&] { ++listChanges; });
    const MeetingRecord record =
        insert(sampleRecord(RecordKind::decision, u"Move billing to PostgreSQL"_s, RecordApproval::pending));

    await(store->approve(record));

    const auto documents = documentsAt(u"record:"_s + record.id);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(text(documents[0], "project_id"), projectID);
    EXPECT_EQ(text(documents[0], "name"), u"Decision: Move billing to PostgreSQL"_s);
    EXPECT_EQ(text(documents[0], "kind"), u"record"_s);
    EXPECT_EQ(text(documents[0], "indexing_status"), u"pending"_s);
    // The second value of a queue entry is the force flag. The entry is still there to be compared
    // because the worker is held.
    EXPECT_EQ(knowledge->ingestion().queued(), (Queue{{text(documents[0], "id"), true}}));
    EXPECT_EQ(listChanges, 0); // no reload: the shown project is another one
    EXPECT_EQ(knowledge->projectID(), otherProjectID);
    EXPECT_FALSE(knowledge->errorMessage());
}

// Takes one record through several kinds and titles. Its source, "record:" plus the record's ID,
// stays the same, so the same document is found each time, while the name is built anew from kind
// and title: an action item titled "Migrate the ledger" becomes "Action item: Migrate the ledger".
TEST_F(KnowledgeSyncTest, ApprovingAgainRenamesTheOneDocumentAfterTheCurrentKindAndTitle)
{
    await(knowledge->load(projectID)); // shown: every change reloads the list
    MeetingRecord record = insert(sampleRecord(RecordKind::decision, u"Use Postgres"_s, RecordApproval::pending));
    await(store->approve(record));
    const auto first = documentsAt(u"record:"_s + record.id);
    ASSERT_EQ(first.size(), 1u);
    const QString documentID = text(first[0], "id");

    struct Step {
        RecordKind kind;
        QString title;
        QString expected;
    };
    const Step steps[] = {
        {RecordKind::decision, u"Use PostgreSQL 16"_s, u"Decision: Use PostgreSQL 16"_s},
        {RecordKind::requirement, u"Use PostgreSQL 16"_s, u"Requirement: Use PostgreSQL 16"_s},
        {RecordKind::actionItem, u"Migrate the ledger"_s, u"Action item: Migrate the ledger"_s},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.expected.toStdString());
        // The record is changed with SQL and then read back, so approve() receives the new kind
        // and title rather than the copy from the previous step.
        exec(u"UPDATE meeting_records SET kind = ?, title = ? WHERE id = ?"_s,
             {toRaw(step.kind), step.title, record.id});
        record = *stored(record.id);
        await(store->approve(record));

        const auto documents = documentsAt(u"record:"_s + record.id);
        ASSERT_EQ(documents.size(), 1u);
        EXPECT_EQ(text(documents[0], "id"), documentID);
        EXPECT_EQ(text(documents[0], "name"), step.expected);
        // The document is queued again on each approval, yet one entry remains: a document that is
        // already waiting is not listed twice.
        EXPECT_EQ(knowledge->ingestion().queued(), (Queue{{documentID, true}}));
        // The list is searched without spinning the event loop first, so this also checks that the
        // reload has ended by the time approve() returns.
        const auto listed = std::find_if(knowledge->documents().begin(), knowledge->documents().end(),
                                         [&](const KnowledgeDocument& d) { return d.id == documentID; });
        // Must be fatal, since the next line dereferences the iterator.
        ASSERT_NE(listed, knowledge->documents().end());
        EXPECT_EQ(listed->name, step.expected);
    }
    // An edit of an approved record renames it too.
    await(store->edit(record, u"Migrate the ledger by May"_s, QString()));
    EXPECT_EQ(text(documentsAt(u"record:"_s + record.id).at(0), "name"), u"Action item: Migrate the ledger by May"_s);
}

// Eight entities are tied to a record's document in different ways, and rejecting the record must
// remove exactly the four that nothing else supports. The document is really indexed first, so
// that there are chunks and cached vectors to lose.
TEST_F(KnowledgeSyncTest, RejectingDeletesTheDocumentAndPrunesOnlyTheEntitiesItKeptAlive)
{
    *meetingActive = false;
    const MeetingRecord record = insert(
        sampleRecord(RecordKind::decision, u"Settle refunds through the ledger service"_s, RecordApproval::pending));
    await(store->approve(record));
    const QString documentID = text(documentsAt(u"record:"_s + record.id).at(0), "id");
    // The status alone is not enough. The worker must be idle as well, or it could still be
    // writing while the entities are replaced below.
    ASSERT_TRUE(spinUntil([&] {
        return documentStatus(documentID) == u"indexed"_s && !knowledge->ingestion().isWorking();
    })) << documentStatus(documentID).toStdString();
    const auto chunkRows = rows(u"SELECT id FROM document_chunks WHERE document_id = ?"_s, {documentID});
    ASSERT_FALSE(chunkRows.empty());
    const QString recordChunk = text(chunkRows.front(), "id");

    // Another document of the project, and the graph around both.
    const QString otherDocument = SampleRows::document(*db, projectID, folder.filePath(u"notes.txt"_s));
    const QString otherChunk = SampleRows::chunk(*db, otherDocument, projectID, u"Ledger notes"_s);
    // Gives the other document's chunk a vector too, as the counterpart that must still be found
    // after the rejection.
    embed(otherChunk);
    exec(u"DELETE FROM knowledge_entities WHERE project_id = ?"_s, {projectID}); // only what this test makes
    // This entity loses its sole mention, and the two on the next line lose their sole
    // relationship, which belongs to the document. None of the three was approved or rejected, so
    // all of them go.
    mention(entity(u"Mentioned only here"_s, u"proposed"_s), recordChunk);
    relate(entity(u"Related source"_s, u"auto"_s), entity(u"Related target"_s, u"proposed"_s), documentID);
    // An approved or rejected entity stays even with nothing left pointing at it. That does not
    // extend to its neighbours: "Linked to the rejected" goes, because its relationship disappears
    // with the document.
    mention(entity(u"Approved"_s, u"approved"_s), recordChunk);
    relate(entity(u"Rejected"_s, u"rejected"_s), entity(u"Linked to the rejected"_s, u"proposed"_s), documentID);
    // The mention in the other document's chunk keeps this entity. "User linked" has no mention at
    // all and survives through its relationship to this one, which hangs on no document.
    const QString elsewhere = entity(u"Mentioned elsewhere"_s, u"proposed"_s);
    mention(elsewhere, recordChunk);
    mention(elsewhere, otherChunk);
    relate(entity(u"User linked"_s, u"proposed"_s), elsewhere, std::nullopt); // a relationship of no document
    // This search also fills the cache while the chunk exists. Without it, the chunk's absence
    // after the rejection could simply come from a first load of the remaining rows.
    EXPECT_TRUE(cachedChunks().contains(recordChunk));

    // The record is read again because the local copy still says pending, while the stored one was
    // approved above.
    await(store->reject(*stored(record.id)));

    EXPECT_TRUE(documentsAt(u"record:"_s + record.id).empty());
    EXPECT_EQ(count(u"document_chunks WHERE document_id = '"_s + documentID + u"'"_s), 0);
    EXPECT_EQ(entityNames(),
              (QStringList{u"Approved"_s, u"Mentioned elsewhere"_s, u"Rejected"_s, u"User linked"_s}));
    // The vector cache no longer answers with the deleted chunk.
    EXPECT_FALSE(cachedChunks().contains(recordChunk));
    EXPECT_TRUE(cachedChunks().contains(otherChunk));
}

// This record never had a document, so the sync finds nothing to delete. It must still drop the
// project's cached vectors and prune its entities, which is shown with leftovers that have nothing
// to do with the record.
TEST_F(KnowledgeSyncTest, ANeverApprovedRecordBackToPendingStillInvalidatesAndPrunes)
{
    const QString fileDocument = SampleRows::document(*db, projectID, folder.filePath(u"gone.txt"_s));
    const QString chunk = SampleRows::chunk(*db, fileDocument, projectID, u"About to go"_s);
    embed(chunk);
    await(knowledge->load(projectID));
    // Loads the chunk into the vector cache; the test would prove nothing if it had never been
    // there.
    ASSERT_TRUE(cachedChunks().contains(chunk));
    exec(u"DELETE FROM knowledge_entities WHERE project_id = ?"_s, {projectID});
    // Of these three orphans only the first may go: the second is approved, and the third belongs
    // to a project the record is not part of.
    entity(u"Orphan"_s, u"proposed"_s);
    entity(u"Kept by the user"_s, u"approved"_s);
    entity(u"Other project's orphan"_s, u"proposed"_s, otherProjectID);
    // Plain SQL tells the knowledge store nothing, so its cache keeps the chunk until the sync
    // below invalidates it.
    exec(u"DELETE FROM documents WHERE id = ?"_s, {fileDocument}); // behind the index's back
    int listChanges = 0;
    QObject::connect(knowledge.get(), &KnowledgeStore::documentsChanged, [&] { ++listChanges; });

    const MeetingRecord record = insert(sampleRecord(RecordKind::requirement, u"Audit log"_s, RecordApproval::pending));
    await(store->moveBackToReview(record));

    EXPECT_FALSE(cachedChunks().contains(chunk));
    EXPECT_EQ(entityNames(), QStringList{u"Kept by the user"_s});
    // Pruning is limited to the record's own project, so the other project's orphan is still
    // counted.
    EXPECT_EQ(count(u"knowledge_entities WHERE project_id = '"_s + otherProjectID + u"'"_s), 1);
    EXPECT_GE(listChanges, 1); // the shown project reloads
    EXPECT_TRUE(knowledge->ingestion().queued().empty());
}

// Triggers make chosen writes fail. First no document can be inserted, which ends the sync of a
// record and the indexing of a meeting before anything is queued; then the launch's status reset
// fails, which must not stop the step after it.
TEST_F(KnowledgeSyncTest, FailedWritesAreSilentAndStopOnlyWhereTheyMust)
{
    await(knowledge->load(projectID));
    // RAISE(ABORT) fails the insert with an SQL error. Writes to other tables still work, so the
    // approval itself can be saved.
    exec(u"CREATE TRIGGER no_new_documents BEFORE INSERT ON documents BEGIN SELECT RAISE(ABORT, 'disk is full'); END"_s);
    const MeetingRecord record = insert(sampleRecord(RecordKind::decision, u"Ship it"_s, RecordApproval::pending));

    await(store->approve(record)); // the upsert fails: nothing is queued, nothing is shown
    EXPECT_TRUE(documentsAt(u"record:"_s + record.id).empty());
    EXPECT_TRUE(knowledge->ingestion().queued().empty());
    EXPECT_FALSE(knowledge->errorMessage());
    // The approval stands although its document could not be written: a failed sync does not undo
    // the review change.
    EXPECT_EQ(stored(record.id)->approval, RecordApproval::approved);

    const QString meetingID = meeting(2, u"Planning"_s);
    await(knowledge->indexMeeting(meetingID, projectID, u"Planning"_s));
    EXPECT_TRUE(documentsAt(u"meeting:"_s + meetingID).empty());
    EXPECT_TRUE(knowledge->ingestion().queued().empty());
    EXPECT_FALSE(knowledge->errorMessage());

    // A failed reset of cut-off documents does not keep the meetings out.
    exec(u"DROP TRIGGER no_new_documents"_s);
    const QString cutOff = SampleRows::document(*db, projectID, folder.filePath(u"cut.txt"_s));
    exec(u"UPDATE documents SET indexing_status = 'indexing' WHERE id = ?"_s, {cutOff});
    // This fires only for updates that set indexing_status. Inserts pass, so the meeting's
    // document can be created while the reset of the cut-off one is refused.
    exec(u"CREATE TRIGGER no_reset BEFORE UPDATE OF indexing_status ON documents "
         "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"_s);
    await(knowledge->resumeInterrupted());
    const auto meetingDocuments = documentsAt(u"meeting:"_s + meetingID);
    ASSERT_EQ(meetingDocuments.size(), 1u);
    // Only the meeting is queued. The cut-off document is missing because its reset failed, and
    // the meeting whose document could not be written earlier is picked up now.
    EXPECT_EQ(knowledge->ingestion().queued(), (Queue{{text(meetingDocuments[0], "id"), true}}));
    EXPECT_FALSE(knowledge->errorMessage());
}

// --- Meetings and the launch

TEST_F(KnowledgeSyncTest, IndexingAMeetingFindsOrMakesItsDocumentAndQueuesItWithForce)
{
    // With the meeting's project shown, the new document must also appear in the loaded list,
    // which is checked below without waiting.
    await(knowledge->load(projectID));
    const QString meetingID = meeting(3, u"Sprint review"_s);

    await(knowledge->indexMeeting(meetingID, projectID, u"Sprint review"_s));
    auto documents = documentsAt(u"meeting:"_s + meetingID);
    ASSERT_EQ(documents.size(), 1u);
    const QString documentID = text(documents[0], "id");
    EXPECT_EQ(text(documents[0], "name"), u"Sprint review"_s);
    EXPECT_EQ(text(documents[0], "kind"), u"meeting"_s);
    EXPECT_EQ(knowledge->ingestion().queued(), (Queue{{documentID, true}}));
    EXPECT_TRUE(std::any_of(knowledge->documents().begin(), knowledge->documents().end(),
                            [&](const KnowledgeDocument& d) { return d.id == documentID; }));

    // Again with another title: the same document, its name untouched.
    await(knowledge->indexMeeting(meetingID, projectID, u"Renamed elsewhere"_s));
    // The document is found again by its source, which contains the meeting's ID. Unlike a
    // record's document, it keeps its first name when the title passed in differs.
    documents = documentsAt(u"meeting:"_s + meetingID);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(text(documents[0], "id"), documentID);
    EXPECT_EQ(text(documents[0], "name"), u"Sprint review"_s);

    // Indexed from its transcript once the meeting is over.
    *meetingActive = false;
    // The held worker looks at the flag again every 20 ms, so it takes the waiting document soon
    // after the flag is cleared, with no second enqueue.
    ASSERT_TRUE(spinUntil([&] { return documentStatus(documentID) == u"indexed"_s; }))
        << documentStatus(documentID).toStdString();
    EXPECT_GT(count(u"document_chunks WHERE document_id = '"_s + documentID + u"'"_s), 0);
}

// One run of the launch test, with the indexing of meetings switched on or off.
struct ResumeCase {
    const char* name;
    bool indexMeetings;
    // Lets GoogleTest print the case's name in its messages instead of the bytes of the struct.
    friend void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }
};

class ResumeTest : public KnowledgeSyncTest, public ::testing::WithParamInterface<ResumeCase> {};

// Sets up documents and meetings in different states, runs the launch step once and compares the
// queue. The setting decides only whether unindexed meetings are added; unfinished documents are
// resumed in both cases.
TEST_P(ResumeTest, CutOffDocumentsAreQueuedBeforeUnindexedMeetingsAreAdded)
{
    preferences->setIndexMeetings(GetParam().indexMeetings);
    // Inserts a document and then overwrites its status, so a state such as "indexing" can be
    // staged without a worker having been cut off.
    const auto fileDocument = [&](const QString& project, const QString& name, const QString& status) {
        const QString id = SampleRows::document(*db, project, folder.filePath(name));
        exec(u"UPDATE documents SET indexing_status = ? WHERE id = ?"_s, {status, id});
        return id;
    };
    const QString pending = fileDocument(projectID, u"a.txt"_s, u"pending"_s);
    // This one lies in another project, and no project is loaded at all, so the launch has to look
    // across projects.
    const QString cutOff = fileDocument(otherProjectID, u"b.txt"_s, u"indexing"_s);
    fileDocument(projectID, u"c.txt"_s, u"indexed"_s);
    const QString spoken = meeting(2, u"Roadmap"_s);
    const QString silent = meeting(0, u"Nobody spoke"_s);
    const QString live = meeting(2, u"Still running"_s);
    // A meeting that is still active has to be left out, even though it was made with the same
    // count as "Roadmap".
    exec(u"UPDATE meetings SET status = 'active' WHERE id = ?"_s, {live});
    const QString known = meeting(2, u"Already knowledge"_s);
    const KnowledgeDocument knownDocument =
        await(KnowledgeRepository{db}.upsertMeetingDocument(projectID, known, u"Already knowledge"_s));
    // Without this status the document would count as unfinished and join the queue, which would
    // upset the count of two below.
    exec(u"UPDATE documents SET indexing_status = 'indexed' WHERE id = ?"_s, {knownDocument.id});

    await(knowledge->resumeInterrupted());

    EXPECT_EQ(documentStatus(cutOff), u"pending"_s);
    Queue queue = knowledge->ingestion().queued();
    // Must be fatal, because the next step copies two entries from the start of the queue.
    ASSERT_GE(queue.size(), 2u);
    // The unfinished documents first, in one call without force.
    Queue unfinished(queue.begin(), queue.begin() + 2);
    // The order of the two unfinished documents is not part of the rule, so both lists are sorted
    // before they are compared.
    std::sort(unfinished.begin(), unfinished.end());
    Queue expected{{pending, false}, {cutOff, false}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(unfinished, expected);
    const auto spokenDocuments = documentsAt(u"meeting:"_s + spoken);
    if (GetParam().indexMeetings) {
        ASSERT_EQ(spokenDocuments.size(), 1u);
        EXPECT_EQ(text(spokenDocuments[0], "name"), u"Roadmap"_s);
        // The first two entries are compared with themselves here, having been checked above. What
        // this adds is the third entry, the meeting with force, and the total of three.
        EXPECT_EQ(queue, (Queue{queue[0], queue[1], {text(spokenDocuments[0], "id"), true}}));
    } else {
        EXPECT_TRUE(spokenDocuments.empty());
        EXPECT_EQ(queue.size(), 2u);
    }
    EXPECT_TRUE(documentsAt(u"meeting:"_s + silent).empty());
    EXPECT_TRUE(documentsAt(u"meeting:"_s + live).empty());
    // The meeting that already had a document keeps that one and gets no second.
    EXPECT_EQ(documentsAt(u"meeting:"_s + known).size(), 1u);
}

// The label becomes the end of the test's name, so a failure shows whether the setting was on or
// off.
INSTANTIATE_TEST_SUITE_P(IndexMeetings, ResumeTest,
                         ::testing::Values(ResumeCase{"on", true}, ResumeCase{"off", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KnowledgeSyncTest, WithMeetingsNotIndexedAFinishedMeetingBecomesNothing)
{
    // Changed after the store was built, so the store has to look at the setting when a meeting is
    // handed over, not when it is constructed.
    preferences->setIndexMeetings(false);
    await(knowledge->load(projectID));
    const QString meetingID = meeting(3, u"Private call"_s);
    await(knowledge->indexMeeting(meetingID, projectID, u"Private call"_s));
    // Counts the whole table, not just this meeting's source, so a document under any other source
    // would fail the test too.
    EXPECT_EQ(count(u"documents"_s), 0);
    EXPECT_TRUE(knowledge->ingestion().queued().empty());
}

} // namespace
