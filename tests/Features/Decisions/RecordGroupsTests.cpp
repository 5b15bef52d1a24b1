// The grouped record list as a project shows it: a review changes a few records
// of a long list, and only their rows may change. After each change the list
// must show exactly what a whole load of the same records would, the rows
// shown fitting their text one below another; a long list measures only the
// rows it shows and holds no widget per record.
#include "Core/Models/Identifier.h"
#include "Features/Decisions/RecordEditForm.h"
#include "Features/Decisions/RecordGroups.h"
#include "Features/Decisions/RecordReviewText.h"
#include "support/AsyncTest.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Closed records are left out here: the false argument is the same one the tests hand to
// visibleRecords, so expected() and the loaded list must filter alike.
bool shows(const MeetingRecord& record)
{
    return RecordReviewText::isVisible(record, false);
}

// The number drives the title, the description and the age, so a record can be found again by
// number. Odd numbers get a description and even ones none, which gives rows of different heights.
// Record 1 is dated 08:59:59 and record 2 08:59:58, so a higher number is an older record.
MeetingRecord record(RecordKind kind, RecordApproval approval, int number)
{
    MeetingRecord made;
    made.id = makeIdentifier();
    made.kind = kind;
    made.title = QStringLiteral("Record %1").arg(number);
    made.description = number % 2 ? QStringLiteral("Sent in the nightly run, with the invoices of the day before.")
                                  : QString();
    made.status = QStringLiteral("open");
    made.approval = approval;
    made.createdAt = QDateTime(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC).addSecs(-number);
    made.updatedAt = made.createdAt;
    return made;
}

// `count` records, newest first, the kinds interleaved, every fourth record
// still waiting for review.
std::vector<MeetingRecord> project(int count = 150)
{
    std::vector<MeetingRecord> records;
    // The index picks kind and approval separately. Record 49 has 49 % 3 = 1 and 49 % 4 = 1, so it
    // takes the second kind in groupOrder and is pending. The numbers used by the update cases
    // below rely on this arithmetic; changing either divisor changes what those cases test.
    for (int i = 0; i < count; ++i)
        records.push_back(record(RecordReviewText::groupOrder[i % 3],
                                 i % 4 == 1 ? RecordApproval::pending : RecordApproval::approved, i));
    return records;
}

// Matches the whole title, so number 1 does not also find "Record 10". A record whose title has
// been reworded is no longer found this way.
auto numbered(int number)
{
    return [title = QStringLiteral("Record %1").arg(number)](const MeetingRecord& r) { return r.title == title; };
}

// A change to the list; returns the ids it changed.
using Change = std::function<QStringList(std::vector<MeetingRecord>&)>;

// Approves in the order the numbers are given, not in list order, and returns the ids in that same
// order. Each number must exist in the records, because the search result is used without a check
// for the end.
QStringList approve(std::vector<MeetingRecord>& records, std::initializer_list<int> numbers)
{
    QStringList ids;
    for (int number : numbers) {
        auto found = std::find_if(records.begin(), records.end(), numbered(number));
        found->approval = RecordApproval::approved;
        ids << found->id;
    }
    return ids;
}

// One update of the loaded list. The change edits the records in place and returns the ids whose
// rows may be redrawn; reorders says that the model is expected to reset once instead of reporting
// single rows.
struct UpdateCase {
    const char* name;
    Change change;
    bool reorders = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const UpdateCase& update, std::ostream* os)
{
    *os << update.name;
}

class RecordGroupsView : public ::testing::Test {
protected:
    // Puts the list on a page inside a scroll area, so the page does the scrolling and not the
    // list. The scroll area takes ownership of the page, and through the layout the page owns the
    // list, so the groups pointer needs no delete.
    void SetUp() override
    {
        // Lets the page follow the width of the viewport. Without it the list would not be
        // narrowed when the scroll bar appears, and the width tests would have nothing to test.
        area.setWidgetResizable(true);
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        groups = new RecordGroups(false, {}, nullptr);
        layout->addWidget(groups);
        // The stretch takes the height left over on a short list, so the list can keep the height
        // of its rows, which expectShownRowsFit() checks.
        layout->addStretch(1);
        area.setWidget(page);
        area.resize(600, 400);
        area.show();
    }

    // Handling one event can queue others, such as a layout followed by a repaint, so a single
    // pass may stop halfway. The number of passes is fixed: nothing here waits for a particular
    // condition.
    static void settle()
    {
        for (int pass = 0; pass < 20; ++pass)
            QApplication::processEvents();
    }

    // What the list shows, top to bottom: headings and the titles of the rows.
    QStringList shown() const
    {
        // Headings get a "# " prefix so that a heading and a record title cannot be mistaken for
        // each other in the comparison with expected(). The heading is dereferenced only where the
        // item says it is one.
        QStringList texts;
        const RecordListModel& model = groups->listModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const RecordListItem& item = model.at(row);
            texts << (item.isHeading() ? QStringLiteral("# ") + RecordReviewText::groupTitle(*item.heading)
                                       : item.record.title);
        }
        return texts;
    }

    // Works the list out from the records alone, without asking the model, so it can stand for a
    // whole load. Records keep their order in the vector within each kind, and a kind with nothing
    // to show gets no heading.
    static QStringList expected(const std::vector<MeetingRecord>& records)
    {
        QStringList texts;
        for (RecordKind kind : RecordReviewText::groupOrder) {
            QStringList titles;
            for (const MeetingRecord& record : records)
                if (record.kind == kind && shows(record))
                    titles << record.title;
            if (!titles.isEmpty())
                texts << QStringLiteral("# ") + RecordReviewText::groupTitle(kind) << titles;
        }
        return texts;
    }

    // The rows lie one below another without gaps, and every row the page shows
    // is as tall as its text needs at the list's width.
    void expectShownRowsFit()
    {
        const RecordListModel& model = groups->listModel();
        // The list is as tall as all its rows, so its own rectangle would contain each of them.
        // The visible region is clipped by the scroll area and leaves just the part on screen, in
        // the same viewport coordinates that visualRect() uses.
        const QRect visible = groups->viewport()->visibleRegion().boundingRect();
        ASSERT_FALSE(visible.isEmpty());
        int below = 0;
        int checked = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QRect at = groups->visualRect(model.index(row));
            EXPECT_EQ(at.top(), below) << row;
            // QRect::bottom() is top + height - 1. A row at top 0 with height 40 has bottom 39, so
            // the next row must start at 40.
            below = at.bottom() + 1;
            // Rows out of view are checked for position but not for height, since the list is not
            // meant to have measured them.
            if (!at.intersects(visible))
                continue;
            ++checked;
            EXPECT_EQ(at.height(), groups->rowDelegate().heightFor(model.at(row), groups->rowState(row), at.width()))
                << shown().value(row).toStdString();
        }
        // Guards against passing on an empty loop: without it, a list with no row in view would
        // meet the height check trivially.
        EXPECT_GT(checked, 0);
        EXPECT_EQ(groups->height(), below) << "the list is as tall as its rows";
    }

    QScrollArea area;
    RecordGroups* groups = nullptr;
};

// Adds the parameter to the shared fixture, so TEST_P runs once for each UpdateCase while the
// TEST_F tests below use RecordGroupsView without one.
class RecordGroupsTest : public RecordGroupsView, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(RecordGroupsTest, anUpdateShowsWhatAWholeLoadShowsAndRedrawsOnlyTheChangedRows)
{
    std::vector<MeetingRecord> records = project();
    groups->setRecords(RecordReviewText::visibleRecords(records, false));
    settle();
    ASSERT_EQ(shown(), expected(records));

    // Every row the model reports as changed, by record id.
    QStringList redrawn;
    int resets = 0;
    const RecordListModel& model = groups->listModel();
    // Connected after the first load, so the rows of that load are not counted. Both ends of the
    // reported range are included. Removals are not recorded, as a removed row leaves nothing to
    // redraw.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first, const QModelIndex& last) {
        for (int row = first.row(); row <= last.row(); ++row)
            redrawn << model.key(row);
    });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row)
            redrawn << model.key(row);
    });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });

    const QStringList changed = GetParam().change(records);
    // The list is given the full set of visible records again, not the changed ids. It has to find
    // the differences itself, and the returned ids serve only to judge the result.
    groups->setRecords(RecordReviewText::visibleRecords(records, false));
    settle();

    EXPECT_EQ(shown(), expected(records));
    if (GetParam().reorders) {
        EXPECT_EQ(resets, 1);
    } else {
        // A reset would make the view rebuild all rows, and none of them would show up in redrawn,
        // so the loop below could pass without proving anything. Keys that start with '#' are
        // headings, which may change along with their group.
        EXPECT_EQ(resets, 0);
        for (const QString& key : redrawn)
            EXPECT_TRUE(changed.contains(key) || key.startsWith(u'#')) << "an unchanged record's row was redrawn";
    }
    expectShownRowsFit();
}

// Approving a pending record adds a row, while rejecting, deleting or closing a shown one removes
// it. Numbers 145, 9, 13 and 5 are all pending and leave remainders 1, 0, 1 and 2 when divided by
// 3, so that case inserts into all three groups in one update, named out of list order.
INSTANTIATE_TEST_SUITE_P(
    Changes, RecordGroupsTest,
    ::testing::Values(
        UpdateCase{"approvedFirstOfItsKind", [](auto& records) { return approve(records, {1}); }},
        UpdateCase{"approvedInTheMiddle", [](auto& records) { return approve(records, {49}); }},
        UpdateCase{"approvedLastOfItsKind", [](auto& records) { return approve(records, {149}); }},
        UpdateCase{"approvedTogetherInAnyOrder", [](auto& records) { return approve(records, {145, 9, 13, 5}); }},
        UpdateCase{"rejected",
                   [](auto& records) {
                       // Record 30 starts out approved (30 % 4 = 2) and therefore shown, so
                       // rejecting it has to take a row away.
                       auto found = std::find_if(records.begin(), records.end(), numbered(30));
                       found->approval = RecordApproval::rejected;
                       return QStringList{found->id};
                   }},
        UpdateCase{"deletedBesideOneApproved",
                   [](auto& records) {
                       auto found = std::find_if(records.begin(), records.end(), numbered(60));
                       // The id is copied first because erase() invalidates the iterator. Records
                       // 57 and 60 are neighbours within one kind, so a row appears right above
                       // the one that goes.
                       const QString gone = found->id;
                       records.erase(found);
                       return QStringList{gone} + approve(records, {57});
                   }},
        UpdateCase{"editedInPlace",
                   [](auto& records) {
                       // Record 0 has an even number and so starts without a description. Its id
                       // stays the same, so the update must be treated as a change to an existing
                       // row although the title and height differ.
                       auto found = std::find_if(records.begin(), records.end(), numbered(0));
                       found->title = QStringLiteral("Record 0, reworded");
                       found->description = QStringLiteral("Now with a description that runs over more than one line "
                                                           "of the list, so the row grows and the rows below it move.");
                       return QStringList{found->id};
                   }},
        UpdateCase{"lastOfItsKindDone",
                   [](auto& records) {
                       QStringList ids;
                       // Closes just the requirements that are shown; the pending ones stay
                       // pending. Nothing is left to show for the kind, so its heading must
                       // disappear with the last row.
                       for (MeetingRecord& record : records)
                           if (record.kind == RecordKind::requirement && shows(record)) {
                               record.status = QStringLiteral("done");
                               ids << record.id;
                           }
                       return ids;
                   }},
        UpdateCase{"firstOfAMissingKind",
                   [](auto& records) {
                       QStringList ids;
                       for (MeetingRecord& record : records)
                           if (record.kind == RecordKind::requirement && record.approval == RecordApproval::approved) {
                               record.status = QStringLiteral("done");
                               ids << record.id;
                           }
                       // In the same update the approved requirements close and Record 1 becomes
                       // visible, so none of the rows the group had before is still there to place
                       // the new one against.
                       ids << approve(records, {1}); // a pending requirement
                       return ids;
                   }},
        UpdateCase{"manyNewAtTheTop",
                   [](auto& records) {
                       QStringList ids;
                       for (int i = 0; i < 30; ++i) {
                           // Numbers from 1000 up avoid the titles already in use. They also make
                           // these records older than the rest, yet they go in at the front, so
                           // the expected place comes from the vector and not from the dates.
                           const MeetingRecord made = record(RecordKind::decision, RecordApproval::approved, 1000 + i);
                           records.insert(records.begin(), made);
                           ids << made.id;
                       }
                       return ids;
                   }},
        UpdateCase{"movedInTheList",
                   [](auto& records) {
                       auto found = std::find_if(records.begin(), records.end(), numbered(99));
                       // Copied before the erase, which would leave the iterator invalid. The id
                       // is unchanged, so the same record turns up ahead of rows it used to
                       // follow, which inserting and removing other records does not cause.
                       MeetingRecord moved = *found;
                       records.erase(found);
                       records.insert(records.begin(), moved);
                       return QStringList{moved.id};
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Five hundred records: no widget per record (the edit form is made for the one
// row edited), and only the rows the page shows are measured; scrolled to the
// end, the rows there fit their text too.
TEST_F(RecordGroupsView, aLongListMeasuresOnlyWhatItShowsAndHoldsNoWidgetPerRecord)
{
    std::vector<MeetingRecord> records = project(500);
    // Without this, 125 of the 500 records would be pending, as every fourth one is. Approving
    // them all lets the list be loaded directly and still show 500.
    for (MeetingRecord& made : records)
        made.approval = RecordApproval::approved;
    groups->setRecords(records);
    settle();
    ASSERT_EQ(groups->shownRecords().size(), 500u);
    EXPECT_LT(groups->measuredRows(), 60) << "rows the page does not show were measured";
    EXPECT_LT(groups->findChildren<QWidget*>().size(), 10);
    EXPECT_TRUE(groups->findChildren<QLineEdit*>().isEmpty());
    expectShownRowsFit();

    // Done twice on purpose. Rows scrolled into view are measured for the first time, which can
    // change the height of the list and so move the maximum; the second jump reaches the end as it
    // is after measuring.
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    settle();
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    settle();
    const RecordListModel& model = groups->listModel();
    const QRect last = groups->visualRect(model.index(model.rowCount() - 1));
    EXPECT_TRUE(groups->viewport()->visibleRegion().intersects(last)) << "the last row is reachable";
    expectShownRowsFit();
    // The count runs on from the start of the test, so this limit covers the rows at the top as
    // well as those at the end.
    EXPECT_LT(groups->measuredRows(), 120);

    // There was no line edit before this call, so finding exactly one shows that a single form was
    // made for the edited record.
    groups->runMenuAction(records[250].id, RecordReviewText::MenuAction::edit);
    settle();
    EXPECT_EQ(groups->findChildren<QLineEdit*>().size(), 1);
}

// A list that fills its page brings up the page's scroll bar, which narrows the
// list: each row in view is measured once, at the width it is drawn at.
TEST_F(RecordGroupsView, aListThatBringsUpThePagesScrollBarMeasuresItsRowsOnce)
{
    ASSERT_FALSE(area.verticalScrollBar()->isVisible());
    groups->setRecords(project(500));
    // Waits for both conditions, because the scroll bar alone does not show that any row has been
    // measured yet.
    ASSERT_TRUE(spinUntil([&] { return area.verticalScrollBar()->isVisible() && groups->measuredRows() > 0; }))
        << "the list was never drawn under a scroll bar";
    settle();
    const RecordListModel& model = groups->listModel();
    const QRect visible = groups->viewport()->visibleRegion().boundingRect();
    qint64 inView = 0;
    for (int row = 0; row < model.rowCount(); ++row)
        inView += groups->visualRect(model.index(row)).intersects(visible) ? 1 : 0;
    expectShownRowsFit();
    // Each row in view once; a few more may have been pushed out of view by the
    // measured rows above them.
    EXPECT_LT(groups->measuredRows(), inView + inView / 2) << "rows were measured at a width they are not drawn at";
}

// The edit form lies over its row, which is as tall as the form; a review of
// another record keeps the form, its text and its cursor.
TEST_F(RecordGroupsView, aRowWithItsEditFormOpenIsShownWholeThroughAReview)
{
    std::vector<MeetingRecord> records = {record(RecordKind::decision, RecordApproval::approved, 1),
                                          record(RecordKind::actionItem, RecordApproval::pending, 2),
                                          record(RecordKind::actionItem, RecordApproval::approved, 3)};
    groups->setRecords(RecordReviewText::visibleRecords(records, false));
    settle();
    ASSERT_EQ(groups->shownRecords().size(), 2u);
    const QString id = records[0].id;
    groups->runMenuAction(id, RecordReviewText::MenuAction::edit);
    settle();
    // A QPointer turns null when the form is deleted, so the last check of this test can still ask
    // about it after the record has left the list.
    QPointer<RecordEditForm> form = groups->editForm();
    ASSERT_TRUE(form);
    form->titleField()->setText(QStringLiteral("Record 1, half typed"));
    form->titleField()->setCursorPosition(6);
    const auto shownWhole = [&] {
        ASSERT_TRUE(form && form->isVisibleTo(groups));
        // The row is looked up by record id on each call, since an update may move the record to
        // another row.
        const QRect row = groups->visualRect(groups->listModel().index(groups->listModel().rowOfRecord(id)));
        const QRect placed(form->mapTo(groups, QPoint()), form->size());
        EXPECT_TRUE(row.contains(placed)) << "the form runs out of its row";
        EXPECT_GE(placed.height(), form->sizeHint().height());
        auto* save = form->findChild<QPushButton*>(QStringLiteral("save"));
        // A form squeezed below its needed height could still lie inside its row, so the save
        // button is checked against the form's own area too.
        EXPECT_TRUE(QRect(QPoint(), form->size()).contains(QRect(save->mapTo(form, QPoint()), save->size())));
        expectShownRowsFit();
    };
    shownWhole();

    // Approving record 2 adds a row to the list while record 1 is being edited, which makes this a
    // real update and not a repeated load.
    records[1].approval = RecordApproval::approved;
    groups->setRecords(RecordReviewText::visibleRecords(records, false));
    settle();
    EXPECT_EQ(shown(), expected(records));
    shownWhole();
    EXPECT_EQ(form->titleField()->text(), QStringLiteral("Record 1, half typed"));
    EXPECT_EQ(form->titleField()->cursorPosition(), 6);

    // The record leaving the list takes its form with it; nothing is stored.
    records[0].status = QStringLiteral("superseded");
    groups->setRecords(RecordReviewText::visibleRecords(records, false));
    settle();
    EXPECT_EQ(groups->editForm(), nullptr);
    EXPECT_FALSE(groups->editingID());
    // Deletion may still be pending after the list has let go of the form, so a hidden form counts
    // as gone too.
    EXPECT_TRUE(!form || !form->isVisible());
}

// Texts wrap at the row's width, a word longer than the row included, and the
// quote stops at two lines.
TEST_F(RecordGroupsView, textsWrapWithinTheRowAndTheQuoteStopsAtTwoLines)
{
    MeetingRecord wordy = record(RecordKind::decision, RecordApproval::pending, 1);
    wordy.title = QString(QStringLiteral("The invoice mails move to the queue before the spring release ")).repeated(6);
    // A run of 300 letters has no space to break at, so it fits only if the text may be split
    // inside a word.
    wordy.description = QStringLiteral("https://example.com/") + QString(300, u'x');
    wordy.quote = QString(QStringLiteral("we send them at night and the queue takes them in the morning ")).repeated(8);
    // Loaded without visibleRecords(), which would drop this record because it is still pending.
    groups->setRecords({wordy});
    settle();
    const RecordRowDelegate::Parts parts = groups->parts(wordy.id);
    // Row 0 is the group's heading, so the single record is at row 1.
    const QRect row = groups->visualRect(groups->listModel().index(1));
    for (const QRect& part : {parts.title, parts.description, parts.meta, parts.quote}) {
        EXPECT_TRUE(row.contains(part)) << part.x() << "," << part.y() << " " << part.width() << "x" << part.height();
        EXPECT_LT(part.right(), parts.approve.left()) << "text runs under the buttons";
    }
    const int line = QFontMetrics(QApplication::font()).height();
    EXPECT_GE(parts.title.height(), 3 * line) << "the title does not wrap";
    const int caption = QFontMetrics(QFont(QApplication::font())).height();
    EXPECT_GT(parts.description.height(), caption) << "a long word is not broken";
    const int quoteLine = parts.meta.height(); // one caption line
    // Checked from both sides with two pixels to spare: for a 14 pixel caption line the quote must
    // be 26 to 30 pixels high, so it has to use the second line and stop there.
    EXPECT_LE(parts.quote.height(), 2 * quoteLine + 2);
    EXPECT_GE(parts.quote.height(), 2 * quoteLine - 2);
}

} // namespace
