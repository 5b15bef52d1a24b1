/*
 * Builds database errors through four factories, each of which fixes the kind, keeps the text it
 * was given unchanged as the message, and composes a separate, readable description from it for
 * the base class.
 */
#include "Persistence/Database/DatabaseError.h"

#include "Core/Utilities/TextTools.h"

#include <QStringList>

DatabaseError::DatabaseError(Kind kind, QString message, QString description)
    : DescribedError(std::move(description))
    , m_kind(kind)
    , m_message(std::move(message))
{
}

DatabaseError DatabaseError::open(const QString& message)
{
    return {Kind::open, message, QStringLiteral("Could not open database: ") + message};
}

DatabaseError DatabaseError::prepare(const QString& message, const QString& sql)
{
    // Only the description quotes the statement, cut to a prefix of 80; the message stays free of
    // SQL.
    return {Kind::prepare, message,
            QStringLiteral("SQL error: ") + message + QStringLiteral(" in ") + TextTools::graphemePrefix(sql, 80)};
}

DatabaseError DatabaseError::step(const QString& message)
{
    return {Kind::step, message, QStringLiteral("SQL error: ") + message};
}

QString DatabaseError::firstProblem(const QString& report)
{
    // SQLite heads the problems of each database with "*** in database main ***".
    for (const QString& line : report.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("*** in database")))
            continue;
        const QString cut = TextTools::graphemePrefix(trimmed, 120);
        // A size smaller than the trimmed line's shows that the cut dropped something, so a line
        // that fits whole gets no ellipsis.
        return cut.size() < trimmed.size() ? cut + QStringLiteral("…") : cut;
    }
    // Reached when the report is empty or holds nothing but blank lines and headings.
    return QStringLiteral("unknown");
}

DatabaseError DatabaseError::damaged(const QString& report)
{
    return {Kind::damaged, report, QStringLiteral("SQL error: integrity check failed: ") + firstProblem(report)};
}
