/*
 * Asks logind over D-Bus for a sleep lock and holds the file descriptor that comes back. An
 * inhibitor is returned at once, holding nothing yet, and the reply handler fills in the
 * descriptor later. Both share one State object, so the answer may arrive after the inhibitor is
 * gone.
 */
#include "Core/Utilities/SleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

namespace {
// Debug messages are off at this level, so a missing bus or a refusal leaves no trace unless the
// category is enabled.
Q_LOGGING_CATEGORY(lcInhibitor, "com.brennovale.app.Session", QtInfoMsg)
}

struct SleepInhibitor::State {
    QDBusUnixFileDescriptor lock; // closed when reset
    bool released = false;
};

SleepInhibitor::SleepInhibitor()
    : m_state(std::make_shared<State>())
{
}

SleepInhibitor::~SleepInhibitor() { release(); }

std::shared_ptr<SleepInhibitor> SleepInhibitor::begin(const QString& reason)
{
    return begin(reason, QDBusConnection::systemBus());
}

std::shared_ptr<SleepInhibitor> SleepInhibitor::begin(const QString& reason, const QDBusConnection& bus)
{
    // std::make_shared cannot reach the private constructor.
    std::shared_ptr<SleepInhibitor> inhibitor(new SleepInhibitor());
    if (!bus.isConnected()) {
        qCDebug(lcInhibitor, "No system bus: the computer may sleep during the meeting");
        return inhibitor;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Brennovale") << reason << QStringLiteral("block");

    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // Captures the state, not the inhibitor: a pending call must not keep the inhibitor alive, or
    // dropping its last pointer would not release it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [state = inhibitor->m_state](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         {
                             // The inner block ends this copy of the reply before the watcher's
                             // own copy is replaced below.
                             const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                             if (reply.isError()) {
                                 qCDebug(lcInhibitor, "No sleep inhibitor: %s",
                                         qUtf8Printable(reply.error().message()));
                                 return;
                             }
                             // A release that came first wins: the descriptor closes with the reply.
                             if (!state->released)
                                 state->lock = reply.value();
                         }
                         // The reply holds a copy of the descriptor too: let it go now, so
                         // a release takes effect at once, not when the watcher is deleted.
                         static_cast<QDBusPendingCall&>(*finished) = QDBusPendingCall::fromCompletedCall(QDBusMessage());
                     });
    return inhibitor;
}

void SleepInhibitor::release()
{
    // Not set back anywhere, so a released inhibitor stays released; a new lock takes a new begin.
    // Releasing twice changes nothing.
    m_state->released = true;
    m_state->lock = QDBusUnixFileDescriptor();
}

// Also false while logind's answer is still on its way.
bool SleepInhibitor::isHeld() const { return m_state->lock.isValid(); }
