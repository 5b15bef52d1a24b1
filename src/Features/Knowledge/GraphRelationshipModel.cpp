/*
 * Serves the relationships to the list view as a flat, read-only list, with the wording for
 * display and screen readers built on request from each relationship.
 */
#include "Features/Knowledge/GraphRelationshipModel.h"

#include "Features/Knowledge/GraphReviewText.h"

int GraphRelationshipModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so a valid parent, meaning a row, has none.
    return parent.isValid() ? 0 : int(m_edges.size());
}

QVariant GraphRelationshipModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const GraphRepository::Edge& shown = edge(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return GraphReviewText::relation(shown);
    case Qt::AccessibleDescriptionRole:
        return accessibleDescription(shown);
    default:
        return {};
    }
}

QString GraphRelationshipModel::accessibleDescription(const GraphRepository::Edge& edge)
{
    const QString relation = GraphReviewText::relation(edge);
    QString text = GraphReviewText::detail(edge) + QLatin1Char('.');
    // The sentences follow the same offers as the buttons and keys, so no action is announced that
    // the row would refuse.
    if (GraphReviewText::offersApprove(edge))
        text += QStringLiteral(" Space approves \u201C%1\u201D as confirmed project knowledge.").arg(relation);
    if (GraphReviewText::offersReject(edge))
        text += QStringLiteral(" Delete rejects \u201C%1\u201D: it is never used.").arg(relation);
    return text;
}

void GraphRelationshipModel::setEdges(std::vector<GraphRepository::Edge> edges)
{
    // The reset invalidates persistent indexes, so a press remembered by the delegate matches no
    // new row. References obtained from `edge` or `edges` must not be used for the old contents
    // afterwards.
    beginResetModel();
    m_edges = std::move(edges);
    endResetModel();
}
