// The graph review sheet as the Knowledge tab opens it: a decision in the sheet
// reaches the tab's count through the store.
#include "Features/Knowledge/GraphRelationshipDelegate.h"
#include "Features/Knowledge/GraphReviewSheet.h"
#include "Features/Knowledge/KnowledgeSection.h"
#include "support/GraphRows.h"

#include "KnowledgeTabFixture.h"

#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

using GraphReviewFromTheTab = KnowledgeTabFixture;

TEST_F(GraphReviewFromTheTab, ApprovingOneOfFiveThousandInTheSheetLowersTheTabsCountAndKeepsTheListsPlace)
{
    // 100 by 50 gives the 5000 proposed relationships that the button's text and the sheet's size
    // are checked against.
    GraphRows::proposedGrid(*db, projectID, 100, 50);
    showSection();
    auto* button = child<QPushButton>(u"graphButton"_s);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(spinUntil([&] { return button->text() == u"Review 5000…"_s; })) << button->text().toStdString();

    button->click();
    GraphReviewSheet* sheet = section->graphSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !sheet->isLoading() && sheet->edges().size() == 5000; }));
    QListView* list = sheet->list();
    QScrollBar* scroll = list->verticalScrollBar();
    ASSERT_TRUE(spinUntil([&] { return scroll->maximum() > 0; }));
    // Three quarters down is about row 3750 of 5000, so a list that jumps to its start after the
    // decision would be noticed.
    scroll->setValue(scroll->maximum() * 3 / 4);
    QCoreApplication::processEvents();
    const int place = scroll->value();
    const int row = list->indexAt(QPoint(5, list->viewport()->height() / 2)).row();
    ASSERT_GT(row, 3000);
    // Copied before the click, because the edge leaves the sheet's list with the decision. List
    // rows and edges share one index.
    const QString decided = sheet->edges().at(std::size_t(row)).id;

    const QRect rect = list->visualRect(list->model()->index(row, 0));
    // The delegate paints its buttons, they are no widgets. Their place is worked out from the
    // row's rectangle and the click goes to the viewport.
    const QRect approve = GraphRelationshipDelegate::buttons(rect, sheet->edges().at(std::size_t(row))).approve;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, approve.center());

    // Waits for the smaller list and the end of loading before the scroll position is compared.
    ASSERT_TRUE(spinUntil([&] { return sheet->edges().size() == 4999 && !sheet->isLoading(); }));
    EXPECT_TRUE(std::none_of(sheet->edges().begin(), sheet->edges().end(),
                             [&](const GraphRepository::Edge& edge) { return edge.id == decided; }));
    EXPECT_EQ(scroll->value(), place);
    EXPECT_TRUE(spinUntil([&] { return button->text() == u"Review 4999…"_s; })) << button->text().toStdString();
}

} // namespace
