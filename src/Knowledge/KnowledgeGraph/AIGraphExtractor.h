#pragma once

#include "Core/Models/DocumentKind.h"
#include "Core/Utilities/CancellationToken.h"
#include "Intelligence/Models/StructuredPrompt.h"
#include "Intelligence/Providers/LLMProvider.h"
#include "Knowledge/KnowledgeGraph/GraphExtraction.h"

#include <QCoroTask>
#include <QString>

#include <memory>

// Asks the language model for a small knowledge graph of one prose document and
// validates the answer hard, so that only well-typed, specific, deduplicated
// items of bounded size reach the graph store. A value; made per ingestion run.
struct AIGraphExtractor {
    static constexpr qsizetype maxTextCharacters = 12000; // user-perceived characters sent
    static constexpr int maxOutputTokens = 2000;
    static constexpr std::size_t maxItems = 25;              // entities, and relationships
    static constexpr qsizetype maxDescriptionCharacters = 200;

    std::shared_ptr<LLMProvider> llm;

    // The request's fixed instructions (nine lines).
    static const QString& systemText();
    // The answer's JSON Schema, with the vocabulary's type lists as its enums.
    static const QString& schema();

    // "SOURCE (meeting): Weekly sync", a blank line, then the text: redacted
    // whole, then cut to its first 12,000 characters, so a secret the cut would
    // split is never sent in part. The document name is sent as it is.
    static QString userText(const QString& documentName, DocumentKind kind, const QString& text);
    // The whole request.
    static StructuredPrompt prompt(const QString& documentName, DocumentKind kind, const QString& text);

    // The prompt made on the thread pool, then one request, then `validate`. Throws the client's AIError unchanged, and
    // AIError::invalidResponse("malformed graph extraction") for an answer that
    // does not decode; OperationCancelled when `token` is cancelled.
    QCoro::Task<GraphExtraction> extract(QString documentName, DocumentKind kind, QString text,
                                         CancellationToken token = {}) const;

    // Keeps entities of a known type with a specific name (2 to 80 characters,
    // not generic), the first of each normalised name, trimmed, descriptions cut
    // to 200 characters; keeps relationships of a known type between two kept
    // names that differ, confidence clamped to 0…1. At most 25 of each, in order.
    static GraphExtraction validate(const GraphExtraction& extraction);
};
