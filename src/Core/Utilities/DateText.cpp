/*
 * Turns second counts and QDateTime values into display text, leaving the locale-dependent layouts
 * to ICU. An ICU formatter is opened for one locale and time zone, then formatWith renders the
 * instant through it. The date functions open and close a formatter within each call, while
 * TimeOfDay keeps its own for repeated use. An invalid date gives an empty string, and where no
 * formatter can be opened, Qt's QLocale writes the text instead.
 */
#include "Core/Utilities/DateText.h"

#include "Core/Utilities/IcuLocale.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>

#include <memory>

namespace DateText {

QString clock(qint64 seconds)
{
    const qint64 s = seconds < 0 ? 0 : seconds;
    const QLatin1Char zero('0');
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
    // The hours are not padded and may grow past two digits; 7384 leaves 184 seconds after 2
    // hours, so it reads "2:03:04".
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s % 3600 / 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
}

namespace {

struct FormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

// Only the instant of `date` counts here: the time zone shown is the one `format` was opened with,
// not the one `date` carries. Returns an empty string when ICU fails.
QString formatWith(const UDateFormat* format, const QDateTime& date)
{
    UErrorCode error = U_ZERO_ERROR;
    const UDate when = UDate(date.toMSecsSinceEpoch());
    QString text(64, Qt::Uninitialized);
    int32_t length = udat_format(format, when, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
                                 nullptr, &error);
    // On overflow ICU still reports the length it needs, so a second call with a buffer of that
    // size suffices. The error must be reset first, because ICU functions do nothing when handed a
    // failure code.
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        text.resize(length);
        length = udat_format(format, when, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()), nullptr,
                             &error);
    }
    if (U_FAILURE(error))
        return {};
    // Cuts off the uninitialized rest of the buffer: a 12-unit text leaves 52 of the 64 units
    // unwritten.
    text.resize(length);
    return text;
}

// The caller owns the returned formatter and must close it; null means ICU could not open one. An
// invalid zone is replaced by UTC.
UDateFormat* openFormat(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const QLocale& locale,
                        const QTimeZone& zone)
{
    const QByteArray localeID = icuLocaleID(locale);
    const QString zoneID = QString::fromLatin1(zone.isValid() ? zone.id() : QByteArrayLiteral("UTC"));
    UErrorCode error = U_ZERO_ERROR;
    UDateFormat* format = udat_open(timeStyle, dateStyle, localeID.constData(),
                                    reinterpret_cast<const UChar*>(zoneID.utf16()), int32_t(zoneID.size()),
                                    nullptr, 0, &error);
    if (U_FAILURE(error)) {
        if (format)
            udat_close(format);
        return nullptr;
    }
    return format;
}

} // namespace

QString abbreviatedDate(const QDateTime& date, Time time, const QLocale& locale, const QTimeZone& zone)
{
    if (!date.isValid())
        return {};
    std::unique_ptr<UDateFormat, FormatCloser> format(
        openFormat(time == Time::shortTime ? UDAT_SHORT : UDAT_NONE, UDAT_MEDIUM, locale, zone));
    if (!format) {
        // No ICU data for the locale: Qt's short form still gives a readable date.
        const QDateTime local = date.toTimeZone(zone);
        return time == Time::shortTime ? locale.toString(local, QLocale::ShortFormat)
                                    : locale.toString(local.date(), QLocale::ShortFormat);
    }
    return formatWith(format.get(), date);
}

QString monthDay(const QDateTime& date, const QLocale& locale, const QTimeZone& zone)
{
    if (!date.isValid())
        return {};
    const QByteArray localeID = icuLocaleID(locale);
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UDateTimePatternGenerator, decltype(&udatpg_close)> generator(
        udatpg_open(localeID.constData(), &error), &udatpg_close);
    // The skeleton names only the wanted fields; the generator picks their order and punctuation
    // for the locale.
    const QString skeleton = QStringLiteral("MMMd");
    QString pattern(64, Qt::Uninitialized);
    int32_t length = 0;
    if (U_SUCCESS(error)) {
        length = udatpg_getBestPattern(generator.get(), reinterpret_cast<const UChar*>(skeleton.utf16()),
                                       int32_t(skeleton.size()), reinterpret_cast<UChar*>(pattern.data()),
                                       int32_t(pattern.size()), &error);
    }
    std::unique_ptr<UDateFormat, FormatCloser> format;
    // A pattern longer than the 64-unit buffer sets an overflow error, so it ends in the fallback
    // below rather than in a retry.
    if (U_SUCCESS(error) && length <= pattern.size()) {
        pattern.resize(length);
        const QString zoneID = QString::fromLatin1(zone.isValid() ? zone.id() : QByteArrayLiteral("UTC"));
        format.reset(udat_open(UDAT_PATTERN, UDAT_PATTERN, localeID.constData(),
                               reinterpret_cast<const UChar*>(zoneID.utf16()), int32_t(zoneID.size()),
                               reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()), &error));
    }
    // Reached with no formatter if any ICU step above failed, since `error` carries through them
    // all. The fallback keeps the locale's month name but fixes the order as month, then day.
    if (!format || U_FAILURE(error))
        return locale.toString(date.toTimeZone(zone).date(), QStringLiteral("MMM d"));
    return formatWith(format.get(), date);
}

TimeOfDay::TimeOfDay(const QLocale& locale, const QTimeZone& zone)
    : m_locale(locale)
    , m_zone(zone)
{
    // Copies of a TimeOfDay share this formatter, and the last one to go closes it. If opening
    // fails, m_format stays empty and format() uses Qt's long time style.
    if (UDateFormat* format = openFormat(UDAT_MEDIUM, UDAT_NONE, locale, zone))
        m_format = std::shared_ptr<void>(format, [](void* f) { udat_close(static_cast<UDateFormat*>(f)); });
}

QString TimeOfDay::format(const QDateTime& date) const
{
    if (!date.isValid())
        return {};
    if (!m_format)
        return m_locale.toString(date.toTimeZone(m_zone).time(), QLocale::LongFormat);
    return formatWith(static_cast<const UDateFormat*>(m_format.get()), date);
}

} // namespace DateText
