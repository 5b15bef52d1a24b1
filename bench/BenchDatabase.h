#pragma once

#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "support/AsyncTest.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <random>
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

// Stores `count` chunks of the document (ids "C000000" on, the id as content
// hash), each with a vector of `dims` normally distributed values drawn from
// `random` for `model`, 5,000 chunks per transaction. `content(i)` is chunk i's
// text, `tokens` its token count.
inline void storeRandomVectors(Database& db, const QString& projectID, const QString& documentID, int count,
                               int dims, const QString& model, std::mt19937& random,
                               const std::function<QString(int)>& content, int tokens, const QString& createdAt)
{
    constexpr int perBatch = 5000;
    std::normal_distribution<float> value;
    std::vector<float> vector(static_cast<std::size_t>(dims));
    std::vector<SQLStatement> statements;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0'));
        for (float& v : vector)
            v = value(random);
        statements.push_back({QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, "
                                             "chunk_index, token_count, content_hash, created_at) "
                                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                              {id, documentID, projectID, content(i), i, tokens, id, createdAt}});
        statements.push_back({QStringLiteral("INSERT INTO embeddings VALUES (?, ?, ?, ?, ?)"),
                              {id, model, dims, KnowledgeRepository::encodeVector(vector), createdAt}});
        if ((i + 1) % perBatch == 0)
            batch(db, statements);
    }
    if (!statements.empty())
        batch(db, statements);
}

} // namespace BenchDatabase
