#pragma once

#include "Core/Models/KnowledgeDocument.h"

#include <QList>
#include <QListView>
#include <QTimer>
#include <QUrl>

class DocumentListModel;
class DocumentRowDelegate;

// The knowledge tab's document list: painted rows without selection, a double
// click opens a document, the context menu is the owner's, and dropped local
// files are handed on. As tall as its rows up to six; from seven rows 240
// pixels, the rest scrolled.
class DocumentListView : public QListView {
    Q_OBJECT
public:
    explicit DocumentListView(DocumentListModel* model, QWidget* parent = nullptr);

    static constexpr int minimumHeight = 60;
    static constexpr int maximumHeight = 240;
    // The list's height for `rows` rows of `rowHeight`, with `frame` pixels of frame on each side.
    static int listHeight(int rows, int rowHeight, int frame);

    DocumentListModel* documents() const { return m_model; }
    DocumentRowDelegate* rowDelegate() const { return m_delegate; }
    // Whether the spinner timer runs (only while some row shows a spinner).
    bool isSpinning() const { return m_spinnerTimer.isActive(); }

signals:
    void inspectRequested(const KnowledgeDocument& document);
    void contextMenuRequested(int row, const QPoint& globalPosition);
    void dropTargetedChanged(bool targeted);
    void filesDropped(const QList<QUrl>& files);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void updateHeight();
    void turnSpinners();
    bool showsSpinner(int row) const;
    void startSpinnersIfShown(int first, int last);

    DocumentListModel* m_model;
    DocumentRowDelegate* m_delegate;
    QTimer m_spinnerTimer;
    int m_spinnerPhase = 0;
};
