#pragma once

#include "Core/Models/Project.h"
#include "Persistence/Repositories/ProjectRepository.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcProjects)

// Every project and the one selected project, on the GUI thread. Apart from
// erasing all data, the only code that creates, changes or deletes project rows.
// The four data operations never throw: a failure is logged ("Projects"
// category) and published as `lastError`, until a later write succeeds with no
// edit left unsaved.
//
// A save that failed (a full disk) is not dropped: the store keeps the edit and
// saves it again on a timer, waiting longer after each failure, until it is
// stored or a newer save of the project is. At quit the user decides what
// becomes of an edit that still cannot be written (`settleUnsavedEdits`).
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

    // The description of the last failed operation; none again once a write
    // succeeds and no edit is left unsaved.
    const std::optional<QString>& lastError() const { return m_lastError; }

    // Whether a project's latest save failed and nothing stored it since.
    bool hasUnsavedEdits() const { return !m_unsaved.empty(); }
    // Saves every unsaved edit again now; true when all of them are stored.
    QCoro::Task<bool> retryUnsavedEdits();
    // The wait before the n-th retry in a row (n from 1): the first wait,
    // doubled after each failure, at most 30 times the first.
    std::chrono::milliseconds retryDelay(int attempt) const;
    static constexpr std::chrono::milliseconds defaultFirstRetry{2000};
    void setFirstRetryDelay(std::chrono::milliseconds first) { m_firstRetry = first; }

    // What the user answers when quitting finds edits the disk did not take.
    enum class UnsavedEditsAnswer { retry, quitWithoutSaving };
    using UnsavedEditsQuestion = std::function<QCoro::Task<UnsavedEditsAnswer>(QString error)>;
    // Installed by the scene; none: quitting lets unsaved edits go (logged).
    void setUnsavedEditsQuestion(UnsavedEditsQuestion ask) { m_askAboutUnsavedEdits = std::move(ask); }
    // At quit, after the last saves: while edits are unsaved, asks; retries them
    // or lets them go as answered. No timer retries afterwards.
    QCoro::Task<> settleUnsavedEdits();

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
    // A write succeeded: the error goes once nothing is left unsaved.
    void written();
    void scheduleRetry();

    ProjectRepository m_repository;
    std::vector<Project> m_projects;
    std::optional<QString> m_selectedID;
    std::optional<QString> m_lastError;
    SelectionHook m_onSelectionChange;
    int m_inFlight = 0;
    // The newest save of each project (its number) and the edits whose newest
    // save failed.
    std::map<QString, quint64> m_saves;
    std::map<QString, Project> m_unsaved;
    QTimer m_retryTimer;
    int m_retryAttempt = 0;
    std::chrono::milliseconds m_firstRetry = defaultFirstRetry;
    UnsavedEditsQuestion m_askAboutUnsavedEdits;
    bool m_settled = false;
};
