#pragma once

#include "Core/Utilities/OperationCancelled.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// The one cancellation type of the program. Copies share one state: whoever holds a
// copy can cancel, and work checks `isCancelled()` at its own checkpoints. Work that
// waits on something outside (a network reply, a socket) registers a callback that
// aborts it; callbacks run once, on the cancelling thread (CancellationGuard moves
// them to the thread of the object they act on).
class CancellationToken {
public:
    CancellationToken()
        : m_state(std::make_shared<State>())
    {
    }

    bool isCancelled() const { return m_state->cancelled.load(std::memory_order_acquire); }

    // A checkpoint: throws OperationCancelled once the token is cancelled.
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw OperationCancelled();
    }

    void cancel() const
    {
        std::map<int, std::function<void()>> callbacks;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->cancelled.exchange(true))
                return;
            callbacks.swap(m_state->callbacks);
        }
        for (auto& [id, callback] : callbacks)
            callback();
    }

    // Runs `callback` on cancellation, or at once when already cancelled.
    // Returns an id for removeCallback (0 when it already ran).
    int onCancel(std::function<void()> callback) const
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->cancelled.load()) {
                int id = ++m_state->nextID;
                m_state->callbacks.emplace(id, std::move(callback));
                return id;
            }
        }
        callback();
        return 0;
    }

    void removeCallback(int id) const
    {
        std::lock_guard lock(m_state->mutex);
        m_state->callbacks.erase(id);
    }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;
        std::map<int, std::function<void()>> callbacks;
        int nextID = 0;
    };
    std::shared_ptr<State> m_state;
};
