#pragma once

#include "Core/Utilities/DescribedError.h"

#include <QString>

#include <exception>
#include <optional>

// The errors of the speech client, with the texts the session shows.
class SpeechProviderError : public DescribedError {
public:
    enum class Kind { handshakeFailed, missingAPIKey, notConnected, connectionTimedOut, invalidAPIKey };

    // The upgrade was answered with an HTTP status other than 101; `detail` is the
    // service's "dg-error" header when it sent one.
    static SpeechProviderError handshakeFailed(int status, std::optional<QString> detail = std::nullopt);
    static SpeechProviderError missingAPIKey();
    static SpeechProviderError notConnected();
    static SpeechProviderError connectionTimedOut();
    // The key holds a line break or another control character, so it cannot be
    // sent in a header; the user must enter it again.
    static SpeechProviderError invalidAPIKey();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; } // handshakeFailed only, else 0
    const std::optional<QString>& detail() const { return m_detail; }

    // Whether another connection attempt is worth making.
    bool isRetryableConnectionError() const;

private:
    SpeechProviderError(Kind kind, int status, std::optional<QString> detail, QString description);

    Kind m_kind;
    int m_status = 0;
    std::optional<QString> m_detail;
};

// Asked of any error a connection attempt threw: only a SpeechProviderError can
// say no; every other error (the transport's) is worth a retry.
bool isRetryableConnectionError(const std::exception& error);
bool isRetryableConnectionError(const std::exception_ptr& error);
