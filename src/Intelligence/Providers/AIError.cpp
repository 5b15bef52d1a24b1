/*
 * Builds the errors of language-model calls. Each factory joins a kind and its payload to one
 * finished sentence for the user; the sentence goes to the DescribedError base, while kind, status
 * and payload stay in members for code that branches on them. The constructor is private, so
 * outside code has to pick a factory and cannot pair a kind with a foreign sentence.
 */
#include "Intelligence/Providers/AIError.h"

AIError::AIError(Kind kind, int status, QString detail, QString description)
    : DescribedError(std::move(description))
    , m_kind(kind)
    , m_status(status)
    , m_detail(std::move(detail))
{
}

AIError AIError::http(int status, const QString& message)
{
    // Status 503 with the message "Overloaded" reads "OpenAI error (HTTP 503): Overloaded";
    // detail() keeps just "Overloaded".
    return AIError(Kind::http, status, message,
                   QStringLiteral("OpenAI error (HTTP ") + QString::number(status) + QStringLiteral("): ") + message);
}

AIError AIError::refusal(const QString& text)
{
    return AIError(Kind::refusal, 0, text, QStringLiteral("The AI declined: ") + text);
}

AIError AIError::invalidResponse(const QString& reason)
{
    return AIError(Kind::invalidResponse, 0, reason,
                   QStringLiteral("The AI returned an unusable response (") + reason + QStringLiteral("). Try again."));
}

AIError AIError::network(const QString& description)
{
    return AIError(Kind::network, 0, description, QStringLiteral("Network error: ") + description);
}

AIError AIError::missingAPIKey()
{
    return AIError(Kind::missingAPIKey, 0, {}, QStringLiteral("No OpenAI API key. Add it in Settings \u2192 AI."));
}

AIError AIError::invalidAPIKey()
{
    return AIError(Kind::invalidAPIKey, 0, {},
                   QStringLiteral("OpenAI rejected the API key. Replace it in Settings \u2192 AI."));
}

AIError AIError::rateLimited()
{
    return AIError(Kind::rateLimited, 0, {}, QStringLiteral("OpenAI rate limit reached. Try again in a moment."));
}

AIError AIError::quotaExceeded()
{
    return AIError(Kind::quotaExceeded, 0, {}, QStringLiteral("OpenAI account has no remaining quota or credit."));
}

AIError AIError::truncated()
{
    return AIError(Kind::truncated, 0, {},
                   QStringLiteral("The AI response was cut off. Increase the response limit in Settings \u2192 AI."));
}
