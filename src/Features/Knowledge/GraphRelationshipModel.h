#pragma once

#include "Knowledge/KnowledgeGraph/GraphRepository.h"

#include <QAbstractListModel>

#include <vector>

// The graph review sheet's relationships, one row each, in the order the store
// gave them. The display role is the row's first line; the delegate reads the
// relationship itself through `edge`.
class GraphRelationshipModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const std::vector<GraphRepository::Edge>& edges() const { return m_edges; }
    const GraphRepository::Edge& edge(int row) const { return m_edges.at(std::size_t(row)); }
    void setEdges(std::vector<GraphRepository::Edge> edges);

    // What a screen reader says of a row besides its relation: the detail line,
    // then each action the row offers, with its key and the relationship it acts on.
    static QString accessibleDescription(const GraphRepository::Edge& edge);

private:
    std::vector<GraphRepository::Edge> m_edges;
};
