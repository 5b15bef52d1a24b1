/*
 * Feeds the inspector's chunk list from one vector, which setChunks replaces as a whole and data
 * reads by row.
 */
#include "Features/Knowledge/ChunkListModel.h"

#include "Features/Knowledge/KnowledgeViewText.h"

void ChunkListModel::setChunks(std::vector<KnowledgeRepository::StoredChunk> chunks)
{
    // The swap must sit between the two reset calls, so that views drop their indexes into rows
    // that may be gone.
    beginResetModel();
    m_chunks = std::move(chunks);
    endResetModel();
}

int ChunkListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_chunks.size());
}

QVariant ChunkListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_chunks.size()))
        return {};
    const auto& shown = m_chunks[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return KnowledgeViewText::chunkTitle(shown);
    case Qt::AccessibleTextRole:
        return shown.draft.content;
    default:
        return {};
    }
}
