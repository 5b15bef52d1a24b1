/*
 * Keeps a copy of the store's file documents and turns store changes into model signals.
 * takeDocuments either resets the model or reports runs of changed rows, while progressChanged
 * finds its one row through m_rowOf. Progress is not copied: progress asks the store at each call,
 * so dataChanged is enough to make a view fetch the new value.
 */
#include "Features/Knowledge/DocumentListModel.h"

#include "Features/Knowledge/KnowledgeStore.h"
#include "Features/Knowledge/KnowledgeViewText.h"

DocumentListModel::DocumentListModel(KnowledgeStore* store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    // Without a store the model stays empty and is never filled.
    if (!store)
        return;
    connect(store, &KnowledgeStore::documentsChanged, this, &DocumentListModel::takeDocuments);
    connect(store, &KnowledgeStore::progressChanged, this, &DocumentListModel::progressChanged);
    // The store may hold documents already, for which no signal will come.
    takeDocuments();
}

int DocumentListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_documents.size());
}

QVariant DocumentListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_documents.size()))
        return {};
    const KnowledgeDocument& shown = m_documents[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shown.name;
    case Qt::ToolTipRole:
        return KnowledgeViewText::rowTooltip(shown);
    default:
        return {};
    }
}

std::optional<double> DocumentListModel::progress(int row) const
{
    // The guarded pointer turns null when the store is destroyed, while the copied rows remain.
    if (!m_store || row < 0 || row >= int(m_documents.size()))
        return std::nullopt;
    const auto found = m_store->progress().constFind(m_documents[std::size_t(row)].id);
    if (found == m_store->progress().cend())
        return std::nullopt;
    return *found;
}

void DocumentListModel::takeDocuments()
{
    std::vector<KnowledgeDocument> next = m_store ? m_store->fileDocuments() : std::vector<KnowledgeDocument>();
    bool sameRows = next.size() == m_documents.size();
    for (std::size_t row = 0; sameRows && row < next.size(); ++row)
        sameRows = next[row].id == m_documents[row].id;
    // The map is rebuilt in this branch alone; in the other each id keeps its row, so the map
    // stays right.
    if (!sameRows) {
        beginResetModel();
        m_documents = std::move(next);
        m_rowOf.clear();
        m_rowOf.reserve(qsizetype(m_documents.size()));
        for (std::size_t row = 0; row < m_documents.size(); ++row)
            if (!m_rowOf.contains(m_documents[row].id))
                m_rowOf.insert(m_documents[row].id, int(row));
        endResetModel();
        return;
    }
    // The same documents: tell the view which rows changed, in runs.
    int first = -1;
    // The loop takes one step past the last row to close a run that reaches the end. If rows 1, 2
    // and 4 of five changed, step 3 reports 1 to 2 and step 5 reports 4 alone.
    for (std::size_t row = 0; row <= next.size(); ++row) {
        const bool changed = row < next.size() && !(next[row] == m_documents[row]);
        if (changed) {
            m_documents[row] = std::move(next[row]);
            if (first < 0)
                first = int(row);
        } else if (first >= 0) {
            emit dataChanged(index(first), index(int(row) - 1));
            first = -1;
        }
    }
}

void DocumentListModel::progressChanged(const QString& documentID)
{
    const int row = rowOf(documentID);
    // Progress for a document that is not listed gives -1 and is ignored.
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}
