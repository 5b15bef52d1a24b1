#include "App/RunningCopy.h"

#include "App/AppDelegate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray shownReply = QByteArrayLiteral("shown\n");
// Anything longer than the request is not ours.
constexpr qint64 requestLimit = 64;
constexpr int connectMs = 1000;
constexpr int replyMs = 3000;
// A connection that says nothing is dropped after this long.
constexpr int idleMs = 5000;
// The lock file is written by us, but anyone may have put something there.
constexpr qint64 lockFileLimit = 4096;

QString errorText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

QByteArray bootID()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64).trimmed();
}

// The kernel's start time of a process, in clock ticks after boot: with the
// boot, what tells this process apart from a later one given the same id.
std::optional<qulonglong> startTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    return AppDelegate::startTicks(QString::fromUtf8(stat.read(lockFileLimit)));
}

// What the lock file says of its holder, one value a line: process id, start
// ticks, boot, start time (UTC) and data folder.
QByteArray describeSelf(const QString& folder)
{
    const qint64 pid = QCoreApplication::applicationPid();
    const std::optional<qulonglong> ticks = startTicks(pid);
    QDateTime started = QDateTime::currentDateTimeUtc();
    if (const auto running = AppDelegate::millisecondsSinceProcessStart())
        started = started.addMSecs(-*running);
    return QByteArray::number(pid) + '\n' + (ticks ? QByteArray::number(*ticks) : QByteArray()) + '\n' + bootID()
           + '\n' + started.toString(Qt::ISODateWithMs).toUtf8() + '\n' + folder.toUtf8() + '\n';
}

} // namespace

QString RunningCopy::lockPath(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("brennovale.lock"));
}

QString RunningCopy::socketPath(const QString& dataFolder)
{
    // Named from the folder's real path, so "-demoDataFolder /tmp/x/" and a link
    // to it reach the same copy. Kept in the user's runtime folder: a full path
    // there stays well under the length a socket name may have, and no other
    // user can put a socket of their own in its place.
    QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir(dataFolder).absolutePath();
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("brennovale-") + QString::fromLatin1(hash) + QStringLiteral(".socket"));
}

RunningCopy::RunningCopy(const QString& dataFolder, std::chrono::milliseconds handOverTime, QObject* parent)
    : QObject(parent)
    , m_folder(QDir(dataFolder).absolutePath())
{
    const QString socket = socketPath(dataFolder);
    const QString lock = lockPath(dataFolder);
    const QDeadlineTimer deadline(handOverTime.count());
    for (;;) {
        switch (claim(lock)) {
        case Claim::taken:
            // A socket left by a killed copy would refuse the name.
            QLocalServer::removeServer(socket);
            listen(socket);
            return;
        case Claim::impossible:
            // A copy running on the folder anyway (read-only, too) still answers.
            if (askToShow(socket)) {
                m_outcome = Outcome::handedOver;
                return;
            }
            m_outcome = Outcome::readOnly;
            QLocalServer::removeServer(socket); // nobody answers on it
            listen(socket);
            return;
        case Claim::held:
            if (askToShow(socket)) {
                m_outcome = Outcome::handedOver;
                return;
            }
            if (deadline.hasExpired()) {
                m_outcome = Outcome::unreachable;
                return;
            }
            QThread::msleep(100);
            break;
        }
    }
}

RunningCopy::~RunningCopy()
{
    if (m_server)
        m_server->close(); // removes the socket file
    // The file stays: removing it would let a launch that opened it just before
    // lock a file no later launch sees. Closing it ends the lock.
    if (m_lock >= 0)
        ::close(m_lock);
}

RunningCopy::Claim RunningCopy::claim(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Close-on-exec: a helper process or a tool the program runs must not keep
    // the folder locked after the program is gone.
    const int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor >= 0) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            m_lock = descriptor;
            // Who holds it, for a launch that finds it held. A full disk may
            // refuse the text; the lock holds without it.
            const QByteArray self = describeSelf(m_folder);
            if (::ftruncate(descriptor, 0) == 0) {
                [[maybe_unused]] const ssize_t written = ::pwrite(descriptor, self.constData(), size_t(self.size()), 0);
            }
            return Claim::taken;
        }
        const int failure = errno;
        if (failure == EWOULDBLOCK) {
            readHolder(descriptor);
            ::close(descriptor);
            return Claim::held;
        }
        ::close(descriptor);
        m_lockFailure = errorText(failure);
        return Claim::impossible;
    }
    m_lockFailure = errorText(errno);
    // The file cannot be written (a read-only folder, a full disk): whether a
    // copy holds it can still be read. One that crashed is no obstacle.
    const int reading = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (reading < 0)
        return Claim::impossible;
    const bool held = ::flock(reading, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (held)
        readHolder(reading);
    ::close(reading); // and with it the shared lock, when it was taken
    return held ? Claim::held : Claim::impossible;
}

void RunningCopy::readHolder(int descriptor)
{
    m_holder = 0;
    m_holderStarted = {};
    QByteArray text(lockFileLimit, '\0');
    const ssize_t read = ::pread(descriptor, text.data(), size_t(text.size()), 0);
    if (read <= 0)
        return;
    text.truncate(read);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 4)
        return;
    bool pidRead = false;
    bool ticksRead = false;
    const qint64 pid = lines.at(0).toLongLong(&pidRead);
    const qulonglong ticks = lines.at(1).toULongLong(&ticksRead);
    if (!pidRead || !ticksRead || pid <= 0)
        return;
    // Named only when that process is still the one that wrote the file: a
    // process id is given again once its process is gone.
    if (lines.at(2) != bootID() || startTicks(pid) != ticks)
        return;
    m_holder = pid;
    m_holderStarted = QDateTime::fromString(QString::fromUtf8(lines.at(3)), Qt::ISODateWithMs);
}

RunningCopy::Notice RunningCopy::notice() const
{
    Notice notice;
    notice.title = QStringLiteral("Brennovale Is Already Running");
    QString copy = QStringLiteral("Another copy of Brennovale");
    if (m_holder > 0) {
        copy += QStringLiteral(" (process %1").arg(m_holder);
        if (m_holderStarted.isValid())
            copy += QStringLiteral(", started %1")
                        .arg(QLocale().toString(m_holderStarted.toLocalTime(), QLocale::ShortFormat));
        copy += u')';
    }
    notice.text = copy + QStringLiteral(" is using the data folder “") + QDir::toNativeSeparators(m_folder)
                  + QStringLiteral("” but does not answer, so this one cannot open.");
    const QString which = m_holder > 0 ? QStringLiteral("that copy (process %1)").arg(m_holder)
                                       : QStringLiteral("the other copy");
    notice.informativeText = QStringLiteral("It may be busy or stopped. Wait a moment and open Brennovale again. "
                                            "If it still does not answer, end ")
                             + which
                             + QStringLiteral(" in your system monitor, then open Brennovale again.");
    return notice;
}

bool RunningCopy::askToShow(const QString& socket) const
{
    QLocalSocket connection;
    connection.connectToServer(socket);
    if (!connection.waitForConnected(connectMs))
        return false;
    connection.write(showRequest);
    if (!connection.waitForBytesWritten(connectMs))
        return false;
    QDeadlineTimer deadline(replyMs);
    while (!connection.canReadLine() && connection.bytesAvailable() < requestLimit) {
        if (deadline.hasExpired() || !connection.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return connection.readLine(requestLimit) == shownReply;
}

void RunningCopy::listen(const QString& socket)
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socket)) {
        // Later launches on this folder then end without raising the window.
        qWarning("Brennovale cannot listen on %s: %s", qUtf8Printable(socket),
                 qUtf8Printable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = m_server->nextPendingConnection()) {
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            auto* idle = new QTimer(connection);
            idle->setSingleShot(true);
            connect(idle, &QTimer::timeout, connection, &QLocalSocket::abort);
            idle->start(idleMs);
            connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
                if (!connection->canReadLine()) {
                    if (connection->bytesAvailable() >= requestLimit)
                        connection->abort();
                    return;
                }
                const QByteArray line = connection->readLine(requestLimit);
                if (line == showRequest) {
                    connection->write(shownReply);
                    connection->flush();
                    emit showRequested();
                }
                connection->disconnectFromServer();
            });
        }
    });
}
