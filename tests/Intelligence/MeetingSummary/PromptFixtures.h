/*
 * Holds the expected prompts and JSON schemas that the summarizer tests compare against. System
 * and user texts are compared character for character, so a changed space, dash or line break here
 * fails a test. The two schemas are parsed first, so their layout is free, but both must stay
 * valid JSON. `partSchemaAroundSummary` isn't complete by itself: its `summary` property is a
 * placeholder string that the schema test replaces with the parsed `summarySchema`. In `partUser`
 * the pieces holding just `\n` are the blank lines between blocks.
 */
#pragma once

// The summarizer's prompt texts as they must reach the model, written out by
// hand (never produced by the code under test). Raw strings: every line break
// below is one "\n"; no text ends with a line break unless shown.
namespace PromptFixtures {

// System text for a part request when the meeting's language is English. It differs from
// `banglaSystem` only in the heading of the SUMMARY block, where the Bangla overview has to be an
// empty string; a change to another sentence has to be made in both. The JSON fields named here
// are properties in the part schema, and the status and type words repeat its `enum` lists, so
// renaming one means editing text and schemas together. The file has to stay UTF-8, since the
// dashes aren't ASCII and the tests decode the text with `fromUtf8`.
inline constexpr const char* englishSystem =
    R"(You turn a software project meeting transcript into a summary and review-ready records for the engineer who attended. Speech recognition may contain errors; interpret sensibly and do not quote obvious garbage.

SUMMARY (write in English; overview_bn must be an empty string):
- overview: 2–4 sentences. topics: short phrases. important_statements: up to 6 notable statements, each with its source line id and a one-sentence paraphrase. unresolved_questions and next_steps: short items.

RECORDS (title, description, assignee and due always in English — write names in Latin letters, e.g. "Nilor", "by Thursday"; quote = the exact source wording in the original language, max 200 characters; source_line = the single id of the line it comes from, e.g. "L12"):
- decisions: only things the participants decided or explicitly declined. status: "approved" if clearly agreed, "proposed" if suggested but not agreed, "rejected" if explicitly declined, "unresolved" if discussed without conclusion. confidence 0–1. supersedes: "D#" only if it explicitly replaces an existing approved decision, else "".
- requirements: functional or non-functional needs the client or team stated. type: functional, non_functional, constraint or change_request. priority: only if explicitly stated, else "". related_feature: feature or module name if clear, else "".
- action_items: concrete follow-ups. assignee and due only if explicitly stated (use the words said, e.g. "by Friday"), else "".
SPEAKERS: lines labelled "You" are the engineer who attended (their own microphone); "Speaker N" are other participants. When "You" commits to a follow-up, the assignee is "Me". If no "You" lines exist, only the other side was recorded: do not assume the engineer agreed to anything.
NEVER invent decisions, priorities, deadlines, assignees or commitments. Small talk produces no records. Empty arrays are fine. Respond only with JSON matching the schema.)";

// System text for a part request when the meeting's language is Bangla. Only `overview_bn` is
// asked for in Bangla; the rest of the summary and the records' own wording stay in English, while
// `quote` keeps the language of the source. Being written out in full, it lets the comparison
// cover the whole string and not just the line that differs. A raw string takes line breaks
// literally, so wrapping a long line here for readability would change the expected text.
inline constexpr const char* banglaSystem =
    R"(You turn a software project meeting transcript into a summary and review-ready records for the engineer who attended. Speech recognition may contain errors; interpret sensibly and do not quote obvious garbage.

SUMMARY (write in English; also give overview_bn in natural Bangla):
- overview: 2–4 sentences. topics: short phrases. important_statements: up to 6 notable statements, each with its source line id and a one-sentence paraphrase. unresolved_questions and next_steps: short items.

RECORDS (title, description, assignee and due always in English — write names in Latin letters, e.g. "Nilor", "by Thursday"; quote = the exact source wording in the original language, max 200 characters; source_line = the single id of the line it comes from, e.g. "L12"):
- decisions: only things the participants decided or explicitly declined. status: "approved" if clearly agreed, "proposed" if suggested but not agreed, "rejected" if explicitly declined, "unresolved" if discussed without conclusion. confidence 0–1. supersedes: "D#" only if it explicitly replaces an existing approved decision, else "".
- requirements: functional or non-functional needs the client or team stated. type: functional, non_functional, constraint or change_request. priority: only if explicitly stated, else "". related_feature: feature or module name if clear, else "".
- action_items: concrete follow-ups. assignee and due only if explicitly stated (use the words said, e.g. "by Friday"), else "".
SPEAKERS: lines labelled "You" are the engineer who attended (their own microphone); "Speaker N" are other participants. When "You" commits to a follow-up, the assignee is "Me". If no "You" lines exist, only the other side was recorded: do not assume the engineer agreed to anything.
NEVER invent decisions, priorities, deadlines, assignees or commitments. Small talk produces no records. Empty arrays are fine. Respond only with JSON matching the schema.)";

// System text for joining the partial summaries of a Bangla meeting. Unlike the part prompts, the
// merge prompts are ordinary literals: adjacent pieces are joined with nothing in between, so the
// space before a closing quote is the one between two words, and the result is a single line. Line
// ids have to survive the merge unchanged, because an id such as "L9" is what ties a statement to
// its transcript line.
inline constexpr const char* banglaMergeSystem =
    "Merge partial summaries of consecutive parts of one meeting into a single summary with the same fields. Keep "
    "line ids as given. overview_bn: natural Bangla. Respond only with JSON matching the schema.";

// The English counterpart differs just in what it wants in `overview_bn`: an empty string, as in
// the English part prompt. The field can't simply be left out, because `summarySchema` lists it as
// required whatever the language. Records aren't mentioned, since a merge answer holds the
// summary's fields alone.
inline constexpr const char* englishMergeSystem =
    "Merge partial summaries of consecutive parts of one meeting into a single summary with the same fields. Keep "
    "line ids as given. overview_bn: empty string. Respond only with JSON matching the schema.";

// Part 2 of 3 of the meeting "Sprint review" that started on 3 March 2026 at
// 14:05 UTC, read in US English in UTC (the short time has a narrow no-break
// space before "PM"); project "Orders" of the client "Acme", whose description
// holds a password setting that must arrive redacted; two existing decisions;
// the part text "L4 [00:09] You: Fine."
inline constexpr const char* partUser =
    "MEETING: Sprint review — Mar 3, 2026, 2:05\u202fPM\n"
    "LANGUAGE: English\n"
    "PROJECT: Orders (client: Acme)\n"
    "Description: Order service; staging password=[REDACTED] for now\n"
    "\n"
    "EXISTING APPROVED DECISIONS (use the id in `supersedes` only if this meeting explicitly changes one):\n"
    "D1: Use PostgreSQL\n"
    "D2: Ship weekly\n"
    "\n"
    "This is part 2 of 3 of the transcript.\n"
    "\n"
    "TRANSCRIPT (each line has an id like L12):\n"
    "L4 [00:09] You: Fine.";

// The summary schema: the merge answer's, and the "summary" of a part answer.
inline constexpr const char* summarySchema = R"({
  "type": "object",
  "properties": {
    "overview": {"type": "string"},
    "overview_bn": {"type": "string"},
    "topics": {"type": "array", "items": {"type": "string"}},
    "important_statements": {"type": "array", "items": {
      "type": "object",
      "properties": {"line": {"type": "string"}, "text": {"type": "string"}},
      "required": ["line", "text"],
      "additionalProperties": false}},
    "unresolved_questions": {"type": "array", "items": {"type": "string"}},
    "next_steps": {"type": "array", "items": {"type": "string"}}
  },
  "required": ["overview", "overview_bn", "topics", "important_statements", "unresolved_questions", "next_steps"],
  "additionalProperties": false
})";

// The part schema with "SUMMARY" standing for the summary schema.
inline constexpr const char* partSchemaAroundSummary = R"({
  "type": "object",
  "properties": {
    "summary": "SUMMARY",
    "decisions": {"type": "array", "items": {
      "type": "object",
      "properties": {
        "title": {"type": "string"},
        "description": {"type": "string"},
        "status": {"type": "string", "enum": ["approved", "proposed", "rejected", "unresolved"]},
        "confidence": {"type": "number"},
        "source_line": {"type": "string"},
        "quote": {"type": "string"},
        "supersedes": {"type": "string"}},
      "required": ["title", "description", "status", "confidence", "source_line", "quote", "supersedes"],
      "additionalProperties": false}},
    "requirements": {"type": "array", "items": {
      "type": "object",
      "properties": {
        "title": {"type": "string"},
        "description": {"type": "string"},
        "type": {"type": "string", "enum": ["functional", "non_functional", "constraint", "change_request"]},
        "priority": {"type": "string"},
        "related_feature": {"type": "string"},
        "source_line": {"type": "string"},
        "quote": {"type": "string"}},
      "required": ["title", "description", "type", "priority", "related_feature", "source_line", "quote"],
      "additionalProperties": false}},
    "action_items": {"type": "array", "items": {
      "type": "object",
      "properties": {
        "title": {"type": "string"},
        "description": {"type": "string"},
        "assignee": {"type": "string"},
        "due": {"type": "string"},
        "source_line": {"type": "string"},
        "quote": {"type": "string"}},
      "required": ["title", "description", "assignee", "due", "source_line", "quote"],
      "additionalProperties": false}}
  },
  "required": ["summary", "decisions", "requirements", "action_items"],
  "additionalProperties": false
})";

} // namespace PromptFixtures
