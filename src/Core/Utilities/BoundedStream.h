#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// The one bounded queue of the program: many producers, one consumer. A producer
// never blocks; when the queue is full the oldest element is dropped and `push`
// says so, so audio and speech events keep their newest N. A capacity of 0 means
// unbounded. The consumer either awaits `next()` from a coroutine (it resumes on
// its own thread's event loop) or blocks in `pop()` on a plain thread.
template <typename T>
class BoundedStream {
public:
    explicit BoundedStream(std::size_t capacity = 0)
        : m_capacity(capacity)
    {
    }
    BoundedStream(const BoundedStream&) = delete;
    BoundedStream& operator=(const BoundedStream&) = delete;

    // Appends a value; returns the number of old values dropped to make room (0 or 1).
    // A value pushed after finish() is discarded and counts as not dropped.
    std::size_t push(T value)
    {
        std::unique_lock lock(m_mutex);
        if (m_finished)
            return 0;
        std::size_t dropped = 0;
        if (m_capacity > 0 && m_items.size() >= m_capacity) {
            m_items.pop_front();
            dropped = 1;
        }
        m_items.push_back(std::move(value));
        wakeLocked(lock);
        return dropped;
    }

    // No more values: the consumer gets what is queued, then the end (nullopt).
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_finished = true;
        wakeLocked(lock);
    }

    bool isFinished() const
    {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }

    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    // Blocks until a value arrives or the stream ends.
    std::optional<T> pop()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_items.empty() || m_finished; });
        return takeLocked();
    }

    // Blocks at most `timeout`; nullopt on time-out or at the end.
    std::optional<T> popFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return !m_items.empty() || m_finished; });
        return takeLocked();
    }

    // Awaits the next value; nullopt once the stream has ended and is empty.
    QCoro::Task<std::optional<T>> next()
    {
        for (;;) {
            co_await ReadyAwaiter{this};
            std::lock_guard lock(m_mutex);
            if (!m_items.empty() || m_finished)
                co_return takeLocked();
        }
    }

private:
    // Suspends until a value or the end is there; resumes on the awaiting thread.
    struct ReadyAwaiter {
        BoundedStream* stream;
        bool await_ready() const
        {
            std::lock_guard lock(stream->m_mutex);
            return !stream->m_items.empty() || stream->m_finished;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            std::lock_guard lock(stream->m_mutex);
            if (!stream->m_items.empty() || stream->m_finished)
                return false;
            stream->m_waiter = handle;
            stream->m_waiterContext = new QObject(); // lives on the awaiting thread
            return true;
        }
        void await_resume() const noexcept {}
    };

    std::optional<T> takeLocked()
    {
        if (m_items.empty())
            return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    void wakeLocked(std::unique_lock<std::mutex>& lock)
    {
        auto waiter = m_waiter;
        QObject* context = m_waiterContext;
        m_waiter = {};
        m_waiterContext = nullptr;
        lock.unlock();
        m_changed.notify_all();
        if (waiter) {
            QMetaObject::invokeMethod(
                context,
                [waiter, context] {
                    context->deleteLater();
                    waiter.resume();
                },
                Qt::QueuedConnection);
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_items;
    std::size_t m_capacity;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
    QObject* m_waiterContext = nullptr;
};
