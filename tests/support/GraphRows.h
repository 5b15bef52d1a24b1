/*
 * Builds INSERT statements for entities and relationships and runs them against a test database.
 * The two row builders only return a statement with its bound values; the other functions make the
 * identifiers, pass the statements to executeBatch and wait for it. A relationship refers to
 * entities by id, so its two entities are created first and their returned ids passed on.
 */
#pragma once

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Persistence/Database/Database.h"
#include "support/AsyncTest.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// Knowledge-graph rows written with plain statements, for the graph review tests
// and benchmarks. Every function blocks on the database (`await`).
namespace GraphRows {

// The values are bound by position and must stay in the order of the column list. normalized_name
// is derived here by lower-casing, so "Tech 007" is stored with "tech 007".
inline SQLStatement entityRow(const QString& id, const QString& projectID, const QString& type, const QString& name,
                              const QString& approval)
{
    return {QStringLiteral("INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, "
                           "approval_status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {id, projectID, type, name, name.toLower(), approval, DateCoding::string(QDateTime::currentDateTimeUtc())}};
}

// Takes source and target as entity ids and does not check that they exist. Without a documentID,
// a default-constructed SQLValue is bound, which keeps the ten values lined up with the ten
// columns. created_at is read from the clock for each row, so rows of one batch may differ in it.
inline SQLStatement relationshipRow(const QString& id, const QString& projectID, const QString& source,
                                    const QString& target, const QString& type, double confidence,
                                    const QString& approval, const QString& method,
                                    const std::optional<QString>& documentID)
{
    return {QStringLiteral("INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
                           "relationship_type, confidence, approval_status, extraction_method, document_id, created_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {id, projectID, source, target, type, confidence, approval, method,
             documentID ? SQLValue(*documentID) : SQLValue(), DateCoding::string(QDateTime::currentDateTimeUtc())}};
}

// A new entity; returns its id.
inline QString entity(Database& db, const QString& projectID, const QString& type, const QString& name,
                      const QString& approval = QStringLiteral("proposed"))
{
    const QString id = makeIdentifier();
    // Waits for the batch before returning, so the caller can use the id in a relationship
    // straight away.
    await(db.executeBatch({entityRow(id, projectID, type, name, approval)}));
    return id;
}

// A new relationship; returns its id.
inline QString relationship(Database& db, const QString& projectID, const QString& source, const QString& target,
                            const QString& type, double confidence, const QString& approval,
                            const QString& method = QStringLiteral("ai"),
                            const std::optional<QString>& documentID = std::nullopt)
{
    const QString id = makeIdentifier();
    await(db.executeBatch({relationshipRow(id, projectID, source, target, type, confidence, approval, method, documentID)}));
    return id;
}

// `modules` × `technologies` proposed AI relationships "Module 007 → uses
// technology → Tech 012" in one transaction, listed (source, type, target
// order) module by module, technology by technology.
inline void proposedGrid(Database& db, const QString& projectID, int modules, int technologies)
{
    // Collects everything before touching the database. 2 modules and 3 technologies give 3 + 2 +
    // 6 = 11 statements; with no modules only the technologies are written.
    std::vector<SQLStatement> rows;
    // Kept by index so that each module's relationships can point at the same technology entities.
    std::vector<QString> technologyIDs;
    for (int t = 0; t < technologies; ++t) {
        technologyIDs.push_back(makeIdentifier());
        // Padding to three digits makes text order match number order: "Tech 002" sorts before
        // "Tech 010", where "Tech 2" would sort after "Tech 10". This holds up to 999; "Tech 1000"
        // sorts before "Tech 999".
        rows.push_back(entityRow(technologyIDs.back(), projectID, QStringLiteral("Technology"),
                                 QStringLiteral("Tech %1").arg(t, 3, 10, QLatin1Char('0')), QStringLiteral("proposed")));
    }
    for (int m = 0; m < modules; ++m) {
        const QString moduleID = makeIdentifier();
        rows.push_back(entityRow(moduleID, projectID, QStringLiteral("Module"),
                                 QStringLiteral("Module %1").arg(m, 3, 10, QLatin1Char('0')), QStringLiteral("proposed")));
        // Both ends are already in the list at this point: the technologies from the first loop
        // and this module from the line above. Moving this loop ahead of them would insert
        // relationships before their entities.
        for (int t = 0; t < technologies; ++t)
            rows.push_back(relationshipRow(makeIdentifier(), projectID, moduleID, technologyIDs[std::size_t(t)],
                                           QStringLiteral("USES_TECHNOLOGY"), 0.75, QStringLiteral("proposed"),
                                           QStringLiteral("ai"), std::nullopt));
    }
    await(db.executeBatch(std::move(rows)));
}

} // namespace GraphRows
