#pragma once

#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/Project.h"

#include <QObject>
#include <QString>

#include <optional>

class AppPreferences;
class ProjectStore;
class QWidget;

// What the meeting reminder reads and calls of the application: the preferences,
// the projects, the live meeting and the caption panel. The composition root
// gives its own; tests give theirs.
class ReminderEnvironment : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual AppPreferences& preferences() = 0;
    virtual ProjectStore& projects() = 0;
    // A meeting is being captured: the session is starting, running, paused,
    // reconnecting or stopping.
    virtual bool isMeetingRunning() const = 0;
    virtual void startMeeting(std::optional<Project> project, MeetingLanguage language,
                              std::optional<QString> title) = 0;
    virtual void stopMeeting() = 0;
    // The caption panel once made (none before).
    virtual QWidget* captionPanel() = 0;
    // Brings the caption panel (made first when needed) to the front without
    // activating the application.
    virtual void showCaptionPanel() = 0;
    // One line of the diagnostics log.
    virtual void log(const QString& message) = 0;

signals:
    // The session's state changed (to an unequal state).
    void sessionStateChanged(bool meetingRunning);
};
