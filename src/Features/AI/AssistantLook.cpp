/*
 * Turns the controller's tab, language, phases and retrieved knowledge into the titles, enum
 * choices and small lists that the panel draws. The tabs on offer are decided once, in the segment
 * list, and the chosen index is looked up in that same list, so the two cannot disagree. Phases
 * are read through their kind or through a value pointer that is tested before use. No function
 * remembers an earlier call, so a caller has to ask again after a phase or the language changes.
 */
#include "Features/AI/AssistantLook.h"

#include "Core/Utilities/DateText.h"

namespace AssistantLook {

// The order here is also the index that chosenSegment returns. A Bangla meeting has no explain
// entry, which moves context from index 2 to index 1.
std::vector<Segment> segments(MeetingLanguage language)
{
    if (language == MeetingLanguage::bangla)
        return {{QStringLiteral("Reply (বাংলা)"), Tab::reply}, {QStringLiteral("Context"), Tab::context}};
    return {{QStringLiteral("Explain"), Tab::explain},
            {QStringLiteral("Reply"), Tab::reply},
            {QStringLiteral("Context"), Tab::context}};
}

// The index fits only the list of the same language: context gives 2 in an English meeting and 1
// in a Bangla one. An empty result means that no segment is chosen and must not be read as index
// 0.
std::optional<int> chosenSegment(Tab tab, MeetingLanguage language)
{
    const std::vector<Segment> shown = segments(language);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].tab == tab)
            return int(i);
    }
    return std::nullopt;
}

QString quotedStatement(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

QString explainingText()
{
    return QStringLiteral("Explaining…");
}

QString searchingText()
{
    return QStringLiteral("Searching project knowledge…");
}

QString writingRepliesText(MeetingLanguage language)
{
    // Any language other than Bangla gets the English text.
    return language == MeetingLanguage::bangla ? QStringLiteral("উত্তর তৈরি হচ্ছে…") : QStringLiteral("Writing replies…");
}

ProjectContextBlock projectContextBlock(const ExplanationResponse& explanation, const KnowledgePhase& knowledge)
{
    // The text wins whatever state the knowledge is in, so an explanation that brings its own
    // context never shows the no-match message.
    if (!explanation.projectContext.isEmpty())
        return ProjectContextBlock::text;
    // No match needs a value with neither sources nor facts. A single fact, or a null value, falls
    // through to nothing.
    if (const RetrievedContext* context = knowledge.value(); context && context->sources.empty() && context->facts.empty())
        return ProjectContextBlock::noMatch;
    return ProjectContextBlock::nothing;
}

QString noMatchingKnowledgeText()
{
    return QStringLiteral("No matching project knowledge.");
}

BanglaSection banglaSection(const BanglaPhase& phase)
{
    // There is no default label, so a compiler that checks enum switches can report a kind added
    // later. Loaded leaves the switch and takes the final return.
    switch (phase.kind()) {
    case BanglaPhase::Kind::idle:
        return BanglaSection::button;
    case BanglaPhase::Kind::loading:
        return BanglaSection::waiting;
    case BanglaPhase::Kind::failed:
        return BanglaSection::failure;
    case BanglaPhase::Kind::loaded:
        break;
    }
    return BanglaSection::text;
}

QString banglaButtonText()
{
    return QStringLiteral("বাংলায় ব্যাখ্যা");
}

QString banglaWaitingText()
{
    return QStringLiteral("বাংলায় ব্যাখ্যা তৈরি হচ্ছে…");
}

QString styleTitle(SuggestedReply::Style style)
{
    switch (style) {
    case SuggestedReply::Style::natural:
        return QStringLiteral("Natural");
    case SuggestedReply::Style::professional:
        return QStringLiteral("Professional");
    case SuggestedReply::Style::clarification:
        break;
    }
    return QStringLiteral("Clarifying");
}

const std::vector<Adjustment>& adjustments()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const std::vector<Adjustment> all{
        {QStringLiteral("Regenerate"), ReplyAdjustment::regenerate},
        {QStringLiteral("Shorter"), ReplyAdjustment::shorter},
        {QStringLiteral("More polite"), ReplyAdjustment::morePolite},
        {QStringLiteral("More technical"), ReplyAdjustment::moreTechnical},
    };
    return all;
}

bool adjustmentsEnabled(const RepliesPhase& replies)
{
    return replies.isLoaded();
}

bool showsReplyCitations(const RepliesPhase& replies, const QStringList& citations)
{
    return replies.isLoaded() && !citations.isEmpty();
}

std::vector<Chip> chips(const QStringList& ids, const KnowledgePhase& knowledge)
{
    std::vector<Chip> result;
    const RetrievedContext* context = knowledge.value();
    if (!context)
        return result;
    // The cited ids are the outer loop, which keeps the answer's order instead of the order of the
    // sources. An id without a source is dropped, and an id cited twice gives two chips.
    for (const QString& id : ids) {
        for (const RetrievedContext::Source& source : context->sources) {
            if (source.id == id) {
                result.push_back({id, id + QLatin1Char(' ') + source.hit.documentName, source.hit.citation()});
                // The first match ends the search, so two sources with the same id still give one
                // chip per citation.
                break;
            }
        }
    }
    return result;
}

QString translatedQueryText(const QString& query)
{
    return QStringLiteral("Also searched in English: “") + query + QStringLiteral("”");
}

QString nothingFoundText()
{
    return QStringLiteral("Nothing in this project's knowledge matches this statement. Add documents in the "
                          "project's Knowledge section.");
}

bool showsNothingFound(const RetrievedContext& context)
{
    return context.sources.empty() && context.facts.empty();
}

QString factsTitle()
{
    return QStringLiteral("Related (knowledge graph)");
}

QString factText(const GraphFact& fact)
{
    // A copy, because replace changes the string in place. USES_TECHNOLOGY becomes "uses
    // technology", while source and target keep their case and underscores.
    QString relationship = fact.relationship;
    relationship.replace(QLatin1Char('_'), QLatin1Char(' '));
    return fact.source + QStringLiteral(" — ") + relationship.toLower() + QStringLiteral(" — ") + fact.target;
}

bool isApproved(const GraphFact& fact)
{
    // The match is exact and case-sensitive. Every other value counts as unconfirmed, and
    // factTooltip shows it as it stands.
    return fact.approval == QLatin1String("approved");
}

QString factTooltip(const GraphFact& fact)
{
    return isApproved(fact) ? QStringLiteral("Approved") : QStringLiteral("Unconfirmed (") + fact.approval + QLatin1Char(')');
}

QString kindSymbol(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::markdown:
        return QStringLiteral("text.document");
    case DocumentKind::text:
        return QStringLiteral("doc.plaintext");
    case DocumentKind::pdf:
        return QStringLiteral("doc.richtext");
    case DocumentKind::richText:
        return QStringLiteral("doc.text");
    case DocumentKind::code:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case DocumentKind::table:
        return QStringLiteral("tablecells");
    case DocumentKind::data:
        return QStringLiteral("curlybraces");
    case DocumentKind::meeting:
        return QStringLiteral("person.2.wave.2");
    case DocumentKind::record:
        break;
    }
    return QStringLiteral("checkmark.seal");
}

QString sourceDateText(const QDateTime& date, const QLocale& locale)
{
    return DateText::monthDay(date, locale);
}

bool offersOpen(const KnowledgeHit& hit)
{
    // Only the presence of a path is tested, not whether the file still exists.
    return hit.sourcePath.has_value() && hit.sourceKind != DocumentKind::meeting
        && hit.sourceKind != DocumentKind::record;
}

} // namespace AssistantLook
