/*
 * Measures and paints caption rows, choosing the text runs by the row kind that the model reports
 * through its roles. Measuring and painting share one text layout routine and one header height,
 * so a row wraps when painted just as it did when the list asked for its height. Font size and
 * header visibility are read afresh on each call, so a list that keeps row heights must measure
 * again after either changes.
 */
#include "UI/Windows/TranscriptRowDelegate.h"

#include "Core/Models/AudioChannel.h"
#include "UI/DesignSystem/DS.h"
#include "UI/Windows/TranscriptListModel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Measuring the header, measuring the label's width and drawing the label all take this font, so
// they must stay on the same one or the time would sit wrongly beside the label.
QFont headerLabelFont()
{
    QFont font = DS::Font::caption();
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont timeFont()
{
    // The sans fonts of a Linux desktop draw digits of equal width by default, so
    // the times of the rows line up.
    return DS::Font::caption();
}

QTextCharFormat interimFormat(const QPalette& palette)
{
    QTextCharFormat format;
    format.setFontItalic(true);
    format.setForeground(DS::Colour::secondary(palette));
    return format;
}

TranscriptListModel::RowKind kindOf(const QModelIndex& index)
{
    return TranscriptListModel::RowKind(index.data(TranscriptListModel::KindRole).toInt());
}

} // namespace

TranscriptRowDelegate::TranscriptRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// Zero, negative, infinite and NaN sizes fall back to 16. Nothing is repainted or measured here;
// the owner has to ask the list for a new layout.
void TranscriptRowDelegate::setFontSize(double points)
{
    m_fontSize = std::isfinite(points) && points > 0 ? points : 16;
}

bool TranscriptRowDelegate::hasHeader(const QModelIndex& index) const
{
    return m_showsHeaders && kindOf(index) == TranscriptListModel::RowKind::line;
}

// The taller of the two fonts gives one box in which label and time are both centred vertically.
int TranscriptRowDelegate::headerHeight() const
{
    return std::max(QFontMetrics(headerLabelFont()).height(), QFontMetrics(timeFont()).height());
}

// `width` is the full row width; the insets come off here, so callers pass it uncut. The result
// holds positioned lines starting at y 0, ready to be measured or drawn.
void TranscriptRowDelegate::layoutText(QTextLayout& layout, const QModelIndex& index, const QPalette& palette,
                                       int width) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    QList<QTextLayout::FormatRange> runs;
    QString whole;
    switch (kindOf(index)) {
    case TranscriptListModel::RowKind::line: {
        whole = text;
        const QString interim = index.data(TranscriptListModel::AttachedInterimRole).toString();
        if (!interim.isEmpty()) {
            // The space is added before the offset is taken: "Hello" with interim "wor" gives a
            // run at 6 of length 3. The first six characters have no run and keep the painter's
            // pen.
            whole += QLatin1Char(' ');
            runs.append({int(whole.size()), int(interim.size()), interimFormat(palette)});
            whole += interim;
        }
        break;
    }
    case TranscriptListModel::RowKind::interim:
        whole = text;
        runs.append({0, int(whole.size()), interimFormat(palette)});
        break;
    case TranscriptListModel::RowKind::myInterim: {
        const QString label = TranscriptListModel::myInterimLabel();
        QTextCharFormat labelFormat;
        labelFormat.setFont(headerLabelFont(), QTextCharFormat::FontPropertiesSpecifiedOnly);
        labelFormat.setFontWeight(QFont::DemiBold);
        labelFormat.setForeground(DS::Colour::withOpacity(DS::Colour::accent(palette), 0.7));
        whole = label + text;
        runs.append({0, int(label.size()), labelFormat});
        // Offsets count from the start of the joined string: with a label of 5 characters, the
        // text's run begins at 5.
        runs.append({int(label.size()), int(text.size()), interimFormat(palette)});
        break;
    }
    }
    layout.setText(whole);
    layout.setFont(DS::Font::system(m_fontSize));
    layout.setFormats(runs);
    QTextOption option;
    // A word longer than a line is broken inside rather than running past the row's edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // A row 300 wide leaves 288 for text; at 12 or less the width is held at 1, never zero or
    // negative.
    const qreal lineWidth = std::max(1, width - 2 * horizontalInset);
    while (true) {
        // An invalid line means the text is used up. Each line's height is known only after its
        // width is set, so the next y is summed last.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

int TranscriptRowDelegate::heightForWidth(const QModelIndex& index, int width) const
{
    QTextLayout layout;
    // A default palette will do, since colours do not affect the height.
    layoutText(layout, index, QPalette(), width);
    // Rounded up so a fractional last line is not cut off: text 38.4 high gives 39 + 6 = 45, and a
    // header 15 high makes it 62.
    int height = 2 * verticalInset + int(std::ceil(layout.boundingRect().height()));
    if (hasHeader(index))
        height += headerHeight() + headerGap;
    return height;
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {option.rect.width(), heightForWidth(index, option.rect.width())};
}

void TranscriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    const QPalette& palette = option.palette;
    const bool isLine = kindOf(index) == TranscriptListModel::RowKind::line;

    // Stays invalid, and so unpainted, unless a case below sets it. Selection is tested first, so
    // a selected line under the pointer keeps the stronger tint.
    QColor tint;
    if (isLine && index.data(TranscriptListModel::SelectedRole).toBool())
        tint = DS::Colour::withOpacity(DS::Colour::accent(palette), 0.15);
    else if (isLine && (option.state & QStyle::State_MouseOver))
        tint = DS::Colour::withOpacity(DS::Colour::primary(palette), 0.05);
    if (tint.isValid()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect), cornerRadius, cornerRadius);
        painter->fillPath(shape, tint);
    }

    int y = rect.top() + verticalInset;
    const int left = rect.left() + horizontalInset;
    if (hasHeader(index)) {
        const int height = headerHeight();
        int x = left;
        const QString label = index.data(TranscriptListModel::SpeakerLabelRole).toString();
        if (!label.isEmpty()) {
            const bool mine = AudioChannel(index.data(TranscriptListModel::ChannelRole).toInt()) == AudioChannel::me;
            painter->setFont(headerLabelFont());
            painter->setPen(mine ? DS::Colour::accent(palette) : DS::Colour::primary(palette));
            const int width = QFontMetrics(headerLabelFont()).horizontalAdvance(label);
            painter->drawText(QRect(x, y, width, height), Qt::AlignLeft | Qt::AlignVCenter, label);
            // Without a label x stays at the left inset, and the time takes the label's place.
            x += width + headerSpacing;
        }
        painter->setFont(timeFont());
        painter->setPen(DS::Colour::tertiary(palette));
        painter->drawText(QRect(x, y, rect.right() - x, height), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(TranscriptListModel::TimeRole).toString());
        y += height + headerGap;
    }

    QTextLayout layout;
    layoutText(layout, index, palette, rect.width());
    // This pen colours only the text whose run sets no foreground of its own.
    painter->setPen(DS::Colour::primary(palette));
    layout.draw(painter, QPointF(left, y));
    painter->restore();
}
