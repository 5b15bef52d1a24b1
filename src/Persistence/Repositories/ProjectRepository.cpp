/*
 * Translates between Project records and rows of the projects table. all reads the rows and runs
 * each through decode, while insert and update bind a record's fields in the order of their
 * statements. Rows with the status 'deleting' are set apart: all does not list them and update
 * does not change them, so a project on its way out cannot be brought back by a late save.
 */
#include "Persistence/Repositories/ProjectRepository.h"


std::optional<Project> ProjectRepository::decode(const SQLRow& row)
{
    const auto id = row.text(QStringLiteral("id"));
    const auto name = row.text(QStringLiteral("name"));
    const auto createdAt = row.date(QStringLiteral("created_at"));
    const auto updatedAt = row.date(QStringLiteral("updated_at"));
    // Only these four values decide whether a row is usable; the other columns have a fallback or
    // may stay empty.
    if (!id || !name || !createdAt || !updatedAt)
        return std::nullopt;

    Project project;
    project.id = *id;
    project.name = *name;
    project.description = row.text(QStringLiteral("description")).value_or(QString());
    project.instructions = row.text(QStringLiteral("instructions")).value_or(QString());
    // There is no value_or here, so an absent client name stays distinct from an empty one.
    project.clientName = row.text(QStringLiteral("client_name"));
    // Only "bn" selects Bangla; an absent or unknown code reads as English. decodeMeeting is
    // stricter and refuses a row with an unknown language.
    project.defaultLanguage = row.text(QStringLiteral("default_language")) == QStringLiteral("bn")
        ? MeetingLanguage::bangla
        : MeetingLanguage::english;
    project.keyterms = row.text(QStringLiteral("keyterms")).value_or(QString());
    // 'deleting' would read as active here, so a query that feeds decode has to filter such rows
    // out itself, as all does.
    project.status = row.text(QStringLiteral("status")) == QStringLiteral("archived") ? Project::Status::archived
                                                                                      : Project::Status::active;
    project.createdAt = *createdAt;
    project.updatedAt = *updatedAt;
    return project;
}

// Sorting by status compares the stored text, so the place of active projects before archived ones
// rests on how the two values are spelled.
QCoro::Task<std::vector<Project>> ProjectRepository::all() const
{
    const auto database = db; // copied before the first suspension
    // A project whose deletion has begun is gone for the user already; the
    // deletion, or the next launch, removes its rows.
    const auto rows = co_await database->query(
        QStringLiteral("SELECT * FROM projects WHERE status != 'deleting' ORDER BY status, name COLLATE NOCASE"));
    co_return decodeRows(rows, decode);
}

QCoro::Task<> ProjectRepository::insert(Project project) const
{
    const auto database = db;
    // Bindings live in a local: GCC 12 rejects a braced list inside co_await.
    SQLValues bindings{project.id,
                       project.name,
                       project.description,
                       project.instructions,
                       project.clientName,
                       toRaw(project.defaultLanguage),
                       project.keyterms,
                       toRaw(project.status),
                       storedDate(project.createdAt),
                       storedDate(project.updatedAt)};
    co_await database->execute(
        QStringLiteral("INSERT INTO projects (id, name, description, instructions, client_name, default_language, "
                       "keyterms, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        std::move(bindings));
}

QCoro::Task<Project> ProjectRepository::update(Project project, QDateTime now) const
{
    const auto database = db;
    // The record is a copy owned by this call; stamping it makes the returned updatedAt agree with
    // the value bound below.
    project.updatedAt = now;
    SQLValues bindings{project.name,
                       project.description,
                       project.instructions,
                       project.clientName,
                       toRaw(project.defaultLanguage),
                       project.keyterms,
                       toRaw(project.status),
                       storedDate(now),
                       project.id};
    // The status test is part of the UPDATE, so no deletion can begin between a check and the
    // write. The count of changed rows then tells whether the project was still there.
    const qint64 changed = co_await database->execute(
        QStringLiteral("UPDATE projects SET name = ?, description = ?, instructions = ?, client_name = ?, "
                       "default_language = ?, keyterms = ?, status = ?, updated_at = ? WHERE id = ? "
                       "AND status != 'deleting'"),
        std::move(bindings));
    // No row changed: the project was deleted meanwhile (or is being deleted). Saying so keeps the
    // store from reporting a save that did not happen.
    if (changed == 0)
        throw DatabaseError::step(QStringLiteral("the project no longer exists"));
    co_return project;
}
