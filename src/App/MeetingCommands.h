#pragma once

#include "Features/Transcription/MeetingSessionController.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

class AppEnvironment;
class QAction;
class QActionGroup;

// The "Meeting" menu's entries, kept in step with the session and the caption
// mode: one set of actions, shown in the main window's menu bar and in the tray
// menu alike.
//
//   "Start Meeting" / "Stop Meeting"               Ctrl+Return, not while starting or stopping
//   "Pause Transcription" / "Resume Transcription" only while running or paused
//   "Show/Hide Captions", "Copy Latest Line"       always
//   "Clear Transcript"                             only while no meeting is active
//   "Captions Mode": "Compact" / "Expanded"        the caption mode preference
class MeetingCommands : public QObject {
    Q_OBJECT

public:
    // How the session-dependent entries read in a session state.
    struct Look {
        QString toggleTitle;
        bool toggleEnabled = true;
        QString pauseTitle;
        bool pauseEnabled = false;
        bool clearEnabled = true;

        static Look of(const MeetingSessionController::State& state);
        bool operator==(const Look&) const = default;
    };

    explicit MeetingCommands(AppEnvironment& root, QObject* parent = nullptr);
    ~MeetingCommands() override;

    // Adds the entries, in order, with their separators and the mode submenu.
    void addTo(QMenu* menu) const;

    QAction* toggleMeeting() const { return m_toggleMeeting; }
    QAction* pauseResume() const { return m_pauseResume; }
    QAction* showHideCaptions() const { return m_showHideCaptions; }
    QAction* copyLatestLine() const { return m_copyLatestLine; }
    QAction* clearTranscript() const { return m_clearTranscript; }
    QMenu* captionsMode() const { return m_captionsMode; }
    QAction* compact() const { return m_compact; }
    QAction* expanded() const { return m_expanded; }

private:
    void refresh();

    QPointer<AppEnvironment> m_root;
    QAction* m_toggleMeeting;
    QAction* m_pauseResume;
    QAction* m_showHideCaptions;
    QAction* m_copyLatestLine;
    QAction* m_clearTranscript;
    QPointer<QMenu> m_captionsMode;
    QActionGroup* m_modes;
    QAction* m_compact;
    QAction* m_expanded;
};
