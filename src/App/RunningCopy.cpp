#include "App/RunningCopy.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray shownReply = QByteArrayLiteral("shown\n");
// Anything longer than the request is not ours.
constexpr qint64 requestLimit = 64;
// How long a later launch keeps trying a copy that holds the folder: a copy
// listens right after it took the lock, but a loaded machine may be slow to
// answer.
constexpr int handOverMs = 10000;
constexpr int connectMs = 1000;
constexpr int replyMs = 3000;
// A connection that says nothing is dropped after this long.
constexpr int idleMs = 5000;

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

RunningCopy::RunningCopy(const QString& dataFolder, QObject* parent)
    : QObject(parent)
{
    const QString socket = socketPath(dataFolder);
    auto lock = std::make_unique<QLockFile>(lockPath(dataFolder));
    // Never stale by age: the running copy holds its lock for days. A lock is
    // stale only when the process that wrote it is gone.
    lock->setStaleLockTime(0);

    const QDeadlineTimer deadline(handOverMs);
    for (;;) {
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            // A socket left by a killed copy would refuse the name.
            QLocalServer::removeServer(socket);
            listen(socket);
            return;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            // The folder cannot hold a lock (read-only, say): a copy that runs on
            // it anyway still answers on its socket.
            if (askToShow(socket)) {
                m_outcome = Outcome::handedOver;
                return;
            }
            listen(socket);
            return;
        }
        QString host;
        QString application;
        lock->getLockInfo(&m_holder, &host, &application);
        if (askToShow(socket)) {
            m_outcome = Outcome::handedOver;
            return;
        }
        if (deadline.hasExpired()) {
            m_outcome = Outcome::unreachable;
            return;
        }
        QThread::msleep(100);
    }
}

RunningCopy::~RunningCopy()
{
    if (m_server)
        m_server->close(); // removes the socket file
    // m_lock unlocks and removes the lock file.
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
