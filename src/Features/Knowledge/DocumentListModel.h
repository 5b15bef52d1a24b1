#pragma once

#include "Core/Models/KnowledgeDocument.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>

#include <optional>
#include <vector>

class KnowledgeStore;

// The file documents of the knowledge store's shown project, one row each, in the
// store's order. A progress event changes one row; a new document list that keeps
// the same documents in the same order changes only the rows that differ, so the
// view never resets its rows while indexing runs.
class DocumentListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DocumentListModel(KnowledgeStore* store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const KnowledgeDocument& document(int row) const { return m_documents[std::size_t(row)]; }
    // The store's progress entry of the row's document.
    std::optional<double> progress(int row) const;
    const std::vector<KnowledgeDocument>& documents() const { return m_documents; }
    // The row of a document; -1 when it is not listed.
    int rowOf(const QString& documentID) const { return m_rowOf.value(documentID, -1); }

private:
    void takeDocuments();
    void progressChanged(const QString& documentID);

    QPointer<KnowledgeStore> m_store;
    std::vector<KnowledgeDocument> m_documents;
    QHash<QString, int> m_rowOf;
};
