/*
 * Turns a graph edge and its approval into the words and button choices of a review row. The table
 * in filters() is the single source for the picker's labels, status values and explanations, and
 * explanation() searches it by status. The row functions work from the edge passed in alone and
 * keep no state between calls.
 */
#include "Features/Knowledge/GraphReviewText.h"

#include "Core/Utilities/NumberText.h"

namespace GraphReviewText {

namespace {
const QString arrow = QStringLiteral(" → ");
const QString separator = QStringLiteral(" · ");
} // namespace

const std::vector<Filter>& filters()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned reference.
    static const std::vector<Filter> all{
        {QStringLiteral("To review"), QStringLiteral("proposed"),
         QStringLiteral("Extracted by AI from your documents and meetings. Unconfirmed until you approve them.")},
        {QStringLiteral("Approved"), QStringLiteral("approved"),
         QStringLiteral("Confirmed by you; the assistant may treat these as project facts.")},
        {QStringLiteral("Automatic"), QStringLiteral("auto"),
         QStringLiteral("Found by simple rules (technologies used by code modules). Used for search, never as facts.")},
        {QStringLiteral("Rejected"), QStringLiteral("rejected"), QStringLiteral("Rejected relationships are never used.")},
    };
    return all;
}

QString explanation(const QString& status)
{
    for (const Filter& filter : filters()) {
        if (filter.status == status)
            return filter.explanation;
    }
    // A status without an entry lands on the last one, so "Rejected" has to stay at the end of the
    // table.
    return filters().back().explanation;
}

QString relation(const GraphRepository::Edge& edge)
{
    // Works on a copy, because replace() changes a string in place: "USES_TECHNOLOGY" becomes
    // "uses technology".
    const QString type = QString(edge.type).replace(u'_', u' ').toLower();
    return edge.source.name + arrow + type + arrow + edge.target.name;
}

QString detail(const GraphRepository::Edge& edge)
{
    QString text = edge.source.type + arrow + edge.target.type + separator + methodLabel(edge.method) + separator
        + QString::number(NumberText::wholePercent(edge.confidence)) + u'%';
    if (edge.documentName)
        text += separator + *edge.documentName;
    return text;
}

QString methodLabel(const QString& method)
{
    return method == QLatin1String("ai") ? QStringLiteral("AI") : QStringLiteral("rule");
}

bool offersApprove(const GraphRepository::Edge& edge)
{
    // A "proposed" or "auto" edge passes this test and the one in offersReject(), so its row gets
    // both buttons.
    return edge.approval != QLatin1String("approved");
}

bool offersReject(const GraphRepository::Edge& edge)
{
    return edge.approval != QLatin1String("rejected");
}

} // namespace GraphReviewText
