// The grouped record list as a project shows it: a review changes a few records
// of a long list, and only their rows may change. After each change the list must
// look exactly as a whole load of the same records would, every other row kept,
// no row squeezed or stretched on the way.
#include "Core/Models/Identifier.h"
#include "Features/Decisions/RecordGroups.h"
#include "Features/Decisions/RecordReviewText.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

bool shows(const MeetingRecord& record)
{
    return RecordReviewText::isVisible(record, false);
}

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

// 150 records, newest first, the kinds interleaved: 50 decisions (two blocks of
// rows), every fourth record still waiting for review.
std::vector<MeetingRecord> project()
{
    std::vector<MeetingRecord> records;
    for (int i = 0; i < 150; ++i)
        records.push_back(record(RecordReviewText::groupOrder[i % 3],
                                 i % 4 == 1 ? RecordApproval::pending : RecordApproval::approved, i));
    return records;
}

auto numbered(int number)
{
    return [title = QStringLiteral("Record %1").arg(number)](const MeetingRecord& r) { return r.title == title; };
}

// A change to the list; returns the ids it changed.
using Change = std::function<QStringList(std::vector<MeetingRecord>&)>;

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

struct UpdateCase {
    const char* name;
    Change change;
};

void PrintTo(const UpdateCase& update, std::ostream* os)
{
    *os << update.name;
}

class RecordGroupsView : public ::testing::Test {
protected:
    void SetUp() override
    {
        area.setWidgetResizable(true);
        groups = new RecordGroups(false, {}, nullptr);
        area.setWidget(groups);
        area.resize(600, 400);
        area.show();
    }

    static void settle()
    {
        for (int pass = 0; pass < 20; ++pass)
            QApplication::processEvents();
    }

    // What the list shows, top to bottom: headings and the titles of the rows.
    QStringList shown() const
    {
        std::vector<std::pair<int, QString>> placed;
        for (auto* heading : groups->findChildren<QLabel*>(QStringLiteral("groupHeading")))
            if (heading->isVisibleTo(groups))
                placed.emplace_back(heading->mapTo(groups, QPoint()).y(), QStringLiteral("# ") + heading->text());
        for (auto* row : groups->findChildren<RecordRow*>())
            if (row->isVisibleTo(groups))
                placed.emplace_back(row->mapTo(groups, QPoint()).y(), row->record().title);
        std::sort(placed.begin(), placed.end());
        QStringList texts;
        for (const auto& [y, text] : placed)
            texts << text;
        return texts;
    }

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

    QScrollArea area;
    RecordGroups* groups = nullptr;
};

class RecordGroupsTest : public RecordGroupsView, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(RecordGroupsTest, anUpdateShowsWhatAWholeLoadShowsAndKeepsEveryOtherRow)
{
    std::vector<MeetingRecord> records = project();
    groups->setRecords(RecordReviewText::visibleRecords(records, false));
    settle();
    ASSERT_EQ(shown(), expected(records));

    std::map<QString, QPointer<RecordRow>> before;
    for (RecordRow* row : groups->rows())
        before[row->record().id] = row;
    // Every size a row takes: a row squeezed by a stale layout and grown back
    // shows up here.
    std::map<RecordRow*, std::vector<QSize>> sizes;
    struct Sizes : QObject {
        std::map<RecordRow*, std::vector<QSize>>* sizes;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // A row moved to another block is shown again, with a resize event
            // that changes nothing.
            auto* row = qobject_cast<RecordRow*>(watched);
            if (row && event->type() == QEvent::Resize) {
                const auto* resize = static_cast<QResizeEvent*>(event);
                if (resize->oldSize().isValid() && resize->oldSize() != resize->size())
                    (*sizes)[row].push_back(resize->size());
            }
            return false;
        }
    } watcher;
    watcher.sizes = &sizes;
    qApp->installEventFilter(&watcher);

    const QStringList changed = GetParam().change(records);
    groups->updateRecords(records, shows, changed);
    settle();
    qApp->removeEventFilter(&watcher);

    EXPECT_EQ(shown(), expected(records));
    for (const auto& [id, row] : before) {
        if (changed.contains(id))
            continue;
        EXPECT_TRUE(row && groups->rows().contains(row.data())) << "the row of an unchanged record was made again";
        if (row) {
            EXPECT_EQ(sizes[row.data()], std::vector<QSize>()) << row->record().title.toStdString();
        }
    }
    // Rows fit their text and sit one below another.
    int below = 0;
    for (RecordRow* row : groups->rows()) {
        const QRect at(row->mapTo(groups, QPoint()), row->size());
        EXPECT_EQ(at.height(), row->heightForWidth(at.width())) << row->record().title.toStdString();
        EXPECT_GE(at.top(), below) << row->record().title.toStdString();
        below = at.bottom();
    }
    // The children are in the order shown, the order assistive technology reads.
    for (QWidget* block : groups->findChildren<QWidget*>(QStringLiteral("recordBlock"), Qt::FindDirectChildrenOnly)) {
        if (!block->isVisibleTo(groups))
            continue;
        std::vector<int> tops;
        for (auto* row : block->findChildren<RecordRow*>(Qt::FindDirectChildrenOnly))
            if (row->isVisibleTo(groups))
                tops.push_back(row->y());
        EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RecordGroupsTest,
    ::testing::Values(
        UpdateCase{"approvedFirstOfItsKind", [](auto& records) { return approve(records, {1}); }},
        UpdateCase{"approvedInTheMiddleOfABlock", [](auto& records) { return approve(records, {49}); }},
        UpdateCase{"approvedLastOfItsKind", [](auto& records) { return approve(records, {149}); }},
        UpdateCase{"approvedTogetherInAnyOrder", [](auto& records) { return approve(records, {145, 9, 13, 5}); }},
        UpdateCase{"rejected",
                   [](auto& records) {
                       auto found = std::find_if(records.begin(), records.end(), numbered(30));
                       found->approval = RecordApproval::rejected;
                       return QStringList{found->id};
                   }},
        UpdateCase{"deletedBesideOneApproved",
                   [](auto& records) {
                       auto found = std::find_if(records.begin(), records.end(), numbered(60));
                       const QString gone = found->id;
                       records.erase(found);
                       return QStringList{gone} + approve(records, {57});
                   }},
        UpdateCase{"editedInPlace",
                   [](auto& records) {
                       auto found = std::find_if(records.begin(), records.end(), numbered(42));
                       found->title = QStringLiteral("Record 42, reworded");
                       found->description = QStringLiteral("Now with a description that runs over more than one line "
                                                           "of the list, so the row grows.");
                       return QStringList{found->id};
                   }},
        UpdateCase{"lastOfItsKindDone",
                   [](auto& records) {
                       QStringList ids;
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
                       ids << approve(records, {1}); // a pending requirement
                       return ids;
                   }},
        UpdateCase{"manyNewAtTheTopSplitTheirBlock",
                   [](auto& records) {
                       QStringList ids;
                       for (int i = 0; i < 30; ++i) {
                           const MeetingRecord made = record(RecordKind::decision, RecordApproval::approved, 1000 + i);
                           records.insert(records.begin(), made);
                           ids << made.id;
                       }
                       return ids;
                   }},
        UpdateCase{"movedInTheList",
                   [](auto& records) {
                       auto found = std::find_if(records.begin(), records.end(), numbered(99));
                       MeetingRecord moved = *found;
                       records.erase(found);
                       records.insert(records.begin(), moved);
                       return QStringList{moved.id};
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// An open edit form has no wrapped text: alone in its block, its row still gets
// the height it asks for, before and after a review of another record.
TEST_F(RecordGroupsView, aRowWithItsEditFormOpenAloneInItsBlockIsShownWhole)
{
    std::vector<MeetingRecord> records = {record(RecordKind::decision, RecordApproval::approved, 1),
                                          record(RecordKind::actionItem, RecordApproval::pending, 2)};
    groups->setRecords(RecordReviewText::visibleRecords(records, false));
    settle();
    ASSERT_EQ(groups->rows().size(), 1);
    RecordRow* editing = groups->rows().front();
    editing->runMenuAction(RecordReviewText::MenuAction::edit);
    settle();
    const auto shownWhole = [&] {
        auto* save = editing->findChild<QPushButton*>(QStringLiteral("save"));
        ASSERT_TRUE(save && save->isVisibleTo(groups));
        EXPECT_GE(editing->height(), editing->sizeHint().height());
        EXPECT_TRUE(editing->rect().contains(QRect(save->mapTo(editing, QPoint()), save->size())));
        EXPECT_TRUE(groups->rect().contains(QRect(editing->mapTo(groups, QPoint()), editing->size())));
    };
    shownWhole();

    records[1].approval = RecordApproval::approved;
    groups->updateRecords(records, shows, {records[1].id});
    settle();
    EXPECT_EQ(shown(), expected(records));
    shownWhole();
}

} // namespace
