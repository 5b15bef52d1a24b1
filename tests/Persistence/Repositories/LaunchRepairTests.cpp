// Work cut short by the end of a run, and the launch that finishes it. Each case
// cuts a real operation short (a deletion whose chunk batches fail, a rebuild
// that never runs after its commit) or writes what a killed run leaves, checks
// what the user would see meanwhile, and then what the launch repair leaves.
#include "Persistence/Repositories/LaunchRepair.h"

#include "Core/Models/Identifier.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/DataMaintenance.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "Persistence/Repositories/ProjectRepository.h"
#include "support/AsyncTest.h"
#include "support/SampleRows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// Held as bytes because it is searched for in the raw database files, not through SQL. It goes
// into the text of each of Mine's chunks, so finding it means that chunk text is still on disk.
const QByteArray secret("zorbulanquartz");

// A file that cannot be opened gives no bytes. The search below can therefore name the -wal and
// -shm files without checking first whether they exist.
QByteArray bytesOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One database file with two projects: "Mine" (a file document of `mine` chunks
// naming the secret) and "Other" (a document of `others` chunks).
struct Store {
    QString path;
    // Held by shared pointer because the repositories take the same handle. The test drops it and
    // sets a new one to stand for the next launch, so the helpers below always use the current
    // connection.
    std::shared_ptr<Database> db;
    QString mine;
    QString other;
    QString mineDocument;
    // Kept so that a search can be asked for exactly these chunks after their project's knowledge
    // has been wiped.
    QStringList mineChunks;

    std::vector<SQLRow> rows(const QString& sql, SQLValues bindings = {})
    {
        return await(db->query(sql, std::move(bindings)));
    }
    qint64 exec(const QString& sql, SQLValues bindings = {}) { return await(db->execute(sql, std::move(bindings))); }
    // The query has to name its single result column `n`. The fallback of -1 can never be a row
    // count, so a NULL or unreadable result cannot pass for 0.
    qint64 number(const QString& sql, SQLValues bindings = {})
    {
        return rows(sql, std::move(bindings)).front().integer(QStringLiteral("n")).value_or(-1);
    }
    // Counts raw rows by project, whether or not the project is still shown. Compared with
    // listedProjects it tells "hidden" from "really deleted".
    qint64 chunksOf(const QString& project)
    {
        return number(QStringLiteral("SELECT COUNT(*) AS n FROM document_chunks WHERE project_id = ?"), {project});
    }
    // The names the project list shows, joined by commas.
    std::string listedProjects()
    {
        QStringList names;
        for (const Project& project : await(ProjectRepository{db}.all()))
            names << project.name;
        return names.join(u',').toStdString();
    }
    // Looks at the write-ahead files as well as the main file, because SQLite can keep recently
    // written pages in -wal until they are copied back.
    bool secretInFiles()
    {
        for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
            if (bytesOf(file).contains(secret))
                return true;
        return false;
    }
    // Written by SQL, so an approved record gets no document along the way; that is just the gap a
    // cut-short approval leaves. Returns the new id, from which "record:" sources are built.
    QString record(const QString& project, const QString& approval)
    {
        const QString id = makeIdentifier();
        exec(QStringLiteral("INSERT INTO meeting_records (id, project_id, kind, title, status, approval_status, "
                            "created_at, updated_at) VALUES (?, ?, 'decision', 'Ship it', 'open', ?, 't', 't')"),
             {id, project, approval});
        return id;
    }
    // Both times are the plain text 't', so a check can tell by updated_at whether the repair has
    // written to the row.
    void job(const QString& status)
    {
        exec(QStringLiteral("INSERT INTO ingestion_jobs (id, project_id, source_id, job_type, status, created_at, "
                            "updated_at) VALUES (?, ?, 'd', 'index', ?, 't', 't')"),
             {makeIdentifier(), mine, status});
    }
    // Every delete of a chunk of Mine's file document fails from now on, as a run
    // that ends there deletes no more of them.
    void cutChunkDeletes()
    {
        // A TEMP trigger lives in this connection only and is not saved in the database file.
        // SQLite allows no bound parameters inside a trigger, which is why the document id is put
        // into the text. RAISE(ABORT) undoes the failing delete and reports an error to its
        // caller.
        exec(QStringLiteral("CREATE TEMP TRIGGER cut_short BEFORE DELETE ON main.document_chunks "
                            "WHEN old.document_id = '%1' BEGIN SELECT RAISE(ABORT, 'cut short'); END")
                 .arg(mineDocument));
    }
    // Needed after the failed operation, so that later statements on the same connection can
    // delete chunks again.
    void uncut() { exec(QStringLiteral("DROP TRIGGER temp.cut_short")); }
};

// Runs `operation` so that it ends right after its deleting transaction has
// committed, before it rebuilds the file.
void cutBeforeRebuild(const std::function<void()>& operation)
{
    // The hook is a static member shared by every DataMaintenance. It throws after the commit, so
    // the rows are gone for good while the step that would rebuild the file is never reached.
    DataMaintenance::afterDeleteCommitted = [] { throw std::runtime_error("the run ends here"); };
    EXPECT_THROW(operation(), std::runtime_error);
    // Cleared again, or the next deletion in any later case would end at the same point.
    DataMaintenance::afterDeleteCommitted = nullptr;
}

// Builds a fresh store for each case inside one temporary folder, which QTemporaryDir removes when
// the fixture is destroyed.
class LaunchRepairTests : public ::testing::Test {
protected:
    Store make(const QString& name, int mine, int others)
    {
        Store s;
        // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that
        // returns void. Each store gets its own subfolder, so the cases cannot see each other's
        // files.
        EXPECT_TRUE(QDir(folder.path()).mkpath(name));
        s.path = folder.filePath(name + QStringLiteral("/brennovale.sqlite"));
        s.db = std::make_shared<Database>(s.path);
        // The tables have to exist before SampleRows can insert anything.
        await(s.db->migrate(Migrations::all()));
        s.mine = SampleRows::project(*s.db, QStringLiteral("Mine"));
        s.other = SampleRows::project(*s.db, QStringLiteral("Other"));
        s.mineDocument = SampleRows::document(*s.db, s.mine, QStringLiteral("/plan.md"));
        // Each text carries the secret. With 200 chunks it is spread widely over the file, so
        // traces of it are still there after the rows have been deleted.
        for (int i = 0; i < mine; ++i)
            s.mineChunks << SampleRows::chunk(*s.db, s.mineDocument, s.mine,
                                              QStringLiteral("chunk %1 names %2").arg(i).arg(QString::fromLatin1(secret)));
        const QString otherDocument = SampleRows::document(*s.db, s.other, QStringLiteral("/handbook.md"));
        for (int i = 0; i < others; ++i)
            SampleRows::chunk(*s.db, otherDocument, s.other, QStringLiteral("handbook page %1").arg(i));
        return s;
    }

    QTemporaryDir folder;
};

// One scenario for the loop in the test: the store is built with the given chunk counts, cutShort
// damages it, and the two remaining functions check the repair's report and then the store. A
// fatal assertion inside one of these functions leaves only that function; the loop carries on.
struct Case {
    const char* what;
    int mine;
    int others;
    // Leaves the store as a run that ended in the middle leaves it, and checks
    // what is seen meanwhile.
    std::function<void(Store&)> cutShort;
    // What the launch finished.
    std::function<void(const LaunchRepair::Result&)> result;
    // The store afterwards.
    std::function<void(Store&)> repaired;
};

TEST_F(LaunchRepairTests, eachHalfDoneStateIsFinishedAtLaunch)
{
    const Case cases[] = {
        {"nothing left unfinished", 3, 3,
         [](Store& s) {
             // A record that awaits review and a job that has ended are both finished states, so
             // neither may make the repair report anything.
             s.record(s.mine, QStringLiteral("pending"));
             s.job(QStringLiteral("completed"));
         },
         [](const LaunchRepair::Result& r) {
             EXPECT_FALSE(r.anything());
             EXPECT_TRUE(r.failed.isEmpty());
         },
         [](Store& s) {
             EXPECT_EQ(s.listedProjects(), "Mine,Other");
             EXPECT_EQ(s.chunksOf(s.mine), 3);
             // The pending record must not have been given a document: only approval earns one.
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM documents WHERE source_uri LIKE 'record:%'")), 0);
         }},

        {"an erase ended before its rebuild", 200, 1,
         [](Store& s) {
             // The erase itself is committed here and only the rebuild is missing. SQLite leaves
             // deleted content in freed pages until they are reused or the file is rebuilt.
             cutBeforeRebuild([&] { await(DataMaintenance{s.db}.eraseAll()); });
             ASSERT_TRUE(s.secretInFiles()) << "the freed pages still hold the erased text";
         },
         [](const LaunchRepair::Result& r) { EXPECT_TRUE(r.rebuilt); },
         [](Store& s) {
             EXPECT_FALSE(s.secretInFiles());
             // The settings table ends up empty, so nothing kept there outlives the repair.
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM settings")), 0);
         }},

        {"a deletion of a project holding most chunks ended before its rebuild", 200, 1,
         [](Store& s) {
             // Mine holds 200 of the 201 chunks, the case in which deleting the project is
             // followed by a rebuild of the file.
             cutBeforeRebuild([&] { await(DataMaintenance{s.db}.deleteProject(s.mine)); });
             ASSERT_TRUE(s.secretInFiles());
             // For the user the deletion is already complete; all that is left over is the old
             // text in the file.
             EXPECT_EQ(s.listedProjects(), "Other");
         },
         [](const LaunchRepair::Result& r) { EXPECT_TRUE(r.rebuilt); },
         [](Store& s) {
             EXPECT_FALSE(s.secretInFiles());
             // The other project's single chunk has to come through the rebuild.
             EXPECT_EQ(s.chunksOf(s.other), 1);
         }},

        {"a project deletion ended in its chunk batches", 2, 5,
         [](Store& s) {
             // The trigger must be in place before the deletion starts. It fails the removal of
             // the chunks, while the step that hides the project has already been stored.
             s.cutChunkDeletes();
             EXPECT_ANY_THROW(await(DataMaintenance{s.db}.deleteProject(s.mine)));
             s.uncut();
             // Gone for the user at once, although its rows are still there.
             EXPECT_EQ(s.listedProjects(), "Other");
             // Both chunks are still stored. The project is therefore hidden by something other
             // than the absence of its rows, and the repair still has work to do.
             EXPECT_EQ(s.chunksOf(s.mine), 2);
             // Stands for a copy of the project loaded before the deletion and saved afterwards.
             Project stale;
             stale.id = s.mine;
             stale.name = QStringLiteral("Mine again");
             EXPECT_ANY_THROW(await(ProjectRepository{s.db}.update(stale, QDateTime::currentDateTimeUtc())))
                 << "an edit saved meanwhile must not bring it back";
         },
         [](const LaunchRepair::Result& r) { EXPECT_EQ(r.projectsDeleted, 1); },
         [](Store& s) {
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM projects")), 1);
             EXPECT_EQ(s.chunksOf(s.mine), 0);
             // Five full-text rows are exactly Other's five chunks, so Mine's two entries were
             // removed from the index along with the chunks.
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM documents_fts")), 5);
             EXPECT_EQ(s.listedProjects(), "Other");
         }},

        {"a knowledge wipe ended in its chunk batches", 2, 5,
         [](Store& s) {
             // Gives the wipe an approved record together with its document, besides the file
             // document. The repair must not take this record for one whose document still has to
             // be made.
             const QString approved = s.record(s.mine, QStringLiteral("approved"));
             SampleRows::document(*s.db, s.mine, QStringLiteral("record:") + approved);
             s.exec(QStringLiteral("UPDATE meetings SET summary = 'We agreed.'"));
             s.cutChunkDeletes();
             EXPECT_ANY_THROW(await(DataMaintenance{s.db}.deleteProjectKnowledge(s.mine)));
             s.uncut();
             // The records went in the first step; what is left is neither
             // listed nor found.
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM meeting_records")), 0);
             EXPECT_EQ(s.chunksOf(s.mine), 2);
             // The two chunks counted above are still in the table, but the repository must return
             // them neither as documents nor as search hits.
             const KnowledgeRepository knowledge{s.db};
             EXPECT_TRUE(await(knowledge.documents(s.mine)).empty());
             EXPECT_TRUE(await(knowledge.hits(s.mineChunks, s.mine)).isEmpty());
             // The hiding must be limited to the wiped project, or Other's knowledge would
             // disappear until the next launch.
             EXPECT_EQ(await(knowledge.documents(s.other)).size(), 1u);
         },
         [](const LaunchRepair::Result& r) { EXPECT_EQ(r.knowledgeWiped, 1); },
         [](Store& s) {
             // Unlike a project deletion, a wipe keeps the project itself in the list.
             EXPECT_EQ(s.listedProjects(), "Mine,Other");
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM documents WHERE project_id = ?"), {s.mine}), 0);
             EXPECT_EQ(s.chunksOf(s.other), 5);
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM settings")), 0);
             // New knowledge of the project is seen again.
             SampleRows::document(*s.db, s.mine, QStringLiteral("/new.md"));
             // The project must stop being hidden once the wipe has been finished. If it stayed
             // hidden, documents added from now on would never show.
             EXPECT_EQ(await(KnowledgeRepository{s.db}.documents(s.mine)).size(), 1u);
         }},

        {"an approval of many records ended before their documents", 1, 1,
         [](Store& s) {
             // Of the five records made here three are approved, and one of those already has its
             // document. The repair therefore has two to add, one in each project.
             s.record(s.mine, QStringLiteral("approved"));
             s.record(s.other, QStringLiteral("approved"));
             s.record(s.mine, QStringLiteral("pending"));
             s.record(s.mine, QStringLiteral("rejected"));
             const QString done = s.record(s.mine, QStringLiteral("approved"));
             // The source has the form the repository uses for record documents, so the repair
             // must recognise it and not add a second one.
             SampleRows::document(*s.db, s.mine, QStringLiteral("record:") + done);
         },
         [](const LaunchRepair::Result& r) { EXPECT_EQ(r.recordDocuments, 2); },
         [](Store& s) {
             // Every approved record has its one document, waiting to be indexed
             // under the name its approval gives it.
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM meeting_records r WHERE (SELECT COUNT(*) "
                                               "FROM documents d WHERE d.source_uri = 'record:' || r.id "
                                               "AND d.project_id = r.project_id) = (r.approval_status = 'approved')")),
                       5);
             // The query above keeps records whose number of documents equals 1 if approved and 0
             // if not, since SQLite comparisons yield 1 or 0. This one counts only the two new
             // documents, by the name that is built from the record's kind and title.
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM documents WHERE kind = 'record' AND "
                                               "indexing_status = 'pending' AND name = 'Decision: Ship it'")),
                       2);
         }},

        {"an import ended while it ran", 1, 1,
         [](Store& s) {
             // Two jobs that no process is working on any more, and one that ended properly and
             // has to be left alone.
             s.job(QStringLiteral("running"));
             s.job(QStringLiteral("running"));
             s.job(QStringLiteral("completed"));
         },
         [](const LaunchRepair::Result& r) { EXPECT_EQ(r.jobsClosed, 2); },
         [](Store& s) {
             // A changed updated_at shows that closing a job stamps the time, since the rows were
             // written with 't'.
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM ingestion_jobs WHERE status = 'cancelled' "
                                               "AND progress = 1 AND updated_at != 't'")),
                       2);
             // The completed job still has its 't', so the repair did not touch it.
             EXPECT_EQ(s.number(QStringLiteral("SELECT COUNT(*) AS n FROM ingestion_jobs WHERE status = 'completed' "
                                               "AND updated_at = 't'")),
                       1);
         }},
    };

    // Numbers the stores, which gives each case its own folder name.
    int n = 0;
    for (const Case& c : cases) {
        // Puts the name of the case into every failure message, including those raised inside its
        // functions.
        SCOPED_TRACE(c.what);
        Store s = make(QString::number(n++), c.mine, c.others);
        c.cutShort(s);
        // The run ended: the next launch opens the file anew.
        s.db.reset();
        // The old handle is dropped before the file is opened again, so the repair has to work
        // from what is stored on disk and not from anything held in memory.
        s.db = std::make_shared<Database>(s.path);
        // Goes through the same opening steps as a first launch; on a file that is already up to
        // date this has to leave the data as it is.
        await(s.db->migrate(Migrations::all()));

        const LaunchRepair::Result result = await(LaunchRepair{s.db}.run());

        // Failed steps are reported in the result. Checking them first gives the reason before the
        // case's own checks fail as a consequence.
        EXPECT_TRUE(result.failed.isEmpty()) << result.failed.join(u',').toStdString();
        c.result(result);
        c.repaired(s);
        // A second launch finds nothing more to do.
        EXPECT_FALSE(await(LaunchRepair{s.db}.run()).anything());
        // quick_check answers with a single row saying "ok" when SQLite finds the file sound, so
        // an interrupted deletion and its repair must not have damaged the structure.
        EXPECT_EQ(s.rows(QStringLiteral("PRAGMA quick_check")).front().text(QStringLiteral("quick_check")),
                  QStringLiteral("ok"));
    }
}

} // namespace
