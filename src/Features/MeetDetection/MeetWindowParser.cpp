/*
 * Takes a window title apart from its end to its front. meeting() cuts the browser's name and the
 * tab's status, requires the rest to begin with "Meet" and a dash, and looks for a meeting code in
 * what follows. "Meet - abc-defg-hij - Google Chrome" thus gives the key "abc-defg-hij" and no
 * name. The patterns are function statics, built on first use and shared by later calls.
 */
#include "Features/MeetDetection/MeetWindowParser.h"

#include "Core/Utilities/TextTools.h"

namespace {

QRegularExpression compiled(const char16_t* pattern, bool caseInsensitive)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression expression(QString::fromUtf16(pattern), options);
    // Compiles the pattern now instead of at a later match.
    expression.optimize();
    return expression;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Blanks at both ends go; line breaks stay.
QString trimmedOfBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Both loops stop at a line break, so blanks on its inner side stay too: " \n a" becomes "\n
    // a".
    while (begin < end && text[begin].isSpace() && !isLineBreak(text[begin]))
        ++begin;
    while (end > begin && text[end - 1].isSpace() && !isLineBreak(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

const QRegularExpression& MeetWindowParser::code()
{
    // The word boundaries refuse longer groups: "abcd-efgh-ijk" holds no code.
    static const QRegularExpression expression = compiled(u"\\b([a-z]{3}-[a-z]{4}-[a-z]{3})\\b", false);
    return expression;
}

const QRegularExpression& MeetWindowParser::titled()
{
    // A leading count is skipped: "(3) Meet - Standup" captures "Standup". The dash may be a
    // hyphen, an en dash or an em dash.
    static const QRegularExpression expression = compiled(u"^(?:\\(\\d+\\)\\s*)?Meet\\s+[-–—]\\s+(.+)$", false);
    return expression;
}

const QRegularExpression& MeetWindowParser::browserSuffix()
{
    // The tail after the browser's name goes as well, such as a profile in " - Google Chrome -
    // Work".
    static const QRegularExpression expression =
        compiled(u"\\s+[-–—]\\s+(?:Google Chrome|Chromium|Microsoft Edge|Brave|Mozilla Firefox|Firefox|Opera|Vivaldi|Arc|"
                 u"Safari|Helium)\\b.*$",
                 false);
    return expression;
}

const QRegularExpression& MeetWindowParser::tabStatus()
{
    static const QRegularExpression expression =
        compiled(u"\\s+[-–—]\\s+(?:Camera or microphone recording|Camera recording|Microphone recording|Audio playing|"
                 u"Sharing your screen|Network connection lost)\\b.*$",
                 true);
    return expression;
}

const QRegularExpression& MeetWindowParser::sharing()
{
    static const QRegularExpression expression = compiled(u"is sharing (?:your|the entire|your entire) screen", true);
    return expression;
}

std::optional<DetectedMeeting> MeetWindowParser::meeting(const QString& owner, const QString& title)
{
    // A title is outside text: a carriage return, a line separator or a
    // direction override would end up in the meeting's name.
    QString cleaned = TextTools::withoutControlCharacters(title).trimmed();
    cleaned.replace(browserSuffix(), QString());
    // "Meet - Standup - Camera recording - Google Chrome" has lost its browser by now and loses
    // its status here, which leaves "Meet - Standup".
    cleaned.replace(tabStatus(), QString());

    const QRegularExpressionMatch match = titled().match(cleaned);
    if (!match.hasMatch() || match.capturedStart(1) < 0)
        return std::nullopt;
    const QString name = trimmedOfBlanks(match.captured(1));
    if (name.isEmpty())
        return std::nullopt;

    DetectedMeeting meeting;
    meeting.app = owner;
    const QRegularExpressionMatch found = code().match(name);
    if (found.hasMatch() && found.capturedStart(1) >= 0) {
        const QString meetingCode = found.captured(1);
        meeting.code = meetingCode;
        // "Standup abc-defg-hij" keeps its whole text as the name; a text that starts with the
        // code gives none.
        if (!name.startsWith(meetingCode))
            meeting.name = name;
        meeting.key = meetingCode;
    } else {
        // Without a code the name identifies the meeting, so two windows with the same name count
        // as one in MeetDetector::scan().
        meeting.key = QStringLiteral("title:") + name;
        meeting.name = name;
    }
    return meeting;
}

bool MeetWindowParser::isSharing(const QString& title)
{
    // Searches the title as it came, at any position and in any letter case.
    return sharing().match(title).hasMatch();
}
