/*
 * Tests the migration steps and the schema they build by running them on real SQLite databases.
 * Tests on the fixture start from a database already migrated to the current version and fill it
 * through small insert helpers; the upgrade tests open databases of their own that are empty, half
 * migrated, newer or damaged, and run the steps on those. Many of the later tests depend on the
 * triggers and cascades that keep documents, chunks, full-text rows and records in step with their
 * parents. The version number and the schema's names are written out here, so adding a step means
 * changing them too.
 */
#include "Core/Models/DateCoding.h"
#include "support/DatabaseFixture.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

// One fixed time for the rows the helpers insert, so no result depends on the clock.
const QString now = QStringLiteral("2026-12-01T10:00:00.000");

// Each helper inserts a row with plain values for whatever its arguments leave out. Foreign keys
// are enforced, so parents come first: a project before its meetings and documents, a document
// before its chunks.
class SchemaTest : public DatabaseFixture {
protected:
    QSet<QString> names(const QString& type)
    {
        QSet<QString> result;
        // In LIKE an underscore stands for one character, so the last pattern needs something
        // after "documents_fts". It drops the full-text index's inner tables, such as
        // documents_fts_data, and keeps documents_fts itself. The pattern for sqlite_ drops the
        // indexes SQLite makes for keys.
        for (const SQLRow& row : rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE "
                                                     "'sqlite_%' AND name NOT LIKE 'documents_fts_%'"),
                                      {type}))
            result.insert(*row.text("name"));
        return result;
    }

    void addProject(const QString& id)
    {
        exec("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)", {id, "P " + id, now, now});
    }
    void addMeeting(const QString& id, const QString& project)
    {
        exec("INSERT INTO meetings (id, project_id, title, language, started_at, status, transcription_provider, "
             "created_at) VALUES (?, ?, ?, 'en', ?, 'completed', 'deepgram', ?)",
             {id, project, "Meeting " + id, now, now});
    }
    void addDocument(const QString& id, const QString& project, const QString& name, const QString& uri)
    {
        exec("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, created_at) "
             "VALUES (?, ?, ?, 'file', ?, 'text', ?)",
             {id, project, name, uri, now});
    }
    // The chunks share index 0 and the hash 'h', which the schema permits: one test adds fifty of
    // them to a single document. A section left out is stored as NULL, which shows in the
    // full-text title.
    void addChunk(const QString& id, const QString& document, const QString& project, const QString& content,
                  const SQLValue& section = SQLValue::null())
    {
        exec("INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, token_count, "
             "section_title, content_hash, created_at) VALUES (?, ?, ?, ?, 0, 1, ?, 'h', ?)",
             {id, document, project, content, section, now});
    }
    // The approval value decides whether the record outlives its meeting.
    void addRecord(const QString& id, const QString& project, const QString& meeting, const QString& approval)
    {
        exec("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, status, approval_status, "
             "created_at, updated_at) VALUES (?, ?, ?, 'decision', 'T', 'agreed', ?, ?, ?)",
             {id, project, meeting, approval, now, now});
    }
    // The argument is a full-text query and follows that syntax, so a plain word matches whole
    // terms and not parts of them.
    std::vector<SQLRow> fts(const QString& match)
    {
        return rows("SELECT chunk_id, title FROM documents_fts WHERE documents_fts MATCH ?", {match});
    }
};

} // namespace

TEST_F(SchemaTest, ANewFileReachesTheCurrentVersionWithTheWholeSchema)
{
    EXPECT_EQ(await(db->userVersion()), 9);
    // The sets must be equal, so a table that is new fails here just as a missing one does; the
    // same goes for the indexes and triggers below.
    EXPECT_EQ(names("table"),
              (QSet<QString>{"projects", "settings", "meetings", "transcript_segments", "ai_interactions", "documents",
                             "document_chunks", "documents_fts", "embeddings", "ingestion_jobs", "knowledge_entities",
                             "knowledge_relationships", "entity_mentions", "meeting_records", "api_usage"}));
    EXPECT_EQ(names("index"),
              (QSet<QString>{"idx_projects_status", "idx_meetings_project_started", "idx_meetings_status",
                             "idx_segments_meeting_time", "idx_ai_interactions_project", "idx_ai_interactions_meeting",
                             "idx_documents_project", "idx_documents_hash", "idx_chunks_document", "idx_chunks_project",
                             "idx_chunks_hash", "idx_embeddings_model", "idx_jobs_project",
                             "idx_entities_project_name", "idx_relationships_source", "idx_relationships_target",
                             "idx_relationships_project", "idx_mentions_chunk", "idx_records_project",
                             "idx_records_meeting", "idx_records_source_segment", "idx_api_usage_created",
                             "idx_records_supersedes", "idx_documents_source_uri", "idx_relationships_document"}));
    EXPECT_EQ(names("trigger"),
              (QSet<QString>{"document_chunks_fts_insert", "document_chunks_fts_delete", "meetings_delete_knowledge",
                             "meetings_rename_knowledge", "meetings_delete_records",
                             "meeting_records_delete_knowledge"}));

    // Column order of a table that grew over several steps.
    QStringList columns;
    // Rows come in column order. A column added by ALTER TABLE goes to the end, which is why
    // summary_model and summary_generated_at stand after created_at. An INSERT without a column
    // list depends on this order.
    for (const SQLRow& row : rows("PRAGMA table_info(meetings)"))
        columns << *row.text("name");
    EXPECT_EQ(columns, (QStringList{"id", "project_id", "title", "language", "started_at", "ended_at", "status",
                                    "transcription_provider", "summary", "summary_original", "created_at",
                                    "summary_model", "summary_generated_at"}));

    // Migrating again runs no step and still passes the integrity check.
    await(db->migrate(Migrations::all()));
    EXPECT_EQ(await(db->userVersion()), 9);
}

TEST(SchemaUpgrade, AVersionFiveFileRunsOnlyTheLaterSteps)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("old.sqlite");
    {
        Database old(path);
        // Takes the first five entries as versions 1 to 5, so it relies on the list being in
        // version order; the version check below confirms the result.
        std::vector<Migration> firstFive(Migrations::all().begin(), Migrations::all().begin() + 5);
        await(old.migrate(firstFive));
        EXPECT_EQ(await(old.userVersion()), 5);
        // The segment is inserted without a channel, a column the later steps bring. After the
        // upgrade this old row must read "remote".
        await(old.executeScript(
            "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('P', 'P', 'x', 'x');"
            "INSERT INTO meetings (id, project_id, title, language, started_at, status, transcription_provider, "
            "created_at) VALUES ('M', 'P', 'M', 'en', 'x', 'completed', 'd', 'x');"
            "INSERT INTO transcript_segments (id, meeting_id, text, language, start_time_ms, end_time_ms, created_at) "
            "VALUES ('S', 'M', 'hello', 'en', 0, 1, 'x');"));
    }
    // The old connection was closed with its block, so this one sees the file as a newly started
    // program would.
    Database db(path);
    // Steps 1-5 would fail if run again (their tables exist), so success shows they were skipped.
    await(db.migrate(Migrations::all()));
    EXPECT_EQ(await(db.userVersion()), 9);
    EXPECT_EQ(await(db.query("SELECT channel FROM transcript_segments")).front().text("channel"), "remote");
    // The table is there and empty: a missing one would make the query fail.
    EXPECT_EQ(await(db.query("SELECT COUNT(*) AS n FROM api_usage")).front().integer("n"), 0);
}

TEST(SchemaUpgrade, StepsRunInVersionOrderWhateverTheirListOrder)
{
    Database db(QStringLiteral(":memory:"));
    // Each step depends on the one before it, so a step run early fails.
    const std::vector<Migration> steps{
        {3, "INSERT INTO journal VALUES (3);"},
        {1, "CREATE TABLE journal (step INTEGER);"},
        {4, "ALTER TABLE journal ADD COLUMN note TEXT DEFAULT 'four'; INSERT INTO journal (step) VALUES (4);"},
        {2, "INSERT INTO journal VALUES (2);"},
    };
    await(db.migrate(steps));
    EXPECT_EQ(await(db.userVersion()), 4);
    QList<qint64> order;
    // Sorting by rowid gives the order in which the rows were inserted, and so the order in which
    // the steps ran.
    for (const SQLRow& row : await(db.query("SELECT step FROM journal ORDER BY rowid")))
        order << *row.integer("step");
    // Step 1 creates the table and inserts nothing, so three numbers remain from four steps.
    EXPECT_EQ(order, (QList<qint64>{2, 3, 4}));

    // The real steps, listed backwards, build the same schema as in order.
    std::vector<Migration> reversed(Migrations::all().rbegin(), Migrations::all().rend());
    Database backwards(QStringLiteral(":memory:"));
    await(backwards.migrate(reversed));
    Database forwards(QStringLiteral(":memory:"));
    await(forwards.migrate(Migrations::all()));
    // Sorted by type and name, so the two databases are compared by what they contain and not by
    // when each part was made.
    const QString schema = "SELECT type, name, sql FROM sqlite_master ORDER BY type, name";
    auto text = [&](Database& database) {
        QStringList lines;
        for (const SQLRow& row : await(database.query(schema)))
            lines << row.text("type").value_or("") + ' ' + row.text("name").value_or("") + ' '
                         + row.text("sql").value_or("");
        return lines;
    };
    EXPECT_EQ(await(backwards.userVersion()), 9);
    EXPECT_EQ(text(backwards), text(forwards));
}

TEST(SchemaUpgrade, AFileOfANewerVersionIsLeftAlone)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("newer.sqlite");
    {
        Database newer(path);
        // The version must lie above the current one, here 10 against 9, so this number has to
        // rise when steps are added.
        await(newer.executeScript("CREATE TABLE future (x); PRAGMA user_version = 10;"));
    }
    Database db(path);
    await(db.migrate(Migrations::all())); // only the integrity check runs
    EXPECT_EQ(await(db.userVersion()), 10);
    QStringList tables;
    for (const SQLRow& row : await(db.query("SELECT name FROM sqlite_master WHERE type = 'table'")))
        tables << *row.text("name");
    // Had any step run, its tables would be listed beside this one.
    EXPECT_EQ(tables, QStringList{"future"});
}

TEST(SchemaUpgrade, AFailedIntegrityCheckGivesSQLitesAnswer)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("damaged.sqlite");
    {
        // A NULL in a column that the stored schema then declares NOT NULL: a file
        // damaged in a way the integrity check finds, while it still opens.
        Database damaged(path);
        await(damaged.migrate(Migrations::all()));
        // The NULL has to go in while the column still accepts it. With writable_schema on, the
        // UPDATE then changes the stored CREATE text directly, and SQLite does not check the
        // existing rows against it.
        await(damaged.executeScript("CREATE TABLE notes (text); INSERT INTO notes VALUES (NULL);"
                                    "PRAGMA writable_schema = ON;"
                                    "UPDATE sqlite_master SET sql = 'CREATE TABLE notes (text NOT NULL)' "
                                    "WHERE name = 'notes';"
                                    "PRAGMA writable_schema = OFF;"));
    }
    // A new connection reads the edited schema from the file, so the integrity check compares the
    // row with NOT NULL.
    Database db(path);
    try {
        await(db.migrate(Migrations::all()));
        FAIL() << "the damaged file passed the check";
    } catch (const DatabaseError& error) {
        // The error offers the finding in two forms: description puts an introduction before it,
        // while message is SQLite's own line.
        EXPECT_EQ(error.kind(), DatabaseError::Kind::damaged);
        EXPECT_EQ(error.description(), "SQL error: integrity check failed: NULL value in notes.text");
        EXPECT_EQ(error.message(), "NULL value in notes.text");
    }
    // A failed check leaves the version where it was, and the file can still be read.
    EXPECT_EQ(await(db.userVersion()), 9);
}

TEST_F(SchemaTest, AFailingStepLeavesTheVersionAndSchemaAsTheyWere)
{
    auto steps = Migrations::all();
    // The first statement would succeed and the second fails because projects exists. Version 10
    // comes right after the current one, so this is the one step that runs.
    steps.push_back({10, "CREATE TABLE half_done (x); CREATE TABLE projects (again);"});
    try {
        await(db->migrate(steps));
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.description(), "SQL error: table projects already exists");
    }
    EXPECT_EQ(await(db->userVersion()), 9);
    // The table made before the failing statement is gone as well, so a step is undone as a whole.
    EXPECT_FALSE(names("table").contains("half_done"));
}

TEST_F(SchemaTest, ChecksRejectUnknownLanguagesStatusesAndKinds)
{
    addProject("P");
    addMeeting("M", "P");
    // Each statement has one value outside its permitted set: the language 'fr', the status
    // 'paused' and the kind 'note'. Project P exists, so a missing parent cannot be what stops the
    // last two.
    struct Case {
        const char* sql;
    } cases[] = {
        {"INSERT INTO projects (id, name, default_language, created_at, updated_at) VALUES ('Q', 'Q', 'fr', 'x', 'x')"},
        {"INSERT INTO meetings (id, project_id, title, language, started_at, status, transcription_provider, "
         "created_at) VALUES ('N', 'P', 'N', 'en', 'x', 'paused', 'd', 'x')"},
        {"INSERT INTO meeting_records (id, project_id, kind, title, status, created_at, updated_at) "
         "VALUES ('R', 'P', 'note', 'T', 's', 'x', 'x')"},
    };
    for (const Case& c : cases) {
        try {
            exec(c.sql);
            ADD_FAILURE() << c.sql;
        } catch (const DatabaseError& error) {
            // The rest of the message depends on the constraint, so the fixed beginning is
            // compared.
            EXPECT_TRUE(error.description().startsWith("SQL error: CHECK constraint failed")) << error.what();
        }
    }
}

TEST_F(SchemaTest, AChunkHasOneFullTextRowTitledByDocumentAndSection)
{
    addProject("P");
    addDocument("D", "P", "Guide", "file:///guide.md");
    addChunk("C1", "D", "P", "alpha words", "Setup");
    addChunk("C2", "D", "P", "beta words");
    EXPECT_EQ(count("documents_fts"), 2);
    auto hit = fts("alpha");
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit.front().text("chunk_id"), "C1");
    // The title is the document's name, a blank and the section. Without a section the blank
    // stays, so the second chunk's title is "Guide " with one at the end.
    EXPECT_EQ(hit.front().text("title"), "Guide Setup");
    EXPECT_EQ(fts("beta").front().text("title"), "Guide ");

    exec("DELETE FROM document_chunks WHERE id = 'C1'");
    EXPECT_TRUE(fts("alpha").empty());
    EXPECT_EQ(fts("beta").size(), 1u) << "the other chunk's row stays";
}

TEST_F(SchemaTest, FullTextRowsFollowTheirChunksThroughVacuum)
{
    addProject("P");
    addDocument("D", "P", "Doc", "file:///d");
    for (int i = 0; i < 50; ++i)
        addChunk(QStringLiteral("C%1").arg(i), "D", "P", QStringLiteral("word%1 shared").arg(i));
    // Leaves gaps in the row numbers, which give VACUUM a chance to renumber the chunks that
    // follow.
    exec("DELETE FROM document_chunks WHERE id IN ('C0', 'C10', 'C20')");
    await(db->executeScript("VACUUM"));
    // Deleting after the VACUUM is the real test: the trigger must still find this chunk's
    // full-text row and leave the neighbour's, word32, alone.
    exec("DELETE FROM document_chunks WHERE id = 'C31'");
    EXPECT_TRUE(fts("word31").empty());
    EXPECT_EQ(fts("word32").size(), 1u);
    // Fifty chunks less the three deleted before the VACUUM and the one after it leave 46.
    EXPECT_EQ(fts("shared").size(), 46u);
    // Every remaining full-text row still names its own chunk.
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM documents_fts f JOIN document_chunks c ON c.rowid = f.rowid "
                   "WHERE c.id = f.chunk_id")
                  .front()
                  .integer("n"),
              46);
}

// A chunk whose rowid was renumbered (VACUUM may do that to a table without an
// INTEGER PRIMARY KEY) now shares its rowid with another chunk's full-text row;
// deleting it must not take that row along.
TEST_F(SchemaTest, DeletingARenumberedChunkLeavesOtherChunksFullTextRows)
{
    addProject("P");
    addDocument("D", "P", "Doc", "file:///d");
    addChunk("C1", "D", "P", "alpha");
    addChunk("C2", "D", "P", "beta");
    const qint64 first = *rows("SELECT rowid AS r FROM document_chunks WHERE id = 'C1'").front().integer("r");
    const qint64 second = *rows("SELECT rowid AS r FROM document_chunks WHERE id = 'C2'").front().integer("r");
    // C2 moves away first because a rowid can be held by one row at a time. If the two start at 1
    // and 2, C2 goes to 102 and C1 takes 2, while the full-text row of C2 still sits at 2.
    exec("UPDATE document_chunks SET rowid = ? WHERE id = 'C2'", {second + 100});
    exec("UPDATE document_chunks SET rowid = ? WHERE id = 'C1'", {second});
    ASSERT_NE(first, second);

    // A trigger that went by rowid alone would now delete the full-text row of C2.
    exec("DELETE FROM document_chunks WHERE id = 'C1'");
    const auto beta = fts("beta");
    ASSERT_EQ(beta.size(), 1u) << "C2's full-text row was deleted with C1";
    EXPECT_EQ(beta.front().text("chunk_id"), "C2");
}

TEST_F(SchemaTest, BanglaWordsAreIndexedWhole)
{
    addProject("P");
    addDocument("D", "P", "নথি", "file:///bn.txt");
    // Each word holds vowel signs or a virama that a plain tokenizer would split at.
    addChunk("C", "D", "P", QString::fromUtf8("আমরা প্রকল্পের কাজ শুরু করেছি"));
    // This view lists the terms as the index holds them, so a split word shows up as pieces. The
    // database name is given because the view lives in temp and the index in main; "row" gives one
    // row for each term.
    exec("CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, documents_fts, row)");
    QSet<QString> terms;
    for (const SQLRow& row : rows("SELECT term FROM temp.vocab"))
        terms.insert(*row.text("term"));
    for (const char* word : {"আমরা", "প্রকল্পের", "কাজ", "শুরু", "করেছি", "নথি"})
        EXPECT_TRUE(terms.contains(QString::fromUtf8(word))) << word;
    // Five words from the text and one from the document's name. A word broken into pieces would
    // add terms beyond these six.
    EXPECT_EQ(terms.size(), 6);
    EXPECT_EQ(fts(QString::fromUtf8("প্রকল্পের")).size(), 1u);
}

TEST_F(SchemaTest, DeletingAProjectCascadesThroughEverythingItOwns)
{
    addProject("P");
    addProject("Other");
    addMeeting("M", "P");
    exec("INSERT INTO transcript_segments (id, meeting_id, text, language, start_time_ms, end_time_ms, created_at) "
         "VALUES ('S', 'M', 'hi', 'en', 0, 1, ?)",
         {now});
    addDocument("D", "P", "Doc", "file:///d");
    addChunk("C", "D", "P", "content");
    // No column list is given, so the values depend on the order of the table's columns.
    exec("INSERT INTO embeddings VALUES ('C', 'm', 1, x'00000000', ?)", {now});
    addRecord("R", "P", "M", "approved");
    // A second project with its own document and chunk shows that the delete stays within the
    // first.
    addDocument("OD", "Other", "Other doc", "file:///o");
    addChunk("OC", "OD", "Other", "kept");

    exec("DELETE FROM projects WHERE id = 'P'");
    for (const char* table : {"meetings", "transcript_segments", "meeting_records", "embeddings"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(count("documents"), 1);
    EXPECT_EQ(count("document_chunks"), 1);
    // A full-text table can have no foreign key, so the row of C goes through the delete trigger,
    // which also fires for chunks removed by a cascade. The one left belongs to OC.
    EXPECT_EQ(count("documents_fts"), 1);
}

TEST_F(SchemaTest, DeletingAMeetingKeepsApprovedRecordsAndDropsItsKnowledge)
{
    addProject("P");
    addMeeting("M", "P");
    addRecord("A", "P", "M", "approved");
    addRecord("Q", "P", "M", "pending");
    addDocument("MD", "P", "Meeting M", "meeting:M");
    addChunk("MC", "MD", "P", "transcript text");
    // Its source names record Q and not the meeting, so it can go only as a result of that record
    // being deleted.
    addDocument("RD", "P", "Record Q", "record:Q");

    exec("UPDATE meetings SET title = 'Renamed' WHERE id = 'M'");
    // The document was named "Meeting M" when it was added, so the new name comes from the trigger
    // on the meeting's title.
    EXPECT_EQ(rows("SELECT name FROM documents WHERE id = 'MD'").front().text("name"), "Renamed");

    // One delete sets off a chain: the meeting's document goes and takes its chunk and full-text
    // row along, and the pending record Q goes and takes its own document with it.
    exec("DELETE FROM meetings WHERE id = 'M'");
    const auto records = rows("SELECT id, meeting_id FROM meeting_records");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().text("id"), "A");
    // The approved record stays but must not keep the id of a meeting that is gone, so the
    // reference is cleared.
    EXPECT_TRUE(records.front().value("meeting_id").isNull());
    EXPECT_EQ(count("documents"), 0) << "the meeting's document and the deleted record's document are gone";
    EXPECT_EQ(count("documents_fts"), 0);
}
