/*
 * Reads the key, builds a one-call chat client around it and hands the ranking itself to
 * LLMReranker; its errors pass straight to the awaiting caller.
 */
#include "Knowledge/Retrieval/KeyedReranker.h"

#include "Intelligence/Providers/AIError.h"
#include "Knowledge/Retrieval/LLMReranker.h"

KeyedReranker::KeyedReranker(KeyReader readKey, QString model, QUrl baseAddress, OpenAIProvider::Timing timing)
    : m_readKey(std::move(readKey))
    , m_model(std::move(model))
    , m_baseAddress(std::move(baseAddress))
    , m_timing(timing)
{
}

QCoro::Task<QStringList> KeyedReranker::rerank(QString query, std::vector<KnowledgeHit> candidates) const
{
    // An unset reader counts as no key, and so does an empty stored string; both end in the throw
    // below.
    const std::optional<QString> key = m_readKey ? m_readKey() : std::nullopt;
    if (!key || key->isEmpty())
        throw AIError::missingAPIKey();
    // A client per call: a key changed in the settings is used at the next search.
    const LLMReranker reranker(std::make_shared<OpenAIProvider>(m_model, *key, m_baseAddress, m_timing));
    auto reranking = reranker.rerank(std::move(query), std::move(candidates));
    co_return co_await std::move(reranking);
}
