#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

// A source of meeting audio: the system's output (SystemAudioCapture) or the
// microphone (MicrophoneCapture). Sources are held by std::shared_ptr and never
// copied.
class AudioCaptureSource {
public:
    // Converted audio: 16 kHz, mono, 16-bit signed little-endian samples. Called on
    // the source's capture thread; must not wait for the main thread.
    using AudioHandler = std::function<void(const QByteArray& bytes)>;
    // Capture ended without being asked to. The error is an AudioCaptureError or a
    // MicrophoneError (both DescribedError); may be called from any thread, at most
    // once per start.
    using StopHandler = std::function<void(std::exception_ptr error)>;

    virtual ~AudioCaptureSource() = default;

    // Returns once capture runs; throws (an AudioCaptureError, a MicrophoneError)
    // when it cannot start. Await it from a thread with an event loop.
    virtual QCoro::Task<void> start(AudioHandler onAudio, StopHandler onStop) = 0;

    // Ends capture and drops both callbacks: once it has returned, neither is called
    // again. A source that is not running does nothing.
    virtual QCoro::Task<void> stop() = 0;

    // Numbers the recordings a running source makes: when it records anew on its
    // own (the audio server came back, the input was restarted, another output is
    // followed), the audio it hands on from then does not continue the audio
    // before, and the number changes. Read on the capture thread, in the audio
    // handler. A source that never records anew may keep 0.
    virtual std::uint64_t recordingNumber() const { return 0; }

    // When the audio now handed on was captured, by the audio server's own timing
    // (milliseconds since the epoch): a capture thread held up on a busy machine
    // gets audio the server kept for it, late but continuous, and it is dated by
    // this rather than by when it arrived. Read on the capture thread, in the audio
    // handler. None when the source cannot tell.
    virtual std::optional<double> capturedAtMs() const { return std::nullopt; }
};
