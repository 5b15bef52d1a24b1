#pragma once

#include <QStyledItemDelegate>

class ChunkListModel;

// Draws one chunk in the document inspector: its title in a semibold caption
// and its text below in the secondary colour, at most four lines.
class ChunkRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ChunkRowDelegate(const ChunkListModel* model, QObject* parent = nullptr);

    static constexpr int maximumLines = 4;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The content's lines laid out for `width`, at most four, the last one elided.
    QStringList contentLines(const QString& content, const QFont& font, int width) const;

    const ChunkListModel* m_model;
};
