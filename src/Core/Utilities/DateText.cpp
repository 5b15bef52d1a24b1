#include "Core/Utilities/DateText.h"

#include "Core/Utilities/IcuLocale.h"

#include <unicode/udat.h>

#include <memory>

namespace DateText {

QString clock(qint64 seconds)
{
    const qint64 s = seconds < 0 ? 0 : seconds;
    const QLatin1Char zero('0');
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s % 3600 / 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
}

namespace {

struct FormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

} // namespace

QString abbreviatedDate(const QDateTime& date, Time time, const QLocale& locale, const QTimeZone& zone)
{
    if (!date.isValid())
        return {};
    const QByteArray localeID = icuLocaleID(locale);
    const QString zoneID = QString::fromLatin1(zone.isValid() ? zone.id() : QByteArrayLiteral("UTC"));
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UDateFormat, FormatCloser> format(
        udat_open(time == Time::shortTime ? UDAT_SHORT : UDAT_NONE, UDAT_MEDIUM, localeID.constData(),
                  reinterpret_cast<const UChar*>(zoneID.utf16()), int32_t(zoneID.size()), nullptr, 0, &error));
    if (U_FAILURE(error) || !format) {
        // No ICU data for the locale: Qt's short form still gives a readable date.
        const QDateTime local = date.toTimeZone(zone);
        return time == Time::shortTime ? locale.toString(local, QLocale::ShortFormat)
                                    : locale.toString(local.date(), QLocale::ShortFormat);
    }
    const UDate when = UDate(date.toMSecsSinceEpoch());
    QString text(64, Qt::Uninitialized);
    int32_t length = udat_format(format.get(), when, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
                                 nullptr, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        text.resize(length);
        length = udat_format(format.get(), when, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()), nullptr,
                             &error);
    }
    if (U_FAILURE(error))
        return {};
    text.resize(length);
    return text;
}

} // namespace DateText
