/*
 * Holds the fixed word lists of the graph and turns a raw name into the key it is compared by. A
 * name goes through normalize first and then through isStorableName, which looks the result up
 * among the generic names and so expects it trimmed and in lower case. The lists are
 * function-local statics, built once on first use, which the language makes thread-safe.
 */
#include "Knowledge/KnowledgeGraph/GraphVocabulary.h"

#include "Core/Utilities/TextTools.h"

#include <QChar>

namespace GraphVocabulary {

const QStringList& entityTypes()
{
    static const QStringList types{
        QStringLiteral("Person"), QStringLiteral("Feature"), QStringLiteral("Module"), QStringLiteral("Technology"),
        QStringLiteral("API"),    QStringLiteral("Issue"),   QStringLiteral("Task"),
    };
    return types;
}

const QStringList& relationshipTypes()
{
    static const QStringList types{
        QStringLiteral("HAS_FEATURE"), QStringLiteral("USES_TECHNOLOGY"), QStringLiteral("DEPENDS_ON"),
        QStringLiteral("RELATED_TO"),  QStringLiteral("PART_OF"),         QStringLiteral("RESPONSIBLE_FOR"),
        QStringLiteral("IMPLEMENTS"),  QStringLiteral("AFFECTS"),         QStringLiteral("BLOCKS"),
        QStringLiteral("INTEGRATES_WITH"),
    };
    return types;
}

// Entries must have the form normalize gives, since the lookup is an exact match on the whole
// name: "service" is refused, "payment service" is not.
const QSet<QString>& genericNames()
{
    static const QSet<QString> names{
        QStringLiteral("user"),     QStringLiteral("users"),   QStringLiteral("system"),  QStringLiteral("app"),
        QStringLiteral("application"), QStringLiteral("client"), QStringLiteral("customer"), QStringLiteral("team"),
        QStringLiteral("data"),     QStringLiteral("project"), QStringLiteral("service"), QStringLiteral("server"),
        QStringLiteral("page"),     QStringLiteral("feature"), QStringLiteral("module"),  QStringLiteral("api"),
        QStringLiteral("issue"),    QStringLiteral("task"),    QStringLiteral("code"),    QStringLiteral("file"),
        QStringLiteral("database"), QStringLiteral("website"), QStringLiteral("admin"),
    };
    return names;
}

QString normalize(QStringView name)
{
    // Every test is made per user-perceived character, on the code point it
    // starts with (a blank followed by a combining mark is still a blank).
    const QString lower = name.toString().toLower();
    const std::vector<qsizetype> starts = TextTools::graphemeStarts(lower);
    // The list is read as having one closing entry, the end of the text, so starts[end] is valid
    // even when end equals count.
    const std::size_t count = starts.size() - 1;
    const auto first = [&](std::size_t i) { return TextTools::codePointAt(lower, starts[i]); };
    const auto trimmable = [&](std::size_t i) {
        const char32_t c = first(i);
        return QChar::isPunct(c) || QChar::isSpace(c);
    };

    // Punctuation and white space go from both ends, as often as they come …
    std::size_t begin = 0;
    std::size_t end = count;
    while (begin < end && trimmable(begin))
        ++begin;
    while (end > begin && trimmable(end - 1))
        --end;

    // … and each run of white space inside becomes one blank.
    QString result;
    result.reserve(starts[end] - starts[begin]);
    std::size_t run = begin; // the first character of the current word
    // The loop goes one step past the last character so that the final word is added too. For "a
    // b" (two blanks) "a" is added at step 1, nothing at step 2 because no word has begun, and a
    // blank with "b" at step 4. A name of punctuation alone leaves begin equal to end and gives an
    // empty result.
    for (std::size_t i = begin; i <= end; ++i) {
        if (i < end && !QChar::isSpace(first(i)))
            continue;
        if (i > run) {
            if (!result.isEmpty())
                result += u' ';
            result += QStringView(lower).mid(starts[run], starts[i] - starts[run]);
        }
        run = i + 1;
    }
    return result;
}

bool isStorableName(const QString& normalized)
{
    const qsizetype length = TextTools::graphemeCount(normalized);
    return length >= 2 && length <= 80 && !genericNames().contains(normalized);
}

} // namespace GraphVocabulary
