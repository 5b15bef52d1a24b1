#include "App/AppEnvironment.h"

#include "App/AppReminderEnvironment.h"

#include "Core/Models/DateCoding.h"
#include "Core/Utilities/ShortcutRegistration.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/LaunchRepair.h"
#include "Persistence/Repositories/ProjectRepository.h"
#include "UI/Windows/MeetingReminder.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <exception>

Q_LOGGING_CATEGORY(lcApp, "com.brennovale.app.app")

namespace {

const QString firstProjectName = QStringLiteral("My First Project");

QString describe(const std::exception& error)
{
    if (const auto* described = dynamic_cast<const DescribedError*>(&error))
        return described->description();
    return QString::fromUtf8(error.what());
}

} // namespace

// Counts the root's own running operations, so that quitting waits for them.
class AppEnvironment::Busy {
public:
    explicit Busy(AppEnvironment* root)
        : m_root(root)
    {
        ++root->m_busy;
    }
    ~Busy()
    {
        if (m_root && --m_root->m_busy == 0)
            emit m_root->workFinished();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    QPointer<AppEnvironment> m_root;
};

AppEnvironment::Setup AppEnvironment::Setup::standard(const QStringList& arguments)
{
    Setup setup;
    setup.settings = AppPreferences::openSettings(arguments);
    setup.databaseLocation = [arguments] { return Database::defaultURL(arguments); };
    setup.beep = [] { QApplication::beep(); };
    setup.settingsWindowStore = SettingsPages::standardSettings;
    setup.playAlert = MeetingReminder::playAlert;
    return setup;
}

AppEnvironment::AppEnvironment(Setup setup, QObject* parent)
    : QObject(parent)
    , m_beep(std::move(setup.beep))
    , m_launchStarted(QDateTime::currentDateTimeUtc())
    , m_settingsWindowStore(setup.settingsWindowStore ? std::move(setup.settingsWindowStore)
                                                      : SettingsPages::standardSettings)
    , m_playAlert(std::move(setup.playAlert))
{
    // The meeting reminder (and its detector) first; it reads the stores only once
    // attached, when launching has finished.
    m_meetReminder = std::make_unique<MeetingReminder>();
    m_windowPrivacy = std::make_unique<WindowPrivacy>();
    m_preferences = std::make_unique<AppPreferences>(std::move(setup.settings));
    m_log = std::make_unique<DiagnosticsLog>(setup.logFolder);

    try {
        if (!setup.databaseLocation)
            throw DescribedError(QStringLiteral("No database location was given."));
        m_databaseFile = setup.databaseLocation();
        if (setup.writeRefused)
            throw DescribedError(*setup.writeRefused);
        m_database = std::make_shared<Database>(*m_databaseFile);
    } catch (const DescribedError& error) {
        m_startupError = QStringLiteral("Could not open the Brennovale database (") + error.description()
                         + QStringLiteral("). ") + QStringLiteral("Changes this session will not be saved.");
        // What can be read of the file is shown (and can be worked on, unsaved);
        // else the run starts empty. Without even an in-memory database the
        // program cannot run: that error goes to main().
        if (m_databaseFile && QFileInfo::exists(*m_databaseFile)) {
            try {
                m_database = Database::readableCopy(*m_databaseFile);
                m_log->write(QStringLiteral("Database cannot be written; working on a copy in memory: ")
                             + error.description());
            } catch (const DatabaseError& copyError) {
                m_log->write(QStringLiteral("Database cannot be read either: ") + copyError.description());
            }
        }
        if (!m_database)
            m_database = std::make_shared<Database>(QStringLiteral(":memory:"));
    }

    m_meetings = MeetingRepository{m_database};
    // The program's one meter (the language-model client records into it too);
    // the root attaches its database and lets go of it again at the end.
    UsageMeter::shared().attach(m_database);
    m_maintenance = DataMaintenance{m_database};

    setup.session.usage = &UsageMeter::shared();
    m_session = std::make_unique<MeetingSessionController>(m_meetings, *m_log, std::move(setup.session));
    m_projects = std::make_unique<ProjectStore>(ProjectRepository{m_database});
    m_aiHistory = AIInteractionRepository{m_database};
    KnowledgeStore::Services knowledge;
    knowledge.meetings = m_meetings;
    const std::function<bool()> meetingActive = m_session->meetingActivityCheck();
    knowledge.isMeetingActive = [meetingActive]() -> QCoro::Task<bool> { co_return meetingActive(); };
    knowledge.readAPIKey = std::move(setup.readOpenAIKey);
    knowledge.diagnostics = m_log.get();
    knowledge.openAIBaseAddress = setup.openAIBaseAddress;
    m_knowledge = std::make_unique<KnowledgeStore>(KnowledgeRepository{m_database}, *m_preferences, std::move(knowledge));
    m_assistantSession = std::make_unique<LiveAssistantSession>(*m_session);
    AssistantController::Services assistant = std::move(setup.assistant);
    if (!assistant.beep)
        assistant.beep = m_beep;
    if (!assistant.retrieve) {
        // Holds the store weakly: once it is gone there is no context.
        const QPointer<KnowledgeStore> store(m_knowledge.get());
        assistant.retrieve = [store](QString statement, std::optional<QString> previous,
                                     std::optional<QString> projectID) -> QCoro::Task<std::optional<RetrievedContext>> {
            if (!store)
                co_return std::nullopt;
            auto retrieving = store->retrieveContext(std::move(statement), std::move(previous), std::move(projectID));
            co_return co_await std::move(retrieving);
        };
    }
    m_assistant = std::make_unique<AssistantController>(*m_assistantSession, *m_projects, *m_preferences, m_aiHistory,
                                                        std::move(assistant));
    m_summaryRequest = std::make_unique<SummaryRequest>();
    MeetingIntelligenceStore::Services intelligence = std::move(setup.intelligence);
    if (!intelligence.syncRecord) {
        // Holds the store weakly: once it is gone a record's change reaches nothing.
        const QPointer<KnowledgeStore> store(m_knowledge.get());
        intelligence.syncRecord = [store](MeetingRecord record) -> QCoro::Task<> {
            if (!store)
                co_return;
            auto syncing = store->syncRecord(std::move(record));
            co_await std::move(syncing);
        };
    }
    m_intelligence = std::make_unique<MeetingIntelligenceStore>(
        MeetingIntelligenceRepository{m_database}, m_meetings, m_projects.get(), m_preferences.get(),
        m_aiHistory, m_log.get(), std::move(intelligence));
    m_captionPanel = std::make_unique<CaptionPanelController>(*m_preferences);
    m_assistantColumn = std::make_unique<AssistantColumnHost>(*m_captionPanel, *m_assistant, *m_preferences);
    m_hotKeys = std::make_unique<HotKeyCenter>(setup.hotKeyDisplay);
    m_reminderEnvironment = std::make_unique<AppReminderEnvironment>(
        *this, [self = QPointer<AppEnvironment>(this)]() -> CaptionPanelController* {
            return self ? self->m_captionPanel.get() : nullptr;
        });
    m_settingsEnvironment = std::make_unique<AppSettingsEnvironment>(*this);

    // Stores hold the root weakly: the function does nothing once it is gone.
    const QPointer<AppEnvironment> self(this);
    m_projects->setOnSelectionChange([self](const std::optional<QString>& id) {
        if (self)
            self->selectionChanged(id);
    });
    // Runs on its own, so the session's teardown does not wait for summarizing.
    m_session->onMeetingFinished = [self](const QString& meetingID, const QString& projectID) {
        if (self)
            auto running = self->meetingFinished(meetingID, projectID);
    };

    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);

    launch(); // runs on without being awaited
}

AppEnvironment::~AppEnvironment()
{
    if (auto* application = QCoreApplication::instance())
        application->removeEventFilter(this);
    // The window's pages hold the preferences and the root's side of the settings.
    delete m_settingsWindow;

    if (!m_shutDown) {
        // Quitting without a quit request (exit(), or the owner going away): the
        // same orderly steps, with a loop of our own.
        QEventLoop loop;
        connect(this, &AppEnvironment::shutdownFinished, &loop, &QEventLoop::quit);
        shutdown(); // or the one already under way
        if (!m_shutDown)
            loop.exec();
    }

    if (m_session->isMeetingActive()) {
        // The meeting did not end in time: its capture and network threads may
        // still write into the log, the usage meter and the database. Everything
        // they reach is left alive; what was queued is already on disk.
        qCWarning(lcApp, "Quitting while a meeting is still stopping");
        (void)m_session.release();
        (void)m_log.release();
        (void)new std::shared_ptr<Database>(m_database);
        return;
    }

    // Users first, what they use last.
    // The reminder goes first: its detector thread stops and no card outlives the
    // stores it shows.
    m_meetReminder.reset();
    m_reminderEnvironment.reset();
    m_settingsEnvironment.reset();
    m_hotKeys.reset();
    m_assistantColumn.reset();
    m_captionPanel.reset(); // its content reads the session and the projects
    m_assistant.reset();
    m_assistantSession.reset();
    m_intelligence.reset();
    m_summaryRequest.reset();
    m_knowledge.reset();
    m_projects.reset();
    m_session.reset();
    // The meter is never destroyed; without this it would keep the database
    // open past the end, and the database's own end (finish what is queued,
    // close the file) would never run.
    UsageMeter::shared().attach(nullptr);
    m_aiHistory.db.reset();
    m_maintenance.db.reset();
    m_meetings.db.reset();
    // The last holder: finishes what is queued, then closes the file.
    if (m_database.use_count() > 1)
        qCWarning(lcApp, "The database outlives the root: %ld holder(s) left", m_database.use_count() - 1);
    m_database.reset();
    m_log.reset();      // writes what is queued
    m_preferences.reset();
    m_windowPrivacy.reset();
}

void AppEnvironment::setStartupError(const std::optional<QString>& error)
{
    m_startupError = error;
    emit startupErrorChanged(m_startupError);
}

void AppEnvironment::setErasing(bool erasing)
{
    m_erasing = erasing;
    emit erasingChanged(erasing);
}

std::optional<Project> AppEnvironment::project(const std::optional<QString>& id) const
{
    const Project* found = id ? m_projects->find(*id) : nullptr;
    return found ? std::optional(*found) : std::nullopt;
}

// --- Launch

QCoro::Task<> AppEnvironment::launch()
{
    Busy busy(this);
    const QPointer<AppEnvironment> self(this);
    const auto database = m_database;

    try {
        co_await database->migrate(Migrations::all());
    } catch (const DatabaseError& error) {
        if (self && error.kind() == DatabaseError::Kind::damaged) {
            // The report can run to a hundred lines: the banner names the first
            // problem, the log keeps them all.
            m_log->write(QStringLiteral("Database integrity check failed:"));
            for (const QString& line : error.message().split(u'\n'))
                m_log->write(QStringLiteral("  ") + line);
            setStartupError(QStringLiteral("Database migration failed: integrity check failed: ")
                            + DatabaseError::firstProblem(error.message())
                            + QStringLiteral(" (see the diagnostics log)"));
        } else if (self) {
            setStartupError(QStringLiteral("Database migration failed: ") + describe(error));
        }
    } catch (const std::exception& error) {
        if (self)
            setStartupError(QStringLiteral("Database migration failed: ") + describe(error));
    }
    if (!self)
        co_return;

    // Work an earlier run began and did not end is finished before anything else
    // writes: deletions, approved records without their document, import runs
    // still "running", and the rebuild of a file that holds erased content.
    LaunchRepair::Result repairs;
    const LaunchRepair repair{database}; // a local: GCC 12 destroys a temporary in co_await twice
    try {
        repairs = co_await repair.run();
    } catch (const std::exception& error) {
        repairs.failed << describe(error);
    }
    if (!self)
        co_return;
    if (repairs.anything())
        m_log->write(QStringLiteral("Finished at launch: %1 project deletion(s), %2 knowledge wipe(s), "
                                    "%3 record document(s), %4 import run(s) closed%5")
                         .arg(repairs.projectsDeleted)
                         .arg(repairs.knowledgeWiped)
                         .arg(repairs.recordDocuments)
                         .arg(repairs.jobsClosed)
                         .arg(repairs.rebuilt ? QStringLiteral(", file rebuilt") : QString()));
    if (!repairs.failed.isEmpty())
        m_log->write(QStringLiteral("Launch repair failed (tried again next launch): ")
                     + repairs.failed.join(QStringLiteral(", ")));

    // Meetings cut off by an earlier run end at their last stored line, else at
    // their start. Only meetings started before this launch: one started since
    // (while the migration ran) is live, not cut off.
    qint64 repaired = 0;
    try {
        SQLValues bindings{DateCoding::string(m_launchStarted)};
        repaired = co_await database->execute(
            QStringLiteral("UPDATE meetings SET status = 'interrupted', ended_at = COALESCE("
                           "(SELECT MAX(s.created_at) FROM transcript_segments s WHERE s.meeting_id = meetings.id), "
                           "started_at) WHERE status = 'active' AND started_at < ?"),
            std::move(bindings));
    } catch (const std::exception&) {
        // Silent: the meetings stay "active" until a later launch repairs them.
    }
    if (!self)
        co_return;
    if (repaired > 0)
        m_log->write(QStringLiteral("Recovered %1 interrupted meeting(s) at launch").arg(repaired));

    co_await m_projects->load(m_preferences->lastProjectID());
    if (!self)
        co_return;
    co_await applyRetention();
    if (!self)
        co_return;
    // Documents cut off by an earlier run (the approved records' documents the
    // repair wrote among them, waiting), and meetings not yet knowledge.
    auto resuming = m_knowledge->resumeInterrupted();
    co_await std::move(resuming);
    if (!self)
        co_return;
    if (m_projects->projects().empty())
        co_await m_projects->create(firstProjectName);
    if (!self)
        co_return;

    m_launched = true;
    emit launchFinished();
}

QCoro::Task<> AppEnvironment::applyRetention()
{
    Busy busy(this);
    const QPointer<AppEnvironment> self(this);
    const DataMaintenance maintenance = m_maintenance;
    const int transcriptDays = m_preferences->transcriptRetentionDays();
    const int aiHistoryDays = m_preferences->aiHistoryRetentionDays();

    DataMaintenance::RetentionResult removed;
    try {
        removed = co_await maintenance.applyRetention(transcriptDays, aiHistoryDays, QDateTime::currentDateTimeUtc());
    } catch (const std::exception& error) {
        qCCritical(lcApp, "Retention failed: %s", qUtf8Printable(describe(error)));
        co_return;
    }
    if (!self || (removed.transcripts < 1 && removed.aiInteractions < 1))
        co_return;
    m_log->write(QStringLiteral("Retention: removed %1 transcript(s), %2 AI interaction(s)")
                     .arg(removed.transcripts)
                     .arg(removed.aiInteractions));
    m_session->bumpMeetingsVersion();
    // Removed transcripts take their meeting documents with them.
    auto reloading = m_knowledge->load(m_projects->selectedID());
    co_await std::move(reloading);
}

void AppEnvironment::didFinishLaunching()
{
    if (m_didLaunch)
        return;
    m_didLaunch = true;

    const QPointer<AppEnvironment> self(this);
    CaptionEnvironment captions;
    captions.session = m_session.get();
    captions.preferences = m_preferences.get();
    captions.projects = m_projects.get();
    captions.activeProject = [self]() -> std::optional<Project> {
        return self ? self->activeProject() : std::nullopt;
    };
    captions.toggleMeeting = [self] {
        if (self)
            self->toggleMeeting();
    };
    m_captionPanel->attach(std::move(captions));
    m_windowPrivacy->attach(*m_preferences);

    m_meetReminder->attach(m_reminderEnvironment.get());
    registerShortcuts();
    // Every later change registers all keys again, after the change is stored.
    // Changes that come together, and a registration that already ran since (the
    // shortcut recorder registers when it stops), make no second registration.
    connect(m_preferences.get(), &AppPreferences::shortcutsChanged, this, [this] {
        if (m_registrationPending)
            return;
        m_registrationPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_registrationPending)
                    registerShortcuts();
            },
            Qt::QueuedConnection);
    });
}

void AppEnvironment::registerShortcuts()
{
    m_registrationPending = false;
    const QPointer<AppEnvironment> self(this);
    m_unavailableShortcuts = ShortcutRegistration::registerActions(
        *m_hotKeys, m_preferences->shortcuts(), [self](ShortcutAction action) {
            if (self)
                self->perform(action);
        });
    emit unavailableShortcutsChanged(m_unavailableShortcuts);
}

void AppEnvironment::selectionChanged(const std::optional<QString>& projectID)
{
    m_preferences->setLastProjectID(projectID);
    const std::optional<Project> selected = project(projectID);
    if (selected && !m_session->state().isActive())
        m_session->setLanguage(selected->defaultLanguage);
}

// --- App-wide operations

std::optional<Project> AppEnvironment::activeProject() const
{
    if (auto ofMeeting = project(m_session->projectID()))
        return ofMeeting;
    return project(m_projects->selectedID());
}

void AppEnvironment::startMeeting(std::optional<Project> project, std::optional<MeetingLanguage> language,
                                  std::optional<QString> title)
{
    const std::optional<Project> chosen = project ? project : this->project(m_projects->selectedID());
    SpeechConfiguration configuration = m_preferences->speechConfiguration(language.value_or(m_session->language()));
    configuration.keyterms = chosen ? chosen->keytermList() : QStringList();

    std::optional<MeetingSessionController::MicrophoneOptions> microphone;
    if (m_preferences->captureMicrophone())
        microphone = MeetingSessionController::MicrophoneOptions{m_preferences->microphoneEchoCancellation()};

    // A new meeting drops the assistant's line and cancels its requests.
    m_assistant->close();

    // While all data is being erased a new meeting would insert rows that the
    // erase wipes at once or that name a deleted project.
    if (!m_erasing)
        m_session->start(chosen, configuration, microphone, title);
    // Also when the session ignored the start: the user asked to see the meeting.
    if (m_preferences->showCaptionsOnMeetingStart())
        m_captionPanel->show();
}

void AppEnvironment::toggleMeeting()
{
    if (m_session->state().isActive())
        m_session->stop();
    else
        startMeeting();
}

void AppEnvironment::copyLatestLine()
{
    std::optional<QString> text = m_session->latestRemoteText();
    if (!text)
        text = m_session->latestFinalText();
    if (!text) {
        if (m_beep)
            m_beep();
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*text);
}

void AppEnvironment::perform(ShortcutAction action)
{
    using Kind = MeetingSessionController::State::Kind;
    switch (action) {
    case ShortcutAction::pauseResume:
        if (m_session->state().kind == Kind::paused)
            m_session->resume();
        else if (m_session->state().kind == Kind::running)
            m_session->pause();
        break;
    case ShortcutAction::copyLatest:
        copyLatestLine();
        break;
    case ShortcutAction::openSummary: {
        auto running = openLatestSummary(); // the shortcut returns at once
        break;
    }
    case ShortcutAction::toggleCaptions:
        m_captionPanel->toggle();
        break;
    case ShortcutAction::explain:
        m_assistant->explain();
        expandForAssistant();
        break;
    case ShortcutAction::suggestReply:
        m_assistant->suggestReply();
        expandForAssistant();
        break;
    }
}

// After an assistant shortcut: with a line to work on, the caption panel widens
// for the answers and comes forward; without one the assistant has beeped.
void AppEnvironment::expandForAssistant()
{
    if (!m_assistant->selected())
        return;
    m_preferences->setCaptionMode(AppPreferences::CaptionMode::expanded);
    m_captionPanel->show();
}

QCoro::Task<> AppEnvironment::openLatestSummary()
{
    const std::optional<QString> projectID = m_projects->selectedID();
    if (!projectID)
        co_return;
    const QPointer<AppEnvironment> self(this);
    const MeetingRepository meetings = m_meetings;
    std::vector<Meeting> listed;
    try {
        listed = co_await meetings.list(*projectID);
    } catch (const std::exception&) {
        co_return;
    }
    if (!self)
        co_return;
    // Newest first; a meeting still being recorded has no summary to show yet.
    const auto finished = std::find_if(listed.begin(), listed.end(),
                                       [](const Meeting& meeting) { return meeting.status != Meeting::Status::active; });
    if (finished == listed.end())
        co_return;

    bool shown = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName().startsWith(QLatin1String("main")) && window->isVisible()) {
            window->raise();
            window->activateWindow();
            shown = true;
            break;
        }
    }
    if (!shown && m_openMainWindow)
        m_openMainWindow();
    m_summaryRequest->set(finished->id);
}

QCoro::Task<> AppEnvironment::meetingFinished(QString meetingID, QString projectID)
{
    // Quitting waits for the indexing step (it queues work that quitting then
    // stops), not for the summary, which may wait long on the language model.
    std::optional<Busy> indexingStep;
    indexingStep.emplace(this);
    const QPointer<AppEnvironment> self(this);
    const MeetingRepository meetings = m_meetings;
    std::optional<Meeting> meeting;
    try {
        auto finding = meetings.find(meetingID);
        meeting = co_await std::move(finding);
    } catch (...) {
        // Counts as not found: the meeting is still indexed, titled "Meeting".
    }
    if (!self)
        co_return;
    const QString title =
        meeting && !meeting->title.trimmed().isEmpty() ? meeting->title : QStringLiteral("Meeting");
    auto indexing = m_knowledge->indexMeeting(meetingID, projectID, title);
    co_await std::move(indexing);
    if (!self)
        co_return;
    indexingStep.reset();
    auto summarizing = m_intelligence->meetingFinished(meetingID);
    co_await std::move(summarizing);
}

QCoro::Task<> AppEnvironment::deleteProjectKnowledge(QString projectID)
{
    Busy busy(this);
    const QPointer<AppEnvironment> self(this);
    const DataMaintenance maintenance = m_maintenance;
    // The ingestion worker ends before the delete: one that went on would write
    // the document it is processing back into the emptied project.
    const QPointer<KnowledgeStore> knowledge(m_knowledge.get());
    co_await knowledge->holdIngestion();
    try {
        co_await maintenance.deleteProjectKnowledge(projectID);
    } catch (const std::exception& error) {
        if (self)
            setStartupError(QStringLiteral("Could not delete project knowledge: ") + describe(error));
    }
    if (knowledge)
        co_await knowledge->didBulkDelete(projectID);
    if (self)
        m_intelligence->refresh();
}

QCoro::Task<> AppEnvironment::eraseAllData()
{
    // A second erase while one runs would end with two first projects.
    if (m_session->state().isActive() || m_erasing)
        co_return;
    Busy busy(this);
    const QPointer<AppEnvironment> self(this);
    const DataMaintenance maintenance = m_maintenance;
    setErasing(true);
    m_assistant->close();
    // The queue is emptied and its worker ended before the tables are.
    co_await m_knowledge->cancelAll();
    if (!self)
        co_return;

    try {
        co_await maintenance.eraseAll();
    } catch (const std::exception& error) {
        if (self)
            setStartupError(QStringLiteral("Could not erase data: ") + describe(error));
    }
    if (!self)
        co_return;
    m_log->clear();
    co_await m_projects->load(std::nullopt);
    if (!self)
        co_return;
    co_await m_projects->create(firstProjectName);
    if (!self)
        co_return;
    m_session->bumpMeetingsVersion();
    m_intelligence->refresh();
    setErasing(false);
}

// --- Settings window

void AppEnvironment::playAlert(const QString& soundName) const
{
    if (m_playAlert)
        m_playAlert(soundName);
}

void AppEnvironment::openSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsView(*m_preferences, *m_settingsEnvironment, UsageMeter::shared(),
                                            m_settingsWindowStore);
        // Closed, it is gone; the next opening builds it anew on the remembered page.
        m_settingsWindow->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the settings never ends the program, whatever else is open.
        m_settingsWindow->setAttribute(Qt::WA_QuitOnClose, false);
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

// --- Quitting

QCoro::Task<> AppEnvironment::shutdown()
{
    if (m_shutDown || m_shuttingDown)
        co_return;
    m_shuttingDown = true;
    const QPointer<AppEnvironment> self(this);
    // The windows go first: an editor closing now sends its last edits to the
    // project store, whose writes are awaited below.
    emit shutdownStarted();
    if (!self)
        co_return;

    if (m_session->state().isActive()) {
        m_session->stop();
        const auto deadline = std::chrono::steady_clock::now() + meetingStopTimeout;
        while (self && m_session->state().isActive()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            co_await qCoro(m_session.get(), &MeetingSessionController::stateChanged, left);
        }
    }
    // The launch, an erase or a wipe in progress finish first: they resume on
    // this thread and use the stores.
    while (self && m_busy > 0)
        co_await qCoro(this, &AppEnvironment::workFinished);
    while (self && m_projects->operationsInFlight() > 0)
        co_await qCoro(m_projects.get(), &ProjectStore::operationsFinished);
    if (!self)
        co_return;
    // An edit the disk did not take: the user decides whether it is tried again
    // or left behind.
    auto settling = m_projects->settleUnsavedEdits();
    co_await std::move(settling);
    if (!self)
        co_return;
    // The ingestion worker writes into the database and the log: it ends before
    // they do. What it did not finish is queued again at the next launch.
    auto stoppingIngestion = m_knowledge->cancelAll();
    co_await std::move(stoppingIngestion);
    if (!self)
        co_return;

    m_database->drain();
    m_log->drain();
    m_shutDown = true;
    emit shutdownFinished();
}

void AppEnvironment::requestQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    quitInOrder();
}

QCoro::Task<> AppEnvironment::quitInOrder()
{
    co_await shutdown();
    QCoreApplication::exit(0);
}

bool AppEnvironment::eventFilter(QObject* watched, QEvent* event)
{
    // Every quit request (quit(), the last window closing) arrives as this event;
    // holding it back keeps the event loop running until the orderly steps are done.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !m_shutDown) {
        requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
