#pragma once

#include "Core/Models/DocumentKind.h"
#include "Core/Models/MeetingLanguage.h"
#include "Intelligence/Models/AssistantResponses.h"

#include <QString>

// Every fixed text of the assistant's prompts, word for word: the model's
// behaviour follows from them, so they are kept together here and nowhere else.
// A text that begins or ends with a line break says so.
namespace PromptTexts {

// The system texts, joined from the pieces below.
QString explanationSystem();                   // base, explanation task, knowledge rules
QString replySystem(MeetingLanguage language); // base, reply task, language line, styles, knowledge rules
QString banglaSystem();                        // base, Bangla task

// The pieces.
QString baseRules();       // no leading line break
QString explanationTask(); // leading line break
QString knowledgeRules();  // leading line break
QString replyTask();       // a line break before and after
QString replyLanguage(MeetingLanguage language); // one line
QString replyStyles();     // leading line break
QString banglaTask();      // leading line break

// What the user asks of a new set of replies.
QString adjustmentInstruction(ReplyAdjustment adjustment);

// The answer schemas (JSON texts).
QString explanationSchema();
QString replySchema();
QString banglaSchema();

// The context block.
QString languageLine(MeetingLanguage language);
QString noProject();
QString transcriptHeader(); // ends with a line break
QString noKnowledge();
QString selectedStatementHeader(); // ends with a line break
QString truncatedMarker();         // begins with a line break
QString earlierConversationOmitted();
QString selectedMarker(); // in front of the selected transcript line
QString knowledgeHeader();
QString knowledgeGraphHeader();
QString projectLabel();      // "PROJECT: " before the name
QString clientLabel();
QString descriptionLabel();
QString instructionsLabel(); // ends with a line break
// How a source heading names its document's kind, after the separator.
QString kindLabel(DocumentKind kind);
QString kindSeparator(); // " — " between a source's citation and its kind
QString factPrefix();    // "- " before each graph fact

// The reply request's quoted previous replies and adjustment.
QString previousSuggestionsHeader(); // a blank line before, a line break after
QString adjustmentHeader();          // a blank line before

// The Bangla request's user text, around the statement and the English answer.
QString banglaStatementHeader();   // ends with a line break
QString banglaExplanationHeader(); // a blank line before, "Meaning: " after
QString banglaTechnicalLabel();    // begins with a line break
QString banglaIntentionLabel();    // begins with a line break

} // namespace PromptTexts
