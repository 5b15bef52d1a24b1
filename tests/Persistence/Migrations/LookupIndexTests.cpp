/*
 * Checks that deletes, triggers and routine operations find their rows through indexes and do not
 * walk whole tables. It does so in two ways: fullScans reads SQLite's plan for a statement, and
 * FullScanCount is read before and after operations that are really carried out. Sample rows
 * linked to one another give those operations something to touch, and one test scans on purpose to
 * show that the counter moves. The last test upgrades a stored version 8 file and compares its
 * schema with a new one.
 */
#include "Persistence/Database/FullScanCount.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"
#include "support/DatabaseFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QString now = QStringLiteral("2026-12-01T10:00:00.000");

// The lines of a query plan that walk a whole stored table (or a whole index of
// one). Virtual tables (the full-text index, json_each) answer through their
// own lookups and are left out.
QStringList fullScans(Database& db, const QString& sql)
{
    QStringList scans;
    // EXPLAIN QUERY PLAN prepares the statement and describes it without carrying it out, so even
    // a DELETE passed in here changes no rows.
    for (const SQLRow& row : await(db.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))) {
        const QString detail = row.text(QStringLiteral("detail")).value_or(QString());
        // A line such as "SCAN meeting_records" is kept, while one that starts with SEARCH is a
        // lookup and is dropped. SCAN CONSTANT ROW reads no table.
        if (detail.startsWith(QStringLiteral("SCAN ")) && !detail.contains(QStringLiteral("VIRTUAL TABLE"))
            && detail != QStringLiteral("SCAN CONSTANT ROW"))
            scans << detail;
    }
    return scans;
}

// Describes the whole schema as text. Sorting by type and name takes creation order out of the
// comparison, and the empty default covers the indexes SQLite makes by itself, whose sql is NULL.
QStringList schemaLines(Database& db)
{
    QStringList lines;
    for (const SQLRow& row : await(db.query(QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                                           "ORDER BY type, name"))))
        lines << row.text("type").value_or("") + ' ' + row.text("name").value_or("") + ' '
                     + row.text("sql").value_or("");
    return lines;
}

class LookupIndexTest : public DatabaseFixture {
protected:
    // A project with three finished meetings, their transcripts as knowledge, a
    // file, records of which later ones supersede earlier ones, and a graph.
    void fill()
    {
        // R2 supersedes R1 and R1 supersedes R0, so removing either older record has a reference
        // to clear. M0 has a transcript document while M1 and M2 have none, which makes two
        // meetings unindexed. The relationships L0 and L1 hang on different documents, D0 and DF,
        // so the table is empty once both are gone.
        await(db->executeScript(QStringLiteral(R"SQL(
INSERT INTO projects (id, name, created_at, updated_at) VALUES ('P', 'P', 'x', 'x');
INSERT INTO meetings (id, project_id, title, language, started_at, status, transcription_provider, created_at)
  VALUES ('M0', 'P', 'M0', 'en', 'x', 'completed', 'd', 'x'), ('M1', 'P', 'M1', 'en', 'x', 'completed', 'd', 'x'),
         ('M2', 'P', 'M2', 'en', 'x', 'interrupted', 'd', 'x');
INSERT INTO transcript_segments (id, meeting_id, text, language, start_time_ms, end_time_ms, created_at)
  VALUES ('S0', 'M0', 'a', 'en', 0, 1, 'x'), ('S1', 'M1', 'b', 'en', 0, 1, 'x'), ('S2', 'M2', 'c', 'en', 0, 1, 'x');
INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, status, approval_status, supersedes_id,
                             created_at, updated_at)
  VALUES ('R0', 'P', 'M0', 'decision', 'A', 'approved', 'approved', NULL, 'x', 'x'),
         ('R1', 'P', 'M1', 'decision', 'B', 'approved', 'pending', 'R0', 'x', 'x'),
         ('R2', 'P', 'M2', 'decision', 'C', 'approved', 'approved', 'R1', 'x', 'x');
INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, created_at)
  VALUES ('D0', 'P', 'M0', 'meeting', 'meeting:M0', 'transcript', 'x'),
         ('DR', 'P', 'A', 'record', 'record:R0', 'record', 'x'),
         ('DF', 'P', 'f.md', 'file', 'file:///f.md', 'markdown', 'x');
INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, token_count, content_hash, created_at)
  VALUES ('C0', 'D0', 'P', 'alpha', 0, 1, 'h', 'x'), ('CF', 'DF', 'P', 'beta', 0, 1, 'h', 'x');
INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, created_at)
  VALUES ('E1', 'P', 'component', 'Map', 'map', 'x'), ('E2', 'P', 'technology', 'Qt', 'qt', 'x');
INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, relationship_type,
                                     confidence, extraction_method, document_id, created_at)
  VALUES ('L0', 'P', 'E1', 'E2', 'uses', 1, 'rules', 'D0', 'x'), ('L1', 'P', 'E2', 'E1', 'used_by', 1, 'rules', 'DF', 'x');
INSERT INTO entity_mentions (entity_id, chunk_id) VALUES ('E1', 'C0'), ('E2', 'CF');
)SQL")));
    }
};

} // namespace

// A foreign key whose referencing column has no index makes every deleted
// parent row scan the whole child table: deletes of many rows turn quadratic.
TEST_F(LookupIndexTest, DeletingARowOfAnyTableFindsTheRowsReferringToItThroughAnIndex)
{
    // SQLite's own tables and those of the full-text index are left out; the rest hold the
    // program's rows.
    const auto tables = rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                             "AND name NOT LIKE 'documents_fts%'");
    // A lower bound, so that a query that finds no tables cannot let the loop pass with nothing
    // checked.
    ASSERT_GE(tables.size(), 14u);
    for (const SQLRow& table : tables) {
        const QString name = *table.text("name");
        // A rowid is found directly, so a scan in this plan comes from the search for rows that
        // refer to the deleted one.
        EXPECT_EQ(fullScans(*db, "DELETE FROM " + name + " WHERE rowid = 1"), QStringList()) << name.toStdString();
    }
}

// What each trigger does to other tables runs for every row the statement that
// fired it touches, so it must look its rows up by index too.
TEST_F(LookupIndexTest, EveryTriggerFindsItsRowsThroughAnIndex)
{
    const auto triggers = rows("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
    // An exact count, so adding a trigger means changing this number.
    ASSERT_EQ(triggers.size(), 6u);
    // The body spans several lines, hence the option. The greedy group runs to the last END, so
    // the END of a CASE inside the body does not cut it short.
    const QRegularExpression body(QStringLiteral("\\bBEGIN\\b(.*)\\bEND$"),
                                  QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression rowValue(QStringLiteral("\\b(old|new)\\.\\w+"));
    for (const SQLRow& trigger : triggers) {
        const QString name = *trigger.text("name");
        const auto match = body.match(trigger.text("sql")->trimmed());
        ASSERT_TRUE(match.hasMatch()) << name.toStdString();
        // Splitting at semicolons expects trigger bodies with no semicolon inside a string.
        for (QString statement : match.captured(1).split(u';', Qt::SkipEmptyParts)) {
            statement = statement.trimmed();
            if (statement.isEmpty())
                continue;
            // The old and new rows exist only while a trigger runs, so they are replaced by a
            // literal before the statement is planned alone. For example, "WHERE id = old.id"
            // becomes "WHERE id = '1'", which can use the same index.
            statement.replace(rowValue, QStringLiteral("'1'"));
            EXPECT_EQ(fullScans(*db, statement), QStringList()) << name.toStdString() << ": " << statement.toStdString();
        }
    }
}

// The operations that run once per meeting, record or document, checked on the
// statements they really run (triggers and foreign-key actions included).
TEST_F(LookupIndexTest, PerRowOperationsStepThroughNoWholeTable)
{
    fill();
    const KnowledgeRepository knowledge{db};
    const MeetingIntelligenceRepository records{db};
    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"the launch's look for meetings not yet indexed",
         [&] {
             const auto unindexed = await(knowledge.unindexedMeetings());
             // These are M1 and M2. A failure here leaves the lambda and not the test, so the
             // later cases still run.
             ASSERT_EQ(unindexed.size(), 2u);
         }},
        {"replacing a meeting's pending records (one is superseded by another)",
         [&] { await(records.replacePendingRecords(QStringLiteral("M1"), {})); }},
        {"deleting a record's document", [&] { await(knowledge.deleteRecordDocument(QStringLiteral("R0"))); }},
        {"deleting a document with chunks, mentions and relationships",
         [&] { await(knowledge.deleteDocument(QStringLiteral("DF"))); }},
        {"deleting a meeting with its records and knowledge", [&] { exec("DELETE FROM meetings WHERE id = 'M0'"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter takes no database, so it is read right around each case to keep other
        // statements, such as those of fill, out of the difference.
        const qint64 before = FullScanCount::steps();
        c.run();
        EXPECT_EQ(FullScanCount::steps() - before, 0);
    }
    // The operations did their work.
    EXPECT_EQ(rows("SELECT supersedes_id FROM meeting_records WHERE id = 'R2'").front().value("supersedes_id").isNull(),
              true);
    // L1 depends on DF and L0 on D0, so both have gone with their documents. DR, DF and D0 were
    // each removed by a different case above.
    EXPECT_EQ(count("knowledge_relationships"), 0);
    EXPECT_EQ(count("documents"), 0);
}

// The counter itself: a statement that must read every row adds to it.
TEST_F(LookupIndexTest, AWholeTableScanIsCounted)
{
    fill();
    const qint64 before = FullScanCount::steps();
    // No index covers the title, so all three records have to be read to find the one named B.
    rows("SELECT * FROM meeting_records WHERE title = 'B'");
    EXPECT_GT(FullScanCount::steps() - before, 0);
}

TEST(SchemaUpgrade, AVersionEightFileOfTheEarlierBuildGainsTheLookupIndexesAndKeepsItsRows)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("brennovale.sqlite"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRENNOVALE_FIXTURE_DIR "/version8.sqlite"), path));
    // The copy takes over the permissions of the fixture file, which may be read-only, and the
    // upgrade has to write to it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    Database db(path);
    ASSERT_EQ(await(db.userVersion()), 8);
    // Proves the starting point. If this delete were already a lookup, its check after the upgrade
    // would show nothing.
    ASSERT_EQ(fullScans(db, "DELETE FROM meeting_records WHERE id = 'R1'"), QStringList{"SCAN meeting_records"})
        << "the earlier file has no index for superseded records";

    await(db.migrate(Migrations::all()));
    EXPECT_EQ(await(db.userVersion()), Migrations::currentVersion);
    Database fresh(QStringLiteral(":memory:"));
    await(fresh.migrate(Migrations::all()));
    // The stored SQL is compared word for word, so even a difference in spacing between the two
    // ways of building a table or index would fail.
    EXPECT_EQ(schemaLines(db), schemaLines(fresh)) << "the upgraded file has the schema of a new one";

    EXPECT_EQ(await(db.query("SELECT channel FROM transcript_segments WHERE id = 'S1'")).front().text("channel"), "me");
    EXPECT_EQ(await(db.query("SELECT supersedes_id FROM meeting_records WHERE id = 'R2'")).front().text("supersedes_id"),
              "R1");
    EXPECT_EQ(await(db.query("SELECT chunk_id FROM documents_fts WHERE documents_fts MATCH 'harbour'"))
                  .front()
                  .text("chunk_id"),
              "C1");

    // The first of these is the delete that needed a scan before the upgrade.
    for (const char* statement : {"DELETE FROM meeting_records WHERE id = 'R1'", "DELETE FROM documents WHERE id = 'D1'",
                                  "SELECT id FROM documents WHERE source_uri = 'meeting:M1'"})
        EXPECT_EQ(fullScans(db, statement), QStringList()) << statement;
    // Carries the deletes out on the upgraded rows: R2 must lose its reference to R1, and the
    // relationships must be gone with D1.
    await(db.execute("DELETE FROM meeting_records WHERE id = 'R1'"));
    await(db.execute("DELETE FROM documents WHERE id = 'D1'"));
    EXPECT_TRUE(await(db.query("SELECT supersedes_id FROM meeting_records WHERE id = 'R2'"))
                    .front()
                    .value("supersedes_id")
                    .isNull());
    EXPECT_EQ(await(db.query("SELECT COUNT(*) AS n FROM knowledge_relationships")).front().integer("n"), 0);
}
