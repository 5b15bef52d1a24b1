/*
 * Turns each speech event into a change of the interim text or of the last line. An interim event
 * stops at the interim text; a final clears it, then joins the last line or closes that line and
 * appends a new one. Closing comes last, so it judges the line with the new text in it.
 * m_lastLength must match the last line's text, as both length limits read it.
 */
#include "Transcription/TranscriptAssembler.h"

#include "Core/Models/Identifier.h"
#include "Core/Utilities/TextTools.h"

namespace {
// The limit is tested before joining: at 299 graphemes a line still takes a final of 50 and
// becomes 350 with the space; at 300 a new line starts.
constexpr qsizetype mergeLimit = 299;        // a longer line takes no more finals
constexpr qsizetype longSentenceLength = 160;
} // namespace

TranscriptAssembler::Change TranscriptAssembler::apply(const TranscriptionEvent& event, const QDateTime& now)
{
    Change change;
    QString& channelInterim = event.channel == AudioChannel::me ? myInterim : interim;
    bool& channelInterimChanged = event.channel == AudioChannel::me ? change.myInterimChanged : change.interimChanged;

    // Interim text replaces the earlier one whole. An end-of-utterance flag on such an event
    // closes nothing.
    if (!event.isFinal) {
        channelInterimChanged = channelInterim != event.text;
        channelInterim = event.text;
        return change;
    }

    channelInterimChanged = !channelInterim.isEmpty();
    channelInterim.clear();

    if (!event.text.isEmpty()) {
        TranscriptLine* last = m_lines.empty() ? nullptr : &m_lines.back();
        if (last && last->isOpen && last->channel == event.channel && last->speaker == event.speaker
            && m_lastLength <= mergeLimit) {
            // Checked before appending, so a merged line may end up a little over 300.
            setLastText(last->text + QLatin1Char(' ') + event.text);
            change.updatedLine = qsizetype(m_lines.size()) - 1;
        } else {
            // Must precede the push: it closes the earlier line and yields that line's index, or
            // -1.
            change.updatedLine = closeLastLine();
            m_lines.push_back(TranscriptLine{
                makeIdentifier(), event.text, event.speaker, event.startTime, now, true, event.channel});
            m_lastLength = TextTools::graphemeCount(event.text);
            change.lineAdded = true;
        }
    }

    // A final without text can still close the line, but only one of its own channel.
    const bool utteranceEnded = !m_lines.empty() && event.isEndOfUtterance && m_lines.back().channel == event.channel;
    if (utteranceEnded || endsLongSentence()) {
        const qsizetype closed = closeLastLine();
        // With a line added, updatedLine keeps naming the earlier line closed above; lineAdded
        // already covers the new one.
        if (closed >= 0 && !change.lineAdded)
            change.updatedLine = closed;
    }
    return change;
}

qsizetype TranscriptAssembler::closeLastLine()
{
    if (m_lines.empty() || !m_lines.back().isOpen)
        return -1;
    m_lines.back().isOpen = false;
    return qsizetype(m_lines.size()) - 1;
}

void TranscriptAssembler::setLastText(QString text)
{
    m_lastLength = TextTools::graphemeCount(text);
    m_lines.back().text = std::move(text);
}

bool TranscriptAssembler::endsLongSentence() const
{
    if (m_lines.empty())
        return false;
    const TranscriptLine& last = m_lines.back();
    if (!last.isOpen || m_lastLength < longSentenceLength || last.text.isEmpty())
        return false;
    const QChar end = last.text.back();
    return end == u'.' || end == u'?' || end == u'!' || end == u'\u0964';
}
