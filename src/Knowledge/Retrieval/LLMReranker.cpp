/*
 * Grades search hits with a language model and turns the grades into an ordered list of chunk ids.
 * rerank sends one request built by prompt, awaits the reply and hands its bytes to order. The two
 * halves are tied together only by passage number: userText numbers the candidates and order maps
 * each number back to a vector index, so both must get the same candidates in the same sequence.
 * The other methods are static and use no instance state; rerank alone touches the provider.
 */
#include "Knowledge/Retrieval/LLMReranker.h"

#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/StrictJSON.h"
#include "Core/Utilities/TextTools.h"
#include "Intelligence/Providers/AIError.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

LLMReranker::LLMReranker(std::shared_ptr<LLMProvider> llm)
    : m_llm(std::move(llm))
{
}

const QString& LLMReranker::systemText()
{
    static const QString text =
        u"Rate how useful each passage is for understanding the query in a software project meeting. relevance: 3 "
        u"directly answers, 2 closely related, 1 background, 0 unrelated. Rate every passage. Respond only with JSON "
        u"matching the schema."_s;
    return text;
}

const QString& LLMReranker::schema()
{
    // The schema puts no bounds on either integer, so order has to cope with passage numbers and
    // ratings outside the expected range.
    static const QString text =
        u"{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"ratings\"],\n"
        u" \"properties\":{\"ratings\":{\"type\":\"array\",\"items\":{\"type\":\"object\",\"additionalProperties\":false,\n"
        u"   \"required\":[\"passage\",\"relevance\"],\n"
        u"   \"properties\":{\"passage\":{\"type\":\"integer\"},\"relevance\":{\"type\":\"integer\"}}}}}}"_s;
    return text;
}

QString LLMReranker::userText(const QString& query, const std::vector<KnowledgeHit>& candidates)
{
    QStringList passages;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const KnowledgeHit& hit = candidates[i];
        // Redacting before the cut: a cut first could split a secret (a private-key
        // block losing its end line) so that no rule matches its first part any more.
        const QString content = TextTools::graphemePrefix(SecretRedactor::redact(hit.content), maxContentCharacters);
        passages << u'[' + QString::number(i + 1) + u"] "_s + hit.citation() + u'\n' + content;
    }
    return u"QUERY: "_s + SecretRedactor::redact(query) + u"\n\nPASSAGES:\n"_s + passages.join(u"\n\n"_s);
}

StructuredPrompt LLMReranker::prompt(const QString& query, const std::vector<KnowledgeHit>& candidates)
{
    return StructuredPrompt{u"rerank"_s, systemText(), userText(query, candidates), schema(), maxOutputTokens};
}

std::optional<QStringList> LLMReranker::order(const QByteArray& answer, const std::vector<KnowledgeHit>& candidates)
{
    struct Rating {
        qint64 passage = 0;
        qint64 relevance = 0;
    };
    // Throwing on an absent value gives up the whole answer instead of skipping the one incomplete
    // item.
    const auto required = [](const QJsonObject& object, QStringView key) {
        const std::optional<qint64> value = StrictJSON::optionalInteger(object, key);
        if (!value)
            throw StrictJSON::Mismatch{};
        return *value;
    };
    const auto ratings = StrictJSON::parse(answer, [&](const QJsonObject& root) {
        return StrictJSON::objects(root, u"ratings", [&](const QJsonObject& item) {
            return Rating{required(item, u"passage"), required(item, u"relevance")};
        });
    });
    if (!ratings)
        return std::nullopt;

    const auto count = qint64(candidates.size());
    QHash<qint64, qint64> best; // position → its highest relevance
    for (const Rating& rating : *ratings) {
        // Passages are numbered from 1 in the prompt, positions from 0. With 5 candidates, passage
        // 5 becomes position 4, while passages 0 and 6 become -1 and 5 and are skipped.
        const qint64 position = rating.passage - 1;
        if (position < 0 || position >= count)
            continue;
        const auto found = best.find(position);
        if (found == best.end())
            best.insert(position, rating.relevance);
        else
            *found = std::max(*found, rating.relevance);
    }
    std::vector<qint64> positions(std::size_t(count), 0);
    for (qint64 i = 0; i < count; ++i)
        positions[std::size_t(i)] = i;
    // Unrated candidates count as 0 here. Ratings of 1, 3, none and 3 for A, B, C and D sort to B,
    // D, A, C, and the loop below then leaves out C.
    std::stable_sort(positions.begin(), positions.end(),
                     [&](qint64 a, qint64 b) { return best.value(a, 0) > best.value(b, 0); });
    QStringList ids;
    for (const qint64 position : positions) {
        if (best.value(position, 0) > 0)
            ids << candidates[std::size_t(position)].chunkID;
    }
    // The list may be empty, for instance when every rating is 0; that is still a valid result,
    // distinct from the nullopt of an unreadable answer.
    return ids;
}

QCoro::Task<QStringList> LLMReranker::rerank(QString query, std::vector<KnowledgeHit> candidates) const
{
    const std::shared_ptr<LLMProvider> client = m_llm; // the reranker may not outlive the call
    StructuredPrompt request = prompt(query, candidates);
    auto generation = client->generate(std::move(request), {});
    const LLMResponse response = co_await std::move(generation);
    // candidates is a by-value parameter kept in the coroutine frame, so it is still alive and
    // unchanged after the suspension, and the numbers in the answer still match it.
    std::optional<QStringList> ids = order(response.content.toUtf8(), candidates);
    if (!ids)
        throw AIError::invalidResponse(u"malformed rerank"_s);
    co_return std::move(*ids);
}
