#pragma once

#include "Core/Utilities/HttpTransfer.h"
#include "Intelligence/Providers/AIError.h"
#include "Intelligence/Providers/LLMProvider.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <chrono>

// The chat-completions client: one prompt becomes one HTTPS request with a strict
// JSON-schema answer format; failures become AIErrors; transient ones are retried
// once; every success is counted by the usage meter. A value: copy it freely, use
// it from any thread with an event loop (requests go through that thread's
// network manager). The key goes only into the "Authorization" header, never into
// a log line or an error.
class OpenAIProvider final : public LLMProvider {
public:
    // The pause before the retry and the transfer time-outs; tests shorten them.
    struct Timing {
        std::chrono::milliseconds retryPause{1500};
        std::chrono::milliseconds requestTimeout{45000};
    };
    static constexpr std::chrono::milliseconds modelListTimeout{20000};

    static QUrl defaultBaseAddress(); // https://api.openai.com

    // `baseAddress` is the vendor's address without a path; tests use a local one.
    OpenAIProvider(QString model, QString apiKey, QUrl baseAddress = defaultBaseAddress());
    OpenAIProvider(QString model, QString apiKey, QUrl baseAddress, Timing timing);

    QString providerName() const override { return QStringLiteral("openai"); }
    QString model() const override { return m_model; }
    QUrl endpoint() const; // the base address with "/v1/chat/completions"

    QCoro::Task<LLMResponse> generate(StructuredPrompt prompt, CancellationToken token) override;

    // The request for a prompt, before any traffic. Throws JSONSyntaxError when the
    // schema text is not JSON, AIError::invalidResponse("bad schema") when it is
    // not an object, and AIError::invalidAPIKey when the key holds a control
    // character (it could forge headers).
    HttpTransfer::Request makeRequest(const StructuredPrompt& prompt) const;

    // Reads a successful reply body. Throws AIError.
    static LLMResponse parse(const QByteArray& body, const QString& requestedModel, qint64 latencyMs);

    // The AIError of a failed reply (status 0: not an HTTP reply); the vendor's
    // message is redacted. Also used by the embeddings client.
    static AIError classify(int status, const QByteArray& body);

    // The "Authorization" value for `apiKey`. A key holding a control character (a
    // line break above all) would end the header and let the rest of it write
    // headers of its own: such a key is never sent, this throws invalidAPIKey.
    static QByteArray authorization(const QString& apiKey);

    // The chat models `apiKey` can use, sorted. Every transfer failure, cancellation
    // included, is AIError::network.
    static QCoro::Task<QStringList> listChatModels(QString apiKey, CancellationToken token = {},
                                                   QUrl baseAddress = defaultBaseAddress(),
                                                   std::chrono::milliseconds timeout = modelListTimeout);

    // The ids that name chat models, in their order.
    static QStringList filterChatModels(const QStringList& ids);

    // Whether `generate` tries once more after this error.
    static bool isRetryable(const AIError& error);

private:
    QCoro::Task<LLMResponse> attempt(StructuredPrompt prompt, CancellationToken token) const;

    QString m_model;
    QString m_apiKey;
    QUrl m_baseAddress;
    Timing m_timing;
};
