// The meeting history's ways into a summary: the sheet's first tab, the row's
// badges and menu item, and the summary request.

#include "Features/Decisions/DecisionsFixture.h"
#include "Features/Decisions/MeetingSummaryView.h"
#include "Features/Decisions/RecordGroups.h"
#include "Features/Meetings/MeetingListModel.h"
#include "Features/Meetings/MeetingRowDelegate.h"
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Meetings/SummaryRequest.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "support/FakeMeetingActivity.h"

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>

namespace {

// Checks how stored summaries, running generations and outside requests decide what the sheet and
// the list show. Tests seed meetings in the fixture's database, then build a sheet or section that
// gets the same store and request through one bundle, so a run started from a menu shows up in the
// row's badge. Generation goes to the fixture's fake server, so an answer has to be queued before
// a run that needs one starts. Loads finish on the event loop, which is why tests spin until a
// state is reached before reading it.
class SummaryEntryTests : public DecisionsFixture {
protected:
    // Hands out plain pointers to the fixture's store and request, so both must outlive the sheet
    // or section built with them. Sheets and sections are locals of the tests, which end before
    // the fixture's members do.
    MeetingReview review() { return {store.get(), &request}; }
    Meeting find(const QString& id) { return *await(MeetingRepository{db}.find(id)); }
    // Writes through the repository instead of generating, so the meeting has a summary without a
    // run and without a queued answer.
    void saveSummary(const QString& id)
    {
        await(store->repository().saveSummary(id, MeetingSummary{QStringLiteral("Short."), {}, {}, {}, {}, {}},
                                              QStringLiteral("model")));
    }
    // Looks up by position because the summary item's text changes while a run is going.
    // Separators count as positions too.
    static QAction* action(QMenu* menu, int index) { return menu->actions().at(index); }

    SummaryRequest request;
    FakeMeetingActivity activity;
};

TEST_F(SummaryEntryTests, theSheetOpensOnSummaryWhenOneIsStoredOrBeingMade)
{
    const QString stored = meeting(2);
    saveSummary(stored);
    const QString plain = meeting(2);
    const QString failed = meeting(0);
    // A meeting without segments ends in a failed run that the store still remembers. That
    // separates "has a run" from "has a run going" in the cases below.
    await(store->generate(failed));
    ASSERT_TRUE(store->run(failed));
    const QString running = meeting(4);
    // The 300 ms hold the answer back: the run must still be going when the fourth case builds its
    // sheet.
    server.enqueue(Route::chatCompletions, Answer::json(200, SummaryAnswer().body(), 300ms));
    auto run = store->generate(running);

    struct Case {
        const char* name;
        QString id;
        // Empty leaves the choice to the sheet; a value overrides it. The same plain meeting gives
        // transcript for the first and summary for the second.
        std::optional<TranscriptSheet::Tab> initial;
        TranscriptSheet::Tab expected;
    };
    const std::vector<Case> cases{
        {"stored summary", stored, std::nullopt, TranscriptSheet::Tab::summary},
        {"no summary", plain, std::nullopt, TranscriptSheet::Tab::transcript},
        {"failed run only", failed, std::nullopt, TranscriptSheet::Tab::transcript},
        {"run going", running, std::nullopt, TranscriptSheet::Tab::summary},
        {"asked for", plain, TranscriptSheet::Tab::summary, TranscriptSheet::Tab::summary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptSheet sheet(find(c.id), MeetingRepository{db}, c.initial, review());
        // The tab is chosen before the transcript loads.
        ASSERT_TRUE(spinUntil([&] { return !sheet.isLoading(); }));
        EXPECT_EQ(sheet.tab(), c.expected);
        EXPECT_EQ(sheet.findChild<QTabBar*>(QStringLiteral("sheetTabs"))->currentIndex(),
                  c.expected == TranscriptSheet::Tab::summary ? 0 : 1);
    }
    // Lets the held-back run finish before the fixture is torn down.
    await(std::move(run));
}

TEST_F(SummaryEntryTests, aRecordsSourceTimeJumpsToItsTranscriptLine)
{
    const QString id = meeting(20);
    saveSummary(id);
    MeetingRecord record = sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending, id);
    record.quote = QStringLiteral("we agree");
    record.sourceTimeMs = 12000;
    insert(record);

    TranscriptSheet sheet(find(id), MeetingRepository{db}, TranscriptSheet::Tab::summary, review());
    RecordGroups* groups = sheet.summaryView()->groups();
    // The transcript and the records are waited for together, since front() below needs a record
    // and the jump needs lines.
    ASSERT_TRUE(spinUntil([&] { return !sheet.isLoading() && groups->shownRecords().size() == 1; }));
    groups->trigger(groups->shownRecords().front().id, RecordGroups::Action::showSource);
    EXPECT_EQ(sheet.tab(), TranscriptSheet::Tab::transcript);
    ASSERT_TRUE(sheet.highlightedLineID());
    // The lines join into one per speaker run, so the one holding 12 s is the last started by then.
    const auto& lines = sheet.lines();
    const auto highlighted = std::find_if(lines.begin(), lines.end(),
                                          [&](const TranscriptLine& line) { return line.id == *sheet.highlightedLineID(); });
    ASSERT_NE(highlighted, lines.end());
    // Line times are in seconds and the record's in milliseconds: 12000 ms is 12 s, with half a
    // second of slack.
    EXPECT_LE(highlighted->startTime, 12.5);
}

TEST_F(SummaryEntryTests, aRowShowsSummarizingAndThenItsReviewBadge)
{
    const QString id = meeting(4);
    const QString empty = meeting(0, QStringLiteral("Silent"));
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity, review());
    ASSERT_TRUE(spinUntil([&] { return section.meetings().size() == 2; }));
    const auto* delegate = static_cast<const MeetingRowDelegate*>(section.list()->itemDelegate());
    // Finds the row again on each call, so the look is current even after a reload moved the
    // meeting.
    auto shown = [&] { return delegate->look(section.model()->rowOf(id)); };
    using Badge = MeetingRowDelegate::Look::Badge;

    QMenu* menu = section.contextMenu(id);
    EXPECT_EQ(action(menu, 1)->text(), QStringLiteral("Generate Summary"));
    EXPECT_TRUE(action(menu, 1)->isEnabled());
    EXPECT_FALSE(action(section.contextMenu(empty), 1)->isEnabled()); // no segments

    SummaryAnswer answer;
    answer.decisions = {SummaryAnswer::decision(QStringLiteral("Use SQLite"))};
    answer.actionItems = {SummaryAnswer::actionItem(QStringLiteral("Write tests"))};
    server.enqueue(Route::chatCompletions, Answer::json(200, answer.body(), 200ms));
    action(menu, 1)->trigger();
    // Checked without spinning: the trigger itself must have started the run.
    ASSERT_TRUE(store->isRunning(id));
    EXPECT_EQ(shown().badge, Badge::summarizing);
    QMenu* during = section.contextMenu(id);
    EXPECT_EQ(action(during, 1)->text(), QStringLiteral("Summarizing…"));
    EXPECT_FALSE(action(during, 1)->isEnabled());

    // One decision and one action item, both awaiting approval, make 2.
    ASSERT_TRUE(spinUntil([&] { return section.pendingReview(id) == 2; }));
    EXPECT_EQ(shown().badge, Badge::review);
    EXPECT_EQ(shown().review, QStringLiteral("2 to review"));
    // A made-up rectangle is enough, as long as parts and toolTipAt get the same one; the section
    // is never shown.
    const QRect row(0, 0, 600, 40);
    const QRect badge = delegate->parts(row, section.model()->rowOf(id)).review;
    EXPECT_EQ(delegate->toolTipAt(row, section.model()->rowOf(id), badge.center()),
              QStringLiteral("Decisions, requirements or action items waiting for your approval"));
}

TEST_F(SummaryEntryTests, aSummaryRequestOpensThatMeetingOnItsSummaryAndIsCleared)
{
    const QString older = meeting(2, QStringLiteral("Older"));
    // No meeting is inserted under this id, so the section's list cannot contain it.
    const QString other = makeIdentifier();
    // Asked for before the list is in: the first load answers it.
    request.set(older);
    ProjectMeetingsSection section(projectID, MeetingRepository{db}, &activity, review());
    ASSERT_TRUE(spinUntil([&] { return section.openedSheet() != nullptr; }));
    EXPECT_EQ(section.openedSheet()->meeting().id, older);
    EXPECT_EQ(section.openedSheet()->tab(), TranscriptSheet::Tab::summary);
    EXPECT_FALSE(request.meetingID());
    section.openedSheet()->close();

    // Another project's meeting: nothing opens, the request stays.
    request.set(other);
    // The condition never holds, so this runs events for the full 100 ms, giving a wrong reaction
    // time to happen.
    spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(request.meetingID(), other);
}

} // namespace
