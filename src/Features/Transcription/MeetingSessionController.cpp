#include "Features/Transcription/MeetingSessionController.h"

#include "Audio/Microphone/MicrophoneCapture.h"
#include "Audio/ScreenCapture/SystemAudioCapture.h"
#include "Core/Models/Identifier.h"
#include "Core/Utilities/CancellableSleep.h"
#include "Core/Utilities/DateText.h"
#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/OperationCancelled.h"
#include "Core/Utilities/Settle.h"
#include "Core/Utilities/SleepInhibitor.h"
#include "Features/Transcription/ReconnectionError.h"
#include "Features/Transcription/TranscriptRecorder.h"
#include "Persistence/Keychain/KeychainStore.h"
#include "Transcription/Deepgram/DeepgramProvider.h"
#include "Transcription/Deepgram/SpeechProviderError.h"
#include "Transcription/EchoGate.h"
#include "Transcription/TranscriptionLane.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcSession, "com.brennovale.app.Session", QtInfoMsg)

const QString activityReason = QStringLiteral("Live meeting transcription");

// Sleeps like cancellableSleep; answers whether the whole time passed (false when
// the token cut it short), so the recurring loops read as plain loops.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    try {
        co_await cancellableSleep(duration, token);
    } catch (const OperationCancelled&) {
        co_return false;
    }
    co_return true;
}

// Seconds on the meeting's timeline as whole milliseconds, the fraction dropped. The
// small allowance keeps 67.3 s from turning into 67299 ms through binary rounding.
qint64 wholeMilliseconds(double seconds) { return qint64(std::floor(seconds * 1000.0 + 1e-6)); }

QString channelName(AudioChannel channel) { return toRaw(channel); }

} // namespace

// One meeting: what a start sets up and its teardown ends. A newer start makes a
// new one, so a step that returns late for an older meeting finds out (the
// generation differs) and touches only what belongs to its own.
//
// What the user sees (the session state, the microphone status) is never stored
// on its own: it is worked out from the meeting's phase, the user's pause and the
// state of each lane whenever one of them changes (publish()), so it always says
// what the lanes really do.
struct MeetingSessionController::Session {
    // The start sequence runs; captions are live; teardown runs (it ends in
    // `finalState`); teardown is over.
    enum class Phase { starting, live, ending, ended };

    quint64 generation = 0;
    Phase phase = Phase::starting;
    bool paused = false; // the user paused: no capture is to run
    State finalState;    // ending, ended

    std::optional<QString> projectID;
    SpeechConfiguration configuration;
    std::optional<MicrophoneOptions> microphoneOptions;
    std::optional<QString> title;
    QDateTime meetingStart;
    std::optional<QString> apiKey; // from the key read until teardown; every reconnection uses it

    LanePtr remote;
    LanePtr microphone;
    std::optional<QString> microphoneFailure; // why the microphone was switched off
    EchoGate echoGate;
    QString myLiveInterim;
    std::optional<CancellationToken> echoTask;
    std::optional<CancellationToken> statsTask;
    QPointer<QTimer> usageTimer;
    std::unique_ptr<TranscriptRecorder> recorder;
    std::shared_ptr<SleepInhibitor> activity;

    std::optional<QString> meetingID; // the stored row, once inserted
    bool rowFinished = false;          // the row was finished (or tried to)
    bool rowStepDone = false;          // teardown has passed the point where it finishes the row

    bool isEnding() const { return phase == Phase::ending || phase == Phase::ended; }
};

// The controller's view of one transcription lane: two explicit states, its
// connection (`link`) and its capture, and beside them what those states need
// (`attempt`, `lostReason`, `retiredClient`, `madeCapture`). Every step that
// changes what the lane does sets them, and every step that resumes after a wait
// reads them, and the session's generation, phase and pause, again rather than
// what it remembered before the wait. See docs/architecture.md for the transitions.
struct MeetingSessionController::Lane {
    enum class Link {
        opening,      // the first connection and capture start are being made
        open,         // connected; events are accepted from the current client
        lost,         // lost while the meeting was still starting: reconnected once it runs
        reconnecting, // detached from a lost connection; `attempt` is under way
        retired,      // taken out of the meeting (teardown, microphone off); never used again
    };
    // A start or a stop under way finishes before the next one begins
    // (settleCapture), so the capture always ends up as the session wants it.
    enum class Capture { stopped, starting, running, stopping };

    AudioChannel channel = AudioChannel::remote;
    std::unique_ptr<TranscriptionLane> lane;
    std::weak_ptr<Session> session;
    Link link = Link::opening;
    Capture capture = Capture::stopped;
    int attempt = 0;    // reconnecting: the attempt under way, from 1
    QString lostReason; // lost: why, for the line written when the reconnection begins
    // retired: the client of the connection it had then; its last results still
    // count until the lane is finished (the microphone keeps talking while the
    // remote lane finishes first); a connection made later never does.
    TranscriptionLane::Provider retiredClient;
    // The capture source the lane made most recently. A source whose start is
    // still under way cannot be stopped yet (its stop does nothing then), so the
    // capture step stops it once its start has returned.
    std::shared_ptr<std::shared_ptr<AudioCaptureSource>> madeCapture =
        std::make_shared<std::shared_ptr<AudioCaptureSource>>();
    // The lane's usage row, stored while the meeting goes on.
    UsageMeter::Tally usage;

    // The usage so far: one request and its streamed audio; nothing before any
    // audio was sent.
    std::optional<UsageMeter::Entry> usageSoFar() const
    {
        const qint64 sent = lane->stats->snapshot().sent;
        if (sent <= 0)
            return std::nullopt;
        UsageMeter::Entry entry;
        entry.service = QStringLiteral("deepgram");
        entry.purpose = channel == AudioChannel::me ? QStringLiteral("transcription_mic")
                                                    : QStringLiteral("transcription");
        entry.model = lane->configuration.model;
        entry.requests = 1;
        entry.audioSeconds = double(sent) / 10.0; // every chunk holds 100 ms
        return entry;
    }

    bool isRetired() const { return link == Link::retired; }
    void retire()
    {
        link = Link::retired;
        retiredClient = lane->provider;
    }
};

namespace {

// After a lane was retired, closes a connection its connect step made too late.
QCoro::Task<> closeLateConnection(TranscriptionLane& lane)
{
    const TranscriptionLane::Provider client = lane.provider;
    lane.detach();
    if (client)
        co_await client->finish();
}

QCoro::Task<> statisticsLoop(std::vector<std::shared_ptr<void>> keep, std::vector<TranscriptionLane*> lanes,
                             DiagnosticsLog* log, CancellationToken token, std::chrono::milliseconds period)
{
    while (co_await sleepFor(period, token)) {
        for (TranscriptionLane* lane : lanes)
            log->write(QStringLiteral("Audio stats (") + channelName(lane->channel) + QStringLiteral("): ")
                       + lane->stats->snapshot().description());
    }
    (void)keep;
}

} // namespace

// --- Defaults ------------------------------------------------------------------

MeetingSessionController::Provider MeetingSessionController::defaultProvider(const QString& key)
{
    return std::make_shared<DeepgramProvider>(key);
}

std::shared_ptr<AudioCaptureSource> MeetingSessionController::defaultCapture()
{
    return std::make_shared<SystemAudioCapture>();
}

std::shared_ptr<AudioCaptureSource> MeetingSessionController::defaultMicrophone(const MicrophoneOptions& options)
{
    return std::make_shared<MicrophoneCapture>(options.echoCancellation);
}

std::optional<QString> MeetingSessionController::defaultKeyReader()
{
    return KeychainStore::read(KeychainStore::Service::deepgram, QStringLiteral("default"));
}

double MeetingSessionController::defaultReconnectDelay(int attempt)
{
    if (attempt <= 1)
        return 0.5;
    return std::min(std::pow(2.0, attempt - 1), 30.0);
}

std::shared_ptr<SleepInhibitor> MeetingSessionController::defaultActivity(const QString& reason)
{
    return SleepInhibitor::begin(reason);
}

// --- Construction ----------------------------------------------------------------

MeetingSessionController::MeetingSessionController(std::optional<MeetingRepository> meetings,
                                                   DiagnosticsLog& diagnostics, QObject* parent)
    : MeetingSessionController(std::move(meetings), diagnostics, Services{}, parent)
{
}

MeetingSessionController::MeetingSessionController(std::optional<MeetingRepository> meetings,
                                                   DiagnosticsLog& diagnostics, Services services, QObject* parent)
    : QObject(parent)
    , m_meetings(std::move(meetings))
    , m_diagnostics(diagnostics)
    , m_services(std::move(services))
    , m_usage(m_services.usage ? *m_services.usage : UsageMeter::shared())
{
    qRegisterMetaType<State>();
    qRegisterMetaType<MicrophoneStatus>();
    qRegisterMetaType<TranscriptUpdate>();
}

// Finishes nothing: a meeting cut off here stays "active" until the next launch
// repairs it. The recurring loops are stopped (the statistics loop would otherwise
// write to a log that may be gone); steps still under way find the controller
// gone and end.
MeetingSessionController::~MeetingSessionController()
{
    if (!m_session)
        return;
    for (std::optional<CancellationToken>* task : {&m_session->echoTask, &m_session->statsTask}) {
        if (*task)
            (*task)->cancel();
    }
    for (const LanePtr& lane : {m_session->remote, m_session->microphone}) {
        if (lane && lane->lane->reconnectTask)
            lane->lane->reconnectTask->cancel();
    }
}

std::function<bool()> MeetingSessionController::meetingActivityCheck() const
{
    return [active = m_active] { return active->load(std::memory_order_acquire); };
}

bool MeetingSessionController::isCurrent(const Session& session) const
{
    return session.generation == m_generation;
}

// --- What the user sees ---------------------------------------------------------------

MeetingSessionController::State MeetingSessionController::shownState(const Session& session) const
{
    switch (session.phase) {
    case Session::Phase::starting:
        return State::starting();
    case Session::Phase::live: {
        const Lane* remote = session.remote.get();
        if (remote && (remote->link == Lane::Link::lost || remote->link == Lane::Link::reconnecting))
            return State::reconnecting(std::max(1, remote->attempt));
        // Running only while audio is captured: after a resume, once the capture runs again.
        if (!session.paused && remote && remote->capture == Lane::Capture::running)
            return State::running();
        return State::paused();
    }
    case Session::Phase::ending:
        return session.finalState.kind == State::Kind::failed ? session.finalState : State::stopping();
    case Session::Phase::ended:
        return session.finalState;
    }
    return session.finalState;
}

MeetingSessionController::MicrophoneStatus MeetingSessionController::shownMicrophoneStatus(const Session& session) const
{
    if (const Lane* microphone = session.microphone.get()) {
        switch (microphone->link) {
        case Lane::Link::opening:
            return MicrophoneStatus::starting();
        case Lane::Link::lost:
        case Lane::Link::reconnecting:
            return MicrophoneStatus::reconnecting();
        case Lane::Link::open:
            return MicrophoneStatus::live(echoCancellationActive(session, *microphone));
        case Lane::Link::retired:
            break;
        }
    }
    if (session.microphoneFailure)
        return MicrophoneStatus::failed(*session.microphoneFailure);
    return MicrophoneStatus::off();
}

void MeetingSessionController::publish(const Session& session)
{
    if (!isCurrent(session))
        return; // a newer meeting owns the published fields
    setState(shownState(session));
    // While teardown runs the microphone keeps the status it had; it is off (or
    // failed) once teardown is over.
    if (session.phase != Session::Phase::ending)
        setMicrophoneStatus(shownMicrophoneStatus(session));
}

// --- Commands --------------------------------------------------------------------

void MeetingSessionController::start(std::optional<Project> project, SpeechConfiguration configuration,
                                     std::optional<MicrophoneOptions> microphone, std::optional<QString> title)
{
    if (m_state.isActive())
        return;

    auto session = std::make_shared<Session>();
    session->generation = ++m_generation;
    session->projectID = project ? std::optional(project->id) : std::nullopt;
    session->configuration = configuration;
    session->microphoneOptions = microphone;
    session->title = std::move(title);
    session->meetingStart = QDateTime::currentDateTimeUtc();
    m_session = session;

    m_transcript = TranscriptAssembler();
    emit transcriptChanged(TranscriptUpdate{{}, true});
    setPersistenceWarningText(std::nullopt);
    setProjectID(session->projectID);
    setMeetingID(std::nullopt);
    setLanguage(configuration.language);
    publish(*session);

    startSession(session, std::move(project));
}

void MeetingSessionController::clearTranscript()
{
    if (m_state.isActive())
        return;
    m_transcript = TranscriptAssembler();
    emit transcriptChanged(TranscriptUpdate{{}, true});
}

void MeetingSessionController::stop()
{
    if (!m_state.isActive() || m_state.kind == State::Kind::stopping || !m_session)
        return;
    teardown(m_session, State::idle());
}

void MeetingSessionController::pause()
{
    if (m_state.kind != State::Kind::running || !m_session)
        return;
    const SessionPtr session = m_session;
    session->paused = true;
    write(QStringLiteral("Paused"));
    publish(*session);
    pauseCaptures(session);
}

QCoro::Task<> MeetingSessionController::pauseCaptures(SessionPtr session)
{
    QPointer self(this);
    // Both at once; each lane's step also stops a capture whose start is still
    // under way, once that start has returned.
    std::vector<QCoro::Task<>> stopping;
    for (const LanePtr& lane : {session->remote, session->microphone}) {
        if (lane)
            stopping.push_back(settleCapture(session, lane));
    }
    for (QCoro::Task<>& step : stopping)
        co_await std::move(step);
    if (!self)
        co_return;
    releaseMine(*session, true);
    if (isCurrent(*session))
        closeTranscriptLine(true);
}

void MeetingSessionController::resume()
{
    // Shown paused until the capture runs again; a second resume meanwhile has
    // nothing left to do.
    if (m_state.kind != State::Kind::paused || !m_session || !m_session->remote || !m_session->paused)
        return;
    const SessionPtr session = m_session;
    session->paused = false;
    write(QStringLiteral("Resumed"));
    resumeCaptures(session);
}

QCoro::Task<> MeetingSessionController::resumeCaptures(SessionPtr session)
{
    QPointer self(this);
    const LanePtr remote = session->remote;
    co_await settleCapture(session, remote);
    if (!self || session->isEnding())
        co_return;
    // The microphone's own failure switches only the microphone off.
    if (const LanePtr microphone = session->microphone)
        co_await settleCapture(session, microphone);
}

bool MeetingSessionController::wantsCapture(const Session& session, const Lane& lane) const
{
    return isCurrent(session) && !session.isEnding() && !session.paused && !lane.isRetired();
}

// Brings a lane's capture to what the meeting wants of it: running while the lane
// serves a meeting that is not paused, stopped otherwise. One start or stop at a
// time: a call that finds one under way returns at once, and the step under way
// looks again when it is done, so a pause or resume that comes meanwhile is never
// lost. A capture that cannot start fails the meeting (remote lane) or switches
// the microphone off.
QCoro::Task<> MeetingSessionController::settleCapture(SessionPtr session, LanePtr lane)
{
    QPointer self(this);
    for (;;) {
        const bool wanted = wantsCapture(*session, *lane);
        if (lane->capture == Lane::Capture::stopped && wanted) {
            lane->capture = Lane::Capture::starting;
            std::exception_ptr error;
            // The first start makes the lane's queue and sender too.
            auto starting = settle(lane->lane->startStreaming(), error);
            co_await std::move(starting);
            if (!self)
                co_return;
            lane->capture = error ? Lane::Capture::stopped : Lane::Capture::running;
            publish(*session);
            if (error) {
                if (lane->isRetired() || session->isEnding() || !isCurrent(*session))
                    co_return; // ended meanwhile: nothing is left to report
                if (lane->channel == AudioChannel::remote)
                    fail(session, describeError(error));
                else
                    co_await disableMicrophone(session, describeError(error));
                co_return;
            }
        } else if (lane->capture == Lane::Capture::running && !wanted) {
            lane->capture = Lane::Capture::stopping;
            std::shared_ptr<AudioCaptureSource> source = std::exchange(lane->lane->capture, nullptr);
            if (!source)
                source = *lane->madeCapture; // taken by the lane's finish while it was starting
            if (source)
                co_await source->stop();
            if (!self)
                co_return;
            lane->capture = Lane::Capture::stopped;
            laneLevel(*lane, 0);
            publish(*session);
        } else {
            co_return;
        }
    }
}

// --- Start sequence ----------------------------------------------------------------

QCoro::Task<> MeetingSessionController::startSession(SessionPtr session, std::optional<Project> project)
{
    QPointer self(this);
    if (m_services.beginActivity)
        session->activity = m_services.beginActivity(activityReason);

    auto reading = readKeyOffThread(m_services.readAPIKey);
    const std::optional<QString> key = co_await std::move(reading);
    if (!self || session->isEnding())
        co_return; // stopped meanwhile: nothing of this meeting exists yet
    if (!key) {
        fail(session, SpeechProviderError::missingAPIKey().description());
        co_return;
    }
    session->apiKey = key;

    const CaptureFactory makeCapture = m_services.makeCapture;
    DiagnosticsLog* log = &m_diagnostics;
    auto capture = [makeCapture, log]() -> std::shared_ptr<AudioCaptureSource> {
        std::shared_ptr<AudioCaptureSource> source = makeCapture();
        // Says when the recording follows the user to another output.
        if (auto system = std::dynamic_pointer_cast<SystemAudioCapture>(source))
            system->setReport([log](const QString& line) { log->write(line); });
        return source;
    };
    const LanePtr remote = makeLane(session, AudioChannel::remote, session->configuration, capture);
    session->remote = remote;
    std::exception_ptr error = (co_await connectLane(session, remote)).error;
    if (!self || remote->isRetired())
        co_return; // stopped meanwhile; a connection made late was closed
    if (error) {
        fail(session, describeError(error));
        co_return;
    }

    if (project) {
        co_await beginRecording(session, std::move(*project));
        if (!self || session->isEnding())
            co_return;
    }

    setLostAudioSeconds(0);
    co_await settleCapture(session, remote);
    if (!self || session->isEnding() || remote->capture != Lane::Capture::running)
        co_return; // stopped or failed meanwhile
    session->phase = Session::Phase::live;
    if (remote->link == Lane::Link::opening)
        remote->link = Lane::Link::open;
    publish(*session);
    // A connection lost during the start is made again now.
    if (remote->link == Lane::Link::lost)
        beginReconnect(session, remote, remote->lostReason);

    co_await startMicrophone(session);
    if (!self || !isCurrent(*session) || session->isEnding())
        co_return;

    write(QStringLiteral("Session started language=") + toRaw(session->configuration.language)
          + QStringLiteral(" model=") + session->configuration.model + QStringLiteral(" keyterms=")
          + QString::number(session->configuration.keyterms.size()) + QStringLiteral(" microphone=")
          + microphoneDiagnostics());

    std::vector<std::shared_ptr<void>> keep;
    std::vector<TranscriptionLane*> lanes;
    std::vector<LanePtr> counted;
    for (const LanePtr& lane : {session->remote, session->microphone}) {
        if (lane) {
            keep.push_back(lane);
            lanes.push_back(lane->lane.get());
            counted.push_back(lane);
        }
    }
    CancellationToken token;
    session->statsTask = token;
    statisticsLoop(std::move(keep), std::move(lanes), &m_diagnostics, token, m_services.statisticsPeriod);

    // Each lane's usage so far goes into its usage row as often, so a meeting cut
    // off by a crash keeps all but the last period of it.
    auto* usageTimer = new QTimer(this);
    usageTimer->setInterval(m_services.statisticsPeriod);
    connect(usageTimer, &QTimer::timeout, this, [counted = std::move(counted), usage = &m_usage] {
        for (const LanePtr& lane : counted) {
            if (auto entry = lane->usageSoFar())
                usage->keep(lane->usage, std::move(*entry));
        }
    });
    usageTimer->start();
    session->usageTimer = usageTimer;
}

// Connects a lane; returns the connect error. A connection that arrives after the
// lane was retired is closed again at once.
QCoro::Task<MeetingSessionController::Outcome> MeetingSessionController::connectLane(SessionPtr session, LanePtr lane)
{
    QPointer self(this);
    std::exception_ptr error;
    auto connecting = settle(lane->lane->connect(*session->apiKey, session->meetingStart), error);
    co_await std::move(connecting);
    if (!error && (!self || lane->isRetired())) {
        co_await closeLateConnection(*lane->lane);
        co_return Outcome{};
    }
    co_return Outcome{error};
}

QCoro::Task<> MeetingSessionController::beginRecording(SessionPtr session, Project project)
{
    if (!m_meetings)
        co_return;
    QPointer self(this);

    Meeting meeting;
    meeting.id = makeIdentifier();
    meeting.projectID = project.id;
    meeting.title = session->title && !session->title->isEmpty()
        ? *session->title
        : QStringLiteral("Meeting · ") + DateText::abbreviatedDate(session->meetingStart, DateText::Time::shortTime);
    meeting.language = session->configuration.language;
    meeting.startedAt = session->meetingStart;
    meeting.status = Meeting::Status::active;
    meeting.transcriptionProvider = QStringLiteral("deepgram");

    std::exception_ptr error;
    auto inserting = settle(m_meetings->insert(meeting), error);
    co_await std::move(inserting);
    if (!self)
        co_return;
    if (error) {
        const QString description = describeError(error);
        write(QStringLiteral("Meeting insert failed: ") + description);
        if (isCurrent(*session))
            setPersistenceWarningText(QStringLiteral("This meeting is not being saved: ") + description);
        co_return;
    }

    session->meetingID = meeting.id;
    bumpMeetingsVersion();
    if (isCurrent(*session))
        setMeetingID(meeting.id);
    if (session->isEnding()) {
        // Stopped while the row was being written: a teardown that has already
        // passed its row step leaves the finishing to this step.
        if (session->rowStepDone)
            co_await finishMeetingRow(session);
        co_return;
    }

    // The recorder reports from its own thread; each report reaches the controller
    // on the GUI thread, if it still exists then.
    QPointer<MeetingSessionController> weak(this);
    std::weak_ptr<Session> weakSession = session;
    auto onGuiThread = [weak, weakSession](std::function<void(MeetingSessionController&, const Session*)> report) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, weakSession, report = std::move(report)] {
                const SessionPtr owner = weakSession.lock();
                if (weak)
                    report(*weak, owner.get());
            },
            Qt::QueuedConnection);
    };
    TranscriptRecorder::Reports reports;
    reports.failing = [onGuiThread](const QString& message) {
        onGuiThread([message](MeetingSessionController& self, const Session* owner) {
            self.setPersistenceWarning(owner, message);
        });
    };
    reports.caughtUp = [onGuiThread] {
        onGuiThread([](MeetingSessionController& self, const Session* owner) { self.clearPersistenceWarning(owner); });
    };
    session->recorder = std::make_unique<TranscriptRecorder>(*m_meetings, std::move(reports));
}

// --- Microphone lane ---------------------------------------------------------------

QCoro::Task<> MeetingSessionController::startMicrophone(SessionPtr session)
{
    if (!session->microphoneOptions)
        co_return;
    QPointer self(this);

    SpeechConfiguration configuration = session->configuration;
    configuration.diarize = false;
    const MicrophoneFactory makeMicrophone = m_services.makeMicrophone;
    const MicrophoneOptions options = *session->microphoneOptions;
    DiagnosticsLog* log = &m_diagnostics;
    auto factory = [makeMicrophone, options, log]() -> std::shared_ptr<AudioCaptureSource> {
        std::shared_ptr<AudioCaptureSource> source = makeMicrophone(options);
        // The capture reports from its own queue; the log takes lines from any thread.
        if (auto microphone = std::dynamic_pointer_cast<MicrophoneCapture>(source))
            microphone->setReport([log](const QString& line) { log->write(line); });
        return source;
    };
    const LanePtr lane = makeLane(session, AudioChannel::me, configuration, factory);
    session->microphone = lane;
    publish(*session);

    std::exception_ptr error = (co_await connectLane(session, lane)).error;
    if (!self || lane->isRetired())
        co_return;
    if (error) {
        co_await disableMicrophone(session, describeError(error));
        co_return;
    }

    // Not started while paused: the resume starts it. A failed start switches the
    // microphone off.
    co_await settleCapture(session, lane);
    if (!self || lane->isRetired())
        co_return;
    // A loss meanwhile is being reconnected; its success makes the lane open.
    if (lane->link == Lane::Link::opening)
        lane->link = Lane::Link::open;
    publish(*session);
    CancellationToken token;
    session->echoTask = token;
    echoReleaseLoop(session, token);
}

bool MeetingSessionController::echoCancellationActive(const Session& session, const Lane& lane) const
{
    std::shared_ptr<AudioCaptureSource> source = lane.lane->capture;
    if (!source)
        source = *lane.madeCapture;
    if (auto microphone = std::dynamic_pointer_cast<MicrophoneCapture>(source))
        return microphone->processingActive();
    return session.microphoneOptions && session.microphoneOptions->echoCancellation;
}

QCoro::Task<> MeetingSessionController::echoReleaseLoop(SessionPtr session, CancellationToken token)
{
    QPointer self(this);
    while (co_await sleepFor(m_services.echoReleasePeriod, token)) {
        if (!self)
            co_return;
        releaseMine(*session, false);
    }
}

QCoro::Task<> MeetingSessionController::disableMicrophone(SessionPtr session, QString message)
{
    const LanePtr lane = std::exchange(session->microphone, nullptr);
    if (!lane)
        co_return;
    QPointer self(this);
    lane->retire();
    if (session->echoTask) {
        session->echoTask->cancel();
        session->echoTask.reset();
    }
    releaseMine(*session, true);
    session->microphoneFailure = message;
    if (isCurrent(*session))
        setMicrophoneLevel(0);
    publish(*session);
    write(QStringLiteral("Microphone off: ") + message);
    co_await lane->lane->finish();
    lane->retiredClient.reset();
    if (!self)
        co_return;
    recordUsage(*lane);
}

QString MeetingSessionController::microphoneDiagnostics() const
{
    switch (m_microphoneStatus.kind) {
    case MicrophoneStatus::Kind::off:
        return QStringLiteral("off");
    case MicrophoneStatus::Kind::starting:
        return QStringLiteral("starting");
    case MicrophoneStatus::Kind::live:
        return QStringLiteral("on echoCancellation=")
            + (m_microphoneStatus.echoCancellation ? QStringLiteral("on") : QStringLiteral("unavailable"));
    case MicrophoneStatus::Kind::reconnecting:
        return QStringLiteral("reconnecting");
    case MicrophoneStatus::Kind::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// --- Lanes and their events ----------------------------------------------------------
// --- Lanes and their events ----------------------------------------------------------

MeetingSessionController::LanePtr MeetingSessionController::makeLane(
    const SessionPtr& session, AudioChannel channel, SpeechConfiguration configuration,
    std::function<std::shared_ptr<AudioCaptureSource>()> makeCapture)
{
    auto lane = std::make_shared<Lane>();
    lane->channel = channel;
    lane->session = session;
    auto remember = [makeCapture = std::move(makeCapture), made = lane->madeCapture] {
        std::shared_ptr<AudioCaptureSource> source = makeCapture();
        *made = source;
        return source;
    };
    lane->lane = std::make_unique<TranscriptionLane>(channel, std::move(configuration), m_services.makeProvider,
                                                     std::move(remember));

    QPointer self(this);
    std::weak_ptr<Lane> weak = lane;
    TranscriptionLane& l = *lane->lane;
    l.onEvent = [self, weak](const SpeechEvent& event, const TranscriptionLane::Provider& client) {
        if (const LanePtr alive = weak.lock(); alive && self)
            self->handle(alive, event, client);
    };
    l.onLevel = [self, weak](float level) {
        if (const LanePtr alive = weak.lock(); alive && self)
            self->laneLevel(*alive, level);
    };
    l.onDropped = [self, weak] {
        if (const LanePtr alive = weak.lock(); alive && self)
            self->laneDropped(*alive);
    };
    l.onCaptureStopped = [self, weak](std::exception_ptr error) {
        if (const LanePtr alive = weak.lock(); alive && self)
            self->captureStopped(alive, error);
    };
    return lane;
}

void MeetingSessionController::handle(const LanePtr& lane, const SpeechEvent& event, const Provider& client)
{
    const SessionPtr session = lane->session.lock();
    if (!session || !client)
        return;
    const TranscriptionLane& l = *lane->lane;
    // Only the lane's current client counts, and the one it is finishing; a retired
    // lane's only source is the client it had when it was retired.
    const bool accepted = lane->isRetired() ? (client == lane->retiredClient || client == l.finishingProvider)
                                            : (client == l.provider || client == l.finishingProvider);
    if (!accepted)
        return;

    switch (event.kind) {
    case SpeechEvent::Kind::transcript: {
        TranscriptionEvent moved = event.transcript;
        // Onto the meeting's timeline: where the audio the service heard was captured,
        // by where its speech lies.
        const TranscriptionLane::Placement placed
            = l.place(client, moved.startTime, moved.speechStart.value_or(moved.startTime));
        const double offset = double(placed.offsetMs) / 1000.0;
        moved.startTime = placed.startSeconds + offset;
        moved.endTime += offset;
        if (moved.speechStart)
            *moved.speechStart += offset;
        moved.channel = lane->channel;
        if (lane->channel == AudioChannel::me) {
            moved.speaker.reset(); // the user's own lines carry no speaker number
            handleMine(*session, std::move(moved));
            return;
        }
        if (isCurrent(*session))
            applyToTranscript(moved);
        if (moved.isFinal && !moved.text.isEmpty()) {
            record(*session, moved);
            session->echoGate.remoteFinal(moved);
            updateMyInterim(*session);
        }
        return;
    }
    case SpeechEvent::Kind::providerError:
        write(QStringLiteral("Provider error (") + channelName(lane->channel) + QStringLiteral("): ")
              + event.providerError);
        return;
    case SpeechEvent::Kind::disconnected:
        if (event.reason)
            connectionLost(session, lane, *event.reason);
        return;
    }
}

void MeetingSessionController::handleMine(Session& session, TranscriptionEvent event)
{
    if (event.isFinal) {
        session.myLiveInterim.clear();
        session.echoGate.myFinal(event, QDateTime::currentDateTimeUtc());
    } else {
        session.myLiveInterim = event.text;
    }
    updateMyInterim(session);
}

void MeetingSessionController::updateMyInterim(Session& session)
{
    if (!isCurrent(session))
        return;
    QStringList parts;
    const QString held = session.echoGate.pendingText();
    if (!held.isEmpty())
        parts.append(held);
    if (!session.myLiveInterim.isEmpty())
        parts.append(session.myLiveInterim);
    const QString text = parts.join(QLatin1Char(' '));
    if (text == m_transcript.myInterim)
        return;
    m_transcript.myInterim = text;
    TranscriptAssembler::Change change;
    change.myInterimChanged = true;
    emit transcriptChanged(TranscriptUpdate{change, false});
}

void MeetingSessionController::releaseMine(Session& session, bool all)
{
    std::vector<TranscriptionEvent> events =
        all ? session.echoGate.drain() : session.echoGate.due(QDateTime::currentDateTimeUtc());
    if (!all && events.empty())
        return;
    for (const TranscriptionEvent& event : events) {
        if (isCurrent(session))
            applyToTranscript(event);
        record(session, event);
    }
    if (all)
        session.myLiveInterim.clear();
    updateMyInterim(session);
}

void MeetingSessionController::record(Session& session, const TranscriptionEvent& event)
{
    if (!session.meetingID || !session.recorder || event.text.isEmpty())
        return;
    TranscriptSegment segment;
    segment.id = makeIdentifier();
    segment.meetingID = *session.meetingID;
    segment.speaker = event.speaker;
    segment.text = event.text;
    segment.language = event.language;
    segment.confidence = event.confidence;
    segment.channel = event.channel;
    segment.startMs = wholeMilliseconds(event.startTime);
    segment.endMs = wholeMilliseconds(event.endTime);
    segment.createdAt = QDateTime::currentDateTimeUtc();
    session.recorder->append(std::move(segment));
}

void MeetingSessionController::setPersistenceWarning(const Session* session, const QString& message)
{
    write(QStringLiteral("Persistence warning: ") + message);
    if (session && isCurrent(*session))
        setPersistenceWarningText(message);
}

void MeetingSessionController::clearPersistenceWarning(const Session* session)
{
    write(QStringLiteral("Persistence warning cleared: the lines held back were saved"));
    if (session && isCurrent(*session))
        setPersistenceWarningText(std::nullopt);
}

void MeetingSessionController::laneLevel(const Lane& lane, float level)
{
    const SessionPtr session = lane.session.lock();
    if (!session || !isCurrent(*session))
        return;
    if (lane.channel == AudioChannel::me)
        setMicrophoneLevel(level);
    else
        setAudioLevel(level);
}

void MeetingSessionController::laneDropped(const Lane& lane)
{
    const SessionPtr session = lane.session.lock();
    if (lane.channel == AudioChannel::remote && session && isCurrent(*session))
        setLostAudioSeconds(m_lostAudioSeconds + 0.1); // one dropped 100 ms chunk
}

void MeetingSessionController::captureStopped(const LanePtr& lane, std::exception_ptr error)
{
    const SessionPtr session = lane->session.lock();
    if (!session || lane->isRetired() || !isCurrent(*session) || session->isEnding())
        return;
    if (lane->channel == AudioChannel::remote)
        fail(session, describeError(error));
    else if (session->microphone == lane)
        disableMicrophone(session, describeError(error));
}

// --- Reconnection ------------------------------------------------------------------------

void MeetingSessionController::connectionLost(const SessionPtr& session, const LanePtr& lane, const QString& reason)
{
    if (lane->isRetired() || !isCurrent(*session) || session->isEnding())
        return;
    switch (lane->link) {
    case Lane::Link::opening:
    case Lane::Link::open:
        if (session->phase == Session::Phase::starting) {
            // Reconnected once the start has finished; until then the lane waits
            // detached, its audio queued.
            lane->link = Lane::Link::lost;
            lane->lostReason = reason;
            lane->lane->detach();
            return;
        }
        // The microphone reconnects on its own, also while the remote lane does.
        beginReconnect(session, lane, reason);
        return;
    case Lane::Link::lost:
    case Lane::Link::reconnecting:
    case Lane::Link::retired:
        return; // one reconnection per lane at a time
    }
}

void MeetingSessionController::beginReconnect(const SessionPtr& session, const LanePtr& lane, const QString& reason)
{
    if (!session->apiKey)
        return;
    write(QStringLiteral("Connection lost (") + channelName(lane->channel) + QStringLiteral(": ") + reason
          + QStringLiteral("); reconnecting"));

    // Detached: the sender waits for a client, and late events of the lost one
    // fail the check in handle().
    lane->lane->detach();
    lane->link = Lane::Link::reconnecting;
    lane->attempt = 1;
    lane->lostReason.clear();

    if (lane->channel == AudioChannel::remote) {
        closeTranscriptLine(false);
        if (!m_transcript.interim.isEmpty()) {
            m_transcript.interim.clear();
            TranscriptAssembler::Change change;
            change.interimChanged = true;
            emit transcriptChanged(TranscriptUpdate{change, false});
        }
    } else {
        session->myLiveInterim.clear();
        updateMyInterim(*session);
    }
    publish(*session);

    CancellationToken token;
    lane->lane->reconnectTask = token;
    reconnect(session, lane);
}

QCoro::Task<> MeetingSessionController::reconnect(SessionPtr session, LanePtr lane)
{
    QPointer self(this);
    const CancellationToken token = *lane->lane->reconnectTask;
    const bool remote = lane->channel == AudioChannel::remote;
    const QString channel = channelName(lane->channel);
    auto ended = [&] {
        return !self || token.isCancelled() || lane->link != Lane::Link::reconnecting || !isCurrent(*session)
            || session->isEnding();
    };

    for (int attempt = 1;; ++attempt) {
        if (ended())
            co_return;
        lane->attempt = attempt;
        publish(*session);
        const auto delay = std::chrono::milliseconds(qint64(std::llround(m_services.reconnectDelay(attempt) * 1000.0)));
        co_await sleepFor(delay, token);
        if (ended())
            co_return;

        std::exception_ptr error = (co_await connectLane(session, lane)).error;
        if (!self || lane->isRetired())
            co_return; // a connection made too late was closed by connectLane
        if (!error) {
            write(QStringLiteral("Reconnected ") + channel + QStringLiteral(" on attempt ") + QString::number(attempt));
            lane->lane->reconnectTask.reset();
            lane->link = Lane::Link::open;
            lane->attempt = 0;
            publish(*session);
            co_return;
        }

        write(QStringLiteral("Reconnect ") + channel + QStringLiteral(" attempt ") + QString::number(attempt)
              + QStringLiteral(" failed: ") + describeError(error));
        const bool retryable = isRetryableConnectionError(error);
        if (retryable && attempt < maxReconnectAttempts)
            continue;

        const QString message = retryable
            ? ReconnectionError::gaveUp(lane->channel, maxReconnectAttempts).description()
            : describeError(error);
        if (token.isCancelled() || !isCurrent(*session))
            co_return;
        lane->lane->reconnectTask.reset();
        if (remote)
            fail(session, message);
        else
            co_await disableMicrophone(session, message);
        co_return;
    }
}

// --- Failure and teardown ----------------------------------------------------------------

void MeetingSessionController::fail(const SessionPtr& session, const QString& message)
{
    if (!session || !isCurrent(*session) || session->isEnding())
        return;
    qCCritical(lcSession, "Session failed: %s", qUtf8Printable(message));
    write(QStringLiteral("Session failed: ") + message);
    teardown(session, State::failed(message));
}

QCoro::Task<> MeetingSessionController::teardown(SessionPtr session, State finalState)
{
    // One teardown per meeting. What a start step still under way creates later
    // (a connection, a capture, the meeting row) is closed by that step.
    if (!session || session->isEnding())
        co_return;
    session->phase = Session::Phase::ending;
    session->finalState = finalState;
    publish(*session); // stopping, or failed
    QPointer self(this);

    const LanePtr remote = std::exchange(session->remote, nullptr);
    const LanePtr microphone = std::exchange(session->microphone, nullptr);
    for (const LanePtr& lane : {remote, microphone}) {
        if (lane)
            lane->retire();
    }
    if (session->echoTask) {
        session->echoTask->cancel();
        session->echoTask.reset();
    }

    // The last results of each connection still arrive meanwhile and are stored.
    if (remote)
        co_await remote->lane->finish();
    if (microphone)
        co_await microphone->lane->finish();
    for (const LanePtr& lane : {remote, microphone}) {
        if (lane)
            lane->retiredClient.reset();
    }
    if (!self)
        co_return;

    releaseMine(*session, true);
    if (session->statsTask) {
        session->statsTask->cancel();
        session->statsTask.reset();
    }
    delete session->usageTimer; // the final totals follow below
    if (std::unique_ptr<TranscriptRecorder> recorder = std::move(session->recorder)) {
        const int lost = co_await recorder->finish();
        if (!self)
            co_return;
        if (lost > 0)
            write(QStringLiteral("Transcript lines not saved: ") + QString::number(lost));
    }

    session->rowStepDone = true;
    co_await finishMeetingRow(session);
    if (!self)
        co_return;

    for (const LanePtr& lane : {remote, microphone}) {
        if (!lane)
            continue;
        write(QStringLiteral("Session ended (") + channelName(lane->channel) + QStringLiteral("). Audio stats: ")
              + lane->lane->stats->snapshot().description());
        recordUsage(*lane);
    }
    if (session->echoGate.droppedCount > 0)
        write(QStringLiteral("Echo check removed ") + QString::number(session->echoGate.droppedCount)
              + QStringLiteral(" microphone fragment(s)"));
    if (session->activity) {
        session->activity->release();
        session->activity.reset();
    }
    session->apiKey.reset();

    session->phase = Session::Phase::ended;
    if (!isCurrent(*session))
        co_return; // a newer meeting owns the published fields now
    setAudioLevel(0);
    setMicrophoneLevel(0);
    closeTranscriptLine(true);
    publish(*session);
}

QCoro::Task<> MeetingSessionController::finishMeetingRow(SessionPtr session)
{
    if (!session->meetingID || !m_meetings || session->rowFinished)
        co_return;
    session->rowFinished = true;
    QPointer self(this);
    const QString meetingID = *session->meetingID;
    const Meeting::Status status =
        session->finalState.kind == State::Kind::idle ? Meeting::Status::completed : Meeting::Status::interrupted;

    // Tried twice: a passing failure (a busy lock) should not leave the row
    // "active" until the next launch repairs it.
    std::exception_ptr error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        error = nullptr;
        auto finishing = settle(m_meetings->finish(meetingID, status, QDateTime::currentDateTimeUtc()), error);
        co_await std::move(finishing);
        if (!error)
            break;
    }
    if (!self)
        co_return;
    if (error)
        write(QStringLiteral("Meeting finish failed: ") + describeError(error));
    bumpMeetingsVersion();
    if (session->projectID && onMeetingFinished) {
        const auto callback = onMeetingFinished;
        callback(meetingID, *session->projectID);
    }
}

void MeetingSessionController::recordUsage(const Lane& lane)
{
    // The lane's final totals, into the row the meeting kept up to date.
    if (auto entry = lane.usageSoFar())
        m_usage.keep(lane.usage, std::move(*entry));
}

// --- Published fields ---------------------------------------------------------------------

void MeetingSessionController::setLanguage(MeetingLanguage language)
{
    if (m_language == language)
        return;
    m_language = language;
    emit languageChanged(language);
}

void MeetingSessionController::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    m_active->store(m_state.isActive(), std::memory_order_release);
    emit stateChanged(m_state);
}

void MeetingSessionController::setAudioLevel(float level)
{
    if (m_audioLevel == level)
        return;
    m_audioLevel = level;
    emit audioLevelChanged(level);
}

void MeetingSessionController::setMicrophoneLevel(float level)
{
    if (m_microphoneLevel == level)
        return;
    m_microphoneLevel = level;
    emit microphoneLevelChanged(level);
}

void MeetingSessionController::setMicrophoneStatus(MicrophoneStatus status)
{
    if (m_microphoneStatus == status)
        return;
    m_microphoneStatus = std::move(status);
    emit microphoneStatusChanged(m_microphoneStatus);
}

void MeetingSessionController::setLostAudioSeconds(double seconds)
{
    if (m_lostAudioSeconds == seconds)
        return;
    m_lostAudioSeconds = seconds;
    emit lostAudioSecondsChanged(seconds);
}

void MeetingSessionController::setProjectID(std::optional<QString> projectID)
{
    if (m_projectID == projectID)
        return;
    m_projectID = std::move(projectID);
    emit projectIDChanged(m_projectID);
}

void MeetingSessionController::setMeetingID(std::optional<QString> meetingID)
{
    if (m_meetingID == meetingID)
        return;
    m_meetingID = std::move(meetingID);
    emit meetingIDChanged(m_meetingID);
}

void MeetingSessionController::setPersistenceWarningText(std::optional<QString> warning)
{
    if (m_persistenceWarning == warning)
        return;
    m_persistenceWarning = std::move(warning);
    emit persistenceWarningChanged(m_persistenceWarning);
}

void MeetingSessionController::bumpMeetingsVersion()
{
    ++m_meetingsVersion;
    emit meetingsVersionChanged(m_meetingsVersion);
}

void MeetingSessionController::applyToTranscript(const TranscriptionEvent& event)
{
    const TranscriptAssembler::Change change = m_transcript.apply(event, QDateTime::currentDateTimeUtc());
    if (!change.isEmpty())
        emit transcriptChanged(TranscriptUpdate{change, false});
}

void MeetingSessionController::closeTranscriptLine(bool clearInterims)
{
    TranscriptAssembler::Change change;
    change.updatedLine = m_transcript.closeLastLine();
    if (clearInterims) {
        change.interimChanged = !m_transcript.interim.isEmpty();
        change.myInterimChanged = !m_transcript.myInterim.isEmpty();
        m_transcript.interim.clear();
        m_transcript.myInterim.clear();
    }
    if (!change.isEmpty())
        emit transcriptChanged(TranscriptUpdate{change, false});
}

std::optional<QString> MeetingSessionController::latestRemoteText() const
{
    const auto& lines = m_transcript.lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->channel == AudioChannel::remote)
            return it->text;
    }
    return std::nullopt;
}

std::optional<QString> MeetingSessionController::latestFinalText() const
{
    const auto& lines = m_transcript.lines();
    if (lines.empty())
        return std::nullopt;
    return lines.back().text;
}
