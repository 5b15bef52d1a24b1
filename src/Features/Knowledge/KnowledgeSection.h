#pragma once

#include "Core/Models/KnowledgeDocument.h"
#include "Features/Knowledge/DocumentInspector.h"
#include "Features/Knowledge/GraphReviewSheet.h"
#include "Features/Knowledge/ImportFileDialog.h"
#include "Features/Knowledge/KnowledgeWorkspace.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class DataFolderRevealer;
class DocumentDropZone;
class DocumentListModel;
class DocumentListView;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The Knowledge tab of a project page: the project's documents (added by the
// button, the open dialog or a drop) with their indexing, what else the
// knowledge base holds (past meetings, approved records, the graph), a test
// search, the graph review and deleting all of the project's knowledge. It keeps
// no knowledge of its own: it shows the knowledge store's state and every action
// is a store operation (or the root's deletion).
class KnowledgeSection : public QWidget {
    Q_OBJECT
public:
    KnowledgeSection(QString projectID, KnowledgeWorkspace workspace, QWidget* parent = nullptr);
    ~KnowledgeSection() override;

    const QString& projectID() const { return m_projectID; }
    KnowledgeStore* store() const { return m_workspace.store; }

    // --- What the tab shows (tests read these)
    DocumentListModel* documentModel() const { return m_model; }
    DocumentListView* documentList() const { return m_list; }
    DocumentDropZone* dropZone() const { return m_dropZone; }
    bool dropTargeted() const { return m_dropTargeted; }
    QMenu* moreMenu() const { return m_moreMenu; }

    // --- Actions
    void addFilesOrFolder();
    void importDropped(const QList<QUrl>& files);
    // The row's context menu: "Details…", "Re-index", "Show in File Manager", "Remove…".
    QMenu* contextMenu(const KnowledgeDocument& document);
    void inspect(const KnowledgeDocument& document);
    void confirmRemoval(const KnowledgeDocument& document);
    void confirmDeleteAll();
    void showGraph();
    void reveal(const KnowledgeDocument& document);

    // The open inspector, confirmation or open dialog, if any.
    DocumentInspector* inspector() const { return m_inspector; }
    QMessageBox* confirmation() const { return m_confirmation; }
    ImportFileDialog* importDialog() const { return m_importDialog; }
    GraphReviewSheet* graphSheet() const { return m_graphSheet; }

    // Replaces how a file is shown in the file manager (tests).
    void setRevealer(std::unique_ptr<DataFolderRevealer> revealer);

signals:
    void revealFinished(bool shown);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showSearch();
    void setDropTargeted(bool targeted);
    QMessageBox* confirm(const QString& title, const QString& message, const QString& action,
                         std::function<void()> onConfirm);

    QString m_projectID;
    KnowledgeWorkspace m_workspace;
    std::unique_ptr<DataFolderRevealer> m_revealer;
    bool m_dropTargeted = false;
    std::optional<KnowledgeDocument> m_confirmRemove;

    QLabel* m_counts;
    QToolButton* m_more;
    QMenu* m_moreMenu;
    QAction* m_reindexAll;
    QPushButton* m_add;
    DocumentListModel* m_model;
    DocumentListView* m_list;
    DocumentDropZone* m_dropZone;
    QWidget* m_pastMeetings;
    QLabel* m_pastMeetingsText;
    QWidget* m_records;
    QLabel* m_recordsText;
    QWidget* m_graphRow;
    QLabel* m_graphText;
    QPushButton* m_graphButton;
    QLabel* m_importMessage;
    QWidget* m_paused;
    QWidget* m_stalled;
    QLabel* m_stalledText;
    QWidget* m_searchBlock;
    QLineEdit* m_query;
    QProgressBar* m_searching;
    QLabel* m_searchNote;
    QWidget* m_facts;
    QVBoxLayout* m_factsLayout;
    QWidget* m_results;
    QVBoxLayout* m_resultsLayout;

    QPointer<DocumentInspector> m_inspector;
    QPointer<QMessageBox> m_confirmation;
    QPointer<ImportFileDialog> m_importDialog;
    QPointer<GraphReviewSheet> m_graphSheet;
};
