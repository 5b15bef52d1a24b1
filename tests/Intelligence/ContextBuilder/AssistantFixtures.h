/*
 * Holds the expected system prompts, user messages and JSON schemas that the prompt tests compare
 * with what the builder returns. The four system prompts open with the same introduction and RULES
 * block and part ways at the TASK line; all but the plain Bangla one also end with the same
 * PROJECT KNOWLEDGE RULES. Each is written out in full, so a change to shared wording has to be
 * made in every copy. A user message may be joined from two texts, the meeting's context block and
 * a tail that begins with its own blank line. The texts hold dashes and Bangla letters and must be
 * read as UTF-8.
 */
#pragma once

// The assistant's prompt texts as they must reach the model, written out by hand
// (never produced by the code under test). Raw strings: every line break below
// is one "\n"; no text ends with a line break unless shown.
namespace AssistantFixtures {

// The eight items under TASK are the eight properties of `explanationSchema`, in the same order,
// so a field added or renamed here has to change there too. The schema requires all of them, which
// is why the items that may have nothing to say ask for an empty list or string instead of being
// left out. The limits on list lengths, such as 0–4 key terms, stand only in this text; the schema
// sets none. The [S#] markers refer to the numbered sources in the context block, and "You" and
// "Speaker N" to its transcript labels.
inline constexpr const char* explanationSystem = R"txt(You are Brennovale, a private meeting assistant for a software engineer whose native language is Bangla. The user is in a live meeting and reads your output in a small window, so be brief and concrete.

RULES:
- Never invent project facts, implementation status, commitments, estimates, deadlines or completed work. Use project details only if they appear in the provided context.
- If the transcript is ambiguous or may contain recognition errors, say what it most likely means and note the uncertainty.
- Suggested replies must not promise anything on the user's behalf beyond what the context supports.
- In the transcript, lines labelled "You" are the user's own words (their microphone); "Speaker N" are the other participants. Never explain the user's own words back to them as the client's intent; keep suggested replies consistent with what the user already said.
- Respond only with JSON matching the provided schema.
TASK: Explain the selected statement from the meeting so the user understands it immediately.
- simple_explanation: plain, simple English (1–3 short sentences). Paraphrase; do not repeat the statement.
- technical_meaning: what it means for the software work, grounded in the project context if relevant. If it is not technical, say so briefly.
- client_intention: what the speaker most likely wants or is worried about. Mark uncertainty ("probably").
- key_terms: idioms, slang, abbreviations or technical terms in the statement that a non-native speaker might not know (0–4 items). Empty if none.
- clarification_questions: 0–3 short questions the user could ask to remove ambiguity, phrased so they can be said aloud. Empty if the statement is clear.
- project_context: how the statement relates to PROJECT KNOWLEDGE (existing decisions, documents, code, earlier meetings), with [S#] markers after each claim. Empty string if no source is relevant.
- citations: ids of sources you relied on, e.g. ["S1","S3"]. Empty if none.
- conflicts: short descriptions of disagreements between sources (e.g. an older meeting vs a newer document), each naming the sources. Empty if none.
PROJECT KNOWLEDGE RULES:
- Use only sources listed under PROJECT KNOWLEDGE; never cite an id that is not listed.
- Priority when sources differ: approved decisions, then current documents, then code, then recent meetings, then older meetings. Meetings record discussion, not decisions, unless they say so explicitly.
- Never present a proposed or unconfirmed graph relationship as fact.
- If the knowledge does not answer something, say it is not in the project knowledge instead of guessing.)txt";

// Expected for a meeting held in English. The three styles and their order match the `style`
// values in `replySchema` and the order in which earlier suggestions are listed in a tail. That
// there are exactly three replies, one of each style, is asked for only here, as the schema
// accepts any number and any mix. Replies are meant to be said aloud, so source markers stay out
// of their text and the ids go into `citations` instead. The instruction for an adjustment, such
// as shorter replies, belongs to the user message and never changes this text.
inline constexpr const char* englishReplySystem = R"txt(You are Brennovale, a private meeting assistant for a software engineer whose native language is Bangla. The user is in a live meeting and reads your output in a small window, so be brief and concrete.

RULES:
- Never invent project facts, implementation status, commitments, estimates, deadlines or completed work. Use project details only if they appear in the provided context.
- If the transcript is ambiguous or may contain recognition errors, say what it most likely means and note the uncertainty.
- Suggested replies must not promise anything on the user's behalf beyond what the context supports.
- In the transcript, lines labelled "You" are the user's own words (their microphone); "Speaker N" are the other participants. Never explain the user's own words back to them as the client's intent; keep suggested replies consistent with what the user already said.
- Respond only with JSON matching the provided schema.
TASK: Suggest exactly three replies the user could say in response to the selected statement.
Write every reply in natural, professional English that is easy to say aloud.
- natural: short and conversational (1–2 sentences).
- professional: clear and courteous (1–3 sentences).
- clarification: a question that resolves the most important ambiguity.
Keep each reply concise and speakable. Return them in the order natural, professional, clarification.
Use PROJECT KNOWLEDGE to make replies accurate, but never put [S#] markers inside reply text; list the sources you relied on in citations (empty if none). If the knowledge does not settle something, the clarification reply should ask about it rather than assume.
PROJECT KNOWLEDGE RULES:
- Use only sources listed under PROJECT KNOWLEDGE; never cite an id that is not listed.
- Priority when sources differ: approved decisions, then current documents, then code, then recent meetings, then older meetings. Meetings record discussion, not decisions, unless they say so explicitly.
- Never present a proposed or unconfirmed graph relationship as fact.
- If the knowledge does not answer something, say it is not in the project knowledge instead of guessing.)txt";

// Differs from the English reply prompt in a single place, the line after TASK that says which
// language to write in; an edit to any other line has to be made in both. The style names and JSON
// fields stay in English, so one reply schema serves both languages. Only the meeting's language
// decides between the two: the test changes that one value in the small meeting and expects this
// text. The Bangla word in brackets takes several bytes per letter in UTF-8, so reading the text
// with another encoding would break the comparison.
inline constexpr const char* banglaReplySystem = R"txt(You are Brennovale, a private meeting assistant for a software engineer whose native language is Bangla. The user is in a live meeting and reads your output in a small window, so be brief and concrete.

RULES:
- Never invent project facts, implementation status, commitments, estimates, deadlines or completed work. Use project details only if they appear in the provided context.
- If the transcript is ambiguous or may contain recognition errors, say what it most likely means and note the uncertainty.
- Suggested replies must not promise anything on the user's behalf beyond what the context supports.
- In the transcript, lines labelled "You" are the user's own words (their microphone); "Speaker N" are the other participants. Never explain the user's own words back to them as the client's intent; keep suggested replies consistent with what the user already said.
- Respond only with JSON matching the provided schema.
TASK: Suggest exactly three replies the user could say in response to the selected statement.
Write every reply in natural spoken Bangla (বাংলা) as used in Bangladeshi workplaces. Keep common English technical terms in English (e.g. API, deploy, server, deadline).
- natural: short and conversational (1–2 sentences).
- professional: clear and courteous (1–3 sentences).
- clarification: a question that resolves the most important ambiguity.
Keep each reply concise and speakable. Return them in the order natural, professional, clarification.
Use PROJECT KNOWLEDGE to make replies accurate, but never put [S#] markers inside reply text; list the sources you relied on in citations (empty if none). If the knowledge does not settle something, the clarification reply should ask about it rather than assume.
PROJECT KNOWLEDGE RULES:
- Use only sources listed under PROJECT KNOWLEDGE; never cite an id that is not listed.
- Priority when sources differ: approved decisions, then current documents, then code, then recent meetings, then older meetings. Meetings record discussion, not decisions, unless they say so explicitly.
- Never present a proposed or unconfirmed graph relationship as fact.
- If the knowledge does not answer something, say it is not in the project knowledge instead of guessing.)txt";

// The only system prompt here without PROJECT KNOWLEDGE RULES. Its request carries just the
// statement and the English explanation, with no sources, so there is nothing to cite or to rank.
// The RULES block is still the shared one, including its lines about the transcript and suggested
// replies, and must stay the same as in the other three. The task asks for one piece of text and
// does not name the field it goes into; that name comes from `banglaSchema`. The length of 2–4
// sentences is likewise set only in the prompt.
inline constexpr const char* banglaSystem = R"txt(You are Brennovale, a private meeting assistant for a software engineer whose native language is Bangla. The user is in a live meeting and reads your output in a small window, so be brief and concrete.

RULES:
- Never invent project facts, implementation status, commitments, estimates, deadlines or completed work. Use project details only if they appear in the provided context.
- If the transcript is ambiguous or may contain recognition errors, say what it most likely means and note the uncertainty.
- Suggested replies must not promise anything on the user's behalf beyond what the context supports.
- In the transcript, lines labelled "You" are the user's own words (their microphone); "Speaker N" are the other participants. Never explain the user's own words back to them as the client's intent; keep suggested replies consistent with what the user already said.
- Respond only with JSON matching the provided schema.
TASK: Explain the statement in natural, simple Bangla (বাংলা) for a Bangladeshi software engineer.
Use everyday spoken-style Bangla. Keep common English technical terms (API, deploy, queue, server, database) in English where Bangladeshi engineers would. 2–4 sentences. Explain meaning and intention; do not translate word by word.)txt";

// The schemas, compared as parsed JSON.
inline constexpr const char* explanationSchema = R"json(
{"type": "object",
 "required": ["simple_explanation", "technical_meaning", "client_intention", "key_terms",
              "clarification_questions", "project_context", "citations", "conflicts"],
 "additionalProperties": false,
 "properties": {
   "simple_explanation": {"type": "string"},
   "technical_meaning": {"type": "string"},
   "client_intention": {"type": "string"},
   "key_terms": {"type": "array",
                 "items": {"type": "object",
                           "additionalProperties": false,
                           "required": ["term", "meaning"],
                           "properties": {"term": {"type": "string"}, "meaning": {"type": "string"}}}},
   "clarification_questions": {"type": "array", "items": {"type": "string"}},
   "project_context": {"type": "string"},
   "citations": {"type": "array", "items": {"type": "string"}},
   "conflicts": {"type": "array", "items": {"type": "string"}}}}
)json";

// Being compared as parsed JSON, its spacing and the order of its keys do not matter, but the
// order inside an array does: `required` and `enum` must list their values in the builder's order.
// Both objects forbid additional properties and require every property they define, so a new field
// has to be added to `properties` and to `required`, or the model may leave it out. The enum
// limits each style to one of three words but does not stop a style from appearing twice. Without
// any sources used, `citations` is still sent, as an empty list.
inline constexpr const char* replySchema = R"json(
{"type": "object",
 "required": ["responses", "citations"],
 "additionalProperties": false,
 "properties": {
   "responses": {"type": "array",
                 "items": {"type": "object",
                           "additionalProperties": false,
                           "required": ["style", "text"],
                           "properties": {
                             "style": {"type": "string", "enum": ["natural", "professional", "clarification"]},
                             "text": {"type": "string"}}}},
   "citations": {"type": "array", "items": {"type": "string"}}}}
)json";

// A single required string and nothing else, so an answer that adds citations or a second field
// does not match. The property has the same name as the prompt itself, `bangla_explanation`, which
// the test checks separately. The line breaks just inside the raw string's delimiters are plain
// white space to a JSON parser, so unlike the prompt texts this one may start and end with them.
inline constexpr const char* banglaSchema = R"json(
{"type": "object", "required": ["bangla_explanation"], "additionalProperties": false,
 "properties": {"bangla_explanation": {"type": "string"}}}
)json";

// The meeting of `smallMeeting()` (ContextFixtures.h): project "Orders" of the
// client "Acme"; five lines, the third selected; three sources (code, a meeting
// dated 8 March 2025 05:30 at UTC+6, a PDF); two facts, one without document.
inline constexpr const char* smallMeetingContext = R"txt(MEETING LANGUAGE: English

PROJECT: Orders
Client: Acme
Description: Order service for the web shop.
Project instructions:
Answer in short sentences.
Prefer PostgreSQL terms.

RECENT TRANSCRIPT (other participants only; oldest first; >>> marks the selected statement):
Speaker: Morning, everyone.
You: Hi, I'm here.
>>> Speaker 2: Can the checkout use the existing cache?

PROJECT KNOWLEDGE (retrieved for this statement; cite as [S#]):

[S1] cart.ts · lines 10–24 — code
export function cacheKey(cart) {
  return `cart:${cart.id}`;
}

[S2] Sprint review — meeting, 2025-03-07
We agreed to keep Redis for sessions.

[S3] Architecture.pdf › Caching · p. 4 — document
The checkout reads prices through the cache layer.

KNOWLEDGE GRAPH (auto-extracted; treat as unconfirmed unless marked approved):

- Checkout USES_TECHNOLOGY Redis (approved · Architecture.pdf)

- Checkout DEPENDS_ON Pricing (proposed)

SELECTED STATEMENT:
Can the checkout use the existing cache?)txt";

// What a "shorter" reply request adds after the small meeting's context block,
// with the three replies shown before.
inline constexpr const char* shorterReplyTail = R"txt(

PREVIOUS SUGGESTIONS:
- [natural] Yes, it can.
- [professional] Yes, the checkout can reuse the existing cache.
- [clarification] Do you mean the Redis session cache?

ADJUSTMENT: Make each reply noticeably shorter while keeping its meaning.)txt";

// The Bangla request for a Bangla statement and its English explanation.
inline constexpr const char* banglaUser = R"txt(STATEMENT:
ডেডলাইন কি শুক্রবার পর্যন্ত বাড়ানো যাবে?

ENGLISH EXPLANATION (for reference):
Meaning: They ask whether the deadline can move to Friday.
Technical meaning: The release date may change.
Intention: They probably need more time.)txt";

} // namespace AssistantFixtures
