#pragma once

#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QAbstractListModel>

#include <vector>

// The chunks of one document as the index holds them, for the document inspector.
class ChunkListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setChunks(std::vector<KnowledgeRepository::StoredChunk> chunks);
    const std::vector<KnowledgeRepository::StoredChunk>& chunks() const { return m_chunks; }
    const KnowledgeRepository::StoredChunk& chunk(int row) const { return m_chunks[std::size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the chunk's title; tooltip and accessible text: its content.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<KnowledgeRepository::StoredChunk> m_chunks;
};
