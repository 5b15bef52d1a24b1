/*
 * Formats a fact as one line of text and hashes it consistently with its equality.
 */
#include "Core/Models/GraphFact.h"

#include <QHashFunctions>

QString GraphFact::text() const
{
    QString line = source + u' ' + relationship + u' ' + target + QStringLiteral(" (") + approval;
    // A present but empty document name still gets its separator.
    if (documentName)
        line += QStringLiteral(" · ") + *documentName;
    return line + u')';
}

size_t qHash(const GraphFact& fact, size_t seed) noexcept
{
    // The extra flag tells an absent document name from an empty one, which operator== treats as
    // different.
    return qHashMulti(seed, fact.source, fact.relationship, fact.target, fact.approval,
                      fact.documentName.value_or(QString()), fact.documentName.has_value());
}
