/*
 * Checks how times and dates become text: a running clock for positions in a recording, an
 * abbreviated date with or without the time, and a short month and day. The clock is tested
 * through both `DateText` and `Chunker`, which must agree. The date tests pass the locale and
 * nearly always the time zone explicitly, so the results do not depend on the settings of the
 * machine.
 */
#include "Core/Utilities/DateText.h"
#include "Knowledge/Chunking/Chunker.h"

#include <gtest/gtest.h>

namespace {

// Input in whole seconds and the expected ASCII text.
struct ClockCase {
    qint64 seconds;
    const char* text;
};

class ClockText : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockText, MinutesBelowAnHourHoursFromThenOn)
{
    EXPECT_EQ(DateText::clock(GetParam().seconds), QString::fromLatin1(GetParam().text));
    // The chunker hands out the same text: there is one clock in the program.
    EXPECT_EQ(Chunker::clock(GetParam().seconds), QString::fromLatin1(GetParam().text));
}

// The hour appears from 3600 s on and has no leading zero, while minutes and seconds always have
// two digits: 3725 = 3600 + 2 × 60 + 5 gives 1:02:05. Hours do not wrap into days, so 360000 s is
// 100:00:00, and a negative value is shown as 00:00.
INSTANTIATE_TEST_SUITE_P(Table, ClockText,
                         ::testing::Values(ClockCase{0, "00:00"}, ClockCase{59, "00:59"}, ClockCase{65, "01:05"},
                                           ClockCase{754, "12:34"}, ClockCase{3599, "59:59"},
                                           ClockCase{3600, "1:00:00"}, ClockCase{3725, "1:02:05"},
                                           ClockCase{86399, "23:59:59"}, ClockCase{37230, "10:20:30"},
                                           ClockCase{360000, "100:00:00"}, ClockCase{-5, "00:00"}),
                         [](const auto& info) {
                             // GoogleTest allows no minus sign in a test name, so -5 becomes
                             // "minus5s" and 65 becomes "65s".
                             const qint64 s = info.param.seconds;
                             return (s < 0 ? "minus" : "") + std::to_string(s < 0 ? -s : s) + "s";
                         });

// The shared sample time, 14:05:30 UTC. Its 30 seconds show that the short time drops them.
const QDateTime march3 = QDateTime(QDate(2026, 3, 3), QTime(14, 5, 30), Qt::UTC);

// The zone is an IANA name and the locale a Qt locale name; both are turned into objects inside
// the test.
struct DateCase {
    const char* name;
    const char* locale;
    const char* zone;
    DateText::Time time;
    const char* text; // UTF-8
};

class AbbreviatedDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(AbbreviatedDate, FollowsTheLocaleAndTheTimeZone)
{
    const DateCase& c = GetParam();
    // The instant stays the same in all rows, so differences come from the locale, the zone and
    // the choice of time style alone.
    EXPECT_EQ(DateText::abbreviatedDate(march3, c.time, QLocale(QString::fromLatin1(c.locale)),
                                        QTimeZone(QByteArray(c.zone))),
              QString::fromUtf8(c.text));
}

// The short time of recent CLDR data puts a narrow no-break space (U+202F)
// before "PM".
INSTANTIATE_TEST_SUITE_P(
    Table, AbbreviatedDate,
    ::testing::Values(DateCase{"usDate", "en_US", "UTC", DateText::Time::none, "Mar 3, 2026"},
                      DateCase{"usDateAndTime", "en_US", "UTC", DateText::Time::shortTime, "Mar 3, 2026, 2:05\u202fPM"},
                      DateCase{"britishDateAndTime", "en_GB", "UTC", DateText::Time::shortTime, "3 Mar 2026, 14:05"},
                      DateCase{"germanDate", "de_DE", "UTC", DateText::Time::none, "03.03.2026"},
                      // Dhaka is six hours ahead: the evening of the same day.
                      DateCase{"dhakaTime", "en_US", "Asia/Dhaka", DateText::Time::shortTime, "Mar 3, 2026, 8:05\u202fPM"},
                      // Los Angeles is eight hours behind in March before the clock change.
                      DateCase{"losAngelesTime", "en_US", "America/Los_Angeles", DateText::Time::shortTime,
                               "Mar 3, 2026, 6:05\u202fAM"},
                      DateCase{"banglaDate", "bn_BD", "UTC", DateText::Time::none, "৩ মার্চ, ২০২৬"},
                      DateCase{"cLocaleWritesUSEnglish", "C", "UTC", DateText::Time::none, "Mar 3, 2026"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AbbreviatedDate, LateEveningInUTCIsTheNextDayFurtherEast)
{
    // Dhaka is six hours ahead, so 23:30 on March 3 is already 05:30 on March 4 there. The date
    // has to be taken after the conversion to the zone.
    const QDateTime late(QDate(2026, 3, 3), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(DateText::abbreviatedDate(late, DateText::Time::none, QLocale(QStringLiteral("en_US")),
                                        QTimeZone("Asia/Dhaka")),
              QStringLiteral("Mar 4, 2026"));
    // An invalid date gives an empty string, not a placeholder or an error text.
    EXPECT_EQ(DateText::abbreviatedDate(QDateTime(), DateText::Time::none, QLocale(QStringLiteral("en_US"))), QString());
}

TEST(MonthDay, FollowsTheLocaleAndTheTimeZone)
{
    // Locale, zone and expected text. The Dhaka row stays on March 3, because 14:05 UTC is 20:05
    // there; the case that crosses midnight follows below.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"en_US", "UTC", "Mar 3"},
        {"en_GB", "UTC", "3 Mar"},
        {"de_DE", "UTC", "3. März"},
        {"en_US", "Asia/Dhaka", "Mar 3"},
        {"C", "UTC", "Mar 3"},
    };
    for (const auto& [locale, zone, text] : cases) {
        EXPECT_EQ(DateText::monthDay(march3, QLocale(QString::fromLatin1(locale)), QTimeZone(QByteArray(zone))),
                  QString::fromUtf8(text))
            << locale << " " << zone;
    }
    const QDateTime late(QDate(2026, 3, 3), QTime(23, 30), Qt::UTC);
    EXPECT_EQ(DateText::monthDay(late, QLocale(QStringLiteral("en_US")), QTimeZone("Asia/Dhaka")), QStringLiteral("Mar 4"));
    // An invalid date gives empty text here too, as with the abbreviated date.
    EXPECT_EQ(DateText::monthDay(QDateTime(), QLocale(QStringLiteral("en_US"))), QString());
}

} // namespace
