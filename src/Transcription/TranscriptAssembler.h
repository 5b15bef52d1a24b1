#pragma once

#include "Core/Models/TranscriptLine.h"
#include "Core/Protocols/TranscriptionEvent.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <deque>

// The caption model: turns recognised speech into display lines. Finals of the same
// speaker on the same channel are joined into one line until the line is long or
// the speaker has finished; interim text is kept apart, one text per channel.
// Used for live captions and to replay stored meetings, so one event costs O(1):
// only the last line can change, and `apply` says what changed so views never
// reread the whole list. No clock, no thread affinity, no failure.
class TranscriptAssembler {
public:
    // What one call changed, for views that update in place.
    struct Change {
        qsizetype updatedLine = -1; // an existing line whose text or open flag changed
        bool lineAdded = false;     // a new line was appended at the end
        bool interimChanged = false;
        bool myInterimChanged = false;

        bool isEmpty() const { return updatedLine < 0 && !lineAdded && !interimChanged && !myInterimChanged; }
        bool operator==(const Change&) const = default;
    };

    QString interim;   // newest interim text of the remote channel
    QString myInterim; // newest interim text of the microphone channel

    Change apply(const TranscriptionEvent& event, const QDateTime& now);

    const std::deque<TranscriptLine>& lines() const { return m_lines; }

    // Closes the last line (pause, reconnection, end of meeting); returns its index,
    // or -1 when there was no open last line.
    qsizetype closeLastLine();

private:
    bool endsLongSentence() const;
    void setLastText(QString text);

    std::deque<TranscriptLine> m_lines; // grows at the end without moving earlier lines
    // Grapheme count of the last line's text, kept so that the limits cost one
    // count per change instead of one per test.
    qsizetype m_lastLength = 0;
};
