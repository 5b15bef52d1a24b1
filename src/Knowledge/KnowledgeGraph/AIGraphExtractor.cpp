/*
 * Turns the text of one document into a small, checked graph by way of a single language model
 * request. The request is put together on the thread pool from fixed instructions, a redacted
 * excerpt and a JSON schema; the reply is then decoded and filtered. The vocabulary's type lists
 * serve at both ends, as enums in the schema and as a filter on the reply, so a model that strays
 * from the schema still cannot bring in an unknown type.
 */
#include "Knowledge/KnowledgeGraph/AIGraphExtractor.h"

#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Core/Utilities/TextTools.h"
#include "Intelligence/Providers/AIError.h"
#include "Knowledge/KnowledgeGraph/GraphVocabulary.h"

#include <QSet>
#include <QtConcurrent>

#include <algorithm>

namespace {

// Kinds other than the three named here are presented to the model as a plain "document"; a new
// kind gets that label until it has a case of its own.
QString sourceLabel(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::code: return QStringLiteral("code");
    case DocumentKind::record: return QStringLiteral("approved record");
    case DocumentKind::meeting: return QStringLiteral("meeting");
    default: return QStringLiteral("document");
    }
}

// Makes the inside of a JSON array: the items A and B give "A","B", and the schema supplies the
// brackets. Items go in unescaped, so a type name must hold no quote or backslash.
QString quotedList(const QStringList& items)
{
    QStringList quoted;
    for (const QString& item : items)
        quoted << u'"' + item + u'"';
    return quoted.join(u',');
}

} // namespace

const QString& AIGraphExtractor::systemText()
{
    // Built at the first call and shared after that; C++ makes the initialisation of a local
    // static thread-safe, which matters because prompts are built on pool threads.
    static const QString text = QStringList{
        QStringLiteral("You extract a small project knowledge graph from a source used by a software team."),
        QStringLiteral("Extract only entities that matter for understanding the project and are explicitly present: "
                       "people (by name or role), features, modules/components, technologies, APIs/integrations, "
                       "issues and tasks."),
        QStringLiteral("Rules:"),
        QStringLiteral("- At most 25 entities and 25 relationships. Prefer fewer, high-value items."),
        QStringLiteral("- Use the entity's name as written in the source (keep product and code names exact). For "
                       "Bangla text, give English names for features and modules, keep personal names as written."),
        QStringLiteral("- Relationships must connect two entities from your list and be stated or clearly implied by "
                       "the text. Never infer decisions, approvals, deadlines or priorities."),
        QStringLiteral("- confidence: 0.9+ explicitly stated, 0.6\u20130.8 clearly implied, lower otherwise."),
        QStringLiteral("- description: one short phrase from the source, or empty."),
        QStringLiteral("Respond only with JSON matching the schema."),
    }.join(u'\n');
    return text;
}

const QString& AIGraphExtractor::schema()
{
    // The two-argument arg() at the end replaces %1 and %2 in one pass, so the text put in for the
    // first is not searched for the second.
    static const QString text =
        QStringLiteral(R"({
  "type": "object",
  "additionalProperties": false,
  "required": ["entities", "relationships"],
  "properties": {
    "entities": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["name", "type", "description"],
        "properties": {
          "name": {"type": "string"},
          "type": {"type": "string", "enum": [%1]},
          "description": {"type": "string"}
        }
      }
    },
    "relationships": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["source", "target", "type", "confidence"],
        "properties": {
          "source": {"type": "string"},
          "target": {"type": "string"},
          "type": {"type": "string", "enum": [%2]},
          "confidence": {"type": "number"}
        }
      }
    }
  }
})")
            .arg(quotedList(GraphVocabulary::entityTypes()), quotedList(GraphVocabulary::relationshipTypes()));
    return text;
}

QString AIGraphExtractor::userText(const QString& documentName, DocumentKind kind, const QString& text)
{
    // Redacting before the cut: a cut first could split a secret (a private-key
    // block losing its end line) so that no rule matches its first part any more.
    const QString excerpt = TextTools::graphemePrefix(SecretRedactor::redact(text), maxTextCharacters);
    return QStringLiteral("SOURCE (") + sourceLabel(kind) + QStringLiteral("): ") + documentName +
           QStringLiteral("\n\n") + excerpt;
}

StructuredPrompt AIGraphExtractor::prompt(const QString& documentName, DocumentKind kind, const QString& text)
{
    return StructuredPrompt{QStringLiteral("graph_extraction"), systemText(), userText(documentName, kind, text),
                            schema(), maxOutputTokens};
}

QCoro::Task<GraphExtraction> AIGraphExtractor::extract(QString documentName, DocumentKind kind, QString text,
                                                       CancellationToken token) const
{
    const std::shared_ptr<LLMProvider> client = llm; // the value may not outlive the call
    // Redacting a whole document and finding where its first 12,000 characters
    // end take a while on a big one (and the finder a byte per character): the
    // pool does it, never the caller's thread, which is the GUI thread.
    auto build = [documentName = std::move(documentName), kind, text = std::move(text)] {
        return prompt(documentName, kind, text);
    };
    auto building = SerialExecutor::awaitFuture(QtConcurrent::run(std::move(build)));
    StructuredPrompt request = co_await std::move(building);
    // The token does not interrupt the building, so a cancellation during it takes effect here,
    // before a request is sent.
    token.throwIfCancelled();
    auto generation = client->generate(std::move(request), std::move(token));
    const LLMResponse response = co_await std::move(generation);
    const std::optional<GraphExtraction> decoded = GraphExtraction::decode(response.content.toUtf8());
    if (!decoded)
        throw AIError::invalidResponse(QStringLiteral("malformed graph extraction"));
    // A reply that decodes but holds no usable item gives an empty graph, not an error.
    co_return validate(*decoded);
}

// Works in two passes, and their order matters: the relationships are checked against the names
// the entity pass gathered. An unfit item is skipped without failing the rest.
GraphExtraction AIGraphExtractor::validate(const GraphExtraction& extraction)
{
    GraphExtraction result;
    QSet<QString> seen; // normalised names of the kept entities
    for (const GraphExtraction::Entity& entity : extraction.entities) {
        if (!GraphVocabulary::entityTypes().contains(entity.type))
            continue;
        const QString normalized = GraphVocabulary::normalize(entity.name);
        // The type is not part of the key: of two entities whose names normalise alike, the second
        // goes even when its type differs. An unstorable name is not remembered, so relationships
        // that use it go too.
        if (!GraphVocabulary::isStorableName(normalized) || seen.contains(normalized))
            continue;
        seen.insert(normalized);
        // With 30 distinct valid entities, 25 are kept and the other five names stay in `seen`, so
        // a relationship between the 1st and the 28th still passes the check below.
        if (result.entities.size() < maxItems) // later ones only reserve their name
            result.entities.push_back({entity.name.trimmed(), entity.type,
                                   TextTools::graphemePrefix(entity.description, maxDescriptionCharacters)});
    }

    for (const GraphExtraction::Relationship& relationship : extraction.relationships) {
        if (!GraphVocabulary::relationshipTypes().contains(relationship.type))
            continue;
        const QString source = GraphVocabulary::normalize(relationship.source);
        const QString target = GraphVocabulary::normalize(relationship.target);
        if (source == target || !seen.contains(source) || !seen.contains(target))
            continue;
        // The ends keep the model's spelling; the graph store normalises them again when it binds
        // them.
        GraphExtraction::Relationship kept = relationship;
        kept.confidence = std::clamp(relationship.confidence, 0.0, 1.0);
        // Collected without a limit and cut at the end, so the first 25 valid ones in the reply's
        // order stay, whatever their confidence.
        result.relationships.push_back(std::move(kept));
    }

    // The names were gathered before the cap: a kept relationship may name an
    // entity the cap removed; the graph store then binds it only to a stored one.
    if (result.relationships.size() > maxItems)
        result.relationships.resize(maxItems);
    return result;
}
