/*
 * Checks how the transcript list lays out, measures and scrolls its rows. Each test feeds lines
 * through the feed into the model, lets the attached view lay them out with a real delegate, and
 * then reads geometry back through visualRect, indexAt and the scroll bar. The running
 * measuredRows counter shows how much work a change caused. After a resize the tests run the event
 * loop before they look at the result, since the new layout may only come with the delivered
 * events.
 */
#include "TranscriptFeed.h"

#include "UI/Windows/TranscriptListView.h"
#include "UI/Windows/TranscriptRowDelegate.h"

#include <QApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

// The feed base supplies the model and the final and interim calls. It is destroyed after the
// members, and the view, declared last, goes first, so the view never outlives the delegate or
// model it was given.
struct ShownList : TranscriptFeed {
    TranscriptRowDelegate delegate;
    TranscriptListView view;

    ShownList()
    {
        view.setModel(&model);
        view.setRowDelegate(&delegate);
        view.resize(400, 300);
        view.show();
        QApplication::processEvents();
    }
};

} // namespace

TEST(TranscriptListView, ANewLineMeasuresOnlyTheRowsThatChanged)
{
    ShownList list;
    for (int i = 0; i < 300; ++i)
        list.final(QStringLiteral("line number %1 of a long meeting").arg(i), AudioChannel::remote, i % 3, true);
    const qint64 before = list.view.measuredRows();
    list.final("one more line", AudioChannel::remote, 1);
    list.final("and its continuation", AudioChannel::remote, 1); // merged: the last row grows
    list.interim("still speaking");                              // attached to the open last line
    // Each change measures the row it touched, never the 300 before it.
    EXPECT_LE(list.view.measuredRows() - before, 6);
    // 300 setup rows plus one: the merged text and the interim add no rows.
    EXPECT_EQ(list.view.model()->rowCount(), 301);
}

TEST(TranscriptListView, RowsStackWithTheirSpacingAndInsets)
{
    ShownList list;
    list.final("first", AudioChannel::remote, 0, true);
    list.final("second", AudioChannel::remote, 1, true);
    QApplication::processEvents();
    const QRect first = list.view.visualRect(list.model.index(0));
    const QRect second = list.view.visualRect(list.model.index(1));
    EXPECT_EQ(first.left(), TranscriptListView::horizontalInset);
    EXPECT_EQ(first.top(), TranscriptListView::verticalInset);
    // QRect::bottom() is the last pixel inside the row, so one more is taken off: a row from 0 to
    // 19 followed by one at 30 gives 30 - 19 - 1 = 10.
    EXPECT_EQ(second.top() - first.bottom() - 1, 10);
    list.view.setRowSpacing(6);
    EXPECT_EQ(list.view.visualRect(list.model.index(1)).top() - first.bottom() - 1, 6);
    // second was read at spacing 10. At 6 the row lies 4 pixels higher, so its old centre minus 4
    // is its new centre.
    EXPECT_EQ(list.view.indexAt(second.center() - QPoint(0, 4)), list.model.index(1));
    EXPECT_FALSE(list.view.indexAt(QPoint(first.center().x(), first.bottom() + 3)).isValid()); // the gap
}

TEST(TranscriptListView, ALongLineWrapsAndGrowsItsRow)
{
    ShownList list;
    list.final("short", AudioChannel::remote, 0, true);
    const int shortHeight = list.view.visualRect(list.model.index(0)).height();
    list.final(QString("word ").repeated(60).trimmed(), AudioChannel::remote, 1);
    const int longHeight = list.view.visualRect(list.model.index(1)).height();
    EXPECT_GT(longHeight, 3 * shortHeight / 2);
    // Narrower: more wrapped lines.
    list.view.resize(250, 300);
    QApplication::processEvents();
    EXPECT_GT(list.view.visualRect(list.model.index(1)).height(), longHeight);
}

TEST(TranscriptListView, ScrollsToTheBottomAnchor)
{
    ShownList list;
    for (int i = 0; i < 50; ++i)
        list.final(QStringLiteral("line %1").arg(i), AudioChannel::remote, i % 2, true);
    list.view.scrollToBottom(false);
    EXPECT_TRUE(list.view.isAtBottom());
    EXPECT_GT(list.view.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(list.view.verticalScrollBar()->maximum() + list.view.viewport()->height(), list.view.contentHeight());
    const QRect last = list.view.visualRect(list.model.index(49));
    // Below the last row come only the anchor and the bottom inset; bottom() + 1 is the first
    // pixel under the row.
    EXPECT_EQ(last.bottom() + 1 + TranscriptListView::anchorHeight + TranscriptListView::verticalInset,
              list.view.viewport()->height());
}

TEST(TranscriptListView, ANewWidthMeasuresOnlyTheRowsInViewAndKeepsTheNewestLineAtTheBottom)
{
    ShownList list;
    for (int i = 0; i < 400; ++i)
        list.final(QStringLiteral("line number %1 of a long meeting, long enough to wrap in a narrow panel").arg(i),
                   AudioChannel::remote, i % 3, true);
    list.view.scrollToBottom(false);
    // Tells whether the view's height for a row equals a fresh measurement at the present width,
    // less the inset on both sides. It reads the viewport width at each call, so it follows the
    // resizes below.
    const auto exact = [&](int row) {
        return list.view.visualRect(list.model.index(row)).height()
               == list.delegate.heightForWidth(list.model.index(row), list.view.viewport()->width()
                                                                          - 2 * TranscriptListView::horizontalInset);
    };
    const auto lastAtBottom = [&] {
        const QRect last = list.view.visualRect(list.model.index(399));
        return last.bottom() + 1 + TranscriptListView::anchorHeight + TranscriptListView::verticalInset
               == list.view.viewport()->height();
    };
    // Goes narrower, wider and narrower again, so heights left over from the previous width would
    // show up as wrong.
    for (const int width : {260, 520, 330}) {
        const qint64 before = list.view.measuredRows();
        list.view.resize(width, 300);
        QApplication::processEvents();
        // The rows in view (a 300-high view holds fewer than 20), never the 400.
        EXPECT_LT(list.view.measuredRows() - before, 40) << width;
        EXPECT_TRUE(list.view.isAtBottom()) << width;
        EXPECT_TRUE(lastAtBottom()) << width;
        // Every row in view has its height at this width.
        for (int row = 399; row >= 0 && list.view.visualRect(list.model.index(row)).bottom() >= 0; --row)
            EXPECT_TRUE(exact(row)) << width << " row " << row;
    }
    // Rows further up are measured as they come into view.
    list.view.verticalScrollBar()->setValue(0);
    QApplication::processEvents();
    EXPECT_TRUE(exact(0));
    EXPECT_TRUE(exact(3));
    EXPECT_EQ(list.view.indexAt(list.view.visualRect(list.model.index(2)).center()), list.model.index(2));
}

TEST(TranscriptListView, AListScrolledUpKeepsItsTopRowInPlaceAtANewWidth)
{
    ShownList list;
    for (int i = 0; i < 200; ++i)
        list.final(QStringLiteral("line number %1 of a long meeting, long enough to wrap in a narrow panel").arg(i),
                   AudioChannel::remote, i % 3, true);
    list.view.scrollTo(list.model.index(100), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    // The resize check means nothing unless row 100 really starts at the top edge.
    ASSERT_EQ(list.view.indexAt(QPoint(40, 0)), list.model.index(100));
    list.view.resize(260, 300);
    QApplication::processEvents();
    EXPECT_FALSE(list.view.isAtBottom());
    EXPECT_EQ(list.view.visualRect(list.model.index(100)).top(), 0);
}
