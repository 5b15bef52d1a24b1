/*
 * Runs a private PulseAudio server for audio tests and drives it from outside. `start` stores the
 * module list and `launch` turns it into a startup script, runs the server and waits until it
 * answers; from then on `PULSE_SERVER` points the test process at it. The helpers mostly call
 * command-line tools with the same isolated environment, so they reach this server and not the
 * user's. `kill` saves the default devices so that `restart` can bring them back, and the
 * destructor stops what is running and restores the variable.
 */
#include "support/PulseTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <cmath>
#include <csignal>
#include <numbers>
#include <sys/prctl.h>

// The flag is kept beside the value because `qgetenv` returns an empty array both for an unset
// variable and for an empty one. The destructor needs the difference to choose between setting and
// unsetting.
PulseTestServer::PulseTestServer()
    : m_hadPreviousServer(qEnvironmentVariableIsSet("PULSE_SERVER"))
{
    m_previousServer = qgetenv("PULSE_SERVER");
}

PulseTestServer::~PulseTestServer()
{
    // Background players are clients of the server, so they are stopped before it.
    for (auto& player : m_players) {
        player->kill();
        player->waitForFinished(2000);
    }
    kill();
    if (m_hadPreviousServer)
        qputenv("PULSE_SERVER", m_previousServer);
    else
        qunsetenv("PULSE_SERVER");
}

// The environment for the server and its tools: home, configuration and runtime directories lie in
// the temporary directory, so the user's own settings play no part. It reads `m_socket`, so it is
// useful only after `start` has set the path.
QProcessEnvironment PulseTestServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_socket);
    // Off the session bus: a server already there (scripts/with-test-services)
    // holds the bus name a second one would claim, and refuses to share it.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

bool PulseTestServer::start(const QStringList& modules)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        // Inside the test services every service is there: a missing one is a fault
        // of the machine, not a reason to skip.
        if (qEnvironmentVariable("BRENNOVALE_TEST_SESSION") == QLatin1String("1")) {
            ADD_FAILURE() << "pulseaudio is not installed (scripts/setup installs it)";
            return false;
        }
        // Outside the test services a missing program is not a failure: the caller gets false and
        // finds the reason here.
        m_skipReason = QStringLiteral("pulseaudio is not installed (scripts/setup installs it)");
        return false;
    }
    EXPECT_TRUE(m_dir.isValid());
    // `XDG_RUNTIME_DIR` must exist and be accessible to its owner alone, hence the explicit
    // permissions.
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_socket = m_dir.path() + QStringLiteral("/native");
    // Kept so that `restart` can load the same devices again.
    m_modules = modules;
    // No defaults on the first launch: the server chooses its own from the loaded devices.
    return launch({}, {});
}

// `kill` must come first, as it asks the running server for the defaults passed on here. The
// module list is unchanged, so a device removed with `unloadDevice` returns after a restart.
bool PulseTestServer::restart()
{
    kill();
    return launch(m_defaults.first, m_defaults.second);
}

bool PulseTestServer::launch(const QString& defaultSink, const QString& defaultSource)
{
    // A script rather than --load arguments: the socket comes last, so no client
    // connects before every device and default is there.
    QStringList script;
    // The modules load in the given order, so one that uses another's device must come after it.
    for (const QString& module : m_modules)
        script << QStringLiteral("load-module ") + module;
    if (!defaultSink.isEmpty())
        script << QStringLiteral("set-default-sink ") + defaultSink;
    if (!defaultSource.isEmpty())
        script << QStringLiteral("set-default-source ") + defaultSource;
    script << QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=") + m_socket;
    const QString scriptPath = m_dir.path() + QStringLiteral("/server.pa");
    QFile scriptFile(scriptPath);
    if (!scriptFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || scriptFile.write((script.join('\n') + '\n').toUtf8()) < 0) {
        ADD_FAILURE() << "cannot write " << scriptPath.toStdString();
        return false;
    }
    scriptFile.close();

    // `-n` keeps the system's startup script out, so the devices come from ours. Without a daemon
    // the process stays the child that `m_server` watches and kills, and the negative idle time
    // stops it from quitting while no client is connected.
    const QStringList arguments{QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                                QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                                QStringLiteral("-F"), scriptPath};

    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(environment());
    m_server->setStandardOutputFile(QProcess::nullDevice());
    // Appending keeps the output from before a restart, so a failure message shows both runs.
    m_server->setStandardErrorFile(m_dir.path() + QStringLiteral("/pulseaudio.log"), QIODevice::Append);
    // A test that crashes must not leave its server behind.
    m_server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // On Linux the death signal is tied to the thread that starts the child. A server started from
    // a short-lived thread would be killed as that thread ends.
    m_server->start(QStandardPaths::findExecutable(QStringLiteral("pulseaudio")), arguments);
    if (!m_server->waitForStarted(5000)) {
        ADD_FAILURE() << "pulseaudio did not start";
        return false;
    }
    // Set in the test process itself, so that libpulse clients created here, such as the one in
    // `setDefaultSources`, connect to this server.
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + m_socket).toUtf8());
    // A started process is not yet a ready one, so `pactl info` is tried up to 100 times with 50
    // ms between tries. As the socket is the last line of the script, an answer also means that
    // the devices are loaded. If the server has exited, the loop ends early.
    for (int i = 0; i < 100; ++i) {
        QProcess probe;
        probe.setProcessEnvironment(environment());
        probe.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        if (probe.waitForFinished(2000) && probe.exitCode() == 0)
            return true;
        if (m_server->state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    QFile log(m_dir.path() + QStringLiteral("/pulseaudio.log"));
    log.open(QIODevice::ReadOnly);
    ADD_FAILURE() << "pulseaudio did not answer: " << log.readAll().toStdString();
    return false;
}

// Returns module lines for `start`, without the "load-module" that `launch` puts in front. The
// description is inserted unquoted, so it must not contain spaces.
QStringList PulseTestServer::output(const QString& name, const QString& description)
{
    return {QStringLiteral("module-null-sink sink_name=%1 sink_properties=device.description=%2").arg(name, description)};
}

// Builds a microphone as a remapped source on the monitor of a sink, so it picks up what is played
// into that sink. With `hears` empty it gets a sink of its own, named by `voiceSink(name)`, listed
// first because the remap needs its master to exist. Otherwise the caller must list the `hears`
// sink earlier.
QStringList PulseTestServer::microphone(const QString& name, const QString& description, const QString& hears)
{
    const QString remap = QStringLiteral("module-remap-source source_name=%1 master=%2.monitor "
                                         "source_properties=device.description=%3")
                              .arg(name, hears.isEmpty() ? voiceSink(name) : hears, description);
    if (!hears.isEmpty())
        return {remap};
    return {QStringLiteral("module-null-sink sink_name=%1 sink_properties=device.description=Voice_into_%2")
                .arg(voiceSink(name), description),
            remap};
}

// "1" suspends and "0" resumes, so the sink goes through a full cycle even if it was already
// running.
void PulseTestServer::wakeSink(const QString& sink)
{
    pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")});
    pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("0")});
}

void PulseTestServer::wakeSinks()
{
    const QStringList lines = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                                  .split('\n', Qt::SkipEmptyParts);
    // The short list separates its fields by tabs, with the index first and the name second, so
    // section 1 is the name.
    for (const QString& line : lines)
        wakeSink(line.section('\t', 1, 1));
}

// Does nothing without a server, so the destructor may call it after an earlier kill.
// `PULSE_SERVER` is left as it is; only the destructor restores it.
void PulseTestServer::kill()
{
    if (!m_server)
        return;
    // Remembered for a restart.
    auto ask = [this](const QString& what) {
        // Does not use `pactl()`, which would record a test failure. A server that gives no answer
        // here just yields an empty name, and `launch` then leaves out that default.
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("pactl"), {what});
        const bool answered = process.waitForFinished(10000) && process.exitCode() == 0;
        return answered ? QString::fromUtf8(process.readAllStandardOutput()).trimmed() : QString();
    };
    // If the server has already stopped by itself, the defaults remembered earlier stay in place.
    if (m_server->state() == QProcess::Running)
        m_defaults = {ask(QStringLiteral("get-default-sink")), ask(QStringLiteral("get-default-source"))};
    m_server->kill();
    m_server->waitForFinished(5000);
    m_server.reset();
}

// Runs one command and returns its raw output, line ends included. A timeout or an error code is
// recorded as a test failure and gives an empty string, so callers carry on with no data.
QString PulseTestServer::pactl(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        ADD_FAILURE() << "pactl " << arguments.join(' ').toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

namespace {

// A failed command or unreadable JSON gives an empty array, so loops over the result simply do
// nothing.
QJsonArray jsonList(PulseTestServer& server, const QString& what)
{
    return QJsonDocument::fromJson(
               server.pactl({QStringLiteral("--format=json"), QStringLiteral("list"), what}).toUtf8())
        .array();
}

} // namespace

// Lists the sources this process is recording from, sorted by name, with one entry per stream: two
// streams on one source give its name twice. Streams refer to their source by index, so the names
// are collected first.
QStringList PulseTestServer::recordings()
{
    QMap<qint64, QString> names;
    for (const QJsonValue& source : jsonList(*this, QStringLiteral("sources")))
        names.insert(source[QStringLiteral("index")].toInteger(), source[QStringLiteral("name")].toString());
    QStringList recorded;
    for (const QJsonValue& output : jsonList(*this, QStringLiteral("source-outputs"))) {
        // The process id is a string property, so our own id is turned into text for the
        // comparison. An index not in the map, as when a source appears between the two queries,
        // is listed as "?".
        if (output[QStringLiteral("properties")][QStringLiteral("application.process.id")].toString()
            == QString::number(QCoreApplication::applicationPid()))
            recorded << names.value(output[QStringLiteral("source")].toInteger(), QStringLiteral("?"));
    }
    recorded.sort();
    return recorded;
}

QString PulseTestServer::defaultSink()
{
    return pactl({QStringLiteral("get-default-sink")}).trimmed();
}

// Sends the changes over a single connection, in list order and without waiting for a reply
// between them. Calling `pactl` would start a process for each change and space them out.
void PulseTestServer::setDefaultSources(const QStringList& sources)
{
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Brennovale test");
    // The whole exchange has 20 s; each step waits 100 ms at most (pa_mainloop_iterate
    // would wait for an event however long it takes).
    const QDeadlineTimer deadline(20000);
    const auto iterate = [loop] {
        // The timeout is in microseconds: 100000 is 100 ms. Returning after that lets the loops
        // below check the deadline even when the server is silent.
        if (pa_mainloop_prepare(loop, 100000) >= 0 && pa_mainloop_poll(loop) >= 0)
            pa_mainloop_dispatch(loop);
    };
    // The null server name makes libpulse use `PULSE_SERVER`, set by `launch`. Autospawn is off so
    // that a failed connection does not start another server.
    bool ready = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    // Connecting goes through several states, so the loop runs until the context is ready. A
    // failed context or a passed deadline clears `ready`, and then no requests are sent.
    while (ready && pa_context_get_state(context) != PA_CONTEXT_READY) {
        ready = PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !deadline.hasExpired();
        if (ready)
            iterate();
    }
    std::vector<pa_operation*> operations;
    for (const QString& source : sources) {
        if (ready)
            operations.push_back(
                pa_context_set_default_source(context, source.toUtf8().constData(), nullptr, nullptr));
    }
    // No callbacks were given, so completion is seen by polling the state. Null operations are
    // skipped, and the others are released once waited for.
    for (pa_operation* operation : operations) {
        while (operation && pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !deadline.hasExpired())
            iterate();
        EXPECT_FALSE(deadline.hasExpired()) << "the test audio server did not answer within 20 s";
        if (operation)
            pa_operation_unref(operation);
    }
    EXPECT_TRUE(ready) << "cannot reach the test audio server";
    // The context uses the loop's API, so it is disconnected and released before the loop is
    // freed.
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
}

// Finds the module that created the device and unloads that, which removes the device with it.
// Sinks are searched first, so a sink wins over a source of the same name. For a microphone with
// its own voice sink only the remapped source goes, as the sink belongs to another module.
void PulseTestServer::unloadDevice(const QString& name)
{
    for (const QString& kind : {QStringLiteral("sinks"), QStringLiteral("sources")}) {
        for (const QJsonValue& device : jsonList(*this, kind)) {
            if (device[QStringLiteral("name")].toString() == name) {
                pactl({QStringLiteral("unload-module"), device[QStringLiteral("owner_module")].toVariant().toString()});
                return;
            }
        }
    }
    ADD_FAILURE() << "no device " << name.toStdString();
}

// Writes a mono 16-bit WAV file that is silent except for a 1000 Hz burst at each onset. The
// counter is shared by all instances, so a path is not reused within the process.
QString PulseTestServer::toneFile(int rate, const std::vector<int>& onsetsMs, int burstMs, int lengthMs)
{
    static int count = 0;
    const QString path = m_dir.path() + QStringLiteral("/tone-%1.wav").arg(++count);
    // Worked out in 64 bits, as rate times milliseconds can exceed an int. At 48000 Hz, 1500 ms
    // gives 72000 frames.
    const qint64 frames = qint64(rate) * lengthMs / 1000;
    std::vector<int16_t> samples(std::size_t(frames), 0);
    for (int onset : onsetsMs) {
        const qint64 first = qint64(rate) * onset / 1000;
        const qint64 length = qint64(rate) * burstMs / 1000;
        // Each burst starts at phase zero, and the amplitude of 16000 stays within the 16-bit
        // limit of 32767. A burst running past the end is cut off, and overlapping bursts
        // overwrite each other instead of adding up.
        for (qint64 i = 0; i < length && first + i < frames; ++i)
            samples[std::size_t(first + i)] = int16_t(16000 * std::sin(2 * std::numbers::pi * 1000 * double(i) / rate));
    }
    const auto dataBytes = quint32(samples.size() * 2);
    QByteArray wav;
    // Copies the bytes in the machine's own order, which matches WAV on little-endian machines.
    auto put32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: the header has 44, so 36 plus the samples
    // remain.
    put32(36 + dataBytes);
    wav.append("WAVEfmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(quint32(rate));
    // Bytes per second: one channel of two bytes per sample, so 48000 Hz gives 96000.
    put32(quint32(rate) * 2);
    put16(2);
    put16(16);
    wav.append("data");
    put32(dataBytes);
    wav.append(reinterpret_cast<const char*>(samples.data()), qsizetype(dataBytes));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// Needs no running server, only the temporary directory. On failure the path is still returned,
// with the failure recorded.
QString PulseTestServer::speechFile(const QString& text)
{
    static int count = 0;
    const QString file = m_dir.path() + QStringLiteral("/speech-%1.wav").arg(++count);
    QProcess process;
    process.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), file, text});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        ADD_FAILURE() << "espeak-ng failed: " << process.readAllStandardError().toStdString();
    return file;
}

// Blocks until the player exits, for at most 30 s. Playing into a microphone's voice sink makes
// that microphone hear the file.
void PulseTestServer::play(const QString& file, const QString& sink)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, file});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        ADD_FAILURE() << "paplay failed: " << process.readAllStandardError().toStdString();
}

void PulseTestServer::playInBackground(const QString& file, const QString& sink)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, file});
    process->waitForStarted(5000);
    // Destroying a `QProcess` kills its program, so the player is kept in `m_players` to outlive
    // this call. It stays there until the destructor, even after the file has ended.
    m_players.push_back(std::move(process));
}
