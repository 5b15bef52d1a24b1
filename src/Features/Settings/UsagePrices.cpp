/*
 * Converts the typed prices to and from compact JSON in one settings value, and turns a usage row
 * into dollars. Loading passes the stored bytes through fromJson and saving writes what toJson
 * returns, so both must use the same field names. Decoding is all or nothing: one malformed entry
 * discards the whole table, and load then answers with no prices.
 */
#include "Features/Settings/UsagePrices.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

const QString pricesKey = QStringLiteral("usage.prices");

// A side that is absent (or null) reads as none; any other non-number fails.
bool readSide(const QJsonObject& object, const QString& name, std::optional<double>& side)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    side = value.toDouble();
    return true;
}

} // namespace

QString UsagePrices::key(const UsageMeter::Row& row)
{
    return row.service + u':' + row.model;
}

UsagePrices UsagePrices::load(const QSettings& settings)
{
    const QVariant stored = settings.value(pricesKey);
    if (!stored.isValid())
        return {};
    return fromJson(stored.toByteArray()).value_or(UsagePrices{});
}

void UsagePrices::save(QSettings& settings) const
{
    settings.setValue(pricesKey, toJson());
}

QByteArray UsagePrices::toJson() const
{
    QJsonObject models;
    for (const auto& [key, price] : byModel) {
        QJsonObject sides;
        // JSON has no infinity or NaN: such a side is not kept.
        if (price.input && std::isfinite(*price.input))
            sides.insert(QStringLiteral("input"), *price.input);
        if (price.output && std::isfinite(*price.output))
            sides.insert(QStringLiteral("output"), *price.output);
        // A model whose sides were both left out is still written, as an empty object, and reads
        // back as an entry without a price.
        models.insert(key, sides);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("byModel"), models}}).toJson(QJsonDocument::Compact);
}

std::optional<UsagePrices> UsagePrices::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue models = document.object().value(QStringLiteral("byModel"));
    if (!models.isObject())
        return std::nullopt;
    UsagePrices prices;
    const QJsonObject object = models.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        Price price;
        if (!readSide(it.value().toObject(), QStringLiteral("input"), price.input)
            || !readSide(it.value().toObject(), QStringLiteral("output"), price.output))
            return std::nullopt;
        prices.byModel.emplace(it.key(), price);
    }
    return prices;
}

std::optional<double> UsagePrices::cost(const UsageMeter::Row& row) const
{
    const auto found = byModel.find(key(row));
    if (found == byModel.end())
        return std::nullopt;
    const Price& price = found->second;
    // Speech is priced by time: 90 s at 0.006 per minute cost 90 / 60 * 0.006 = 0.009. An output
    // price alone gives no cost here.
    if (row.service == QLatin1String("deepgram")) {
        if (!price.input)
            return std::nullopt;
        return row.audioSeconds / 60.0 * *price.input;
    }
    // For tokens one side is enough and the missing one counts as 0: 2,000,000 input tokens at 1.5
    // cost 3.0, however many output tokens the row has.
    if (price.isEmpty())
        return std::nullopt;
    return price.input.value_or(0) * (double(row.inputTokens) / 1'000'000.0)
           + double(row.outputTokens) / 1'000'000.0 * price.output.value_or(0);
}

void UsagePrices::set(const QString& key, const Price& price)
{
    // Erasing an absent key changes nothing, so clearing an unpriced model leaves the table equal
    // to what it was.
    if (price.isEmpty())
        byModel.erase(key);
    else
        byModel[key] = price;
}
