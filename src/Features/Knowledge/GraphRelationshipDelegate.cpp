/*
 * Paints relationship rows and turns mouse, key and tooltip events on them into decisions.
 * Painting, hit-testing and tooltips take the button rectangles from one static layout function,
 * so the place that is drawn is the place that reacts. Clicks arrive through the delegate's editor
 * events, keys through an event filter that has to be installed on the view first; both routes end
 * in the same signal, which carries a copy of the relationship and the status chosen. Between
 * events the delegate remembers the pressed button and its row, which painting reads to draw that
 * button sunken.
 */
#include "Features/Knowledge/GraphRelationshipDelegate.h"

#include "Features/Knowledge/GraphRelationshipModel.h"
#include "Features/Knowledge/GraphReviewText.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionButton>
#include <QToolTip>

namespace {

// Pixels, shared by the button layout and the text layout; the text width in `paint` relies on
// both using the same padding.
constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 6;
constexpr int lineSpacing = 2;
constexpr int buttonWidth = 28;
constexpr int buttonHeight = 22;
constexpr int buttonGap = 4;
constexpr int iconSize = 14;

// The rows use the small control size: a notch below the application's font.
QFont relationFont()
{
    return DS::Font::callout();
}

} // namespace

GraphRelationshipDelegate::GraphRelationshipDelegate(const GraphRelationshipModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

GraphRelationshipDelegate::Buttons GraphRelationshipDelegate::buttons(const QRect& row, const GraphRepository::Edge& edge)
{
    Buttons placed;
    const int top = row.top() + (row.height() - buttonHeight) / 2;
    // `right` is the edge just past the last usable pixel, hence the + 1: QRect::right() is left +
    // width - 1. For a row at x 0, 300 wide, it is 299 - 8 + 1 = 292, so reject covers 264 to 291
    // and 8 pixels stay free.
    int right = row.right() - horizontalPadding + 1;
    if (GraphReviewText::offersReject(edge)) {
        placed.reject = QRect(right - buttonWidth, top, buttonWidth, buttonHeight);
        // Moves the edge only when reject is placed, so a lone approve button takes the trailing
        // position. In the 300-pixel row the edge becomes 292 - 32 = 260 and approve covers 232 to
        // 259, 4 pixels before reject.
        right -= buttonWidth + buttonGap;
    }
    if (GraphReviewText::offersApprove(edge))
        placed.approve = QRect(right - buttonWidth, top, buttonWidth, buttonHeight);
    return placed;
}

std::optional<GraphRelationshipDelegate::Button> GraphRelationshipDelegate::buttonAt(const QRect& row,
                                                                                   const GraphRepository::Edge& edge,
                                                                                   const QPoint& point)
{
    const Buttons placed = buttons(row, edge);
    // The two rectangles cannot overlap, so the order of these tests does not matter. A point in
    // the gap between them hits neither.
    if (!placed.approve.isEmpty() && placed.approve.contains(point))
        return Button::approve;
    if (!placed.reject.isEmpty() && placed.reject.contains(point))
        return Button::reject;
    return std::nullopt;
}

std::optional<GraphRelationshipDelegate::Button> GraphRelationshipDelegate::buttonForKey(
    const GraphRepository::Edge& edge, int key)
{
    // Asks the same questions as `buttons`, so a key cannot choose an action whose button the row
    // does not show.
    if (key == Qt::Key_Space && GraphReviewText::offersApprove(edge))
        return Button::approve;
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && GraphReviewText::offersReject(edge))
        return Button::reject;
    return std::nullopt;
}

QSize GraphRelationshipDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // No width of its own: the list gives each row the viewport's width, also
    // after its scroll bar appears. (The option's width is the viewport's before
    // that; the list keeps the first row's size, so every row would stay that wide,
    // its buttons under the scroll bar.)
    const int lines = QFontMetrics(relationFont()).lineSpacing() + lineSpacing
                      + QFontMetrics(DS::Font::caption()).lineSpacing();
    // The button height is the floor for rows with small fonts. With line spacings of 16 and 13
    // the text needs 16 + 2 + 13 = 31, more than 22, and the row becomes 31 + 12 = 43 high.
    return {0, std::max(lines, buttonHeight) + 2 * verticalPadding};
}

void GraphRelationshipDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    // `edge` reads with at(), which throws for a row past the end, so the range is checked before
    // the relationship is fetched.
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return;
    const GraphRepository::Edge& edge = m_model.edge(index.row());
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();

    QStyleOptionViewItem background = option;
    // Fills in the display text as well, which is cleared again because both lines are drawn by
    // hand below.
    initStyleOption(&background, index);
    background.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);
    // The row the keys act on.
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Assigns just the base part, such as state and palette; the rectangle is then drawn in by
        // a pixel on each side, and the background colour is the focus option's own field.
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect.adjusted(1, 1, -1, -1);
        focus.backgroundColor = option.palette.color(QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
    }

    const Buttons placed = buttons(option.rect, edge);
    // The text ends two gaps before the leftmost button, or at the padding when there is none. In
    // a row from 0 to 299 with both buttons it ends at 232 - 8 = 224, which leaves a width of 224
    // - 8 = 216.
    int textRight = option.rect.right() - horizontalPadding;
    for (const QRect& button : {placed.approve, placed.reject}) {
        if (!button.isEmpty())
            textRight = std::min(textRight, button.left() - 2 * buttonGap);
    }
    const int textLeft = option.rect.left() + horizontalPadding;
    // A row narrower than its buttons and padding would give a negative width; zero keeps the
    // rectangles and the eliding well defined.
    const int width = std::max(0, textRight - textLeft);

    const QFont first = relationFont();
    const QFont second = DS::Font::caption();
    const QFontMetrics firstMetrics(first);
    const QFontMetrics secondMetrics(second);
    // Each line gets its font's whole line spacing and may draw past it: the
    // underscores of "yaml__constructor.py" lie below the descent in some fonts.
    const int block = firstMetrics.lineSpacing() + lineSpacing + secondMetrics.lineSpacing();
    const int top = option.rect.top() + (option.rect.height() - block) / 2;

    painter->save();
    painter->setFont(first);
    painter->setPen(DS::Colour::primary(option.palette));
    painter->drawText(QRect(textLeft, top, width, firstMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                      firstMetrics.elidedText(GraphReviewText::relation(edge), Qt::ElideRight, width));
    painter->setFont(second);
    painter->setPen(DS::Colour::secondary(option.palette));
    painter->drawText(QRect(textLeft, top + firstMetrics.lineSpacing() + lineSpacing, width, secondMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                      secondMetrics.elidedText(GraphReviewText::detail(edge), Qt::ElideRight, width));
    painter->restore();

    // The row has to match too, or the same button would look sunken in all rows while one is held
    // down.
    const bool pressedRow = m_pressed && m_pressedRow == index;
    if (!placed.approve.isEmpty())
        drawButton(painter, option, placed.approve, QStringLiteral("checkmark"),
                   pressedRow && *m_pressed == Button::approve);
    if (!placed.reject.isEmpty())
        drawButton(painter, option, placed.reject, QStringLiteral("xmark"), pressedRow && *m_pressed == Button::reject);
}

void GraphRelationshipDelegate::drawButton(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                           const QString& symbol, bool pressed) const
{
    QStyleOptionButton button;
    button.rect = rect;
    button.palette = option.palette;
    // Sunken or raised is the one visual difference between a held button and an idle one; the
    // style draws the rest from this option, as no real button widget exists.
    button.state = QStyle::State_Enabled | (pressed ? QStyle::State_Sunken : QStyle::State_Raised);
    button.icon = Icons::icon(symbol, DS::Colour::primary(option.palette), iconSize);
    button.iconSize = QSize(iconSize, iconSize);
    if (button.icon.isNull()) // a theme without the symbol still shows a usable button
        button.text = symbol == QLatin1String("checkmark") ? QStringLiteral("✓") : QStringLiteral("✕");
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

bool GraphRelationshipDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                            const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return false;
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // A reference into the model's own list, valid until the list is replaced.
    const GraphRepository::Edge& edge = m_model.edge(index.row());
    // The mouse position and the row rectangle are both in viewport coordinates, so they can be
    // compared directly.
    const std::optional<Button> hit = buttonAt(option.rect, edge, mouse->position().toPoint());
    auto repaint = [&option] {
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
            view->viewport()->update(option.rect);
    };

    if (type == QEvent::MouseButtonPress) {
        // A press beside the buttons is left to the view and records nothing.
        if (!hit)
            return false;
        m_pressed = hit;
        m_pressedRow = index;
        repaint();
        return true;
    }
    // Taken when it lies on a button, but not recorded as a press, so a release that finds no
    // press recorded decides nothing.
    if (type == QEvent::MouseButtonDblClick)
        return hit.has_value();

    // A click is a press and a release on the same button of the same row.
    const bool clicked = hit && m_pressed == hit && m_pressedRow == index;
    // Read before the reset, because the repaint and the return value below still depend on it.
    // The state is cleared before the signal goes out, so a receiver that replaces the list meets
    // no leftover press.
    const bool hadPress = m_pressed.has_value();
    m_pressed.reset();
    m_pressedRow = QPersistentModelIndex();
    if (hadPress)
        repaint();
    // A press on approve released on reject ends here: the release is consumed, as it belongs to a
    // button press, but nothing is decided.
    if (!clicked)
        return hadPress;
    // A copy: the list may be replaced before the receiver is done with it.
    const GraphRepository::Edge decidedEdge = edge;
    emit decided(decidedEdge, *hit == Button::approve ? QStringLiteral("approved") : QStringLiteral("rejected"));
    return true;
}

void GraphRelationshipDelegate::takeKeysOf(QAbstractItemView* view)
{
    // Without this call `eventFilter` sees no key of the view. Qt drops the filter by itself when
    // either object is destroyed.
    view->installEventFilter(this);
}

bool GraphRelationshipDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    if (!view || event->type() != QEvent::KeyPress)
        return QStyledItemDelegate::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = view->currentIndex();
    // The keypad flag is masked out so that Delete on the keypad counts as well. With other
    // modifiers, such as Ctrl+Space, the key goes on to the view.
    if (!current.isValid() || current.row() >= m_model.rowCount()
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    const std::optional<Button> chosen = buttonForKey(m_model.edge(current.row()), key->key());
    // Keys that stand for no offered button, the arrow keys among them, stay with the view, so
    // moving through the list still works.
    if (!chosen)
        return false;
    // A copy: the list may be replaced before the receiver is done with it.
    const GraphRepository::Edge decidedEdge = m_model.edge(current.row());
    // Same signal and status strings as a click, so the receiver handles both routes alike.
    // Returning true then keeps the view from acting on the key too.
    emit decided(decidedEdge, *chosen == Button::approve ? QStringLiteral("approved") : QStringLiteral("rejected"));
    return true;
}

bool GraphRelationshipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                          const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || event->type() != QEvent::ToolTip || !index.isValid() || index.row() >= m_model.rowCount())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const std::optional<Button> hit = buttonAt(option.rect, m_model.edge(index.row()), event->pos());
    // Moving from a button to the text closes the button's tooltip instead of leaving it beside
    // the wrong place.
    if (!hit) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    const QString& text = *hit == Button::approve ? GraphReviewText::approveHelp : GraphReviewText::rejectHelp;
    const Buttons placed = buttons(option.rect, m_model.edge(index.row()));
    // The button's rectangle, in viewport coordinates, makes Qt hide the tooltip once the pointer
    // leaves that button.
    QToolTip::showText(event->globalPos(), text, view->viewport(),
                       *hit == Button::approve ? placed.approve : placed.reject);
    return true;
}
