#pragma once

#include "Knowledge/Embeddings/EmbeddingProvider.h"
#include "Knowledge/Retrieval/KnowledgeSearch.h"
#include "support/KnowledgeCorpus.h"

#include <QHash>

#include <atomic>
#include <functional>
#include <memory>

// An in-process embedder with hand-made vectors: each known text gets its vector,
// any other text the last axis. Counts its calls and the texts it was given.
class HandMadeEmbedder final : public EmbeddingProvider {
public:
    HandMadeEmbedder(QString model, QHash<QString, Vector> vectors)
        : m_model(std::move(model))
        , m_vectors(std::move(vectors))
    {
    }

    QString model() const override { return m_model; }

    QCoro::Task<std::vector<Vector>> embed(QStringList texts, CancellationToken) override
    {
        ++calls;
        received << texts;
        std::vector<Vector> result;
        for (const QString& text : texts) {
            Vector fallback(KnowledgeCorpus::dimensions, 0.0f);
            fallback.back() = 1.0f;
            result.push_back(m_vectors.value(text, fallback));
        }
        co_return result;
    }

    int calls = 0;
    QStringList received;

private:
    QString m_model;
    QHash<QString, Vector> m_vectors;
};

// "M1 both+graph 0.0409…" for failure messages.
inline std::string describeHits(const std::vector<KnowledgeHit>& hits, const KnowledgeCorpus::Corpus& corpus)
{
    std::string text;
    for (const KnowledgeHit& hit : hits) {
        text += corpus.labels.value(hit.chunkID, hit.chunkID).toStdString() + " " +
                toRaw(hit.match).toStdString() + (hit.viaGraph ? "+graph " : " ") +
                std::to_string(hit.score) + "\n";
    }
    return text;
}
