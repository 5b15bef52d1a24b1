// Validation of the model's answers: the records and the cleaned summary that a
// summarization run returns. Nothing here trusts the model's text.

#include "Core/Models/Identifier.h"
#include "Core/Utilities/DateText.h"
#include "Core/Utilities/TextTools.h"
#include "Intelligence/MeetingSummary/MeetingIntelligenceExtractor.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {

// Limits are applied by cutting with graphemePrefix, so an overlong text is shortened and its
// record is kept.
constexpr qsizetype titleLimit = 200;
constexpr qsizetype descriptionLimit = 1000;
// The prompt asks for quotes of at most 200 characters; 300 leaves the model
// some slack before anything is cut.
constexpr qsizetype quoteLimit = 300;
// Requirements and action items carry no confidence of their own in the model's answer, so they
// share this fixed value.
constexpr double listedItemConfidence = 0.8;

// The same words as in the schema's enum and the prompt, checked again because parsing accepts any
// string. A word added there but not here would be replaced by the fallback in validate().
const std::array<QStringView, 4> decisionStatuses{u"approved", u"proposed", u"rejected", u"unresolved"};
const std::array<QStringView, 4> requirementTypes{u"functional", u"non_functional", u"constraint", u"change_request"};

// The comparison is exact, including case: "Approved" is not accepted, and a decision with that
// status becomes "proposed".
bool isOneOf(const QString& text, const std::array<QStringView, 4>& accepted)
{
    return std::find(accepted.begin(), accepted.end(), QStringView(text)) != accepted.end();
}

// Trimmed of white space and line breaks; nothing when that leaves nothing.
std::optional<QString> nonEmpty(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// "D" and a decimal number with an optional sign, nothing else, read as the
// 1-based position of an existing decision. Blanks around the reference are
// allowed after it, not before: the untrimmed text must begin with "D".
std::optional<std::size_t> supersededPosition(const QString& reference, std::size_t existing)
{
    if (TextTools::graphemePrefix(reference, 1) != QLatin1String("D"))
        return std::nullopt;
    const QString trimmed = TextTools::trimBlanks(reference);
    // Example: "D+2 " is trimmed to "D+2", leaves "+2" here, and is read as position 2.
    const QString number = trimmed.mid(TextTools::graphemePrefix(trimmed, 1).size());
    qsizetype digitsFrom = 0;
    if (!number.isEmpty() && (number.front() == u'+' || number.front() == u'-'))
        digitsFrom = 1;
    // Catches a "D" or "D+" that has no digits after it.
    if (digitsFrom == number.size())
        return std::nullopt;
    // Checked by hand because toLongLong() tolerates surrounding white space, which would let "D
    // 2" through.
    for (qsizetype i = digitsFrom; i < number.size(); ++i) {
        if (number[i] < u'0' || number[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong n = number.toLongLong(&ok);
    // A number too large for the type clears ok. The test against 1 comes before the cast to
    // unsigned, which would turn a negative number into a huge one. With three existing decisions
    // "D3" gives 3, while "D0", "D-1" and "D4" give nothing.
    if (!ok || n < 1 || quint64(n) > existing)
        return std::nullopt;
    return std::size_t(n);
}

} // namespace

// Searches anywhere in the text and is case-sensitive: "see L12, L14" gives "L12", "l12" gives
// nothing. Digits are returned as written, so "L012" is found but matches no numbered line.
std::optional<QString> MeetingIntelligenceExtractor::firstLineID(const QString& text)
{
    // Unicode digits count as digits, as in the model's own notion of a number;
    // such an id simply names no line.
    static const QRegularExpression expression(QStringLiteral("L\\d+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

std::vector<MeetingRecord> MeetingIntelligenceExtractor::validate(const std::vector<MeetingExtraction>& extractions,
                                                                  const Input& input,
                                                                  const QHash<QString, TranscriptSegment>& lineIDs)
{
    const QString projectID = input.project ? input.project->id : QString();
    // The first segment speaks for the whole input, which is expected to be one meeting; without
    // segments the records carry no meeting id.
    const std::optional<QString> meetingID =
        input.segments.empty() ? std::nullopt : std::optional<QString>(input.segments.front().meetingID);
    const QString sourceTitle = input.meetingTitle + QStringLiteral(" · ")
                                + DateText::abbreviatedDate(input.meetingDate, DateText::Time::none);
    // Lives outside the loop over the extractions, so an item repeated in a later part is
    // recognized too.
    QSet<QString> seen;
    std::vector<MeetingRecord> records;

    // Does what the three kinds share and returns nothing when the item is to be dropped. The
    // callers then fill in the fields of their own kind.
    auto make = [&](RecordKind kind, const QString& title, const QString& description, const QString& status,
                    double confidence, const QString& line, const QString& quote) -> std::optional<MeetingRecord> {
        const std::optional<QString> trimmedTitle = nonEmpty(title);
        if (!trimmedTitle)
            return std::nullopt;
        // The first item of a kind and title wins, even when a later one carries
        // better sources.
        const QString key = toRaw(kind) + u'|' + trimmedTitle->toLower();
        // The key uses the whole trimmed title, before it is cut to its limit. "Add login" and "
        // add LOGIN" collide within one kind, but a decision and a requirement of that title are
        // both kept.
        if (seen.contains(key))
            return std::nullopt;
        seen.insert(key);

        // A missing or unknown line reference does not cost the record; it only stays without a
        // source segment and time.
        std::optional<TranscriptSegment> source;
        if (const auto id = firstLineID(line)) {
            if (const auto found = lineIDs.constFind(*id); found != lineIDs.constEnd())
                source = *found;
        }

        const QDateTime now = QDateTime::currentDateTimeUtc();
        MeetingRecord record;
        record.id = makeIdentifier();
        record.projectID = projectID;
        record.meetingID = meetingID;
        record.kind = kind;
        record.title = TextTools::graphemePrefix(*trimmedTitle, titleLimit);
        record.description = TextTools::graphemePrefix(description.trimmed(), descriptionLimit);
        record.status = status;
        // Brings the model's number into the range 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. A NaN
        // also becomes 0, because it fails the comparison.
        record.confidence = confidence > 0 ? std::min(confidence, 1.0) : 0.0;
        record.approval = RecordApproval::pending;
        record.quote = nonEmpty(TextTools::graphemePrefix(quote, quoteLimit)); // cut first, trimmed after
        if (source) {
            record.sourceSegmentID = source->id;
            record.sourceTimeMs = source->startMs;
        }
        record.sourceTitle = sourceTitle;
        record.createdAt = now;
        record.updatedAt = now;
        return record;
    };

    for (const MeetingExtraction& extraction : extractions) {
        for (const MeetingExtraction::Decision& item : extraction.decisions) {
            const QString status = isOneOf(item.status, decisionStatuses) ? item.status : QStringLiteral("proposed");
            auto record = make(RecordKind::decision, item.title, item.description, status, item.confidence,
                               item.sourceLine, item.quote);
            if (!record)
                continue;
            // Done only for a record that is kept. An unusable reference leaves supersedesID
            // unset, and "D1" is element 0, matching the numbering in the prompt.
            if (const auto n = supersededPosition(item.supersedes, input.existingDecisions.size()))
                record->supersedesID = input.existingDecisions[*n - 1].id;
            records.push_back(std::move(*record));
        }
        for (const MeetingExtraction::Requirement& item : extraction.requirements) {
            auto record = make(RecordKind::requirement, item.title, item.description, QStringLiteral("open"),
                               listedItemConfidence, item.sourceLine, item.quote);
            if (!record)
                continue;
            record->requirementType = isOneOf(item.type, requirementTypes) ? item.type : QStringLiteral("functional");
            // Free text, unlike the type: whatever was said is kept, and a blank answer becomes an
            // absent value.
            record->priority = nonEmpty(item.priority);
            record->relatedFeature = nonEmpty(item.relatedFeature);
            records.push_back(std::move(*record));
        }
        for (const MeetingExtraction::ActionItem& item : extraction.actionItems) {
            auto record = make(RecordKind::actionItem, item.title, item.description, QStringLiteral("open"),
                               listedItemConfidence, item.sourceLine, item.quote);
            if (!record)
                continue;
            record->assignee = nonEmpty(item.assignee);
            record->dueText = nonEmpty(item.due);
            records.push_back(std::move(*record));
        }
    }
    return records;
}

// Takes the summary by value, changes that copy and returns it, so the caller's object is touched
// only if it was moved in.
MeetingSummary MeetingIntelligenceExtractor::clean(MeetingSummary summary, MeetingLanguage language,
                                                   const QSet<QString>& validLines)
{
    summary.overview = summary.overview.trimmed();
    summary.overviewBangla = language == MeetingLanguage::bangla ? summary.overviewBangla.trimmed() : QString();

    std::vector<MeetingSummary::Statement> statements;
    for (MeetingSummary::Statement& statement : summary.importantStatements) {
        const auto id = firstLineID(statement.line);
        // Drops a statement whose source cannot be found in this transcript, so each one that
        // remains can be traced to a line.
        if (!id || !validLines.contains(*id) || statement.text.isEmpty())
            continue;
        // Reduces a reference such as "L12 (start)" to "L12", the exact form used as a key for the
        // lines.
        statement.line = *id;
        statements.push_back(std::move(statement));
    }
    // The old list now holds moved-from statements, so it is replaced as a whole.
    summary.importantStatements = std::move(statements);

    // A list item of only blanks goes; one holding a line break stays as it is.
    auto keepNonBlank = [](QStringList& items) {
        items.removeIf([](const QString& item) { return TextTools::isBlank(item); });
    };
    keepNonBlank(summary.topics);
    keepNonBlank(summary.unresolvedQuestions);
    keepNonBlank(summary.nextSteps);
    return summary;
}
