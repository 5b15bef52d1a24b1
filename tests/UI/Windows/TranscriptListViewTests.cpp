#include "TranscriptFeed.h"

#include "UI/Windows/TranscriptListView.h"
#include "UI/Windows/TranscriptRowDelegate.h"

#include <QApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(second.top() - first.bottom() - 1, 10);
    list.view.setRowSpacing(6);
    EXPECT_EQ(list.view.visualRect(list.model.index(1)).top() - first.bottom() - 1, 6);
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
    EXPECT_EQ(last.bottom() + 1 + TranscriptListView::anchorHeight + TranscriptListView::verticalInset,
              list.view.viewport()->height());
}
