#pragma once

#include "Core/Models/AIInteractionRecord.h"
#include "Persistence/Database/Database.h"

#include <QCoroTask>

#include <memory>

// The AI history (ai_interactions): rows are appended and counted, never read
// back otherwise. A small value over the shared database; every operation throws
// the database's DatabaseError.
struct AIInteractionRepository {
    struct Totals {
        qint64 count = 0;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;

        bool operator==(const Totals&) const = default;
    };

    std::shared_ptr<Database> db;

    // Appends one row; an absent meeting or token count is stored as NULL.
    QCoro::Task<> insert(AIInteractionRecord record) const;
    // Row count and token sums over every project; rows without counts add nothing.
    QCoro::Task<Totals> totals() const;
};
