#pragma once

#include "Audio/AudioConverter/PCMConverter.h"
#include "Audio/PulseAudio/DelayedJobs.h"
#include "Audio/PulseAudio/PulseConnection.h"
#include "Core/Protocols/AudioCaptureSource.h"
#include "Core/Utilities/SerialExecutor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Records what the computer plays (the monitor of the audio server's default
// output) and hands it on as 16 kHz mono 16-bit PCM. Stream callbacks run on the
// connection's thread, "brennovale.audio.capture"; the two callbacks are guarded by
// a lock held while either runs, so start and stop never leave half a pair and
// nothing is delivered once stop() has returned, even when stop() comes while
// start() is still connecting.
//
// The recording follows the default output: when the user switches it (speakers
// to headset), or the recorded output is removed and another one becomes the
// default, the recording moves to the new default's monitor and one diagnostics
// line says so. It never ends up on anything but an output's monitor; when the
// recorded output is removed and none is left, capture stops through the stop
// handler.
//
// When the audio server goes away (restarted to mend a headset, or by an update),
// the capture waits for it and records the default output's monitor again, with
// one diagnostics line; only when it has not come back within `serverWait` does
// capture stop, with the server's reason.
//
// The app's own sounds are part of the monitor: the audio server has no way to
// leave one application out of it.
class SystemAudioCapture : public AudioCaptureSource {
public:
    explicit SystemAudioCapture(std::chrono::milliseconds serverWait = PulseConnection::serverReturnWait);
    ~SystemAudioCapture() override;

    // Throws AudioCaptureError::permissionDenied when no server answers,
    // noDisplay when it has no output, and stopped (with the server's reason) when
    // the recording cannot be opened.
    QCoro::Task<void> start(AudioHandler onAudio, StopHandler onStop) override;
    QCoro::Task<void> stop() override;
    std::uint64_t recordingNumber() const override { return m_current; }
    std::optional<double> capturedAtMs() const override { return m_capturedAtMs; }

    // Where the capture's diagnostics lines go (a change of the recorded output);
    // called on the capture's control thread.
    void setReport(std::function<void(const QString& line)> report);

private:
    // On m_control only.
    void openRecording(std::uint64_t epoch);
    // Records `sink`'s monitor and makes it the current recording, releasing the
    // one before; 0 with the reason when it cannot.
    PulseConnection::StreamId recordMonitor(const QString& sink, QString* error);
    void closeRecording();
    void follow(bool currentLost);
    void streamLost(PulseConnection::StreamId stream);
    void serverLost(std::uint64_t epoch, const QString& reason);
    void tryServer(std::uint64_t epoch);
    void scheduleServerTry(std::uint64_t epoch);
    QString describeSink(const QString& sink);
    // Callbacks set: neither stopped nor ended by itself.
    bool running();

    // On the capture thread.
    void deliver(std::uint64_t recording, const AudioFormat& format, const char* data, qsizetype bytes,
                 std::optional<double> capturedAtMs);
    // From any thread: capture ended without being asked to.
    void stopByItself(std::exception_ptr error);
    void report(const QString& line);

    std::mutex m_callbackLock; // held while a callback runs and while the pair changes
    AudioHandler m_onAudio;
    StopHandler m_onStop;
    std::function<void(const QString&)> m_report;

    PCMConverter m_converter{16000};          // on the capture thread only
    std::optional<double> m_capturedAtMs;     // of the audio being handed on; on the capture thread only
    std::atomic<std::uint64_t> m_epoch{0};    // raised by every stop(): a start still connecting gives up
    std::atomic<std::uint64_t> m_current{0};  // the recording whose audio is handed on
    bool m_started = false;                   // start() called and not stopped; caller's thread only

    const std::chrono::milliseconds m_serverWait;

    // Touched only on m_control.
    struct Outage {
        QString reason; // the server's own
        std::chrono::steady_clock::time_point since;
    };
    std::optional<Outage> m_outage; // the server went away and is waited for
    std::unique_ptr<PulseConnection> m_connection;
    PulseConnection::StreamId m_stream = 0; // the current recording's stream
    std::uint64_t m_recordings = 0;         // numbers the recordings
    QString m_sink;            // the output whose monitor is recorded
    QString m_sinkDescription; // its name for people

    // The next try while the server is away; shut down first by the destructor.
    DelayedJobs m_timers;
    // Connecting, following and closing block on the server; they run here, one at a
    // time. Last member: destroyed first, so its remaining jobs still find the rest.
    SerialExecutor m_control{QStringLiteral("brennovale.audio.capture.control")};
};
