// Every test program runs inside a QApplication, so coroutines that resume through
// the event loop (database calls, network replies) work as they do in the app.
#include <QApplication>
#include <gtest/gtest.h>

namespace {

// Inside scripts/with-test-services every real service a test needs is running,
// so a test that skips for want of one hides a fault: it fails instead. Listed
// after gtest's printer, so its OnTestEnd runs first (gtest calls the end events
// in reverse order) and the printer reports the test as failed, never with
// "[  SKIPPED ]", which CTest would count as a skip.
class SkipIsFailure : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        if (test.result()->Skipped())
            ADD_FAILURE() << "skipped inside the test services, where every service a test needs is running";
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Suites that need the X display ask for the xcb platform; without a display
    // (outside the test services) they draw offscreen and skip what needs X.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariable("BRENNOVALE_TEST_SESSION") == QLatin1String("1"))
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
    return RUN_ALL_TESTS();
}
