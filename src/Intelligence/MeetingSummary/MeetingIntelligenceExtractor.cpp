/*
 * Writes the requests that turn a meeting transcript into a summary and records, sends them and
 * combines the answers. A run numbers, redacts and cuts the transcript on a thread pool, then asks
 * the provider about one part after another and parses each answer. With several parts a further
 * request merges their summaries, while the records are gathered from the part answers directly.
 * Validation and cleaning come last and rely on the numbering used in the prompts: "L12" is the
 * twelfth segment, "D2" the second existing decision. The prompt wording, the schema texts and the
 * parsed keys describe one format and have to change together.
 */
#include "Intelligence/MeetingSummary/MeetingIntelligenceExtractor.h"

#include "Core/Models/AudioChannel.h"
#include "Core/Utilities/DateText.h"
#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Core/Utilities/TextTools.h"
#include "Intelligence/Providers/AIError.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The system text around the language clause. Piece A ends and piece B begins in
// the middle of the "SUMMARY (write in English …):" line.
const char* const systemPieceA =
    "You turn a software project meeting transcript into a summary and review-ready records for the engineer who "
    "attended. Speech recognition may contain errors; interpret sensibly and do not quote obvious garbage.\n"
    "\n"
    "SUMMARY (write in English";

// The opening parenthesis of piece A is closed here, after the language clause. The status and
// type words repeat the enums of the part schema and the lists that validation accepts, so a new
// word has to be added in all three places.
const char* const systemPieceB =
    "):\n"
    "- overview: 2–4 sentences. topics: short phrases. important_statements: up to 6 notable statements, each with "
    "its source line id and a one-sentence paraphrase. unresolved_questions and next_steps: short items.\n"
    "\n"
    "RECORDS (title, description, assignee and due always in English — write names in Latin letters, e.g. \"Nilor\", "
    "\"by Thursday\"; quote = the exact source wording in the original language, max 200 characters; source_line = "
    "the single id of the line it comes from, e.g. \"L12\"):\n"
    "- decisions: only things the participants decided or explicitly declined. status: \"approved\" if clearly "
    "agreed, \"proposed\" if suggested but not agreed, \"rejected\" if explicitly declined, \"unresolved\" if "
    "discussed without conclusion. confidence 0–1. supersedes: \"D#\" only if it explicitly replaces an existing "
    "approved decision, else \"\".\n"
    "- requirements: functional or non-functional needs the client or team stated. type: functional, non_functional, "
    "constraint or change_request. priority: only if explicitly stated, else \"\". related_feature: feature or module "
    "name if clear, else \"\".\n"
    "- action_items: concrete follow-ups. assignee and due only if explicitly stated (use the words said, e.g. \"by "
    "Friday\"), else \"\".\n"
    "SPEAKERS: lines labelled \"You\" are the engineer who attended (their own microphone); \"Speaker N\" are other "
    "participants. When \"You\" commits to a follow-up, the assignee is \"Me\". If no \"You\" lines exist, only the "
    "other side was recorded: do not assume the engineer agreed to anything.\n"
    "NEVER invent decisions, priorities, deadlines, assignees or commitments. Small talk produces no records. Empty "
    "arrays are fine. Respond only with JSON matching the schema.";

// A complete JSON Schema by itself, because it is sent alone with the merge request and also
// embedded in the part schema. Every key is required, overview_bn too, which is why the prompts
// ask for an empty string instead of letting the model leave it out.
const char* const summarySchemaText =
    R"({"type":"object","properties":{)"
    R"("overview":{"type":"string"},)"
    R"("overview_bn":{"type":"string"},)"
    R"("topics":{"type":"array","items":{"type":"string"}},)"
    R"("important_statements":{"type":"array","items":{"type":"object","properties":{)"
    R"("line":{"type":"string"},"text":{"type":"string"}},)"
    R"("required":["line","text"],"additionalProperties":false}},)"
    R"("unresolved_questions":{"type":"array","items":{"type":"string"}},)"
    R"("next_steps":{"type":"array","items":{"type":"string"}}},)"
    R"("required":["overview","overview_bn","topics","important_statements","unresolved_questions","next_steps"],)"
    R"("additionalProperties":false})";

// Only a fragment: it stops right after the "summary" key, so that the summary schema can follow
// as its value.
const char* const partSchemaHead = R"({"type":"object","properties":{"summary":)";

// Continues after the summary schema, hence the leading comma, and closes the braces opened by the
// head. Parsing wants every key of every item, so each property is also listed as required.
// Priority has no enum because the model may answer with an empty string or with the words that
// were said.
const char* const partSchemaRest =
    R"(,"decisions":{"type":"array","items":{"type":"object","properties":{)"
    R"("title":{"type":"string"},"description":{"type":"string"},)"
    R"("status":{"type":"string","enum":["approved","proposed","rejected","unresolved"]},)"
    R"("confidence":{"type":"number"},"source_line":{"type":"string"},"quote":{"type":"string"},)"
    R"("supersedes":{"type":"string"}},)"
    R"("required":["title","description","status","confidence","source_line","quote","supersedes"],)"
    R"("additionalProperties":false}},)"
    R"("requirements":{"type":"array","items":{"type":"object","properties":{)"
    R"("title":{"type":"string"},"description":{"type":"string"},)"
    R"("type":{"type":"string","enum":["functional","non_functional","constraint","change_request"]},)"
    R"("priority":{"type":"string"},"related_feature":{"type":"string"},"source_line":{"type":"string"},)"
    R"("quote":{"type":"string"}},)"
    R"("required":["title","description","type","priority","related_feature","source_line","quote"],)"
    R"("additionalProperties":false}},)"
    R"("action_items":{"type":"array","items":{"type":"object","properties":{)"
    R"("title":{"type":"string"},"description":{"type":"string"},"assignee":{"type":"string"},)"
    R"("due":{"type":"string"},"source_line":{"type":"string"},"quote":{"type":"string"}},)"
    R"("required":["title","description","assignee","due","source_line","quote"],)"
    R"("additionalProperties":false}}},)"
    R"("required":["summary","decisions","requirements","action_items"],"additionalProperties":false})";

// A part answer holds the records as well as a summary, a merge answer only a summary, so the
// merge gets the smaller limit.
constexpr int partOutputTokens = 4000;
constexpr int mergeOutputTokens = 2000;

// The total must already hold a value, because it is dereferenced unchecked; run() sets both
// totals to zero first. A count the provider did not report adds nothing.
void add(std::optional<qint64>& total, const std::optional<qint64>& count) { *total += count.value_or(0); }

} // namespace

// The returned reference stays valid for the rest of the program, and the first call may come from
// any thread, since a local static is initialized only once.
const QString& MeetingIntelligenceExtractor::summarySchema()
{
    static const QString text = QString::fromUtf8(summarySchemaText);
    return text;
}

const QString& MeetingIntelligenceExtractor::schema()
{
    // Built once, on first use, and shared by every later run.
    static const QString text =
        QString::fromUtf8(partSchemaHead) + summarySchema() + QString::fromUtf8(partSchemaRest);
    return text;
}

// The id comes from the position in the whole transcript, before any cutting, so ids are unique
// across all parts and can be mapped back to segments after the answers arrive. No segment is
// skipped, not even one without text, as that would shift the later ids.
std::vector<MeetingIntelligenceExtractor::Line>
MeetingIntelligenceExtractor::numberedLines(const std::vector<TranscriptSegment>& segments)
{
    std::vector<Line> lines;
    lines.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const TranscriptSegment& segment = segments[i];
        const QString id = u'L' + QString::number(i + 1);
        // Redacting here means that splitting measures, and the prompt carries, the redacted text;
        // the segment stored beside it keeps its own wording. The integer division drops the
        // fraction: 65,999 ms is shown as second 65.
        QString text = id + QStringLiteral(" [") + DateText::clock(segment.startMs / 1000) + QStringLiteral("] ")
                       + speakerLabel(segment.channel, segment.speaker) + QStringLiteral(": ")
                       + SecretRedactor::redact(segment.text);
        lines.push_back(Line{id, segment, std::move(text)});
    }
    return lines;
}

// Lines are never broken or reordered, so each id stays together with its text. Joining all parts
// with line breaks would give the whole numbered transcript again.
QStringList MeetingIntelligenceExtractor::split(const std::vector<Line>& lines, int maxChars)
{
    QStringList parts;
    QStringList group;
    qint64 size = 0;
    for (const Line& line : lines) {
        const qint64 length = TextTools::graphemeCount(line.text);
        // The size already includes a line break for each line in the group, so this sum is the
        // exact length of the joined text. With a limit of 10, lines of 4 and 5 characters fit (5
        // + 5 = 10); a third of 3 would make 11 + 3 = 14 and starts a new part. The check for an
        // empty group lets an overlong line stand alone without an empty part before it.
        if (!group.isEmpty() && size + length > maxChars) {
            parts << group.join(u'\n');
            group.clear();
            size = 0;
        }
        group << line.text;
        size += length + 1; // the line break that joins it to the next
    }
    if (!group.isEmpty())
        parts << group.join(u'\n');
    // An empty transcript still gives one part, so run() sends one request and always has a first
    // extraction to take the summary from.
    if (parts.isEmpty())
        parts << QString();
    return parts;
}

// Builds the user text from the top down: meeting, language, project, existing decisions, part
// position, transcript. Blocks without data are left out entirely, so the model sees no empty
// headings.
StructuredPrompt MeetingIntelligenceExtractor::prompt(const Input& input, const QString& transcript,
                                                      std::optional<std::pair<int, int>> part)
{
    const bool bangla = input.language == MeetingLanguage::bangla;
    QString user = QStringLiteral("MEETING: ") + input.meetingTitle + QStringLiteral(" — ")
                   + DateText::abbreviatedDate(input.meetingDate, DateText::Time::shortTime) + u'\n';
    user += QStringLiteral("LANGUAGE: ") + (bangla ? QStringLiteral("Bangla") : QStringLiteral("English")) + u'\n';
    if (input.project) {
        const Project& project = *input.project;
        user += QStringLiteral("PROJECT: ") + project.name;
        if (project.clientName)
            user += QStringLiteral(" (client: ") + *project.clientName + u')';
        user += u'\n';
        // The instructions are for the live assistant; the summary does not use them.
        if (!project.description.isEmpty())
            user += QStringLiteral("Description: ") + SecretRedactor::redact(project.description) + u'\n';
    }
    // The numbers are positions in this list, starting at 1, and validate() reads "D2" back as
    // element 1 of the same list. Both must therefore see the same input in the same order.
    if (!input.existingDecisions.empty()) {
        user += QStringLiteral("\nEXISTING APPROVED DECISIONS (use the id in `supersedes` only if this meeting "
                               "explicitly changes one):\n");
        QStringList decisions;
        for (std::size_t i = 0; i < input.existingDecisions.size(); ++i)
            decisions << u'D' + QString::number(i + 1) + QStringLiteral(": ") + input.existingDecisions[i].title;
        user += decisions.join(u'\n') + u'\n';
    }
    if (part) {
        user += QStringLiteral("\nThis is part %1 of %2 of the transcript.\n").arg(part->first).arg(part->second);
    }
    user += QStringLiteral("\nTRANSCRIPT (each line has an id like L12):\n") + transcript;

    // The clause lands inside the parentheses of the "SUMMARY" line. For an English meeting it
    // asks for an empty string, because the schema still requires the key.
    const QString clause = bangla ? QStringLiteral("; also give overview_bn in natural Bangla")
                                  : QStringLiteral("; overview_bn must be an empty string");
    QString system = QString::fromUtf8(systemPieceA) + clause + QString::fromUtf8(systemPieceB);
    return StructuredPrompt{QStringLiteral("meeting_summary"), std::move(system), std::move(user), schema(),
                            partOutputTokens};
}

// The user text is only the numbered partial summaries, without transcript or records. Line ids
// can be kept as given because numbering does not restart in each part.
StructuredPrompt MeetingIntelligenceExtractor::mergePrompt(const Input& input,
                                                           const std::vector<MeetingSummary>& summaries)
{
    QStringList blocks;
    for (std::size_t i = 0; i < summaries.size(); ++i)
        blocks << QStringLiteral("PART %1:\n").arg(i + 1) + QString::fromUtf8(summaries[i].toJSON());
    const bool bangla = input.language == MeetingLanguage::bangla;
    const QString system = QStringLiteral("Merge partial summaries of consecutive parts of one meeting into a single "
                                          "summary with the same fields. Keep line ids as given. overview_bn: ")
                           + (bangla ? QStringLiteral("natural Bangla") : QStringLiteral("empty string"))
                           + QStringLiteral(". Respond only with JSON matching the schema.");
    return StructuredPrompt{QStringLiteral("meeting_summary_merge"), system, blocks.join(QStringLiteral("\n\n")),
                            summarySchema(), mergeOutputTokens};
}

// The input and token are taken by value because the coroutine suspends, and references to a
// caller's temporaries could be gone when it resumes. Any exception leaves through the task and
// discards the local output with everything gathered so far.
QCoro::Task<MeetingIntelligenceExtractor::Output> MeetingIntelligenceExtractor::run(Input input,
                                                                                    CancellationToken token) const
{
    // Copied before the first suspension: the extractor value need not outlive the call.
    const std::shared_ptr<LLMProvider> provider = llm;
    // After the first co_await no member is read: the functions called below are static. A later
    // step that needs another member has to copy it here as well.
    const int size = partChars;

    // Numbering, redacting and cutting a long transcript takes hundreds of
    // milliseconds (20,000 lines): done on the pool, never on the caller's thread,
    // which is the GUI thread drawing the captions of the next meeting.
    struct Prepared {
        std::vector<Line> lines;
        QStringList parts;
        QHash<QString, TranscriptSegment> lineIDs;
        QSet<QString> validLines;
    };
    QFuture<Prepared> preparing =
        QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), [segments = input.segments, size] {
            // The worker owns copies of the segments and the size and refers to nothing in the
            // coroutine, so it does not depend on how long the coroutine lives.
            Prepared prepared;
            prepared.lines = numberedLines(segments);
            prepared.parts = split(prepared.lines, size);
            prepared.lineIDs.reserve(qsizetype(prepared.lines.size()));
            for (const Line& line : prepared.lines) {
                // Both containers hold the same ids: the map leads validate() from an id to its
                // segment, the set is all that clean() needs to accept a statement.
                prepared.lineIDs.insert(line.id, line.segment);
                prepared.validLines.insert(line.id);
            }
            return prepared;
        });
    const Prepared prepared = co_await SerialExecutor::awaitFuture(std::move(preparing));
    // The work on the pool does not look at the token, so a cancellation during it takes effect
    // here, before the first request is sent.
    token.throwIfCancelled();
    const QStringList& parts = prepared.parts;
    const int count = int(parts.size());

    Output output;
    // Zeros instead of absent counts, because add() dereferences the totals.
    output.usage = LLMUsage{qint64(0), qint64(0)};
    // Called once for each readable answer, the merge included. Tokens and latency add up, whereas
    // the model name is overwritten, so the last answer's name remains.
    auto account = [&output](const LLMResponse& response) {
        add(output.usage.inputTokens, response.usage.inputTokens);
        add(output.usage.outputTokens, response.usage.outputTokens);
        output.latencyMs += response.latencyMs;
        output.model = response.model;
    };

    // One request at a time: each part waits for the answer to the one before.
    std::vector<MeetingExtraction> extractions;
    extractions.reserve(parts.size());
    for (int k = 0; k < count; ++k) {
        token.throwIfCancelled();
        // Stays absent for a single part, so the prompt does not speak of part 1 of 1. For three
        // parts the pairs are (1, 3), (2, 3) and (3, 3).
        std::optional<std::pair<int, int>> position;
        if (count > 1)
            position = std::pair{k + 1, count};
        StructuredPrompt request = prompt(input, parts[k], position);
        const LLMResponse response = co_await provider->generate(std::move(request), token);
        auto extraction = MeetingExtraction::fromJSON(response.content.toUtf8());
        // One unreadable part fails the whole run; going on would give a summary and records that
        // silently lack a stretch of the meeting.
        if (!extraction)
            throw AIError::invalidResponse(QStringLiteral("malformed meeting summary"));
        account(response);
        extractions.push_back(std::move(*extraction));
    }

    MeetingSummary summary;
    // A single part needs no merge request. As split() returns at least one part, the other branch
    // means two or more.
    if (extractions.size() == 1) {
        summary = extractions.front().summary;
    } else {
        std::vector<MeetingSummary> partial;
        partial.reserve(extractions.size());
        for (const MeetingExtraction& extraction : extractions)
            partial.push_back(extraction.summary);
        token.throwIfCancelled();
        StructuredPrompt request = mergePrompt(input, partial);
        const LLMResponse response = co_await provider->generate(std::move(request), token);
        auto merged = MeetingSummary::fromJSON(response.content.toUtf8());
        if (!merged)
            throw AIError::invalidResponse(QStringLiteral("malformed merged summary"));
        account(response);
        summary = std::move(*merged);
    }

    // Works on the part answers even after a merge, since the merged answer holds no records.
    // Going through all parts in one call is what lets duplicates be found across them.
    output.records = validate(extractions, input, prepared.lineIDs);
    // The ids of the whole transcript are checked here, because a merged summary may cite lines
    // from any part.
    output.summary = clean(std::move(summary), input.language, prepared.validLines);
    co_return output;
}
