/*
 * Breaks the shown items into lines and places them, with arrange doing the work for both
 * measuring and placing. heightForWidth runs it without moving anything and setGeometry runs it
 * for real, so the height promised for a width matches the one the items then take. Items that
 * report themselves empty, such as those of hidden widgets, take no room and no spacing. The
 * layout owns its items: addItem takes them in, takeAt hands one back to the caller, and the
 * destructor deletes the rest.
 */
#include "UI/DesignSystem/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

FlowLayout::FlowLayout(QWidget* parent, int spacing)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

FlowLayout::~FlowLayout()
{
    // takeAt gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), true);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // Spacing goes before each shown item but the first: widths 50, 30 and 20 with spacing 6
        // give 50 + 36 + 26 = 112.
        width += hint.width() + (shown++ > 0 ? spacing() : 0);
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, false);
}

int FlowLayout::arrange(const QRect& rect, bool measureOnly) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            shown.push_back(item);
    }
    int y = area.y();
    std::size_t first = 0;
    while (first < shown.size()) {
        // The items of this line: up to the one that would pass the right edge
        // (never the first of a line, which keeps its size even when wider).
        std::size_t end = first;
        int width = 0;
        int lineHeight = 0;
        while (end < shown.size()) {
            const QSize hint = shown[end]->sizeHint();
            // In an area 100 wide with spacing 6, items of 60, 30 and 20 reach 60, 96 and 122, so
            // the third starts the next line.
            const int reach = width + (end > first ? spacing() : 0) + hint.width();
            if (end > first && reach > area.width())
                break;
            width = reach;
            lineHeight = std::max(lineHeight, hint.height());
            ++end;
        }
        if (!measureOnly) {
            int x = area.x();
            for (std::size_t at = first; at < end; ++at) {
                const QSize hint = shown[at]->sizeHint();
                int left = x;
                int top = y;
                if (m_headerRow) {
                    // Only the very last shown item moves to the right edge; std::max keeps it
                    // from overlapping its left neighbour or starting left of the area.
                    if (at + 1 == shown.size())
                        left = std::max(x, area.x() + area.width() - hint.width());
                    top = y + (lineHeight - hint.height()) / 2;
                }
                shown[at]->setGeometry(QRect(QPoint(left, top), hint));
                x += hint.width() + spacing();
            }
        }
        y += lineHeight + spacing();
        first = end;
    }
    // The loop added spacing below the last line too, which is not part of the height.
    if (!shown.empty())
        y -= spacing();
    const QMargins margins = contentsMargins();
    return y - rect.y() + margins.bottom();
}
