#pragma once

#include "Audio/AudioConverter/PCMConverter.h"
#include "Core/Protocols/AudioCaptureSource.h"
#include "Core/Utilities/SerialExecutor.h"

#include <memory>

class PulseConnection;

// Records what the computer plays (the monitor of the audio server's default
// output) and hands it on as 16 kHz mono 16-bit PCM. The stream's callbacks run on
// the connection's thread, "brennovale.audio.capture", which also guards the two
// callbacks: start and stop change them with that thread held off, so a callback
// never sees half a pair and never runs after stop() has returned.
//
// The app's own sounds are part of the monitor: the audio server has no way to
// leave one application out of it.
class SystemAudioCapture : public AudioCaptureSource {
public:
    SystemAudioCapture();
    ~SystemAudioCapture() override;

    // Throws AudioCaptureError::permissionDenied when no server answers,
    // noDisplay when it has no output, and stopped (with the server's reason) when
    // the recording cannot be opened.
    QCoro::Task<void> start(AudioHandler onAudio, StopHandler onStop) override;
    QCoro::Task<void> stop() override;

private:
    void deliver(const AudioFormat& format, const char* data, qsizetype bytes);
    void streamFailed(const QString& reason);

    PCMConverter m_converter{16000};
    std::shared_ptr<PulseConnection> m_stream; // running connection; none when idle
    AudioHandler m_onAudio;                    // both touched only with the capture thread held off
    StopHandler m_onStop;
    // Connecting and closing block on the server; they run here, not on the caller's thread.
    SerialExecutor m_control{QStringLiteral("brennovale.audio.capture.control")};
};
