#pragma once

#include "Core/Models/DocumentKind.h"
#include "Core/Models/GraphFact.h"
#include "Core/Models/KnowledgeHit.h"
#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/RetrievedContext.h"
#include "Features/AI/AIPhase.h"
#include "Features/AI/AssistantController.h"
#include "Intelligence/Models/AssistantResponses.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the assistant panel shows for the controller's values: small pure
// functions, so the views only draw what these decide.
namespace AssistantLook {

using Tab = AssistantController::Tab;

// --- The panel frame

struct Segment {
    QString title;
    Tab tab;
    bool operator==(const Segment&) const = default;
};
// The tab switch: "Explain", "Reply", "Context" in an English meeting; "Reply
// (বাংলা)" and "Context" in a Bangla one.
std::vector<Segment> segments(MeetingLanguage language);
// The segment shown as chosen; none when the open tab has no segment (the
// explain tab of a Bangla meeting).
std::optional<int> chosenSegment(Tab tab, MeetingLanguage language);
// The selected line in the header: the text between typographic quotes.
QString quotedStatement(const QString& text);

// --- One rule for every result

enum class Row { content, failure, waiting };
// Loaded: the content; failed: the message with "Try Again"; idle or loading: the
// waiting row.
template <typename T>
Row row(const AIPhase<T>& phase)
{
    if (phase.isLoaded())
        return Row::content;
    if (phase.isFailed())
        return Row::failure;
    return Row::waiting;
}

QString explainingText();                         // "Explaining…"
QString searchingText();                          // "Searching project knowledge…"
QString writingRepliesText(MeetingLanguage language); // by the meeting language

// --- The explanation

// What follows the intention: the project context with its chips, the
// no-match message, or nothing (still searching, or the sources did not relate).
enum class ProjectContextBlock { text, noMatch, nothing };
ProjectContextBlock projectContextBlock(const ExplanationResponse& explanation, const KnowledgePhase& knowledge);
QString noMatchingKnowledgeText(); // "No matching project knowledge."

// The Bangla section: its start button, the waiting row, the failure or the text.
enum class BanglaSection { button, waiting, failure, text };
BanglaSection banglaSection(const BanglaPhase& phase);
QString banglaButtonText();  // "বাংলায় ব্যাখ্যা"
QString banglaWaitingText(); // "বাংলায় ব্যাখ্যা তৈরি হচ্ছে…"

// --- The replies

QString styleTitle(SuggestedReply::Style style); // "Natural", "Professional", "Clarifying"
struct Adjustment {
    QString title;
    ReplyAdjustment adjustment;
};
const std::vector<Adjustment>& adjustments(); // in the row's order
// The adjustment row can be pressed only while replies are loaded.
bool adjustmentsEnabled(const RepliesPhase& replies);
// The "Based on" chips are shown only with loaded replies that cite something.
bool showsReplyCitations(const RepliesPhase& replies, const QStringList& citations);

// --- Citation chips

struct Chip {
    QString id;
    QString title;   // "S2 Guide"
    QString tooltip; // the source's citation
    bool operator==(const Chip&) const = default;
};
// One chip per cited id that names a source of the loaded knowledge, in the
// answer's order; none unless the knowledge is loaded.
std::vector<Chip> chips(const QStringList& ids, const KnowledgePhase& knowledge);

// --- The context tab

QString translatedQueryText(const QString& query); // "Also searched in English: “…”"
QString nothingFoundText();
// The no-match text is shown only when there are neither sources nor facts.
bool showsNothingFound(const RetrievedContext& context);
QString factsTitle(); // "Related (knowledge graph)"
QString factText(const GraphFact& fact); // "API — uses technology — Postgres"
bool isApproved(const GraphFact& fact);
QString factTooltip(const GraphFact& fact); // "Approved" or "Unconfirmed (proposed)"

// --- A source card

QString kindSymbol(DocumentKind kind);
// Month and day in the user's locale ("Mar 3").
QString sourceDateText(const QDateTime& date, const QLocale& locale = QLocale());
// "Open" is offered for files only: a path, and a kind that is no meeting or record.
bool offersOpen(const KnowledgeHit& hit);

} // namespace AssistantLook
