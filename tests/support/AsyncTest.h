#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// Runs a coroutine to its end from a test, spinning the event loop meanwhile, and
// returns its result or rethrows its exception. (QCoro::waitFor never returns
// when the coroutine throws, so it is not used.)
template <typename T>
T await(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                result.emplace(co_await std::move(inner));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Spins the event loop until `done` holds or `limit` has passed; returns `done()`.
// The limit only bounds a failing wait, so it is generous: a loaded machine
// running sanitised builds can take seconds for what is quick on a quiet one.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1); // leaves the CPU to the threads being waited for
    }
    return true;
}

inline bool spinUntil(const std::function<bool()>& done, int limitMs)
{
    return spinUntil(done, std::chrono::milliseconds(limitMs));
}

// Runs the event loop for `time`.
inline void spinFor(std::chrono::milliseconds time)
{
    spinUntil([] { return false; }, time);
}
