#include "Core/Models/Project.h"

#include "Core/Utilities/TextTools.h"

#include <QSet>

namespace {
constexpr qsizetype maxKeyterms = 50;
constexpr qsizetype maxKeytermCharacters = 60;

// Every line terminator a pasted list may hold (Windows "\r\n" and old Mac "\r"
// lines, the Unicode line and paragraph separators, NEL, vertical tab and form
// feed) separates terms, like the comma, so no term carries a carriage return or
// another break to the speech service.
bool isSeparator(QChar c)
{
    switch (c.unicode()) {
    case u',':
    case u'\n':
    case u'\r':
    case 0x000B:
    case 0x000C:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}
} // namespace

QStringList Project::keytermList() const
{
    QStringList result;
    QSet<QString> seen;
    qsizetype start = 0;
    const qsizetype length = keyterms.size();
    for (qsizetype i = 0; i <= length && result.size() < maxKeyterms; ++i) {
        if (i < length && !isSeparator(keyterms[i]))
            continue;
        const QString piece = TextTools::trimBlanks(QStringView(keyterms).mid(start, i - start));
        start = i + 1;
        if (piece.isEmpty())
            continue;
        const QString folded = piece.toLower();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        result.append(piece);
    }
    // Duplicates are removed before the cut, as two long terms that differ only
    // after their 60th character are distinct terms.
    for (QString& term : result)
        term = TextTools::graphemePrefix(term, maxKeytermCharacters);
    return result;
}
