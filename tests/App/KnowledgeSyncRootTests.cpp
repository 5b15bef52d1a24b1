// Meetings and records reaching the knowledge base through the composition root:
// the meeting-finished steps, the launch's resumption and the record hand-over
// to the knowledge store. No OpenAI key: documents are indexed for keywords.
#include "App/AppFixture.h"

#include "Core/Models/Identifier.h"
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"
#include "support/FakeOpenAIServer.h"

using namespace Qt::StringLiterals;

namespace {

// The tests write meetings and records into the database, trigger the step that should create a
// document, and look that document up by its source, "meeting:" or "record:" followed by the id.
// The worker then runs on its own, so finishedIndexing() is polled before a final status is
// checked.
class KnowledgeSyncRootTests : public AppFixture {
protected:
    // Needs a made root, since it writes through the root's database. It creates no document: that
    // is left to the step under test. With 3 segments, their times are 0, 1000 and 2000.
    QString addMeeting(const QString& projectID, const QString& title, int segments)
    {
        const QString id =
            SampleRows::meeting(*env->database(), projectID, QDateTime::currentDateTimeUtc().addSecs(-600));
        await(env->database()->execute(u"UPDATE meetings SET title = ? WHERE id = ?"_s, {title, id}));
        for (int i = 0; i < segments; ++i)
            SampleRows::segment(*env->database(), id, i * 1000, u"We settle refunds through the ledger, part %1."_s.arg(i));
        return id;
    }

    // Returns all rows with this source and not just the first, so that a test can also see a
    // duplicate or a missing document.
    std::vector<SQLRow> documentsAt(const QString& source)
    {
        return rows(u"SELECT id, project_id, name, kind, indexing_status FROM documents WHERE source_uri = ?"_s,
                    {source});
    }
    QString field(const SQLRow& row, const char* column) { return row.text(QString::fromLatin1(column)).value_or(u""_s); }

    // Any status other than pending and indexing counts as an end, so "missing" and "keyword_only"
    // do too. Tests that need a certain outcome check the status afterwards. A document without a
    // row is not finished.
    bool finishedIndexing(const QString& documentID)
    {
        const auto found = rows(u"SELECT indexing_status FROM documents WHERE id = ?"_s, {documentID});
        if (found.empty())
            return false;
        const QString status = field(found.front(), "indexing_status");
        return status != u"pending"_s && status != u"indexing"_s;
    }

    FakeOpenAIServer openAI;
};

// One row of the table below: the setting and the meeting's state going in, the document's name
// coming out. The name also becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct FinishedCase {
    const char* name;
    bool indexMeetings;
    bool stored;           // the meeting exists in the database
    const char* title;     // its stored title
    const char* expected;  // the document's name; null: no document
    // Lets a failure show the case's name instead of the raw bytes of the struct.
    friend void PrintTo(const FinishedCase& c, std::ostream* out) { *out << c.name; }
};

class MeetingFinishedTest : public KnowledgeSyncRootTests, public ::testing::WithParamInterface<FinishedCase> {};

TEST_P(MeetingFinishedTest, AFinishedMeetingBecomesADocumentOfItsProject)
{
    const FinishedCase c = GetParam();
    // Stored before makeRoot(), so that the root starts with the setting already in place.
    prepareSetting(u"knowledge.indexMeetings"_s, c.indexMeetings);
    makeRoot();
    const QString projectID = env->projects().projects().front().id;
    // The notFound case uses a fresh id without a row; its document must appear all the same,
    // under the fallback name.
    const QString meetingID = c.stored ? addMeeting(projectID, QString::fromUtf8(c.title), 3) : makeIdentifier();

    // The steps the session's onMeetingFinished starts.
    await(env->meetingFinished(meetingID, projectID));

    // With meeting indexing off, the finished steps must add no document at all, so the whole
    // table is counted.
    if (!c.expected) {
        EXPECT_EQ(count(u"documents"_s), 0);
        return;
    }
    ASSERT_EQ(documentsAt(u"meeting:"_s + meetingID).size(), 1u);
    const SQLRow document = documentsAt(u"meeting:"_s + meetingID).front();
    EXPECT_EQ(field(document, "project_id"), projectID);
    EXPECT_EQ(field(document, "name"), QString::fromUtf8(c.expected));
    EXPECT_EQ(field(document, "kind"), u"meeting"_s);
    const QString documentID = field(document, "id");
    // The worker takes it at once (no meeting runs); without a key it is indexed for keywords.
    ASSERT_TRUE(spinUntil([&] { return finishedIndexing(documentID); }));
    if (c.stored) {
        // Started by the session as it ends a meeting: meeting id first, project id second.
        const QString second = addMeeting(projectID, u"Second"_s, 1);
        // The callback is not awaited here, unlike meetingFinished() above, so the document is
        // waited for. Both arguments are strings and could be swapped unnoticed; the project check
        // below would catch that.
        env->session().onMeetingFinished(second, projectID);
        ASSERT_TRUE(spinUntil([&] { return !documentsAt(u"meeting:"_s + second).empty(); }));
        EXPECT_EQ(field(documentsAt(u"meeting:"_s + second).front(), "project_id"), projectID);
        // The fixture sets up no key, so the meeting ends as "keyword_only" and not as "indexed".
        EXPECT_EQ(field(documentsAt(u"meeting:"_s + meetingID).front(), "indexing_status"), u"keyword_only"_s);
        // The inner quotes are part of the full-text query and make the word a quoted term. A hit
        // shows that the segments' text, and not just the title, was indexed.
        const QStringList found = await(env->knowledge().repository().keywordSearch(projectID, u"\"ledger\""_s, 10));
        EXPECT_FALSE(found.isEmpty());
    }
}

// A title of one space counts as blank and gives "Meeting", the same name as for a meeting that is
// not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingFinishedTest,
    ::testing::Values(FinishedCase{"titled", true, true, "Refund review", "Refund review"},
                      FinishedCase{"blankTitle", true, true, " ", "Meeting"},
                      FinishedCase{"notFound", true, false, "", "Meeting"},
                      FinishedCase{"meetingsNotIndexed", false, true, "Refund review", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KnowledgeSyncRootTests, ALaunchResumesCutOffDocumentsAndIndexesFinishedMeetings)
{
    QString projectID;
    QString cutOff;
    QString meetingID;
    prepareDatabase([&](Database& db) {
        projectID = SampleRows::project(db, u"Payments"_s);
        // The file is never written, so the worker finds nothing at this path and must end with
        // "missing".
        cutOff = SampleRows::document(db, projectID, folder.filePath(u"vanished.txt"_s));
        // This is the state a document is left in when the program stops while working on it.
        // Without the resumption no worker would take it up again.
        await(db.execute(u"UPDATE documents SET indexing_status = 'indexing' WHERE id = ?"_s, {cutOff}));
        meetingID = SampleRows::meeting(db, projectID, QDateTime::currentDateTimeUtc().addDays(-1));
        SampleRows::segment(db, meetingID, 0, u"The ledger closes at noon."_s);
    });

    makeRoot();

    // Launch awaits the resumption: the meeting's document exists once it has ended.
    const auto documents = documentsAt(u"meeting:"_s + meetingID);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(field(documents.front(), "project_id"), projectID);
    // Both are worked on in this run: the file is gone, the meeting has its text.
    ASSERT_TRUE(spinUntil([&] { return finishedIndexing(cutOff) && finishedIndexing(field(documents.front(), "id")); }));
    EXPECT_EQ(field(rows(u"SELECT indexing_status FROM documents WHERE id = ?"_s, {cutOff}).front(), "indexing_status"),
              u"missing"_s);
}

TEST_F(KnowledgeSyncRootTests, ApprovingAndRejectingARecordKeepsItsDocumentInStep)
{
    makeRoot();
    const QString projectID = env->projects().projects().front().id;
    MeetingRecord record;
    record.id = makeIdentifier();
    record.projectID = projectID;
    record.kind = RecordKind::requirement;
    record.title = u"Refunds settle within five days"_s;
    record.status = u"open"_s;
    record.createdAt = QDateTime::currentDateTimeUtc();
    record.updatedAt = record.createdAt;
    await(env->intelligence().repository().replacePendingRecords(makeIdentifier(), {record}));

    // The record is pending up to here; approving it is what creates its document.
    await(env->intelligence().approve(record));
    const auto documents = documentsAt(u"record:"_s + record.id);
    ASSERT_EQ(documents.size(), 1u);
    // The document's name is the record's kind, a colon and the title.
    EXPECT_EQ(field(documents.front(), "name"), u"Requirement: Refunds settle within five days"_s);
    EXPECT_EQ(field(documents.front(), "project_id"), projectID);
    // Waiting for the end of indexing means that the rejection meets a finished document and not
    // one in work.
    ASSERT_TRUE(spinUntil([&] { return finishedIndexing(field(documents.front(), "id")); }));

    record.approval = RecordApproval::approved;
    await(env->intelligence().reject(record));
    // A rejected record must leave no document behind, or its text could still be found as
    // knowledge.
    EXPECT_TRUE(documentsAt(u"record:"_s + record.id).empty());
}

TEST_F(KnowledgeSyncRootTests, QuittingWhileAMeetingIsIndexedLeavesItToTheNextLaunch)
{
    QString meetingID;
    // Without graph extraction the worker sends only embeddings requests, so request number 0 is
    // the held one.
    prepareSetting(u"knowledge.aiGraphExtraction"_s, false);
    prepareDatabase([&](Database& db) {
        const QString projectID = SampleRows::project(db, u"Payments"_s);
        meetingID = SampleRows::meeting(db, projectID, QDateTime::currentDateTimeUtc().addDays(-1));
        SampleRows::segment(db, meetingID, 0, u"The ledger closes at noon."_s);
    });
    // The first embeddings request is answered only after a minute; later ones at once.
    openAI.enqueue(FakeOpenAIServer::Route::embeddings, FakeOpenAIServer::Answer::json(200, QByteArray(), 60000ms));
    // The answer queued above serves one request; after that the responder answers, which lets the
    // second launch succeed.
    openAI.setResponder(FakeOpenAIServer::Route::embeddings, FakeOpenAIServer::deterministicEmbeddings());
    // Each launch consumes its setup, so a new one is built for each of the two roots.
    const auto withKey = [&] {
        AppEnvironment::Setup s = setup();
        s.readOpenAIKey = [] { return std::optional<QString>(u"sk-test-quit"_s); };
        s.openAIBaseAddress = openAI.baseAddress();
        return s;
    };

    makeRoot(withKey()); // the launch queues the meeting; its vectors are held
    // Once the request has arrived, the worker is known to be in the middle of the meeting when
    // the root is destroyed.
    ASSERT_TRUE(openAI.waitForRequests(1, 30000ms));
    const QString documentID = field(documentsAt(u"meeting:"_s + meetingID).at(0), "id");
    env.reset(); // quits: the worker is stopped before the database and the log end
    // The held answer would take a minute. The closed connection shows that quitting gave up the
    // request and did not wait for it.
    EXPECT_TRUE(openAI.waitForClientClose(0));

    // The second root opens the same database and has to find the unfinished document there by
    // itself; the test queues nothing.
    makeRoot(withKey());
    ASSERT_TRUE(spinUntil([&] { return finishedIndexing(documentID); }, 30s));
    EXPECT_EQ(field(documentsAt(u"meeting:"_s + meetingID).at(0), "indexing_status"), u"indexed"_s);
    // The second launch must finish the existing document and not add another for the same
    // meeting.
    EXPECT_EQ(documentsAt(u"meeting:"_s + meetingID).size(), 1u);
}

} // namespace
