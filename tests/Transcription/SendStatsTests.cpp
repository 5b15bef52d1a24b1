/*
 * Checks the counters that describe how audio chunks are produced and sent, and the one-line text
 * made from them. One side calls recordProduced, the other recordSent or recordSendError, and
 * snapshot() returns the totals so far; the last test runs both sides at once.
 */
#include "Transcription/SendStats.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = SendStats::Clock;

TEST(SendStats, CountsBacklogDropsAndCaptureGaps)
{
    SendStats stats;
    // Measured against a default time point, the first chunk would show a gap of 3,600,000 ms.
    const auto start = Clock::time_point{} + 1h;
    stats.recordProduced(false, start);
    EXPECT_EQ(stats.snapshot().maxProducerGapMs, 0); // the first chunk has no gap

    stats.recordProduced(false, start + 100ms);
    stats.recordProduced(false, start + 304ms);
    stats.recordProduced(false, start + 304ms); // cut from the same buffer
    stats.recordProduced(false, start + 404ms);
    auto s = stats.snapshot();
    EXPECT_EQ(s.produced, 5);
    EXPECT_EQ(s.maxBacklog, 5);
    // The widest step between two chunks is 304 - 100 = 204 ms. The two chunks at 304 ms are 0 ms
    // apart and do not hide it.
    EXPECT_DOUBLE_EQ(s.maxProducerGapMs, 204);

    stats.recordSent(10);
    stats.recordSent(10);
    stats.recordProduced(true, start + 504ms); // dropped: backlog stays at 3
    s = stats.snapshot();
    EXPECT_EQ(s.produced, 6);
    EXPECT_EQ(s.dropped, 1);
    EXPECT_EQ(s.sent, 2);
    EXPECT_EQ(s.maxBacklog, 5);
}

TEST(SendStats, SlowSendsAreThoseAbove250Milliseconds)
{
    const struct {
        double ms;
        qint64 slow;
    } cases[] = {{0.5, 0}, {250.0, 0}, {250.5, 1}, {1200, 1}};
    for (const auto& c : cases) {
        SendStats stats;
        stats.recordSent(c.ms);
        const auto s = stats.snapshot();
        EXPECT_EQ(s.slowSends, c.slow) << c.ms;
        EXPECT_EQ(s.maxSendMs, c.ms);
        EXPECT_EQ(s.sent, 1);
    }
}

TEST(SendStats, DescriptionIsTheDiagnosticsLine)
{
    // Milliseconds are cut off, not rounded, so 312.9 prints as 312 and 99.9 below as 99.
    SendStats::Snapshot s{600, 598, 0, 3, 1, 312.9, 104.2, 0};
    EXPECT_EQ(s.description(),
              "produced=600 sent=598 dropped=0 maxBacklog=3 slowSends(>250ms)=1 maxSend=312ms maxCaptureGap=104ms");
    EXPECT_EQ(SendStats::Snapshot{}.description(),
              "produced=0 sent=0 dropped=0 maxBacklog=0 slowSends(>250ms)=0 maxSend=0ms maxCaptureGap=0ms");
    SendStats::Snapshot quick{};
    quick.maxSendMs = 99.9;
    EXPECT_TRUE(quick.description().contains("maxSend=99ms"));

    // A lane whose sends keep failing shows it.
    SendStats stats;
    stats.recordSendError();
    stats.recordSendError();
    // The sendErrors part appears only when there are errors, which is why the lines above end at
    // maxCaptureGap.
    EXPECT_TRUE(stats.snapshot().description().endsWith(" maxCaptureGap=0ms sendErrors=2"));
}

TEST(SendStats, TwoWritersLoseNoCount)
{
    SendStats stats;
    constexpr int perThread = 20000;
    std::thread producer([&] {
        for (int i = 0; i < perThread; ++i)
            stats.recordProduced(i % 10 == 0);
    });
    std::thread sender([&] {
        for (int i = 0; i < perThread; ++i)
            stats.recordSent(1);
    });
    producer.join();
    sender.join();
    const auto s = stats.snapshot();
    EXPECT_EQ(s.produced, perThread);
    // One chunk in ten is marked dropped, 2000 of 20000, and dropped chunks still count as
    // produced.
    EXPECT_EQ(s.dropped, perThread / 10);
    EXPECT_EQ(s.sent, perThread);
}

} // namespace
