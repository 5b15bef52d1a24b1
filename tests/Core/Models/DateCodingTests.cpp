/*
 * Checks the text form in which dates are stored: UTC, fixed width, milliseconds and no zone
 * letter. Writing is strict and gives one form, while reading also takes other fraction lengths
 * and a trailing Z. Some tests run in a zone six hours from UTC, where a mix-up of local time and
 * UTC would shift the result.
 */
#include "Core/Models/DateCoding.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Runs the test body with the process in another time zone, to show that the
// stored text never depends on the machine's zone.
class InDhaka {
public:
    InDhaka()
        : m_old(qgetenv("TZ"))
    {
        qputenv("TZ", "Asia/Dhaka");
        // The C library keeps the zone it read earlier, so a changed TZ counts only after this
        // call.
        tzset();
    }
    ~InDhaka()
    {
        if (m_old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_old);
        tzset();
    }

private:
    QByteArray m_old;
};

const QDateTime halfSecondInto2025(QDate(2025, 1, 1), QTime(0, 0, 0, 500), Qt::UTC);

} // namespace

TEST(DateCoding, WritesFixedWidthUtcWithoutZoneLetter)
{
    InDhaka zone;
    EXPECT_EQ(DateCoding::string(halfSecondInto2025), "2025-01-01T00:00:00.500");
    // The same moment given in local (Dhaka, UTC+6) time is written the same way.
    EXPECT_EQ(DateCoding::string(halfSecondInto2025.toLocalTime()), "2025-01-01T00:00:00.500");
    // The year is padded to four digits; without that, 987 would sort after 2025.
    EXPECT_EQ(DateCoding::string(QDateTime(QDate(987, 3, 4), QTime(5, 6, 7, 8), Qt::UTC)), "0987-03-04T05:06:07.008");
}

TEST(DateCoding, ReadsItsOwnTextBackAsUtcInAnyZone)
{
    InDhaka zone;
    const auto parsed = DateCoding::date(u"2025-01-01T00:00:00.500");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, halfSecondInto2025);
    // Equal dates are equal moments, and this states the same in milliseconds, where a text read
    // as local time would be off by 21600000.
    EXPECT_EQ(parsed->toMSecsSinceEpoch(), halfSecondInto2025.toMSecsSinceEpoch());

    const QDateTime now = QDateTime::currentDateTime(); // local time
    const auto roundTrip = DateCoding::date(DateCoding::string(now));
    ASSERT_TRUE(roundTrip.has_value());
    EXPECT_EQ(roundTrip->toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
}

TEST(DateCoding, StoredTextsSortLikeTheirDates)
{
    const QDateTime a(QDate(2026, 9, 30), QTime(23, 59, 59, 999), Qt::UTC);
    // One millisecond later every field from the month down changes, to 2026-10-01T00:00:00.000.
    // Plain text comparison still orders the two because each field has a fixed width.
    const QDateTime b = a.addMSecs(1);
    EXPECT_LT(DateCoding::string(a), DateCoding::string(b));
}

TEST(DateCoding, AcceptsOtherFractionsAndAZoneLetter)
{
    EXPECT_EQ(DateCoding::date(u"2025-01-01T00:00:00"), QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(DateCoding::date(u"2025-01-01T00:00:00.5Z"), halfSecondInto2025);
    // Digits beyond the milliseconds are cut off, not rounded: .500999 gives 500, not 501.
    EXPECT_EQ(DateCoding::date(u"2025-01-01T00:00:00.500999"), halfSecondInto2025);
}

TEST(DateCoding, RejectsWhatIsNotADate)
{
    // Besides wrong ranges, this covers a dot without digits, a space in place of the T, a numeric
    // offset and a full-width digit 2, which Unicode also counts as a digit.
    for (const char* text : {"", "2025-01-01", "some words here", "2025-13-01T00:00:00.000", "2025-01-01T24:00:00.000",
                             "2025-01-01T00:00:00.", "2025-01-01 00:00:00.000", "2025-01-01T00:00:00.000+06:00",
                             "２025-01-01T00:00:00.000"}) {
        EXPECT_FALSE(DateCoding::date(QString::fromUtf8(text)).has_value()) << text;
    }
}
