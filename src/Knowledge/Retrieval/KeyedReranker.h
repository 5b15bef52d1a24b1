#pragma once

#include "Core/Utilities/KeyReading.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Knowledge/Retrieval/Reranker.h"

#include <QUrl>

#include <functional>
#include <optional>

// The reranker the knowledge store installs: reads the stored language-model key
// at each call and reranks through a chat client made for that call, so a key
// changed in the settings takes effect at the next search.
class KeyedReranker final : public Reranker {
public:
    // Safe to call from any thread; nothing when no key is stored.
    using KeyReader = ::KeyReader;

    KeyedReranker(KeyReader readKey, QString model, QUrl baseAddress = OpenAIProvider::defaultBaseAddress(),
                  OpenAIProvider::Timing timing = {});

    // Throws AIError::missingAPIKey, without any request, when no key is stored.
    QCoro::Task<QStringList> rerank(QString query, std::vector<KnowledgeHit> candidates) const override;

private:
    KeyReader m_readKey;
    QString m_model;
    QUrl m_baseAddress;
    OpenAIProvider::Timing m_timing;
};
