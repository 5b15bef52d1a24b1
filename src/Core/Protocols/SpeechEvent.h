#pragma once

#include "Core/Protocols/TranscriptionEvent.h"

#include <QString>

#include <optional>

// What a speech client reports. `disconnected` is always the last event of a
// client's stream.
struct SpeechEvent {
    enum class Kind { transcript, providerError, disconnected };

    Kind kind = Kind::disconnected;
    TranscriptionEvent transcript;  // Kind::transcript
    QString providerError;          // Kind::providerError: the service's error text
    std::optional<QString> reason;  // Kind::disconnected: the transport error's text, none after a requested close

    static SpeechEvent makeTranscript(TranscriptionEvent event)
    {
        SpeechEvent result;
        result.kind = Kind::transcript;
        result.transcript = std::move(event);
        return result;
    }
    static SpeechEvent makeProviderError(QString text)
    {
        SpeechEvent result;
        result.kind = Kind::providerError;
        result.providerError = std::move(text);
        return result;
    }
    static SpeechEvent makeDisconnected(std::optional<QString> reason = std::nullopt)
    {
        SpeechEvent result;
        result.kind = Kind::disconnected;
        result.reason = std::move(reason);
        return result;
    }

    bool operator==(const SpeechEvent&) const = default;
};
