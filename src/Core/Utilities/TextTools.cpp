#include "Core/Utilities/TextTools.h"

#include <QTextBoundaryFinder>

namespace TextTools {

namespace {
// Blanks are the Unicode space separators (the space, no-break space, ideographic
// space …) and the horizontal tab; never line breaks.
bool isBlankChar(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }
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
    while (finder.toNextBoundary() != -1)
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
        qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

} // namespace TextTools
