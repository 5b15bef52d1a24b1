#pragma once

#include "Core/Models/AudioChannel.h"
#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/Project.h"
#include "Core/Models/SessionState.h"
#include "Core/Models/SpeechConfiguration.h"
#include "Core/Protocols/AudioCaptureSource.h"
#include "Core/Protocols/SpeechEvent.h"
#include "Core/Protocols/SpeechRecognitionProvider.h"
#include "Core/Utilities/CancellationToken.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Core/Utilities/KeyReading.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "Transcription/TranscriptAssembler.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SleepInhibitor;

// The one object that runs a live meeting: it starts the capture-and-transcription
// pipeline for a project (one transcription lane for the system audio, a second
// one for the microphone when asked), pauses, resumes, reconnects lost speech
// connections and stops it; it stores the meeting row and every final caption
// line, and publishes what the caption panel, menus and meeting lists show.
//
// Lives on the GUI thread; every published field is a property with a change
// signal. Commands return at once and leave the slow part to coroutines on the GUI
// thread, which never block: the key read and the transcript recorder run on
// threads of their own, the database on its actor. Each start makes a new meeting
// (a generation of its own); every step of a meeting checks after each await that
// its meeting is still the one running, so a stop, a failure or a newer start can
// never be undone by a step that returns late.
class MeetingSessionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(MeetingLanguage language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(MeetingSessionController::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(TranscriptAssembler transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(float microphoneLevel READ microphoneLevel NOTIFY microphoneLevelChanged)
    Q_PROPERTY(MeetingSessionController::MicrophoneStatus microphoneStatus READ microphoneStatus NOTIFY microphoneStatusChanged)
    Q_PROPERTY(double lostAudioSeconds READ lostAudioSeconds NOTIFY lostAudioSecondsChanged)
    Q_PROPERTY(std::optional<QString> projectID READ projectID NOTIFY projectIDChanged)
    Q_PROPERTY(std::optional<QString> meetingID READ meetingID NOTIFY meetingIDChanged)
    Q_PROPERTY(std::optional<QString> persistenceWarning READ persistenceWarning NOTIFY persistenceWarningChanged)
    Q_PROPERTY(int meetingsVersion READ meetingsVersion NOTIFY meetingsVersionChanged)

public:
    using State = SessionState;
    using MicrophoneStatus = ::MicrophoneStatus;

    struct MicrophoneOptions {
        bool echoCancellation = false;
        bool operator==(const MicrophoneOptions&) const = default;
    };

    // One change of the published transcript: `replaced` when a start put an empty
    // one in its place, else what `TranscriptAssembler::apply` (or a closing of the
    // last line) changed in place.
    struct TranscriptUpdate {
        TranscriptAssembler::Change change;
        bool replaced = false;
    };

    using Provider = std::shared_ptr<SpeechRecognitionProvider>;
    using ProviderFactory = std::function<Provider(const QString& key)>;
    using CaptureFactory = std::function<std::shared_ptr<AudioCaptureSource>()>;
    using MicrophoneFactory = std::function<std::shared_ptr<AudioCaptureSource>(const MicrophoneOptions& options)>;
    // Callable from any thread; may block (the keyring).
    using KeyReader = ::KeyReader;
    using ReconnectDelay = std::function<double(int attempt)>; // seconds before attempt n
    using ActivityFactory = std::function<std::shared_ptr<SleepInhibitor>(const QString& reason)>;

    static Provider defaultProvider(const QString& key);                       // DeepgramProvider
    static std::shared_ptr<AudioCaptureSource> defaultCapture();               // SystemAudioCapture
    static std::shared_ptr<AudioCaptureSource> defaultMicrophone(const MicrophoneOptions& options); // MicrophoneCapture
    static std::optional<QString> defaultKeyReader();                          // the keyring's Deepgram key
    static double defaultReconnectDelay(int attempt); // 0.5 s, then 2^(n-1) s, at most 30 s
    static std::shared_ptr<SleepInhibitor> defaultActivity(const QString& reason); // logind on the system bus

    // What the controller builds its meetings from. The composition root passes
    // the defaults; tests replace what they need.
    struct Services {
        ProviderFactory makeProvider = defaultProvider;
        CaptureFactory makeCapture = defaultCapture;
        MicrophoneFactory makeMicrophone = defaultMicrophone;
        KeyReader readAPIKey = defaultKeyReader;
        ReconnectDelay reconnectDelay = defaultReconnectDelay;
        ActivityFactory beginActivity = defaultActivity;
        UsageMeter* usage = nullptr; // none: UsageMeter::shared()
        std::chrono::milliseconds statisticsPeriod{30000};
        std::chrono::milliseconds echoReleasePeriod{250};
    };

    static constexpr int maxReconnectAttempts = 8;

    // Without `meetings` no meeting row is written and no line is stored.
    MeetingSessionController(std::optional<MeetingRepository> meetings, DiagnosticsLog& diagnostics,
                             QObject* parent = nullptr);
    MeetingSessionController(std::optional<MeetingRepository> meetings, DiagnosticsLog& diagnostics,
                             Services services, QObject* parent = nullptr);
    ~MeetingSessionController() override;

    // --- Commands (GUI thread; each returns at once)

    // Acts in idle and failed only. Without a project nothing is stored; without
    // microphone options only the system audio is captured.
    void start(std::optional<Project> project, SpeechConfiguration configuration,
               std::optional<MicrophoneOptions> microphone = std::nullopt,
               std::optional<QString> title = std::nullopt);
    void stop();   // acts in starting, running, paused and reconnecting
    void pause();  // acts in running
    void resume(); // acts in paused

    // --- Published state

    MeetingLanguage language() const { return m_language; }
    void setLanguage(MeetingLanguage language);
    const State& state() const { return m_state; }
    const TranscriptAssembler& transcript() const { return m_transcript; }
    float audioLevel() const { return m_audioLevel; }
    float microphoneLevel() const { return m_microphoneLevel; }
    const MicrophoneStatus& microphoneStatus() const { return m_microphoneStatus; }
    double lostAudioSeconds() const { return m_lostAudioSeconds; }
    const std::optional<QString>& projectID() const { return m_projectID; }
    const std::optional<QString>& meetingID() const { return m_meetingID; }
    const std::optional<QString>& persistenceWarning() const { return m_persistenceWarning; }
    int meetingsVersion() const { return m_meetingsVersion; }
    // Retention and erase change the stored meetings too.
    void bumpMeetingsVersion();
    // Empties the shown transcript (no lines, no partial texts); only while no
    // meeting is active, since a live meeting's lines are still being assembled.
    void clearTranscript();

    // The text of the newest remote caption line; the text of the last line.
    std::optional<QString> latestRemoteText() const;
    std::optional<QString> latestFinalText() const;

    // Whether a meeting is active (any state but idle and failed). Safe from any
    // thread; the returned check stays valid after the controller is gone.
    bool isMeetingActive() const { return m_active->load(std::memory_order_acquire); }
    std::function<bool()> meetingActivityCheck() const;

    // Called after a stored meeting was finished, with (meeting id, project id).
    std::function<void(const QString& meetingID, const QString& projectID)> onMeetingFinished;

    // The factories, for whoever builds clients the same way.
    const ProviderFactory& makeProvider() const { return m_services.makeProvider; }
    const CaptureFactory& makeCapture() const { return m_services.makeCapture; }
    const MicrophoneFactory& makeMicrophone() const { return m_services.makeMicrophone; }
    const KeyReader& readAPIKey() const { return m_services.readAPIKey; }
    const ReconnectDelay& reconnectDelay() const { return m_services.reconnectDelay; }

    // The microphone status as the diagnostics log words it.
    QString microphoneDiagnostics() const;

signals:
    void languageChanged(MeetingLanguage language);
    void stateChanged(const MeetingSessionController::State& state);
    void transcriptChanged(const MeetingSessionController::TranscriptUpdate& update);
    void audioLevelChanged(float level);
    void microphoneLevelChanged(float level);
    void microphoneStatusChanged(const MeetingSessionController::MicrophoneStatus& status);
    void lostAudioSecondsChanged(double seconds);
    void projectIDChanged(const std::optional<QString>& projectID);
    void meetingIDChanged(const std::optional<QString>& meetingID);
    void persistenceWarningChanged(const std::optional<QString>& warning);
    void meetingsVersionChanged(int version);

private:
    struct Session;
    struct Lane;
    using SessionPtr = std::shared_ptr<Session>;
    using LanePtr = std::shared_ptr<Lane>;

    // What the user sees, worked out from the meeting's phase, the user's pause and
    // the state of each lane; publish() sets it after every change of those.
    State shownState(const Session& session) const;
    MicrophoneStatus shownMicrophoneStatus(const Session& session) const;
    void publish(const Session& session);

    // Start sequence, recording and the microphone lane.
    QCoro::Task<> startSession(SessionPtr session, std::optional<Project> project);
    QCoro::Task<> beginRecording(SessionPtr session, Project project);
    QCoro::Task<> startMicrophone(SessionPtr session);
    QCoro::Task<> disableMicrophone(SessionPtr session, QString message);
    struct Outcome {
        std::exception_ptr error;
    };
    QCoro::Task<Outcome> connectLane(SessionPtr session, LanePtr lane);
    bool isCurrent(const Session& session) const;

    // Captures: pause, resume.
    bool wantsCapture(const Session& session, const Lane& lane) const;
    QCoro::Task<> settleCapture(SessionPtr session, LanePtr lane);
    QCoro::Task<> pauseCaptures(SessionPtr session);
    QCoro::Task<> resumeCaptures(SessionPtr session);

    // Lanes and their events.
    LanePtr makeLane(const SessionPtr& session, AudioChannel channel, SpeechConfiguration configuration,
                     std::function<std::shared_ptr<AudioCaptureSource>()> makeCapture);
    void handle(const LanePtr& lane, const SpeechEvent& event, const Provider& client);
    void handleMine(Session& session, TranscriptionEvent event);
    void releaseMine(Session& session, bool all);
    void record(Session& session, const TranscriptionEvent& event);
    void updateMyInterim(Session& session);
    void laneLevel(const Lane& lane, float level);
    void laneDropped(const Lane& lane);
    void captureStopped(const LanePtr& lane, std::exception_ptr error);
    void connectionLost(const SessionPtr& session, const LanePtr& lane, const QString& reason);
    void beginReconnect(const SessionPtr& session, const LanePtr& lane, const QString& reason);
    QCoro::Task<> reconnect(SessionPtr session, LanePtr lane);
    bool echoCancellationActive(const Session& session, const Lane& lane) const;

    // Failure, end, storage reports.
    void fail(const SessionPtr& session, const QString& message);
    QCoro::Task<> teardown(SessionPtr session, State finalState);
    QCoro::Task<> finishMeetingRow(SessionPtr session);
    void recordUsage(const Lane& lane);
    QCoro::Task<> echoReleaseLoop(SessionPtr session, CancellationToken token);
    // From the recorder: a write failed (the warning shows), or every line held
    // back by failures has been stored since (it goes).
    void setPersistenceWarning(const Session* session, const QString& message);
    void clearPersistenceWarning(const Session* session);

    // Published fields.
    void setState(State state);
    void setAudioLevel(float level);
    void setMicrophoneLevel(float level);
    void setMicrophoneStatus(MicrophoneStatus status);
    void setLostAudioSeconds(double seconds);
    void setProjectID(std::optional<QString> projectID);
    void setMeetingID(std::optional<QString> meetingID);
    void setPersistenceWarningText(std::optional<QString> warning);
    void applyToTranscript(const TranscriptionEvent& event);
    void closeTranscriptLine(bool clearInterims);

    void write(const QString& line) { m_diagnostics.write(line); }

    MeetingLanguage m_language = MeetingLanguage::english;
    State m_state;
    TranscriptAssembler m_transcript;
    float m_audioLevel = 0;
    float m_microphoneLevel = 0;
    MicrophoneStatus m_microphoneStatus;
    double m_lostAudioSeconds = 0;
    std::optional<QString> m_projectID;
    std::optional<QString> m_meetingID;
    std::optional<QString> m_persistenceWarning;
    int m_meetingsVersion = 0;

    const std::optional<MeetingRepository> m_meetings;
    DiagnosticsLog& m_diagnostics;
    const Services m_services;
    UsageMeter& m_usage;
    const std::shared_ptr<std::atomic<bool>> m_active = std::make_shared<std::atomic<bool>>(false);

    SessionPtr m_session; // the newest meeting; kept after its end (its settings stay readable)
    quint64 m_generation = 0;
};

Q_DECLARE_METATYPE(MeetingSessionController::State)
Q_DECLARE_METATYPE(MeetingSessionController::MicrophoneStatus)
Q_DECLARE_METATYPE(MeetingSessionController::TranscriptUpdate)
