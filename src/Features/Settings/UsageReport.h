#pragma once

#include "Features/Settings/UsagePrices.h"
#include "Persistence/Repositories/UsageMeter.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <vector>

// The texts and sums of the usage report, apart from its page.
namespace UsageReport {

enum class Period { month, days30, all };

// "This month", "Last 30 days", "All time".
QString title(Period period);

// The lower bound of the period at `now`: the first instant of the current
// calendar month in `zone`, exactly 2,592,000 s back, or none (all time).
std::optional<QDateTime> since(Period period, const QDateTime& now = QDateTime::currentDateTimeUtc(),
                               const QTimeZone& zone = QTimeZone::systemTimeZone());

// "Deepgram" speech rows: minutes with one fraction digit and " min"; other rows:
// "12 req · 3,400 in", plus " · 800 out" when there are output tokens.
QString amountText(const UsageMeter::Row& row, const QLocale& locale = QLocale());
// The purpose's label, then "OpenAI" or "Deepgram", " · " and the model.
QString purposeLine(const UsageMeter::Row& row);
QString serviceLine(const UsageMeter::Row& row);

// A row's cost: US dollars with 2 to 4 fraction digits; the total with exactly 2.
QString costText(double cost, const QLocale& locale = QLocale());
QString totalText(double total, const QLocale& locale = QLocale());

// The sum of the costs the rows have; none when no row has one (which is not 0).
std::optional<double> total(const std::vector<UsageMeter::Row>& rows, const UsagePrices& prices);

// The price keys offered for entry: those of the rows and those already priced,
// each once, in ascending order.
QStringList priceKeys(const std::vector<UsageMeter::Row>& rows, const UsagePrices& prices);

// A price row's name: the key's part after the first ":" (the whole key without one).
QString priceLabel(const QString& key);
// Whether a price key is priced per minute of audio.
bool isSpeechKey(const QString& key);

} // namespace UsageReport
