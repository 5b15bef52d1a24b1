/*
 * Lays out, scrolls and paints rows of unequal height without measuring all of them at once.
 * Parallel arrays hold a row's height, the width it was measured at and its top; the height may be
 * an estimate until measureShown reaches the row. The usual path of a change is to update the
 * arrays, recompute the tops with placeFrom, set the scroll range with updateGeometries, call
 * measureShown and end with rowsHaveMoved. m_pinnedToBottom remembers whether the list stood at
 * its end, and m_measuring marks scroll bar moves that the view makes itself.
 */
#include "UI/Windows/TranscriptListView.h"

#include "UI/Windows/TranscriptAccessibility.h"
#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptRowDelegate.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QScopedValueRollback>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

TranscriptListView::TranscriptListView(QWidget* parent)
    : QAbstractItemView(parent)
{
    TranscriptAccessibility::install();
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the viewport width, and with it the wrapping, from
    // depending on the content height.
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
    // Rows measured on the way may have moved the bottom since the scroll began.
    connect(&m_scroll, &QPropertyAnimation::finished, this, [this] {
        if (m_scrollingToBottom)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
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
    updateGeometries();
    measureShown(true);
    rowsHaveMoved();
}

int TranscriptListView::rowWidth() const
{
    // Never below 1, so a real width cannot equal the -1 that marks a row as unmeasured.
    return std::max(1, viewport()->width() - 2 * horizontalInset);
}

// Asks the delegate for the height at the current width and notes that width, which marks the row
// as measured. The caller has to write the result to m_heights and then call placeFrom. The result
// also becomes the estimate for rows added later.
int TranscriptListView::measure(int row)
{
    ++m_measured;
    if (!m_delegate || !model())
        return 0;
    const int height = m_delegate->heightForWidth(model()->index(row, 0, rootIndex()), rowWidth());
    m_widths[std::size_t(row)] = rowWidth();
    m_typicalHeight = height;
    return height;
}

// A top builds on the one before, so the tops above `row` have to be right already. With heights
// 20 and 30, a spacing of 6 and verticalInset V, the first three tops are V, V + 26 and V + 62.
void TranscriptListView::placeFrom(int row)
{
    const int count = int(m_heights.size());
    m_tops.resize(std::size_t(count));
    for (int i = std::max(0, row); i < count; ++i)
        m_tops[std::size_t(i)] = i == 0 ? verticalInset : m_tops[std::size_t(i - 1)] + m_heights[std::size_t(i - 1)] + m_spacing;
}

void TranscriptListView::relayout()
{
    // Every row is measured again, but only once it is shown: until then its last
    // height stands in for it.
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    m_heights.resize(std::size_t(count), m_typicalHeight);
    m_widths.assign(std::size_t(count), -1);
    placeFrom(0);
    updateGeometries();
    measureShown(true);
    rowsHaveMoved();
}

// Searches the sorted tops for the last row starting at or above the upper edge, then goes on to
// the lower edge. Tops 10, 36 and 72, an offset of 40 and a viewport height of 100 give rows 1 to
// 2. Without rows, {0, -1} makes a loop from first to last run zero times.
std::pair<int, int> TranscriptListView::shownRows() const
{
    if (m_tops.empty())
        return {0, -1};
    const int top = verticalOffset();
    const int bottom = top + viewport()->height();
    const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), top);
    int row = first == m_tops.begin() ? 0 : int(first - m_tops.begin() - 1);
    int last = row;
    while (last + 1 < int(m_tops.size()) && m_tops[std::size_t(last + 1)] <= bottom)
        ++last;
    return {row, last};
}

void TranscriptListView::measureShown(bool keepView)
{
    if (m_heights.empty()) {
        viewport()->update();
        return;
    }
    // With `keepView`, what the user sees stays in place: the newest line at the
    // bottom when the list was there, else the row at the top at its distance from
    // the top. Otherwise the rows above the first shown one keep their places
    // anyway, and a new line is scrolled to by the caller (eased out).
    const bool pinned = m_pinnedToBottom;
    // Moving the bar comes back through scrollContentsBy; the flag stops that from starting
    // another measuring pass or rewriting m_pinnedToBottom.
    const QScopedValueRollback guard(m_measuring, true);
    const int anchorRow = shownRows().first;
    // A row at 500 seen from offset 520 gives -20; if measuring moves it to 540, the bar is set to
    // 560 and the row looks unmoved.
    const int anchorOffset = m_tops[std::size_t(anchorRow)] - verticalOffset();
    QScrollBar* bar = verticalScrollBar();
    // Measuring rows moves the ones below them, which may bring others into view;
    // each round measures only rows not yet measured at this width, so it ends.
    for (int round = 0; round < 64; ++round) {
        const auto [first, last] = shownRows();
        int changed = -1;
        for (int row = first; row <= last; ++row) {
            const auto at = std::size_t(row);
            if (m_widths[at] == rowWidth())
                continue;
            const int height = measure(row);
            if (height != m_heights[at]) {
                m_heights[at] = height;
                if (changed < 0)
                    changed = row;
            }
        }
        if (changed >= 0)
            placeFrom(changed);
        updateGeometries();
        if (!keepView) {
            if (changed < 0)
                break;
            continue;
        }
        const int wanted = pinned ? bar->maximum() : m_tops[std::size_t(anchorRow)] - anchorOffset;
        // The target is clamped as the bar clamps it, or one beyond the range would never count as
        // reached.
        if (changed < 0 && bar->value() == std::clamp(wanted, 0, bar->maximum()))
            break;
        bar->setValue(wanted);
    }
    m_pinnedToBottom = pinned;
    viewport()->update();
}

// Rows can slide under a resting pointer without a mouse event, so the hover row is worked out
// again before listeners hear of the move.
void TranscriptListView::rowsHaveMoved()
{
    followPointer();
    emit rowsMoved();
}

void TranscriptListView::refreshGeometry()
{
    updateGeometries();
    viewport()->update();
}

// Without rows this is two insets and the anchor. With rows it is the last row's bottom plus
// anchorHeight and one inset: the last top already contains the upper inset, hence the
// subtraction.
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
    m_scrollingToBottom = false;
    if (!animated || !isVisible()) {
        // m_pinnedToBottom is set by hand below because a bar already at its maximum reports no
        // change, and scrollContentsBy would not run.
        bar->setValue(bar->maximum());
        m_pinnedToBottom = true;
        return;
    }
    m_scrollingToBottom = true;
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
    // Back to content coordinates, in which the bar is set. A row 40 high at 500 in a viewport of
    // 300 is centred by the value 500 + 20 - 150 = 370.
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
    // Below the row's end lies the spacing, which belongs to no row: with tops 10 and 36 and a
    // height of 20, y = 32 hits nothing.
    if (y >= m_tops[row] + m_heights[row])
        return {};
    return model()->index(int(row), 0, rootIndex());
}

QModelIndex TranscriptListView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return currentIndex();
}

// The model already holds the new rows, so they can be measured; the arrays get their entries
// first because measure writes to m_widths by row number. Inserting rows 5 and 6 moves hover row 5
// to 7.
void TranscriptListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (parent == rootIndex()) {
        const auto added = std::size_t(end - start + 1);
        m_heights.insert(m_heights.begin() + start, added, m_typicalHeight);
        m_widths.insert(m_widths.begin() + start, added, -1);
        // New lines arrive at the end, where the list is read: measured at once.
        for (int row = start; row <= end; ++row)
            m_heights[std::size_t(row)] = measure(row);
        placeFrom(start);
        if (m_hoverRow >= start)
            m_hoverRow += end - start + 1;
        updateGeometries();
        measureShown(false);
    }
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent == rootIndex())
        rowsHaveMoved();
}

// Takes the rows out of the arrays while the model still has them; the rowsRemoved handler made in
// setModel measures once both agree again. Removing rows 0 and 1 turns hover row 5 into 3.
void TranscriptListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    if (parent == rootIndex() && start < int(m_heights.size())) {
        const int last = std::min(end, int(m_heights.size()) - 1);
        m_heights.erase(m_heights.begin() + start, m_heights.begin() + last + 1);
        m_widths.erase(m_widths.begin() + start, m_widths.begin() + last + 1);
        placeFrom(start);
        if (m_hoverRow > last)
            m_hoverRow -= last - start + 1;
        else if (m_hoverRow >= start)
            m_hoverRow = -1;
        // Until the model has removed them, rows are neither measured nor followed.
        const QScopedValueRollback guard(m_measuring, true);
        updateGeometries();
    }
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

// An empty role list means that anything may have changed, so it counts as a height change.
// Changed rows are measured here even outside the viewport, because their matching width in
// m_widths would make measureShown skip them.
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
        measureShown(false);
    }
    viewport()->update();
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!keepsHeight)
        rowsHaveMoved();
}

void TranscriptListView::reset()
{
    // Other rows (compact mode shown in full, another transcript): the newest
    // lines stay in view when they were.
    m_hoverRow = -1;
    // Emptied so that relayout gives the new rows the typical height and not the heights of
    // unrelated old rows.
    m_heights.clear();
    QAbstractItemView::reset();
    relayout();
}

void TranscriptListView::setModel(QAbstractItemModel* model)
{
    // The handler belongs to one model, so the old connection goes first. QAbstractItemView has a
    // virtual slot only for the moment before a removal, hence a connection for the moment after.
    disconnect(m_rowsRemoved);
    QAbstractItemView::setModel(model);
    // The rows below the removed ones have moved up by then.
    if (model)
        m_rowsRemoved = connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent) {
            if (parent != rootIndex())
                return;
            measureShown(false);
            rowsHaveMoved();
        });
}

void TranscriptListView::scrollContentsBy(int dx, int dy)
{
    QAbstractItemView::scrollContentsBy(dx, dy);
    if (m_measuring)
        return;
    // Scrolling away from the end unpins the list and returning to it pins it again; rows that
    // came into view are measured next.
    m_pinnedToBottom = isAtBottom();
    measureShown(false);
    rowsHaveMoved();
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
        // One option object serves all the painted rows, so the flag left by the row before is
        // cleared.
        option.state &= ~QStyle::State_MouseOver;
        if (int(row) == m_hoverRow)
            option.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void TranscriptListView::resizeEvent(QResizeEvent* event)
{
    const bool pinned = m_pinnedToBottom;
    m_measuring = true; // a new page size moves the scroll bar: not the user's scroll
    QAbstractItemView::resizeEvent(event);
    m_measuring = false;
    m_pinnedToBottom = pinned;
    // Rows are measured at the new width as they are shown, not all at once.
    measureShown(true);
    rowsHaveMoved();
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

void TranscriptListView::followPointer()
{
    if (!viewport()->underMouse())
        return;
    const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
    const QModelIndex index = indexAt(at);
    // A pointer on the visible overlay keeps the present hover row even where no row lies beneath.
    // The test uses viewport coordinates, so the overlay has to be a child of the viewport.
    if (index.isValid())
        setHoverRow(index.row());
    else if (!m_overlay || !m_overlay->isVisible() || !m_overlay->geometry().contains(at))
        setHoverRow(-1);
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
    // Going from the viewport onto the scroll bar leaves the viewport but not the view, so
    // leaveEvent alone would keep a stale hover row.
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
