#include "Persistence/Repositories/LaunchRepair.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/RecordKind.h"
#include "Persistence/Repositories/DataMaintenance.h"
#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QDateTime>

QCoro::Task<LaunchRepair::Result> LaunchRepair::run() const
{
    const auto database = db; // copied before the first suspension
    const DataMaintenance maintenance{database};
    Result result;

    // Deletions first: what they remove needs no other repair.
    try {
        SQLValues status{QString::fromUtf8(DataMaintenance::deletingProjectStatus)};
        const auto rows =
            co_await database->query(QStringLiteral("SELECT id FROM projects WHERE status = ?"), std::move(status));
        for (const SQLRow& row : rows) {
            if (const auto id = row.text(QStringLiteral("id"))) {
                co_await maintenance.deleteProject(*id);
                ++result.projectsDeleted;
            }
        }
    } catch (const std::exception&) {
        result.failed << QStringLiteral("projects");
    }

    try {
        const QString prefix = QString::fromUtf8(DataMaintenance::deletingKnowledgePrefix);
        SQLValues bindings{qint64(prefix.size() + 1), qint64(prefix.size()), prefix};
        const auto rows = co_await database->query(
            QStringLiteral("SELECT substr(key, ?) AS project_id FROM settings WHERE substr(key, 1, ?) = ?"),
            std::move(bindings));
        for (const SQLRow& row : rows) {
            if (const auto id = row.text(QStringLiteral("project_id"))) {
                // Also for a project that is gone: the wipe then only clears the mark.
                co_await maintenance.deleteProjectKnowledge(*id);
                ++result.knowledgeWiped;
            }
        }
    } catch (const std::exception&) {
        result.failed << QStringLiteral("knowledge");
    }

    // An approval commits before its record's document is written: a run that
    // ended between the two left an approved record that no search finds.
    try {
        const auto rows = co_await database->query(QStringLiteral(
            "SELECT r.id, r.project_id, r.kind, r.title FROM meeting_records r\n"
            "WHERE r.approval_status = 'approved'\n"
            "  AND NOT EXISTS (SELECT 1 FROM documents d WHERE d.source_uri = 'record:' || r.id)"));
        const KnowledgeRepository knowledge{database};
        for (const SQLRow& row : rows) {
            const auto id = row.text(QStringLiteral("id"));
            const auto projectID = row.text(QStringLiteral("project_id"));
            const auto kind = fromRaw<RecordKind>(row.text(QStringLiteral("kind")).value_or(QString()));
            const auto title = row.text(QStringLiteral("title"));
            if (!id || !projectID || !kind || !title)
                continue;
            co_await knowledge.upsertRecordDocument(*projectID, *id, KnowledgeRepository::recordTitle(*kind, *title));
            ++result.recordDocuments;
        }
    } catch (const std::exception&) {
        result.failed << QStringLiteral("records");
    }

    // Nothing indexes yet: every running job belongs to an earlier run.
    try {
        SQLValues now{DateCoding::string(QDateTime::currentDateTimeUtc())};
        result.jobsClosed = co_await database->execute(
            QStringLiteral("UPDATE ingestion_jobs SET status = 'cancelled', progress = 1, updated_at = ? "
                           "WHERE status = 'running'"),
            std::move(now));
    } catch (const std::exception&) {
        result.failed << QStringLiteral("jobs");
    }

    // Last: a deletion finished above may have owed a rebuild as well (and done it).
    try {
        SQLValues key{QString::fromUtf8(DataMaintenance::rebuildOwedKey)};
        const auto owed =
            co_await database->query(QStringLiteral("SELECT 1 FROM settings WHERE key = ?"), std::move(key));
        if (!owed.empty()) {
            co_await maintenance.rebuildFile();
            result.rebuilt = true;
        }
    } catch (const std::exception&) {
        result.failed << QStringLiteral("rebuild");
    }
    co_return result;
}
