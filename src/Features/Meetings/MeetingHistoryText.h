#pragma once

#include "Core/Models/Meeting.h"
#include "Core/Models/TranscriptLine.h"
#include "Core/Models/TranscriptSegment.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

// What the meeting history shows, decided outside the widgets so tests reach it.
namespace MeetingHistoryText {

// The length of a meeting in hours and minutes with abbreviated units, zero
// units left out: "1 hr 5 min", "2 hr", "45 min"; under a minute "0 min".
QString duration(double seconds);

// A meeting row's second line: the start (abbreviated date, short time), the
// length when the meeting has ended and the stored segment count, joined by " · ".
QString rowDetail(const Meeting& meeting, const QLocale& locale = QLocale(),
                  const QTimeZone& zone = QTimeZone::systemTimeZone());

// The stored segments replayed through the caption assembler, so a stored
// meeting reads as its live captions did; the last line is closed.
std::vector<TranscriptLine> replay(const std::vector<TranscriptSegment>& segments);

// The last line that started no later than half a second after `ms` from the
// meeting start; nothing when no line qualifies.
std::optional<QString> highlightedLineID(const std::vector<TranscriptLine>& lines, std::optional<qint64> ms);

// The label shown above a line: none for a remote line without a speaker.
std::optional<QString> shownSpeakerLabel(const TranscriptLine& line);

// "Copy All": one "[time] Label: text" line per transcript line, joined by "\n".
// Every line carries a label here ("Speaker" when the service gave none).
QString copyAllText(const std::vector<TranscriptLine>& lines);

// What committing the title field does.
struct TitleCommit {
    enum class Action { revert, nothing, write };
    Action action = Action::nothing;
    QString title; // revert: the text to put back; write: the trimmed title to store
};
// `field` is the field's text, `saved` the stored title and `inFlight` a title
// whose write has started and not finished yet (it is not written twice).
TitleCommit commitTitle(const QString& field, const QString& saved, const std::optional<QString>& inFlight = {});

} // namespace MeetingHistoryText
