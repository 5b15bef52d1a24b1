#pragma once

#include "Core/Utilities/CancellationToken.h"

#include <QObject>

#include <functional>
#include <memory>

// While it lives, a cancellation of `token` runs `action` on the thread of
// `context` (queued through its event loop), whatever thread cancels. Qt objects
// such as a QNetworkReply or a QTimer may only be touched on their own thread, and
// the token's own callbacks run on the cancelling thread.
//
// Once the guard is destroyed the action never runs, even when a cancellation is
// in flight on another thread at that moment. Create and destroy the guard on
// `context`'s thread, and keep `context` alive for the guard's lifetime.
class CancellationGuard {
public:
    CancellationGuard(const CancellationToken& token, QObject* context, std::function<void()> action);
    ~CancellationGuard();

    CancellationGuard(const CancellationGuard&) = delete;
    CancellationGuard& operator=(const CancellationGuard&) = delete;

private:
    struct Target;
    CancellationToken m_token;
    std::shared_ptr<Target> m_target;
    int m_callback = 0;
};
