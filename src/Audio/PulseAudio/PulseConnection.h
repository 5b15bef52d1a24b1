#pragma once

#include "Audio/AudioBuffer/AudioFormat.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

// One connection to the audio server (PulseAudio, or PipeWire through
// pipewire-pulse) with its own thread, on which every stream callback runs. The
// blocking calls must not be made from that thread; none of them is fast enough
// for the GUI thread either.
//
// Recordings are never moved by the server: when their device goes away (a
// headset unplugged) the server would otherwise carry them on to its default
// input, which is the microphone for a recording of the speakers. A recording
// whose device is gone ends instead, and its owner decides what comes next.
class PulseConnection {
public:
    // Names one recording of this connection; never 0.
    using StreamId = std::uint64_t;

    // An audio server that goes away (restarted by the user to mend a headset, or by
    // an update) is waited for this long by a capture, which tries every
    // `serverRetryPeriod` to record again before it gives up.
    static constexpr std::chrono::milliseconds serverReturnWait{30000};
    static constexpr std::chrono::milliseconds serverRetryPeriod{250};

    struct ServerInfo {
        QString defaultSink;   // empty when the server has no output
        QString defaultSource; // empty when it has no input
    };
    struct SourceInfo {
        QString name;
        QString description;
        AudioFormat format;     // the source's own sample rate, channels and a type we read
        bool isMonitor = false; // records what an output plays; never a microphone
    };
    struct SinkInfo {
        QString name;
        QString description;
    };
    // Raw interleaved bytes of one stream, on the connection's thread, with when
    // their first frame was captured by the server's own timing (milliseconds since
    // the epoch; for a monitor, when it is played). That holds however late the
    // bytes are read; none until the server has sent its first timing.
    using DataHandler = std::function<void(const AudioFormat& format, const char* data, qsizetype bytes,
                                           std::optional<double> capturedAtMs)>;
    // The server went away; the reason is the server's own text. On the
    // connection's thread, at most once.
    using FailureHandler = std::function<void(const QString& reason)>;
    // One recording ended although the server is still there (its device was
    // removed). On the connection's thread.
    using StreamLostHandler = std::function<void(StreamId stream, const QString& reason)>;

    // `threadName` names the thread of the stream callbacks.
    explicit PulseConnection(QString threadName);
    ~PulseConnection(); // close()
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects to the session's server (never starts one). False, with the reason
    // in `error`, when no server answers.
    bool open(QString* error);

    std::optional<ServerInfo> serverInfo();
    std::optional<SourceInfo> sourceInfo(const QString& name);
    // Every source in the server's order; none when the server does not answer.
    std::optional<std::vector<SourceInfo>> sources();
    std::optional<SinkInfo> sinkInfo(const QString& name);

    // Records from `source` in `format` (the server converts), with callbacks of
    // about `fragmentFrames` frames. Returns once the stream runs; 0 with the
    // reason otherwise.
    StreamId record(const QString& source, const AudioFormat& format, int fragmentFrames, DataHandler onData,
                    QString* error);
    // Ends one recording; once it returns, its data handler is not called again.
    void release(StreamId stream);

    // A failure that happened before is reported at once, on the calling thread.
    void setFailureHandler(FailureHandler handler);
    void setStreamLostHandler(StreamLostHandler handler);
    // Called on the connection's thread when the server's default source or sink
    // changes.
    void setDeviceChangeHandler(std::function<void()> handler);

    // Runs `job` with the connection's thread held off, so no stream callback runs
    // at the same time; a callback already running finishes first.
    void withCallbacksHeld(const std::function<void()>& job);

    // Ends every stream and the connection. Once it returns, no callback runs again.
    void close();

private:
    struct Stream;
    bool waitForContext();
    void reportFailure(const QString& reason);
    void reportDeviceChange();
    QString lastError() const;

    static void contextStateChanged(pa_context* context, void* self);
    static void streamStateChanged(pa_stream* stream, void* stream_);
    static void streamReadable(pa_stream* stream, std::size_t bytes, void* stream_);

    QString m_threadName;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::vector<std::unique_ptr<Stream>> m_streams;
    StreamId m_lastStream = 0;
    FailureHandler m_onFailure;
    StreamLostHandler m_onStreamLost;
    std::function<void()> m_onDeviceChange;
    bool m_failed = false;
    QString m_failureReason;
    bool m_closing = false;
};
