#pragma once

#include "Persistence/Repositories/UsageMeter.h"

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <map>
#include <optional>

// The prices the user typed for the usage report's estimates, kept as JSON under
// "usage.prices" in the standard settings: {"byModel":{"openai:gpt-…":{"input":…,
// "output":…}}}, a missing side left out.
struct UsagePrices {
    struct Price {
        // Language models: US dollars per 1,000,000 input tokens; speech: per
        // minute of streamed audio.
        std::optional<double> input;
        // US dollars per 1,000,000 output tokens (language models only).
        std::optional<double> output;

        bool isEmpty() const { return !input && !output; }
        bool operator==(const Price&) const = default;
    };

    // Price key ("openai:" or "deepgram:" and the model) to price.
    std::map<QString, Price> byModel;

    bool operator==(const UsagePrices&) const = default;

    // The row's price key: service, ":", model.
    static QString key(const UsageMeter::Row& row);

    // Nothing stored, or what is stored does not decode: no prices.
    static UsagePrices load(const QSettings& settings);
    void save(QSettings& settings) const;

    QByteArray toJson() const;
    static std::optional<UsagePrices> fromJson(const QByteArray& json);

    // The estimated cost of one row in US dollars; nothing without a usable price.
    std::optional<double> cost(const UsageMeter::Row& row) const;

    // Stores `price` under `key`; a price with neither side removes the key.
    void set(const QString& key, const Price& price);
};
