#pragma once

#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/Project.h"

#include <QObject>
#include <QString>

#include <optional>

// What the project pages need of the live meeting: whether one runs and for which
// project and meeting, the spoken language, and the start, stop and caption
// actions. The composition root hands the views one of these over its session
// controller and caption panel; tests hand them a scripted one.
class MeetingActivity : public QObject {
    Q_OBJECT

public:
    struct Snapshot {
        bool active = false;   // every session state but idle and failed
        bool stopping = false; // the session is stopping
        std::optional<QString> projectID;
        std::optional<QString> meetingID;
        QString status; // the status wording of a live meeting ("Recording", "Paused" …)

        bool operator==(const Snapshot&) const = default;
    };

    using QObject::QObject;

    virtual Snapshot snapshot() const = 0;
    virtual MeetingLanguage language() const = 0;
    virtual void setLanguage(MeetingLanguage language) = 0;
    // Starts a meeting of `project` (its key terms as given, saved or not).
    virtual void startMeeting(const Project& project, MeetingLanguage language) = 0;
    virtual void stop() = 0;
    virtual void showCaptions() = 0;

signals:
    // The snapshot or the language changed.
    void changed();
    // A meeting row was created or finished: meeting lists reload.
    void meetingsChanged();
};

// How a project's meeting card reads in the current session situation.
struct MeetingCardState {
    enum class Line { captionsHint, status, otherProject };
    Line line = Line::captionsHint;
    bool languageEnabled = true;
    bool showsStop = false;   // "Stop" instead of "Start Meeting"
    bool buttonEnabled = true;

    static MeetingCardState of(const MeetingActivity::Snapshot& session, const QString& projectID);
    bool operator==(const MeetingCardState&) const = default;
};
