/*
 * Writes a time as fixed-width UTC text with milliseconds and parses such text back. The parser
 * checks the separators, then the digit fields, then an optional fraction and "Z", and leaves the
 * calendar and clock ranges to QDate and QTime at the end.
 */
#include "Core/Models/DateCoding.h"

#include <QTimeZone>

namespace DateCoding {

QString string(const QDateTime& date)
{
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Built by hand: fixed width, no locale, and much cheaper than a format string.
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(t.msec(), 3, 10, QLatin1Char('0'));
}

bool isStorable(const QDateTime& date)
{
    if (!date.isValid())
        return false;
    // The year counts after conversion to UTC: 9999-12-31 23:30 at one hour behind UTC is already
    // in year 10000.
    const int year = date.toUTC().date().year();
    return year >= 1 && year <= 9999;
}

namespace {

// Accepts only the ASCII digits, so no sign or space; out is written only on success.
bool digits(QStringView text, qsizetype from, qsizetype count, int& out)
{
    if (from + count > text.size())
        return false;
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    out = value;
    return true;
}

} // namespace

std::optional<QDateTime> date(QStringView text)
{
    int year, month, day, hour, minute, second;
    // The length test comes first, so the fixed positions after it can be read.
    if (text.size() < 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':'
        || text[16] != u':')
        return std::nullopt;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day)
        || !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
        return std::nullopt;

    qsizetype position = 19;
    int millis = 0;
    if (position < text.size() && text[position] == u'.') {
        ++position;
        int fractionDigits = 0;
        while (position < text.size() && text[position] >= u'0' && text[position] <= u'9') {
            // Further digits are counted but cut off, not rounded: ".1239" gives 123 ms.
            if (fractionDigits < 3)
                millis = millis * 10 + (text[position].unicode() - u'0');
            ++fractionDigits;
            ++position;
        }
        if (fractionDigits == 0 || fractionDigits > 9)
            return std::nullopt;
        // Scales a short fraction up to milliseconds: ".5" goes from 5 to 50 to 500.
        for (int i = fractionDigits; i < 3; ++i)
            millis *= 10;
    }
    if (position < text.size() && text[position] == u'Z')
        ++position;
    // Leftover text, such as an offset like "+02:00", rejects the whole value.
    if (position != text.size())
        return std::nullopt;

    const QDate d(year, month, day);
    const QTime t(hour, minute, second, millis);
    // Catches well-formed but impossible values, such as February 30 or hour 24.
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return QDateTime(d, t, Qt::UTC);
}

} // namespace DateCoding
