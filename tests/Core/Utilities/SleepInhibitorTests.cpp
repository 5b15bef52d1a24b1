#include "Core/Utilities/SleepInhibitor.h"
#include "support/AsyncTest.h"
#include "support/FakeLogind.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace {

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!logind.isRegistered())
            GTEST_SKIP() << "no session bus to stand in for logind on";
    }
    FakeLogind logind;
};

TEST_F(SleepInhibitorTest, HoldsASleepAndIdleLockUntilReleased)
{
    auto inhibitor = SleepInhibitor::begin(QStringLiteral("Live meeting transcription"), FakeLogind::clientBus());
    ASSERT_TRUE(spinUntil([&] { return inhibitor->isHeld(); }));
    ASSERT_EQ(logind.requests().size(), 1);
    const FakeLogind::Request request = logind.requests()[0];
    EXPECT_EQ(request.what, QStringLiteral("sleep:idle"));
    EXPECT_EQ(request.who, QStringLiteral("Brennovale"));
    EXPECT_EQ(request.why, QStringLiteral("Live meeting transcription"));
    EXPECT_EQ(request.mode, QStringLiteral("block"));
    EXPECT_EQ(logind.heldLocks(), 1);

    inhibitor->release();
    EXPECT_FALSE(inhibitor->isHeld());
    EXPECT_EQ(logind.heldLocks(), 0);
}

TEST_F(SleepInhibitorTest, AReleaseBeforeTheAnswerClosesTheLateLock)
{
    auto inhibitor = SleepInhibitor::begin(QStringLiteral("Live meeting transcription"), FakeLogind::clientBus());
    inhibitor->release();
    ASSERT_TRUE(spinUntil([&] { return logind.requests().size() == 1; }));
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(inhibitor->isHeld());
    EXPECT_EQ(logind.heldLocks(), 0);
}

TEST_F(SleepInhibitorTest, DestroyingReleases)
{
    {
        auto inhibitor = SleepInhibitor::begin(QStringLiteral("Live meeting transcription"), FakeLogind::clientBus());
        ASSERT_TRUE(spinUntil([&] { return inhibitor->isHeld(); }));
    }
    EXPECT_EQ(logind.heldLocks(), 0);
}

TEST(SleepInhibitorWithoutLogind, IsSilentlyNotHeld)
{
    // A bus that is not there (as the system bus may not be).
    auto inhibitor = SleepInhibitor::begin(QStringLiteral("Live meeting transcription"),
                                           QDBusConnection(QStringLiteral("no such bus")));
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(inhibitor->isHeld());
    inhibitor->release();
    auto system = SleepInhibitor::begin(QStringLiteral("Live meeting transcription"));
    spinUntil([] { return false; }, 100);
    system->release();
}

} // namespace
