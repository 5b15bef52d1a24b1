/*
 * Checks how the age of a process is worked out from its process record, the time since boot and
 * the tick rate. The table test passes hand-made records to the calculation, so exact results can
 * be expected. The other test asks for the age of the running test program, where only a range and
 * an order are certain.
 */
#include "App/AppDelegate.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <optional>

namespace {

// A process record whose start time (field 22) is `startTicks`, behind a name.
QString record(const QString& name, const QString& startTicks)
{
    // The state `S` is field 3, after the process number and the name. The 18 numbers of the loop
    // fill fields 4 to 21, which puts `startTicks` at field 22.
    QStringList fields{QStringLiteral("S")};
    for (int i = 1; i < 19; ++i)
        fields.append(QString::number(i));
    fields.append(startTicks);
    fields.append(QStringLiteral("123456 789"));
    return QStringLiteral("4242 (") + name + QStringLiteral(") ") + fields.join(u' ') + u'\n';
}

TEST(StartupTimingTests, MillisecondsSinceTheStartInTheProcessRecord)
{
    struct Case {
        const char* what;
        QString stat;
        double secondsSinceBoot;
        long ticksPerSecond;
        std::optional<qint64> expected;
    };
    // The age is the time since boot less ticks divided by rate: 10.25 s - 1000 / 100 s = 250 ms.
    // The name `a) (b c` can only be passed over by looking for the last closing parenthesis. A
    // start at 900 / 100 = 9 s lies after 3 s and gives no value instead of a negative one.
    const std::vector<Case> cases{
        {"plain name", record(QStringLiteral("brennovale"), QStringLiteral("1000")), 10.25, 100, 250},
        {"cut toward zero", record(QStringLiteral("brennovale"), QStringLiteral("1000")), 10.0009, 100, 0},
        {"name with blanks and parentheses", record(QStringLiteral("a) (b c"), QStringLiteral("500")), 6.5, 100, 1500},
        {"other tick rate", record(QStringLiteral("x"), QStringLiteral("2500")), 3.0, 1000, 500},
        {"start time not a number", record(QStringLiteral("x"), QStringLiteral("soon")), 3.0, 100, std::nullopt},
        {"record cut short", QStringLiteral("4242 (x) S 1 2 3"), 3.0, 100, std::nullopt},
        {"no name", QStringLiteral("garbage"), 3.0, 100, std::nullopt},
        {"started after now", record(QStringLiteral("x"), QStringLiteral("900")), 3.0, 100, std::nullopt},
        {"no tick rate", record(QStringLiteral("x"), QStringLiteral("100")), 3.0, -1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppDelegate::millisecondsSinceStart(c.stat, c.secondsSinceBoot, c.ticksPerSecond), c.expected)
            << c.what;
}

TEST(StartupTimingTests, ThisProcessHasBeenRunningForAPlausibleTime)
{
    const std::optional<qint64> first = AppDelegate::millisecondsSinceProcessStart();
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(*first, 0);
    EXPECT_LT(*first, 3600LL * 1000); // a test program runs for minutes, not hours
    const std::optional<qint64> second = AppDelegate::millisecondsSinceProcessStart();
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(*second, *first);
}

} // namespace
