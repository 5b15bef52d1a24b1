/*
 * Builds a hit's two display texts by collecting the parts that apply and joining them, so an
 * absent part leaves no stray separator.
 */
#include "Core/Models/KnowledgeHit.h"

#include <QStringList>

QString KnowledgeHit::citation() const
{
    QString place = documentName;
    if (sectionTitle && !sectionTitle->isEmpty())
        place += QStringLiteral(" › ") + *sectionTitle;
    QStringList parts{place};
    if (pageNumber)
        parts << QStringLiteral("p. %1").arg(*pageNumber);
    // A range needs both ends; with only one of them set, no lines are shown.
    if (startLine && endLine)
        parts << QStringLiteral("lines %1–%2").arg(*startLine).arg(*endLine);
    return parts.join(QStringLiteral(" · "));
}

QString KnowledgeHit::matchDescription() const
{
    QStringList parts;
    if (match == Match::keyword || match == Match::both)
        parts << QStringLiteral("keyword");
    if (match == Match::semantic || match == Match::both)
        parts << QStringLiteral("semantic");
    // A keyword hit with viaGraph set gives "keyword + graph".
    if (viaGraph || match == Match::graph)
        parts << QStringLiteral("graph");
    return parts.join(QStringLiteral(" + "));
}
