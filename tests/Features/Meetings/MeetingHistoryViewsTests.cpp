#include "Core/Models/DateCoding.h"
#include "Features/Meetings/MeetingListModel.h"
#include "Features/Meetings/MeetingRowDelegate.h"
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Meetings/TranscriptSheet.h"

#include "support/CapturedAudio.h"
#include "support/DatabaseFixture.h"
#include "support/DrawnText.h"
#include "support/FakeMeetingActivity.h"
#include "support/Gate.h"
#include "support/SampleRows.h"
#include "support/ShownText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Runs what is already queued (layout requests, zero-length timers) without
// waiting for any time to pass: a view's look after it is settled does not
// depend on how fast the machine is.
void settleQueuedEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class MeetingHistoryViewsTests : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        projectID = SampleRows::project(*db);
    }

    QString addMeeting(const QString& title, const QDateTime& start, int segments = 0)
    {
        const QString id = SampleRows::meeting(*db, projectID, start);
        exec(QStringLiteral("UPDATE meetings SET title = ? WHERE id = ?"), {title, id});
        for (int i = 0; i < segments; ++i)
            SampleRows::segment(*db, id, i * 1000, QStringLiteral("Line %1").arg(i));
        return id;
    }

    Meeting find(const QString& id) { return *await(MeetingRepository{db}.find(id)); }

    QString storedTitle(const QString& id)
    {
        return *rows(QStringLiteral("SELECT title FROM meetings WHERE id = ?"), {id}).front().text(QStringLiteral("title"));
    }

    void refuseRenames()
    {
        exec(QStringLiteral("CREATE TRIGGER refuse_rename BEFORE UPDATE OF title ON meetings "
                            "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }

    static QStringList menuTexts(QMenu* menu)
    {
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }

    static QAction* action(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // What the list shows of the meeting with this id.
    static MeetingRowDelegate::Look shownRow(const ProjectMeetingsSection& section, const QString& id)
    {
        const auto* delegate = static_cast<const MeetingRowDelegate*>(section.list()->itemDelegate());
        return delegate->look(section.model()->rowOf(id));
    }

    // Answers every question with "yes", noting what was asked.
    Confirmation::Ask answerYes(QStringList& asked)
    {
        return [&asked](QWidget*, const QString& title, const QString& message, const QString& button,
                        std::function<void()> onConfirm) {
            asked << title << message << button;
            onConfirm();
        };
    }

    QString projectID;
    FakeMeetingActivity activity;
    const QDateTime start = QDateTime(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC);
};

TEST_F(MeetingHistoryViewsTests, ListsMeetingsNewestFirstAndReloadsWhenAMeetingFinishes)
{
    addMeeting(QStringLiteral("Kickoff"), start, 2);
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    // The first load may already be done here (the database can answer before the
    // view awaits it), so the empty text is only checked once the rows are in.
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 1; }, 5000));
    EXPECT_FALSE(section.findChild<QLabel*>(QStringLiteral("noMeetings"))->isVisibleTo(&section));
    EXPECT_EQ(section.meetings()[0].segmentCount, 2);
    EXPECT_TRUE(shownRow(section, section.meetings()[0].id).detail.endsWith(QStringLiteral(" \u00B7 2 segments")));

    addMeeting(QStringLiteral("Review"), start.addDays(1));
    activity.finishMeeting();
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 2; }, 5000));
    EXPECT_EQ(section.meetings()[0].title, QStringLiteral("Review"));
}

TEST_F(MeetingHistoryViewsTests, LiveMeetingShowsItsBadgeAndCannotBeDeleted)
{
    const QString live = addMeeting(QStringLiteral("Now"), start, 1);
    const QString before = addMeeting(QStringLiteral("Before"), start.addDays(-1), 0);
    exec(QStringLiteral("UPDATE meetings SET status = 'interrupted' WHERE title = 'Before'"));
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 2; }, 5000));
    using State = MeetingRowDelegate::Look::State;

    activity.set({true, false, projectID, live, QStringLiteral("Recording")});
    EXPECT_EQ(shownRow(section, live).state, State::live);
    EXPECT_EQ(shownRow(section, before).state, State::interrupted);
    std::unique_ptr<QMenu> menu(section.contextMenu(live));
    EXPECT_EQ(menuTexts(menu.get()),
              (QStringList{QStringLiteral("Open Transcript"), QStringLiteral("Generate Summary"), QStringLiteral("Rename…"),
                           QStringLiteral("-"), QStringLiteral("Delete Meeting…")}));
    EXPECT_FALSE(action(menu.get(), QStringLiteral("Delete Meeting…"))->isEnabled());

    // Stopped or failed, the same meeting is no longer live.
    activity.set({false, false, projectID, live, {}});
    EXPECT_EQ(shownRow(section, live).state, State::none);
    menu.reset(section.contextMenu(live));
    EXPECT_TRUE(action(menu.get(), QStringLiteral("Delete Meeting…"))->isEnabled());
}

TEST_F(MeetingHistoryViewsTests, DeletingAsksFirstAndRemovesTheMeetingWithItsTranscript)
{
    const QString id = addMeeting(QStringLiteral("Old"), start, 3);
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 1; }, 5000));
    QStringList asked;
    std::function<void()> confirm;
    section.setConfirm([&](QWidget*, const QString& title, const QString& message, const QString& button,
                           std::function<void()> onConfirm) {
        asked << title << message << button;
        confirm = std::move(onConfirm);
    });
    section.confirmDeletion(id);
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Delete \u201COld\u201D?"),
                                  QStringLiteral("The meeting and its transcript are permanently removed from this computer."),
                                  QStringLiteral("Delete Meeting")}));
    // Not answered: nothing goes, not even a delete already handed to the database.
    settleQueuedEvents();
    db->drain();
    EXPECT_EQ(count(QStringLiteral("meetings")), 1);

    ASSERT_TRUE(confirm);
    confirm();
    ASSERT_TRUE(spinUntil([&] { return section.meetings().empty(); }, 5000));
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 0);
    EXPECT_FALSE(section.error().has_value());
}

TEST_F(MeetingHistoryViewsTests, AFailedDeleteShowsItsErrorAndKeepsTheRow)
{
    addMeeting(QStringLiteral("Kept"), start);
    exec(QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'locked'); END"));
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 1; }, 5000));
    QStringList asked;
    section.setConfirm(answerYes(asked));
    section.confirmDeletion(section.meetings()[0].id);
    ASSERT_TRUE(spinUntil([&] { return section.error().has_value(); }, 5000));
    EXPECT_TRUE(section.error()->contains(QStringLiteral("locked")));
    EXPECT_EQ(section.meetings().size(), 1u);
    auto* label = section.findChild<QLabel*>(QStringLiteral("meetingsError"));
    EXPECT_TRUE(label->isVisibleTo(&section));
    // The next successful reload clears it.
    await(section.reload());
    EXPECT_FALSE(section.error().has_value());
}

TEST_F(MeetingHistoryViewsTests, SheetReplaysTheStoredSegmentsAndCopiesThemAll)
{
    const QString id = addMeeting(QStringLiteral("Standup"), start);
    SampleRows::segment(*db, id, 0, QStringLiteral("আমরা শুরু করি"));
    SampleRows::segment(*db, id, 1500, QStringLiteral("today"));
    exec(QStringLiteral("UPDATE transcript_segments SET speaker_id = '0'"));
    const QString other = SampleRows::segment(*db, id, 12000, QStringLiteral("Yes"));
    exec(QStringLiteral("UPDATE transcript_segments SET channel = 'me', speaker_id = NULL WHERE id = ?"), {other});

    TranscriptSheet sheet(find(id), MeetingRepository{db});
    auto* copy = sheet.findChild<QPushButton*>(QStringLiteral("copyAll"));
    ASSERT_TRUE(spinUntil([&] { return !sheet.isLoading(); }, 5000));
    ASSERT_EQ(sheet.lines().size(), 2u);
    EXPECT_EQ(sheet.lines()[0].text, QStringLiteral("আমরা শুরু করি today"));
    EXPECT_TRUE(copy->isEnabled());

    sheet.copyAll();
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("[00:00] Speaker 1: আমরা শুরু করি today\n[00:12] You: Yes"));
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    EXPECT_TRUE(spinUntil([&] { return copy->text() == QStringLiteral("Copy All"); }, 4000));
}

// A long meeting opens without laying out every line: rows are made as the list
// is scrolled to its end, or up to a line jumped to.
TEST_F(MeetingHistoryViewsTests, ALongTranscriptMakesItsRowsAsTheyAreReached)
{
    const QString id = addMeeting(QStringLiteral("Long"), start);
    exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999)\n"
                        "INSERT INTO transcript_segments (id, meeting_id, speaker_id, text, language, start_time_ms, "
                        "end_time_ms, created_at) SELECT 'S' || i, ?, CAST(i % 2 AS TEXT), 'Line ' || i || '.', 'en', "
                        "i * 5000, i * 5000 + 1000, ? FROM n"),
         {id, DateCoding::string(QDateTime::currentDateTimeUtc())});
    TranscriptSheet sheet(find(id), MeetingRepository{db}, TranscriptSheet::Tab::transcript);
    sheet.show();
    ASSERT_TRUE(spinUntil([&] { return !sheet.isLoading(); }, 30000));
    ASSERT_EQ(sheet.lines().size(), 1000u);
    auto* list = sheet.findChild<QListView*>(QStringLiteral("transcript"));
    QAbstractItemModel* rows = list->model();
    EXPECT_LT(rows->rowCount(), 1000) << "every line was laid out at once";
    EXPECT_TRUE(rows->index(rows->rowCount() - 1, 0).data().toString().endsWith(
        QStringLiteral("Line %1.").arg(rows->rowCount() - 1)));

    // Scrolled to the end again and again, the list reaches the last line.
    EXPECT_TRUE(spinUntil([&] {
        list->scrollToBottom();
        return rows->rowCount() == 1000;
    }));
    EXPECT_TRUE(rows->index(999, 0).data().toString().endsWith(QStringLiteral("Line 999.")));

    // A jump far into a newly opened sheet makes the rows up to that line.
    TranscriptSheet jumped(find(id), MeetingRepository{db}, TranscriptSheet::Tab::transcript);
    jumped.show();
    ASSERT_TRUE(spinUntil([&] { return !jumped.isLoading(); }, 30000));
    jumped.showTranscriptAt(800 * 5000);
    ASSERT_EQ(jumped.highlightedLineID(), jumped.lines()[800].id);
    QAbstractItemModel* jumpedRows = jumped.findChild<QListView*>(QStringLiteral("transcript"))->model();
    ASSERT_GT(jumpedRows->rowCount(), 800);
    EXPECT_NE(jumpedRows->index(800, 0).data(Qt::BackgroundRole), jumpedRows->index(0, 0).data(Qt::BackgroundRole));
}

// The width the list's style wraps a row's text at: the row's width less the
// style's text margins on both sides (the sums the style measures and draws with).
int wrapWidth(QListView* list, int row)
{
    QStyleOptionViewItem option;
    option.initFrom(list);
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, list) + 1;
    return list->visualRect(list->model()->index(row, 0)).width() - 2 * margin;
}

// Whether a row is tall enough for its whole text wrapped at the width it is drawn
// at, measured with the list's own font.
::testing::AssertionResult showsWholeText(QListView* list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    QString text = index.data().toString();
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const int width = wrapWidth(list, row);
    const int needed =
        QFontMetrics(list->font()).boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height();
    const int height = list->visualRect(index).height();
    if (list->textElideMode() != Qt::ElideNone)
        return ::testing::AssertionFailure() << "the row's last line is elided";
    if (height < needed)
        return ::testing::AssertionFailure() << "row " << row << " is " << height << " high, its text needs " << needed
                                             << " at " << width;
    return ::testing::AssertionSuccess();
}

// A line that only just needs a second line at the width it is drawn at keeps
// its last words, also after the sheet is made narrower.
TEST_F(MeetingHistoryViewsTests, ALineThatJustNeedsASecondLineIsShownWhole)
{
    // The width rows are drawn at in a sheet of this size, with the machine's font.
    const QString probeID = addMeeting(QStringLiteral("Probe"), start, 1);
    int width = 0;
    QFont font;
    {
        TranscriptSheet probe(find(probeID), MeetingRepository{db}, TranscriptSheet::Tab::transcript);
        probe.resize(720, 560);
        probe.show();
        ASSERT_TRUE(spinUntil([&] { return !probe.isLoading(); }, 5000));
        auto* list = probe.findChild<QListView*>(QStringLiteral("transcript"));
        ASSERT_TRUE(spinUntil([&] { return list->visualRect(list->model()->index(0, 0)).width() > 0; }, 5000));
        width = wrapWidth(list, 0);
        font = list->font();
    }
    ASSERT_GT(width, 100);
    // Words until the text is just wider than one line.
    QString text;
    for (int word = 0; QFontMetrics(font).horizontalAdvance(text) <= width; ++word)
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("dashboard%1").arg(word % 10);
    text += QLatin1Char('.');

    const QString id = addMeeting(QStringLiteral("Wrapped"), start);
    SampleRows::segment(*db, id, 0, text);
    SampleRows::segment(*db, id, 30000, QStringLiteral("Short."));
    // Two speakers: two lines.
    exec(QStringLiteral("UPDATE transcript_segments SET speaker_id = CASE text WHEN 'Short.' THEN '1' ELSE '0' END"));
    TranscriptSheet sheet(find(id), MeetingRepository{db}, TranscriptSheet::Tab::transcript);
    sheet.resize(720, 560);
    sheet.show();
    ASSERT_TRUE(spinUntil([&] { return !sheet.isLoading(); }, 5000));
    auto* list = sheet.findChild<QListView*>(QStringLiteral("transcript"));
    ASSERT_EQ(list->model()->rowCount(), 2);
    ASSERT_TRUE(spinUntil([&] { return list->visualRect(list->model()->index(1, 0)).height() > 0; }, 5000));
    ASSERT_TRUE(list->model()->index(0, 0).data().toString().endsWith(text));
    EXPECT_EQ(wrapWidth(list, 0), width);
    EXPECT_TRUE(showsWholeText(list, 0));
    EXPECT_TRUE(showsWholeText(list, 1));
    EXPECT_GE(list->visualRect(list->model()->index(1, 0)).top(), list->visualRect(list->model()->index(0, 0)).bottom());

    // Narrower: the rows are measured again for the new width.
    sheet.resize(620, 560);
    EXPECT_TRUE(spinUntil([&] { return wrapWidth(list, 0) < width && showsWholeText(list, 0); }, 5000))
        << showsWholeText(list, 0).message();
}

TEST_F(MeetingHistoryViewsTests, SheetOfAMeetingWithoutSegmentsSaysSo)
{
    const QString id = addMeeting(QStringLiteral("Empty"), start);
    TranscriptSheet sheet(find(id), MeetingRepository{db});
    ASSERT_TRUE(spinUntil([&] { return !sheet.isLoading(); }, 5000));
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("transcriptOverlay"))->text(),
              QStringLiteral("No transcript is stored for this meeting."));
    EXPECT_FALSE(sheet.findChild<QPushButton*>(QStringLiteral("copyAll"))->isEnabled());
}

TEST_F(MeetingHistoryViewsTests, JumpingBeforeTheLoadHighlightsTheLineOnceItArrives)
{
    const QString id = addMeeting(QStringLiteral("Jump"), start);
    SampleRows::segment(*db, id, 0, QStringLiteral("First."));
    const QString second = SampleRows::segment(*db, id, 11000, QStringLiteral("Second."));
    exec(QStringLiteral("UPDATE transcript_segments SET speaker_id = '1' WHERE id = ?"), {second});
    const Meeting meeting = find(id);
    // The database is held until the jump is made: a quick database can otherwise
    // answer the sheet's load before its constructor returns.
    Gate held;
    auto hold = [held](Database::Transaction&) { held.waitOpen(); };
    auto holding = db->transaction(hold);
    TranscriptSheet sheet(meeting, MeetingRepository{db});
    EXPECT_TRUE(sheet.isLoading());
    sheet.showTranscriptAt(12000);
    EXPECT_EQ(sheet.highlightedLineID(), std::nullopt);
    held.open();
    await(std::move(holding));
    ASSERT_TRUE(spinUntil([&] { return !sheet.isLoading(); }, 30000));
    ASSERT_EQ(sheet.lines().size(), 2u);
    EXPECT_EQ(sheet.highlightedLineID(), sheet.lines()[1].id);
    auto* list = sheet.findChild<QListView*>(QStringLiteral("transcript"));
    EXPECT_NE(list->model()->index(1, 0).data(Qt::BackgroundRole), list->model()->index(0, 0).data(Qt::BackgroundRole));
}

TEST_F(MeetingHistoryViewsTests, RenameWritesTheTrimmedTitleAndTellsTheList)
{
    const QString id = addMeeting(QStringLiteral("Old"), start);
    TranscriptSheet sheet(find(id), MeetingRepository{db});
    int renamed = 0;
    QObject::connect(&sheet, &TranscriptSheet::renamed, [&] { ++renamed; });
    auto* title = sheet.findChild<QLineEdit*>(QStringLiteral("title"));
    ASSERT_TRUE(spinUntil([&] { return title->text() == QStringLiteral("Old"); }, 5000));

    title->setText(QStringLiteral("  \n"));
    EXPECT_TRUE(await(sheet.commitTitle()));
    EXPECT_EQ(title->text(), QStringLiteral("Old"));

    title->setText(QStringLiteral(" Planning "));
    EXPECT_TRUE(await(sheet.commitTitle()));
    EXPECT_EQ(storedTitle(id), QStringLiteral("Planning"));
    EXPECT_EQ(title->text(), QStringLiteral("Planning"));
    EXPECT_EQ(renamed, 1);

    // The same title with blanks around it writes nothing and keeps the blanks.
    title->setText(QStringLiteral(" Planning "));
    EXPECT_TRUE(await(sheet.commitTitle()));
    EXPECT_EQ(title->text(), QStringLiteral(" Planning "));
    EXPECT_EQ(renamed, 1);
}

TEST_F(MeetingHistoryViewsTests, AFailedRenameCanBeRetriedAndDoneKeepsTheSheetOpenToShowIt)
{
    const QString id = addMeeting(QStringLiteral("Old"), start);
    TranscriptSheet sheet(find(id), MeetingRepository{db});
    sheet.show();
    auto* title = sheet.findChild<QLineEdit*>(QStringLiteral("title"));
    ASSERT_TRUE(spinUntil([&] { return title->text() == QStringLiteral("Old"); }, 5000));
    refuseRenames();

    title->setText(QStringLiteral("New"));
    sheet.findChild<QPushButton*>(QStringLiteral("done"))->click();
    ASSERT_TRUE(spinUntil([&] { return sheet.renameError().has_value(); }, 5000));
    EXPECT_TRUE(sheet.renameError()->startsWith(QStringLiteral("Could not rename: ")));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("renameError"))->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("New"));
    EXPECT_EQ(storedTitle(id), QStringLiteral("Old"));

    // The same text is tried again once the disk takes it.
    exec(QStringLiteral("DROP TRIGGER refuse_rename"));
    sheet.findChild<QPushButton*>(QStringLiteral("done"))->click();
    ASSERT_TRUE(spinUntil([&] { return !sheet.isVisible(); }, 5000));
    EXPECT_EQ(storedTitle(id), QStringLiteral("New"));
    EXPECT_FALSE(sheet.renameError().has_value());
}

TEST_F(MeetingHistoryViewsTests, ClosingTheSheetStoresTheTitleAndReloadsTheList)
{
    const QString id = addMeeting(QStringLiteral("Old"), start, 1);
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 1; }, 5000));
    section.openMeeting(id);
    QPointer<TranscriptSheet> sheet = section.openedSheet();
    ASSERT_TRUE(sheet);
    auto* title = sheet->findChild<QLineEdit*>(QStringLiteral("title"));
    ASSERT_TRUE(spinUntil([&] { return title->text() == QStringLiteral("Old"); }, 5000));
    title->setText(QStringLiteral("Renamed"));
    sheet->reject(); // Escape
    ASSERT_TRUE(spinUntil([&] { return !section.meetings().empty() && section.meetings()[0].title == QStringLiteral("Renamed"); }, 5000));
    EXPECT_EQ(storedTitle(id), QStringLiteral("Renamed"));
}

// "Open Transcript" acts on the meeting the menu was opened for, even when a
// reload meanwhile put another meeting in its row.
TEST_F(MeetingHistoryViewsTests, TheMenuActsOnItsMeetingAfterAReload)
{
    const QString old = addMeeting(QStringLiteral("Old"), start, 1);
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 1; }, 5000));
    std::unique_ptr<QMenu> menu(section.contextMenu(old));

    // A newer meeting comes in while the menu is open: it takes the first row.
    const QString newer = addMeeting(QStringLiteral("Newer"), start.addDays(1), 1);
    await(section.reload());
    ASSERT_EQ(section.model()->rowOf(newer), 0);
    action(menu.get(), QStringLiteral("Open Transcript"))->trigger();
    ASSERT_NE(section.openedSheet(), nullptr);
    EXPECT_EQ(section.openedSheet()->meeting().id, old);
    section.openedSheet()->close();
    settleQueuedEvents();

    // Gone by the time it is chosen: nothing opens, nothing is deleted.
    std::unique_ptr<QMenu> stale(section.contextMenu(newer));
    exec(QStringLiteral("DELETE FROM meetings WHERE id = ?"), {newer});
    await(section.reload());
    action(stale.get(), QStringLiteral("Open Transcript"))->trigger();
    EXPECT_EQ(section.openedSheet(), nullptr);
    QStringList asked;
    section.setConfirm(answerYes(asked));
    action(stale.get(), QStringLiteral("Delete Meeting…"))->trigger();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(count(QStringLiteral("meetings")), 1);
}

// The list keeps its rows through reloads and session changes: a session change
// redraws the rows whose live state changed, a reload inserts what is new, and
// the list never starts afresh (its scroll position stays).
TEST_F(MeetingHistoryViewsTests, ReloadsAndSessionChangesTouchOnlyTheRowsTheyChange)
{
    QStringList ids;
    for (int i = 0; i < 40; ++i)
        ids.prepend(addMeeting(QStringLiteral("Meeting %1").arg(i), start.addDays(i), 1));
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    section.resize(500, 300);
    section.show();
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 40; }, 5000));
    QScrollBar* scroll = section.list()->verticalScrollBar();
    ASSERT_TRUE(spinUntil([&] { return scroll->maximum() > 0; }, 5000));
    scroll->setValue(scroll->maximum() / 2);
    const int place = scroll->value();

    MeetingListModel* model = section.model();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QList<int> changedRows;
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first, const QModelIndex& last) {
        for (int row = first.row(); row <= last.row(); ++row)
            changedRows << row;
    });

    // The session records a meeting, then goes on with its state changing.
    activity.set({true, false, projectID, ids[3], QStringLiteral("Live")});
    activity.set({true, false, projectID, ids[3], QStringLiteral("Live · lost 0.5 s")});
    activity.set({true, false, projectID, ids[3], QStringLiteral("Paused")});
    EXPECT_EQ(changedRows, QList<int>{3});
    activity.set({false, false, projectID, ids[3], {}});
    EXPECT_EQ(changedRows, (QList<int>{3, 3}));

    // A reload of the same meetings changes nothing; a new meeting is one insertion.
    changedRows.clear();
    await(section.reload());
    EXPECT_TRUE(changedRows.isEmpty());
    addMeeting(QStringLiteral("Newest"), start.addDays(100), 1);
    exec(QStringLiteral("UPDATE meetings SET title = 'Renamed' WHERE id = ?"), {ids[10]});
    await(section.reload());
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(changedRows, QList<int>{11}); // the renamed one, a row further down now
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GE(scroll->value(), place);
}

// A title with line breaks and tabs is drawn on one line, as the list's other titles.
TEST_F(MeetingHistoryViewsTests, ATitleWithLineBreaksIsDrawnOnOneLine)
{
    addMeeting(QStringLiteral("Q3 plan\nbudget\treview"), start, 1);
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    section.resize(500, 300);
    section.show();
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 1; }, 5000));
    EXPECT_EQ(shownRow(section, section.meetings()[0].id).title, QStringLiteral("Q3 plan budget review"));
    const auto baselines = baselinesOf(section.list(), section.model()->index(0, 0),
                                       {QStringLiteral("plan"), QStringLiteral("budget"), QStringLiteral("review")});
    EXPECT_EQ(baselines.size(), 1u);
}

// A long title is one line, elided: no row grows wider than the list, and its
// badges and chevron stay in view. Titles are shown as the text they are.
TEST_F(MeetingHistoryViewsTests, ALongTitleNeverWidensTheRows)
{
    const QString longTitle = QStringLiteral("<b>Quarterly</b> planning ") + QString(QStringLiteral("and more ")).repeated(60);
    const QString id = addMeeting(longTitle, start, 1);
    exec(QStringLiteral("UPDATE meetings SET status = 'interrupted' WHERE id = ?"), {id});
    addMeeting(QStringLiteral("Short"), start.addDays(1), 1);
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    section.resize(420, 300);
    section.show();
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 2; }, 5000));
    settleQueuedEvents();

    QListView* list = section.list();
    const int row = section.model()->rowOf(id);
    const QRect rect = list->visualRect(section.model()->index(row));
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(rect.right(), list->viewport()->width());
    const auto* delegate = static_cast<const MeetingRowDelegate*>(list->itemDelegate());
    const MeetingRowDelegate::Parts parts = delegate->parts(rect, row);
    for (const QRect& part : {parts.state, parts.language, parts.chevron}) {
        EXPECT_FALSE(part.isEmpty());
        EXPECT_TRUE(list->viewport()->rect().contains(part)) << part.x() << " " << part.width();
    }
    EXPECT_LE(parts.title.right(), parts.state.left());
    // The tooltip over the cut title gives it whole, literally.
    EXPECT_EQ(ShownText::ofToolTip(delegate->toolTipAt(rect, row, parts.title.center())), longTitle);
}

// With no meetings the header and the text stay at the top of the tab.
TEST_F(MeetingHistoryViewsTests, TheEmptyListKeepsItsHeaderAndTextAtTheTop)
{
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity);
    section.resize(500, 600);
    section.show();
    ASSERT_TRUE(spinUntil([&] { return !section.isLoading(); }, 5000));
    settleQueuedEvents();
    auto* header = section.findChild<QLabel*>(QStringLiteral("meetingsHeader"));
    auto* empty = section.findChild<QLabel*>(QStringLiteral("noMeetings"));
    ASSERT_TRUE(empty->isVisible());
    const int spacing = section.layout()->spacing();
    EXPECT_LE(header->geometry().top(), section.layout()->contentsMargins().top());
    EXPECT_LE(empty->geometry().top(), header->geometry().bottom() + 1 + spacing);
    EXPECT_LE(empty->geometry().height(), empty->heightForWidth(empty->width()) + spacing);
}

} // namespace
