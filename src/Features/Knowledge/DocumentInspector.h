#pragma once

#include "Core/Models/KnowledgeDocument.h"
#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QCoroTask>
#include <QDialog>

class ChunkListModel;
class QFormLayout;
class QListView;

// The sheet showing one knowledge document as stored when it was opened: its
// facts and the chunks the index holds, each with its place in the document and
// whether it has an embedding. It only reads. Window-modal; "Done" (Return)
// closes it.
class DocumentInspector : public QDialog {
    Q_OBJECT
public:
    DocumentInspector(KnowledgeDocument document, KnowledgeRepository repository, QWidget* parent = nullptr);

    const KnowledgeDocument& document() const { return m_document; }
    ChunkListModel* chunks() const { return m_chunks; }
    // The form's rows as shown: label and value, in order.
    QList<std::pair<QString, QString>> rows() const;
    bool isLoaded() const { return m_loaded; }

signals:
    void chunksLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> loadChunks();
    void addRow(const QString& label, const QString& value);

    KnowledgeDocument m_document;
    KnowledgeRepository m_repository;
    QFormLayout* m_form;
    ChunkListModel* m_chunks;
    QListView* m_chunkList;
    bool m_loadStarted = false;
    bool m_loaded = false;
};
