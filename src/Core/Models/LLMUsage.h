#pragma once

#include <QtGlobal>

#include <optional>

// Token counts of one language-model request as the vendor reported them;
// absent when its reply did not say. Stored with the AI history.
struct LLMUsage {
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;

    bool operator==(const LLMUsage&) const = default;
};
