#include "Features/Knowledge/GraphRelationshipModel.h"

#include "Features/Knowledge/GraphReviewText.h"

int GraphRelationshipModel::rowCount(const QModelIndex& parent) const
{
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
        return GraphReviewText::detail(shown);
    default:
        return {};
    }
}

void GraphRelationshipModel::setEdges(std::vector<GraphRepository::Edge> edges)
{
    beginResetModel();
    m_edges = std::move(edges);
    endResetModel();
}
