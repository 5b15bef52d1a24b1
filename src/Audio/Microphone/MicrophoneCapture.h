#pragma once

#include "Audio/AudioBuffer/AudioFormat.h"
#include "Audio/PulseAudio/DelayedJobs.h"
#include "Audio/PulseAudio/PulseConnection.h"
#include "Core/Protocols/AudioCaptureSource.h"
#include "Core/Utilities/SerialExecutor.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Records the user's voice from the audio server's default input and hands it on
// as 16 kHz mono 16-bit PCM, optionally with echo cancellation (the meeting audio
// the microphone picks up from the speakers is removed, using what the default
// output plays as the reference). A monitor (what an output plays) is never taken
// for the microphone: when the default input is one, another real input is used,
// and without any, start fails with noInputDevice. It restarts itself when the
// default input changes or its input goes away, notices an input that delivers
// nothing, and gives up after repeated trouble, reporting through the stop handler.
//
// All recording work (starts, stops, the no-audio check, restarts) runs on the
// queue "brennovale.audio.microphone"; audio arrives on the recording's own thread.
class MicrophoneCapture : public AudioCaptureSource {
public:
    explicit MicrophoneCapture(bool echoCancellation,
                               std::chrono::milliseconds serverWait = PulseConnection::serverReturnWait);
    ~MicrophoneCapture() override;

    // Throws MicrophoneError.
    QCoro::Task<void> start(AudioHandler onAudio, StopHandler onStop) override;
    QCoro::Task<void> stop() override;
    // Raised by every start of a recording (a restart, the server's return).
    std::uint64_t recordingNumber() const override;
    std::optional<double> capturedAtMs() const override { return m_capturedAtMs; }

    // Whether the audio server answers: there is no other access to ask for.
    static QCoro::Task<bool> requestAccess();
    // The description of the input the capture would record (see above); none
    // without one. Blocks on the server.
    static std::optional<QString> defaultInputName();

    // Where the capture's diagnostics lines go; called on the capture's queue.
    void setReport(std::function<void(const QString& line)> report);
    // True when the last recording started with echo cancellation.
    bool processingActive() const;

    bool echoCancellation() const { return m_echoCancellation; }

private:
    struct Engine;

    void startBest();
    void startEngine(bool voiceProcessing, const QString& device);
    void stopEngine();
    void deliver(Engine& engine, const AudioFormat& format, const char* data, qsizetype bytes,
                 std::optional<double> capturedAtMs, std::uint64_t generation);
    void scheduleWatchdog(std::uint64_t generation, const QString& device);
    void scheduleRestart(const QString& reason, std::chrono::milliseconds delay);
    void checkDevices();
    void restart(const QString& reason);
    void serverLost(std::uint64_t generation, const QString& reason);
    void scheduleServerTry();
    void tryServer();
    void fail(std::exception_ptr error);
    void report(const QString& line);

    const bool m_echoCancellation;
    const std::chrono::milliseconds m_serverWait;

    mutable std::mutex m_lock; // guards the fields down to m_restarts
    std::function<void(const QString&)> m_report;
    std::unique_ptr<Engine> m_engine;
    bool m_processingActive = false;
    AudioHandler m_onAudio; // set while capture runs
    StopHandler m_onStop;
    int m_buffersSinceStart = 0;
    std::uint64_t m_generation = 0;
    int m_restarts = 0;

    // Of the audio being handed on; only on the recording's thread (one at a time:
    // a recording's thread has ended before the next one starts).
    std::optional<double> m_capturedAtMs;
    std::uint64_t m_pendingRestart = 0; // a DelayedJobs id; only touched on m_queue
    struct Outage {
        QString reason; // the server's own
        std::chrono::steady_clock::time_point since;
        std::uint64_t stops; // m_stops then: a stop since ends the wait
    };
    std::optional<Outage> m_outage; // the server went away and is waited for; only on m_queue
    // Raised by every stop(): a start() still asking the server gives up.
    std::atomic<std::uint64_t> m_stops{0};

    // The destructor shuts the timers down first, then lets the queue finish.
    DelayedJobs m_timers;
    SerialExecutor m_queue{QStringLiteral("brennovale.audio.microphone")};
};
