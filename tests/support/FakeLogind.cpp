/*
 * Answers Inhibit calls over the session bus with real pipe ends, and later reads from those pipes
 * which locks are still held. The constructor exports the object before it queues for the service
 * name, so the object is already in place when the name becomes its own. Inhibit keeps one end of
 * each pipe, heldLocks probes the kept ends, and the destructor closes them.
 */
#include "support/FakeLogind.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// Makes each connection name unique in the process, since connectToBus returns the existing
// connection when a name is reused.
int connectionCount = 0;
}

FakeLogind::FakeLogind()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                          QStringLiteral("fake-logind-%1").arg(++connectionCount)))
{
    if (!m_bus.isConnected()
        || !m_bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots))
        return;
    // Tests of several processes share the session bus: wait in line for the name.
    const QString name = QStringLiteral("org.freedesktop.login1");
    QDBusConnectionInterface* bus = m_bus.interface();
    bus->registerService(name, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    QDeadlineTimer deadline(30000);
    // Queueing leaves a current owner in place, so ownership is polled every 20 ms; after 30 s
    // without it, m_registered stays false.
    while (!deadline.hasExpired()) {
        if (bus->serviceOwner(name).value() == m_bus.baseService()) {
            m_registered = true;
            return;
        }
        QThread::msleep(20);
    }
}

FakeLogind::~FakeLogind()
{
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    m_bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(m_bus.name());
    for (int fd : m_watched)
        ::close(fd);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who, const QString& why,
                                            const QString& mode)
{
    m_requests.append({what, who, why, mode});
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    m_watched.append(ends[0]);
    QDBusUnixFileDescriptor handed(ends[1]); // a copy; ours is closed below
    ::close(ends[1]);
    return handed;
}

int FakeLogind::heldLocks() const
{
    int held = 0;
    for (int fd : m_watched) {
        // Nothing here writes to the pipe, so a zero-timeout poll returns 0 while a write end is
        // open. After the last one closes it reports POLLHUP, which needs no request in `events`,
        // and returns 1.
        pollfd probe{fd, POLLIN, 0};
        if (::poll(&probe, 1, 0) == 0)
            ++held; // no hang-up yet: a copy of the other end is still open
    }
    return held;
}
