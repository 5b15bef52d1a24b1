#include "Core/Models/Project.h"

#include "Core/Utilities/TextTools.h"

#include <QSet>

namespace {
constexpr qsizetype maxKeyterms = 50;
constexpr qsizetype maxKeytermCharacters = 60;
} // namespace

QStringList Project::keytermList() const
{
    QStringList result;
    QSet<QString> seen;
    qsizetype start = 0;
    const qsizetype length = keyterms.size();
    for (qsizetype i = 0; i <= length && result.size() < maxKeyterms; ++i) {
        if (i < length && keyterms[i] != u'\n' && keyterms[i] != u',')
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
