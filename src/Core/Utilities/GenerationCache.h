#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// One value loaded on demand and kept for later callers (a project's vectors, its
// entities): loaded on first use and reused until invalidated.
//
// The value is an immutable shared record, so an invalidation never changes or
// frees it under a caller still using it. `invalidate` raises a generation: a load
// begun before it still answers the callers waiting on it but is not kept, so data
// written before the invalidation is never hidden behind an older load. Callers
// asking for a key while a load of it runs in the current generation wait for that
// load instead of reading again, so opening a project and searching it at once
// read it once. Safe to use from any thread with an event loop (a waiting caller
// resumes on its own thread).
template <typename Key, typename Value>
class GenerationCache {
public:
    using Pointer = std::shared_ptr<const Value>;
    struct Entry {
        Key key;
        Pointer value;
    };

    GenerationCache() = default;
    GenerationCache(const GenerationCache&) = delete;
    GenerationCache& operator=(const GenerationCache&) = delete;

    // The value held for `key`, or the one a running load of it gives, or else
    // what `load(key)` (a coroutine returning a Pointer) gives. A failed load is
    // thrown to every caller waiting on it and leaves the held value as it was.
    template <typename Load>
    QCoro::Task<Pointer> get(Key key, Load load)
    {
        const std::shared_ptr<State> state = m_state;
        std::shared_ptr<Pending> pending;
        bool loading = false;
        Pointer held;
        {
            std::lock_guard lock(state->mutex);
            if (state->held && state->held->key == key) {
                held = state->held->value;
            } else {
                for (const std::shared_ptr<Pending>& running : state->pending) {
                    if (running->key == key && running->generation == state->generation)
                        pending = running;
                }
                if (!pending) {
                    pending = std::make_shared<Pending>(key, state->generation);
                    pending->promise.start();
                    state->pending.push_back(pending);
                    loading = true;
                }
            }
        }
        if (held)
            co_return held;
        if (!loading) {
            QFuture<Pointer> future = pending->promise.future();
            if (!future.isFinished()) {
                QFutureWatcher<Pointer> watcher;
                watcher.setFuture(future);
                co_await qCoro(&watcher, &QFutureWatcherBase::finished);
            }
            co_return future.result(); // rethrows the load's error
        }

        std::exception_ptr failure;
        Pointer made;
        try {
            auto loading = load(key); // named: see SerialExecutor on temporaries in co_await
            Pointer loaded = co_await std::move(loading);
            made = std::move(loaded);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            Pointer replaced; // released after the lock
            std::lock_guard lock(state->mutex);
            std::erase(state->pending, pending);
            // An invalidation since the load began may stand for data this load
            // missed: such a load serves its own callers but is not kept.
            if (!failure && state->generation == pending->generation) {
                if (state->held)
                    replaced = std::move(state->held->value);
                state->held = Entry{std::move(key), made};
            }
        }
        if (failure) {
            pending->promise.setException(failure);
            pending->promise.finish();
            std::rethrow_exception(failure);
        }
        pending->promise.addResult(made);
        pending->promise.finish();
        co_return made;
    }

    // Raises the generation and drops the held value when `drops(key)` is true.
    template <typename Predicate>
    void invalidate(Predicate drops)
    {
        Pointer dropped; // released after the lock
        std::lock_guard lock(m_state->mutex);
        ++m_state->generation;
        if (m_state->held && drops(std::as_const(m_state->held->key))) {
            dropped = std::move(m_state->held->value);
            m_state->held.reset();
        }
    }

    // Runs `change(std::optional<Entry>& held)` under the lock and returns what it
    // returns; the entry it leaves is held from then on. With `raise` the
    // generation is raised first, so loads running now are not kept. A value it
    // replaces is released after the lock.
    template <typename Change>
    auto update(bool raise, Change change)
    {
        std::optional<Entry> before;
        std::lock_guard lock(m_state->mutex);
        if (raise)
            ++m_state->generation;
        before = m_state->held; // keeps the old value alive until after the lock
        return change(m_state->held);
    }

private:
    struct Pending {
        Pending(Key k, std::uint64_t g)
            : key(std::move(k))
            , generation(g)
        {
        }
        Key key;
        std::uint64_t generation;
        QPromise<Pointer> promise;
    };
    struct State {
        std::mutex mutex; // guards the values below, never held across work
        std::optional<Entry> held;
        std::uint64_t generation = 0;
        std::vector<std::shared_ptr<Pending>> pending;
    };

    // Shared with loads still running, which may finish after the cache is gone.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
