#include "Features/Transcription/MeetingSessionController.h"

#include "Audio/Microphone/MicrophoneCapture.h"
#include "Audio/ScreenCapture/SystemAudioCapture.h"
#include "Core/Models/Identifier.h"
#include "Core/Utilities/CancellableSleep.h"
#include "Core/Utilities/DateText.h"
#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/OperationCancelled.h"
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
#include <QtConcurrent>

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
struct MeetingSessionController::Session {
    quint64 generation = 0;
    std::optional<QString> projectID;
    SpeechConfiguration configuration;
    std::optional<MicrophoneOptions> microphoneOptions;
    std::optional<QString> title;
    QDateTime meetingStart;
    std::optional<QDateTime> pausedAt;
    std::optional<QString> apiKey; // from the key read until teardown; every reconnection uses it

    LanePtr remote;
    LanePtr microphone;
    EchoGate echoGate;
    QString myLiveInterim;
    std::optional<CancellationToken> echoTask;
    std::optional<CancellationToken> statsTask;
    std::unique_ptr<TranscriptRecorder> recorder;
    std::shared_ptr<SleepInhibitor> activity;
    bool resuming = false; // a resume is restarting the captures

    std::optional<QString> meetingID; // the stored row, once inserted
    bool rowFinished = false;          // the row was finished (or tried to)
    bool rowStepDone = false;          // teardown has passed the point where it finishes the row
    bool tornDown = false;
    State finalState;
};

// The controller's view of one transcription lane.
struct MeetingSessionController::Lane {
    AudioChannel channel = AudioChannel::remote;
    std::unique_ptr<TranscriptionLane> lane;
    std::weak_ptr<Session> session;
    // Taken out by teardown or by switching the microphone off: from then on no
    // step may use it again, and a connection or capture it gets late is closed.
    bool retired = false;
    // The client of the connection it had when retired: its last results still
    // count until the lane is finished (the microphone keeps talking while the
    // remote lane finishes first); a connection made later never does.
    TranscriptionLane::Provider retiredProvider;

    void retire()
    {
        retired = true;
        retiredProvider = lane->provider;
    }
    // A lost connection whose reconnection waits until the state allows one.
    std::optional<QString> lostReason;
    // Where the current pause starts to count for this lane: the pause's start, or
    // a connection made during the pause, whose offset already holds what came
    // before.
    std::optional<QDateTime> pausedSince;
    // The capture source the lane made most recently. A source whose start is
    // still under way cannot be stopped yet (its stop does nothing then), so the
    // step that started it stops it again when it finds the lane retired or paused.
    std::shared_ptr<std::shared_ptr<AudioCaptureSource>> madeCapture =
        std::make_shared<std::shared_ptr<AudioCaptureSource>>();
};

namespace {

// Stops the capture a lane's start step made, after the lane was retired or paused
// meanwhile: `capture` may already have been taken while the source was starting,
// when its stop could not take effect yet. Stopping twice does nothing.
QCoro::Task<> stopLateCapture(TranscriptionLane& lane, std::shared_ptr<AudioCaptureSource> made)
{
    std::shared_ptr<AudioCaptureSource> source = std::exchange(lane.capture, nullptr);
    if (!source)
        source = std::move(made);
    if (source)
        co_await source->stop();
}

// After a lane was retired, closes a connection its connect step made too late.
QCoro::Task<> closeLateConnection(TranscriptionLane& lane)
{
    const TranscriptionLane::Provider client = std::exchange(lane.provider, nullptr);
    lane.slot->setCurrent(nullptr);
    lane.eventsTask.reset();
    if (client)
        co_await client->finish();
}


QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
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

bool MeetingSessionController::isStarting(const Session& session) const
{
    return isCurrent(session) && !session.tornDown && m_state.kind == State::Kind::starting;
}

bool MeetingSessionController::isGoingOn(const Session& session) const
{
    if (!isCurrent(session) || session.tornDown)
        return false;
    switch (m_state.kind) {
    case State::Kind::starting:
    case State::Kind::running:
    case State::Kind::paused:
    case State::Kind::reconnecting:
        return true;
    default:
        return false;
    }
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
    setMicrophoneStatus(MicrophoneStatus::off());
    setState(State::starting());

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
    switch (m_state.kind) {
    case State::Kind::starting:
    case State::Kind::running:
    case State::Kind::paused:
    case State::Kind::reconnecting:
        break;
    default:
        return;
    }
    setState(State::stopping());
    teardown(m_session, State::idle());
}

void MeetingSessionController::pause()
{
    if (m_state.kind != State::Kind::running || !m_session)
        return;
    const SessionPtr session = m_session;
    setState(State::paused());
    session->pausedAt = QDateTime::currentDateTimeUtc();
    write(QStringLiteral("Paused"));

    // Every capture is taken out at once, so a resume that follows quickly starts
    // new ones instead of racing this pause for the old.
    std::vector<std::pair<LanePtr, std::shared_ptr<AudioCaptureSource>>> taken;
    for (const LanePtr& lane : {session->remote, session->microphone}) {
        if (!lane)
            continue;
        lane->pausedSince = session->pausedAt;
        taken.emplace_back(lane, std::exchange(lane->lane->capture, nullptr));
    }
    stopCaptures(session, std::move(taken));
}

QCoro::Task<> MeetingSessionController::stopCaptures(
    SessionPtr session, std::vector<std::pair<LanePtr, std::shared_ptr<AudioCaptureSource>>> taken)
{
    QPointer self(this);
    for (auto& [lane, source] : taken) {
        if (source)
            co_await source->stop();
        if (!self)
            co_return;
        laneLevel(*lane, 0);
    }
    releaseMine(*session, true);
    if (isCurrent(*session))
        closeTranscriptLine(true);
}

void MeetingSessionController::resume()
{
    if (m_state.kind != State::Kind::paused || !m_session || !m_session->remote || m_session->resuming)
        return;
    const SessionPtr session = m_session;
    write(QStringLiteral("Resumed"));

    // Each lane counts the pause from where it began for that lane, so a
    // connection made during the pause does not count its first part twice.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const LanePtr& lane : {session->remote, session->microphone}) {
        if (!lane || !lane->pausedSince)
            continue;
        lane->lane->connectionOffsetMs += std::max<qint64>(0, lane->pausedSince->msecsTo(now));
        lane->pausedSince.reset();
    }
    session->pausedAt.reset();
    session->resuming = true;
    restartCaptures(session);
}

QCoro::Task<> MeetingSessionController::restartCaptures(SessionPtr session)
{
    QPointer self(this);
    const LanePtr remote = session->remote;
    std::exception_ptr error;
    auto starting = settle(remote->lane->startCapture(), error);
    co_await std::move(starting);
    if (!self)
        co_return;
    session->resuming = false;
    if (remote->retired) {
        co_await stopLateCapture(*remote->lane, *remote->madeCapture);
        co_return;
    }
    if (error) {
        fail(session, describeError(error));
        co_return;
    }
    if (isCurrent(*session) && m_state.kind == State::Kind::paused)
        setState(State::running());

    const LanePtr microphone = session->microphone;
    if (!microphone || microphone->retired)
        co_return;
    error = nullptr;
    auto restarting = settle(microphone->lane->startCapture(), error);
    co_await std::move(restarting);
    if (!self)
        co_return;
    if (microphone->retired)
        co_await stopLateCapture(*microphone->lane, *microphone->madeCapture);
    else if (error)
        co_await disableMicrophone(session, describeError(error));
}

// --- Start sequence ----------------------------------------------------------------

QCoro::Task<> MeetingSessionController::startSession(SessionPtr session, std::optional<Project> project)
{
    QPointer self(this);
    if (m_services.beginActivity)
        session->activity = m_services.beginActivity(activityReason);
    session->pausedAt.reset();
    session->echoGate = EchoGate();
    session->myLiveInterim.clear();

    // The keyring may block: read it on a worker thread.
    const KeyReader reader = m_services.readAPIKey;
    QFuture<std::optional<QString>> reading = QtConcurrent::run([reader]() -> std::optional<QString> {
        try {
            return reader ? reader() : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    });
    const std::optional<QString> key = co_await reading;
    if (!self || !isStarting(*session))
        co_return; // stopped meanwhile, or a newer meeting began: nothing of this one exists yet
    if (!key || key->isEmpty()) {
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
    if (!self || remote->retired)
        co_return;
    if (error) {
        fail(session, describeError(error));
        co_return;
    }
    if (!isStarting(*session))
        co_return;

    if (project) {
        co_await beginRecording(session, std::move(*project));
        if (!self || !isStarting(*session))
            co_return;
    }

    setLostAudioSeconds(0);
    error = nullptr;
    auto streaming = settle(remote->lane->startStreaming(), error);
    co_await std::move(streaming);
    if (!self)
        co_return;
    if (remote->retired) {
        co_await stopLateCapture(*remote->lane, *remote->madeCapture);
        co_return;
    }
    if (error) {
        fail(session, describeError(error));
        co_return;
    }
    if (!isStarting(*session))
        co_return;
    setState(State::running());
    reconnectLostLanes(session);

    co_await startMicrophone(session);
    if (!self || !isCurrent(*session) || session->tornDown)
        co_return;

    write(QStringLiteral("Session started language=") + toRaw(session->configuration.language)
          + QStringLiteral(" model=") + session->configuration.model + QStringLiteral(" keyterms=")
          + QString::number(session->configuration.keyterms.size()) + QStringLiteral(" microphone=")
          + microphoneDiagnostics());

    std::vector<std::shared_ptr<void>> keep;
    std::vector<TranscriptionLane*> lanes;
    for (const LanePtr& lane : {session->remote, session->microphone}) {
        if (lane) {
            keep.push_back(lane);
            lanes.push_back(lane->lane.get());
        }
    }
    CancellationToken token;
    session->statsTask = token;
    statisticsLoop(std::move(keep), std::move(lanes), &m_diagnostics, token, m_services.statisticsPeriod);
}

// Connects a lane; returns the connect error. A connection that arrives after the
// lane was retired is closed again at once.
QCoro::Task<MeetingSessionController::Outcome> MeetingSessionController::connectLane(SessionPtr session, LanePtr lane)
{
    QPointer self(this);
    std::exception_ptr error;
    auto connecting = settle(lane->lane->connect(*session->apiKey, session->meetingStart), error);
    co_await std::move(connecting);
    if (!error && (!self || lane->retired)) {
        co_await closeLateConnection(*lane->lane);
        co_return Outcome{};
    }
    if (!error && self)
        noteConnected(*session, *lane);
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
    if (session->tornDown) {
        // Stopped while the row was being written: a teardown that has already
        // passed its row step leaves the finishing to this step.
        if (session->rowStepDone)
            co_await finishMeetingRow(session);
        co_return;
    }

    // The recorder reports from its own thread; the report reaches the controller
    // on the GUI thread, if it still exists then.
    QPointer<MeetingSessionController> weak(this);
    std::weak_ptr<Session> weakSession = session;
    session->recorder = std::make_unique<TranscriptRecorder>(*m_meetings, [weak, weakSession](const QString& message) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, weakSession, message] {
                const SessionPtr owner = weakSession.lock();
                if (weak && owner)
                    weak->setPersistenceWarning(*owner, message);
                else if (weak)
                    weak->write(QStringLiteral("Persistence warning: ") + message);
            },
            Qt::QueuedConnection);
    });
}

// --- Microphone lane ---------------------------------------------------------------

QCoro::Task<> MeetingSessionController::startMicrophone(SessionPtr session)
{
    if (!session->microphoneOptions)
        co_return;
    QPointer self(this);
    setMicrophoneStatus(MicrophoneStatus::starting());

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

    std::exception_ptr error = (co_await connectLane(session, lane)).error;
    if (!self || lane->retired)
        co_return;
    if (error) {
        co_await disableMicrophone(session, describeError(error));
        co_return;
    }

    error = nullptr;
    auto streaming = settle(lane->lane->startStreaming(), error);
    co_await std::move(streaming);
    if (!self)
        co_return;
    if (lane->retired) {
        co_await stopLateCapture(*lane->lane, *lane->madeCapture);
        co_return;
    }
    if (error) {
        co_await disableMicrophone(session, describeError(error));
        co_return;
    }
    if (session->pausedAt) {
        // Paused while the microphone started: its capture waits for the resume.
        co_await stopLateCapture(*lane->lane, *lane->madeCapture);
        if (!self || lane->retired)
            co_return;
    }

    // A loss during the start is being reconnected; its success sets the status.
    if (!lane->lane->reconnectTask)
        setMicrophoneStatus(MicrophoneStatus::live(echoCancellationActive(*session, *lane)));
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
    if (isCurrent(*session)) {
        setMicrophoneStatus(MicrophoneStatus::failed(message));
        setMicrophoneLevel(0);
    }
    write(QStringLiteral("Microphone off: ") + message);
    co_await lane->lane->finish();
    lane->retiredProvider.reset();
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
    const bool accepted = lane->retired ? (client == lane->retiredProvider || client == l.finishingProvider)
                                        : (client == l.provider || client == l.finishingProvider);
    if (!accepted)
        return;

    switch (event.kind) {
    case SpeechEvent::Kind::transcript: {
        TranscriptionEvent moved = event.transcript;
        const double offset = double(l.connectionOffsetMs) / 1000.0;
        moved.startTime += offset;
        moved.endTime += offset;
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

void MeetingSessionController::setPersistenceWarning(const Session& session, const QString& message)
{
    write(QStringLiteral("Persistence warning: ") + message);
    if (isCurrent(session))
        setPersistenceWarningText(message);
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
    if (!session || lane->retired || !isCurrent(*session))
        return;
    if (lane->channel == AudioChannel::remote)
        fail(session, describeError(error));
    else if (session->microphone == lane)
        disableMicrophone(session, describeError(error));
}

// --- Reconnection ------------------------------------------------------------------------

void MeetingSessionController::connectionLost(const SessionPtr& session, const LanePtr& lane, const QString& reason)
{
    if (lane->retired || !isCurrent(*session) || session->tornDown || lane->lane->reconnectTask)
        return;
    switch (m_state.kind) {
    case State::Kind::running:
    case State::Kind::paused:
        beginReconnect(session, lane, reason);
        return;
    case State::Kind::reconnecting:
        // The microphone reconnects on its own while the remote lane does.
        if (lane->channel == AudioChannel::me)
            beginReconnect(session, lane, reason);
        return;
    case State::Kind::starting: {
        // Reconnected once the start has finished; until then the lane waits
        // detached, its audio queued.
        lane->lostReason = reason;
        TranscriptionLane& l = *lane->lane;
        l.slot->setCurrent(nullptr);
        l.provider.reset();
        l.eventsTask.reset();
        return;
    }
    default:
        return; // stopping: the lane is being finished anyway
    }
}

void MeetingSessionController::reconnectLostLanes(const SessionPtr& session)
{
    for (const LanePtr& lane : {session->remote, session->microphone}) {
        if (lane && lane->lostReason && !lane->retired)
            beginReconnect(session, lane, *std::exchange(lane->lostReason, std::nullopt));
    }
}

void MeetingSessionController::beginReconnect(const SessionPtr& session, const LanePtr& lane, const QString& reason)
{
    TranscriptionLane& l = *lane->lane;
    if (l.reconnectTask || !session->apiKey)
        return;
    lane->lostReason.reset();
    const State resumeTo = m_state.kind == State::Kind::paused ? State::paused() : State::running();
    write(QStringLiteral("Connection lost (") + channelName(lane->channel) + QStringLiteral(": ") + reason
          + QStringLiteral("); reconnecting"));

    // Detached: the sender waits for a client, and late events of the lost one
    // fail the check in handle().
    l.slot->setCurrent(nullptr);
    l.provider.reset();
    l.eventsTask.reset();

    if (lane->channel == AudioChannel::remote) {
        closeTranscriptLine(false);
        if (!m_transcript.interim.isEmpty()) {
            m_transcript.interim.clear();
            TranscriptAssembler::Change change;
            change.interimChanged = true;
            emit transcriptChanged(TranscriptUpdate{change, false});
        }
        setState(State::reconnecting(1));
    } else {
        session->myLiveInterim.clear();
        updateMyInterim(*session);
        setMicrophoneStatus(MicrophoneStatus::reconnecting());
    }

    CancellationToken token;
    l.reconnectTask = token;
    reconnect(session, lane, resumeTo);
}

QCoro::Task<> MeetingSessionController::reconnect(SessionPtr session, LanePtr lane, State resumeTo)
{
    QPointer self(this);
    const CancellationToken token = *lane->lane->reconnectTask;
    const bool remote = lane->channel == AudioChannel::remote;
    const QString channel = channelName(lane->channel);
    auto ended = [&] { return !self || token.isCancelled() || lane->retired || !isGoingOn(*session); };

    for (int attempt = 1;; ++attempt) {
        if (ended())
            co_return;
        if (remote) {
            if (m_state.kind != State::Kind::reconnecting)
                co_return;
            setState(State::reconnecting(attempt));
        }
        const auto delay = std::chrono::milliseconds(qint64(std::llround(m_services.reconnectDelay(attempt) * 1000.0)));
        co_await sleepFor(delay, token);
        if (ended() || (remote && m_state.kind != State::Kind::reconnecting))
            co_return;

        std::exception_ptr error = (co_await connectLane(session, lane)).error;
        if (!self || lane->retired)
            co_return; // a connection made too late was closed by connectLane
        if (!error) {
            write(QStringLiteral("Reconnected ") + channel + QStringLiteral(" on attempt ") + QString::number(attempt));
            lane->lane->reconnectTask.reset();
            if (remote) {
                if (isCurrent(*session) && m_state.kind == State::Kind::reconnecting)
                    setState(resumeTo);
                reconnectLostLanes(session);
            } else if (isCurrent(*session)) {
                setMicrophoneStatus(MicrophoneStatus::live(echoCancellationActive(*session, *lane)));
            }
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

void MeetingSessionController::noteConnected(const Session& session, Lane& lane)
{
    // The new connection's offset holds the pause so far; only the rest of it is
    // added at the resume.
    if (session.pausedAt)
        lane.pausedSince = session.meetingStart.addMSecs(lane.lane->connectionOffsetMs);
    else
        lane.pausedSince.reset();
}

// --- Failure and teardown ----------------------------------------------------------------

void MeetingSessionController::fail(const SessionPtr& session, const QString& message)
{
    if (!session || !isCurrent(*session) || session->tornDown || !m_state.isActive())
        return;
    qCCritical(lcSession, "Session failed: %s", qUtf8Printable(message));
    write(QStringLiteral("Session failed: ") + message);
    const State failed = State::failed(message);
    setState(failed);
    teardown(session, failed);
}

QCoro::Task<> MeetingSessionController::teardown(SessionPtr session, State finalState)
{
    // One teardown per meeting. What a start step still under way creates later
    // (a connection, a capture, the meeting row) is closed by that step.
    if (!session || session->tornDown)
        co_return;
    session->tornDown = true;
    session->finalState = finalState;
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
            lane->retiredProvider.reset();
    }
    if (!self)
        co_return;

    releaseMine(*session, true);
    if (session->statsTask) {
        session->statsTask->cancel();
        session->statsTask.reset();
    }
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

    if (!isCurrent(*session))
        co_return; // a newer meeting owns the published fields now
    setAudioLevel(0);
    setMicrophoneLevel(0);
    if (microphone)
        setMicrophoneStatus(MicrophoneStatus::off());
    closeTranscriptLine(true);
    setState(finalState);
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
    const qint64 sent = lane.lane->stats->snapshot().sent;
    if (sent <= 0)
        return;
    UsageMeter::Entry entry;
    entry.service = QStringLiteral("deepgram");
    entry.purpose = lane.channel == AudioChannel::me ? QStringLiteral("transcription_mic")
                                                     : QStringLiteral("transcription");
    entry.model = lane.lane->configuration.model;
    entry.requests = 1;
    entry.audioSeconds = double(sent) / 10.0; // every chunk holds 100 ms
    m_usage.record(std::move(entry));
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
