/*
 * Exercises cancellation across threads: a sleep that a token can end early, the time limit of the
 * test helper `await`, and a guard that runs an action when its token is cancelled. The guard
 * tests fix where and when that action runs: on the thread of its context object, through the
 * event loop, and not after the guard is gone.
 */
#include "Core/Utilities/CancellableSleep.h"
#include "Core/Utilities/CancellationGuard.h"
#include "Core/Utilities/CancellationToken.h"
#include "support/AsyncTest.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(CancellableSleep, waitsAtLeastItsDuration)
{
    const auto started = Clock::now();
    await(cancellableSleep(120ms, CancellationToken()));
    EXPECT_GE(Clock::now() - started, 120ms);
}

TEST(CancellableSleep, endsAtOnceWhenCancelledFromAnotherThread)
{
    CancellationToken token;
    // The lambda holds a copy of the token, yet cancelling it ends the sleep that uses the
    // original: copies share one state.
    std::thread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    const auto started = Clock::now();
    EXPECT_THROW(await(cancellableSleep(60s, token)), OperationCancelled);
    EXPECT_LT(Clock::now() - started, 30s); // long before the sleep's end
    // A `std::thread` that is still joinable when destroyed terminates the program.
    canceller.join();
}

TEST(CancellableSleep, alreadyCancelledDoesNotWait)
{
    CancellationToken token;
    token.cancel();
    const auto started = Clock::now();
    EXPECT_THROW(await(cancellableSleep(60s, token)), OperationCancelled);
    EXPECT_LT(Clock::now() - started, 30s); // long before the sleep's end
}

// A test's wait has a limit: a task that does not end fails the test there,
// naming the line that waited, instead of hanging until CTest's time-out.
TEST(Await, aTaskThatDoesNotEndInTimeFailsNamingTheLine)
{
    try {
        await(cancellableSleep(60s, CancellationToken()), 200ms);
        ADD_FAILURE() << "await returned";
    } catch (const AwaitTimedOut& timedOut) {
        EXPECT_NE(std::string(timedOut.what()).find("CancellationTests.cpp:"), std::string::npos) << timedOut.what();
    }
}

TEST(CancellationGuard, runsTheActionOnTheContextsThread)
{
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    CancellationToken token;
    // Written on the worker thread and polled from the test's thread, hence atomic.
    std::atomic<QThread*> ranOn{nullptr};
    std::optional<CancellationGuard> guard;
    // Builds the guard on the context's own thread. The blocking call returns once the guard
    // exists, so the cancel below cannot come too early, and the captured references stay valid
    // throughout.
    QMetaObject::invokeMethod(
        &context, [&] { guard.emplace(token, &context, [&] { ranOn = QThread::currentThread(); }); },
        Qt::BlockingQueuedConnection);

    token.cancel(); // from the test's thread

    // The action arrives asynchronously, so the test polls, with a limit that turns a lost
    // callback into a failure instead of a hang.
    const auto deadline = Clock::now() + 5s;
    while (!ranOn && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ranOn.load(), &worker);
    // The guard is destroyed on the thread that created it, while that thread's event loop still
    // runs.
    QMetaObject::invokeMethod(&context, [&] { guard.reset(); }, Qt::BlockingQueuedConnection);
    context.moveToThread(nullptr);
    worker.quit();
    // A `QThread` must have finished before its object is destroyed.
    EXPECT_TRUE(worker.wait(QDeadlineTimer(std::chrono::seconds(30)))) << "the worker thread did not end";
}

TEST(CancellationGuard, doesNothingOnceDestroyed)
{
    CancellationToken token;
    QObject context;
    bool ran = false;
    {
        CancellationGuard guard(token, &context, [&] { ran = true; });
    }
    token.cancel();
    // Gives a wrongly queued action its chance to run; without this turn of the loop the check
    // below would prove little.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(CancellationGuard, cancelledBeforehandRunsOnTheNextEventLoopTurn)
{
    CancellationToken token;
    token.cancel();
    QObject context;
    bool ran = false;
    CancellationGuard guard(token, &context, [&] { ran = true; });
    EXPECT_FALSE(ran); // never inside the constructor, where the caller is not ready for it
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

} // namespace
