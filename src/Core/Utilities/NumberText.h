#pragma once

#include <QLocale>
#include <QString>

// Amounts of money as the user reads them, from ICU's CLDR data (Qt formats a
// currency only in the locale's own currency).
namespace NumberText {

// `value` in the currency `code` (ISO 4217, "USD") with `minFraction` to
// `maxFraction` fraction digits, in the locale's conventions ("$0.0125",
// "0,0125 $US"). Falls back to the code and a plain number without ICU data.
QString currency(double value, const QString& code, int minFraction, int maxFraction,
                 const QLocale& locale = QLocale());

} // namespace NumberText
