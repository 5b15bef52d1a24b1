#pragma once

#include "Core/Utilities/HttpTransfer.h"
#include "Intelligence/Providers/AIError.h"
#include "Knowledge/Embeddings/EmbeddingProvider.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>

// The embeddings client of the language-model service: texts go in slices of 64,
// one HTTPS request each, one after the other; transient failures (server errors,
// transport failures, rate limiting) are tried up to four times with waits of 1,
// 2 and 4 seconds; every answer must hold one vector of one size per text; every
// successful request is counted by the usage meter. The texts are sent exactly as
// given: callers redact them first. A value without state between calls; requests
// go through the calling thread's network manager.
class OpenAIEmbeddingProvider final : public EmbeddingProvider {
public:
    static constexpr int batchSize = 64;
    static constexpr int maxAttempts = 4;

    // The first wait before a retry (doubled for each further one) and the transfer
    // time-out; tests shorten them.
    struct Timing {
        std::chrono::milliseconds firstRetryWait{1000};
        std::chrono::milliseconds requestTimeout{60000};
    };

    // `baseAddress` is the service's address without a path (the chat client's).
    // The model comes before the key, as for the chat client (`OpenAIProvider`).
    OpenAIEmbeddingProvider(QString model, QString apiKey, QUrl baseAddress);
    OpenAIEmbeddingProvider(QString model, QString apiKey, QUrl baseAddress, Timing timing);

    QString model() const override { return m_model; }
    QUrl endpoint() const; // the base address with "/v1/embeddings"

    // An empty list gives an empty list without any request. A failed slice fails
    // the whole call (earlier slices' usage stays counted).
    QCoro::Task<std::vector<Vector>> embed(QStringList texts, CancellationToken token = {}) override;

    // The request for one slice, before any traffic. Throws AIError::invalidAPIKey
    // when the key holds a control character.
    HttpTransfer::Request makeRequest(const QStringList& batch) const;

    // The vectors of a successful answer, ordered by "index". Throws
    // AIError::invalidResponse("unreadable embeddings") for a body that does not
    // decode and ("embedding count or size mismatch") unless there are `expected`
    // vectors (at least one) of one non-zero size.
    static std::vector<Vector> parse(const QByteArray& body, qsizetype expected);
    // "usage"."total_tokens" of an answer, when it carries one.
    static std::optional<qint64> usageTokens(const QByteArray& body);

private:
    QCoro::Task<std::vector<Vector>> embedBatchWithRetry(QStringList batch, CancellationToken token) const;
    QCoro::Task<std::vector<Vector>> embedBatch(QStringList batch, CancellationToken token) const;

    QString m_apiKey;
    QString m_model;
    QUrl m_baseAddress;
    Timing m_timing;
};
