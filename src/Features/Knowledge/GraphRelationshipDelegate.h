#pragma once

#include "Knowledge/KnowledgeGraph/GraphRepository.h"

#include <QPersistentModelIndex>
#include <QRect>
#include <QStyledItemDelegate>

#include <optional>

class GraphRelationshipModel;

// Draws a relationship row of the graph review sheet (the relation, and under it
// the entity types, the method, the confidence and the document) with its approve
// and reject buttons, and hit-tests those buttons for clicks and tooltips. The
// rows are painted, never widgets, so a list of thousands stays light; from the
// keyboard, Space approves the current row and Delete (or Backspace) rejects it
// (Return stays the sheet's "Done").
class GraphRelationshipDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GraphRelationshipDelegate(const GraphRelationshipModel& model, QObject* parent = nullptr);

    enum class Button { approve, reject };

    // Where a row drawn in `row` puts its buttons; a button the relationship does
    // not offer has an empty rectangle.
    struct Buttons {
        QRect approve;
        QRect reject;
    };
    static Buttons buttons(const QRect& row, const GraphRepository::Edge& edge);
    static std::optional<Button> buttonAt(const QRect& row, const GraphRepository::Edge& edge, const QPoint& point);
    // The button a key press on a row stands for, when the row offers it.
    static std::optional<Button> buttonForKey(const GraphRepository::Edge& edge, int key);
    // Takes the keys of `view`'s current row (the list hands keys without text,
    // such as Delete, to no delegate of its own accord).
    void takeKeysOf(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    // A button was clicked: the relationship of that row and the approval chosen.
    void decided(const GraphRepository::Edge& edge, const QString& status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    void drawButton(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect, const QString& symbol,
                    bool pressed) const;

    const GraphRelationshipModel& m_model;
    // The button under a press that has not been released yet.
    QPersistentModelIndex m_pressedRow;
    std::optional<Button> m_pressed;
};
