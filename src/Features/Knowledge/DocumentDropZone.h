#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

// The knowledge tab's empty state: an invitation to drop documents or a project
// folder, framed by a dashed rounded border that takes the accent colour while a
// drag with files hovers over it.
class DocumentDropZone : public QWidget {
    Q_OBJECT
public:
    explicit DocumentDropZone(QWidget* parent = nullptr);

    bool isTargeted() const { return m_targeted; }
    void setTargeted(bool targeted);

signals:
    void dropTargetedChanged(bool targeted);
    void filesDropped(const QList<QUrl>& files);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_targeted = false;
};
