// Skips always: run only by check-skip-fails, never by the suite itself.
#include <gtest/gtest.h>

TEST(SkipProbe, AlwaysSkips)
{
    GTEST_SKIP() << "a test that skips, to prove that a skip fails the run inside the test services";
}
