/*
 * Formats money through an ICU formatter opened for each call, and percentages and decimals by
 * plain arithmetic and the standard library. The currency path has two fallbacks, one when the
 * formatter cannot be set up and one when formatting itself fails.
 */
#include "Core/Utilities/NumberText.h"

#include "Core/Utilities/IcuLocale.h"

#include <unicode/unum.h>

#include <charconv>
#include <iterator>
#include <memory>

namespace NumberText {

namespace {
struct FormatCloser {
    void operator()(UNumberFormat* format) const { unum_close(format); }
};
} // namespace

qint64 wholePercent(double fraction)
{
    // 0.29 becomes 28.999…, then just over 29, and the cast gives 29; 0.2899 still gives 28.
    return static_cast<qint64>(fraction * 100 + 1e-9);
}

QString currency(double value, const QString& code, int minFraction, int maxFraction, const QLocale& locale)
{
    const QByteArray localeID = icuLocaleID(locale);
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UNumberFormat, FormatCloser> format(
        unum_open(UNUM_CURRENCY, nullptr, 0, localeID.constData(), nullptr, &error));
    if (!U_FAILURE(error) && format) {
        unum_setTextAttribute(format.get(), UNUM_CURRENCY_CODE, reinterpret_cast<const UChar*>(code.utf16()),
                              int32_t(code.size()), &error);
        // Set after the code, since choosing a currency can bring in its own digit count.
        unum_setAttribute(format.get(), UNUM_MIN_FRACTION_DIGITS, minFraction);
        unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, maxFraction);
    }
    if (U_FAILURE(error) || !format) {
        QString number = locale.toString(value, 'f', maxFraction);
        return code + u' ' + number;
    }
    QString text(64, Qt::Uninitialized);
    int32_t length = unum_formatDouble(format.get(), value, reinterpret_cast<UChar*>(text.data()),
                                       int32_t(text.size()), nullptr, &error);
    // On overflow ICU returns the length it needs, so the second attempt fits; the error is
    // cleared first because ICU calls do nothing when handed a failure code.
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        text.resize(length);
        length = unum_formatDouble(format.get(), value, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
                                   nullptr, &error);
    }
    if (U_FAILURE(error))
        return code + u' ' + locale.toString(value, 'f', maxFraction);
    text.resize(length);
    return text;
}

QString oneDecimal(double value)
{
    char text[64];
    // A huge value such as 1e300 does not fit in 64 characters and goes to Qt's conversion.
    const std::to_chars_result written = std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed, 1);
    return written.ec == std::errc() ? QString::fromLatin1(text, written.ptr - text) : QString::number(value, 'f', 1);
}

} // namespace NumberText
