// Every test program runs inside a QApplication, so coroutines that resume through
// the event loop (database calls, network replies) work as they do in the app.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // Suites that need the X display ask for the xcb platform; without a display
    // (outside the test services) they draw offscreen and skip what needs X.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // Inside scripts/with-test-services every real service a test needs is running,
    // so a test that skips for want of one hides a fault: count it as failed.
    const auto* unit = ::testing::UnitTest::GetInstance();
    if (result == 0 && qEnvironmentVariable("BRENNOVALE_TEST_SESSION") == QLatin1String("1")
        && unit->skipped_test_count() > 0) {
        std::fprintf(stderr, "%d test(s) skipped inside the test services: counted as failed\n",
                     unit->skipped_test_count());
        result = 1;
    }
    return result;
}
