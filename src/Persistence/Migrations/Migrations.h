#pragma once

#include "Persistence/Migrations/Migration.h"

#include <vector>

// The whole schema, as eight steps; a file's version is PRAGMA user_version.
namespace Migrations {

constexpr int currentVersion = 8;

const std::vector<Migration>& all();

} // namespace Migrations
