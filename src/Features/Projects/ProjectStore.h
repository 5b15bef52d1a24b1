#pragma once

#include "Core/Models/Project.h"
#include "Persistence/Repositories/ProjectRepository.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcProjects)

// Every project and the one selected project, on the GUI thread. Apart from
// erasing all data, the only code that creates, changes or deletes project rows.
// The four data operations never throw: a failure is logged ("Projects"
// category) and published as `lastError`, which is never cleared again.
class ProjectStore : public QObject {
    Q_OBJECT

public:
    using SelectionHook = std::function<void(const std::optional<QString>&)>;

    explicit ProjectStore(ProjectRepository repository, QObject* parent = nullptr);

    // After create and save: active projects first, each group in the current
    // locale's collation ignoring case. After load: the repository's order.
    const std::vector<Project>& projects() const { return m_projects; }
    // The listed project of this id; none when it is not in the list. The
    // pointer lives until the list changes.
    const Project* find(const QString& id) const;

    const std::optional<QString>& selectedID() const { return m_selectedID; }
    // Every assignment, also of the current value or of nothing, stores it, emits
    // selectedIDChanged and then calls the selection hook with the stored value.
    // The id may name a project that is not in the list.
    void setSelectedID(const std::optional<QString>& id);

    // The description of the last failed operation.
    const std::optional<QString>& lastError() const { return m_lastError; }

    // Called after every assignment of the selection; replaces an earlier hook.
    void setOnSelectionChange(SelectionHook hook) { m_onSelectionChange = std::move(hook); }

    const ProjectRepository& repository() const { return m_repository; }

    // Operations started and not yet ended (quitting waits for them, so an edit
    // saved as the main window closes still reaches the database).
    int operationsInFlight() const { return m_inFlight; }

    // Reloads the list, then selects `selecting` when it exists, else the current
    // selection when it exists, else the first active project, else the first
    // project, else nothing. A failed read keeps the old list; the selection is
    // assigned in either case.
    QCoro::Task<> load(std::optional<QString> selecting);
    // Inserts an active English project with exactly this name, adds and selects
    // it. Nothing when the insert failed.
    QCoro::Task<std::optional<Project>> create(QString name);
    // Stores `normalized(project)` with a new update time and replaces its entry.
    // Saving a project that no longer exists changes nothing and is no error.
    QCoro::Task<> save(Project project);
    // The project as a save stores it: the name trimmed ("Untitled Project" when
    // blank), the client trimmed (absent when blank).
    static Project normalized(Project project);
    // Deletes the project with everything that belongs to it (the schema's
    // cascades); a deleted selection moves to the first remaining project.
    QCoro::Task<> deleteProject(QString id);

signals:
    void projectsChanged();
    void selectedIDChanged(const std::optional<QString>& id);
    void lastErrorChanged(const std::optional<QString>& error);
    // The last operation in flight has ended.
    void operationsFinished();

private:
    // The error funnel: runs the body; on a throw logs it, sets lastError and
    // answers false.
    QCoro::Task<bool> perform(std::function<QCoro::Task<>()> body);
    void sort();
    void setProjects(std::vector<Project> projects);

    ProjectRepository m_repository;
    std::vector<Project> m_projects;
    std::optional<QString> m_selectedID;
    std::optional<QString> m_lastError;
    SelectionHook m_onSelectionChange;
    int m_inFlight = 0;
};
