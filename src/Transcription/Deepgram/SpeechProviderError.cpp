/*
 * Builds the speech client's errors and decides which of them merit another connection attempt.
 * The factories are the way to make one, as the constructor is private; each pairs a kind with its
 * user-facing text. The retry decision rests on the kind and, for a refused handshake, on the HTTP
 * status, never on the text.
 */
#include "Transcription/Deepgram/SpeechProviderError.h"

SpeechProviderError::SpeechProviderError(Kind kind, int status, std::optional<QString> detail, QString description)
    : DescribedError(std::move(description))
    , m_kind(kind)
    , m_status(status)
    , m_detail(std::move(detail))
{
}

SpeechProviderError SpeechProviderError::handshakeFailed(int status, std::optional<QString> detail)
{
    QString text;
    if (status == 401 || status == 403) {
        text = QStringLiteral("Deepgram rejected the API key. Check it in Settings → Transcription.");
    } else if (status == 402) {
        text = QStringLiteral("Deepgram account has no remaining credit.");
    } else if (status == 429) {
        text = QStringLiteral("Deepgram rate limit reached.");
    } else {
        text = QStringLiteral("Deepgram refused the connection (HTTP ") + QString::number(status) + QStringLiteral(")");
        // Any other status shows its number, so 503 with the detail "busy" ends in "(HTTP 503):
        // busy" and without a detail in "(HTTP 503).". The detail is copied here because it is
        // moved into the error only afterwards.
        text += detail ? QStringLiteral(": ") + *detail : QStringLiteral(".");
    }
    return {Kind::handshakeFailed, status, std::move(detail), text};
}

SpeechProviderError SpeechProviderError::missingAPIKey()
{
    return {Kind::missingAPIKey, 0, std::nullopt,
            QStringLiteral("No Deepgram API key. Add it in Settings → Transcription.")};
}

SpeechProviderError SpeechProviderError::notConnected()
{
    return {Kind::notConnected, 0, std::nullopt, QStringLiteral("Not connected to the transcription provider.")};
}

SpeechProviderError SpeechProviderError::connectionTimedOut()
{
    return {Kind::connectionTimedOut, 0, std::nullopt,
            QStringLiteral("Connection to the transcription provider timed out.")};
}

SpeechProviderError SpeechProviderError::invalidAPIKey()
{
    return {Kind::invalidAPIKey, 0, std::nullopt,
            QStringLiteral("The Deepgram API key contains a line break or another control character. "
                           "Enter it again in Settings → Transcription.")};
}

bool SpeechProviderError::isRetryableConnectionError() const
{
    switch (m_kind) {
    case Kind::missingAPIKey:
    case Kind::invalidAPIKey:
        return false;
    case Kind::notConnected:
    case Kind::connectionTimedOut:
        return true;
    case Kind::handshakeFailed:
        // A timeout, a rate limit or a server error may pass, so 408, 429 and 503 are retried;
        // 401, 402 and 403 would meet the same refusal again.
        return m_status == 408 || m_status == 429 || m_status >= 500;
    }
    return true;
}

bool isRetryableConnectionError(const std::exception& error)
{
    // The cast works on a reference to the thrown object, so the dynamic type is still there to be
    // found.
    if (const auto* speech = dynamic_cast<const SpeechProviderError*>(&error))
        return speech->isRetryableConnectionError();
    return true;
}

bool isRetryableConnectionError(const std::exception_ptr& error)
{
    // Must precede the rethrow, since rethrowing a null exception_ptr is undefined.
    if (!error)
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isRetryableConnectionError(e);
    } catch (...) {
        // Reached by thrown objects not derived from std::exception, which count as retryable too.
        return true;
    }
}
