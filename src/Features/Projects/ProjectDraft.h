#pragma once

#include "Core/Models/Project.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class ProjectStore;

// The project editor's working copy and its autosave: every edit restarts a
// 0.6 s wait after which the draft is saved; `flush` saves at once. Only the
// fields edited here are written, on top of the project as stored at that
// moment, so a change made elsewhere meanwhile (archiving from the list, a
// default language set by the reminder) is never written back over; fields not
// edited here follow the store. What is pending is judged against the store's
// project (or, while a save is under way, against what it sends), never against
// what was once sent: a save that failed (a full disk) leaves the edit pending,
// and the next flush tries it again.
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
    // Whether a field edited here differs, as a save would store it, from the
    // stored project (or the project is not in the store's list).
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

    // The newest save under way: what it sends, until it has ended (shared with
    // the save, which may end after the draft is gone).
    struct Sending {
        quint64 serial = 0;
        std::optional<Project> project;
    };

    QPointer<ProjectStore> m_store;
    Project m_draft;   // what the editor shows
    std::shared_ptr<Sending> m_sending = std::make_shared<Sending>();
    unsigned m_touched = 0; // the fields edited in this editor: the draft owns them
    QTimer m_timer;
};
