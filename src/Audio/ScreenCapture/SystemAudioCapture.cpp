#include "Audio/ScreenCapture/SystemAudioCapture.h"

#include "Audio/ScreenCapture/AudioCaptureError.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(systemAudioLog, "com.brennovale.app.SystemAudio")

namespace {

// The speech service takes 16 kHz mono; the server converts for us.
constexpr AudioFormat streamFormat{16000, 1, AudioFormat::SampleType::int16};
// 10 ms per callback.
constexpr int fragmentFrames = 160;

QString monitorOf(const QString& sink)
{
    return sink + QStringLiteral(".monitor");
}

} // namespace

SystemAudioCapture::SystemAudioCapture(std::chrono::milliseconds serverWait)
    : m_serverWait(serverWait)
{
}

SystemAudioCapture::~SystemAudioCapture()
{
    ++m_epoch;
    {
        std::lock_guard lock(m_callbackLock);
        m_onAudio = {};
        m_onStop = {};
    }
    m_timers.shutdown();
    // Closed here, while the queue still takes the jobs the capture thread posts.
    m_control.post([this] { closeRecording(); });
    m_control.drain();
}

void SystemAudioCapture::setReport(std::function<void(const QString&)> report)
{
    std::lock_guard lock(m_callbackLock);
    m_report = std::move(report);
}

void SystemAudioCapture::report(const QString& line)
{
    qCInfo(systemAudioLog).noquote() << line;
    std::function<void(const QString&)> sink;
    {
        std::lock_guard lock(m_callbackLock);
        sink = m_report;
    }
    if (sink)
        sink(line);
}

QCoro::Task<void> SystemAudioCapture::start(AudioHandler onAudio, StopHandler onStop)
{
    if (m_started)
        co_return; // already running
    m_started = true;
    const std::uint64_t epoch = m_epoch;
    {
        // In place before the first buffer can arrive.
        std::lock_guard lock(m_callbackLock);
        m_onAudio = std::move(onAudio);
        m_onStop = std::move(onStop);
    }
    try {
        // A named job: GCC 12 destroys a temporary lambda in a co_await expression twice.
        auto open = [this, epoch] { openRecording(epoch); };
        co_await m_control.run(open);
    } catch (...) {
        if (m_epoch != epoch)
            co_return; // stopped meanwhile: there is nothing left to report
        m_started = false;
        {
            std::lock_guard lock(m_callbackLock);
            m_onAudio = {};
            m_onStop = {};
        }
        throw;
    }
}

QCoro::Task<void> SystemAudioCapture::stop()
{
    if (!m_started)
        co_return;
    m_started = false;
    // A start still on its way sees this and opens nothing, or its recording is
    // closed by the job below, which runs after it.
    ++m_epoch;
    {
        // A callback already running finishes first; none runs afterwards.
        std::lock_guard lock(m_callbackLock);
        m_onAudio = {};
        m_onStop = {};
    }
    auto close = [this] {
        closeRecording();
        m_outage.reset();
    };
    co_await m_control.run(close);
}

void SystemAudioCapture::openRecording(std::uint64_t epoch)
{
    if (epoch != m_epoch)
        return; // stopped before it began
    auto connection = std::make_unique<PulseConnection>(QStringLiteral("brennovale.audio.capture"));
    QString error;
    if (!connection->open(&error))
        throw AudioCaptureError::permissionDenied();
    const auto server = connection->serverInfo();
    if (!server)
        throw AudioCaptureError::permissionDenied();
    if (server->defaultSink.isEmpty())
        throw AudioCaptureError::noDisplay();

    // Both hop onto the control queue: the answers they need block on the server.
    connection->setStreamLostHandler([this](PulseConnection::StreamId stream, const QString&) {
        m_control.post([this, stream] { streamLost(stream); });
    });
    connection->setDeviceChangeHandler([this] { m_control.post([this] { follow(false); }); });

    m_connection = std::move(connection);
    const PulseConnection::StreamId stream = recordMonitor(server->defaultSink, &error);
    if (!stream) {
        closeRecording();
        throw AudioCaptureError::stopped(error);
    }
    m_sink = server->defaultSink;
    m_sinkDescription = describeSink(m_sink);
    // Only now: a failure while starting is thrown, not handled as well.
    m_connection->setFailureHandler([this, epoch](const QString& reason) {
        m_control.post([this, epoch, reason] { serverLost(epoch, reason); });
    });
}

void SystemAudioCapture::serverLost(std::uint64_t epoch, const QString& reason)
{
    if (epoch != m_epoch || !running())
        return; // stopped meanwhile
    closeRecording();
    m_outage = Outage{reason, std::chrono::steady_clock::now()};
    scheduleServerTry(epoch);
}

void SystemAudioCapture::scheduleServerTry(std::uint64_t epoch)
{
    m_timers.schedule(PulseConnection::serverRetryPeriod,
                      [this, epoch] { m_control.post([this, epoch] { tryServer(epoch); }); });
}

void SystemAudioCapture::tryServer(std::uint64_t epoch)
{
    if (epoch != m_epoch || !running() || !m_outage)
        return;
    try {
        openRecording(epoch);
    } catch (...) {
        // Not back yet, or back without an output so far.
    }
    const auto waited = std::chrono::steady_clock::now() - m_outage->since;
    if (m_connection) {
        report(QStringLiteral("System audio: the audio server went away (") + m_outage->reason
               + QStringLiteral("); recording “") + m_sinkDescription + QStringLiteral("” again after ")
               + QString::number(std::chrono::duration<double>(waited).count(), 'f', 1) + QStringLiteral(" s"));
        m_outage.reset();
        return;
    }
    if (waited < m_serverWait) {
        scheduleServerTry(epoch);
        return;
    }
    const QString reason = m_outage->reason;
    m_outage.reset();
    stopByItself(std::make_exception_ptr(AudioCaptureError::stopped(reason)));
}

PulseConnection::StreamId SystemAudioCapture::recordMonitor(const QString& sink, QString* error)
{
    // Audio of this recording is handed on only once it is the current one, so two
    // recordings never mix while one replaces the other.
    const std::uint64_t recording = ++m_recordings;
    const PulseConnection::StreamId stream = m_connection->record(
        monitorOf(sink), streamFormat, fragmentFrames,
        [this, recording](const AudioFormat& format, const char* data, qsizetype bytes,
                          std::optional<double> capturedAtMs) { deliver(recording, format, data, bytes, capturedAtMs); },
        error);
    if (!stream)
        return 0;
    const PulseConnection::StreamId previous = std::exchange(m_stream, stream);
    m_current = recording;
    m_connection->release(previous);
    return stream;
}

void SystemAudioCapture::closeRecording()
{
    if (!m_connection)
        return;
    // Joins the capture thread: no callback of this recording runs afterwards.
    m_connection->close();
    m_connection.reset();
    m_current = 0;
    m_stream = 0;
    m_sink.clear();
    m_sinkDescription.clear();
}

QString SystemAudioCapture::describeSink(const QString& sink)
{
    const auto info = m_connection ? m_connection->sinkInfo(sink) : std::nullopt;
    return info && !info->description.isEmpty() ? info->description : sink;
}

void SystemAudioCapture::streamLost(PulseConnection::StreamId stream)
{
    // A recording this capture has already replaced needs nothing more.
    if (m_connection && stream == m_stream)
        follow(true);
}

void SystemAudioCapture::follow(bool currentLost)
{
    if (!m_connection || !running())
        return; // stopped, by the caller or by itself
    // When the server itself is gone its failure handler reports that.
    const auto server = m_connection->serverInfo();
    if (!server)
        return;
    const QString sink = server->defaultSink;
    if (!currentLost && sink == m_sink)
        return;
    const QString previous = m_sinkDescription;
    QString error;
    if (sink.isEmpty() || !recordMonitor(sink, &error)) {
        if (currentLost) // nothing is left to record
            stopByItself(std::make_exception_ptr(AudioCaptureError::stopped(
                QStringLiteral("the sound output “") + previous + QStringLiteral("” was removed"))));
        else if (!sink.isEmpty())
            report(QStringLiteral("System audio: cannot follow the default output to “") + describeSink(sink)
                   + QStringLiteral("”: ") + error + QStringLiteral("; still recording “") + previous
                   + QStringLiteral("”"));
        return;
    }
    m_sink = sink;
    m_sinkDescription = describeSink(sink);
    report(QStringLiteral("System audio: following the default output from “") + previous + QStringLiteral("” to “")
           + m_sinkDescription + QStringLiteral("”"));
}

bool SystemAudioCapture::running()
{
    std::lock_guard lock(m_callbackLock);
    return bool(m_onAudio);
}

void SystemAudioCapture::deliver(std::uint64_t recording, const AudioFormat& format, const char* data,
                                 qsizetype bytes, std::optional<double> capturedAtMs)
{
    if (recording != m_current)
        return;
    std::lock_guard lock(m_callbackLock);
    if (!m_onAudio)
        return;
    m_capturedAtMs = capturedAtMs;
    if (auto converted = m_converter.convert(format, data, bytes))
        m_onAudio(*converted);
}

void SystemAudioCapture::stopByItself(std::exception_ptr error)
{
    StopHandler onStop;
    {
        std::lock_guard lock(m_callbackLock);
        onStop = std::move(m_onStop);
        m_onStop = {};
        m_onAudio = {};
    }
    if (onStop)
        onStop(error);
}
