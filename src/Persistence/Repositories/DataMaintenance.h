#pragma once

#include "Persistence/Database/Database.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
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

    // Work that a launch finishes when a run ended in the middle of it is marked
    // durably, in the first transaction of that work: a project being deleted has
    // this status, and the other marks are rows of the `settings` table (a
    // key-value table of the first schema, read by nothing else), so every stored
    // file can hold them without a change of schema.
    static constexpr const char* deletingProjectStatus = "deleting";
    // Set while the file still holds freed pages of deleted content that only a
    // rebuild removes.
    static constexpr const char* rebuildOwedKey = "maintenance.rebuildOwed";
    // Set while a project's knowledge is being deleted; the knowledge is hidden meanwhile.
    static constexpr const char* deletingKnowledgePrefix = "maintenance.deletingKnowledge:";

    // Test seam: runs after a deletion that owes a rebuild of the file has
    // committed, before the rebuild. Empty in the program.
    static std::function<void()> afterDeleteCommitted;

    // A rule runs only with a value of at least 1 day (0 or none keeps forever).
    // Finished meetings started before the cut-off lose their lines and their
    // knowledge document; the meeting rows and summaries stay.
    QCoro::Task<RetentionResult> applyRetention(std::optional<int> transcriptDays, std::optional<int> aiHistoryDays,
                                                QDateTime now) const;
    // Removes what the project has learnt (records, documents, graph, jobs,
    // summaries); its meetings, transcripts and AI history stay. The first
    // transaction removes all but the documents and hides those; a launch
    // finishes a wipe that a run left unfinished.
    QCoro::Task<> deleteProjectKnowledge(QString projectID) const;
    // Removes the project and everything that belongs to it, approved knowledge
    // included. The first transaction hides the project; a launch finishes a
    // deletion that a run left unfinished.
    QCoro::Task<> deleteProject(QString projectID) const;
    // Empties every table but `settings` and rebuilds the file, so no erased text
    // remains in the database or its journal.
    QCoro::Task<> eraseAll() const;
    // Rebuilds the file from what is left (VACUUM between two checkpoints that
    // empty the journal) and then clears the owed-rebuild mark.
    QCoro::Task<> rebuildFile() const;
};
