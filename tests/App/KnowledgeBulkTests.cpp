// Deleting a project's knowledge and erasing all data through the composition
// root while the real ingestion service works: documents indexed with vectors
// and a graph from the fake language-model service, one document held in its
// graph extraction or its embeddings request.
#include "App/AppFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"

#include <QFile>

#include <map>

using namespace Qt::StringLiterals;

namespace {

using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;
using Counts = std::map<std::string, qint64>;

// A word found in no other text of these tests.
constexpr auto uniqueWord = "zephyrquartz";

// The rows a project owns, per table, by the statement that counts them.
const std::vector<std::pair<QString, QString>> projectTables = {
    {u"documents"_s, u"SELECT COUNT(*) AS n FROM documents WHERE project_id = ?"_s},
    {u"document_chunks"_s, u"SELECT COUNT(*) AS n FROM document_chunks WHERE project_id = ?"_s},
    {u"documents_fts"_s, u"SELECT COUNT(*) AS n FROM documents_fts WHERE project_id = ?"_s},
    {u"embeddings"_s, u"SELECT COUNT(*) AS n FROM embeddings e JOIN document_chunks c ON c.id = e.chunk_id "
                      "WHERE c.project_id = ?"_s},
    {u"knowledge_entities"_s, u"SELECT COUNT(*) AS n FROM knowledge_entities WHERE project_id = ?"_s},
    {u"knowledge_relationships"_s, u"SELECT COUNT(*) AS n FROM knowledge_relationships WHERE project_id = ?"_s},
    {u"entity_mentions"_s, u"SELECT COUNT(*) AS n FROM entity_mentions m JOIN knowledge_entities e "
                           "ON e.id = m.entity_id WHERE e.project_id = ?"_s},
    {u"ingestion_jobs"_s, u"SELECT COUNT(*) AS n FROM ingestion_jobs WHERE project_id = ?"_s},
    {u"meeting_records"_s, u"SELECT COUNT(*) AS n FROM meeting_records WHERE project_id = ?"_s},
    {u"meetings"_s, u"SELECT COUNT(*) AS n FROM meetings WHERE project_id = ?"_s},
    {u"transcript_segments"_s, u"SELECT COUNT(*) AS n FROM transcript_segments s JOIN meetings m "
                               "ON m.id = s.meeting_id WHERE m.project_id = ?"_s},
};

// The graph the language model proposes for any document but the held ones.
QByteArray graphAnswer()
{
    // The relationship repeats the two entity names exactly, so that both of its ends can be
    // matched. One answer thus supplies rows for the entity and the relationship tables alike.
    return FakeOpenAIServer::completion(
        uR"({"entities":[{"name":"Ledger Service","type":"Module","description":"books payments"},)"
        uR"({"name":"PostgreSQL","type":"Technology","description":"its store"}],)"
        uR"("relationships":[{"source":"Ledger Service","target":"PostgreSQL","type":"USES_TECHNOLOGY","confidence":0.9}]})"_s);
}

// These tests interrupt a working ingestion worker and then compare the database with what should
// remain. launch() seeds two projects and starts the root, indexAtlas() gives Atlas rows in the
// counted tables, and a document named "held" keeps the worker waiting on the fake service.
// Deleting, erasing or cancelling then has to stop that worker. rowsOf(), matches() and statuses()
// read the result straight from the database, while the store's own lists show what the page would
// display.
class KnowledgeBulkTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        openAI.setResponder(Route::embeddings, FakeOpenAIServer::deterministicEmbeddings());
        // A document whose name says "held" waits in its graph extraction until
        // the client gives up; every other one gets the graph at once.
        openAI.setResponder(Route::chatCompletions, [body = graphAnswer()](const FakeOpenAIServer::Request& request) {
            // Both conditions matter: the schema name limits the wait to graph extraction, so the
            // held document's embeddings are still answered. The 60 s delay is longer than the 30
            // s the tests wait, so an operation that merely waited for the answer would show up as
            // a very long run.
            if (request.schemaName() == u"graph_extraction"_s && request.body.contains("held"))
                return Answer::json(200, body, 60000ms);
            return Answer::json(200, body);
        });
    }

    // Settings and rows are prepared before makeRoot(), because the launch itself already acts on
    // them. Tests call this once, before they use env or the project ids.
    void launch()
    {
        prepareSetting(u"knowledge.aiGraphExtraction"_s, true);
        prepareDatabase([&](Database& db) {
            atlas = SampleRows::project(db, u"Atlas"_s);
            other = SampleRows::project(db, u"Other"_s);
            meeting = SampleRows::meeting(db, atlas, QDateTime::currentDateTimeUtc().addDays(-1));
            SampleRows::segment(db, meeting, 0, u"The Ledger Service keeps its books in PostgreSQL."_s);
            SampleRows::segment(db, meeting, 4000, u"We move the nightly export to Kubernetes."_s);
            // A summary is stored so that the delete has something to clear; the first test later
            // expects it to be null.
            await(db.execute(u"UPDATE meetings SET summary = 'Export moves.' WHERE id = ?"_s, {meeting}));
            // The record is inserted directly as approved, without going through the approval
            // step, so it has no document until indexAtlas() adds one.
            record = makeIdentifier();
            const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
            await(db.execute(u"INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, status, "
                             "approval_status, created_at, updated_at) VALUES (?, ?, ?, 'decision', "
                             "'Use PostgreSQL for the ledger', 'approved', 'approved', ?, ?)"_s,
                             {record, atlas, meeting, now, now}));
        });
        AppEnvironment::Setup s = setup();
        // The key comes from this function and not from a keyring. Without a key, documents would
        // be indexed for keywords only and the embeddings table would stay empty.
        s.readOpenAIKey = [] { return std::optional<QString>(u"sk-test-bulk"_s); };
        s.openAIBaseAddress = openAI.baseAddress();
        makeRoot(std::move(s));
        // The launch indexes the finished meeting; the tests start once the worker is idle.
        ASSERT_TRUE(spinUntil([&] { return !env->knowledge().ingestion().isWorking(); }, 30s));
    }

    // Writes the file and adds its document row, but does not queue it: the caller decides when
    // and in which order the worker gets it. Returns the document's id.
    QString file(const QString& projectID, const QString& name, const QString& text)
    {
        const QString path = folder.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
        // Closing flushes the text to disk before the document's row exists, so the worker cannot
        // read a half-written file.
        out.close();
        // The texts of these tests are ASCII, so the string's length equals the file's size in
        // bytes.
        return await(env->knowledge().repository().upsertDocument(projectID, path, DocumentKind::markdown, text.size())).id;
    }

    // The project's files, its meeting and its record, indexed with vectors and a graph.
    QStringList indexAtlas()
    {
        KnowledgeStore& knowledge = env->knowledge();
        const QStringList ids = {
            file(atlas, u"ledger.md"_s,
                 u"# Ledger\nThe Ledger Service books every payment in PostgreSQL. Code word "_s +
                     QString::fromLatin1(uniqueWord) + u".\n"_s),
            await(knowledge.repository().upsertMeetingDocument(atlas, meeting, u"Weekly sync"_s)).id,
            await(knowledge.repository().upsertRecordDocument(atlas, record, u"Decision: Use PostgreSQL for the ledger"_s)).id,
        };
        // All three kinds of source go in together: a file, a meeting and a record. The file alone
        // carries uniqueWord, which is why matches(uniqueWord) is 1 afterwards.
        knowledge.ingestion().enqueue(ids, false);
        EXPECT_TRUE(spinUntil([&] { return statuses(ids) == QStringList(ids.size(), u"indexed"_s); }, 30s))
            << statuses(ids).join(u',').toStdString();
        // "indexed" is stored before the graph: the worker's end says all is written.
        EXPECT_TRUE(spinUntil([&] { return !knowledge.ingestion().isWorking(); }));
        return ids;
    }

    // Gives one entry per id, in the order of the ids, so that a result can be compared with a
    // whole list. A deleted document reads "gone" and a null status reads as an empty string;
    // neither can be taken for "indexed".
    QStringList statuses(const QStringList& ids)
    {
        QStringList result;
        for (const QString& id : ids) {
            const auto found = rows(u"SELECT indexing_status FROM documents WHERE id = ?"_s, {id});
            result << (found.empty() ? u"gone"_s : found.front().text(u"indexing_status"_s).value_or(QString()));
        }
        return result;
    }

    // The counts form one map, so a single comparison covers all the listed tables and a failure
    // prints the table that differs. A count that cannot be read becomes -1, which no real count
    // equals.
    Counts rowsOf(const QString& projectID)
    {
        Counts counts;
        for (const auto& [table, sql] : projectTables)
            counts[table.toStdString()] = rows(sql, {projectID}).front().integer(u"n"_s).value_or(-1);
        return counts;
    }

    // Asks the full-text index itself, so it tells whether deleted text can still be found by
    // searching, which a plain row count does not show.
    qint64 matches(const char* word)
    {
        return rows(u"SELECT COUNT(*) AS n FROM documents_fts WHERE documents_fts MATCH ?"_s,
                    {QString::fromLatin1(word)})
            .front()
            .integer(u"n"_s)
            .value_or(-1);
    }

    // Waits until the held document's graph extraction has reached the service.
    bool extractionHeld()
    {
        // Looks through all requests received so far and therefore stays true once a held document
        // has arrived. It can signal only the first held document of a test.
        return spinUntil([&] {
            for (const FakeOpenAIServer::Request& request : openAI.requests())
                if (request.schemaName() == u"graph_extraction"_s && request.body.contains("held"))
                    return true;
            return false;
        }, 30s);
    }

    FakeOpenAIServer openAI;
    // The four ids are empty until launch() fills them.
    QString atlas;
    QString other;
    QString meeting;
    QString record;
};

TEST_F(KnowledgeBulkTest, deletingAProjectsKnowledgeLeavesNoRowOfItWhileOtherProjectsGoOnIndexing)
{
    launch();
    KnowledgeStore& knowledge = env->knowledge();
    indexAtlas();
    // Loading makes Atlas the shown project; the checks of documents() and graphCounts() at the
    // end depend on it.
    await(knowledge.load(atlas));
    const Counts before = rowsOf(atlas);
    for (const auto& [table, n] : before)
        ASSERT_GT(n, 0) << table << ": the test needs rows of every kind";
    ASSERT_GT(knowledge.graphCounts().entities, 0);
    ASSERT_EQ(matches(uniqueWord), 1);

    // One of its documents waits in its graph extraction, another project's are queued behind it.
    const QString held = file(atlas, u"held.md"_s, u"# Exports\nThe nightly export runs on Kubernetes.\n"_s);
    // The held document is queued alone and must reach the service before the others are queued.
    // This fixes the situation the delete meets: Atlas in work, the other project's documents
    // waiting.
    knowledge.ingestion().enqueue({held}, false);
    ASSERT_TRUE(extractionHeld());
    const QStringList others = {file(other, u"billing.md"_s, u"# Billing\nInvoices leave on the first.\n"_s),
                                file(other, u"refunds.md"_s, u"# Refunds\nRefunds take five days.\n"_s)};
    // The two flags differ on purpose. The document queued with true must still be run as a
    // "reindex" job after the delete, so the flag has to survive along with the queue entry.
    knowledge.ingestion().enqueue({others[0]}, true);
    knowledge.ingestion().enqueue({others[1]}, false);

    await(env->deleteProjectKnowledge(atlas));

    EXPECT_EQ(env->startupError(), std::nullopt);
    // The other project's documents are indexed in this run, each as it was queued.
    ASSERT_TRUE(spinUntil([&] { return statuses(others) == QStringList{u"indexed"_s, u"indexed"_s}; }, 30s))
        << statuses(others).join(u',').toStdString();
    // "indexed" is stored before the worker has finished with a document, so the job rows are read
    // only after it has become idle.
    ASSERT_TRUE(spinUntil([&] { return !knowledge.ingestion().isWorking(); }));
    EXPECT_EQ(rows(u"SELECT job_type FROM ingestion_jobs WHERE source_id = ? AND status = 'completed'"_s, {others[0]})
                  .front()
                  .text(u"job_type"_s),
              u"reindex"_s);

    // Starts from zero for each listed table and then exempts the two that the delete must keep.
    // From launch() these hold 1 meeting and 2 transcript segments, while documents, records and
    // jobs must all come to 0.
    Counts expected;
    for (const auto& [table, sql] : projectTables)
        expected[table.toStdString()] = 0;
    expected["meetings"] = before.at("meetings");
    expected["transcript_segments"] = before.at("transcript_segments");
    EXPECT_EQ(rowsOf(atlas), expected);
    EXPECT_EQ(matches(uniqueWord), 0);
    // The meeting row stays but loses its summary, so the row counts alone would not show this
    // part of the delete.
    EXPECT_EQ(rows(u"SELECT summary FROM meetings WHERE id = ?"_s, {meeting}).front().text(u"summary"_s), std::nullopt);
    // The two are billing.md and refunds.md.
    EXPECT_EQ(rowsOf(other).at("documents"), 2);

    // The shown project's page: nothing left, no graph.
    EXPECT_TRUE(knowledge.documents().empty());
    // A default-made GraphTotals stands for an empty graph, so the page's totals must have been
    // reset and not just the tables.
    EXPECT_EQ(knowledge.graphCounts(), KnowledgeStore::GraphTotals{});
    EXPECT_TRUE(knowledge.progress().isEmpty());
}

TEST_F(KnowledgeBulkTest, deletingTheShownProjectsKnowledgeClearsItsImportReport)
{
    launch();
    KnowledgeStore& knowledge = env->knowledge();
    // The import report belongs to the shown project, so Atlas is loaded before anything is
    // imported.
    await(knowledge.load(atlas));
    const QString path = folder.filePath(u"notes.md"_s);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("# Notes\nThe export runs nightly.\n");
    out.close();
    await(knowledge.importURLs({QUrl::fromLocalFile(path)}));
    ASSERT_EQ(knowledge.importMessage(), u"Added 1 file"_s);

    // Another project's knowledge: the shown project's report stays.
    await(env->deleteProjectKnowledge(other));
    // Other is not shown, so its delete must leave the report on the page alone.
    EXPECT_EQ(knowledge.importMessage(), u"Added 1 file"_s);

    // This time the deleted project is the shown one, and both its report and its document list
    // must be cleared.
    await(env->deleteProjectKnowledge(atlas));
    EXPECT_EQ(knowledge.importMessage(), std::nullopt);
    EXPECT_TRUE(knowledge.documents().empty());
}

TEST_F(KnowledgeBulkTest, aFailureInsideTheDeleteLeavesEveryRowAndIsShown)
{
    launch();
    KnowledgeStore& knowledge = env->knowledge();
    const QStringList ids = indexAtlas();
    await(knowledge.load(atlas));
    // The last statement of the delete fails, after the others have run.
    await(env->database()->execute(
        u"CREATE TRIGGER keep_summaries BEFORE UPDATE OF summary ON meetings BEGIN SELECT RAISE(ABORT, 'kept'); END"_s));
    // Taken after the trigger is in place and the worker is idle, so any later difference can come
    // only from the delete.
    const Counts before = rowsOf(atlas);

    await(env->deleteProjectKnowledge(atlas));

    // The trigger's text "kept" comes back through the SQL error into the message shown to the
    // user, which proves that the delete failed at the intended statement.
    EXPECT_EQ(env->startupError(), u"Could not delete project knowledge: SQL error: kept"_s);
    // Statements that ran before the failing update must have been rolled back with it; otherwise
    // some tables would count fewer rows than before.
    EXPECT_EQ(rowsOf(atlas), before);
    EXPECT_EQ(matches(uniqueWord), 1);
    // The page must still list the three documents of indexAtlas() and not be cleared ahead of a
    // delete that then fails.
    EXPECT_EQ(knowledge.documents().size(), std::size_t(ids.size()));
    // Ingestion is not left stopped.
    const QString later = file(atlas, u"later.md"_s, u"# Later\nAdded after the failed delete.\n"_s);
    // The delete has to stop the worker first, so its failure path must let it go again. A newly
    // queued document that gets indexed shows that it did.
    knowledge.ingestion().enqueue({later}, false);
    EXPECT_TRUE(spinUntil([&] { return statuses({later}) == QStringList{u"indexed"_s}; }, 30s));
}

TEST_F(KnowledgeBulkTest, erasingAllDataWhileADocumentIsIndexedLeavesNothingTheWorkerWrote)
{
    launch();
    KnowledgeStore& knowledge = env->knowledge();
    indexAtlas();
    const QString held = file(atlas, u"held.md"_s, u"# Exports\nThe Ledger Service exports to Kubernetes.\n"_s);
    knowledge.ingestion().enqueue({held}, false);
    // The erase must meet a worker in the middle of a document; with an idle worker the test would
    // show nothing about late writes.
    ASSERT_TRUE(extractionHeld());

    await(env->eraseAllData());
    EXPECT_EQ(env->startupError(), std::nullopt);
    // Checked right after the await, without spinning: the worker must have ended by the time the
    // erase reports its end.
    EXPECT_FALSE(knowledge.ingestion().isWorking());
    EXPECT_TRUE(knowledge.progress().isEmpty());

    // Also a moment later: nothing the worker had begun arrives after the erase.
    spinUntil([] { return false; }, 300ms);
    // These counts cover whole tables, not one project as in rowsOf(), because an erase leaves no
    // knowledge of any project.
    for (const char* table : {"documents", "document_chunks", "documents_fts", "embeddings", "knowledge_entities",
                              "knowledge_relationships", "entity_mentions", "ingestion_jobs", "meeting_records"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
    // Atlas and Other are gone, and the database holds one starting project again.
    EXPECT_EQ(projectNames(), QStringList{u"My First Project"_s});
}

TEST_F(KnowledgeBulkTest, cancellingAllWaitsForTheWorkerAndLeavesNoProgress)
{
    launch();
    KnowledgeStore& knowledge = env->knowledge();
    await(knowledge.load(atlas));
    // The number of requests the launch made is not fixed here, so the later checks count from it.
    const int launchRequests = openAI.requestCount(); // the launch's meeting indexing
    // Queued only after launch() has finished, so the launch's own embeddings requests cannot use
    // up this delayed answer.
    openAI.enqueue(Route::embeddings, Answer::json(200, QByteArray(), 60000ms)); // the vectors never come in time
    const QString id = file(atlas, u"notes.md"_s, u"# Notes\nThe export runs nightly.\n"_s);
    const QString next = file(atlas, u"next.md"_s, u"# Next\nThe import runs weekly.\n"_s);
    // Two documents are queued so that the cancel meets both cases: one in work and one still
    // waiting.
    knowledge.ingestion().enqueue({id, next}, false);
    ASSERT_TRUE(spinUntil([&] { return knowledge.progress().contains(id); }));
    // Progress alone could appear before anything is sent. Waiting for the request makes sure that
    // the worker is really held by the service when the cancel comes.
    ASSERT_TRUE(openAI.waitForRequests(launchRequests + 1, 30000ms));

    await(knowledge.cancelAll());

    EXPECT_FALSE(knowledge.ingestion().isWorking());
    EXPECT_TRUE(knowledge.ingestion().queued().empty());
    EXPECT_TRUE(knowledge.progress().isEmpty());
    // The interrupted document goes back to pending, just like the one that was never begun, so a
    // later run can take up both.
    EXPECT_EQ(statuses({id, next}), (QStringList{u"pending"_s, u"pending"_s}));
    // Requests are numbered from 0. If the launch made 3, they are 0 to 2 and the held one is
    // number 3, which is launchRequests itself.
    EXPECT_TRUE(openAI.waitForClientClose(launchRequests));
    spinUntil([] { return false; }, 300ms);
    EXPECT_TRUE(knowledge.progress().isEmpty());
    // The held request is still the last one: the cancelled worker neither tried again nor went on
    // to the second document.
    EXPECT_EQ(openAI.requestCount(), launchRequests + 1);
}

} // namespace
