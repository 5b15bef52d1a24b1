/*
 * Keeps an editable copy of a project in step with the store in both directions. A bit mask
 * records which fields were edited: those are written to the store, and the others are taken from
 * it. Bits are only ever added, so a field once edited belongs to this draft until it is
 * destroyed.
 */
#include "Features/Projects/ProjectDraft.h"

#include "Features/Projects/ProjectStore.h"

namespace {

// One bit per editor field, so sets of fields combine with | and &: name and keyterms together are
// 1 + 16 = 17.
enum Field : unsigned {
    name = 1u << 0,
    client = 1u << 1,
    language = 1u << 2,
    description = 1u << 3,
    keyterms = 1u << 4,
    instructions = 1u << 5,
};

// Null when the store is gone or does not list the project. Callers use the result at once and do
// not keep it.
const Project* storedProject(const ProjectStore* store, const QString& id)
{
    return store ? store->find(id) : nullptr;
}

// The editor fields in which a and b differ.
unsigned differences(const Project& a, const Project& b)
{
    unsigned fields = 0;
    if (a.name != b.name)
        fields |= name;
    if (a.clientName != b.clientName)
        fields |= client;
    if (a.defaultLanguage != b.defaultLanguage)
        fields |= language;
    if (a.description != b.description)
        fields |= description;
    if (a.keyterms != b.keyterms)
        fields |= keyterms;
    if (a.instructions != b.instructions)
        fields |= instructions;
    return fields;
}

void copyFields(const Project& from, Project& to, unsigned fields)
{
    if (fields & name)
        to.name = from.name;
    if (fields & client)
        to.clientName = from.clientName;
    if (fields & language)
        to.defaultLanguage = from.defaultLanguage;
    if (fields & description)
        to.description = from.description;
    if (fields & keyterms)
        to.keyterms = from.keyterms;
    if (fields & instructions)
        to.instructions = from.instructions;
}

} // namespace

ProjectDraft::ProjectDraft(ProjectStore* store, Project project, std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_draft(std::move(project))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, &ProjectDraft::save);
    if (store)
        connect(store, &ProjectStore::projectsChanged, this, &ProjectDraft::followStore);
}

ProjectDraft::~ProjectDraft()
{
    flush();
}

void ProjectDraft::edit(const Project& edited)
{
    // The mask must be updated before the copy, since afterwards the two projects no longer differ
    // in these fields.
    m_touched |= differences(m_draft, edited);
    copyFields(edited, m_draft, differences(m_draft, edited));
    m_timer.start();
    emit draftChanged();
}

bool ProjectDraft::hasPendingEdits() const
{
    if (m_touched == 0)
        return false;
    // Example: with name and client edited (mask 3), a difference in the description alone (8)
    // gives 8 & 3 = 0, so nothing is pending.
    const Project* stored = m_sending->project ? &*m_sending->project : storedProject(m_store, m_draft.id);
    if (!stored)
        return true;
    return (differences(ProjectStore::normalized(m_draft), *stored) & m_touched) != 0;
}

Project ProjectDraft::merged() const
{
    const Project* stored = storedProject(m_store, m_draft.id);
    if (!stored)
        return m_draft;
    Project result = *stored;
    copyFields(m_draft, result, m_touched);
    return result;
}

void ProjectDraft::flush()
{
    m_timer.stop();
    if (hasPendingEdits())
        save();
}

void ProjectDraft::save()
{
    m_timer.stop();
    // Checked again because the timer calls this directly, and the user may have typed the old
    // text back.
    if (!m_store || !hasPendingEdits())
        return;
    const Project project = merged();
    const std::shared_ptr<Sending> sending = m_sending;
    // Serial and project are set before the store is called, as the save may finish during that
    // call. If save 2 starts while save 1 runs, the end of save 1 finds serial 2 and leaves the
    // newer project in place.
    const quint64 serial = ++sending->serial;
    sending->project = ProjectStore::normalized(project);
    // Until it ends, a flush does not send the same edit again; once it has
    // ended, the store's project tells whether it was stored.
    auto running = [](QCoro::Task<> saving, std::shared_ptr<Sending> sending, quint64 serial) -> QCoro::Task<> {
        co_await std::move(saving);
        if (sending->serial == serial)
            sending->project.reset();
    }(m_store->save(project), sending, serial);
}

void ProjectDraft::followStore()
{
    const Project* stored = storedProject(m_store, m_draft.id);
    if (!stored)
        return;
    Project updated = *stored;
    // Edited fields keep the text as typed, even where the store holds a normalized form.
    copyFields(m_draft, updated, m_touched);
    if (updated == m_draft)
        return;
    m_draft = updated;
    emit draftChanged();
}
