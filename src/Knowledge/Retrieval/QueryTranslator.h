#pragma once

#include "Intelligence/Models/StructuredPrompt.h"
#include "Intelligence/Providers/LLMProvider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// Turns a Bangla (or mixed) question into a concise English search query through
// the language model.
struct QueryTranslator {
    static constexpr int maxOutputTokens = 300;

    std::shared_ptr<LLMProvider> llm;

    static const QString& systemText();
    static const QString& schema();
    // The request: the user text is the redacted question and nothing else.
    static StructuredPrompt prompt(const QString& question);

    // The "english" text of an answer, unchanged; nothing when the answer does not
    // hold one.
    static std::optional<QString> decode(const QByteArray& answer);

    // Throws the client's AIError unchanged; an unreadable answer gives nothing.
    QCoro::Task<std::optional<QString>> translate(QString question) const;
};
