#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <memory>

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

// The abbreviated month and the day of the month as the locale writes them
// ("Mar 3", "3. März"), in the given time zone.
QString monthDay(const QDateTime& date, const QLocale& locale = QLocale(),
                 const QTimeZone& zone = QTimeZone::systemTimeZone());

// The time of day as hour, minute and second in the locale's own medium style
// ("2:05:09 PM", "14:05:09"), in the given time zone. One formatter serves many
// times: opening one costs far more than formatting with it.
class TimeOfDay {
public:
    explicit TimeOfDay(const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone());
    QString format(const QDateTime& date) const;

private:
    std::shared_ptr<void> m_format; // UDateFormat, or none without ICU data
    QLocale m_locale;
    QTimeZone m_zone;
};

} // namespace DateText
