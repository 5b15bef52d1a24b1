/*
 * Turns usage rows and prices into the report's texts, sums, period bounds and price keys. The
 * functions keep no state between calls; costs come from UsagePrices::cost, and price keys are
 * built by UsagePrices::key, so a listed key finds the same price as its row.
 */
#include "Features/Settings/UsageReport.h"

#include "Core/Utilities/NumberText.h"

#include <set>

namespace UsageReport {

QString title(Period period)
{
    switch (period) {
    case Period::month:
        return QStringLiteral("This month");
    case Period::days30:
        return QStringLiteral("Last 30 days");
    case Period::all:
        return QStringLiteral("All time");
    }
    return {};
}

std::optional<QDateTime> since(Period period, const QDateTime& now, const QTimeZone& zone)
{
    switch (period) {
    case Period::month: {
        // The month is the one in the given zone: at 02:00 UTC on 1 March, a zone five hours
        // behind UTC is still in February, so the bound is 1 February 05:00 UTC.
        const QDate today = now.toTimeZone(zone).date();
        const QDateTime start(QDate(today.year(), today.month(), 1), QTime(0, 0), zone);
        if (!start.isValid())
            return std::nullopt;
        return start.toUTC();
    }
    case Period::days30:
        // Thirty days of 86,400 s, so the bound is not aligned to midnight.
        return now.addSecs(-2'592'000).toUTC();
    case Period::all:
        return std::nullopt;
    }
    return std::nullopt;
}

QString amountText(const UsageMeter::Row& row, const QLocale& locale)
{
    if (row.service == QLatin1String("deepgram"))
        return locale.toString(row.audioSeconds / 60.0, 'f', 1) + QStringLiteral(" min");
    QString text = locale.toString(row.requests) + QStringLiteral(" req · ") + locale.toString(row.inputTokens)
                   + QStringLiteral(" in");
    if (row.outputTokens >= 1)
        text += QStringLiteral(" · ") + locale.toString(row.outputTokens) + QStringLiteral(" out");
    return text;
}

QString purposeLine(const UsageMeter::Row& row)
{
    return UsageMeter::purposeLabel(row.purpose);
}

QString serviceLine(const UsageMeter::Row& row)
{
    const QString service = row.service == QLatin1String("openai") ? QStringLiteral("OpenAI") : QStringLiteral("Deepgram");
    return service + QStringLiteral(" · ") + row.model;
}

QString costText(double cost, const QLocale& locale)
{
    return NumberText::currency(cost, QStringLiteral("USD"), 2, 4, locale);
}

QString totalText(double total, const QLocale& locale)
{
    return NumberText::currency(total, QStringLiteral("USD"), 2, 2, locale);
}

std::optional<double> total(const std::vector<UsageMeter::Row>& rows, const UsagePrices& prices)
{
    std::optional<double> sum;
    for (const auto& row : rows) {
        // The sum stays empty until the first cost, so a row priced at 0 gives a total of 0, while
        // unpriced rows alone give none.
        if (const auto cost = prices.cost(row))
            sum = sum.value_or(0) + *cost;
    }
    return sum;
}

QStringList priceKeys(const std::vector<UsageMeter::Row>& rows, const UsagePrices& prices)
{
    // Rows that differ only in purpose share a key, and the set merges them. Stored prices are
    // added so they can be edited even when the period has no such row.
    std::set<QString> keys;
    for (const auto& row : rows)
        keys.insert(UsagePrices::key(row));
    for (const auto& [key, price] : prices.byModel)
        keys.insert(key);
    return QStringList(keys.begin(), keys.end());
}

QString priceLabel(const QString& key)
{
    // Split once at the first ":", empty pieces dropped; the last piece is the name.
    const qsizetype colon = key.indexOf(u':');
    if (colon < 0)
        return key;
    const QString rest = key.mid(colon + 1);
    // "a:b:c" gives "b:c", "openai:" gives "openai", and a lone ":" is returned unchanged.
    if (!rest.isEmpty())
        return rest;
    const QString before = key.left(colon);
    return before.isEmpty() ? key : before;
}

bool isSpeechKey(const QString& key)
{
    // The colon belongs to the prefix, so a service whose name merely begins with "deepgram" does
    // not match.
    return key.startsWith(QLatin1String("deepgram:"));
}

} // namespace UsageReport
