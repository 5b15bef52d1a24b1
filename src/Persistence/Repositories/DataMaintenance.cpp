#include "Persistence/Repositories/DataMaintenance.h"

#include "Persistence/Migrations/Migrations.h"

#include <exception>
#include <functional>
#include <vector>

namespace {

constexpr qint64 secondsPerDay = 86400;

QString cutOff(const QDateTime& now, int days) { return storedDate(now.addSecs(-qint64(days) * secondsPerDay)); }

// Chunks counted before a project's deletion picks its way.
struct ChunkCounts {
    qint64 mine = 0;
    qint64 total = 0;
};

QCoro::Task<ChunkCounts> countChunks(std::shared_ptr<Database> database, QString projectID)
{
    SQLValues project{projectID};
    const auto counts = co_await database->query(
        QStringLiteral("SELECT (SELECT COUNT(*) FROM document_chunks WHERE project_id = ?) AS mine, "
                       "(SELECT COUNT(*) FROM document_chunks) AS total"),
        std::move(project));
    if (counts.empty())
        co_return ChunkCounts{};
    co_return ChunkCounts{counts.front().integer(QStringLiteral("mine")).value_or(0),
                          counts.front().integer(QStringLiteral("total")).value_or(0)};
}

// Indexing a chunk anew costs about what removing one from the full-text index
// costs (a few hundred words either way): the index is rebuilt only when few
// chunks are left to index, so that the one transaction it takes stays short.
constexpr qint64 rebuildAtMost = 5000;
// Chunks removed per transaction otherwise: every statement queued meanwhile (a
// running meeting's transcript lines) waits for one batch at most.
constexpr qint64 chunksPerBatch = 2000;

// Sets the mark whose key the SQL expression `key` gives.
QString markStatement(const QString& key)
{
    return QStringLiteral("INSERT OR REPLACE INTO settings (key, value, updated_at) "
                          "VALUES (%1, '1', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))")
        .arg(key);
}

// Empties the journal into the file, rebuilds the file from what is left, and
// empties the journal once more (VACUUM writes the rebuilt file through it). The
// mark goes only after the rebuild: a run that ends before leaves it for the
// next launch.
QCoro::Task<> rebuild(std::shared_ptr<Database> database)
{
    co_await database->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    co_await database->execute(QStringLiteral("VACUUM"));
    SQLValues key{QString::fromUtf8(DataMaintenance::rebuildOwedKey)};
    co_await database->execute(QStringLiteral("DELETE FROM settings WHERE key = ?"), std::move(key));
    co_await database->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// Runs `body` in one transaction without zeroing the pages it frees, then
// rebuilds the file from what is left: no deleted byte survives in the file or
// its journal. Zeroing while the rows go would write them all once more for
// nothing. The same transaction marks the rebuild as owed, so a run that ends
// between the commit and the rebuild has it done at the next launch.
QCoro::Task<> deleteThenRebuildFile(std::shared_ptr<Database> database,
                                    std::function<void(Database::Transaction&)> body)
{
    co_await database->execute(QStringLiteral("PRAGMA secure_delete = OFF"));
    std::function<void(Database::Transaction&)> marked = [body = std::move(body)](Database::Transaction& t) {
        body(t);
        t.execute(markStatement(QStringLiteral("'%1'").arg(QString::fromUtf8(DataMaintenance::rebuildOwedKey))));
    };
    std::exception_ptr failure;
    try {
        co_await database->transaction(std::move(marked));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await database->execute(QStringLiteral("PRAGMA secure_delete = ON"));
    if (failure)
        std::rethrow_exception(failure);
    if (DataMaintenance::afterDeleteCommitted)
        DataMaintenance::afterDeleteCommitted();
    co_await rebuild(database);
}

// Runs `deletes` inside the open transaction with the full-text index dropped,
// then makes the index again from the chunks that remain: deleting chunks with
// the index in place makes FTS5 read back and split every deleted chunk's text
// to remove its words, and a fresh index holds no deleted word either.
void deleteWithoutFullTextIndex(Database::Transaction& t, const std::function<void()>& deletes)
{
    for (const QString& sql : Migrations::dropFullTextIndexStatements())
        t.execute(sql);
    deletes();
    for (const QString& sql : Migrations::fullTextIndexStatements())
        t.execute(sql);
    t.execute(Migrations::refillFullTextIndexStatement());
}

// The statements of one project's deletion, each bound to the project's id.
struct ProjectDeletion {
    // The first transaction: what the user sees gone at once, and the mark that
    // hides the rest until the last transaction and tells a launch to finish.
    QStringList begin;
    // The last transaction: the whole deletion (repeating what `begin` did is
    // harmless), the mark's removal included.
    QStringList finish;
};

// Runs `statements`, each bound to the project's id, in the transaction given.
std::function<void(Database::Transaction&)> bodyOf(const QString& projectID, const QStringList& statements)
{
    return [projectID, statements](Database::Transaction& t) {
        for (const QString& sql : statements)
            t.execute(sql, SQLValues{projectID});
    };
}

// Runs a project's deletion.
//
// Deleting a chunk with the full-text index in place makes FTS5 read back and
// split its text again to remove its words, and zeroing every freed page
// (secure_delete) writes all the deleted bytes once more. When the project holds
// most of the stored chunks and few are left, it is far quicker to do as erasing
// everything does: drop the index, delete without zeroing, index the chunks that
// remain anew, and rebuild the file from what is left (VACUUM), so no deleted
// byte stays in the file or its journal either; that is one transaction, and the
// rebuild is marked as owed in it. Otherwise the first transaction marks the
// deletion, the project's chunks go a batch per transaction (the delete trigger
// removes their index rows, each found by its rowid, and the freed pages are
// zeroed), and the last transaction removes the rest with the mark. A deletion
// cut short is hidden by its mark and finished at the next launch.
QCoro::Task<> deleteProjectRows(std::shared_ptr<Database> database, QString projectID, ProjectDeletion deletion)
{
    const ChunkCounts counts = co_await countChunks(database, projectID);
    const bool rebuild =
        counts.mine > 0 && counts.mine * 2 >= counts.total && counts.total - counts.mine <= rebuildAtMost;
    if (rebuild) {
        std::function<void(Database::Transaction&)> finish = bodyOf(projectID, deletion.finish);
        std::function<void(Database::Transaction&)> body = [finish](Database::Transaction& t) {
            deleteWithoutFullTextIndex(t, [&] { finish(t); });
        };
        co_await deleteThenRebuildFile(database, std::move(body));
        co_return;
    }
    std::function<void(Database::Transaction&)> begin = bodyOf(projectID, deletion.begin);
    co_await database->transaction(std::move(begin));
    for (qint64 removed = chunksPerBatch; removed >= chunksPerBatch;) {
        SQLValues batch{projectID, chunksPerBatch};
        removed = co_await database->execute(
            QStringLiteral("DELETE FROM document_chunks WHERE rowid IN "
                           "(SELECT rowid FROM document_chunks WHERE project_id = ? LIMIT ?)"),
            std::move(batch));
    }
    std::function<void(Database::Transaction&)> finish = bodyOf(projectID, deletion.finish);
    co_await database->transaction(std::move(finish));
}

} // namespace

QCoro::Task<DataMaintenance::RetentionResult> DataMaintenance::applyRetention(std::optional<int> transcriptDays,
                                                                              std::optional<int> aiHistoryDays,
                                                                              QDateTime now) const
{
    const auto database = db; // copied before the first suspension
    RetentionResult result;

    if (transcriptDays && *transcriptDays >= 1) {
        // Bindings live in locals: GCC 12 rejects a braced list inside co_await.
        SQLValues bindings{cutOff(now, *transcriptDays)};
        const auto rows = co_await database->query(
            QStringLiteral("SELECT m.id FROM meetings m WHERE m.status != 'active' AND m.started_at < ?\n"
                           "  AND EXISTS (SELECT 1 FROM transcript_segments s WHERE s.meeting_id = m.id)"),
            std::move(bindings));
        std::vector<SQLStatement> statements;
        statements.reserve(rows.size() * 2);
        qint64 meetings = 0;
        for (const SQLRow& row : rows) {
            const auto id = row.text(QStringLiteral("id"));
            if (!id)
                continue;
            ++meetings;
            statements.push_back({QStringLiteral("DELETE FROM transcript_segments WHERE meeting_id = ?"), {*id}});
            statements.push_back({QStringLiteral("DELETE FROM documents WHERE source_uri = ?"),
                                  {QStringLiteral("meeting:") + *id}});
        }
        if (!statements.empty())
            co_await database->executeBatch(std::move(statements));
        result.transcripts = meetings;
    }

    if (aiHistoryDays && *aiHistoryDays >= 1) {
        SQLValues bindings{cutOff(now, *aiHistoryDays)};
        result.aiInteractions = co_await database->execute(
            QStringLiteral("DELETE FROM ai_interactions WHERE created_at < ?"), std::move(bindings));
    }
    co_return result;
}

std::function<void()> DataMaintenance::afterDeleteCommitted;

QCoro::Task<> DataMaintenance::deleteProjectKnowledge(QString projectID) const
{
    const QString markKey = QStringLiteral("'%1' || ?").arg(QString::fromUtf8(deletingKnowledgePrefix));
    // All but the documents: few rows each. The records' trigger takes their
    // (small) documents along.
    const QStringList light{
        QStringLiteral("DELETE FROM meeting_records WHERE project_id = ?"),
        QStringLiteral("DELETE FROM knowledge_relationships WHERE project_id = ?"),
        QStringLiteral("DELETE FROM knowledge_entities WHERE project_id = ?"),
        QStringLiteral("DELETE FROM ingestion_jobs WHERE project_id = ?"),
        QStringLiteral("UPDATE meetings SET summary = NULL, summary_original = NULL, summary_model = NULL, "
                       "summary_generated_at = NULL WHERE project_id = ?")};
    ProjectDeletion deletion;
    deletion.begin = QStringList{markStatement(markKey)} + light;
    deletion.finish = QStringList{QStringLiteral("DELETE FROM meeting_records WHERE project_id = ?"),
                                  QStringLiteral("DELETE FROM documents WHERE project_id = ?")}
                      + light.mid(1)
                      + QStringList{QStringLiteral("DELETE FROM settings WHERE key = ") + markKey};
    co_await deleteProjectRows(db, std::move(projectID), std::move(deletion));
}

QCoro::Task<> DataMaintenance::deleteProject(QString projectID) const
{
    ProjectDeletion deletion;
    deletion.begin = QStringList{QStringLiteral("UPDATE projects SET status = '%1' WHERE id = ?")
                                     .arg(QString::fromUtf8(deletingProjectStatus))};
    deletion.finish = QStringList{
        QStringLiteral("DELETE FROM settings WHERE key = '%1' || ?").arg(QString::fromUtf8(deletingKnowledgePrefix)),
        QStringLiteral("DELETE FROM projects WHERE id = ?")};
    co_await deleteProjectRows(db, std::move(projectID), std::move(deletion));
}

QCoro::Task<> DataMaintenance::eraseAll() const
{
    const auto database = db;
    // With the index in place, removing the chunks' words would be nearly all the
    // time an erase takes.
    auto body = [](Database::Transaction& t) {
        deleteWithoutFullTextIndex(t, [&] {
            for (const char* sql : {"DELETE FROM projects", "DELETE FROM ai_interactions", "DELETE FROM api_usage",
                                    "DELETE FROM ingestion_jobs"})
                t.execute(QString::fromUtf8(sql));
        });
        // Marks of unfinished deletions name projects that are gone now.
        t.execute(QStringLiteral("DELETE FROM settings WHERE substr(key, 1, %1) = '%2'")
                      .arg(qstrlen(deletingKnowledgePrefix))
                      .arg(QString::fromUtf8(deletingKnowledgePrefix)));
    };
    co_await deleteThenRebuildFile(database, std::move(body));
}

QCoro::Task<> DataMaintenance::rebuildFile() const { co_await rebuild(db); }
