#include "support/PulseTestServer.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

PulseTestServer::PulseTestServer()
    : m_hadPreviousServer(qEnvironmentVariableIsSet("PULSE_SERVER"))
{
    m_previousServer = qgetenv("PULSE_SERVER");
}

PulseTestServer::~PulseTestServer()
{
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
        m_skipReason = QStringLiteral("pulseaudio is not installed (scripts/setup installs it)");
        return false;
    }
    EXPECT_TRUE(m_dir.isValid());
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_socket = m_dir.path() + QStringLiteral("/native");

    QStringList arguments{QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                          QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket};
    for (const QString& module : modules)
        arguments << QStringLiteral("--load=") + module;

    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(environment());
    m_server->setStandardOutputFile(QProcess::nullDevice());
    m_server->setStandardErrorFile(m_dir.path() + QStringLiteral("/pulseaudio.log"));
    // A test that crashes must not leave its server behind.
    m_server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_server->start(program, arguments);
    if (!m_server->waitForStarted(5000)) {
        ADD_FAILURE() << "pulseaudio did not start";
        return false;
    }
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + m_socket).toUtf8());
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

void PulseTestServer::wakeSink(const QString& sink)
{
    pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")});
    pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("0")});
}

void PulseTestServer::kill()
{
    if (!m_server)
        return;
    m_server->kill();
    m_server->waitForFinished(5000);
    m_server.reset();
}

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
    m_players.push_back(std::move(process));
}
