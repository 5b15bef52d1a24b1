/*
 * Turns stored meetings and transcripts into what a history view shows, copies or saves. replay()
 * rebuilds transcript lines from saved segments, and the functions for highlighting, speaker
 * labels and copying work on such lines. The functions keep no state between calls; commitTitle()
 * only decides what to do with an edited title and leaves the writing to its caller.
 */
#include "Features/Meetings/MeetingHistoryText.h"

#include "Core/Models/AudioChannel.h"
#include "Core/Utilities/DateText.h"
#include "Transcription/TranscriptAssembler.h"

#include <cmath>

namespace MeetingHistoryText {

namespace {
const QString joiner = QStringLiteral(" \u00B7 ");
}

QString duration(double seconds)
{
    // Fractions are cut off; a negative or NaN length counts as 0.
    const qint64 total = seconds > 0 ? static_cast<qint64>(seconds) : 0;
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    QStringList parts;
    if (hours > 0)
        parts << QStringLiteral("%1 hr").arg(hours);
    // Zero minutes are shown only without hours: 59 s gives "0 min", 3600 s "1 hr" and 3725 s "1
    // hr 2 min".
    if (minutes > 0 || hours == 0)
        parts << QStringLiteral("%1 min").arg(minutes);
    return parts.join(QLatin1Char(' '));
}

QString rowDetail(const Meeting& meeting, const QLocale& locale, const QTimeZone& zone)
{
    QStringList parts;
    parts << DateText::abbreviatedDate(meeting.startedAt, DateText::Time::shortTime, locale, zone);
    // A meeting without a known length simply lacks this part.
    if (const auto length = meeting.duration())
        parts << duration(*length);
    parts << QString::number(meeting.segmentCount) + QStringLiteral(" segments");
    return parts.join(joiner);
}

std::vector<TranscriptLine> replay(const std::vector<TranscriptSegment>& segments)
{
    TranscriptAssembler assembler;
    // Segments are applied in the order given, each as a final event, with milliseconds turned
    // into seconds (1500 becomes 1.5) and the stored creation time passed along.
    for (const auto& segment : segments) {
        TranscriptionEvent event;
        event.text = segment.text;
        event.startTime = static_cast<double>(segment.startMs) / 1000.0;
        event.endTime = static_cast<double>(segment.endMs) / 1000.0;
        event.speaker = segment.speaker;
        event.isFinal = true;
        event.confidence = segment.confidence;
        event.language = segment.language;
        event.isEndOfUtterance = false;
        event.channel = segment.channel;
        assembler.apply(event, segment.createdAt);
    }
    // No replayed event ends an utterance, so the last line would stay open.
    assembler.closeLastLine();
    return {assembler.lines().begin(), assembler.lines().end()};
}

std::optional<QString> highlightedLineID(const std::vector<TranscriptLine>& lines, std::optional<qint64> ms)
{
    if (!ms || lines.empty())
        return std::nullopt;
    // The half second lets a line light up slightly early: at 9600 ms the limit is 10.1 s, so a
    // line starting at 10.0 s is already chosen.
    const double limit = static_cast<double>(*ms) / 1000.0 + 0.5;
    // Searching from the end finds the last line in the list that has started; before the first
    // line there is none.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->startTime <= limit)
            return it->id;
    return std::nullopt;
}

std::optional<QString> shownSpeakerLabel(const TranscriptLine& line)
{
    // A remote line without a speaker gets no label here, whereas copyAllText() writes
    // speakerLabel() for each line.
    if (line.channel == AudioChannel::remote && !line.speaker)
        return std::nullopt;
    return speakerLabel(line.channel, line.speaker);
}

QString copyAllText(const std::vector<TranscriptLine>& lines)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(lines.size()));
    // The start is cut to whole seconds, so 75.9 is passed on as 75.
    for (const auto& line : lines)
        out << QStringLiteral("[") + DateText::clock(static_cast<qint64>(line.startTime)) + QStringLiteral("] ")
                   + speakerLabel(line.channel, line.speaker) + QStringLiteral(": ") + line.text;
    return out.join(QLatin1Char('\n'));
}

TitleCommit commitTitle(const QString& field, const QString& saved, const std::optional<QString>& inFlight)
{
    // Blanks around the title never count as a change. With "Weekly sync" already being written,
    // the field " Weekly sync " leads to no second write; an empty field brings back the saved
    // title.
    const QString trimmed = field.trimmed();
    if (trimmed.isEmpty())
        return {TitleCommit::Action::revert, saved};
    if (trimmed == saved || (inFlight && trimmed == *inFlight))
        return {TitleCommit::Action::nothing, {}};
    return {TitleCommit::Action::write, trimmed};
}

} // namespace MeetingHistoryText
