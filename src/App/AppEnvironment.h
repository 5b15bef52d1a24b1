#pragma once

#include "App/AppSettingsEnvironment.h"
#include "Core/Configuration/AppPreferences.h"
#include "Core/Configuration/ShortcutAction.h"
#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/Project.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Core/Utilities/HotKeyCenter.h"
#include "Features/AI/AssistantController.h"
#include "Features/AI/LiveAssistantSession.h"
#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Meetings/SummaryRequest.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Features/Projects/ProjectStore.h"
#include "Features/Settings/SettingsView.h"
#include "Features/Transcription/MeetingSessionController.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Repositories/AIInteractionRepository.h"
#include "Persistence/Repositories/DataMaintenance.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "UI/Windows/MeetingReminder.h"
#include "UI/Windows/AssistantColumnHost.h"
#include "UI/Windows/CaptionPanelController.h"
#include "UI/Windows/WindowPrivacy.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

// The composition root: builds every long-lived store and controller once, in a
// fixed order, over the one database, hands functions from one subsystem to
// another and offers the operations that act on several stores at once (starting
// and toggling a meeting, the shortcut actions, retention, wiping a project's
// knowledge, erasing all data). One instance, made by main() before the event
// loop runs and kept until the process ends; views and stores receive what they
// need from it through their constructors. Lives on the GUI thread.
//
// Quitting goes through the root: a quit request (QCoreApplication::quit, the last
// window closing, a termination signal) first stops a running meeting and waits
// for its teardown, then drains the database and the diagnostics log, and only
// then lets the event loop return. The destructor takes everything down in the
// reverse order of construction, so no thread writes into a destroyed object.
class AppEnvironment : public QObject {
    Q_OBJECT

public:
    // What the root is built from; `standard` gives the program's own.
    struct Setup {
        // The preference store.
        std::unique_ptr<QSettings> settings;
        // The database file; throws a DescribedError when it cannot be given.
        std::function<QString()> databaseLocation;
        // Why this run must not write the database file (its folder could not be
        // locked): it then works on a copy in memory, as when the file cannot be
        // opened, and startupError says so.
        std::optional<QString> writeRefused;
        // Folder of the diagnostics log; none: "Logs" beside the default database file.
        std::optional<QString> logFolder;
        // How meetings reach the speech service and the audio devices; the root
        // puts in its own usage meter.
        MeetingSessionController::Services session;
        // How the assistant reaches the language model; without a beep of its
        // own it uses the root's.
        AssistantController::Services assistant;
        // How summaries reach the language model (its key and client); empty
        // functions are the store's defaults.
        MeetingIntelligenceStore::Services intelligence;
        // How the knowledge workspace reads the OpenAI key and reaches the service
        // (empty address: the vendor's).
        KnowledgeStore::KeyReader readOpenAIKey = KnowledgeStore::defaultKeyReader;
        QUrl openAIBaseAddress;
        // X display of the global hot keys; empty: $DISPLAY.
        QByteArray hotKeyDisplay;
        // The system beep.
        std::function<void()> beep;
        // Plays an alert sound by its sound-theme name.
        std::function<void(const QString&)> playAlert;
        // Where the settings window keeps its page and the usage prices; none:
        // the standard settings file.
        std::function<std::unique_ptr<QSettings>()> settingsWindowStore;

        // "-demoDataFolder PATH" in `arguments` keeps the preferences in the demo
        // suite and the database and log in PATH; otherwise the standard places.
        static Setup standard(const QStringList& arguments);
    };

    // Opens the database (an in-memory one when the file cannot be opened, with
    // startupError saying so), builds the stores and starts the launch sequence
    // without waiting for it. Throws DatabaseError when not even the in-memory
    // database opens.
    explicit AppEnvironment(Setup setup, QObject* parent = nullptr);
    ~AppEnvironment() override;

    AppPreferences& preferences() const { return *m_preferences; }
    ProjectStore& projects() const { return *m_projects; }
    MeetingSessionController& session() const { return *m_session; }
    DiagnosticsLog& diagnostics() const { return *m_log; }
    const std::shared_ptr<Database>& database() const { return m_database; }
    UsageMeter& usage() const { return UsageMeter::shared(); }
    const MeetingRepository& meetings() const { return m_meetings; }
    const DataMaintenance& maintenance() const { return m_maintenance; }
    HotKeyCenter& hotKeys() const { return *m_hotKeys; }
    const AIInteractionRepository& aiHistory() const { return m_aiHistory; }
    AssistantController& assistant() const { return *m_assistant; }
    KnowledgeStore& knowledge() const { return *m_knowledge; }
    MeetingReminder& meetReminder() const { return *m_meetReminder; }
    // The database file the root opened or tried to open; none when no location
    // could be had.
    const std::optional<QString>& databaseFile() const { return m_databaseFile; }
    CaptionPanelController& captionPanel() const { return *m_captionPanel; }
    WindowPrivacy& windowPrivacy() const { return *m_windowPrivacy; }

    // Opens the main window again after it was closed; set by the application
    // scene (nothing until then).
    const std::function<void()>& openMainWindow() const { return m_openMainWindow; }
    void setOpenMainWindow(std::function<void()> open) { m_openMainWindow = std::move(open); }

    // One application-level error sentence for the main window; also writable by it.
    const std::optional<QString>& startupError() const { return m_startupError; }
    void setStartupError(const std::optional<QString>& error);
    // Actions whose global hot key could not be registered at the last registration.
    const std::set<ShortcutAction>& unavailableShortcuts() const { return m_unavailableShortcuts; }
    // True once the launch sequence has run to its end.
    bool isLaunched() const { return m_launched; }
    // True while eraseAllData runs; no meeting starts meanwhile.
    bool isErasing() const { return m_erasing; }

    // Meeting summaries and reviewable records.
    MeetingIntelligenceStore& intelligence() const { return *m_intelligence; }
    // The meeting whose summary the main window is to open.
    SummaryRequest& summaryRequest() const { return *m_summaryRequest; }

    // --- Launch (see launch()) and hot keys

    // Once only: attaches the caption panel and window privacy, registers the hot
    // keys and registers them again whenever the shortcut preference changes.
    void didFinishLaunching();
    // Releases every hot key and registers the six shortcut actions with their
    // stored or default combinations (id = position + 1).
    void registerShortcuts();
    // Removes old transcripts and AI history as the retention preferences say.
    QCoro::Task<> applyRetention();

    // --- App-wide operations

    // The project of the current or last meeting, else the selected project.
    std::optional<Project> activeProject() const;
    // Starts a meeting for the project (else the selected one) in the language
    // (else the session's) with the speech settings of the moment, and shows the
    // caption panel when "captions.showOnMeetingStart" is on. The start is
    // refused, like a start in a state that cannot start, while all data is being
    // erased.
    void startMeeting(std::optional<Project> project = std::nullopt,
                      std::optional<MeetingLanguage> language = std::nullopt,
                      std::optional<QString> title = std::nullopt);
    // Starts a meeting when none is active, else stops the active one.
    void toggleMeeting();
    // Puts the newest caption text on the clipboard; beeps when there is none.
    void copyLatestLine();
    // Runs one shortcut action.
    void perform(ShortcutAction action);
    // Asks the main window for the summary of the selected project's newest
    // finished meeting, bringing the window forward.
    QCoro::Task<> openLatestSummary();
    // After a meeting ended: makes it knowledge of its project (when meetings are
    // indexed), then summarizes it (when automatic summaries are on).
    QCoro::Task<> meetingFinished(QString meetingID, QString projectID);
    // Wipes the project's knowledge, records and summaries.
    QCoro::Task<> deleteProjectKnowledge(QString projectID);
    // Erases every project and all history, then starts afresh with "My First
    // Project". Does nothing while a meeting is active or another erase runs.
    QCoro::Task<> eraseAllData();

    // --- Settings window

    // Plays an alert sound by its sound-theme name, as a reminder does.
    void playAlert(const QString& soundName) const;

    // Shows the settings window, made on first use and again after it was
    // closed, and brings it to the front.
    void openSettings();
    // The settings window while it is open.
    SettingsView* settingsWindow() const { return m_settingsWindow; }
    // The root's side of the settings window.
    AppSettingsEnvironment& settingsEnvironment() const { return *m_settingsEnvironment; }

    // --- Quitting

    // Tells the windows to go (`shutdownStarted`: their unsaved edits are sent to
    // the stores), stops a running meeting and waits for its teardown (at most
    // `meetingStopTimeout`), waits for the launch sequence and the project
    // store's writes, then drains the database and the diagnostics log. Runs
    // once; later calls return at once.
    QCoro::Task<> shutdown();
    // Runs shutdown, then ends the event loop. Quit requests come here.
    void requestQuit();

    static constexpr std::chrono::seconds meetingStopTimeout{15};

signals:
    void startupErrorChanged(const std::optional<QString>& error);
    void unavailableShortcutsChanged(const std::set<ShortcutAction>& actions);
    void launchFinished();
    void erasingChanged(bool erasing);
    // The last of the root's own running operations (launch, retention, wipe,
    // erase) has ended.
    void workFinished();
    // Quitting has begun: views close now, while the stores and the database
    // still take their last edits.
    void shutdownStarted();
    void shutdownFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Busy;

    QCoro::Task<> launch();
    QCoro::Task<> quitInOrder();
    void selectionChanged(const std::optional<QString>& projectID);
    std::optional<Project> project(const std::optional<QString>& id) const;
    void setErasing(bool erasing);
    void expandForAssistant();

    // Declared in the order of construction; destroyed in the reverse order.
    std::unique_ptr<MeetingReminder> m_meetReminder;
    std::unique_ptr<WindowPrivacy> m_windowPrivacy;
    std::unique_ptr<AppPreferences> m_preferences;
    std::unique_ptr<DiagnosticsLog> m_log;
    std::shared_ptr<Database> m_database;
    MeetingRepository m_meetings;
    DataMaintenance m_maintenance;
    std::unique_ptr<MeetingSessionController> m_session;
    std::unique_ptr<ProjectStore> m_projects;
    AIInteractionRepository m_aiHistory;
    std::unique_ptr<KnowledgeStore> m_knowledge;
    std::unique_ptr<LiveAssistantSession> m_assistantSession;
    std::unique_ptr<AssistantController> m_assistant;
    std::unique_ptr<SummaryRequest> m_summaryRequest;
    std::unique_ptr<MeetingIntelligenceStore> m_intelligence;
    std::unique_ptr<CaptionPanelController> m_captionPanel;
    // The assistant's column beside the captions, and the rows' Explain and Reply.
    std::unique_ptr<AssistantColumnHost> m_assistantColumn;
    std::unique_ptr<HotKeyCenter> m_hotKeys;
    // What the meeting reminder reads of the root (attached in didFinishLaunching).
    std::unique_ptr<ReminderEnvironment> m_reminderEnvironment;
    std::function<void()> m_openMainWindow;
    std::function<void()> m_beep;
    QDateTime m_launchStarted;
    std::optional<QString> m_databaseFile;
    std::unique_ptr<AppSettingsEnvironment> m_settingsEnvironment;
    std::function<std::unique_ptr<QSettings>()> m_settingsWindowStore;
    std::function<void(const QString&)> m_playAlert;
    QPointer<SettingsView> m_settingsWindow;

    std::optional<QString> m_startupError;
    std::set<ShortcutAction> m_unavailableShortcuts;
    bool m_registrationPending = false;
    bool m_didLaunch = false;
    bool m_launched = false;
    bool m_erasing = false;
    int m_busy = 0;
    bool m_quitting = false;
    bool m_shuttingDown = false;
    bool m_shutDown = false;
};
