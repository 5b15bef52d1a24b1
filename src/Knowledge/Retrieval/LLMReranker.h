#pragma once

#include "Intelligence/Models/StructuredPrompt.h"
#include "Intelligence/Providers/LLMProvider.h"
#include "Knowledge/Retrieval/Reranker.h"

#include <QByteArray>

#include <memory>
#include <optional>

// Asks the language model to rate each candidate passage from 0 (unrelated) to
// 3 (directly answers) and orders the candidates by that rating.
class LLMReranker final : public Reranker {
public:
    static constexpr qsizetype maxContentCharacters = 500; // user-perceived characters of each passage
    static constexpr int maxOutputTokens = 600;

    explicit LLMReranker(std::shared_ptr<LLMProvider> llm);

    static const QString& systemText();
    static const QString& schema(); // four lines
    // "QUERY: …", a blank line, "PASSAGES:", then "[n] citation" and the passage's
    // content, passages separated by a blank line. The query and each content are
    // redacted; a content is redacted whole before it is cut to 500 characters, so
    // a secret the cut would split is never sent in part. Citations go as they are.
    static QString userText(const QString& query, const std::vector<KnowledgeHit>& candidates);
    static StructuredPrompt prompt(const QString& query, const std::vector<KnowledgeHit>& candidates);

    // The chunk ids of the rated candidates, best first: a passage rated twice
    // keeps its higher rating, numbers outside the candidates are ignored, equal
    // ratings keep the candidate order, ratings of 0 or below drop the passage.
    // Nothing when the answer is not a ratings object.
    static std::optional<QStringList> order(const QByteArray& answer, const std::vector<KnowledgeHit>& candidates);

    // Throws the client's AIError unchanged and AIError::invalidResponse("malformed
    // rerank") for an answer that is not a ratings object.
    QCoro::Task<QStringList> rerank(QString query, std::vector<KnowledgeHit> candidates) const override;

private:
    std::shared_ptr<LLMProvider> m_llm;
};
