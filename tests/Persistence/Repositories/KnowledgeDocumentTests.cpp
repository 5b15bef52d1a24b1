/*
 * Exercises the document and ingestion-job side of KnowledgeRepository against the fixture's
 * database. The tests put rows in place through the repository, through SampleRows or by raw SQL,
 * call the repository, and then check the returned values, the stored columns or both.
 * Asynchronous calls are wrapped in await, so one has finished before the next statement reads its
 * effect. The fixture's project owns rows by default, and a second project is added where a rule
 * must hold within one project or across several.
 */
#include "Persistence/Repositories/KnowledgeRepository.h"

#include "Core/Models/DateCoding.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

class KnowledgeDocumentTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // Runs first, because the repository and the sample project below both use the database
        // that the base fixture owns.
        DatabaseFixture::SetUp();
        repository = KnowledgeRepository{db};
        projectID = SampleRows::project(*db);
    }

    // A document row written directly, for rows the repository would never write.
    void insertRawDocument(const QString& id, const QString& name, const QString& kind, const QString& createdAt,
                           const QString& status = QStringLiteral("pending"))
    {
        // The source is built from the id, so id "B" gets "/docs/B" and rows with different ids
        // never share a source. Size, content hash and last-indexed time are left out on purpose,
        // which lets the listing test check what unset columns read as.
        exec(QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, "
                            "indexing_status, created_at) VALUES (?, ?, ?, 'file', ?, ?, ?, ?)"),
             {id, projectID, name, QStringLiteral("/docs/") + id, kind, status, createdAt});
    }

    // Reads the column directly instead of through the repository, so an unknown status cannot be
    // mapped to another one on the way. The id must exist, since front() on an empty result is
    // undefined; a NULL status comes back as an empty string.
    QString status(const QString& id)
    {
        return rows(QStringLiteral("SELECT indexing_status FROM documents WHERE id = ?"), {id})
            .front()
            .text(QStringLiteral("indexing_status"))
            .value_or(QString());
    }

    KnowledgeRepository repository;
    QString projectID;
};

} // namespace

// The first upsert creates the row, and the later ones must find it again by its normalised path.
// Their other arguments must then be ignored.
TEST_F(KnowledgeDocumentTests, AFileIsOneDocumentUnderEveryEquivalentSpelling)
{
    const KnowledgeDocument first = await(
        repository.upsertDocument(projectID, QStringLiteral("/home/ana/docs/guide.md"), DocumentKind::markdown, 120));
    EXPECT_EQ(first.sourceURI, "/home/ana/docs/guide.md");
    EXPECT_EQ(first.name, "guide.md");
    EXPECT_EQ(first.kind, DocumentKind::markdown);
    EXPECT_EQ(first.sizeBytes, 120);
    EXPECT_EQ(first.status, IndexingStatus::pending);
    EXPECT_EQ(await(repository.document(first.id)), first) << "the returned value is what is stored";
    // Moves the row off its initial status, so that an upsert that wrongly reset an existing
    // document to pending would show in the loop below.
    await(repository.setStatus(first.id, IndexingStatus::indexed, std::nullopt));

    // Each spelling reduces to /home/ana/docs/guide.md once "." steps, "dir/.." pairs and doubled
    // slashes are removed. For example, "/home/ana/docs/sub/../guide.md" loses "sub/..". None of
    // this needs the file to exist.
    const char* spellings[] = {
        "/home/ana/docs/guide.md",  "/home/ana/docs/./guide.md",      "/home/ana/docs/sub/../guide.md",
        "/home/ana//docs/guide.md", "/home/ana/../ana/docs/guide.md",
    };
    for (const char* spelling : spellings) {
        // The kind and the size differ from the stored ones deliberately: if the upsert overwrote
        // the row, it would read text and 999 instead of markdown and 120.
        const KnowledgeDocument again =
            await(repository.upsertDocument(projectID, QString::fromUtf8(spelling), DocumentKind::text, 999));
        EXPECT_EQ(again.id, first.id) << spelling;
        EXPECT_EQ(again.sizeBytes, 120) << "an existing document is returned unchanged: " << spelling;
        EXPECT_EQ(again.kind, DocumentKind::markdown) << spelling;
        EXPECT_EQ(again.status, IndexingStatus::indexed) << spelling;
    }
    EXPECT_EQ(count(QStringLiteral("documents")), 1);

    const QString otherProject = SampleRows::project(*db, QStringLiteral("Other"));
    // Same path, different project: the lookup for an existing document has to include the project
    // id, or this call would hand back the first project's row.
    const auto elsewhere = await(
        repository.upsertDocument(otherProject, QStringLiteral("/home/ana/docs/guide.md"), DocumentKind::markdown, 1));
    EXPECT_NE(elsewhere.id, first.id) << "a source is once per project, not once overall";
}

// Normalising is a matter of text and the current directory only. A link and its target are
// therefore two documents, while a relative and an absolute path to one file are the same
// document.
TEST_F(KnowledgeDocumentTests, RelativePathsAreMadeAbsoluteButLinksAreNotFollowed)
{
    const QString real = folder.filePath(QStringLiteral("notes.txt"));
    const QString link = folder.filePath(QStringLiteral("link.txt"));
    // The link needs a real target, so an empty file is created and closed before linking.
    QFile file(real);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(real, link));

    const auto byPath = await(repository.upsertDocument(projectID, real, DocumentKind::text, 0));
    const auto byLink = await(repository.upsertDocument(projectID, link, DocumentKind::text, 0));
    EXPECT_NE(byLink.id, byPath.id);
    // The stored source is the link's own cleaned path. Had the link been resolved, this would be
    // the path of notes.txt and the two ids would be equal.
    EXPECT_EQ(byLink.sourceURI, QDir::cleanPath(link));
    EXPECT_EQ(byLink.name, "link.txt");

    // The current directory belongs to the whole process, so it is remembered here and put back
    // before the final check; otherwise later tests would run inside this test's folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    const auto relative =
        await(repository.upsertDocument(projectID, QStringLiteral("notes.txt"), DocumentKind::text, 0));
    // Restored only after the upsert has been awaited, because the relative name has to be
    // resolved while the test folder is still current.
    QDir::setCurrent(previous);
    // "notes.txt" seen from the test folder is the same path as `real`, so the row made by the
    // first upsert is found.
    EXPECT_EQ(relative.id, byPath.id);
}

TEST_F(KnowledgeDocumentTests, ListIsByNameIgnoringCaseWithCountsAndDefaults)
{
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    // Inserted out of name order, and with mixed case: a plain byte-wise sort would give Alpha,
    // Gamma, beta, because capitals sort before small letters.
    insertRawDocument(QStringLiteral("B"), QStringLiteral("beta"), QStringLiteral("text"), now);
    insertRawDocument(QStringLiteral("A"), QStringLiteral("Alpha"), QStringLiteral("pdf"), now);
    insertRawDocument(QStringLiteral("C"), QStringLiteral("Gamma"), QStringLiteral("code"), now,
                      QStringLiteral("half-done"));
    // Chunks made by SampleRows come with an embedding, which is what separates these two from the
    // bare chunk written next.
    SampleRows::chunk(*db, QStringLiteral("B"), projectID, QStringLiteral("one"));
    SampleRows::chunk(*db, QStringLiteral("B"), projectID, QStringLiteral("two"));
    // A chunk written without an embedding. Document B then has three chunks of which two are
    // embedded, so the two counts cannot be mistaken for each other.
    exec(QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, token_count, "
                        "content_hash, created_at) VALUES ('bare', 'B', ?, 'three', 2, 1, 'h', ?)"),
         {projectID, now});
    // Another project's document never lists here.
    const QString other = SampleRows::project(*db, QStringLiteral("Other"));
    SampleRows::document(*db, other, QStringLiteral("/elsewhere"));

    const auto documents = await(repository.documents(projectID));
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[0].name, "Alpha");
    EXPECT_EQ(documents[1].name, "beta");
    EXPECT_EQ(documents[2].name, "Gamma");
    EXPECT_EQ(documents[1].chunkCount, 3);
    EXPECT_EQ(documents[1].embeddedCount, 2);
    EXPECT_EQ(documents[2].status, IndexingStatus::pending) << "an unknown status reads as pending";
    // The size, hash and index time were never written for this row: a missing size reads as 0,
    // while the other two stay unset.
    EXPECT_EQ(documents[0].sizeBytes, 0);
    EXPECT_FALSE(documents[0].contentHash);
    EXPECT_FALSE(documents[0].lastIndexedAt);
}

// A row whose kind or creation date cannot be read is dropped on its own; it neither fails the
// whole listing nor appears with a substituted value. Looking it up by id gives the same answer as
// an id that does not exist.
TEST_F(KnowledgeDocumentTests, DamagedRowsAreLeftOutAndNotFound)
{
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    struct Case {
        const char* id;
        const char* kind;
        QString createdAt;
    };
    // Two rows have a bad kind and two a bad date. "Markdown" is there because kinds are matched
    // exactly, so a capital letter is enough to make a kind unknown.
    const Case damaged[] = {
        {"unknown-kind", "spreadsheet", now},
        {"kind-in-other-case", "Markdown", now},
        {"bad-date", "text", QStringLiteral("yesterday")},
        {"empty-date", "text", QString()},
    };
    for (const Case& c : damaged)
        insertRawDocument(QString::fromUtf8(c.id), QString::fromUtf8(c.id), QString::fromUtf8(c.kind), c.createdAt);
    // The healthy row goes in after the damaged ones and must still be listed. Its mixed-case kind
    // also shows that "richText" is the stored spelling.
    insertRawDocument(QStringLiteral("good"), QStringLiteral("good"), QStringLiteral("richText"), now);

    const auto documents = await(repository.documents(projectID));
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].id, "good");
    EXPECT_EQ(documents[0].kind, DocumentKind::richText);
    for (const Case& c : damaged)
        EXPECT_FALSE(await(repository.document(QString::fromUtf8(c.id)))) << c.id;
    EXPECT_FALSE(await(repository.document(QStringLiteral("no-such-id"))));
}

// Documents that stand for meetings and records are keyed by a made-up source, "meeting:" or
// "record:" followed by the id. They differ on a repeated upsert: a meeting document keeps its
// first name, a record document takes the new one.
TEST_F(KnowledgeDocumentTests, MeetingAndRecordDocuments)
{
    const auto meeting =
        await(repository.upsertMeetingDocument(projectID, QStringLiteral("M1"), QStringLiteral("Kick-off")));
    EXPECT_EQ(meeting.sourceURI, "meeting:M1");
    EXPECT_EQ(meeting.kind, DocumentKind::meeting);
    const auto sameMeeting =
        await(repository.upsertMeetingDocument(projectID, QStringLiteral("M1"), QStringLiteral("Renamed")));
    EXPECT_EQ(sameMeeting.id, meeting.id);
    EXPECT_EQ(sameMeeting.name, "Kick-off") << "a meeting document is renamed only by its meeting";

    const auto record =
        await(repository.upsertRecordDocument(projectID, QStringLiteral("R1"), QStringLiteral("Use SQLite")));
    // Read by raw SQL, because these checks are about the stored spellings and not about what the
    // repository turns them into.
    const auto stored =
        rows(QStringLiteral("SELECT source_type, kind, size_bytes, source_uri FROM documents WHERE id = ?"),
             {record.id})
            .front();
    EXPECT_EQ(stored.text(QStringLiteral("source_type")), "record");
    EXPECT_EQ(stored.text(QStringLiteral("kind")), "record");
    EXPECT_EQ(stored.integer(QStringLiteral("size_bytes")), 0);
    EXPECT_EQ(stored.text(QStringLiteral("source_uri")), "record:R1");
    EXPECT_EQ(rows(QStringLiteral("SELECT source_type FROM documents WHERE id = ?"), {meeting.id})
                  .front()
                  .text(QStringLiteral("source_type")),
              "meeting");

    const auto renamed =
        await(repository.upsertRecordDocument(projectID, QStringLiteral("R1"), QStringLiteral("Use SQLite with WAL")));
    EXPECT_EQ(renamed.id, record.id);
    EXPECT_EQ(renamed.name, "Use SQLite with WAL");
    // Reads the row again, so the new name is known to be stored and not merely set on the
    // returned value.
    EXPECT_EQ(await(repository.document(record.id))->name, "Use SQLite with WAL");

    // Deleting a record's document reaches every project.
    const QString other = SampleRows::project(*db, QStringLiteral("Other"));
    // The same record id under a second project. The deletion below is given no project, so it has
    // to match on the record's source alone.
    await(repository.upsertRecordDocument(other, QStringLiteral("R1"), QStringLiteral("Copy")));
    await(repository.deleteRecordDocument(QStringLiteral("R1")));
    // Of everything created in this test only the meeting document is left, which also shows that
    // the record deletion does not touch other kinds of source.
    EXPECT_EQ(count(QStringLiteral("documents")), 1);
    EXPECT_TRUE(await(repository.document(meeting.id)));
}

// Two documents with one chunk each, so that after one deletion each table must hold exactly one
// row. A count of 2 would mean leftovers, and 0 would mean the other document was hit too.
TEST_F(KnowledgeDocumentTests, DeletingADocumentTakesItsChunksFullTextAndVectors)
{
    const QString keep = SampleRows::document(*db, projectID, QStringLiteral("/keep"));
    const QString drop = SampleRows::document(*db, projectID, QStringLiteral("/drop"));
    SampleRows::chunk(*db, keep, projectID, QStringLiteral("kept words"));
    SampleRows::chunk(*db, drop, projectID, QStringLiteral("dropped words"));
    await(repository.deleteDocument(drop));
    // Deleting an id that does not exist has to pass quietly: a throw here would fail the test,
    // and the counts below would show any row it removed.
    await(repository.deleteDocument(QStringLiteral("no-such-id")));
    EXPECT_EQ(count(QStringLiteral("documents")), 1);
    EXPECT_EQ(count(QStringLiteral("document_chunks")), 1);
    EXPECT_EQ(count(QStringLiteral("embeddings")), 1);
    EXPECT_EQ(count(QStringLiteral("documents_fts")), 1);
}

TEST_F(KnowledgeDocumentTests, SetStatusTouchesOnlyStatusAndMessage)
{
    const QString id = SampleRows::document(*db, projectID, QStringLiteral("/a"));
    // Gives the columns that must not change recognisable values. 'then' is no real time, so any
    // rewrite of last_indexed_at would be noticed in the raw text.
    exec(QStringLiteral(
             "UPDATE documents SET content_hash = 'h', size_bytes = 7, last_indexed_at = 'then' WHERE id = ?"),
         {id});
    await(repository.setStatus(id, IndexingStatus::failed, QStringLiteral("Could not read the file.")));
    auto row = rows(QStringLiteral("SELECT * FROM documents WHERE id = ?"), {id}).front();
    EXPECT_EQ(row.text(QStringLiteral("indexing_status")), "failed");
    EXPECT_EQ(row.text(QStringLiteral("error_message")), "Could not read the file.");
    EXPECT_EQ(row.text(QStringLiteral("content_hash")), "h");
    EXPECT_EQ(row.integer(QStringLiteral("size_bytes")), 7);
    EXPECT_EQ(row.text(QStringLiteral("last_indexed_at")), "then");

    // Passing no message clears the earlier one to NULL, so an old failure text does not stay
    // beside a later status.
    await(repository.setStatus(id, IndexingStatus::keywordOnly, std::nullopt));
    row = rows(QStringLiteral("SELECT * FROM documents WHERE id = ?"), {id}).front();
    EXPECT_EQ(row.text(QStringLiteral("indexing_status")), "keyword_only");
    EXPECT_TRUE(row.value(QStringLiteral("error_message")).isNull());
}

TEST_F(KnowledgeDocumentTests, ResetInterruptedReturnsUnfinishedWorkAndRequeuesIt)
{
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    // One row for each status, with the id as a short label. Only "P" and "I" count as unfinished.
    const std::pair<const char*, const char*> documents[] = {
        {"P", "pending"}, {"I", "indexing"}, {"D", "indexed"}, {"F", "failed"}, {"K", "keyword_only"},
    };
    for (const auto& [id, state] : documents)
        insertRawDocument(QString::fromUtf8(id), QString::fromUtf8(id), QStringLiteral("text"), now,
                          QString::fromUtf8(state));

    QStringList ids = await(repository.resetInterrupted());
    // Sorted before comparing, so that the test does not depend on the order in which the ids are
    // returned.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"I", "P"}));
    // Indexing goes back to pending, so that the work starts again. The row that was already
    // pending is returned as well, although its status does not change.
    EXPECT_EQ(status(QStringLiteral("I")), "pending");
    EXPECT_EQ(status(QStringLiteral("P")), "pending");
    EXPECT_EQ(status(QStringLiteral("D")), "indexed");
    EXPECT_EQ(status(QStringLiteral("F")), "failed");
}

TEST_F(KnowledgeDocumentTests, UnindexedMeetingsAreFinishedTranscribedAndWithoutADocumentAnywhere)
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QString other = SampleRows::project(*db, QStringLiteral("Other"));
    struct Case {
        const char* status;
        bool segments;
        bool documentElsewhere;
        bool listed;
    };
    // The first two rows meet every condition. Each of the others breaks just one: the meeting is
    // still active, it has no segments, or a document for it already exists.
    const Case cases[] = {
        {"completed", true, false, true},   {"interrupted", true, false, true}, {"active", true, false, false},
        {"completed", false, false, false}, {"completed", true, true, false},
    };
    // Meeting ids are made up at run time, so the expected ones are collected while the rows are
    // written.
    QStringList expected;
    for (const Case& c : cases) {
        const QString meeting = SampleRows::meeting(*db, projectID, start, QString::fromUtf8(c.status));
        if (c.segments)
            SampleRows::segment(*db, meeting);
        if (c.documentElsewhere)
            await(repository.upsertMeetingDocument(other, meeting, QStringLiteral("Meeting")));
        if (c.listed)
            expected << meeting;
    }

    QStringList listed;
    // The document in the last case belongs to another project than the meeting, yet it keeps the
    // meeting off this list: the check for an existing document ignores the project.
    for (const auto& meeting : await(repository.unindexedMeetings())) {
        EXPECT_EQ(meeting.projectID, projectID);
        EXPECT_EQ(meeting.title, "Meeting");
        listed << meeting.meetingID;
    }
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
}

TEST_F(KnowledgeDocumentTests, JobsAreClosedAndOnlyTheNewest2000Kept)
{
    const QString document = SampleRows::document(*db, projectID, QStringLiteral("/a"));
    std::vector<SQLStatement> older;
    // Ten days back plus at most 1999 seconds keeps all the old jobs well before the one started
    // now. The one-second steps give each its own creation time, so there is exactly one oldest
    // row.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-10);
    for (int i = 0; i < 2000; ++i) {
        const QString created = DateCoding::string(base.addSecs(i));
        older.push_back({QStringLiteral("INSERT INTO ingestion_jobs (id, project_id, source_id, job_type, status, "
                                        "created_at, updated_at) VALUES (?, ?, ?, 'index', 'done', ?, ?)"),
                         {QStringLiteral("old-%1").arg(i), projectID, document, created, created}});
    }
    // Written as one batch, which fills the table to 2000 rows before the repository adds its own.
    await(db->executeBatch(std::move(older)));

    // This is row 2001, one more than may stay.
    const QString job = await(repository.startJob(projectID, document, QStringLiteral("reindex")));
    auto row = rows(QStringLiteral("SELECT * FROM ingestion_jobs WHERE id = ?"), {job}).front();
    EXPECT_EQ(row.text(QStringLiteral("status")), "running");
    EXPECT_EQ(row.real(QStringLiteral("progress")), 0.0);
    EXPECT_EQ(row.text(QStringLiteral("job_type")), "reindex");
    EXPECT_EQ(row.text(QStringLiteral("source_id")), document);
    // A job that has just been started carries one and the same time in both columns.
    EXPECT_EQ(row.text(QStringLiteral("created_at")), row.text(QStringLiteral("updated_at")));

    await(repository.finishJob(job, QStringLiteral("failed"), QStringLiteral("No text found.")));
    row = rows(QStringLiteral("SELECT * FROM ingestion_jobs WHERE id = ?"), {job}).front();
    EXPECT_EQ(row.text(QStringLiteral("status")), "failed");
    // Progress goes to 1 even though the job failed: it says that the job is over, not that it
    // succeeded.
    EXPECT_EQ(row.real(QStringLiteral("progress")), 1.0);
    EXPECT_EQ(row.text(QStringLiteral("error_message")), "No text found.");
    EXPECT_EQ(count(QStringLiteral("ingestion_jobs")), 2000);
    EXPECT_TRUE(rows(QStringLiteral("SELECT id FROM ingestion_jobs WHERE id = 'old-0'")).empty())
        << "the oldest row by creation time goes";
    // Together with the missing 'old-0', this shows that exactly one row was trimmed and that it
    // was taken from the oldest end.
    EXPECT_FALSE(rows(QStringLiteral("SELECT id FROM ingestion_jobs WHERE id = 'old-1'")).empty());
}
