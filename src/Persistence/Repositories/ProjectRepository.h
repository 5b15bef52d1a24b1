#pragma once

#include "Core/Models/Project.h"
#include "Persistence/Database/Database.h"

#include <QCoroTask>
#include <QDateTime>

#include <memory>
#include <optional>
#include <vector>

// The projects table as Project records. A small value over the shared database;
// every operation runs one statement and throws its DatabaseError.
struct ProjectRepository {
    std::shared_ptr<Database> db;

    // Active projects before archived ones, each group by name (A-Z folded only);
    // damaged rows are left out.
    QCoro::Task<std::vector<Project>> all() const;
    QCoro::Task<> insert(Project project) const;
    // Saves every field but the creation time and returns the record with
    // `updatedAt` = `now`. Throws DatabaseError when the project no longer exists,
    // so a deleted project is never reported as saved.
    QCoro::Task<Project> update(Project project, QDateTime now) const;

    static std::optional<Project> decode(const SQLRow& row);
};
