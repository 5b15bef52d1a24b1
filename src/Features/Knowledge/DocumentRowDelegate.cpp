/*
 * Paints a document row, with the kind symbol at the left, name and detail line in the middle and
 * the status at the right, and picks its tooltips. statusLook derives the form of the status from
 * the document and its progress. statusRect gives that look its place, which paint draws in and
 * tooltipAt tests against, so the two must keep sharing it. The text gets the width that symbol
 * and status leave. Spinners take their angle from m_spinnerPhase, and DocumentListView owns the
 * timer that turns them.
 */
#include "Features/Knowledge/DocumentRowDelegate.h"

#include "Features/Knowledge/DocumentListModel.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int verticalPadding = 3;
constexpr int spacing = 8;
constexpr int symbolWidth = 18;
constexpr int horizontalPadding = 6;
constexpr int statusSymbolSize = 12;

QFont captionOf(const QFont& font)
{
    QFont caption = font;
    caption.setPointSizeF(font.pointSizeF() * 0.85);
    return caption;
}

// Must reserve what paint draws for each kind. A label needs its 12-pixel symbol, a gap of 4 and
// the text, so 50 pixels of text take 66.
int statusWidth(const KnowledgeViewText::StatusLook& look, const QFont& font)
{
    using Kind = KnowledgeViewText::StatusLook::Kind;
    const QFontMetrics caption(captionOf(font));
    switch (look.kind) {
    case Kind::text:
        return caption.horizontalAdvance(look.text);
    case Kind::progressBar:
        return DocumentRowDelegate::progressWidth;
    case Kind::spinner:
        return 16;
    case Kind::label:
        return statusSymbolSize + 4 + caption.horizontalAdvance(look.text);
    }
    // Reached just by a value outside the four kinds, which then takes no width.
    return 0;
}

} // namespace

DocumentRowDelegate::DocumentRowDelegate(const DocumentListModel* model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

int DocumentRowDelegate::rowHeight(const QFont& font)
{
    // Never so low that seven rows would fit the list's greatest height.
    return std::max(36, 2 * verticalPadding + QFontMetrics(font).height() + 1 + QFontMetrics(captionOf(font)).height());
}

QSize DocumentRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The index is left unused on purpose of the layout: equal heights are what the view's uniform
    // item sizes rely on.
    return {option.rect.width() > 0 ? option.rect.width() : 200, rowHeight(option.font)};
}

QRect DocumentRowDelegate::statusRect(const QRect& row, const KnowledgeViewText::StatusLook& look, const QFont& font)
{
    const int width = statusWidth(look, font);
    const int height = look.kind == KnowledgeViewText::StatusLook::Kind::spinner ? 16
                                                                                  : QFontMetrics(captionOf(font)).height();
    // QRect::right is the last pixel inside, hence the + 1. In a row from 0 to 299 a status 50
    // wide starts at 244 and ends at 293, which leaves the padding of 6 free.
    return {row.right() - horizontalPadding - width + 1, row.center().y() - height / 2, width, height};
}

void DocumentRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const KnowledgeDocument& document = m_model->document(index.row());
    const auto look = KnowledgeViewText::statusLook(document, m_model->progress(index.row()));
    const QPalette& palette = option.palette;
    const QColor secondary = DS::Colour::secondary(palette);
    const QRect row = option.rect;

    // The branches below change font, pen and render hints, so the state is saved for the next
    // row; the early return above comes before it and keeps save and restore paired.
    painter->save();
    // Filled first, so that symbol, status and text lie on top.
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(row, DS::Colour::withOpacity(DS::Colour::quaternaryFill(palette), 0.5));

    // Kind symbol.
    const QRect symbol(row.left() + horizontalPadding, row.top(), symbolWidth, row.height());
    const QIcon kindIcon = Icons::icon(KnowledgeViewText::kindSymbol(document.kind), secondary, 16);
    kindIcon.paint(painter, symbol, Qt::AlignCenter);

    // Status.
    const QRect status = statusRect(row, look, option.font);
    const QFont caption = captionOf(option.font);
    using Kind = KnowledgeViewText::StatusLook::Kind;
    switch (look.kind) {
    case Kind::text:
        painter->setFont(caption);
        painter->setPen(secondary);
        painter->drawText(status, Qt::AlignVCenter | Qt::AlignRight, look.text);
        break;
    case Kind::progressBar: {
        QStyleOptionProgressBar bar;
        bar.rect = QRect(status.left(), row.center().y() - 3, status.width(), 6);
        bar.minimum = 0;
        bar.maximum = 1000;
        // The style option counts in whole numbers, so the fraction is scaled to thousandths: 0.25
        // becomes 250 of 1000.
        bar.progress = int(look.fraction * 1000);
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.palette = palette;
        bar.textVisible = false;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
        break;
    }
    case Kind::spinner: {
        painter->setRenderHint(QPainter::Antialiasing);
        QPen pen(secondary, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        // The inset keeps the 2-pixel pen, which is centred on the circle, inside the status
        // rectangle.
        const QRect circle = status.adjusted(2, 2, -2, -2);
        // Angles count in sixteenths of a degree, and negative ones run clockwise. Phase 3 starts
        // at -1440, a quarter turn clockwise, and the arc spans three quarters of the circle.
        painter->drawArc(circle, -m_spinnerPhase * 30 * 16, 270 * 16);
        break;
    }
    case Kind::label: {
        const QColor tint = KnowledgeViewText::tintColour(look.tint, palette);
        const QRect iconRect(status.left(), status.center().y() - statusSymbolSize / 2, statusSymbolSize,
                             statusSymbolSize);
        Icons::icon(look.symbol, tint, statusSymbolSize).paint(painter, iconRect, Qt::AlignCenter);
        painter->setFont(caption);
        painter->setPen(tint);
        // Skips the symbol and its gap, the same 16 pixels that statusWidth adds for a label.
        painter->drawText(status.adjusted(statusSymbolSize + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, look.text);
        break;
    }
    }

    // Name and detail line, between the symbol and the status.
    const int textLeft = symbol.right() + 1 + spacing;
    const int textRight = status.left() - spacing;
    // In a narrow row the status can reach over the text's start; the width then stays at 0
    // instead of turning negative.
    const int textWidth = std::max(0, textRight - textLeft);
    const QFontMetrics nameMetrics(option.font);
    const QFontMetrics captionMetrics(caption);
    const int top = row.top() + verticalPadding;
    // The status branches may have left the caption font and another pen set, so both are chosen
    // anew.
    painter->setFont(option.font);
    painter->setPen(DS::Colour::primary(palette));
    // Cutting the middle keeps the start of the name and its ending, such as a file extension.
    painter->drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      PlainText::oneLine(document.name, nameMetrics, textWidth, Qt::ElideMiddle));
    painter->setFont(caption);
    painter->setPen(secondary);
    // Cut at the front, so the end of the detail line stays readable.
    painter->drawText(QRect(textLeft, top + nameMetrics.height() + 1, textWidth, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      PlainText::oneLine(KnowledgeViewText::detailLine(document), captionMetrics, textWidth, Qt::ElideLeft));
    painter->restore();
}

QString DocumentRowDelegate::tooltipAt(const QModelIndex& index, const QRect& row, const QPoint& point,
                                       const QFont& font) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return {};
    const KnowledgeDocument& document = m_model->document(index.row());
    const auto look = KnowledgeViewText::statusLook(document, m_model->progress(index.row()));
    // The status has its own tooltip just within the rectangle it is drawn in; elsewhere, or when
    // it has none, the row's tooltip is used. Row and point must be in the same coordinates.
    if (!look.tooltip.isEmpty() && statusRect(row, look, font).contains(point))
        return look.tooltip;
    return KnowledgeViewText::rowTooltip(document);
}

bool DocumentRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    // Other kinds of help, and calls without an event or view, keep the base class's handling.
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = tooltipAt(index, option.rect, event->pos(), option.font);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    // Reports the event as handled even without a text, so the base class does not show a tooltip
    // of its own.
    return true;
}
