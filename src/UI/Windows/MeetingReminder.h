#pragma once

#include "Core/Models/MeetingLanguage.h"
#include "Features/MeetDetection/MeetDetector.h"
#include "Features/MeetDetection/MeetScan.h"
#include "UI/Windows/ReminderEnvironment.h"
#include "UI/Windows/ReminderPanel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>


// Turns the meeting-tab detector's scans into offers: while no meeting is being
// captured and a Google Meet tab is open, a card offers to capture it (with a
// project and a language chosen); while one is captured and its tab has been gone
// for 10 seconds, a card offers to stop. It also hides the caption panel while a
// browser says the whole screen is shared, and shows it again afterwards. The
// cards appear in the reminder panel, with an alert sound. Lives on the GUI thread.
class MeetingReminder : public QObject {
    Q_OBJECT

public:
    struct Prompt {
        enum class Kind { start, stop };
        Kind kind;
        DetectedMeeting meeting;
        bool operator==(const Prompt&) const = default;
    };

    // The clock, the delayed calls and the sound; tests give their own.
    struct Hooks {
        std::function<QDateTime()> now;
        // Calls `job` on the GUI thread after `delay` (dropped when `context` is gone).
        std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> job)> after;
        std::function<void(const QString& name)> playAlert;
        static Hooks standard();
    };

    // How long the captured meeting's tab must be gone before the stop offer.
    static constexpr std::chrono::milliseconds missingLimit{10000};
    // The re-check after a miss (the detector reports only changes); one that
    // comes early queues another for the rest of the time.
    static constexpr std::chrono::milliseconds recheckDelay{10100};

    // Without a detector it makes one (the X display, every 3 seconds).
    explicit MeetingReminder(std::unique_ptr<MeetDetector> detector = nullptr, Hooks hooks = Hooks::standard(),
                             QObject* parent = nullptr);
    ~MeetingReminder() override;

    // Wires the reminder to the application: follows the three detection
    // preferences and the session's state from now on. Called once.
    void attach(ReminderEnvironment* environment);

    // --- What the card shows and writes
    const std::optional<Prompt>& prompt() const { return m_prompt; }
    const std::optional<QString>& projectID() const { return m_projectID; }
    void setProjectID(const std::optional<QString>& id);
    MeetingLanguage language() const { return m_language; }
    void setLanguage(MeetingLanguage language);
    bool isCreatingProject() const { return m_isCreatingProject; }
    void cancelNewProject();
    const QString& newProjectName() const { return m_newProjectName; }
    void setNewProjectName(const QString& name);
    const std::optional<QString>& projectError() const { return m_projectError; }

    // --- The cards' actions
    void startCapture();
    void beginNewProject();
    void createProject();
    void notNow();
    void stopCapture();
    // "Keep capturing": no stop offer until the meeting ends.
    void keepCapturing();
    // Re-positions the panel after its content changed size (on a later pass of
    // the event loop).
    void relayout();

    // Plays the alert sound of this sound-theme name (else the default sound),
    // twice. Returns at once; also the settings' preview of the sound.
    static void playAlert(const QString& name);

    // --- State, for the panel and tests
    MeetDetector& detector() const { return *m_detector; }
    ReminderPanel* panel() const { return m_panel; }
    ReminderEnvironment* environment() const { return m_environment; }
    const MeetScan& lastScan() const { return m_lastScan; }
    const std::set<QString>& dismissed() const { return m_dismissed; }
    const std::optional<DetectedMeeting>& activeMeeting() const { return m_activeMeeting; }
    bool stopDeclined() const { return m_stopDeclined; }
    bool hidCaptionsForShare() const { return m_hidCaptionsForShare; }

signals:
    // Something the card shows changed.
    void changed();

private:
    void handle(const MeetScan& scan);
    void sessionChanged(bool meetingRunning);
    void handleScreenShare(bool sharing);
    void show(const Prompt& prompt);
    void hide();
    void clearPrompt();
    void preferencesChanged();
    QCoro::Task<> createNamedProject(QString name, MeetingLanguage language);

    std::unique_ptr<MeetDetector> m_detector;
    Hooks m_hooks;
    QPointer<ReminderEnvironment> m_environment;
    QPointer<ReminderPanel> m_panel;
    bool m_attached = false;
    bool m_preferencesQueued = false;

    std::optional<Prompt> m_prompt;
    std::optional<QString> m_projectID;
    MeetingLanguage m_language = MeetingLanguage::english;
    bool m_isCreatingProject = false;
    QString m_newProjectName;
    std::optional<QString> m_projectError;

    MeetScan m_lastScan;
    std::set<QString> m_dismissed;
    std::optional<DetectedMeeting> m_activeMeeting;
    std::optional<QDateTime> m_missingSince;
    bool m_recheckQueued = false;
    bool m_stopDeclined = false;
    bool m_hidCaptionsForShare = false;
};
