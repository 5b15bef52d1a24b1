#pragma once

#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/AsyncTest.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

// Building a benchmark's database: a migrated file in `folder`, and statements run
// from the benchmark's thread (with a limit, rethrowing a statement's error).
namespace BenchDatabase {

inline std::shared_ptr<Database> fresh(const QTemporaryDir& folder)
{
    auto db = std::make_shared<Database>(folder.filePath(QStringLiteral("bench.sqlite")));
    await(db->migrate(Migrations::all()));
    return db;
}

inline void run(Database& db, const QString& sql, SQLValues bindings = {})
{
    await(db.execute(sql, std::move(bindings)));
}

// Runs `statements` in one transaction and empties the list.
inline void batch(Database& db, std::vector<SQLStatement>& statements)
{
    await(db.executeBatch(std::move(statements)), std::chrono::minutes(10));
    statements.clear();
}

} // namespace BenchDatabase
