/*
 * Turns texts into vectors by posting them in batches to an HTTP embeddings endpoint. A call to
 * embed cuts the texts into batches and awaits them one after another; each batch goes through a
 * retry loop around a single request. The answer is decoded and checked on a pool thread, then its
 * token use is recorded in the shared UsageMeter before the vectors go back up. Methods here share
 * only the settings taken by the constructor.
 */
#include "Knowledge/Embeddings/OpenAIEmbeddingProvider.h"

#include "Core/Utilities/CancellableSleep.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Core/Utilities/StrictJSON.h"
#include "Core/Utilities/TokenEstimator.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Persistence/Repositories/UsageMeter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace {

// Keeps a vector with the index the answer gave it, so that parse can restore the order of the
// texts.
struct Item {
    qint64 index = 0;
    EmbeddingProvider::Vector vector;
};

// A required whole number.
qint64 integer(const QJsonObject& object, QStringView key)
{
    const double value = StrictJSON::number(object, key);
    // Up to 2^53 a double holds every whole number exactly, so the cast below loses nothing and
    // cannot overflow. 3.0 gives 3, while 3.5 is a mismatch.
    if (value != std::trunc(value) || std::abs(value) > 9007199254740992.0)
        throw StrictJSON::Mismatch{};
    return qint64(value);
}

EmbeddingProvider::Vector numbers(const QJsonObject& object, QStringView key)
{
    const QJsonArray values = StrictJSON::array(object, key);
    EmbeddingProvider::Vector vector;
    vector.reserve(std::size_t(values.size()));
    for (const QJsonValue value : values) {
        if (!value.isDouble())
            throw StrictJSON::Mismatch{};
        vector.push_back(float(value.toDouble()));
    }
    return vector;
}

} // namespace

OpenAIEmbeddingProvider::OpenAIEmbeddingProvider(QString model, QString apiKey, QUrl baseAddress)
    : OpenAIEmbeddingProvider(std::move(model), std::move(apiKey), std::move(baseAddress), Timing{})
{
}

OpenAIEmbeddingProvider::OpenAIEmbeddingProvider(QString model, QString apiKey, QUrl baseAddress, Timing timing)
    : m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
    , m_baseAddress(std::move(baseAddress))
    , m_timing(timing)
{
}

// The path starts with a slash, so resolving replaces any path of the base address: a base ending
// in /proxy/ loses that part.
QUrl OpenAIEmbeddingProvider::endpoint() const { return m_baseAddress.resolved(QUrl(QStringLiteral("/v1/embeddings"))); }

HttpTransfer::Request OpenAIEmbeddingProvider::makeRequest(const QStringList& batch) const
{
    // Before the body: a key that cannot be sent fails at once.
    const QByteArray authorization = OpenAIProvider::authorization(m_apiKey);
    const QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("input"), QJsonArray::fromStringList(batch)},
        {QStringLiteral("encoding_format"), QStringLiteral("float")},
    };
    HttpTransfer::Request request;
    request.request = HttpTransfer::makeRequest(endpoint(), m_timing.requestTimeout);
    request.request.setRawHeader("Authorization", authorization);
    request.request.setRawHeader("Content-Type", "application/json");
    request.verb = "POST";
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

// Batches run in sequence, so appending each slice keeps the order of the texts. With a batch size
// of 64, 130 texts make requests of 64, 64 and 2. An empty list returns at once without a request,
// and a batch that finally fails discards the vectors of those before it.
QCoro::Task<std::vector<EmbeddingProvider::Vector>> OpenAIEmbeddingProvider::embed(QStringList texts,
                                                                                  CancellationToken token)
{
    std::vector<Vector> vectors;
    vectors.reserve(std::size_t(texts.size()));
    for (qsizetype start = 0; start < texts.size(); start += batchSize) {
        auto batch = embedBatchWithRetry(texts.mid(start, batchSize), token);
        std::vector<Vector> slice = co_await std::move(batch);
        std::move(slice.begin(), slice.end(), std::back_inserter(vectors));
    }
    co_return vectors;
}

QCoro::Task<std::vector<EmbeddingProvider::Vector>> OpenAIEmbeddingProvider::embedBatchWithRetry(
    QStringList batch, CancellationToken token) const
{
    std::chrono::milliseconds wait = m_timing.firstRetryWait;
    for (int attempt = 1;; ++attempt) {
        try {
            auto request = embedBatch(batch, token);
            co_return co_await std::move(request);
        } catch (const AIError& error) {
            // The last attempt's error, or one that is not retryable, leaves unchanged for the
            // caller.
            if (!OpenAIProvider::isRetryable(error) || attempt >= maxAttempts)
                throw;
        }
        // Reached only after a retryable failure. The pause stands outside the handler because C++
        // forbids co_await inside a catch block.
        auto pause = cancellableSleep(wait, token);
        co_await std::move(pause);
        // A first wait of w gives pauses of w, 2w, 4w; n attempts have at most n - 1 pauses
        // between them.
        wait *= 2;
    }
}

QCoro::Task<std::vector<EmbeddingProvider::Vector>> OpenAIEmbeddingProvider::embedBatch(QStringList batch,
                                                                                       CancellationToken token) const
{
    // Runs again on every retry, before a request is built.
    token.throwIfCancelled();
    HttpTransfer::Request request = makeRequest(batch);
    auto transfer = HttpTransfer::perform(std::move(request), token);
    const HttpTransfer::Reply reply = co_await std::move(transfer);
    if (reply.failure)
        throw AIError::network(*reply.failure);
    if (!reply.isSuccess())
        throw OpenAIProvider::classify(reply.status, reply.body);

    // Decoding an answer (64 vectors of up to a few thousand numbers, as text)
    // takes milliseconds: it runs on a pool thread, not on the caller's (often
    // the GUI thread).
    struct Decoded {
        std::vector<Vector> vectors;
        std::optional<qint64> billed;
        std::exception_ptr failure; // QtConcurrent would hide the error's type
    };
    // The lambda holds its own body and count and calls only static functions, so the pool thread
    // uses nothing of this object or of the coroutine's locals.
    auto decode = [body = reply.body, expected = batch.size()] {
        Decoded decoded;
        try {
            decoded.vectors = parse(body, expected);
            decoded.billed = usageTokens(body);
        } catch (...) {
            decoded.failure = std::current_exception();
        }
        return decoded;
    };
    auto decoding = SerialExecutor::awaitFuture(QtConcurrent::run(std::move(decode)));
    Decoded decoded = co_await std::move(decoding);
    // Rethrown with its original type, so the retry loop can still catch an AIError. Leaving here
    // also keeps an unreadable answer out of the usage record.
    if (decoded.failure)
        std::rethrow_exception(decoded.failure);
    std::vector<Vector> vectors = std::move(decoded.vectors);
    qint64 tokens = 0;
    if (const std::optional<qint64> billed = decoded.billed) {
        tokens = *billed;
    } else {
        for (const QString& text : batch)
            tokens += TokenEstimator::estimate(text);
    }
    // Written once per decoded batch: a batch that succeeds on its third attempt counts as one
    // request.
    UsageMeter::Entry entry;
    entry.service = QStringLiteral("openai");
    entry.purpose = QStringLiteral("embedding");
    entry.model = m_model;
    entry.requests = 1;
    entry.inputTokens = tokens;
    entry.outputTokens = 0;
    entry.audioSeconds = 0;
    UsageMeter::shared().record(std::move(entry));
    co_return vectors;
}

std::vector<EmbeddingProvider::Vector> OpenAIEmbeddingProvider::parse(const QByteArray& body, qsizetype expected)
{
    std::optional<std::vector<Item>> items = StrictJSON::parse(body, [](const QJsonObject& root) {
        return StrictJSON::objects(root, u"data", [](const QJsonObject& item) {
            return Item{integer(item, u"index"), numbers(item, u"embedding")};
        });
    });
    if (!items)
        throw AIError::invalidResponse(QStringLiteral("unreadable embeddings"));
    // The answer's own order is not relied on: items arriving with indexes 2, 0, 1 are put back as
    // 0, 1, 2.
    std::stable_sort(items->begin(), items->end(), [](const Item& a, const Item& b) { return a.index < b.index; });

    const auto mismatch = [] { return AIError::invalidResponse(QStringLiteral("embedding count or size mismatch")); };
    // The order of the tests matters: front() is reached only once the list is known to hold at
    // least one item.
    if (expected < 1 || qsizetype(items->size()) != expected || items->front().vector.empty())
        throw mismatch();
    const std::size_t dimensions = items->front().vector.size();
    std::vector<Vector> vectors;
    vectors.reserve(items->size());
    for (Item& item : *items) {
        // The first vector sets the length for the batch; a single vector of another length
        // rejects all of them.
        if (item.vector.size() != dimensions)
            throw mismatch();
        vectors.push_back(std::move(item.vector));
    }
    return vectors;
}

// Unparsable JSON or a missing usage object yields empty values down the chain, so the result is
// absent rather than an exception.
std::optional<qint64> OpenAIEmbeddingProvider::usageTokens(const QByteArray& body)
{
    // Billing is bookkeeping: a usage object of an unexpected shape only means
    // the texts' estimate is counted instead.
    const QJsonValue usage = QJsonDocument::fromJson(body).object().value(QLatin1String("usage"));
    const QJsonValue total = usage.toObject().value(QLatin1String("total_tokens"));
    if (!total.isDouble())
        return std::nullopt;
    const double value = total.toDouble();
    // Zero passes and is recorded as 0; only an absent result makes embedBatch fall back to the
    // estimate.
    if (value != std::trunc(value) || value < 0 || value > 9007199254740992.0)
        return std::nullopt;
    return qint64(value);
}
