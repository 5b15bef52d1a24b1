/*
 * Produces an English search query from a question with a single language model call: translate
 * builds the request through prompt, awaits the provider and passes the reply's bytes to decode.
 */
#include "Knowledge/Retrieval/QueryTranslator.h"

#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/StrictJSON.h"

using namespace Qt::StringLiterals;

const QString& QueryTranslator::systemText()
{
    static const QString text =
        u"Translate the Bangla (possibly mixed with English) meeting statement into a concise English search query "
        u"that keeps names, product terms and technical words. Respond only with JSON."_s;
    return text;
}

const QString& QueryTranslator::schema()
{
    static const QString text =
        uR"({"type":"object","additionalProperties":false,"required":["english"],"properties":{"english":{"type":"string"}}})"_s;
    return text;
}

StructuredPrompt QueryTranslator::prompt(const QString& question)
{
    // Redaction happens while the request is built, so translate can hand over the question as it
    // received it.
    return StructuredPrompt{u"search_query"_s, systemText(), SecretRedactor::redact(question), schema(),
                            maxOutputTokens};
}

std::optional<QString> QueryTranslator::decode(const QByteArray& answer)
{
    return StrictJSON::parse(answer, [](const QJsonObject& root) { return StrictJSON::string(root, u"english"); });
}

QCoro::Task<std::optional<QString>> QueryTranslator::translate(QString question) const
{
    const std::shared_ptr<LLMProvider> client = llm; // the value may not outlive the call
    StructuredPrompt request = prompt(question);
    auto generation = client->generate(std::move(request), {});
    const LLMResponse response = co_await std::move(generation);
    // Unlike the reranker, which throws on an unreadable answer, this returns nullopt, so callers
    // must be ready to go on without a translation.
    co_return decode(response.content.toUtf8());
}
