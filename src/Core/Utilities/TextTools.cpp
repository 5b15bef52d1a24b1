#include "Core/Utilities/TextTools.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace TextTools {

namespace {
// Blanks are the Unicode space separators (the space, no-break space, ideographic
// space …) and the horizontal tab; never line breaks.
bool isBlankChar(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

bool isASCII(QChar c) { return c.unicode() < 0x80; }

// Qt 6.4's finder puts a boundary inside every surrogate pair that follows a run
// of an Indic script ("ক👍" gives three characters): such a boundary is none.
bool splitsPair(QStringView text, qsizetype position)
{
    return position > 0 && position < text.size() && text[position - 1].isHighSurrogate() &&
           text[position].isLowSurrogate();
}

qsizetype nextBoundary(QTextBoundaryFinder& finder, QStringView text)
{
    qsizetype next = finder.toNextBoundary();
    while (next != -1 && splitsPair(text, next))
        next = finder.toNextBoundary();
    return next;
}
} // namespace

QStringView trimBlanksView(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlankChar(text[start]))
        ++start;
    while (end > start && isBlankChar(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

QString trimBlanks(QStringView text) { return trimBlanksView(text).toString(); }

bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (!isBlankChar(c))
            return false;
    }
    return true;
}

bool hasControlCharacter(QStringView text)
{
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QString withoutControlCharacters(QStringView text)
{
    const auto isBreak = [](char16_t c) {
        return c == u'\t' || c == u'\n' || c == 0x0B || c == 0x0C || c == u'\r' || c == 0x85 || c == 0x2028
            || c == 0x2029;
    };
    const auto isBidiFormat = [](char16_t c) {
        return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    QString cleaned;
    cleaned.reserve(text.size());
    bool inBreak = false;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (isBreak(unit)) {
            if (!inBreak)
                cleaned.append(QLatin1Char(' '));
            inBreak = true;
            continue;
        }
        inBreak = false;
        if (c.category() == QChar::Other_Control || isBidiFormat(unit))
            continue;
        cleaned.append(c);
    }
    return cleaned;
}

qsizetype graphemeCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    // Below U+0300 (where the combining marks begin) every code unit is a
    // character of its own, except a carriage return followed by a line feed.
    // Most English text is counted here without the boundary finder.
    bool simple = true;
    qsizetype pairs = 0;
    for (qsizetype i = 0; i < text.size() && simple; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x0300)
            simple = false;
        else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++pairs;
    }
    if (simple)
        return text.size() - pairs;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (nextBoundary(finder, text) != -1)
        ++count;
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        qsizetype next = nextBoundary(finder, text);
        if (next == -1)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

std::vector<qsizetype> graphemeStarts(QStringView text)
{
    std::vector<qsizetype> starts;
    if (std::all_of(text.begin(), text.end(), isASCII)) {
        // Among ASCII characters only a carriage return and its line feed join.
        starts.resize(std::size_t(text.size()) + 1);
        std::size_t count = 0;
        const QChar* units = text.data();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!(i > 0 && units[i] == u'\n' && units[i - 1] == u'\r'))
                starts[count++] = i;
        }
        starts.resize(count);
    } else {
        starts.reserve(std::size_t(text.size()) + 1);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
        qsizetype position = 0;
        while (position < text.size()) {
            starts.push_back(position);
            position = nextBoundary(finder, text);
            if (position < 0)
                break;
        }
    }
    starts.push_back(text.size());
    return starts;
}

qsizetype graphemeStart(QStringView text, qsizetype position)
{
    // Fast path: an ASCII unit after an ASCII unit starts a character (no ASCII
    // unit extends or prepends), except a line feed after a carriage return.
    const QChar here = text[position];
    if (isASCII(here) && (position == 0 || isASCII(text[position - 1])))
        return (position > 0 && here == u'\n' && text[position - 1] == u'\r') ? position - 1 : position;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    finder.setPosition(position);
    if (finder.isAtBoundary() && !splitsPair(text, position))
        return position;
    qsizetype previous = finder.toPreviousBoundary();
    while (previous > 0 && splitsPair(text, previous))
        previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

char32_t codePointAt(QStringView text, qsizetype position)
{
    const QChar c = text[position];
    if (c.isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[position + 1]);
    if (c.isSurrogate())
        return 0xFFFD;
    return c.unicode();
}

} // namespace TextTools
