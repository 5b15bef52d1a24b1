#pragma once

#include <QAbstractItemView>
#include <QPropertyAnimation>

#include <utility>
#include <vector>

class TranscriptRowDelegate;

// The scrolling list of caption rows. QListView lays out every row again whenever
// one is inserted, which makes each new line of a long meeting slower than the
// last; this view keeps each row's height and top and changes them only from the
// first row that changed, so appending a line or changing the last one costs the
// same at any length. A new width or font measures rows again only as they are
// shown, so resizing costs the same at any length too. Rows are painted
// only where they are visible, inset 12 points left and right and 8 above and
// below, `rowSpacing` apart, and a 1-point anchor ends the list.
class TranscriptListView : public QAbstractItemView {
    Q_OBJECT

public:
    static constexpr int horizontalInset = 12; // DS::Spacing::m
    static constexpr int verticalInset = 8;    // DS::Spacing::s
    static constexpr int anchorHeight = 1;
    static constexpr int scrollAnimationMs = 150;

    explicit TranscriptListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void setRowDelegate(TranscriptRowDelegate* delegate);
    TranscriptRowDelegate* rowDelegate() const { return m_delegate; }

    int rowSpacing() const { return m_spacing; }
    void setRowSpacing(int spacing);
    // Measures every row again (a new font size, headers shown or hidden).
    void relayout();

    // Scrolls so the bottom anchor meets the bottom edge: eased out over 0.15 s,
    // or at once.
    void scrollToBottom(bool animated);
    bool isAtBottom() const;
    // The height of every row, the insets and the anchor.
    int contentHeight() const;
    // How many rows were measured since the view was made (tests and benchmarks
    // check that one new line measures one row).
    qint64 measuredRows() const { return m_measured; }
    int hoveredRow() const { return m_hoverRow; }
    // A widget laid over the hovered row (its buttons): the pointer over it stays on
    // that row.
    void setRowOverlay(QWidget* overlay) { m_overlay = overlay; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    void contextMenuRequested(const QModelIndex& index, const QPoint& globalPosition);
    // The row under the pointer changed (-1: none).
    void hoverRowChanged(int row);
    // Rows moved within the viewport (a scroll, rows added, removed or measured anew).
    void rowsMoved();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void updateGeometries() override;

    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void reset() override;
    void scrollContentsBy(int dx, int dy) override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    int rowWidth() const;
    int measure(int row);
    void placeFrom(int row); // tops of `row` and after
    void setHoverRow(int row);
    // The rows moved under a pointer that stayed where it was: the row under it now.
    void followPointer();
    void refreshGeometry();
    // The first and last rows within the viewport (last < first: none).
    std::pair<int, int> shownRows() const;
    // Measures the shown rows not yet measured at this width; with `keepView`,
    // keeps the newest line at the bottom or the top row in place.
    void measureShown(bool keepView);
    void rowsHaveMoved();

    TranscriptRowDelegate* m_delegate = nullptr;
    int m_spacing = 10;
    std::vector<int> m_heights;
    std::vector<int> m_tops; // within the content, the top inset included
    std::vector<int> m_widths; // the width each row was measured at (-1: not since a change)
    int m_typicalHeight = 40;  // stands in for a row not measured yet
    bool m_pinnedToBottom = true; // the user has not scrolled away from the newest line
    bool m_measuring = false;
    bool m_scrollingToBottom = false;
    QMetaObject::Connection m_rowsRemoved;
    qint64 m_measured = 0;
    int m_hoverRow = -1;
    QWidget* m_overlay = nullptr;
    QPropertyAnimation m_scroll;
};
