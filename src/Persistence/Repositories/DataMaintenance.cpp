#include "Persistence/Repositories/DataMaintenance.h"

#include "Persistence/Migrations/Migrations.h"

#include <exception>
#include <vector>

namespace {

constexpr qint64 secondsPerDay = 86400;

QString cutOff(const QDateTime& now, int days) { return storedDate(now.addSecs(-qint64(days) * secondsPerDay)); }

// Runs `deletes`, each bound to the project's id, inside the open transaction.
// Deleting a chunk with the full-text index in place makes FTS5 read back and
// split its text again to remove its words. When the project holds most of the
// stored chunks it is far quicker to drop the index, delete, and index the
// chunks that remain anew (as erasing everything does); otherwise the delete
// trigger removes the project's rows, each found by its rowid.
void deleteProjectRows(Database::Transaction& t, const QString& projectID, std::initializer_list<const char*> deletes)
{
    const SQLValues project{projectID};
    const auto counts = t.query(QStringLiteral("SELECT (SELECT COUNT(*) FROM document_chunks WHERE project_id = ?) "
                                               "AS mine, (SELECT COUNT(*) FROM document_chunks) AS total"),
                                project);
    const qint64 mine = counts.empty() ? 0 : counts.front().integer(QStringLiteral("mine")).value_or(0);
    const qint64 total = counts.empty() ? 0 : counts.front().integer(QStringLiteral("total")).value_or(0);
    const bool rebuild = mine > 0 && mine * 2 >= total;
    if (rebuild) {
        for (const QString& sql : Migrations::dropFullTextIndexStatements())
            t.execute(sql);
    }
    for (const char* sql : deletes)
        t.execute(QString::fromUtf8(sql), project);
    if (rebuild) {
        for (const QString& sql : Migrations::fullTextIndexStatements())
            t.execute(sql);
        t.execute(Migrations::refillFullTextIndexStatement());
    }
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

QCoro::Task<> DataMaintenance::deleteProjectKnowledge(QString projectID) const
{
    const auto database = db;
    auto body = [projectID](Database::Transaction& t) {
        deleteProjectRows(t, projectID,
                          {"DELETE FROM meeting_records WHERE project_id = ?",
                           "DELETE FROM documents WHERE project_id = ?",
                           "DELETE FROM knowledge_relationships WHERE project_id = ?",
                           "DELETE FROM knowledge_entities WHERE project_id = ?",
                           "DELETE FROM ingestion_jobs WHERE project_id = ?",
                           "UPDATE meetings SET summary = NULL, summary_original = NULL, summary_model = NULL, "
                           "summary_generated_at = NULL WHERE project_id = ?"});
    };
    co_await database->transaction(std::move(body));
}

QCoro::Task<> DataMaintenance::deleteProject(QString projectID) const
{
    const auto database = db;
    auto body = [projectID](Database::Transaction& t) {
        deleteProjectRows(t, projectID, {"DELETE FROM projects WHERE id = ?"});
    };
    co_await database->transaction(std::move(body));
}

QCoro::Task<> DataMaintenance::eraseAll() const
{
    const auto database = db;
    // The full-text index is dropped first and made again at the end, all in one
    // transaction: deleting the chunks with the index in place would make FTS5
    // read back every deleted chunk's text to remove its words, which is nearly
    // all the time an erase takes. A fresh index holds no erased word either.
    std::vector<SQLStatement> batch;
    for (const QString& sql : Migrations::dropFullTextIndexStatements())
        batch.push_back({sql, {}});
    for (const char* sql : {"DELETE FROM projects", "DELETE FROM ai_interactions", "DELETE FROM api_usage",
                            "DELETE FROM ingestion_jobs"})
        batch.push_back({QString::fromUtf8(sql), {}});
    for (const QString& sql : Migrations::fullTextIndexStatements())
        batch.push_back({sql, {}});
    // Zeroing every freed page while the rows go would write the whole file once
    // more for nothing: the VACUUM below rebuilds the file from what is left and
    // the emptied journal keeps nothing, so no erased byte survives either way.
    co_await database->execute(QStringLiteral("PRAGMA secure_delete = OFF"));
    std::exception_ptr failure;
    try {
        co_await database->executeBatch(std::move(batch));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await database->execute(QStringLiteral("PRAGMA secure_delete = ON"));
    if (failure)
        std::rethrow_exception(failure);
    co_await database->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    co_await database->execute(QStringLiteral("VACUUM"));
    // VACUUM writes the rebuilt file through the journal; empty it once more.
    co_await database->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}
