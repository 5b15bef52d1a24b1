/*
 * Supplies the wording the model is given and the JSON schemas its answers must fit. The functions
 * return constant text, or choose one by meeting language, adjustment or document kind.
 * PromptBuilder takes the system texts and schemas as they are, and sets the labels and markers
 * around user material. Pieces are concatenated without a separator, so the line breaks inside
 * them are what keeps them apart. Several spellings recur between texts and code, such as [S#],
 * the >>> marker, the style names and the JSON keys, and have to be changed together. Nothing is
 * stored, so calls may come in any order.
 */
#include "Intelligence/ContextBuilder/PromptTexts.h"

// Raw strings: every line break inside one is a single "\n".

namespace PromptTexts {

// Opens each of the three system texts. It ends without a line break, so whatever is appended has
// to begin with one; the task pieces do, which puts "TASK:" on the line right after the last rule.
QString baseRules()
{
    // The rule about "You" and "Speaker N" relies on the speaker label that
    // PromptBuilder::transcriptBlock writes in front of each line. If those labels change, this
    // wording has to follow.
    return QStringLiteral(R"txt(You are Brennovale, a private meeting assistant for a software engineer whose native language is Bangla. The user is in a live meeting and reads your output in a small window, so be brief and concrete.

RULES:
- Never invent project facts, implementation status, commitments, estimates, deadlines or completed work. Use project details only if they appear in the provided context.
- If the transcript is ambiguous or may contain recognition errors, say what it most likely means and note the uncertainty.
- Suggested replies must not promise anything on the user's behalf beyond what the context supports.
- In the transcript, lines labelled "You" are the user's own words (their microphone); "Speaker N" are the other participants. Never explain the user's own words back to them as the client's intent; keep suggested replies consistent with what the user already said.
- Respond only with JSON matching the provided schema.)txt");
}

// The bullets name the same eight keys that explanationSchema requires, so a key added or renamed
// here must change there too. The schema sets no lengths: the limits of 4 key terms and 3
// questions are only asked for in words, and ResponseValidator cuts the lists later, at 6 and 4.
QString explanationTask()
{
    return QStringLiteral(R"txt(
TASK: Explain the selected statement from the meeting so the user understands it immediately.
- simple_explanation: plain, simple English (1–3 short sentences). Paraphrase; do not repeat the statement.
- technical_meaning: what it means for the software work, grounded in the project context if relevant. If it is not technical, say so briefly.
- client_intention: what the speaker most likely wants or is worried about. Mark uncertainty ("probably").
- key_terms: idioms, slang, abbreviations or technical terms in the statement that a non-native speaker might not know (0–4 items). Empty if none.
- clarification_questions: 0–3 short questions the user could ask to remove ambiguity, phrased so they can be said aloud. Empty if the statement is clear.
- project_context: how the statement relates to PROJECT KNOWLEDGE (existing decisions, documents, code, earlier meetings), with [S#] markers after each claim. Empty string if no source is relevant.
- citations: ids of sources you relied on, e.g. ["S1","S3"]. Empty if none.
- conflicts: short descriptions of disagreements between sources (e.g. an older meeting vs a newer document), each naming the sources. Empty if none.)txt");
}

// Comes last in the explanation and reply prompts. The rules point at the heading "PROJECT
// KNOWLEDGE", which knowledgeHeader and noKnowledge both begin with, so the name must stay the
// same in all three.
QString knowledgeRules()
{
    return QStringLiteral(R"txt(
PROJECT KNOWLEDGE RULES:
- Use only sources listed under PROJECT KNOWLEDGE; never cite an id that is not listed.
- Priority when sources differ: approved decisions, then current documents, then code, then recent meetings, then older meetings. Meetings record discussion, not decisions, unless they say so explicitly.
- Never present a proposed or unconfirmed graph relationship as fact.
- If the knowledge does not answer something, say it is not in the project knowledge instead of guessing.)txt");
}

// The closing line break matters because replyLanguage has none of its own: without it the
// language sentence would run on from the task sentence.
QString replyTask()
{
    return QStringLiteral(R"txt(
TASK: Suggest exactly three replies the user could say in response to the selected statement.
)txt");
}

QString replyLanguage(MeetingLanguage language)
{
    // A language other than Bangla gets the English sentence, the same fallback as in
    // languageLine, so the system text and the context block agree.
    if (language == MeetingLanguage::bangla)
        return QStringLiteral(
            "Write every reply in natural spoken Bangla (বাংলা) as used in Bangladeshi workplaces. Keep common English "
            "technical terms in English (e.g. API, deploy, server, deadline).");
    return QStringLiteral("Write every reply in natural, professional English that is easy to say aloud.");
}

// The three style names must equal the enum values in replySchema. The order asked for here is not
// relied on: ResponseValidator sorts the replies by style afterwards and also takes out markers
// that the model put into a reply in spite of the rule.
QString replyStyles()
{
    return QStringLiteral(R"txt(
- natural: short and conversational (1–2 sentences).
- professional: clear and courteous (1–3 sentences).
- clarification: a question that resolves the most important ambiguity.
Keep each reply concise and speakable. Return them in the order natural, professional, clarification.
Use PROJECT KNOWLEDGE to make replies accurate, but never put [S#] markers inside reply text; list the sources you relied on in citations (empty if none). If the knowledge does not settle something, the clarification reply should ask about it rather than assume.)txt");
}

// The length of 2 to 4 sentences is a request only; ResponseValidator::bangla checks no more than
// that the text is not blank.
QString banglaTask()
{
    return QStringLiteral(R"txt(
TASK: Explain the statement in natural, simple Bangla (বাংলা) for a Bangladeshi software engineer.
Use everyday spoken-style Bangla. Keep common English technical terms (API, deploy, queue, server, database) in English where Bangladeshi engineers would. 2–4 sentences. Explain meaning and intention; do not translate word by word.)txt");
}

QString explanationSystem() { return baseRules() + explanationTask() + knowledgeRules(); }

// The language sentence has to sit between replyTask, which ends with a line break, and
// replyStyles, which begins with one. In any other order two pieces would share a line.
QString replySystem(MeetingLanguage language)
{
    return baseRules() + replyTask() + replyLanguage(language) + replyStyles() + knowledgeRules();
}

// Leaves out the knowledge rules because the Bangla request carries just the statement and its
// English explanation, with no sources to cite.
QString banglaSystem() { return baseRules() + banglaTask(); }

QString adjustmentInstruction(ReplyAdjustment adjustment)
{
    // There is no default label, so a compiler that checks enum switches can point out an
    // adjustment added without a sentence.
    switch (adjustment) {
    case ReplyAdjustment::regenerate:
        return QStringLiteral("Write three fresh alternatives that differ from the previous ones.");
    case ReplyAdjustment::shorter:
        return QStringLiteral("Make each reply noticeably shorter while keeping its meaning.");
    case ReplyAdjustment::morePolite:
        return QStringLiteral("Make each reply more polite and courteous, without becoming wordy.");
    case ReplyAdjustment::moreTechnical:
        return QStringLiteral("Make each reply more technically precise, using correct engineering terms.");
    }
    // Reached only by a value outside the cases above. The empty text would leave the "ADJUSTMENT:
    // " heading with nothing after it.
    return {};
}

// Every object lists all its properties as required and allows no others.

QString explanationSchema()
{
    // A new field needs an entry under both "properties" and "required", and a bullet in
    // explanationTask that tells the model what to put in it.
    return QStringLiteral(R"json({
  "type": "object",
  "additionalProperties": false,
  "required": ["simple_explanation", "technical_meaning", "client_intention", "key_terms",
               "clarification_questions", "project_context", "citations", "conflicts"],
  "properties": {
    "project_context": {"type": "string"},
    "citations": {"type": "array", "items": {"type": "string"}},
    "conflicts": {"type": "array", "items": {"type": "string"}},
    "simple_explanation": {"type": "string"},
    "technical_meaning": {"type": "string"},
    "client_intention": {"type": "string"},
    "key_terms": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["term", "meaning"],
        "properties": {"term": {"type": "string"}, "meaning": {"type": "string"}}
      }
    },
    "clarification_questions": {"type": "array", "items": {"type": "string"}}
  }
})json");
}

QString replySchema()
{
    // The enum limits which styles may occur, not how often: two "natural" replies fit this
    // schema. ResponseValidator keeps the first one with text for each style.
    return QStringLiteral(R"json({
  "type": "object",
  "additionalProperties": false,
  "required": ["responses", "citations"],
  "properties": {
    "citations": {"type": "array", "items": {"type": "string"}},
    "responses": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["style", "text"],
        "properties": {
          "style": {"type": "string", "enum": ["natural", "professional", "clarification"]},
          "text": {"type": "string"}
        }
      }
    }
  }
})json");
}

QString banglaSchema()
{
    return QStringLiteral(R"json({
  "type": "object",
  "additionalProperties": false,
  "required": ["bangla_explanation"],
  "properties": {"bangla_explanation": {"type": "string"}}
})json");
}

QString languageLine(MeetingLanguage language)
{
    return language == MeetingLanguage::bangla ? QStringLiteral("MEETING LANGUAGE: Bangla")
                                               : QStringLiteral("MEETING LANGUAGE: English");
}

QString noProject() { return QStringLiteral("PROJECT: (none selected)"); }

QString transcriptHeader()
{
    // Says "other participants only" although the user's own lines, labelled
    // "You", follow it: the model is told about those lines in the base rules.
    return QStringLiteral(
        "RECENT TRANSCRIPT (other participants only; oldest first; >>> marks the selected statement):\n");
}

QString noKnowledge() { return QStringLiteral("PROJECT KNOWLEDGE: (none retrieved — do not claim project-specific facts)"); }

QString selectedStatementHeader() { return QStringLiteral("SELECTED STATEMENT:\n"); }

// PromptBuilder::projectBlock adds this after cutting, so a truncated block is 13 characters
// longer than the project budget.
QString truncatedMarker() { return QStringLiteral("\n[…truncated]"); }

// Added last to a list that runs from newest to oldest, so it becomes the first transcript line
// once the list is reversed. Its length is not counted against the budget.
QString earlierConversationOmitted() { return QStringLiteral("[…earlier conversation omitted]"); }

// Must match the ">>>" that transcriptHeader explains to the model.
QString selectedMarker() { return QStringLiteral(">>> "); }

QString knowledgeHeader() { return QStringLiteral("PROJECT KNOWLEDGE (retrieved for this statement; cite as [S#]):"); }

QString knowledgeGraphHeader()
{
    return QStringLiteral("KNOWLEDGE GRAPH (auto-extracted; treat as unconfirmed unless marked approved):");
}

QString projectLabel() { return QStringLiteral("PROJECT: "); }
QString clientLabel() { return QStringLiteral("Client: "); }
QString descriptionLabel() { return QStringLiteral("Description: "); }
QString instructionsLabel() { return QStringLiteral("Project instructions:\n"); }

QString kindLabel(DocumentKind kind)
{
    // The words echo the ranking in knowledgeRules, so the model can tell which source wins. Kinds
    // not listed fall to "document", and a newly added kind does so without a compiler warning.
    switch (kind) {
    case DocumentKind::code:
        return QStringLiteral("code");
    case DocumentKind::meeting:
        return QStringLiteral("meeting");
    case DocumentKind::record:
        return QStringLiteral("approved record");
    default:
        return QStringLiteral("document");
    }
}

QString kindSeparator() { return QStringLiteral(" — "); }
QString factPrefix() { return QStringLiteral("- "); }

// Follows the finished context block directly, which ends with the statement text, so the blank
// line has to come from here.
QString previousSuggestionsHeader() { return QStringLiteral("\n\nPREVIOUS SUGGESTIONS:\n"); }
QString adjustmentHeader() { return QStringLiteral("\n\nADJUSTMENT: "); }

QString banglaStatementHeader() { return QStringLiteral("STATEMENT:\n"); }
// Closes the statement and opens the first of three labelled lines: "Meaning: ", then "Technical
// meaning: ", then "Intention: ", each followed by a field of the English explanation.
QString banglaExplanationHeader() { return QStringLiteral("\n\nENGLISH EXPLANATION (for reference):\nMeaning: "); }
QString banglaTechnicalLabel() { return QStringLiteral("\nTechnical meaning: "); }
QString banglaIntentionLabel() { return QStringLiteral("\nIntention: "); }

} // namespace PromptTexts
