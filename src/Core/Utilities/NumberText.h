#pragma once

#include <QLocale>
#include <QString>

// Numbers as the user reads them: amounts of money from ICU's CLDR data (Qt
// formats a currency only in the locale's own currency), and confidences.
namespace NumberText {

// A fraction (0.87) in whole percent (87), cut off toward zero. A stored 0.29 is
// 28.999… once scaled, so a nudge far below one percent keeps it at 29.
qint64 wholePercent(double fraction);

// `value` in the currency `code` (ISO 4217, "USD") with `minFraction` to
// `maxFraction` fraction digits, in the locale's conventions ("$0.0125",
// "0,0125 $US"). Falls back to the code and a plain number without ICU data.
QString currency(double value, const QString& code, int minFraction, int maxFraction,
                 const QLocale& locale = QLocale());

// `value` with one fraction digit and a point, whatever the locale, rounded as
// C's "%.1f" rounds: the exact binary value, an exact tie to even (1.25 gives
// "1.2"; Qt's own conversion gives "1.3").
QString oneDecimal(double value);

} // namespace NumberText
