#pragma once

#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/MeetingRecord.h"
#include "Core/Models/MeetingSummary.h"
#include "Core/Models/Project.h"
#include "Core/Models/TranscriptSegment.h"
#include "Core/Utilities/CancellationToken.h"
#include "Intelligence/MeetingSummary/MeetingExtraction.h"
#include "Intelligence/Models/LLMResponse.h"
#include "Intelligence/Models/StructuredPrompt.h"
#include "Intelligence/Providers/LLMProvider.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class QThreadPool;

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Turns the stored transcript of a finished meeting into a summary and pending
// records for review. Every transcript line is numbered ("L1", "L2" …) so the
// model can point at its sources; a long transcript is cut into parts of at
// most `partChars` characters, each part is one request, and several partial
// summaries are merged by one more request. The model's answers are validated
// before anything is returned. A small value made per run; it touches no storage.
struct MeetingIntelligenceExtractor {
    static constexpr int defaultPartChars = 60000;

    struct Input {
        QString meetingTitle;
        QDateTime meetingDate; // the start
        MeetingLanguage language = MeetingLanguage::english;
        std::optional<Project> project;
        std::vector<TranscriptSegment> segments; // in transcript order
        std::vector<CurrentDecision> existingDecisions; // newest first, as numbered in the prompt
    };

    // One numbered transcript line.
    struct Line {
        QString id; // "L" and the 1-based position of the segment
        TranscriptSegment segment;
        QString text; // the line as the model reads it, redacted

        bool operator==(const Line&) const = default;
    };

    struct Output {
        MeetingSummary summary;            // cleaned
        std::vector<MeetingRecord> records; // all pending
        LLMUsage usage;                     // both counts present: sums over every request
        QString model;                      // named by the last response
        qint64 latencyMs = 0;               // summed over every request
    };

    std::shared_ptr<LLMProvider> llm;
    int partChars = defaultPartChars;
    // Where the transcript is numbered and cut; none is Qt's global pool.
    QThreadPool* pool = nullptr;

    // The whole summarization: one request per part, strictly one after the
    // other, then a merge when there was more than one part. Throws what a
    // request throws (AIError, OperationCancelled when `token` is cancelled) and
    // AIError::invalidResponse for an unreadable answer; nothing partial is ever
    // returned.
    QCoro::Task<Output> run(Input input, CancellationToken token = {}) const;

    static std::vector<Line> numberedLines(const std::vector<TranscriptSegment>& segments);
    // Greedy in line order; a part is at most `maxChars` characters (counting the
    // joining line breaks) unless it is one longer line on its own. Always at
    // least one part ("" without lines).
    static QStringList split(const std::vector<Line>& lines, int maxChars);

    // One part's request; `part` is (k, n), absent when there is only one part.
    static StructuredPrompt prompt(const Input& input, const QString& transcript,
                                   std::optional<std::pair<int, int>> part);
    static StructuredPrompt mergePrompt(const Input& input, const std::vector<MeetingSummary>& summaries);
    static const QString& schema();        // the part answer's JSON Schema
    static const QString& summarySchema(); // the merge answer's, also the part schema's "summary"

    // Validation of the model's answers. Pure: apart from new ids and times, the
    // result depends only on the arguments; nothing here fails.
    //
    // Pending records from every extraction in part order (decisions, then
    // requirements, then action items): empty and duplicate items dropped (one
    // key per kind and lower-cased title across all parts), texts bounded, line
    // references mapped to segments, "D" references to existing decisions.
    static std::vector<MeetingRecord> validate(const std::vector<MeetingExtraction>& extractions, const Input& input,
                                               const QHash<QString, TranscriptSegment>& lineIDs);
    // The first "L" followed by digits in a text.
    static std::optional<QString> firstLineID(const QString& text);
    // The summary tidied: trimmed overviews (no Bangla one for an English
    // meeting), statements only of known lines, empty list items dropped.
    static MeetingSummary clean(MeetingSummary summary, MeetingLanguage language, const QSet<QString>& validLines);
};
