#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFuture>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>

// Every wait in a test has a limit, and a wait that reaches it says what it
// waited for. The limits only bound a failing wait, so they are generous: a loaded
// machine running sanitised builds can take seconds for what is quick on a quiet
// one. (CTest's own time-out would end the test without saying where it hung.)

// Thrown by `await` when the task has not finished within its limit; gtest then
// reports the test as failed with this text.
class AwaitTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace AsyncTestDetail {

template <typename T>
struct Awaited {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    QEventLoop* loop = nullptr;
};

// Holds only shared state: after a time-out the task may still end later.
template <typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, std::shared_ptr<Awaited<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->result.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

} // namespace AsyncTestDetail

// Runs a coroutine to its end from a test, spinning the event loop meanwhile, and
// returns its result or rethrows its exception. Throws AwaitTimedOut, naming the
// caller's line, when the task has not ended within `limit`. (QCoro::waitFor never
// returns when the coroutine throws, nor when it hangs, so it is not used.)
template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(120),
        std::source_location where = std::source_location::current())
{
    auto state = std::make_shared<AsyncTestDetail::Awaited<T>>();
    auto running = AsyncTestDetail::runToEnd<T>(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        throw AwaitTimedOut(std::string("await at ") + where.file_name() + ":" + std::to_string(where.line()) +
                            ": the awaited task did not finish within " + std::to_string(limit.count()) + " ms");
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

// Spins the event loop until `done` holds or `limit` has passed; returns `done()`.
// Callers assert on the result, so a failure names the condition waited for.
// Events are processed at least once before the limit is looked at: a wait that
// begins late on a loaded machine (or with a short limit) still delivers what is
// already queued, so the answer never depends on when the wait began.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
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

// Blocks this thread, without running its events, until `future` has finished
// or `limit` has passed; returns whether it finished. For a thread that must
// block, such as a database job a test holds open (QFuture::waitForFinished has
// no limit).
template <typename T>
bool blockUntilFinished(const QFuture<T>& future, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const QDeadlineTimer deadline(limit);
    while (!future.isFinished()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}
