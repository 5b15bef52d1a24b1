// The project page's "Decisions & Tasks" tab and its way to a meeting's summary.

#include "Features/Decisions/DecisionsFixture.h"
#include "Features/Decisions/ProjectRecordsSection.h"
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Meetings/SummaryRequest.h"
#include "Features/Projects/ProjectDetailView.h"
#include "support/FakeMeetingActivity.h"

#include <QPushButton>
#include <QTabBar>

namespace {

class DecisionsTabTests : public DecisionsFixture {
protected:
    SummaryRequest request;
    FakeMeetingActivity activity;
};

TEST_F(DecisionsTabTests, theSecondTabListsDecisionsAndItsReviewOpensTheMeetingsSummary)
{
    const QString meetingID = meeting(4);
    insert(sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending, meetingID));
    ProjectDetailView view(projects->projects().front(), projects.get(), MeetingRepository{db}, &activity,
                           MeetingReview{store.get(), &request});
    auto* tabs = view.findChild<QTabBar*>(QStringLiteral("tabs"));
    ASSERT_GE(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Meetings"));
    // "&&" is how a tab shows one "&" (a single one would mark a shortcut and vanish).
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Decisions && Tasks"));
    EXPECT_EQ(tabs->tabText(tabs->count() - 1), QStringLiteral("Details"));

    view.setTab(ProjectDetailView::Tab::decisions);
    EXPECT_EQ(tabs->currentIndex(), 1);
    ASSERT_TRUE(spinUntil([&] { return view.recordsSection()->records().size() == 1; }));
    auto* review = view.recordsSection()->findChild<QPushButton*>(QStringLiteral("review"));
    ASSERT_TRUE(review->isVisibleTo(view.recordsSection()));
    review->click();

    // The page shows its meetings, whose list opens the summary and clears the request.
    EXPECT_EQ(view.tab(), ProjectDetailView::Tab::meetings);
    ASSERT_TRUE(spinUntil([&] { return view.meetingsSection()->openedSheet() != nullptr; }));
    EXPECT_EQ(view.meetingsSection()->openedSheet()->meeting().id, meetingID);
    EXPECT_EQ(view.meetingsSection()->openedSheet()->tab(), TranscriptSheet::Tab::summary);
    EXPECT_FALSE(request.meetingID());
}

TEST_F(DecisionsTabTests, aSummaryRequestShowsTheMeetingsFromAnyTab)
{
    ProjectDetailView view(projects->projects().front(), projects.get(), MeetingRepository{db}, &activity,
                           MeetingReview{store.get(), &request});
    view.setTab(ProjectDetailView::Tab::details);
    request.set(std::nullopt);
    EXPECT_EQ(view.tab(), ProjectDetailView::Tab::details);
    request.set(makeIdentifier()); // another project's meeting: the tab still changes
    EXPECT_EQ(view.tab(), ProjectDetailView::Tab::meetings);
}

} // namespace
