#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

// Times and dates as the user reads them. One place for each text, so the
// transcript, the record texts, the prompts and the meeting list agree.
namespace DateText {

// A time offset within a meeting in whole seconds: "%02d:%02d" below one hour
// (65 gives "01:05"), "%d:%02d:%02d" from one hour on (3725 gives "1:02:05").
// A negative offset reads as 0.
QString clock(qint64 seconds);

enum class Time {
    none,  // the date alone: "Mar 3, 2026"
    shortTime // the date and a short time: "Mar 3, 2026, 2:05 PM"
};

// The abbreviated (medium) date style of the locale, as the locale's own
// conventions write it (CLDR data through ICU), in the given time zone. The
// defaults are the user's locale and time zone.
QString abbreviatedDate(const QDateTime& date, Time time = Time::none, const QLocale& locale = QLocale(),
                        const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace DateText
