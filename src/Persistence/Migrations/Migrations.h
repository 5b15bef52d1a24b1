#pragma once

#include "Persistence/Migrations/Migration.h"

#include <QStringList>

#include <vector>

// The whole schema, as nine steps; a file's version is PRAGMA user_version.
namespace Migrations {

constexpr int currentVersion = 9;

const std::vector<Migration>& all();

// The full-text index of chunk texts: the FTS5 table documents_fts and the two
// triggers on document_chunks that keep it in step, one statement each. Step 4
// runs these very texts; erasing all data drops the index and runs them again,
// so a rebuilt index can never differ from a migrated one.
const QStringList& fullTextIndexStatements();
// Removes the triggers first (they name the table), then the table.
const QStringList& dropFullTextIndexStatements();
// Fills a newly made, empty index from the chunks stored.
const QString& refillFullTextIndexStatement();

} // namespace Migrations
