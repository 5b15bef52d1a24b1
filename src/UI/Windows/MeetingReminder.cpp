/*
 * Turns detector scans and session changes into at most one prompt at a time, an offer to start or
 * to stop capturing, and shows it in a panel made on first use. `handle` makes the decision for
 * each scan, and again from the stored last scan when a session ends or a delayed re-check fires.
 * `m_dismissed` holds the meetings not to offer again, while `m_activeMeeting` and
 * `m_missingSince` time the stop offer. The user's answers close the prompt and pass the choice to
 * the environment. `attach` has to come first, since without an environment no prompt is shown.
 */
#include "UI/Windows/MeetingReminder.h"

#include "Audio/AlertSound/AlertSound.h"
#include "Core/Configuration/AppPreferences.h"
#include "Features/Projects/ProjectStore.h"
#include "UI/Windows/ReminderEnvironment.h"
#include "UI/Windows/ReminderPanel.h"
#include "UI/Windows/WindowPrivacy.h"

#include <QTimer>

// The real clock, timer and sound; a caller can hand the constructor others instead. The timer is
// tied to `context`, so a job whose context has been destroyed is dropped.
MeetingReminder::Hooks MeetingReminder::Hooks::standard()
{
    return {[] { return QDateTime::currentDateTimeUtc(); },
            [](std::chrono::milliseconds delay, QObject* context, std::function<void()> job) {
                // A coarse timer (Qt's choice for delays of 2 s and more) may fire
                // up to 5 % early, before the stop rule's 10 seconds are up.
                QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(job));
            },
            [](const QString& name) { AlertSound::play(name); }};
}

MeetingReminder::MeetingReminder(std::unique_ptr<MeetDetector> detector, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_detector(detector ? std::move(detector) : std::make_unique<MeetDetector>())
    , m_hooks(std::move(hooks))
{
}

// The callback goes first so that the detector can't call into an object being destroyed. The
// panel was constructed with a reference to this object, so it is deleted before the members it
// may read.
MeetingReminder::~MeetingReminder()
{
    m_detector->onScan = nullptr;
    delete m_panel;
}

void MeetingReminder::playAlert(const QString& name)
{
    AlertSound::play(name);
}

// Works once; a null environment or a second call is ignored. Nothing is handled during the call
// itself, as the first look at the preferences is queued.
void MeetingReminder::attach(ReminderEnvironment* environment)
{
    if (m_attached || !environment)
        return;
    m_attached = true;
    m_environment = environment;
    QPointer<MeetingReminder> self(this);
    m_detector->onScan = [self](const MeetScan& scan) {
        if (self)
            self->handle(scan);
    };
    // The preferences' current values first, then every change, each on a later
    // pass of the event loop (several changes at once are handled once).
    AppPreferences& preferences = environment->preferences();
    const auto queue = [this] {
        if (m_preferencesQueued)
            return;
        m_preferencesQueued = true;
        QMetaObject::invokeMethod(this, &MeetingReminder::preferencesChanged, Qt::QueuedConnection);
    };
    connect(&preferences, &AppPreferences::offerCaptureForMeetChanged, this, queue);
    connect(&preferences, &AppPreferences::offerStopWhenMeetEndsChanged, this, queue);
    connect(&preferences, &AppPreferences::hideCaptionsWhileSharingScreenChanged, this, queue);
    queue();
    // Queued, so the handler runs after the sender has finished its change. The flag it receives
    // dates from the signal, whereas `handle` asks the environment for the state at that moment.
    connect(environment, &ReminderEnvironment::sessionStateChanged, this, &MeetingReminder::sessionChanged,
            Qt::QueuedConnection);
}

void MeetingReminder::preferencesChanged()
{
    // Cleared before anything is read, so a preference changed during this call queues another
    // pass.
    m_preferencesQueued = false;
    if (!m_environment)
        return;
    const AppPreferences& preferences = m_environment->preferences();
    // One detector serves all three preferences, so it stops only when all of them are off.
    // Otherwise `start` is called after each change, even if the detector is already running.
    if (!preferences.offerCaptureForMeet() && !preferences.offerStopWhenMeetEnds()
        && !preferences.hideCaptionsWhileSharingScreen()) {
        m_detector->stop();
        clearPrompt();
        hide();
    } else {
        m_detector->start();
    }
}

void MeetingReminder::handle(const MeetScan& scan)
{
    // Kept for the re-check and for the end of a session, which both run this method again without
    // a new scan.
    m_lastScan = scan;
    if (!m_environment)
        return;
    // Comes before the prompt rules because they return early in many cases, and captions follow
    // screen sharing whether or not a meeting is running.
    handleScreenShare(scan.isSharingEntireScreen);
    const AppPreferences& preferences = m_environment->preferences();

    if (!m_environment->isMeetingRunning()) {
        if (!preferences.offerCaptureForMeet()) {
            clearPrompt();
            hide();
            return;
        }
        // The first meeting not dismissed is offered: with A and B open and A dismissed, the offer
        // is for B.
        std::optional<DetectedMeeting> candidate;
        for (const DetectedMeeting& meeting : scan.meetings) {
            if (!m_dismissed.contains(meeting.key)) {
                candidate = meeting;
                break;
            }
        }
        // The offer for this meeting is already up. Showing it again would repeat the sound, reset
        // the chosen project and language and close a half-filled project form.
        if (m_prompt && m_prompt->kind == Prompt::Kind::start && candidate && m_prompt->meeting.key == candidate->key)
            return;
        if (candidate) {
            show({Prompt::Kind::start, *candidate});
        } else {
            clearPrompt();
            hide();
        }
        return;
    }

    // A session started without the prompt has no meeting attached, so the first one scanned is
    // taken as the one being captured.
    if (!m_activeMeeting && !scan.meetings.empty())
        m_activeMeeting = scan.meetings.front();
    // Without a meeting ever seen there is nothing whose end could be noticed. A declined stop
    // offer stays declined until the session ends.
    if (!preferences.offerStopWhenMeetEnds() || !m_activeMeeting || m_stopDeclined)
        return;
    for (const DetectedMeeting& meeting : scan.meetings) {
        if (meeting.key == m_activeMeeting->key) {
            // The meeting is back, so the next absence counts from zero: gone for 6 seconds, back,
            // then gone for 6 more never adds up to 12.
            m_missingSince.reset();
            if (m_prompt && m_prompt->kind == Prompt::Kind::stop) {
                clearPrompt();
                hide();
            }
            return;
        }
    }
    const QDateTime now = m_hooks.now();
    // The absence is counted from the first scan that lacks the meeting; later scans keep that
    // start.
    if (!m_missingSince)
        m_missingSince = now;
    const std::chrono::milliseconds missing(m_missingSince->msecsTo(now));
    if (missing >= missingLimit) {
        // An open prompt is left alone, so further scans don't show it again or repeat its sound.
        if (!m_prompt)
            show({Prompt::Kind::stop, *m_activeMeeting});
        return;
    }
    // The detector reports only changes: with the tab gone and nothing else
    // changing, no further scan would come. A re-check that finds the time not
    // yet up (a clock or timer that ran early) waits for the rest.
    if (!m_recheckQueued) {
        m_recheckQueued = true;
        QPointer<MeetingReminder> self(this);
        // (A clock set back makes the time missing negative: then the full delay.)
        m_hooks.after(std::min(recheckDelay - missing, recheckDelay), this, [self] {
            if (!self)
                return;
            // Cleared before `handle` runs, so that it can queue the next re-check if time is
            // still left. The last scan is read now, not when the timer was set, so a meeting that
            // has come back in between is noticed.
            self->m_recheckQueued = false;
            self->handle(self->m_lastScan);
        });
    }
}

void MeetingReminder::sessionChanged(bool meetingRunning)
{
    if (!meetingRunning) {
        // The meeting's tab may still be open. Dismissing its key before `handle` runs below keeps
        // the capture just ended from being offered again at once.
        if (m_activeMeeting)
            m_dismissed.insert(m_activeMeeting->key);
        m_activeMeeting.reset();
        m_missingSince.reset();
        m_stopDeclined = false;
        if (m_prompt && m_prompt->kind == Prompt::Kind::stop) {
            clearPrompt();
            hide();
        }
        // Another meeting in the last scan can be offered straight away, without waiting for the
        // detector to report a change.
        handle(m_lastScan);
        return;
    }
    // The session is running, however it was started, so an offer to start is out of date.
    if (m_prompt && m_prompt->kind == Prompt::Kind::start) {
        clearPrompt();
        hide();
    }
    // Leaves a meeting already set by `startCapture` in place; otherwise the first open one is
    // assumed.
    if (!m_activeMeeting && !m_lastScan.meetings.empty())
        m_activeMeeting = m_lastScan.meetings.front();
}

void MeetingReminder::handleScreenShare(bool sharing)
{
    if (!m_environment)
        return;
    if (!sharing) {
        // Brings the captions back only if they were hidden here, so a panel the user had closed
        // stays closed.
        if (m_hidCaptionsForShare) {
            m_hidCaptionsForShare = false;
            m_environment->showCaptionPanel();
        }
        return;
    }
    QWidget* captions = m_environment->captionPanel();
    // This runs with every scan, so captions shown again during the share are hidden once more by
    // the next scan.
    if (m_environment->preferences().hideCaptionsWhileSharingScreen() && captions && captions->isVisible()) {
        captions->hide();
        m_hidCaptionsForShare = true;
        m_environment->log(QStringLiteral("Captions hidden while the entire screen is shared"));
    }
}

void MeetingReminder::show(const Prompt& prompt)
{
    if (!m_environment)
        return;
    // A start offer picks its defaults afresh: the selected project whatever its status, else the
    // first active one, else none with English. A stop offer leaves the earlier choice alone.
    if (prompt.kind == Prompt::Kind::start) {
        const ProjectStore& store = m_environment->projects();
        std::optional<Project> chosen;
        for (const Project& project : store.projects()) {
            if (store.selectedID() && project.id == *store.selectedID()) {
                chosen = project;
                break;
            }
        }
        if (!chosen) {
            for (const Project& project : store.projects()) {
                if (project.status == Project::Status::active) {
                    chosen = project;
                    break;
                }
            }
        }
        m_projectID = chosen ? std::optional<QString>(chosen->id) : std::nullopt;
        m_language = chosen ? chosen->defaultLanguage : MeetingLanguage::english;
    }
    // All the state is set before `changed` goes out, so listeners see a complete prompt, and a
    // panel made below finds it in place.
    m_prompt = prompt;
    m_isCreatingProject = false;
    m_projectError.reset();
    emit changed();

    if (!m_panel)
        m_panel = new ReminderPanel(*this, m_environment->projects(), m_environment->preferences());
    const AppPreferences& preferences = m_environment->preferences();
    // Set on every showing, so a changed privacy preference applies from the next prompt on.
    WindowPrivacy::setSharingType(m_panel, preferences.hideFromScreenSharing() ? WindowPrivacy::SharingType::none
                                                                                : WindowPrivacy::SharingType::readOnly);
    // Placed before it is raised, so the panel doesn't appear in one spot and then jump.
    m_panel->positionTopCenter();
    m_panel->orderFront();
    if (preferences.reminderSound())
        m_hooks.playAlert(preferences.reminderSoundName());
}

void MeetingReminder::hide()
{
    if (m_panel)
        m_panel->orderOut();
}

// Drops the prompt but leaves the panel on screen, so callers follow it with `hide`. Without a
// prompt no signal is sent.
void MeetingReminder::clearPrompt()
{
    if (!m_prompt)
        return;
    m_prompt.reset();
    emit changed();
}

void MeetingReminder::setProjectID(const std::optional<QString>& id)
{
    // An unchanged value sends no signal, so a listener that writes its value back doesn't loop.
    if (m_projectID == id)
        return;
    m_projectID = id;
    emit changed();
}

void MeetingReminder::setLanguage(MeetingLanguage language)
{
    if (m_language == language)
        return;
    m_language = language;
    emit changed();
}

void MeetingReminder::setNewProjectName(const QString& name)
{
    m_newProjectName = name; // typed text: no redraw
}

void MeetingReminder::cancelNewProject()
{
    m_isCreatingProject = false;
    m_projectError.reset();
    emit changed();
    relayout();
}

void MeetingReminder::startCapture()
{
    if (!m_prompt || m_prompt->kind != Prompt::Kind::start || !m_environment)
        return;
    ProjectStore& store = m_environment->projects();
    if (m_projectID)
        store.setSelectedID(m_projectID);
    // Copied because `clearPrompt` destroys the prompt that holds it. `m_activeMeeting` is set
    // before the start, so `sessionChanged` keeps this meeting instead of taking the first one
    // scanned.
    const DetectedMeeting meeting = m_prompt->meeting;
    m_activeMeeting = meeting;
    clearPrompt();
    hide();
    std::optional<Project> project;
    // The id is looked up again at this point; a project no longer in the store gives a meeting
    // without one.
    if (m_projectID) {
        for (const Project& candidate : store.projects()) {
            if (candidate.id == *m_projectID) {
                project = candidate;
                break;
            }
        }
    }
    std::optional<QString> title;
    // A meeting named "Standup" is titled "Meet · Standup"; one without a name passes no title.
    if (meeting.name)
        title = QStringLiteral("Meet · ") + *meeting.name;
    m_environment->startMeeting(project, m_language, title);
}

void MeetingReminder::beginNewProject()
{
    if (m_prompt && m_prompt->kind == Prompt::Kind::start)
        m_newProjectName = m_prompt->meeting.name.value_or(QString());
    m_projectError.reset();
    m_isCreatingProject = true;
    emit changed();
    // The form takes typed text, so the panel needs the keyboard focus.
    if (m_panel)
        m_panel->makeKey();
    relayout();
}

void MeetingReminder::createProject()
{
    const QString name = m_newProjectName.trimmed();
    if (name.isEmpty() || !m_environment)
        return;
    for (const Project& project : m_environment->projects().projects()) {
        // A name that differs only in case selects the existing project instead of creating a
        // second one: "standup" picks "Standup".
        if (project.name.compare(name, Qt::CaseInsensitive) == 0) {
            m_projectID = project.id;
            m_isCreatingProject = false;
            emit changed();
            relayout();
            return;
        }
    }
    createNamedProject(name, m_language);
}

// Name and language are taken by value because the coroutine outlives the call that started it.
// The caller must have checked the environment. Either object can be destroyed during a wait, so
// the guarded pointers are tested before going on.
QCoro::Task<> MeetingReminder::createNamedProject(QString name, MeetingLanguage language)
{
    QPointer<MeetingReminder> self(this);
    QPointer<ProjectStore> store(&m_environment->projects());
    std::optional<Project> created = co_await store->create(name);
    if (!self || !store)
        co_return;
    if (!created) {
        // `m_isCreatingProject` stays set, so the form remains open with the error and the name
        // can be tried again.
        m_projectError = QStringLiteral("Could not create the project.");
        emit changed();
        co_return;
    }
    // `create` is given just the name, so a differing language needs a second step that saves it.
    if (created->defaultLanguage != language) {
        created->defaultLanguage = language;
        co_await store->save(*created);
        if (!self)
            co_return;
    }
    m_projectID = created->id;
    m_isCreatingProject = false;
    m_projectError.reset();
    emit changed();
    relayout();
}

// Dismisses the meeting only for a start offer. A stop offer is merely closed, so a later scan
// that still lacks the meeting can bring it up again.
void MeetingReminder::notNow()
{
    if (m_prompt && m_prompt->kind == Prompt::Kind::start)
        m_dismissed.insert(m_prompt->meeting.key);
    clearPrompt();
    hide();
}

void MeetingReminder::stopCapture()
{
    clearPrompt();
    hide();
    if (m_environment)
        m_environment->stopMeeting();
}

void MeetingReminder::keepCapturing()
{
    // Silences the stop offer for the rest of this session; `sessionChanged` lifts it when the
    // session ends.
    m_stopDeclined = true;
    clearPrompt();
    hide();
}

// Centres the panel on a later pass of the event loop, after the direct listeners of `changed`
// have run and may have altered its size.
void MeetingReminder::relayout()
{
    QPointer<MeetingReminder> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_panel)
                self->m_panel->positionTopCenter();
        },
        Qt::QueuedConnection);
}
