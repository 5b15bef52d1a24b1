/*
 * Exercises the operations that remove stored data: retention by age, deletion of a project or
 * just its knowledge, and a full erase. Each test seeds rows through SampleRows or SQL, runs one
 * maintenance call and then looks at what is left in the tables, the full-text index, the schema
 * and, for erased text, the raw bytes of the database files. Rows that must survive are seeded
 * beside those that must go, so deleting too much fails as surely as deleting too little. The
 * failure tests use triggers that abort a delete midway, to show that the work rolls back as a
 * whole.
 */
#include "Persistence/Repositories/DataMaintenance.h"

#include "Core/Models/DateCoding.h"
#include "support/DatabaseFixture.h"
#include "support/SampleRows.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Ages are counted back from this fixed moment, which is also handed to applyRetention, so the
// cut-off doesn't depend on the day the tests run.
const QDateTime now(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

class DataMaintenanceTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        maintenance = DataMaintenance{db};
        projectID = SampleRows::project(*db);
    }

    // A meeting with `lines` transcript lines and its knowledge document with one chunk.
    QString meetingWithTranscript(int daysAgo, const QString& status, int lines = 2)
    {
        const QString id = SampleRows::meeting(*db, projectID, now.addDays(-daysAgo), status);
        for (int i = 0; i < lines; ++i)
            SampleRows::segment(*db, id, i * 1000);
        // The "meeting:" prefix plus the meeting id is the link between a meeting and its
        // knowledge document. documentsOf searches for the same text, so the two must change
        // together.
        const QString document = SampleRows::document(*db, projectID, QStringLiteral("meeting:") + id);
        SampleRows::chunk(*db, document, projectID, QStringLiteral("transcript of ") + id);
        return id;
    }

    // Table and condition are spliced into the SQL, since a table name can't be bound, while the
    // value is bound to the condition's single placeholder. COUNT always gives one row, so front()
    // is valid, and the fallback of -1 can't be mistaken for a real count.
    qint64 countWhere(const QString& table, const QString& condition, const QString& value)
    {
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM %1 WHERE %2").arg(table, condition), {value})
            .front()
            .integer(QStringLiteral("n"))
            .value_or(-1);
    }
    qint64 linesOf(const QString& meetingID)
    {
        return countWhere(QStringLiteral("transcript_segments"), QStringLiteral("meeting_id = ?"), meetingID);
    }
    qint64 documentsOf(const QString& meetingID)
    {
        return countWhere(QStringLiteral("documents"), QStringLiteral("source_uri = ?"), QStringLiteral("meeting:") + meetingID);
    }

    // Every schema object with its stored definition, in a fixed order, and the
    // schema version; root pages are left out, since a rebuilt file places them anew.
    QString schema()
    {
        QString text;
        // SQLite stores no definition for the indexes it creates itself, so their sql column is
        // null. The "<null>" marker keeps such an entry visible in the comparison.
        for (const SQLRow& row : rows(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master "
                                                     "ORDER BY type, name")))
            for (const char* column : {"type", "name", "tbl_name", "sql"})
                text += row.text(QString::fromUtf8(column)).value_or(QStringLiteral("<null>")) + u'\n';
        return text + QString::number(await(db->userVersion()));
    }

    // Reads the connection's current setting, where 1 means that deleted content is overwritten
    // with zeros. Deletions may switch it off for a while, so tests check that it is on again
    // afterwards.
    qint64 secureDelete() { return rows(QStringLiteral("PRAGMA secure_delete")).front().integer(QStringLiteral("secure_delete")).value_or(-1); }

    DataMaintenance maintenance;
    QString projectID;
};

// With a limit of 30 days, the meetings of 31 and 90 days lose their transcript, whether completed
// or interrupted. The active one stays despite its 31 days, and the one of 29 days is too recent.
TEST_F(DataMaintenanceTests, transcriptRetentionClearsOldFinishedMeetingsOnly)
{
    const QString old = meetingWithTranscript(31, QStringLiteral("completed"));
    exec(QStringLiteral("UPDATE meetings SET summary = 'We agreed.' WHERE id = ?"), {old});
    const QString oldInterrupted = meetingWithTranscript(90, QStringLiteral("interrupted"));
    const QString active = meetingWithTranscript(31, QStringLiteral("active"));
    const QString recent = meetingWithTranscript(29, QStringLiteral("completed"));
    // Old and completed but without a single line, so there is nothing to clear: it isn't counted
    // in the result and its document stays.
    const QString silent = meetingWithTranscript(31, QStringLiteral("completed"), 0);
    const QString other = SampleRows::document(*db, projectID, QStringLiteral("file:///notes.txt"));
    SampleRows::chunk(*db, other, projectID, QStringLiteral("notes"));

    const auto first = await(maintenance.applyRetention(30, std::nullopt, now));
    // The first number counts cleared meetings, not lines, of which four were deleted; the second
    // counts AI interactions.
    EXPECT_EQ(first, (DataMaintenance::RetentionResult{2, 0}));

    for (const QString& cleared : {old, oldInterrupted}) {
        EXPECT_EQ(linesOf(cleared), 0);
        EXPECT_EQ(documentsOf(cleared), 0);
    }
    for (const QString& kept : {active, recent}) {
        EXPECT_EQ(linesOf(kept), 2);
        EXPECT_EQ(documentsOf(kept), 1);
    }
    EXPECT_EQ(documentsOf(silent), 1);
    // The meeting rows stay with their summary; the cleared documents' chunks,
    // embeddings and full-text rows went with them.
    EXPECT_EQ(count(QStringLiteral("meetings")), 5);
    EXPECT_EQ(rows(QStringLiteral("SELECT summary FROM meetings WHERE id = ?"), {old}).front().text(QStringLiteral("summary")),
              QStringLiteral("We agreed."));
    // Six chunks were seeded, one for each of the five meetings and one for the notes; the two
    // cleared meetings take theirs along, which leaves four.
    EXPECT_EQ(count(QStringLiteral("document_chunks")), 4);
    EXPECT_EQ(count(QStringLiteral("embeddings")), 4);
    EXPECT_EQ(count(QStringLiteral("documents_fts")), 4);

    // Running the rule again finds nothing to do, so a meeting that has already been cleared isn't
    // counted a second time.
    EXPECT_EQ(await(maintenance.applyRetention(30, std::nullopt, now)), (DataMaintenance::RetentionResult{0, 0}));
}

TEST_F(DataMaintenanceTests, aiHistoryRetentionDeletesOlderInteractions)
{
    // With a limit of 7 days, the ages 8, 8 and 30 go, while 6 and 0 stay: three deleted, two
    // left.
    for (int daysAgo : {8, 8, 30, 6, 0})
        SampleRows::aiInteraction(*db, projectID, now.addDays(-daysAgo));
    // Far past any usual limit, yet its lines must stay, because the transcript rule is off in
    // this call.
    const QString meeting = meetingWithTranscript(100, QStringLiteral("completed"));

    EXPECT_EQ(await(maintenance.applyRetention(std::nullopt, 7, now)), (DataMaintenance::RetentionResult{0, 3}));
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 2);
    EXPECT_EQ(linesOf(meeting), 2);
}

TEST_F(DataMaintenanceTests, retentionOffKeepsEverything)
{
    const QString meeting = meetingWithTranscript(400, QStringLiteral("completed"));
    SampleRows::aiInteraction(*db, projectID, now.addDays(-400));
    // No value, zero and a negative number all mean that a rule is off. If zero or -5 were used as
    // a number of days, the cut-off would fall on or after now and wipe the 400-day-old rows.
    const std::pair<std::optional<int>, std::optional<int>> offChoices[] = {
        {std::nullopt, 0}, {0, std::nullopt}, {-5, -5}, {std::nullopt, std::nullopt}};
    for (const auto& [transcriptDays, aiDays] : offChoices)
        EXPECT_EQ(await(maintenance.applyRetention(transcriptDays, aiDays, now)), (DataMaintenance::RetentionResult{0, 0}));
    EXPECT_EQ(linesOf(meeting), 2);
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 1);
}

TEST_F(DataMaintenanceTests, aFailedTranscriptRuleChangesNothingAndSkipsTheAIRule)
{
    const QString first = meetingWithTranscript(50, QStringLiteral("completed"));
    const QString second = meetingWithTranscript(40, QStringLiteral("completed"));
    SampleRows::aiInteraction(*db, projectID, now.addDays(-50));
    // Lets the first meeting's lines be deleted but aborts on the second's, so the failure can
    // strike after part of the work is done. The id is written into the text because SQLite allows
    // no bound parameters inside a trigger.
    exec(QStringLiteral("CREATE TRIGGER block_second BEFORE DELETE ON transcript_segments WHEN old.meeting_id = '%1' "
                        "BEGIN SELECT RAISE(ABORT, 'blocked'); END")
             .arg(second));

    // The AI interaction is 50 days old and past its 7-day limit, so it would be gone if the
    // second rule had still run after the first one failed.
    EXPECT_THROW(await(maintenance.applyRetention(30, 7, now)), DatabaseError);
    EXPECT_EQ(linesOf(first), 2); // the whole batch rolled back
    EXPECT_EQ(documentsOf(first), 1);
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 1);
}

TEST_F(DataMaintenanceTests, deleteProjectKnowledgeKeepsMeetingsAndOtherProjects)
{
    const QString meeting = meetingWithTranscript(1, QStringLiteral("completed"));
    // No WHERE is needed, as this is the only meeting so far. The other project's meeting is added
    // below and gets its own summary.
    exec(QStringLiteral("UPDATE meetings SET summary = 's', summary_original = 'o', summary_model = 'm', "
                        "summary_generated_at = 't'"));
    SampleRows::aiInteraction(*db, projectID, now);
    const QString otherProject = SampleRows::project(*db, QStringLiteral("Other"));
    const QString otherMeeting = SampleRows::meeting(*db, otherProject, now);
    exec(QStringLiteral("UPDATE meetings SET summary = 'kept' WHERE id = ?"), {otherMeeting});
    const QString otherDocument = SampleRows::document(*db, otherProject, QStringLiteral("file:///other.txt"));
    SampleRows::chunk(*db, otherDocument, otherProject, QStringLiteral("other knowledge"));
    // Both projects receive the same kinds of rows, so each table checked below has something to
    // lose and something to keep.
    for (const QString& project : {projectID, otherProject}) {
        exec(QStringLiteral("INSERT INTO meeting_records (id, project_id, kind, title, status, approval_status, "
                            "created_at, updated_at) VALUES (?, ?, 'decision', 'Ship it', 'open', 'approved', 't', 't')"),
             {makeIdentifier(), project});
        const QString a = makeIdentifier();
        const QString b = makeIdentifier();
        // Both entities must be in place before the relationship that names them as source and
        // target. Their ids double as names, which keeps the names distinct.
        for (const QString& entity : {a, b})
            exec(QStringLiteral("INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, "
                                "created_at) VALUES (?, ?, 'service', ?, ?, 't')"),
                 {entity, project, entity, entity});
        exec(QStringLiteral("INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
                            "relationship_type, confidence, extraction_method, created_at) "
                            "VALUES (?, ?, ?, ?, 'uses', 1, 'rule', 't')"),
             {makeIdentifier(), project, a, b});
        exec(QStringLiteral("INSERT INTO ingestion_jobs (id, project_id, source_id, job_type, status, created_at, "
                            "updated_at) VALUES (?, ?, 'd', 'index', 'done', 't', 't')"),
             {makeIdentifier(), project});
    }

    await(maintenance.deleteProjectKnowledge(projectID));

    for (const char* table : {"meeting_records", "documents", "knowledge_relationships", "knowledge_entities",
                              "ingestion_jobs"}) {
        EXPECT_EQ(countWhere(QString::fromUtf8(table), QStringLiteral("project_id = ?"), projectID), 0) << table;
        // Catches a delete that forgets its project condition and empties the table for everyone.
        EXPECT_GT(countWhere(QString::fromUtf8(table), QStringLiteral("project_id = ?"), otherProject), 0) << table;
    }
    // The remaining chunk is the other project's; the one made from this project's transcript went
    // with its document. The transcript lines themselves belong to the meeting and stay, as does
    // the AI history.
    EXPECT_EQ(count(QStringLiteral("document_chunks")), 1);
    EXPECT_EQ(count(QStringLiteral("documents_fts")), 1);
    EXPECT_EQ(linesOf(meeting), 2);
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 1);
    const auto summaries = rows(QStringLiteral("SELECT summary, summary_original, summary_model, summary_generated_at "
                                               "FROM meetings WHERE id = ?"),
                                {meeting});
    // The summary is drawn from the meeting, so it counts as knowledge here: all four summary
    // columns are emptied while the row remains.
    for (const SQLValue& value : summaries.front().values)
        EXPECT_TRUE(value.isNull());
    EXPECT_EQ(rows(QStringLiteral("SELECT summary FROM meetings WHERE id = ?"), {otherMeeting}).front().text(QStringLiteral("summary")),
              QStringLiteral("kept"));
}

// Both ways of removing a project's chunks from the full-text index (dropping and
// refilling it when the project holds most chunks, row by row otherwise) leave
// exactly the other chunks found, each under its own id and title.
TEST_F(DataMaintenanceTests, deletingAProjectOrItsKnowledgeLeavesEveryOtherChunkSearchable)
{
    struct Case {
        const char* what;
        int mine;
        int others;
        bool wholeProject;
    } cases[] = {
        {"knowledge of a project holding most chunks", 3, 1, false},
        {"knowledge of a project holding few chunks", 1, 3, false},
        {"a project holding most chunks", 3, 1, true},
        {"a project holding few chunks", 1, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without projects, including the one from the set-up. The counts below
        // run over whole tables, so rows left from an earlier case would upset them.
        exec(QStringLiteral("DELETE FROM projects"));
        const QString mine = SampleRows::project(*db, QStringLiteral("Mine"));
        const QString other = SampleRows::project(*db, QStringLiteral("Other"));
        const QString mineDocument = SampleRows::document(*db, mine, QStringLiteral("file:///mine.md"));
        const QString otherDocument = SampleRows::document(*db, other, QStringLiteral("file:///handbook.md"));
        // Named before its chunks are added, because the title is checked in the index rows below
        // and has to survive a refill.
        exec(QStringLiteral("UPDATE documents SET name = 'Handbook' WHERE id = ?"), {otherDocument});
        // Every chunk contains "shared", so one search shows both leftovers and survivors. "gone0"
        // exists in each case, since even the smaller project has one chunk.
        for (int i = 0; i < c.mine; ++i)
            SampleRows::chunk(*db, mineDocument, mine, QStringLiteral("gone%1 shared").arg(i));
        QStringList kept;
        for (int i = 0; i < c.others; ++i)
            kept << SampleRows::chunk(*db, otherDocument, other, QStringLiteral("kept%1 shared").arg(i));

        if (c.wholeProject)
            await(maintenance.deleteProject(mine));
        else
            await(maintenance.deleteProjectKnowledge(mine));

        EXPECT_EQ(countWhere(QStringLiteral("projects"), QStringLiteral("id = ?"), mine), c.wholeProject ? 0 : 1);
        EXPECT_EQ(count(QStringLiteral("document_chunks")), c.others);
        // Sorting by rowid puts the hits in the order the chunks were added, which is what lets
        // them be compared with kept by position.
        const auto found = rows(QStringLiteral("SELECT chunk_id, project_id, title FROM documents_fts "
                                               "WHERE documents_fts MATCH 'shared' ORDER BY rowid"));
        ASSERT_EQ(int(found.size()), c.others);
        for (int i = 0; i < c.others; ++i) {
            EXPECT_EQ(found[std::size_t(i)].text(QStringLiteral("chunk_id")), kept[i]);
            EXPECT_EQ(found[std::size_t(i)].text(QStringLiteral("project_id")), other);
            // The trailing space is part of the expected title, so a refill that composes the
            // title differently from the first indexing fails here.
            EXPECT_EQ(found[std::size_t(i)].text(QStringLiteral("title")), QStringLiteral("Handbook "));
        }
        EXPECT_TRUE(rows(QStringLiteral("SELECT chunk_id FROM documents_fts WHERE documents_fts MATCH 'gone0'")).empty());
        // Each row still carries its chunk's rowid, so a later delete finds it.
        EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) AS n FROM documents_fts f JOIN document_chunks c "
                                      "ON c.rowid = f.rowid AND c.id = f.chunk_id"))
                      .front()
                      .integer(QStringLiteral("n")),
                  c.others);
        // A command to the full-text engine rather than a new row: the statement fails if the
        // index structure is inconsistent.
        exec(QStringLiteral("INSERT INTO documents_fts (documents_fts) VALUES ('integrity-check')"));
        // Deletes from the chunk table alone; the index row has to follow through the trigger.
        // With three kept chunks two remain, with one kept chunk none.
        exec(QStringLiteral("DELETE FROM document_chunks WHERE id = ?"), {kept.front()});
        EXPECT_EQ(count(QStringLiteral("documents_fts")), c.others - 1);
    }
}

// Returns the raw content, or nothing if the file can't be opened. A -wal or -shm file that
// doesn't exist therefore counts as holding no text.
QByteArray bytesOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(DataMaintenanceTests, eraseAllLeavesNoErasedTextInAnyFile)
{
    // A word that occurs nowhere else, in the text, the full-text index and a summary.
    const QByteArray secret("zorbulanquartz");
    const QString meeting = meetingWithTranscript(3, QStringLiteral("completed"));
    exec(QStringLiteral("UPDATE meetings SET summary = ?"), {QString::fromLatin1(secret)});
    const QString document = SampleRows::document(*db, projectID, QStringLiteral("file:///plan.md"));
    for (int i = 0; i < 200; ++i) // enough to spread the index over several pages
        SampleRows::chunk(*db, document, projectID,
                          QStringLiteral("chunk %1 mentions %2 in passing").arg(i).arg(QString::fromLatin1(secret)));
    SampleRows::aiInteraction(*db, projectID, now);
    exec(QStringLiteral("INSERT INTO api_usage (service, purpose, model, created_at) VALUES ('openai', 'reply', 'm', 't')"));
    exec(QStringLiteral("INSERT INTO settings (key, value, updated_at) VALUES ('k', 'v', 't')"));
    // Proves that the word was indexed beforehand; otherwise its absence after the erase would say
    // nothing.
    ASSERT_FALSE(rows(QStringLiteral("SELECT chunk_id FROM documents_fts WHERE documents_fts MATCH ?"),
                      {QString::fromLatin1(secret)})
                     .empty());

    await(maintenance.eraseAll());

    // The full-text engine's own helper tables are left out because they keep bookkeeping rows
    // even when the index is empty. The index itself is still checked, since the pattern demands
    // at least one more character after "documents_fts".
    for (const auto& row : rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                               "'sqlite_%' AND name NOT LIKE 'documents_fts_%'"))) {
        const QString table = *row.text(QStringLiteral("name"));
        // Settings are the exception to the erase: the one row inserted above must still be there.
        EXPECT_EQ(count(table), table == QStringLiteral("settings") ? 1 : 0) << table.toStdString();
    }
    // Text could linger in the write-ahead log after the main file is rewritten, so the log must
    // be empty. QFileInfo also reports 0 for a file that doesn't exist, so a removed log passes
    // too.
    EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        EXPECT_FALSE(bytesOf(file).contains(secret)) << file.toStdString();

    // The file stays usable.
    SampleRows::project(*db);
    EXPECT_EQ(count(QStringLiteral("projects")), 1);
}

// The quick way for a project that holds most of the chunks (no zeroing while
// deleting, the file rebuilt afterwards) must leave no more behind than zeroing.
TEST_F(DataMaintenanceTests, deletingAProjectHoldingMostChunksLeavesNoTextOfItInAnyFile)
{
    const QByteArray secret("zorbulanquartz");
    // Knowledge alone goes first and then the whole project, so both entry points are held to the
    // same result.
    for (const bool wholeProject : {false, true}) {
        SCOPED_TRACE(wholeProject ? "the project" : "its knowledge");
        exec(QStringLiteral("DELETE FROM projects"));
        const QString mine = SampleRows::project(*db, QStringLiteral("Mine"));
        const QString other = SampleRows::project(*db, QStringLiteral("Other"));
        const QString mineDocument = SampleRows::document(*db, mine, QStringLiteral("file:///plan.md"));
        const QString otherDocument = SampleRows::document(*db, other, QStringLiteral("file:///kept.md"));
        for (int i = 0; i < 200; ++i) // enough to spread the index over several pages
            SampleRows::chunk(*db, mineDocument, mine,
                              QStringLiteral("chunk %1 mentions %2 in passing").arg(i).arg(QString::fromLatin1(secret)));
        // One chunk against 200 puts nearly all of them in the project being deleted, which is
        // what selects the quick way. The search at the end finds this chunk to show that the
        // rebuilt file still has a working index.
        SampleRows::chunk(*db, otherDocument, other, QStringLiteral("the kept handbook"));

        if (wholeProject)
            await(maintenance.deleteProject(mine));
        else
            await(maintenance.deleteProjectKnowledge(mine));

        for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
            EXPECT_FALSE(bytesOf(file).contains(secret)) << file.toStdString();
        EXPECT_EQ(secureDelete(), 1); // back on for every later delete
        EXPECT_EQ(rows(QStringLiteral("SELECT chunk_id FROM documents_fts WHERE documents_fts MATCH 'handbook'")).size(),
                  1u);
    }
}

TEST_F(DataMaintenanceTests, eraseAllLeavesTheSchemaAsItWasAndTheFullTextIndexWorking)
{
    meetingWithTranscript(3, QStringLiteral("completed"));
    // Taken before the erase and compared as text afterwards, so a table, index or trigger that
    // isn't recreated exactly as it was shows up. The assertion on the trigger's name makes sure
    // that triggers are part of the comparison.
    const QString before = schema();
    ASSERT_TRUE(before.contains(QStringLiteral("document_chunks_fts_delete")));

    await(maintenance.eraseAll());

    EXPECT_EQ(schema(), before);
    EXPECT_EQ(secureDelete(), 1); // back on after the erase
    // The index made again is fed and emptied by its triggers as before.
    const QString project = SampleRows::project(*db);
    const QString document = SampleRows::document(*db, project, QStringLiteral("file:///after.md"));
    const QString chunk = SampleRows::chunk(*db, document, project, QStringLiteral("quokka sightings"));
    const QString match = QStringLiteral("SELECT chunk_id FROM documents_fts WHERE documents_fts MATCH 'quokka'");
    // Stops the test on a missing hit, because the next line reads the first row.
    ASSERT_EQ(rows(match).size(), 1u);
    EXPECT_EQ(rows(match).front().text(QStringLiteral("chunk_id")), chunk);
    exec(QStringLiteral("DELETE FROM document_chunks WHERE id = ?"), {chunk});
    EXPECT_TRUE(rows(match).empty());
    EXPECT_EQ(count(QStringLiteral("documents_fts")), 0);
}

TEST_F(DataMaintenanceTests, aFailedEraseKeepsEverything)
{
    meetingWithTranscript(3, QStringLiteral("completed"));
    SampleRows::aiInteraction(*db, projectID, now);
    // Makes the erase fail on one table. A BEFORE DELETE trigger in SQLite runs once per deleted
    // row, so the api_usage row inserted next is needed for it to fire at all.
    exec(QStringLiteral("CREATE TRIGGER keep_usage BEFORE DELETE ON api_usage BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    exec(QStringLiteral("INSERT INTO api_usage (service, purpose, model, created_at) VALUES ('openai', 'reply', 'm', 't')"));
    // Read after the trigger is created, so that the trigger belongs to the state that must
    // return.
    const QString before = schema();

    EXPECT_THROW(await(maintenance.eraseAll()), DatabaseError);
    EXPECT_EQ(schema(), before); // the dropped index came back with the rollback
    // Checked after a failure too: the setting has to be restored on the error path as well, or
    // later deletes would leave their content in the file.
    EXPECT_EQ(secureDelete(), 1);
    // One index row for the transcript chunk and two transcript lines are what the helper seeded,
    // so neither the index nor the tables lost anything.
    EXPECT_EQ(count(QStringLiteral("documents_fts")), 1);
    EXPECT_EQ(count(QStringLiteral("projects")), 1);
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 2);
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 1);
}

} // namespace
