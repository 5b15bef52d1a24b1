#pragma once

#include "Features/Knowledge/KnowledgeViewText.h"

#include <QStyledItemDelegate>

class DocumentListModel;

// Draws one document of the knowledge tab's list: the kind symbol, the name
// (cut in the middle), the size and folder (cut at the head) and the status at
// the trailing edge (a text, a progress bar, a spinner or a coloured label).
// The indexed label has a tooltip of its own; elsewhere the row's applies.
class DocumentRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DocumentRowDelegate(const DocumentListModel* model, QObject* parent = nullptr);

    static constexpr int progressWidth = 70;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The height of every row in a widget using `font`.
    static int rowHeight(const QFont& font);
    // Where the status of a row with this look is drawn within `row`.
    static QRect statusRect(const QRect& row, const KnowledgeViewText::StatusLook& look, const QFont& font);
    // The tooltip at `point` of a row drawn in `row`.
    QString tooltipAt(const QModelIndex& index, const QRect& row, const QPoint& point, const QFont& font) const;

    // The spinners' turn, advanced by the view while some row shows one.
    void setSpinnerPhase(int phase) { m_spinnerPhase = phase; }

private:
    const DocumentListModel* m_model;
    int m_spinnerPhase = 0;
};
