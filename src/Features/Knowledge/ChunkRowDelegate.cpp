/*
 * Measures and paints chunk rows. Both sizeHint and paint take their text lines from contentLines
 * with the same reduced font and the row width less the padding on each side, so the height asked
 * for fits the lines drawn. The content is read from m_model by row number and not through the
 * index, so the delegate must serve a view that shows this very model.
 */
#include "Features/Knowledge/ChunkRowDelegate.h"

#include "Features/Knowledge/ChunkListModel.h"
#include "UI/DesignSystem/DS.h"

#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int padding = 4;

QFont titleFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont contentFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

} // namespace

ChunkRowDelegate::ChunkRowDelegate(const ChunkListModel* model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

QStringList ChunkRowDelegate::contentLines(const QString& content, const QFont& font, int width) const
{
    QStringList lines;
    // With no room there are no lines; sizeHint still counts one, so the row keeps a usable
    // height.
    if (width <= 0)
        return lines;
    QString text = content;
    // QTextLayout takes its text as one paragraph and breaks at a line separator, not at a
    // newline. One character replaces one, so positions in the text stay the same.
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < maximumLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        QString part = text.mid(line.textStart(), line.textLength());
        // When the last allowed line leaves text over, everything from its start is elided to the
        // width. If the fourth line starts at 300 with length 60 and the text has 1000 characters,
        // 360 is less than 1000, so the text from 300 on is cut to fit and ends in an ellipsis.
        if (lines.size() == maximumLines - 1 && line.textStart() + line.textLength() < text.size())
            part = QFontMetrics(font).elidedText(text.mid(line.textStart()).replace(QChar::LineSeparator, u' '),
                                                 Qt::ElideRight, width);
        part.replace(QChar::LineSeparator, u' ');
        lines << part.trimmed();
    }
    layout.endLayout();
    return lines;
}

QSize ChunkRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // 560 stands in while the option carries no width yet.
    const int width = option.rect.width() > 0 ? option.rect.width() : 560;
    int contentLineCount = 1;
    if (index.isValid() && index.row() < m_model->rowCount())
        contentLineCount = std::max<qsizetype>(
            1, contentLines(m_model->chunk(index.row()).draft.content, contentFont(option.font), width - 2 * padding).size());
    // Adds up the same steps paint takes: padding, title, a gap of 2, then the lines. With a title
    // height and line spacing of 14 and three lines that is 8 + 14 + 2 + 42 = 66.
    const int height = 2 * padding + QFontMetrics(titleFont(option.font)).height() + 2
                       + contentLineCount * QFontMetrics(contentFont(option.font)).lineSpacing();
    return {width, height};
}

void ChunkRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const auto& shown = m_model->chunk(index.row());
    const QRect area = option.rect.adjusted(padding, padding, -padding, -padding);
    painter->save();
    const QFont title = titleFont(option.font);
    const QFontMetrics titleMetrics(title);
    painter->setFont(title);
    painter->setPen(DS::Colour::primary(option.palette));
    painter->drawText(QRect(area.left(), area.top(), area.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
    const QFont content = contentFont(option.font);
    const QFontMetrics contentMetrics(content);
    painter->setFont(content);
    painter->setPen(DS::Colour::secondary(option.palette));
    int y = area.top() + titleMetrics.height() + 2;
    for (const QString& line : contentLines(shown.draft.content, content, area.width())) {
        painter->drawText(QRect(area.left(), y, area.width(), contentMetrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter, line);
        y += contentMetrics.lineSpacing();
    }
    painter->restore();
}
