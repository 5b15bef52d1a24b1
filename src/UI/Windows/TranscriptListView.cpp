#include "UI/Windows/TranscriptListView.h"

#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptRowDelegate.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

TranscriptListView::TranscriptListView(QWidget* parent)
    : QAbstractItemView(parent)
{
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    m_scroll.setTargetObject(verticalScrollBar());
    m_scroll.setPropertyName("value");
    m_scroll.setDuration(scrollAnimationMs);
    m_scroll.setEasingCurve(QEasingCurve::OutCubic);
}

void TranscriptListView::setRowDelegate(TranscriptRowDelegate* delegate)
{
    m_delegate = delegate;
    setItemDelegate(delegate);
    relayout();
}

void TranscriptListView::setRowSpacing(int spacing)
{
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    placeFrom(0);
    refreshGeometry();
}

int TranscriptListView::rowWidth() const
{
    return std::max(1, viewport()->width() - 2 * horizontalInset);
}

int TranscriptListView::measure(int row)
{
    ++m_measured;
    if (!m_delegate || !model())
        return 0;
    return m_delegate->heightForWidth(model()->index(row, 0, rootIndex()), rowWidth());
}

void TranscriptListView::placeFrom(int row)
{
    const int count = int(m_heights.size());
    m_tops.resize(std::size_t(count));
    for (int i = std::max(0, row); i < count; ++i)
        m_tops[std::size_t(i)] = i == 0 ? verticalInset : m_tops[std::size_t(i - 1)] + m_heights[std::size_t(i - 1)] + m_spacing;
}

void TranscriptListView::relayout()
{
    m_heights.clear();
    m_measuredWidth = rowWidth();
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    m_heights.reserve(std::size_t(count));
    for (int row = 0; row < count; ++row)
        m_heights.push_back(measure(row));
    placeFrom(0);
    refreshGeometry();
}

void TranscriptListView::refreshGeometry()
{
    updateGeometries();
    viewport()->update();
}

int TranscriptListView::contentHeight() const
{
    int height = verticalInset + anchorHeight + verticalInset;
    if (!m_heights.empty())
        height += m_tops.back() + m_heights.back() - verticalInset;
    return height;
}

void TranscriptListView::updateGeometries()
{
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setRange(0, std::max(0, contentHeight() - page));
    bar->setPageStep(page);
    bar->setSingleStep(20);
    QAbstractItemView::updateGeometries();
}

int TranscriptListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool TranscriptListView::isAtBottom() const
{
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

void TranscriptListView::scrollToBottom(bool animated)
{
    m_scroll.stop();
    QScrollBar* bar = verticalScrollBar();
    if (!animated || !isVisible()) {
        bar->setValue(bar->maximum());
        return;
    }
    m_scroll.setStartValue(bar->value());
    m_scroll.setEndValue(bar->maximum());
    m_scroll.start();
}

QRect TranscriptListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= int(m_heights.size()))
        return {};
    const auto row = std::size_t(index.row());
    return {horizontalInset, m_tops[row] - verticalOffset(), rowWidth(), m_heights[row]};
}

void TranscriptListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int top = rect.top() + bar->value();
    if (hint == PositionAtTop || (hint == EnsureVisible && rect.top() < 0))
        bar->setValue(top);
    else if (hint == PositionAtBottom || (hint == EnsureVisible && rect.bottom() > viewport()->height()))
        bar->setValue(top + rect.height() - viewport()->height());
    else if (hint == PositionAtCenter)
        bar->setValue(top + rect.height() / 2 - viewport()->height() / 2);
}

QModelIndex TranscriptListView::indexAt(const QPoint& point) const
{
    if (m_heights.empty() || point.x() < horizontalInset || point.x() >= horizontalInset + rowWidth())
        return {};
    const int y = point.y() + verticalOffset();
    // The last row whose top is at or above y.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    if (after == m_tops.begin())
        return {};
    const auto row = std::size_t(after - m_tops.begin() - 1);
    if (y >= m_tops[row] + m_heights[row])
        return {};
    return model()->index(int(row), 0, rootIndex());
}

QModelIndex TranscriptListView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return currentIndex();
}

void TranscriptListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (parent == rootIndex()) {
        std::vector<int> added;
        added.reserve(std::size_t(end - start + 1));
        for (int row = start; row <= end; ++row)
            added.push_back(measure(row));
        m_heights.insert(m_heights.begin() + start, added.begin(), added.end());
        placeFrom(start);
        if (m_hoverRow >= start)
            m_hoverRow += end - start + 1;
        refreshGeometry();
    }
    QAbstractItemView::rowsInserted(parent, start, end);
}

void TranscriptListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    if (parent == rootIndex() && start < int(m_heights.size())) {
        const int last = std::min(end, int(m_heights.size()) - 1);
        m_heights.erase(m_heights.begin() + start, m_heights.begin() + last + 1);
        placeFrom(start);
        if (m_hoverRow > last)
            m_hoverRow -= last - start + 1;
        else if (m_hoverRow >= start)
            m_hoverRow = -1;
        refreshGeometry();
    }
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void TranscriptListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles)
{
    // A new time text or selection keeps the height; anything else may wrap anew.
    const bool keepsHeight = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
        return role == TranscriptListModel::SelectedRole || role == TranscriptListModel::TimeRole;
    });
    if (!keepsHeight && topLeft.isValid() && topLeft.parent() == rootIndex()) {
        const int last = std::min(bottomRight.row(), int(m_heights.size()) - 1);
        for (int row = topLeft.row(); row <= last; ++row)
            m_heights[std::size_t(row)] = measure(row);
        placeFrom(topLeft.row());
        updateGeometries();
    }
    viewport()->update();
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void TranscriptListView::reset()
{
    m_hoverRow = -1;
    QAbstractItemView::reset();
    relayout();
}

void TranscriptListView::paintEvent(QPaintEvent* event)
{
    if (!model() || m_heights.empty())
        return;
    QPainter painter(viewport());
    const int top = verticalOffset() + event->rect().top();
    const int bottom = verticalOffset() + event->rect().bottom();
    auto first = std::upper_bound(m_tops.begin(), m_tops.end(), top);
    std::size_t row = first == m_tops.begin() ? 0 : std::size_t(first - m_tops.begin() - 1);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (; row < m_tops.size() && m_tops[row] <= bottom; ++row) {
        const QModelIndex index = model()->index(int(row), 0, rootIndex());
        option.rect = visualRect(index);
        option.state &= ~QStyle::State_MouseOver;
        if (int(row) == m_hoverRow)
            option.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void TranscriptListView::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    const bool wasAtBottom = isAtBottom();
    if (rowWidth() != m_measuredWidth)
        relayout();
    else
        refreshGeometry();
    if (wasAtBottom)
        scrollToBottom(false);
}

void TranscriptListView::setHoverRow(int row)
{
    if (row == m_hoverRow)
        return;
    const int old = m_hoverRow;
    m_hoverRow = row;
    for (int changed : {old, row}) {
        if (changed >= 0 && model())
            viewport()->update(visualRect(model()->index(changed, 0, rootIndex())));
    }
    emit hoverRowChanged(row);
}

void TranscriptListView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    setHoverRow(index.isValid() ? index.row() : -1);
    QAbstractItemView::mouseMoveEvent(event);
}

void TranscriptListView::leaveEvent(QEvent* event)
{
    setHoverRow(-1);
    QAbstractItemView::leaveEvent(event);
}

bool TranscriptListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        setHoverRow(-1);
    return QAbstractItemView::viewportEvent(event);
}

void TranscriptListView::contextMenuEvent(QContextMenuEvent* event)
{
    // Events of the viewport arrive here in its own coordinates.
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        emit contextMenuRequested(index, event->globalPos());
}
