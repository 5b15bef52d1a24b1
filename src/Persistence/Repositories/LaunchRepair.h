#pragma once

#include "Persistence/Database/Database.h"

#include <QCoroTask>

#include <memory>

// Finishes at launch what an earlier run began and did not end (it was killed,
// or the machine lost power), before anything else writes to the database:
// - a project whose deletion had begun is deleted;
// - a project whose knowledge was being wiped loses the rest of it;
// - an approved record that never got its knowledge document gets one, waiting
//   to be indexed (the knowledge store queues waiting documents next);
// - an import run that never ended is closed as "cancelled", as a run that is
//   cancelled is;
// - a file that still holds the freed pages of erased content is rebuilt.
// A small value over the shared database; each step runs on its own, so one that
// fails leaves the others done (the failed one is tried again next launch).
struct LaunchRepair {
    struct Result {
        qint64 projectsDeleted = 0;
        qint64 knowledgeWiped = 0;
        qint64 recordDocuments = 0;
        qint64 jobsClosed = 0;
        bool rebuilt = false;
        // Steps that failed, by name ("projects", "knowledge", "records", "jobs", "rebuild").
        QStringList failed;

        bool anything() const
        {
            return projectsDeleted > 0 || knowledgeWiped > 0 || recordDocuments > 0 || jobsClosed > 0 || rebuilt;
        }
    };

    std::shared_ptr<Database> db;

    QCoro::Task<Result> run() const;
};
