/*
 * Keeps the project list and the selection in memory and carries each change through the database
 * first. Every data operation wraps its database work in a body that perform runs, counts and
 * guards against exceptions; the list changes only after perform answers true. A failed save goes
 * into m_unsaved, from where the retry timer, retryUnsavedEdits or settleUnsavedEdits sends it
 * through save again. The coroutines may outlive the store, so after each await they check a
 * QPointer, or perform's answer, before touching a member.
 */
#include "Features/Projects/ProjectStore.h"

#include <QPointer>

#include "Core/Models/Identifier.h"
#include "Core/Utilities/DescribedError.h"
#include "Persistence/Repositories/DataMaintenance.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcProjects, "com.brennovale.app.Projects")

ProjectStore::ProjectStore(ProjectRepository repository, QObject* parent)
    : QObject(parent)
    , m_repository(std::move(repository))
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { retryUnsavedEdits(); });
}

const Project* ProjectStore::find(const QString& id) const
{
    for (const Project& project : m_projects)
        if (project.id == id)
            return &project;
    return nullptr;
}

void ProjectStore::setSelectedID(const std::optional<QString>& id)
{
    // Stored first, so that a slot or hook that reads selectedID already finds the new value.
    m_selectedID = id;
    emit selectedIDChanged(m_selectedID);
    if (m_onSelectionChange) {
        // A copy: the hook may assign the selection again.
        const std::optional<QString> current = m_selectedID;
        m_onSelectionChange(current);
    }
}

void ProjectStore::setProjects(std::vector<Project> projects)
{
    m_projects = std::move(projects);
    emit projectsChanged();
}

QCoro::Task<bool> ProjectStore::perform(std::function<QCoro::Task<>()> body)
{
    // A page's last edit is saved as it goes, which may be just before the store
    // goes too: once it is gone the operation ends here and answers false.
    const QPointer<ProjectStore> self(this);
    std::exception_ptr failure;
    ++m_inFlight;
    try {
        // The body's captures live in the function object held by this coroutine, and the callers'
        // locals they refer to stay alive because each caller awaits perform.
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    // Reached after success and failure alike, since the exception was caught above; a count left
    // too high would keep operationsFinished from ever being emitted.
    if (--m_inFlight == 0)
        emit operationsFinished();
    if (!failure)
        co_return true;
    const QString description = describeError(failure);
    qCCritical(lcProjects, "Project operation failed: %s", qUtf8Printable(description));
    m_lastError = description;
    emit lastErrorChanged(m_lastError);
    co_return false;
}

void ProjectStore::written()
{
    if (!m_unsaved.empty() || !m_lastError)
        return;
    m_lastError.reset();
    emit lastErrorChanged(m_lastError);
}

std::chrono::milliseconds ProjectStore::retryDelay(int attempt) const
{
    // With a first wait of 2 s the waits are 2, 4, 8, 16 and 32 s; the sixth would be 64 s and is
    // cut to 60. The loop stops once the limit is reached, so a high attempt number can't overflow
    // the delay.
    const std::chrono::milliseconds longest = m_firstRetry * 30;
    std::chrono::milliseconds delay = m_firstRetry;
    for (int i = 1; i < attempt && delay < longest; ++i)
        delay *= 2;
    return std::min(delay, longest);
}

void ProjectStore::scheduleRetry()
{
    // While a wait is running, a further failure joins it: the attempt number stays, and several
    // edits failing together lengthen the wait only once.
    if (m_settled || m_retryTimer.isActive())
        return;
    m_retryTimer.start(retryDelay(++m_retryAttempt));
}

QCoro::Task<bool> ProjectStore::retryUnsavedEdits()
{
    // This round replaces the pending wait; a save that fails below starts the next one.
    m_retryTimer.stop();
    // A copy, because each save erases or replaces its entry in m_unsaved while the loop is under
    // way.
    std::vector<Project> pending;
    for (const auto& [id, project] : m_unsaved)
        pending.push_back(project);
    const QPointer<ProjectStore> self(this);
    for (Project& project : pending) {
        auto saving = save(std::move(project));
        co_await std::move(saving);
        if (!self)
            co_return false;
    }
    // save reports no result of its own, so the map tells whether anything is left, including an
    // edit that failed while this round ran.
    co_return m_unsaved.empty();
}

QCoro::Task<> ProjectStore::settleUnsavedEdits()
{
    // Set before the first question, so that a retry failing from here on can't start the timer
    // again.
    m_settled = true;
    m_retryTimer.stop();
    const QPointer<ProjectStore> self(this);
    // A retry that fails leads to the question again, now with the newest error. Without an
    // installed question the loop is skipped and the edits are logged and dropped below.
    while (!m_unsaved.empty() && m_askAboutUnsavedEdits) {
        auto asking = m_askAboutUnsavedEdits(m_lastError.value_or(QString()));
        const UnsavedEditsAnswer answer = co_await std::move(asking);
        if (!self)
            co_return;
        if (answer == UnsavedEditsAnswer::quitWithoutSaving)
            break;
        auto retrying = retryUnsavedEdits();
        co_await std::move(retrying);
        if (!self)
            co_return;
    }
    if (m_unsaved.empty())
        co_return;
    QStringList names;
    for (const auto& [id, project] : m_unsaved)
        names.append(project.name);
    qCCritical(lcProjects, "Quitting without saving the edits of %s: %s", qUtf8Printable(names.join(u", ")),
               qUtf8Printable(m_lastError.value_or(QString())));
    m_unsaved.clear();
}

void ProjectStore::sort()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort keeps names that compare equal, such as "Acme" and "acme", in their present
    // order, so they don't swap places at each save.
    std::stable_sort(m_projects.begin(), m_projects.end(), [&collator](const Project& a, const Project& b) {
        if (a.status != b.status)
            return a.status == Project::Status::active;
        return collator.compare(a.name, b.name) < 0;
    });
}

QCoro::Task<> ProjectStore::load(std::optional<QString> selecting)
{
    std::vector<Project> loaded;
    bool read = false;
    auto body = [this, &loaded, &read]() -> QCoro::Task<> {
        // Read into a local, so the list is replaced only once the whole read has succeeded.
        loaded = co_await m_repository.all();
        read = true;
    };
    const QPointer<ProjectStore> self(this);
    co_await perform(body);
    if (!self)
        co_return;
    if (read)
        setProjects(std::move(loaded));

    // The current selection is read after the await, so one made while the list was loading
    // counts.
    const std::optional<QString> candidate = selecting ? selecting : m_selectedID;
    const auto exists = [this](const QString& id) {
        return std::any_of(m_projects.begin(), m_projects.end(), [&id](const Project& p) { return p.id == id; });
    };
    if (candidate && exists(*candidate)) {
        setSelectedID(candidate);
        co_return;
    }
    const auto active = std::find_if(m_projects.begin(), m_projects.end(),
                                     [](const Project& p) { return p.status == Project::Status::active; });
    if (active != m_projects.end())
        setSelectedID(active->id);
    else if (!m_projects.empty())
        setSelectedID(m_projects.front().id);
    else
        setSelectedID(std::nullopt);
}

QCoro::Task<std::optional<Project>> ProjectStore::create(QString name)
{
    Project project;
    project.id = makeIdentifier();
    project.name = name;
    project.createdAt = QDateTime::currentDateTimeUtc();
    project.updatedAt = project.createdAt;

    auto body = [this, &project]() -> QCoro::Task<> { co_await m_repository.insert(project); };
    // False also when the store went away meanwhile, so returning here keeps the code below from
    // touching a dead object.
    if (!co_await perform(body))
        co_return std::nullopt;

    written();
    m_projects.push_back(project);
    sort();
    // The list is announced before the selection, so whoever reacts to the new id can already find
    // its project.
    emit projectsChanged();
    setSelectedID(project.id);
    co_return project;
}

Project ProjectStore::normalized(Project project)
{
    // "  Acme " becomes "Acme", and a client of blanks becomes no client, so the rest of the code
    // need not tell an empty client from an absent one.
    project.name = project.name.trimmed();
    if (project.name.isEmpty())
        project.name = QStringLiteral("Untitled Project");
    if (project.clientName) {
        project.clientName = project.clientName->trimmed();
        if (project.clientName->isEmpty())
            project.clientName.reset();
    }
    return project;
}

QCoro::Task<> ProjectStore::save(Project project)
{
    // Normalised before anything else, so an edit kept for a retry has the same form as one that
    // was stored.
    project = normalized(std::move(project));
    const QString id = project.id;
    // Numbers the saves of each project. If save 1 fails after save 2 has begun, the map holds 2,
    // and save 1 neither marks the project unsaved nor starts a retry.
    const quint64 serial = ++m_saves[id];

    std::optional<Project> stored;
    // The repository by value: the store may be gone when the update returns.
    auto body = [repository = m_repository, &project, &stored]() -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            stored = co_await repository.update(project, QDateTime::currentDateTimeUtc());
        } catch (...) {
            // Carried out of the handler because C++ allows no co_await inside a catch block, and
            // the check below needs one.
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        // The repository refuses a save that changed no row. A project deleted
        // meanwhile (or being deleted) has nothing left to save, which is not
        // worth an error; any other failure is.
        bool gone = false;
        // If this query fails as well, gone stays false and the first error is the one reported.
        try {
            SQLValues bindings{project.id};
            const auto rows = co_await repository.db->query(
                QStringLiteral("SELECT 1 FROM projects WHERE id = ? AND status != 'deleting'"), std::move(bindings));
            gone = rows.empty();
        } catch (...) {
        }
        if (!gone)
            std::rethrow_exception(failure);
    };
    const QPointer<ProjectStore> self(this);
    const bool saved = co_await perform(body);
    if (!self)
        co_return;
    // Only the newest save of the project decides what is left unsaved: an
    // older one ending late says nothing about the edit now pending.
    if (m_saves[id] == serial) {
        if (saved) {
            // A project found gone also counts as saved, so its edit is not retried.
            m_unsaved.erase(id);
            if (m_unsaved.empty())
                m_retryAttempt = 0;
        } else {
            m_unsaved.insert_or_assign(id, project);
            scheduleRetry();
        }
    }
    if (!saved)
        co_return;
    written();
    // Empty when the project was gone: the body ended normally, but there is no row to show.
    if (!stored)
        co_return;

    // Looked up after the await, since the list may have been reloaded, sorted or shortened while
    // the save ran.
    const auto entry = std::find_if(m_projects.begin(), m_projects.end(),
                                    [&stored](const Project& p) { return p.id == stored->id; });
    if (entry == m_projects.end())
        co_return;
    *entry = *stored;
    sort();
    emit projectsChanged();
}

QCoro::Task<> ProjectStore::deleteProject(QString id)
{
    auto body = [this, &id]() -> QCoro::Task<> {
        const DataMaintenance maintenance{m_repository.db};
        co_await maintenance.deleteProject(id);
    };
    if (!co_await perform(body))
        co_return;
    // Nothing of the project is left to save.
    m_unsaved.erase(id);
    // Has to follow the erase: written keeps the last error as long as any edit is unsaved.
    written();

    const auto removed = std::remove_if(m_projects.begin(), m_projects.end(), [&id](const Project& p) { return p.id == id; });
    m_projects.erase(removed, m_projects.end());
    emit projectsChanged();

    // The entry is already out of the list, so the first project can't be the deleted one.
    if (m_selectedID && *m_selectedID == id)
        setSelectedID(m_projects.empty() ? std::nullopt : std::optional<QString>(m_projects.front().id));
}
