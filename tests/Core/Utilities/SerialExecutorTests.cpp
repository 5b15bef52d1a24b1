#include "Core/Utilities/BoundedStream.h"
#include "Core/Utilities/SerialExecutor.h"
#include "support/AsyncTest.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(SerialExecutor, RunsJobsOneAtATimeInOrderOnItsOwnThread)
{
    SerialExecutor executor(QStringLiteral("test.executor"));
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        executor.post([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    executor.drain();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);

    const auto caller = std::this_thread::get_id();
    const auto worker = await(executor.run([] { return std::this_thread::get_id(); }));
    EXPECT_NE(worker, caller);
}

TEST(SerialExecutor, AwaitedJobsResumeOnTheCallerWithResultOrError)
{
    SerialExecutor executor(QStringLiteral("test.executor"));
    QThread* caller = QThread::currentThread();
    auto task = [&]() -> QCoro::Task<QString> {
        const int value = co_await executor.run([] { return 41 + 1; });
        EXPECT_EQ(QThread::currentThread(), caller);
        try {
            co_await executor.run([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& error) {
            co_return QString::number(value) + QString::fromUtf8(error.what());
        }
        co_return QString();
    };
    EXPECT_EQ(await(task()), "42boom");
}

TEST(SerialExecutor, ResultsAreMovedNotCopied)
{
    struct MoveOnlyCounter {
        std::unique_ptr<int> value;
    };
    SerialExecutor executor(QStringLiteral("test.executor"));
    auto result = await(executor.run([] { return MoveOnlyCounter{std::make_unique<int>(7)}; }));
    ASSERT_TRUE(result.value);
    EXPECT_EQ(*result.value, 7);
}

TEST(BoundedStream, KeepsTheNewestAndCountsDrops)
{
    BoundedStream<int> stream(3);
    std::size_t dropped = 0;
    for (int i = 1; i <= 5; ++i)
        dropped += stream.push(i);
    EXPECT_EQ(dropped, 2u);
    stream.finish();
    EXPECT_EQ(stream.push(6), 0u) << "a finished stream takes nothing";
    std::vector<int> got;
    while (auto v = stream.pop())
        got.push_back(*v);
    EXPECT_EQ(got, (std::vector<int>{3, 4, 5}));
}

TEST(BoundedStream, AwaitingConsumerGetsValuesFromAnotherThreadThenTheEnd)
{
    BoundedStream<int> stream; // unbounded
    QThread* caller = QThread::currentThread();
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            stream.push(i);
        stream.finish();
    });
    auto consume = [&]() -> QCoro::Task<long> {
        long sum = 0;
        int expected = 0;
        while (auto value = co_await stream.next()) {
            EXPECT_EQ(*value, expected++);
            EXPECT_EQ(QThread::currentThread(), caller);
            sum += *value;
        }
        co_return sum;
    };
    EXPECT_EQ(await(consume()), 999L * 1000 / 2);
    producer.join();
}

TEST(BoundedStream, PopForTimesOut)
{
    BoundedStream<int> stream(1);
    EXPECT_FALSE(stream.popFor(std::chrono::milliseconds(10)).has_value());
    stream.push(1);
    EXPECT_EQ(stream.popFor(std::chrono::milliseconds(10)), 1);
}
