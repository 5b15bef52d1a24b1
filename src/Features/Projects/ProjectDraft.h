#pragma once

#include "Core/Models/Project.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class ProjectStore;

// The project editor's working copy and its autosave: every edit restarts a
// 0.6 s wait after which the draft is saved; `flush` saves at once. Only the
// fields edited here are written, on top of the project as stored at that
// moment, so a change made elsewhere meanwhile (archiving from the list, a
// default language set by the reminder) is never written back over; fields not
// edited here follow the store.
class ProjectDraft : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultDelay{600};

    ProjectDraft(ProjectStore* store, Project project, std::chrono::milliseconds delay = defaultDelay,
                 QObject* parent = nullptr);
    // Saves what is still pending.
    ~ProjectDraft() override;

    const Project& draft() const { return m_draft; }
    // Replaces the draft with an edited copy and schedules the save.
    void edit(const Project& edited);
    // Saves the pending edits now (nothing when none are pending).
    void flush();
    bool hasPendingEdits() const;
    bool saveScheduled() const { return m_timer.isActive(); }

    // The draft with the user's edits applied to the stored project: what starts
    // a meeting and what a save writes.
    Project merged() const;

signals:
    void draftChanged();

private:
    void save();
    // Takes in the stored project's changes for fields the user has not edited.
    void followStore();

    QPointer<ProjectStore> m_store;
    Project m_draft;   // what the editor shows
    Project m_sent;    // the editor fields as last handed to the store
    unsigned m_touched = 0; // the fields edited in this editor: the draft owns them
    QTimer m_timer;
};
