#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

// The one actor pattern of the program: a named thread that runs submitted jobs one
// at a time, in the order they were submitted. State owned by an actor is touched
// only from its jobs, so it needs no further locking.
//
// Callers on a thread with an event loop `co_await run(...)`; the coroutine resumes
// on the caller's thread. Callers that must not wait (audio threads) use `post`.
//
// Inside a coroutine, name a capturing lambda before awaiting it:
//     auto job = [text] { ... };  co_await executor.run(job);
// GCC 12 destroys a temporary written inside a co_await expression twice (the
// same goes for braced lists), which frees captured values twice.
class SerialExecutor {
public:
    explicit SerialExecutor(QString name);
    ~SerialExecutor(); // runs the jobs still queued, then joins the thread

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queue a job and return at once; the job's exceptions are swallowed.
    void post(std::function<void()> job);

    // Queue a job; the future finishes with its result or its exception.
    template <typename F>
    auto submit(F&& job) -> QFuture<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        post([promise, job = std::forward<F>(job)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                } else {
                    promise->addResult(job());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Queue a job and await it from a coroutine. The result is moved, not copied,
    // so large results (vector matrices) cost nothing extra.
    template <typename F>
    auto run(F&& job) -> QCoro::Task<std::invoke_result_t<F>>
    {
        return awaitFuture(submit(std::forward<F>(job)));
    }

    // Wait until every job queued before this call has run (tests, shutdown).
    void drain();

    bool isCurrentThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    template <typename R>
    static QCoro::Task<R> awaitFuture(QFuture<R> future)
    {
        if (!future.isFinished()) {
            QFutureWatcher<R> watcher;
            watcher.setFuture(future);
            co_await qCoro(&watcher, &QFutureWatcherBase::finished);
        }
        if constexpr (std::is_void_v<R>) {
            future.waitForFinished(); // rethrows the job's exception
        } else {
            co_return future.takeResult(); // rethrows the job's exception
        }
    }

    // Runs `job` on `pool` (not an actor: jobs run side by side) and resumes the
    // caller on its own thread with the result, or the job's exception as thrown.
    template <typename F>
    static auto onPool(QThreadPool& pool, F job) -> QCoro::Task<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        pool.start([promise, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<R>)
                    job();
                else
                    promise->addResult(job());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return awaitFuture(std::move(future));
    }

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};
