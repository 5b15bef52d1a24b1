#include "Audio/Microphone/MicrophoneCapture.h"

#include "Audio/AudioConverter/PCMConverter.h"
#include "Audio/Microphone/EchoCanceller.h"
#include "Audio/Microphone/MicrophoneError.h"
#include "Audio/PulseAudio/PulseConnection.h"

#include <QLoggingCategory>
#include <QtConcurrent>

#include <cstring>

Q_LOGGING_CATEGORY(microphoneLog, "com.brennovale.app.Microphone")

using namespace std::chrono_literals;

namespace {

constexpr auto noAudioDelay = 2500ms;
constexpr auto deviceChangeDelay = 400ms;
constexpr int tapFrames = 1024;
const QString unknownDevice = QStringLiteral("unknown device");
const QString noAudioReason = QStringLiteral("no audio");
const QString deviceChangedReason = QStringLiteral("audio device changed");

// With echo cancellation both signals are taken as the canceller works on them.
constexpr AudioFormat processingFormat{EchoCanceller::sampleRate, 1, AudioFormat::SampleType::float32};

// What went wrong, without the "Microphone capture failed: " of our own error,
// which the caller adds itself.
QString reasonOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MicrophoneError& microphone) {
        if (microphone.kind() == MicrophoneError::Kind::failed)
            return microphone.detail();
        return microphone.description();
    } catch (...) {
        return describeError(std::current_exception());
    }
}

// The input the microphone records: the server's default source, unless that is
// a monitor (what an output plays is never the user's voice); then the input
// recorded so far while it is still there, else the first real input. None when
// the server has nothing but monitors, or does not answer.
std::optional<PulseConnection::SourceInfo> chooseInput(PulseConnection& connection, const QString& current = {})
{
    const auto server = connection.serverInfo();
    if (!server)
        return std::nullopt;
    if (auto source = connection.sourceInfo(server->defaultSource); source && !source->isMonitor)
        return source;
    const auto sources = connection.sources();
    if (!sources)
        return std::nullopt;
    std::optional<PulseConnection::SourceInfo> first;
    for (const PulseConnection::SourceInfo& source : *sources) {
        if (source.isMonitor)
            continue;
        if (source.name == current)
            return source;
        if (!first)
            first = source;
    }
    return first;
}

QString deviceName(const PulseConnection::SourceInfo& source)
{
    return source.description.isEmpty() ? source.name : source.description;
}

} // namespace

// One running recording: the connection and, with echo cancellation, the
// canceller its callbacks feed. The connection is closed before the rest goes.
struct MicrophoneCapture::Engine {
    std::unique_ptr<EchoCanceller> canceller;
    std::unique_ptr<PulseConnection> connection;
    QString source;
    QString sink;
    // Used on the recording thread only; a new recording starts with a new converter.
    PCMConverter converter{16000};
    std::vector<float> processed;
    QByteArray firstChannel;

    ~Engine()
    {
        if (connection)
            connection->close();
    }
};

MicrophoneCapture::MicrophoneCapture(bool echoCancellation, std::chrono::milliseconds serverWait)
    : m_echoCancellation(echoCancellation)
    , m_serverWait(serverWait)
{
}

MicrophoneCapture::~MicrophoneCapture()
{
    {
        std::lock_guard lock(m_lock);
        m_onAudio = {};
        m_onStop = {};
    }
    m_timers.shutdown();
    m_queue.post([this] { stopEngine(); });
    m_queue.drain();
}

void MicrophoneCapture::setReport(std::function<void(const QString&)> report)
{
    std::lock_guard lock(m_lock);
    m_report = std::move(report);
}

std::uint64_t MicrophoneCapture::recordingNumber() const
{
    std::lock_guard lock(m_lock);
    return m_generation;
}

bool MicrophoneCapture::processingActive() const
{
    std::lock_guard lock(m_lock);
    return m_processingActive;
}

void MicrophoneCapture::report(const QString& line)
{
    qCInfo(microphoneLog).noquote() << line;
    std::function<void(const QString&)> sink;
    {
        std::lock_guard lock(m_lock);
        sink = m_report;
    }
    if (sink)
        sink(line);
}

QCoro::Task<bool> MicrophoneCapture::requestAccess()
{
    auto probe = [] {
        PulseConnection connection(QStringLiteral("brennovale.audio.probe"));
        return connection.open(nullptr);
    };
    co_return co_await SerialExecutor::awaitFuture(QtConcurrent::run(probe));
}

std::optional<QString> MicrophoneCapture::defaultInputName()
{
    PulseConnection connection(QStringLiteral("brennovale.audio.probe"));
    if (!connection.open(nullptr))
        return std::nullopt;
    const auto source = chooseInput(connection);
    if (!source)
        return std::nullopt;
    return deviceName(*source);
}

QCoro::Task<void> MicrophoneCapture::start(AudioHandler onAudio, StopHandler onStop)
{
    const std::uint64_t epoch = m_stops;
    const bool allowed = co_await requestAccess();
    if (epoch != m_stops)
        co_return; // stop() came while the server was asked: nothing may start now
    if (!allowed)
        throw MicrophoneError::permissionDenied();
    {
        std::lock_guard lock(m_lock);
        m_onAudio = std::move(onAudio);
        m_onStop = std::move(onStop);
        m_restarts = 0;
    }
    // A named job: GCC 12 destroys a temporary lambda in a co_await expression twice.
    auto job = [this] { startBest(); };
    try {
        co_await m_queue.run(job);
    } catch (...) {
        if (epoch != m_stops)
            co_return; // stopped meanwhile: the failure no longer matters
        throw;
    }
}

QCoro::Task<void> MicrophoneCapture::stop()
{
    ++m_stops;
    {
        std::lock_guard lock(m_lock);
        m_onAudio = {};
        m_onStop = {};
    }
    auto job = [this] {
        if (m_pendingRestart) {
            m_timers.cancel(m_pendingRestart);
            m_pendingRestart = 0;
        }
        m_outage.reset();
        stopEngine();
    };
    co_await m_queue.run(job);
}

void MicrophoneCapture::startBest()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_onAudio)
            return; // stopped before it began
    }
    const QString device = defaultInputName().value_or(unknownDevice);
    if (m_echoCancellation) {
        try {
            startEngine(true, device);
            return;
        } catch (...) {
            report(QStringLiteral("Microphone: echo cancellation unavailable on “") + device + QStringLiteral("”: ")
                   + describeError(std::current_exception()));
        }
    }
    startEngine(false, device);
}

void MicrophoneCapture::startEngine(bool voiceProcessing, const QString& device)
{
    stopEngine();

    auto engine = std::make_unique<Engine>();
    engine->connection = std::make_unique<PulseConnection>(QStringLiteral("brennovale.audio.microphone.tap"));
    QString error;
    if (!engine->connection->open(&error))
        throw MicrophoneError::failed(error);
    const auto server = engine->connection->serverInfo();
    if (!server)
        throw MicrophoneError::failed(QStringLiteral("the audio server did not answer"));
    const auto source = chooseInput(*engine->connection);
    if (!source || !source->format.isValid())
        throw MicrophoneError::noInputDevice();
    engine->source = source->name;
    engine->sink = server->defaultSink;

    if (voiceProcessing) {
        if (engine->sink.isEmpty())
            throw DescribedError(QStringLiteral("no sound output to take the echo reference from"));
        engine->canceller = std::make_unique<EchoCanceller>();
    }
    const AudioFormat inputFormat = voiceProcessing ? processingFormat : source->format;

    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_lock);
        m_buffersSinceStart = 0;
        generation = ++m_generation;
    }

    if (voiceProcessing) {
        EchoCanceller* canceller = engine->canceller.get();
        auto farEnd = [canceller](const AudioFormat&, const char* data, qsizetype bytes, std::optional<double>) {
            canceller->addFarEnd(reinterpret_cast<const float*>(data), std::size_t(bytes) / sizeof(float));
        };
        if (!engine->connection->record(engine->sink + QStringLiteral(".monitor"), processingFormat,
                                        EchoCanceller::sampleRate / 100, farEnd, &error))
            throw DescribedError(QStringLiteral("the sound output cannot be recorded as the echo reference: ") + error);
    }
    // The engine outlives its recording thread (it closes the connection first).
    auto tap = [this, generation, raw = engine.get()](const AudioFormat& format, const char* data, qsizetype bytes,
                                                      std::optional<double> capturedAtMs) {
        deliver(*raw, format, data, bytes, capturedAtMs, generation);
    };
    if (!engine->connection->record(engine->source, inputFormat, tapFrames, tap, &error))
        throw MicrophoneError::failed(error);

    // The server going away is waited for; the recording's device going away is
    // handled like a change of device: a restart, which finds the input to use now.
    engine->connection->setFailureHandler([this, generation](const QString& reason) {
        m_queue.post([this, generation, reason] { serverLost(generation, reason); });
    });
    engine->connection->setStreamLostHandler([this](PulseConnection::StreamId, const QString&) {
        m_queue.post([this] { scheduleRestart(deviceChangedReason, deviceChangeDelay); });
    });
    engine->connection->setDeviceChangeHandler([this] { m_queue.post([this] { checkDevices(); }); });

    {
        std::lock_guard lock(m_lock);
        m_engine = std::move(engine);
        m_processingActive = voiceProcessing;
    }
    report(QStringLiteral("Microphone started: device=“") + device + QStringLiteral("” rate=")
           + QString::number(qint64(inputFormat.sampleRate)) + QStringLiteral(" channels=")
           + QString::number(inputFormat.channels) + QStringLiteral(" ") + QStringLiteral("echoCancellation=")
           + (voiceProcessing ? QStringLiteral("on") : QStringLiteral("off")));
    scheduleWatchdog(generation, device);
}

void MicrophoneCapture::stopEngine()
{
    std::unique_ptr<Engine> engine;
    {
        std::lock_guard lock(m_lock);
        engine = std::move(m_engine);
        ++m_generation;
    }
    // Closing joins the recording thread: once it returns, no buffer of it is delivered.
    engine.reset();
}

void MicrophoneCapture::deliver(Engine& engine, const AudioFormat& format, const char* data, qsizetype bytes,
                                std::optional<double> capturedAtMs, std::uint64_t generation)
{
    AudioHandler onAudio;
    bool current = false;
    {
        std::lock_guard lock(m_lock);
        current = generation == m_generation;
        if (current)
            ++m_buffersSinceStart;
        onAudio = m_onAudio;
    }
    const int frameBytes = format.bytesPerFrame();
    if (!onAudio || !current || frameBytes <= 0 || bytes / frameBytes == 0)
        return;

    std::optional<QByteArray> converted;
    if (engine.canceller) {
        engine.processed.clear();
        engine.canceller->process(reinterpret_cast<const float*>(data), std::size_t(bytes) / sizeof(float),
                                  engine.processed);
        if (engine.processed.empty())
            return;
        converted = engine.converter.convert(format, reinterpret_cast<const char*>(engine.processed.data()),
                                             qsizetype(engine.processed.size() * sizeof(float)));
    } else if (format.channels > 1) {
        // The first channel alone: the others of a multi-channel input are often
        // silent or another microphone.
        const int sampleBytes = AudioFormat::bytesPerSample(format.sampleType);
        const qsizetype frames = bytes / frameBytes;
        QByteArray& mono = engine.firstChannel; // reused: no allocation per buffer
        mono.resize(frames * sampleBytes);
        for (qsizetype i = 0; i < frames; ++i)
            std::memcpy(mono.data() + i * sampleBytes, data + i * frameBytes, std::size_t(sampleBytes));
        AudioFormat monoFormat = format;
        monoFormat.channels = 1;
        converted = engine.converter.convert(monoFormat, mono.constData(), mono.size());
    } else {
        converted = engine.converter.convert(format, data, bytes);
    }
    // The converter and the canceller hold back a few milliseconds at most.
    m_capturedAtMs = capturedAtMs;
    if (converted)
        onAudio(*converted);
}

void MicrophoneCapture::scheduleWatchdog(std::uint64_t generation, const QString& device)
{
    m_timers.schedule(noAudioDelay, [this, generation, device] {
        m_queue.post([this, generation, device] {
            bool silent = false;
            {
                std::lock_guard lock(m_lock);
                silent = m_generation == generation && m_onAudio && m_buffersSinceStart == 0;
            }
            if (!silent)
                return;
            report(QStringLiteral("Microphone: no audio from “") + device + QStringLiteral("” after ")
                   + QString::number(noAudioDelay.count() / 1000.0) + QStringLiteral(" s"));
            restart(noAudioReason);
        });
    });
}

void MicrophoneCapture::checkDevices()
{
    // The engine is replaced only on this queue, so it stays while this runs.
    Engine* engine = nullptr;
    {
        std::lock_guard lock(m_lock);
        engine = m_engine.get();
    }
    if (!engine)
        return;
    // Asked over the recording's own connection; a lost server gives no answer here
    // and shows up as a failure of the recording itself.
    const auto server = engine->connection->serverInfo();
    if (!server)
        return;
    const auto input = chooseInput(*engine->connection, engine->source);
    const bool sinkMatters = engine->canceller != nullptr; // the echo reference comes from the output
    const bool changed = !input || input->name != engine->source || (sinkMatters && server->defaultSink != engine->sink);
    // A restart already pending waits for the last of several changes in a row, even
    // one that goes back to the device recorded now.
    if (changed || m_pendingRestart)
        scheduleRestart(deviceChangedReason, deviceChangeDelay);
}

void MicrophoneCapture::scheduleRestart(const QString& reason, std::chrono::milliseconds delay)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_onAudio)
            return;
    }
    if (m_pendingRestart)
        m_timers.cancel(m_pendingRestart);
    // Several changes in a row lead to one restart, after the last of them.
    auto id = std::make_shared<std::uint64_t>(0);
    *id = m_timers.schedule(delay, [this, reason, id] {
        m_queue.post([this, reason, id] {
            if (m_pendingRestart == *id)
                restart(reason);
        });
    });
    m_pendingRestart = *id;
}

void MicrophoneCapture::restart(const QString& reason)
{
    m_pendingRestart = 0;
    int attempt = 0;
    bool running = false;
    {
        std::lock_guard lock(m_lock);
        attempt = ++m_restarts;
        running = bool(m_onAudio);
    }
    if (!running)
        return;
    const QString device = defaultInputName().value_or(unknownDevice);
    if (attempt <= 4) {
        report(QStringLiteral("Microphone: restarting (") + reason + QStringLiteral("), attempt ")
               + QString::number(attempt));
        try {
            startEngine(attempt == 1 && m_echoCancellation, device);
            return;
        } catch (...) {
        }
        try {
            startEngine(false, device);
        } catch (...) {
            const QString description = reasonOf(std::current_exception());
            report(QStringLiteral("Microphone: restart failed: ") + description);
            fail(std::make_exception_ptr(MicrophoneError::failed(description)));
        }
        return;
    }
    report(QStringLiteral("Microphone: giving up after ") + QString::number(attempt - 1) + QStringLiteral(" restarts (")
           + reason + QStringLiteral(")"));
    stopEngine();
    fail(std::make_exception_ptr(reason == noAudioReason ? MicrophoneError::noAudio(device)
                                                         : MicrophoneError::failed(reason)));
}

void MicrophoneCapture::serverLost(std::uint64_t generation, const QString& reason)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_onAudio || generation != m_generation)
            return; // stopped, or that recording was replaced meanwhile
    }
    if (m_pendingRestart) {
        m_timers.cancel(m_pendingRestart);
        m_pendingRestart = 0;
    }
    stopEngine();
    m_outage = Outage{reason, std::chrono::steady_clock::now(), m_stops};
    scheduleServerTry();
}

void MicrophoneCapture::scheduleServerTry()
{
    m_timers.schedule(PulseConnection::serverRetryPeriod, [this] { m_queue.post([this] { tryServer(); }); });
}

// Not counted as a restart: the device is fine, its server was away.
void MicrophoneCapture::tryServer()
{
    bool running = false;
    {
        std::lock_guard lock(m_lock);
        running = bool(m_onAudio);
    }
    if (!m_outage || !running || m_outage->stops != m_stops) {
        m_outage.reset();
        return;
    }
    const QString device = defaultInputName().value_or(unknownDevice);
    bool recording = false;
    for (const bool voiceProcessing : {m_echoCancellation, false}) {
        try {
            startEngine(voiceProcessing, device);
            recording = true;
            break;
        } catch (...) {
            if (!voiceProcessing)
                break; // not back yet, or back without an input so far
        }
    }
    const auto waited = std::chrono::steady_clock::now() - m_outage->since;
    if (recording) {
        report(QStringLiteral("Microphone: the audio server went away (") + m_outage->reason
               + QStringLiteral("); recording “") + device + QStringLiteral("” again after ")
               + QString::number(std::chrono::duration<double>(waited).count(), 'f', 1) + QStringLiteral(" s"));
        m_outage.reset();
        return;
    }
    if (waited < m_serverWait) {
        scheduleServerTry();
        return;
    }
    const QString reason = m_outage->reason;
    m_outage.reset();
    fail(std::make_exception_ptr(MicrophoneError::failed(reason)));
}

void MicrophoneCapture::fail(std::exception_ptr error)
{
    StopHandler onStop;
    {
        std::lock_guard lock(m_lock);
        onStop = std::move(m_onStop);
        m_onStop = {};
        m_onAudio = {};
    }
    if (onStop)
        onStop(error);
}
