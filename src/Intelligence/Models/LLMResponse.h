#pragma once

#include "Core/Models/LLMUsage.h"

#include <QString>

#include <optional>

// The answer of one language-model request.
struct LLMResponse {
    QString content; // the model's JSON text, never empty; not yet checked against the schema
    LLMUsage usage;
    QString model;   // as the vendor reported it, else the model that was asked for
    qint64 latencyMs = 0; // the HTTP round trip that succeeded

    bool operator==(const LLMResponse&) const = default;
};
