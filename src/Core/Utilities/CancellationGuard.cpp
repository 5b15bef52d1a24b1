#include "Core/Utilities/CancellationGuard.h"

#include <QMetaObject>

#include <mutex>

// Shared with the token's callback, which may run on another thread after the
// guard is gone; the mutex makes "still wanted" and "queue the action" one step.
struct CancellationGuard::Target {
    std::mutex mutex;
    QObject* context = nullptr;
    std::function<void()> action;
};

CancellationGuard::CancellationGuard(const CancellationToken& token, QObject* context, std::function<void()> action)
    : m_token(token)
    , m_target(std::make_shared<Target>())
{
    m_target->context = context;
    m_target->action = std::move(action);
    m_callback = m_token.onCancel([target = m_target] {
        std::lock_guard lock(target->mutex);
        // A queued call to a context deleted before it is delivered is dropped by Qt.
        if (target->context)
            QMetaObject::invokeMethod(target->context, target->action, Qt::QueuedConnection);
    });
}

CancellationGuard::~CancellationGuard()
{
    {
        std::lock_guard lock(m_target->mutex);
        m_target->context = nullptr;
    }
    if (m_callback != 0)
        m_token.removeCallback(m_callback);
}
