#include "Intelligence/ContextBuilder/PromptBuilder.h"

#include "Core/Models/AudioChannel.h"
#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/TextTools.h"
#include "Intelligence/ContextBuilder/AssistContext.h"
#include "Intelligence/ContextBuilder/PromptTexts.h"
#include "Intelligence/Models/AssistantResponses.h"

#include <QStringList>

#include <algorithm>

namespace {
constexpr int maxFacts = 12;
// A source is left out when no more than this many characters of the knowledge
// budget remain: its heading alone would use most of them.
constexpr qsizetype minKnowledgeRoom = 200;
const QString blankLine = QStringLiteral("\n\n");
} // namespace

QString PromptBuilder::contextBlock(const AssistContext& context) const
{
    QStringList sections;
    sections << PromptTexts::languageLine(context.language);
    sections << (context.project ? projectBlock(*context.project) : PromptTexts::noProject());
    sections << PromptTexts::transcriptHeader() + transcriptBlock(context);
    const bool hasKnowledge =
        context.knowledge && (!context.knowledge->sources.empty() || !context.knowledge->facts.empty());
    sections << (hasKnowledge ? knowledgeBlock(*context.knowledge) : PromptTexts::noKnowledge());
    sections << PromptTexts::selectedStatementHeader() + SecretRedactor::redact(context.selected.text);
    return sections.join(blankLine);
}

QString PromptBuilder::projectBlock(const Project& project) const
{
    QStringList lines{PromptTexts::projectLabel() + project.name};
    if (project.clientName) // present though empty still gets its line
        lines << PromptTexts::clientLabel() + *project.clientName;
    if (!project.description.isEmpty())
        lines << PromptTexts::descriptionLabel() + project.description;
    if (!project.instructions.isEmpty())
        lines << PromptTexts::instructionsLabel() + project.instructions;
    // Redacted before the cut, so a cut can never leave part of a secret behind.
    const QString text = SecretRedactor::redact(lines.join(u'\n'));
    if (TextTools::graphemeCount(text) <= projectBudgetChars)
        return text;
    return TextTools::graphemePrefix(text, projectBudgetChars) + PromptTexts::truncatedMarker();
}

QString PromptBuilder::transcriptBlock(const AssistContext& context) const
{
    const std::vector<TranscriptLine>& lines = context.transcript;
    if (lines.empty())
        return {};
    const QString& selectedID = context.selected.id;
    // The lines up to the selected one; all of them when it is not among them.
    const auto selected = std::find_if(lines.begin(), lines.end(),
                                       [&](const TranscriptLine& line) { return line.id == selectedID; });
    const qsizetype candidates = selected == lines.end() ? qsizetype(lines.size()) : (selected - lines.begin()) + 1;

    // Newest first, so the budget keeps the lines closest to the statement; the
    // newest is always taken, however long.
    QStringList entries;
    qsizetype used = 0;
    for (qsizetype i = candidates - 1; i >= 0; --i) {
        const TranscriptLine& line = lines[size_t(i)];
        QString entry = line.id == selectedID ? PromptTexts::selectedMarker() : QString();
        entry += speakerLabel(line.channel, line.speaker) + QStringLiteral(": ") + SecretRedactor::redact(line.text);
        const qsizetype length = TextTools::graphemeCount(entry);
        if (used + length > transcriptBudgetChars && !entries.isEmpty())
            break;
        entries << entry;
        used += length + 1; // and its line break
    }
    if (entries.size() < candidates)
        entries << PromptTexts::earlierConversationOmitted();
    std::reverse(entries.begin(), entries.end());
    return entries.join(u'\n');
}

QString PromptBuilder::knowledgeBlock(const RetrievedContext& knowledge) const
{
    QStringList pieces{PromptTexts::knowledgeHeader()};
    qsizetype used = 0; // headings and excerpts; the line breaks between them are free
    for (const RetrievedContext::Source& source : knowledge.sources) {
        const KnowledgeHit& hit = source.hit;
        QString heading = u'[' + source.id + QStringLiteral("] ") + hit.citation() + PromptTexts::kindSeparator()
            + PromptTexts::kindLabel(hit.sourceKind);
        if (hit.sourceDate && hit.sourceDate->isValid())
            heading += QStringLiteral(", ") + hit.sourceDate->toUTC().date().toString(Qt::ISODate);
        const qsizetype remaining = knowledgeBudgetChars - used;
        if (remaining <= minKnowledgeRoom)
            break;
        const QString excerpt = TextTools::graphemePrefix(SecretRedactor::redact(hit.content),
                                                          std::min<qsizetype>(remaining, perSourceChars));
        pieces << heading + u'\n' + excerpt;
        used += TextTools::graphemeCount(heading) + TextTools::graphemeCount(excerpt);
    }
    if (!knowledge.facts.empty()) {
        pieces << PromptTexts::knowledgeGraphHeader();
        const size_t count = std::min(knowledge.facts.size(), size_t(maxFacts));
        for (size_t i = 0; i < count; ++i)
            pieces << PromptTexts::factPrefix() + knowledge.facts[i].text();
    }
    return pieces.join(blankLine);
}

StructuredPrompt PromptBuilder::explanation(const AssistContext& context) const
{
    return StructuredPrompt{QStringLiteral("explanation"), PromptTexts::explanationSystem(), contextBlock(context),
                            PromptTexts::explanationSchema(), maxOutputTokens};
}

StructuredPrompt PromptBuilder::reply(const AssistContext& context, std::optional<ReplyAdjustment> adjustment,
                                      const std::vector<SuggestedReply>& previous) const
{
    QString user = contextBlock(context);
    if (adjustment && !previous.empty()) {
        // The replies as they were shown: the model's own answer, not redacted again.
        QStringList quoted;
        for (const SuggestedReply& reply : previous)
            quoted << QStringLiteral("- [") + toRaw(reply.style) + QStringLiteral("] ") + reply.text;
        user += PromptTexts::previousSuggestionsHeader() + quoted.join(u'\n') + PromptTexts::adjustmentHeader()
            + PromptTexts::adjustmentInstruction(*adjustment);
    }
    return StructuredPrompt{QStringLiteral("reply"), PromptTexts::replySystem(context.language), user,
                            PromptTexts::replySchema(), maxOutputTokens};
}

StructuredPrompt PromptBuilder::banglaExplanation(const QString& statement, const ExplanationResponse& explanation) const
{
    // The English explanation is the model's own answer and goes back unredacted;
    // no transcript, project or knowledge is sent.
    const QString user = PromptTexts::banglaStatementHeader() + SecretRedactor::redact(statement)
        + PromptTexts::banglaExplanationHeader() + explanation.simpleExplanation + PromptTexts::banglaTechnicalLabel()
        + explanation.technicalMeaning + PromptTexts::banglaIntentionLabel() + explanation.clientIntention;
    return StructuredPrompt{QStringLiteral("bangla_explanation"), PromptTexts::banglaSystem(), user,
                            PromptTexts::banglaSchema(), maxOutputTokens};
}
