#include "Audio/ScreenCapture/SystemAudioCapture.h"

#include "Audio/PulseAudio/PulseConnection.h"
#include "Audio/ScreenCapture/AudioCaptureError.h"
#include "Core/Utilities/SerialExecutor.h"


namespace {

// The speech service takes 16 kHz mono; the server converts for us.
constexpr AudioFormat streamFormat{16000, 1, AudioFormat::SampleType::int16};
// 10 ms per callback.
constexpr int fragmentFrames = 160;

// Opens the recording of the default output's monitor; throws AudioCaptureError.
std::shared_ptr<PulseConnection> openMonitor(const PulseConnection::DataHandler& onData,
                                             const PulseConnection::FailureHandler& onFailure)
{
    auto connection = std::make_shared<PulseConnection>(QStringLiteral("brennovale.audio.capture"));
    QString error;
    if (!connection->open(&error))
        throw AudioCaptureError::permissionDenied();
    const auto server = connection->serverInfo();
    if (!server)
        throw AudioCaptureError::permissionDenied();
    if (server->defaultSink.isEmpty())
        throw AudioCaptureError::noDisplay();
    const QString monitor = server->defaultSink + QStringLiteral(".monitor");
    if (!connection->record(monitor, streamFormat, fragmentFrames, onData, &error))
        throw AudioCaptureError::stopped(error);
    // Only now: a failure while starting is thrown, not reported as well.
    connection->setFailureHandler(onFailure);
    return connection;
}

} // namespace

SystemAudioCapture::SystemAudioCapture() = default;

SystemAudioCapture::~SystemAudioCapture()
{
    if (m_stream)
        m_stream->close();
}

QCoro::Task<void> SystemAudioCapture::start(AudioHandler onAudio, StopHandler onStop)
{
    if (m_stream)
        co_return; // already running
    // The callbacks are in place before the first buffer can arrive.
    m_onAudio = std::move(onAudio);
    m_onStop = std::move(onStop);
    auto onData = [this](const AudioFormat& format, const char* data, qsizetype bytes) {
        deliver(format, data, bytes);
    };
    auto onFailure = [this](const QString& reason) { streamFailed(reason); };
    try {
        // A named job: GCC 12 destroys a temporary lambda in a co_await expression twice.
        auto open = [onData, onFailure] { return openMonitor(onData, onFailure); };
        m_stream = co_await m_control.run(open);
    } catch (...) {
        m_onAudio = {};
        m_onStop = {};
        throw;
    }
}

QCoro::Task<void> SystemAudioCapture::stop()
{
    if (!m_stream)
        co_return;
    std::shared_ptr<PulseConnection> stream = std::move(m_stream);
    // A callback already running finishes first; none runs afterwards.
    stream->withCallbacksHeld([this] {
        m_onAudio = {};
        m_onStop = {};
    });
    // Closing joins the capture thread; keep that off the caller's thread.
    auto close = [stream] { stream->close(); };
    co_await m_control.run(close);
}

void SystemAudioCapture::deliver(const AudioFormat& format, const char* data, qsizetype bytes)
{
    if (!m_onAudio)
        return;
    if (auto converted = m_converter.convert(format, data, bytes))
        m_onAudio(*converted);
}

void SystemAudioCapture::streamFailed(const QString& reason)
{
    // The stream stays until stop(), as after any other end of capture.
    if (m_onStop)
        m_onStop(std::make_exception_ptr(AudioCaptureError::stopped(reason)));
}
