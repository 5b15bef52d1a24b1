#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QString>

// A stand-in for logind's inhibitor locks on the test session bus, from a bus
// connection of its own, so a call reaches it over the bus as it would reach
// logind: Inhibit hands out one end of a pipe, and the lock counts as released
// once every copy of that end is closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Request {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    FakeLogind();
    ~FakeLogind() override;

    // False when the service could not be registered (no session bus). Several
    // processes may want it at once: the constructor waits its turn for the name.
    bool isRegistered() const { return m_registered; }
    // The bus the code under test should call on.
    static QDBusConnection clientBus() { return QDBusConnection::sessionBus(); }

    QList<Request> requests() const { return m_requests; }
    // Locks handed out and not yet released.
    int heldLocks() const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    QList<Request> m_requests;
    QList<int> m_watched; // our ends of the pipes handed out
};
