/*
 * Turns the model's raw answer into a response that can be shown, or throws. Each entry point
 * decodes the JSON first, then trims, filters and bounds what came out. The overloads that take
 * the valid source ids go on to reconcile citations with the [S#] markers in the text. The only
 * state kept between calls is the compiled marker expression.
 */
#include "Intelligence/ContextBuilder/ResponseValidator.h"

#include "Intelligence/Providers/AIError.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

constexpr qsizetype maxKeyTerms = 6;   // the prompt asks for at most 4
constexpr qsizetype maxQuestions = 4;  // the prompt asks for at most 3

// Unicode properties, as in every expression of the program.
const QRegularExpression& markerExpression()
{
    // Compiled once, on first use. "[S7]" and "[S12]" match and "[S123]" does not; the capture is
    // the id without its brackets. With Unicode properties \d also takes digits of other scripts,
    // such as Bangla ones.
    static const QRegularExpression expression(QStringLiteral("\\[(S\\d{1,2})\\]"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

// White space and line breaks at both ends.
QString trimmed(const QString& text) { return text.trimmed(); }

template <typename Value>
Value decode(const QString& answer)
{
    std::optional<Value> value = Value::fromJSON(answer.toUtf8());
    if (!value)
        throw AIError::invalidResponse(QStringLiteral("malformed JSON"));
    return std::move(*value);
}

// The marked source ids in order of appearance, each once.
QStringList markerIDs(const QString& text)
{
    QStringList ids;
    auto matches = markerExpression().globalMatch(text);
    while (matches.hasNext()) {
        const QString id = matches.next().captured(1);
        if (!ids.contains(id))
            ids << id;
    }
    return ids;
}

// The cited ids that are valid, in order, each once.
QStringList validCitations(const QStringList& cited, const QSet<QString>& validSources)
{
    // Ids are compared character for character, so "s1" does not stand for "S1".
    QStringList kept;
    for (const QString& id : cited) {
        if (validSources.contains(id) && !kept.contains(id))
            kept << id;
    }
    return kept;
}

std::vector<SuggestedReply> cleanReplies(std::vector<SuggestedReply> decoded)
{
    std::vector<SuggestedReply> kept;
    // Trimming comes before both tests, so a blank reply does not occupy its style: a blank
    // "natural" followed by one with text keeps the second. Of two with text, the first wins.
    for (SuggestedReply& reply : decoded) {
        reply.text = trimmed(reply.text);
        const bool styleTaken = std::any_of(kept.begin(), kept.end(),
                                            [&](const SuggestedReply& other) { return other.style == reply.style; });
        if (!reply.text.isEmpty() && !styleTaken)
            kept.push_back(std::move(reply));
    }
    // Styles are declared in the order the panel shows them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const SuggestedReply& a, const SuggestedReply& b) { return a.style < b.style; });
    // Checked after filtering, so an answer whose replies are all blank fails just like an empty
    // list.
    if (kept.empty())
        throw AIError::invalidResponse(QStringLiteral("no replies"));
    return kept;
}

} // namespace

namespace ResponseValidator {

ExplanationResponse explanation(const QString& answer)
{
    ExplanationResponse response = decode<ExplanationResponse>(answer);
    response.simpleExplanation = trimmed(response.simpleExplanation);
    // The one field the explanation cannot do without; the others may be empty.
    if (response.simpleExplanation.isEmpty())
        throw AIError::invalidResponse(QStringLiteral("empty explanation"));

    std::vector<KeyTermExplanation> terms;
    for (const KeyTermExplanation& term : response.keyTerms) {
        // Counts the terms kept so far, so incomplete ones do not use up a place.
        if (qsizetype(terms.size()) == maxKeyTerms)
            break;
        if (!term.term.isEmpty() && !term.meaning.isEmpty())
            terms.push_back(term);
    }
    response.keyTerms = std::move(terms);

    QStringList questions;
    for (const QString& question : response.clarificationQuestions) {
        if (questions.size() == maxQuestions)
            break;
        const QString text = trimmed(question);
        if (!text.isEmpty())
            questions << text;
    }
    response.clarificationQuestions = questions;
    return response;
}

ExplanationResponse explanation(const QString& answer, const QSet<QString>& validSources)
{
    // Unknown markers must go before the remaining ones are collected, since those are added to
    // the citations without another check. With S1 and S2 valid, citations S1 and S9 and the
    // context "Queue [S2] [S9]" become citations S1 and S2 and the context "Queue [S2]".
    ExplanationResponse response = explanation(answer);
    response.citations = validCitations(response.citations, validSources);
    response.projectContext = stripUnknownMarkers(response.projectContext, validSources);
    // Sources the text marks but the list forgot.
    for (const QString& id : markerIDs(response.projectContext)) {
        if (!response.citations.contains(id))
            response.citations << id;
    }
    QStringList conflicts;
    for (const QString& conflict : response.conflicts) {
        // A conflict that held nothing but unknown markers is empty by now and is dropped.
        const QString text = stripUnknownMarkers(conflict, validSources);
        if (!text.isEmpty())
            conflicts << text;
    }
    response.conflicts = conflicts;
    return response;
}

std::vector<SuggestedReply> replies(const QString& answer)
{
    return cleanReplies(decode<ReplyResponse>(answer).responses);
}

ReplyResponse replies(const QString& answer, const QSet<QString>& validSources)
{
    ReplyResponse decoded = decode<ReplyResponse>(answer);
    ReplyResponse response;
    // Moves only the replies out of the decoded answer; its citations are still intact for the
    // next line.
    response.responses = cleanReplies(std::move(decoded.responses));
    response.citations = validCitations(decoded.citations, validSources);
    // Replies are said aloud: no marker stays, whatever its source. A text left
    // empty by this stays in the list.
    for (SuggestedReply& reply : response.responses)
        reply.text = stripUnknownMarkers(reply.text, {});
    return response;
}

BanglaExplanationResponse bangla(const QString& answer)
{
    BanglaExplanationResponse response = decode<BanglaExplanationResponse>(answer);
    // Trims a copy for the test alone, so the returned text is unchanged.
    if (trimmed(response.banglaExplanation).isEmpty())
        throw AIError::invalidResponse(QStringLiteral("empty Bangla explanation"));
    return response;
}

QString stripUnknownMarkers(const QString& text, const QSet<QString>& valid)
{
    QString result = text;
    for (const QString& id : markerIDs(text)) {
        if (valid.contains(id))
            continue;
        const QString marker = u'[' + id + u']';
        // The form with a blank in front has to go first: "a queue [S9]." becomes "a queue.",
        // while the other order would leave the blank before the full stop. The second call
        // catches markers at the start or right after a word. Both remove every occurrence, so
        // visiting each id once is enough.
        result.remove(u' ' + marker);
        result.remove(marker);
    }
    return trimmed(result);
}

} // namespace ResponseValidator
