#pragma once

#include "Persistence/Database/Database.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

// The whole-database clean-ups behind the privacy choices: retention, wiping a
// project's knowledge and erasing everything. A small value over the shared
// database; each operation throws the DatabaseError of its first failed statement.
struct DataMaintenance {
    struct RetentionResult {
        qint64 transcripts = 0;    // meetings whose lines were removed
        qint64 aiInteractions = 0; // AI history rows removed
        bool operator==(const RetentionResult&) const = default;
    };

    std::shared_ptr<Database> db;

    // A rule runs only with a value of at least 1 day (0 or none keeps forever).
    // Finished meetings started before the cut-off lose their lines and their
    // knowledge document; the meeting rows and summaries stay.
    QCoro::Task<RetentionResult> applyRetention(std::optional<int> transcriptDays, std::optional<int> aiHistoryDays,
                                                QDateTime now) const;
    // Removes what the project has learnt (records, documents, graph, jobs,
    // summaries); its meetings, transcripts and AI history stay.
    QCoro::Task<> deleteProjectKnowledge(QString projectID) const;
    // Removes the project and everything that belongs to it, approved knowledge included.
    QCoro::Task<> deleteProject(QString projectID) const;
    // Empties every table but `settings` and rebuilds the file, so no erased text
    // remains in the database or its journal.
    QCoro::Task<> eraseAll() const;
};
