#pragma once

#include <QString>

#include <optional>

// Token counts as the vendor reported them; absent when its reply did not say.
struct LLMUsage {
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;

    bool operator==(const LLMUsage&) const = default;
};

// The answer of one language-model request.
struct LLMResponse {
    QString content; // the model's JSON text, never empty; not yet checked against the schema
    LLMUsage usage;
    QString model;   // as the vendor reported it, else the model that was asked for
    qint64 latencyMs = 0; // the HTTP round trip that succeeded

    bool operator==(const LLMResponse&) const = default;
};
