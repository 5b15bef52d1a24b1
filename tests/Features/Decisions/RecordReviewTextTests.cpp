/*
 * Checks the wording and the selection rules that turn meeting records into what the user reads:
 * attribute lines, menu entries, counts, times, filtered lists and the copied digest. Each test
 * builds its records with make(), sets the few fields that matter and compares the result with
 * literal text or an exact list, so order and punctuation count as much as content. No widget is
 * created and no state passes from one test to another. The digest test hands in its own locale
 * and time zone, which keeps its expected text independent of the machine.
 */
#include "Features/Decisions/RecordReviewText.h"

#include "Core/Utilities/DateText.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace RecordReviewText;

namespace {

// All records made here share the same id and title and get no date or meeting. Tests that compare
// whole records therefore tell them apart by kind, status, approval or a field set afterwards.
MeetingRecord make(RecordKind kind, const QString& status, RecordApproval approval = RecordApproval::approved)
{
    MeetingRecord record;
    record.id = QStringLiteral("R");
    record.kind = kind;
    record.title = QStringLiteral("Title");
    record.status = status;
    record.approval = approval;
    return record;
}

TEST(RecordReviewTextTest, theAttributeLineNamesWhatEachKindCarries)
{
    MeetingRecord decision = make(RecordKind::decision, QStringLiteral("proposed"), RecordApproval::pending);
    // Must read 85%, not 86%: the extra digits of the percentage are cut off, not rounded.
    decision.confidence = 0.856;
    MeetingRecord requirement = make(RecordKind::requirement, QStringLiteral("open"));
    requirement.requirementType = QStringLiteral("non_functional");
    requirement.priority = QStringLiteral("high");
    requirement.relatedFeature = QStringLiteral("Billing");
    MeetingRecord action = make(RecordKind::actionItem, QStringLiteral("open"));
    action.assignee = QStringLiteral("Me");
    MeetingRecord due = action;
    due.dueText = QStringLiteral("Friday");
    // The assignee counts as set even when its text is empty, so the line keeps its place and
    // shows two separators with nothing between them.
    due.assignee = QString(); // present though empty: still a part
    MeetingRecord scaledBelow = decision;
    // The counterpart to 0.856: plain truncation of 28.999… would show 28%, so the conversion has
    // to absorb the floating-point error and still cut off real fractions.
    scaledBelow.confidence = 0.29; // 28.999… once multiplied by 100
    MeetingRecord replacing = make(RecordKind::decision, QStringLiteral("approved"));
    replacing.confidence = 1;
    // The id itself is not shown. That it is set is enough to add "replaces an earlier decision".
    replacing.supersedesID = QStringLiteral("OLD");
    // The title contains the separator that the line uses itself. It is appended unchanged, and
    // only when the meeting is asked for.
    replacing.sourceTitle = QStringLiteral("Weekly sync · Mar 3, 2026");

    struct Case {
        MeetingRecord record;
        bool showsMeeting;
        QString meta;
    };
    const std::vector<Case> cases{
        {decision, false, QStringLiteral("Proposed · confidence 85%")},
        {scaledBelow, false, QStringLiteral("Proposed · confidence 29%")},
        {requirement, false, QStringLiteral("Open · non-functional · priority: high · Billing")},
        {action, false, QStringLiteral("Open · Me")},
        {due, false, QStringLiteral("Open ·  · due Friday")},
        {replacing, false, QStringLiteral("Agreed · confidence 100% · replaces an earlier decision")},
        {replacing, true, QStringLiteral("Agreed · confidence 100% · replaces an earlier decision · Weekly sync · Mar 3, 2026")},
        {action, true, QStringLiteral("Open · Me")}, // no source title: nothing added
    };
    for (const auto& c : cases)
        EXPECT_EQ(meta(c.record, c.showsMeeting), c.meta);
}

TEST(RecordReviewTextTest, onlyClosedRequirementsAndActionItemsAreStruckThrough)
{
    struct Case {
        RecordKind kind;
        const char* status;
        bool struck;
    };
    // Kind and status both matter: "rejected" strikes through an action item but not a decision.
    for (const Case c : {Case{RecordKind::requirement, "done", true}, Case{RecordKind::actionItem, "superseded", true},
                         Case{RecordKind::actionItem, "rejected", true}, Case{RecordKind::requirement, "open", false},
                         Case{RecordKind::decision, "rejected", false}, Case{RecordKind::decision, "superseded", false}}) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(isStruckThrough(make(c.kind, QString::fromUtf8(c.status))), c.struck);
    }
}

TEST(RecordReviewTextTest, theMenuOffersWhatEachReviewStateAllows)
{
    // Collects the labels in menu order, so the comparison below also fails when entries are right
    // but swapped.
    auto labels = [](const MeetingRecord& record) {
        QStringList shown;
        for (const auto& item : menuItems(record))
            shown << item.label;
        return shown;
    };
    struct Case {
        MeetingRecord record;
        QStringList items;
    };
    // The entry that changes the status depends on the current one: a done requirement offers
    // Reopen where an open action item offers Mark Done, and a superseded decision offers neither.
    // Pending and rejected records get no status entry at all.
    const std::vector<Case> cases{
        {make(RecordKind::decision, QStringLiteral("approved"), RecordApproval::pending), {QStringLiteral("Edit…")}},
        {make(RecordKind::decision, QStringLiteral("approved")),
         {QStringLiteral("Edit…"), QStringLiteral("Mark Superseded"), QStringLiteral("Reject"), QStringLiteral("Move Back to Review")}},
        {make(RecordKind::decision, QStringLiteral("superseded")),
         {QStringLiteral("Edit…"), QStringLiteral("Reject"), QStringLiteral("Move Back to Review")}},
        {make(RecordKind::requirement, QStringLiteral("done")),
         {QStringLiteral("Edit…"), QStringLiteral("Reopen"), QStringLiteral("Reject"), QStringLiteral("Move Back to Review")}},
        {make(RecordKind::actionItem, QStringLiteral("open")),
         {QStringLiteral("Edit…"), QStringLiteral("Mark Done"), QStringLiteral("Reject"), QStringLiteral("Move Back to Review")}},
        {make(RecordKind::actionItem, QStringLiteral("open"), RecordApproval::rejected),
         {QStringLiteral("Edit…"), QStringLiteral("Move Back to Review")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labels(c.record), c.items);
    EXPECT_EQ(statusOf(MenuAction::reopen), QStringLiteral("open"));
    EXPECT_EQ(statusOf(MenuAction::markDone), QStringLiteral("done"));
    EXPECT_EQ(statusOf(MenuAction::markSuperseded), QStringLiteral("superseded"));
    // Rejecting names no new status, so a caller must be ready for an empty result.
    EXPECT_FALSE(statusOf(MenuAction::reject));
}

TEST(RecordReviewTextTest, countsAndTimesReadAsTheViewsShowThem)
{
    // The time is in milliseconds: 3,725,000 is 3,725 seconds, or 1 hour, 2 minutes and 5 seconds.
    // The hour is not padded.
    EXPECT_EQ(sourceTimeLabel(3725000), QStringLiteral("1:02:05"));
    // 65.999 seconds reads as 01:05 because the part below a second is dropped. Under an hour the
    // hour is left out and the minutes take two digits.
    EXPECT_EQ(sourceTimeLabel(65999), QStringLiteral("01:05"));
    EXPECT_EQ(bannerText(1), QStringLiteral("1 item from meetings waiting for review"));
    EXPECT_EQ(bannerText(3), QStringLiteral("3 items from meetings waiting for review"));
    EXPECT_EQ(emptyText(0),
              QStringLiteral("Decisions, requirements and action items you approve from meeting summaries appear here."));
    EXPECT_EQ(emptyText(2), QStringLiteral("Nothing approved yet."));
    EXPECT_EQ(waitingText(0), QStringLiteral("All reviewed"));
    EXPECT_EQ(waitingText(1), QStringLiteral("1 waiting"));
    EXPECT_EQ(quoted(QStringLiteral("we agree")), QStringLiteral("“we agree”"));
}

TEST(RecordReviewTextTest, theSectionShowsApprovedOpenRecordsAndReviewsTheNewestPendingMeeting)
{
    // Placed first in the list although it has no meeting, so the search for the meeting to review
    // has to pass over it.
    MeetingRecord pendingWithout = make(RecordKind::decision, QStringLiteral("approved"), RecordApproval::pending);
    MeetingRecord pendingWith = pendingWithout;
    pendingWith.meetingID = QStringLiteral("M2");
    MeetingRecord pendingOlder = pendingWith;
    pendingOlder.meetingID = QStringLiteral("M1");
    const MeetingRecord done = make(RecordKind::requirement, QStringLiteral("done"));
    // Approved in review but with the status "rejected", unlike the record named rejected below,
    // whose approval was refused. The first returns when closed records are included; the second
    // stays out either way.
    const MeetingRecord turnedDown = make(RecordKind::decision, QStringLiteral("rejected"));
    const MeetingRecord open = make(RecordKind::actionItem, QStringLiteral("open"));
    const MeetingRecord rejected = make(RecordKind::actionItem, QStringLiteral("open"), RecordApproval::rejected);
    const std::vector<MeetingRecord> all{pendingWithout, pendingWith, pendingOlder, done, turnedDown, open, rejected};

    EXPECT_EQ(pendingRecords(all).size(), 3u);
    EXPECT_EQ(visibleRecords(all, false), (std::vector<MeetingRecord>{open}));
    EXPECT_EQ(visibleRecords(all, true), (std::vector<MeetingRecord>{done, turnedDown, open}));
    // None of these records is given a date, so M2 is chosen over M1 by its earlier place in the
    // list. Callers must pass the records newest first.
    EXPECT_EQ(reviewMeetingID(all), QStringLiteral("M2"));
    // A pending record without a meeting gives no meeting to review, so the result is empty.
    EXPECT_FALSE(reviewMeetingID({pendingWithout, open}));
}

TEST(RecordReviewTextTest, theCopiedDigestHoldsTheSummaryAndOnlyApprovedRecords)
{
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QTimeZone utc = QTimeZone::utc();
    Meeting meeting;
    meeting.title = QStringLiteral("Weekly sync");
    meeting.startedAt = QDateTime(QDate(2026, 3, 3), QTime(9, 30), Qt::UTC);
    // The date is formatted by the same helper the digest is expected to match, because what
    // follows the minutes depends on the locale data. The check below still fixes the part up to
    // 9:30.
    const QString head = QStringLiteral("Weekly sync — ")
                         + DateText::abbreviatedDate(meeting.startedAt, DateText::Time::shortTime, locale, utc);
    ASSERT_TRUE(head.startsWith(QStringLiteral("Weekly sync — Mar 3, 2026, 9:30")));

    MeetingSummary summary;
    summary.overview = QStringLiteral("Plan agreed.");
    // Set only to show that topics stay out: this text appears in neither expected digest.
    summary.topics = {QStringLiteral("Never copied")};
    summary.nextSteps = {QStringLiteral("Write tests")};
    MeetingRecord decision = make(RecordKind::decision, QStringLiteral("approved"));
    decision.title = QStringLiteral("Use SQLite");
    // The only requirement is pending, so the expected text lacks both the record and the
    // "Requirements:" heading.
    MeetingRecord pending = make(RecordKind::requirement, QStringLiteral("open"), RecordApproval::pending);
    EXPECT_EQ(copyText(meeting, summary, {decision, pending}, locale, utc),
              head + QStringLiteral("\n\nPlan agreed.\n\nDecisions:\n- Use SQLite (Agreed)\n\nNext steps:\n- Write tests\n"));

    summary.overviewBangla = QStringLiteral("পরিকল্পনা");
    summary.unresolvedQuestions = {QStringLiteral("Who hosts it?")};
    // With no next steps left, their heading must go as well. The second overview becomes a
    // paragraph of its own after the first.
    summary.nextSteps.clear();
    MeetingRecord proposed = make(RecordKind::decision, QStringLiteral("proposed"));
    proposed.title = QStringLiteral("Ship Friday");
    MeetingRecord requirement = make(RecordKind::requirement, QStringLiteral("open"));
    requirement.title = QStringLiteral("Export CSV");
    MeetingRecord action = make(RecordKind::actionItem, QStringLiteral("open"));
    action.title = QStringLiteral("Set up CI");
    action.assignee = QStringLiteral("Backend team");
    action.dueText = QStringLiteral("Friday");
    // The records are passed as action, decision, requirement, but the digest sorts them into its
    // own fixed sections. A decision carries its status in brackets, an action item its assignee
    // after a dash and its due text in brackets.
    EXPECT_EQ(copyText(meeting, summary, {action, proposed, requirement}, locale, utc),
              head
                  + QStringLiteral("\n\nPlan agreed.\n\nপরিকল্পনা\n\nDecisions:\n- Ship Friday (Proposed)\n\n"
                                   "Requirements:\n- Export CSV\n\nAction items:\n- Set up CI — Backend team (Friday)\n\n"
                                   "Open questions:\n- Who hosts it?\n"));
}

} // namespace
