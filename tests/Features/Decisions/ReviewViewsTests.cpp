/*
 * Drives the record list, its edit form, the project section and the meeting summary view as a
 * user would, and checks both what they show and what reaches the database. Tests insert records
 * or summaries, build a widget on the fixture's store and, where it loads by itself, wait with
 * spinUntil before reading it. Actions travel back through the store and finish later, so their
 * effect is polled with stored() or seen in a reloaded list. Widgets replaced by a reload may
 * linger hidden under the same object name, so the lookups here weigh visibility as well as the
 * name.
 */
#include "DecisionsFixture.h"

#include "Features/Decisions/MeetingSummaryView.h"
#include "Features/Decisions/ProjectRecordsSection.h"
#include "Features/Decisions/RecordAccessibility.h"
#include "Features/Decisions/RecordEditForm.h"
#include "Features/Decisions/RecordGroups.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QAccessible>

namespace {

// Helpers for reading widgets by object name and lists by record id. Visibility is asked with
// isVisibleTo(), which tells whether a widget would show if its container did, so most tests need
// not put a window on the screen.
class ReviewViewsTest : public DecisionsFixture {
protected:
    // Prefers a visible widget of that name and falls back to the first hidden one, so a caller
    // can still assert that a widget exists but is hidden. The result is null when there is none
    // of that name at all, and most callers use it unchecked.
    template <typename T>
    static T* child(QWidget* in, const QString& name)
    {
        T* hidden = nullptr;
        for (auto* widget : in->findChildren<T*>(name)) {
            if (widget->isVisibleTo(in))
                return widget;
            // Keeps the first hidden match; later ones do not replace it, while a visible one
            // still ends the search.
            hidden = hidden ? hidden : widget;
        }
        return hidden;
    }
    // The shown label of that name (replaced ones wait hidden for deletion).
    static QString labelText(QWidget* in, const QString& name)
    {
        for (auto* label : in->findChildren<QLabel*>(name))
            if (label->isVisibleTo(in))
                return label->text();
        // An empty string stands both for "no visible label" and for a visible label without text;
        // use shown() or texts() where the difference matters.
        return {};
    }
    // Unlike child(), this answers false both for a hidden widget and for one that was never made,
    // which suits buttons that exist in some states only.
    static bool shown(QWidget* in, const QString& name)
    {
        for (auto* widget : in->findChildren<QWidget*>(name))
            if (widget->isVisibleTo(in))
                return true;
        return false;
    }
    static QStringList menuTexts(RecordGroups* groups, const QString& id)
    {
        QStringList texts;
        for (QAction* action : groups->menu(id)->actions())
            texts << action->text();
        return texts;
    }
    // A text that is not in the menu triggers nothing and reports nothing; the mistake then shows
    // up in the checks that follow the call.
    static void triggerMenu(RecordGroups* groups, const QString& id, const QString& text)
    {
        const auto menu = groups->menu(id);
        for (QAction* action : menu->actions())
            if (action->text() == text)
                action->trigger();
    }
    // The titles of the records a list shows, and its headings, in order.
    static QStringList titles(RecordGroups* groups)
    {
        QStringList shown;
        for (const MeetingRecord& record : groups->shownRecords())
            shown << record.title;
        return shown;
    }
    // Headings are rows of the list model just like records. A list of one record therefore has
    // its heading at row 0 and the record at row 1, which is why tests here use index 1 for the
    // first record.
    static QStringList headings(RecordGroups* groups)
    {
        QStringList shown;
        for (const RecordListItem& item : groups->listModel().rows())
            if (item.isHeading())
                shown << RecordReviewText::groupTitle(*item.heading);
        return shown;
    }
    // Looks at the actions painted on the row itself. The entries of the row's menu are read
    // separately, through menuTexts().
    static bool offers(const RecordRowDelegate::Look& look, RecordGroups::Action action)
    {
        return std::find(look.actions.begin(), look.actions.end(), action) != look.actions.end();
    }
    // A list of `records` alone, as the summary view shows it.
    std::unique_ptr<RecordGroups> list(const std::vector<MeetingRecord>& records, RecordGroups::ShowSource jump = {},
                                       bool showsMeeting = false)
    {
        auto groups = std::make_unique<RecordGroups>(showsMeeting, std::move(jump), store.get());
        groups->setRecords(records);
        return groups;
    }
    // Collects every visible label of that name, where labelText() stops at the first. An empty
    // list is thus a proof that none is shown.
    static QStringList texts(QWidget* in, const QString& name)
    {
        QStringList shown;
        for (auto* label : in->findChildren<QLabel*>(name))
            if (label->isVisibleTo(in))
                shown << label->text();
        return shown;
    }

    // The result is dereferenced without a check, so the id must be that of a stored meeting, such
    // as one returned by meeting().
    Meeting storedMeeting(const QString& id) { return *await(MeetingRepository{db}.find(id)); }
};

// --- Record row

TEST_F(ReviewViewsTest, aRowShowsItsStateTextsAndJumpsToItsSource)
{
    // This record is not inserted into the database: everything checked in this test comes from
    // the list's own copy, and showing the source calls the host's function without the store.
    MeetingRecord record = sampleRecord(RecordKind::actionItem, QStringLiteral("Write tests"), RecordApproval::approved);
    record.status = QStringLiteral("done");
    record.description = QStringLiteral("Cover the store.");
    record.quote = QStringLiteral("let's test it");
    // 3,725,000 ms are 3,725 s: one hour (3,600 s), two minutes (120 s) and 5 s, hence the label
    // "1:02:05" below.
    record.sourceTimeMs = 3725000;
    std::vector<qint64> jumps;
    const auto jump = [&](qint64 ms) { jumps.push_back(ms); };
    auto groups = list({record}, jump);
    // The list is not shown in this test, so it gets its size by hand; the rectangles of the row
    // and its buttons are worked out from it.
    groups->resize(500, 300);
    const RecordRowDelegate::Look look = groups->look(record.id);

    EXPECT_EQ(look.help, QStringLiteral("Approved: project knowledge"));
    EXPECT_TRUE(look.struck);
    EXPECT_EQ(look.description, QStringLiteral("Cover the store."));
    EXPECT_EQ(look.quote, QStringLiteral("“let's test it”"));
    EXPECT_EQ(look.jumpLabel, QStringLiteral("1:02:05"));
    const RecordRowDelegate::Parts parts = groups->parts(record.id);
    // Row 0 is the "Action items" heading, so the record sits at index 1. The tooltips are asked
    // for at the centres of the painted parts, since those are no widgets with tooltips of their
    // own.
    const QRect row = groups->visualRect(groups->listModel().index(1));
    EXPECT_EQ(groups->rowDelegate().toolTipAt(row, groups->listModel().at(1), groups->rowState(1), parts.jump.center()),
              QStringLiteral("Show in transcript"));
    EXPECT_EQ(groups->rowDelegate().toolTipAt(row, groups->listModel().at(1), groups->rowState(1), parts.icon.center()),
              QStringLiteral("Approved: project knowledge"));
    groups->trigger(record.id, RecordGroups::Action::showSource);
    EXPECT_EQ(jumps, std::vector<qint64>{3725000});
    EXPECT_FALSE(offers(look, RecordGroups::Action::approve));
    // A null rectangle means that the button is not laid out at all, so there is no spot left on
    // the row where a click could approve the record a second time.
    EXPECT_TRUE(parts.approve.isNull());
    // "Reopen" stands here because the action item's status is "done". Rejecting and moving back
    // to review are open to an approved record as well.
    EXPECT_EQ(menuTexts(groups.get(), record.id), (QStringList{QStringLiteral("Edit…"), QStringLiteral("Reopen"),
                                                              QStringLiteral("Reject"), QStringLiteral("Move Back to Review")}));
    EXPECT_DOUBLE_EQ(look.opacity, 1.0);

    // No jump: without a source time, or without the host's function.
    record.sourceTimeMs.reset();
    // A quote and a jump function are both there, so the missing time alone takes the link away.
    // The next check turns it round: a time, but an empty function.
    EXPECT_TRUE(list({record}, jump)->look(record.id).jumpLabel.isEmpty());
    record.sourceTimeMs = 1000;
    EXPECT_TRUE(list({record}, {}, true)->look(record.id).jumpLabel.isEmpty());
    // Now the time and the function are present and the quote is gone. The link hangs on the
    // quote, so label, rectangle and action have to disappear together; if one stayed, mouse,
    // keyboard and screen reader would disagree.
    record.quote.reset();
    const auto unquoted = list({record}, jump);
    EXPECT_TRUE(unquoted->look(record.id).quote.isEmpty());
    EXPECT_TRUE(unquoted->look(record.id).jumpLabel.isEmpty());
    EXPECT_TRUE(unquoted->parts(record.id).jump.isNull());
    EXPECT_FALSE(offers(unquoted->look(record.id), RecordGroups::Action::showSource));
}

TEST_F(ReviewViewsTest, aRejectedRowIsFadedAndOffersOnlyEditAndMoveBack)
{
    // Inserted this time, because "Move Back to Review" goes through the store and is checked on
    // the stored record.
    const MeetingRecord record = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use MySQL"), RecordApproval::rejected));
    auto groups = list({record});
    EXPECT_DOUBLE_EQ(groups->look(record.id).opacity, 0.55);
    EXPECT_EQ(groups->look(record.id).help, QStringLiteral("Rejected: never used"));
    // Neither "Reject" nor an approval is offered: a rejected record has to go back to review
    // before it can be approved.
    EXPECT_EQ(menuTexts(groups.get(), record.id), (QStringList{QStringLiteral("Edit…"), QStringLiteral("Move Back to Review")}));

    triggerMenu(groups.get(), record.id, QStringLiteral("Move Back to Review"));
    ASSERT_TRUE(spinUntil([&] { return stored(record.id)->approval == RecordApproval::pending; }));
}

TEST_F(ReviewViewsTest, aPendingRowApprovesAndItsEditFormSavesTrimmedOrNothing)
{
    const MeetingRecord record = insert(sampleRecord(RecordKind::requirement, QStringLiteral("Export"), RecordApproval::pending));
    auto groups = list({record});
    EXPECT_EQ(groups->look(record.id).help, QStringLiteral("Waiting for your review"));
    // Approve and reject are painted on the pending row, so the menu does not repeat them and
    // holds "Edit…" alone.
    EXPECT_EQ(menuTexts(groups.get(), record.id), QStringList{QStringLiteral("Edit…")});
    EXPECT_TRUE(offers(groups->look(record.id), RecordGroups::Action::approve));
    EXPECT_TRUE(offers(groups->look(record.id), RecordGroups::Action::reject));

    // Saving a blank title closes the form and stores nothing.
    triggerMenu(groups.get(), record.id, QStringLiteral("Edit…"));
    ASSERT_EQ(groups->editingID(), record.id);
    ASSERT_NE(groups->editForm(), nullptr);
    EXPECT_TRUE(groups->look(record.id).actions.empty()) << "the actions show beside an open form";
    EXPECT_EQ(groups->editForm()->titleField()->text(), QStringLiteral("Export"));
    // Three spaces are blank once trimmed. That must not wipe the title, so the form closes as if
    // nothing had been typed, and the version count stays at 0 because nothing was written.
    groups->editForm()->titleField()->setText(QStringLiteral("   "));
    groups->editForm()->findChild<QPushButton*>(QStringLiteral("save"))->click();
    // Saving closes the form later, from the event loop, so it is waited for. Cancel further down
    // closes it at once and is checked without waiting.
    ASSERT_TRUE(spinUntil([&] { return !groups->editingID(); }));
    EXPECT_EQ(stored(record.id)->title, QStringLiteral("Export"));
    EXPECT_EQ(versionRaises, 0);

    // Cancel stores nothing either.
    triggerMenu(groups.get(), record.id, QStringLiteral("Edit…"));
    groups->editForm()->titleField()->setText(QStringLiteral("Other"));
    groups->editForm()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    EXPECT_FALSE(groups->editingID());

    triggerMenu(groups.get(), record.id, QStringLiteral("Edit…"));
    // Spaces on both sides: the stored title has to be "CSV export", with the space inside it
    // kept.
    groups->editForm()->titleField()->setText(QStringLiteral("  CSV export "));
    groups->editForm()->descriptionField()->setPlainText(QStringLiteral("All rows"));
    groups->editForm()->findChild<QPushButton*>(QStringLiteral("save"))->click();
    ASSERT_TRUE(spinUntil([&] { return !groups->editingID(); }));
    EXPECT_EQ(stored(record.id)->title, QStringLiteral("CSV export"));
    EXPECT_EQ(stored(record.id)->description, QStringLiteral("All rows"));

    // The list may be gone when its action returns.
    groups->trigger(record.id, RecordGroups::Action::approve);
    // Destroys the list while its approval is still under way. The action must finish without
    // touching the list, and the two waits below show that the record is still approved and handed
    // on.
    groups.reset();
    ASSERT_TRUE(spinUntil([&] { return stored(record.id)->approval == RecordApproval::approved; }));
    ASSERT_TRUE(spinUntil([&] { return synced.size() == 1; }));
}

// The painted buttons answer the mouse as the buttons they look like: a click
// on a pending row's approve button approves it, one on its reject button
// rejects it, and a press released elsewhere does nothing.
TEST_F(ReviewViewsTest, aClickOnAPaintedButtonRunsItsAction)
{
    const MeetingRecord first = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending));
    const MeetingRecord second = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use Qt"), RecordApproval::pending));
    // Both records are decisions and so share one heading; the clicks have to be told apart by
    // row, not by group.
    auto groups = list({first, second});
    groups->resize(500, 300);
    groups->show();
    // The clicks go to positions in the viewport, so the list must be shown and laid out before
    // its button rectangles are read.
    ASSERT_TRUE(spinUntil([&] { return groups->isVisible(); }));

    // Kept for the press and the later click on the same button, since the row does not change in
    // between. The second row's button is asked for afresh after the approval, which may have
    // moved the rows.
    const QPoint approve = groups->parts(first.id).approve.center();
    QTest::mousePress(groups->viewport(), Qt::LeftButton, {}, approve);
    // The release lands on the same row's meta text, still inside the row but outside the button,
    // so it must cancel the press.
    QTest::mouseRelease(groups->viewport(), Qt::LeftButton, {}, groups->parts(first.id).meta.center());
    // Something that must not happen cannot be polled for. The event loop runs for 50 ms, which
    // gives a wrongly started approval time to reach the database before the check.
    spinFor(50ms);
    EXPECT_EQ(stored(first.id)->approval, RecordApproval::pending);

    QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, approve);
    ASSERT_TRUE(spinUntil([&] { return stored(first.id)->approval == RecordApproval::approved; }));
    QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->parts(second.id).reject.center());
    ASSERT_TRUE(spinUntil([&] { return stored(second.id)->approval == RecordApproval::rejected; }));
}

// A screen reader finds each record and its actions by name, each described with
// the record's title, and can press them; the open edit form is in the list too.
TEST_F(ReviewViewsTest, aScreenReaderFindsTheActionsByNameAndPressesThem)
{
    const MeetingRecord pending = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending));
    MeetingRecord approved = sampleRecord(RecordKind::actionItem, QStringLiteral("Call the bank"), RecordApproval::approved);
    approved.quote = QStringLiteral("I will call them");
    // 65,000 ms are 65 s, spoken as "01:05" in the action's description below: under an hour there
    // is no hour part.
    approved.sourceTimeMs = 65000;
    approved = insert(approved);
    std::vector<qint64> jumps;
    auto groups = list({pending, approved}, [&](qint64 ms) { jumps.push_back(ms); });
    groups->resize(500, 300);
    groups->show();

    // The rows and buttons are painted, not widgets, so this interface has to make up the whole
    // tree: list, then headings and records, then the actions of a record.
    QAccessibleInterface* listed = QAccessible::queryAccessibleInterface(groups.get());
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->role(), QAccessible::List);
    ASSERT_EQ(listed->childCount(), 4); // two headings, two records
    QStringList read;
    for (int at = 0; at < listed->childCount(); ++at)
        read << listed->child(at)->text(QAccessible::Name);
    EXPECT_EQ(read, (QStringList{QStringLiteral("Decisions"), QStringLiteral("Use SQLite"), QStringLiteral("Action items"),
                                 QStringLiteral("Call the bank")}));
    EXPECT_EQ(listed->child(0)->role(), QAccessible::Heading);
    QAccessibleInterface* row = listed->child(1);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_TRUE(row->text(QAccessible::Description).startsWith(QStringLiteral("Waiting for your review")));
    // indexOfChild() has to undo child(): assistive technology uses it to tell where an element
    // stands among its siblings.
    EXPECT_EQ(listed->indexOfChild(row), 1);

    struct Named {
        QString name;
        QString description;
    };
    // Reads a row's actions and checks on the way that each is a button whose index leads back to
    // it. It uses EXPECT and not ASSERT, because a fatal assertion cannot be used in a function
    // that returns a value.
    const auto actionsOf = [](QAccessibleInterface* of) {
        std::vector<Named> named;
        for (int at = 0; at < of->childCount(); ++at) {
            QAccessibleInterface* action = of->child(at);
            EXPECT_EQ(action->role(), QAccessible::Button);
            EXPECT_EQ(of->indexOfChild(action), at);
            named.push_back({action->text(QAccessible::Name), action->text(QAccessible::Description)});
        }
        return named;
    };
    const std::vector<Named> pendingActions = actionsOf(row);
    // Approve, reject and the menu. The pending record has neither quote nor source time here, so
    // there is no "Show in transcript" among them.
    ASSERT_EQ(pendingActions.size(), 3u);
    EXPECT_EQ(pendingActions[0].name, QStringLiteral("Approve"));
    EXPECT_EQ(pendingActions[1].name, QStringLiteral("Reject"));
    EXPECT_EQ(pendingActions[2].name, QStringLiteral("More actions"));
    // A row's buttons carry the same names as those of the next row; the title in the description
    // is what tells a listener which record a button belongs to.
    for (const Named& action : pendingActions)
        EXPECT_TRUE(action.description.contains(QStringLiteral("“Use SQLite”"))) << action.description.toStdString();
    // Child 3 is the approved action item: the two headings are at 0 and 2, the decision at 1.
    const std::vector<Named> approvedActions = actionsOf(listed->child(3));
    ASSERT_EQ(approvedActions.size(), 2u);
    EXPECT_EQ(approvedActions[0].name, QStringLiteral("Show in transcript"));
    EXPECT_TRUE(approvedActions[0].description.contains(QStringLiteral("01:05")));
    EXPECT_EQ(approvedActions[1].name, QStringLiteral("More actions"));

    // The jump runs within the press, so it can be checked at once. The approval pressed next goes
    // through the store and has to be waited for.
    listed->child(3)->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(jumps, std::vector<qint64>{65000});
    row->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(spinUntil([&] { return stored(pending.id)->approval == RecordApproval::approved; }));

    // Opening the form adds it after the four rows, as child 4. Its parent must be the list, or a
    // reader that walks up from the form would leave the list's tree.
    groups->runMenuAction(approved.id, RecordReviewText::MenuAction::edit);
    ASSERT_EQ(listed->childCount(), 5);
    EXPECT_EQ(listed->child(4), QAccessible::queryAccessibleInterface(groups->editForm()));
    EXPECT_EQ(listed->child(4)->parent(), listed);
    EXPECT_EQ(listed->child(3)->childCount(), 0) << "the actions of the row being edited are hidden";
}

// The keyboard reaches every action: the arrows move between records and
// through a row's actions, Return presses the action in focus, Delete rejects.
// After an edit is saved with Return, focus is on the row itself, where a
// second Return does nothing.
TEST_F(ReviewViewsTest, theKeyboardReachesEveryActionAndSavingWithReturnLeavesFocusOnTheRow)
{
    const MeetingRecord first = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending));
    const MeetingRecord second = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use Qt"), RecordApproval::pending));
    const MeetingRecord third = insert(sampleRecord(RecordKind::actionItem, QStringLiteral("Call"), RecordApproval::pending));
    // The button ahead of the list gives Tab a place to come from, so that the list receives focus
    // the way it does in a real window. Both widgets belong to the window and are deleted with it.
    QWidget window;
    auto* before = new QPushButton(QStringLiteral("Before"), &window);
    auto* groups = new RecordGroups(false, {}, store.get(), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(groups);
    groups->setRecords({first, second, third});
    window.resize(500, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    // Without an active window QApplication::focusWidget() is null, and press() below sends its
    // keys to that widget.
    ASSERT_TRUE(spinUntil([&] { return window.isActiveWindow(); }));
    before->setFocus();
    ASSERT_TRUE(spinUntil([&] { return before->hasFocus(); }));

    // Keys go to whichever widget has focus at that moment, not straight to the list. If focus
    // were lost along the way, the steps that follow would fail instead of passing unnoticed.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    press(Qt::Key_Tab);
    ASSERT_TRUE(groups->hasFocus());
    EXPECT_EQ(groups->currentID(), first.id) << "focus starts on the first record, not its heading";
    press(Qt::Key_Down);
    EXPECT_EQ(groups->currentID(), second.id);
    press(Qt::Key_Down);
    EXPECT_EQ(groups->currentID(), third.id) << "the heading between is skipped";
    press(Qt::Key_Up);
    EXPECT_EQ(groups->currentID(), second.id);

    // Through the row's actions and back; Return on the row itself does nothing.
    press(Qt::Key_Return);
    // Pressing Return with no action in focus must do nothing; the pause gives a mistaken approval
    // time to be stored before the check.
    spinFor(50ms);
    EXPECT_EQ(stored(second.id)->approval, RecordApproval::pending);
    press(Qt::Key_Right);
    EXPECT_EQ(groups->focusedAction(), RecordGroups::Action::approve);
    // The focused action is no widget, so a reader learns of it from the accessibility interface
    // alone, which has to name the same button as focusedAction().
    QAccessibleInterface* focused = RecordAccessibility::focusedInterface(groups);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(QAccessible::Name), QStringLiteral("Approve"));
    EXPECT_TRUE(focused->state().focused);
    // From approve over reject to the menu button. One more step to the right must stay on the
    // last action and not wrap round to the first, which is what the next press checks.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_EQ(groups->focusedAction(), RecordGroups::Action::more);
    press(Qt::Key_Right);
    EXPECT_EQ(groups->focusedAction(), RecordGroups::Action::more);
    // Two steps left undo the two that counted: more, reject, approve. The third press to the
    // right did not move, so it needs no step back.
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    EXPECT_EQ(groups->focusedAction(), RecordGroups::Action::approve);
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return stored(second.id)->approval == RecordApproval::approved; }));
    press(Qt::Key_Down);
    EXPECT_EQ(groups->focusedAction(), std::nullopt) << "another row starts with focus on itself";
    // Delete rejects the current record straight from the row, without the Reject action being in
    // focus first.
    press(Qt::Key_Delete);
    ASSERT_TRUE(spinUntil([&] { return stored(third.id)->approval == RecordApproval::rejected; }));

    // F2 edits; Return in the title saves and leaves focus on the row.
    press(Qt::Key_Up);
    // From the third record over the second to the first; approved and rejected records remain in
    // this list, so both steps are needed.
    press(Qt::Key_Up);
    ASSERT_EQ(groups->currentID(), first.id);
    press(Qt::Key_F2);
    ASSERT_NE(groups->editForm(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return groups->editForm()->titleField()->hasFocus(); }));
    // The text is typed as keys and not set, so it also shows that the caret stands after the
    // present title when the form opens: "Use SQLite" becomes "Use SQLite everywhere".
    QTest::keyClicks(groups->editForm()->titleField(), QStringLiteral(" everywhere"));
    press(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !groups->editingID(); }));
    EXPECT_EQ(stored(first.id)->title, QStringLiteral("Use SQLite everywhere"));
    // Closing the form removes the widget that had focus. The list itself must take it back, with
    // the same record current and no action chosen, or the next key would go elsewhere or press a
    // button.
    EXPECT_EQ(QApplication::focusWidget(), groups);
    EXPECT_EQ(groups->currentID(), first.id);
    EXPECT_EQ(groups->focusedAction(), std::nullopt);
    press(Qt::Key_Return);
    // Longer than the round trip of a local save should take: an approval set off by the second
    // Return would show up in the stored record by now.
    spinFor(100ms);
    EXPECT_EQ(stored(first.id)->approval, RecordApproval::pending) << "a second Return approved the record";

    // Escape in the form closes it, also with focus back on the row.
    press(Qt::Key_F2);
    ASSERT_NE(groups->editForm(), nullptr);
    // The form's field must have focus before Escape is sent, since press() aims at the focused
    // widget.
    ASSERT_TRUE(spinUntil([&] { return groups->editForm()->titleField()->hasFocus(); }));
    press(Qt::Key_Escape);
    EXPECT_FALSE(groups->editingID());
    EXPECT_EQ(QApplication::focusWidget(), groups);
}

// --- Project decisions and tasks

TEST_F(ReviewViewsTest, theSectionGroupsApprovedRecordsAndCountsThePendingOnes)
{
    ProjectRecordsSection empty(projectID, {}, store.get());
    // The text for a project without records begins with "Decisions,"; waiting for it also waits
    // for the first load. A project that has pending records shows a different text, checked in
    // the next test.
    ASSERT_TRUE(spinUntil([&] { return labelText(&empty, QStringLiteral("recordsEmpty")).startsWith(QStringLiteral("Decisions,")); }));
    EXPECT_FALSE(child<QWidget>(&empty, QStringLiteral("reviewBanner"))->isVisibleTo(&empty));

    const QString meetingID = meeting(1);
    // The action item goes in before the decision, so the order of the headings below cannot come
    // from the order of insertion.
    insert(sampleRecord(RecordKind::actionItem, QStringLiteral("Call the client"), RecordApproval::approved));
    insert(sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::approved));
    MeetingRecord done = sampleRecord(RecordKind::requirement, QStringLiteral("Export"), RecordApproval::approved);
    // An approved record that is done counts as closed: it stays out of the list until the box is
    // ticked.
    done.status = QStringLiteral("done");
    insert(done);
    insert(sampleRecord(RecordKind::decision, QStringLiteral("Never"), RecordApproval::rejected));
    // The one pending record here, and it belongs to a meeting, which gives the "review" button
    // something to open.
    insert(sampleRecord(RecordKind::decision, QStringLiteral("Waiting"), RecordApproval::pending, meetingID));

    QStringList reviewed;
    ProjectRecordsSection section(projectID, [&](const QString& id) { reviewed << id; }, store.get());
    int loads = 0;
    QObject::connect(&section, &ProjectRecordsSection::reloaded, [&] { ++loads; });
    // All five records are loaded, the rejected, the pending and the done one included. What the
    // list shows is chosen from them afterwards, which is why the box can work without a reload.
    ASSERT_TRUE(spinUntil([&] { return section.records().size() == 5; }));
    EXPECT_EQ(labelText(&section, QStringLiteral("bannerText")), QStringLiteral("◌ 1 item from meetings waiting for review"));
    EXPECT_EQ(headings(section.groups()), (QStringList{QStringLiteral("Decisions"), QStringLiteral("Action items")}));
    EXPECT_EQ(titles(section.groups()), (QStringList{QStringLiteral("Use SQLite"), QStringLiteral("Call the client")}));
    EXPECT_FALSE(child<QLabel>(&section, QStringLiteral("recordsEmpty"))->isVisibleTo(&section));

    // The box is a filter only: no reload.
    const int before = loads;
    // The "Requirements" heading appears with its done record, in its fixed place between the
    // other two and not at the end.
    child<QCheckBox>(&section, QStringLiteral("showClosed"))->setChecked(true);
    EXPECT_EQ(headings(section.groups()),
              (QStringList{QStringLiteral("Decisions"), QStringLiteral("Requirements"), QStringLiteral("Action items")}));
    EXPECT_EQ(loads, before);

    // The button passes on the id of the meeting from which the waiting record came, so that the
    // host can open its review.
    child<QPushButton>(&section, QStringLiteral("review"))->click();
    EXPECT_EQ(reviewed, QStringList{meetingID});

    // Approving elsewhere reloads the list through the store's version.
    const MeetingRecord waiting = section.records().front().title == QStringLiteral("Waiting")
                                      ? section.records().front()
                                      : *std::find_if(section.records().begin(), section.records().end(),
                                                      [](const MeetingRecord& r) { return r.title == QStringLiteral("Waiting"); });
    // Approved through the store and not through this section, as another view would do it; the
    // section has to notice by itself.
    await(store->approve(waiting));
    ASSERT_TRUE(spinUntil([&] { return titles(section.groups()).contains(QStringLiteral("Waiting")); }));
    // The banner hangs on the count of pending records, and the last one has just been approved.
    EXPECT_FALSE(child<QWidget>(&section, QStringLiteral("reviewBanner"))->isVisibleTo(&section));
}

TEST_F(ReviewViewsTest, theBannerCountsInThePluralAndReviewsOnlyRecordsOfAMeeting)
{
    // These records are given no meeting. They are counted in the banner all the same, but there
    // is no meeting to open, so the "review" button is hidden.
    for (int i = 0; i < 3; ++i)
        insert(sampleRecord(RecordKind::decision, QStringLiteral("Pending %1").arg(i), RecordApproval::pending));
    MeetingRecord onlyDone = sampleRecord(RecordKind::requirement, QStringLiteral("Shipped"), RecordApproval::approved);
    onlyDone.status = QStringLiteral("done");
    ProjectRecordsSection section(projectID, [](const QString&) {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return section.records().size() == 3; }));
    EXPECT_EQ(labelText(&section, QStringLiteral("bannerText")), QStringLiteral("◌ 3 items from meetings waiting for review"));
    EXPECT_FALSE(child<QPushButton>(&section, QStringLiteral("review"))->isVisibleTo(&section));
    // With pending records in the project, the empty list says that nothing is approved yet and
    // not that the project has no records.
    EXPECT_EQ(labelText(&section, QStringLiteral("recordsEmpty")), QStringLiteral("Nothing approved yet."));
}

// --- Meeting summary view

TEST_F(ReviewViewsTest, withoutSegmentsOrSummaryTheViewOffersAGenerateButtonThatIsDisabled)
{
    // A meeting without segments gives the model nothing to summarize: the button is there but
    // disabled, and there is nothing to copy.
    const QString id = meeting(0);
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    EXPECT_EQ(labelText(&view, QStringLiteral("noSummary")), QStringLiteral("No summary yet"));
    auto* generate = child<QPushButton>(&view, QStringLiteral("generateSummary"));
    ASSERT_NE(generate, nullptr);
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&view, QStringLiteral("copySummary"))->isVisibleTo(&view));
}

TEST_F(ReviewViewsTest, whileARunGoesOnlyItsProgressShowsAndAFailureBringsBackTheEmptyState)
{
    // Four segments are enough to let the run start; with none the button would be disabled and
    // the click would do nothing.
    const QString id = meeting(4);
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    // Two failures are queued because a request answered with a 500 is sent again. The 150 ms on
    // the first keep the run going while the progress is checked.
    server.enqueue(Route::chatCompletions, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down")), 150ms));
    server.enqueue(Route::chatCompletions, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down"))));
    child<QPushButton>(&view, QStringLiteral("generateSummary"))->click();

    // Checked directly after the click without waiting: the progress must show at once, before any
    // answer has come.
    EXPECT_TRUE(child<QProgressBar>(&view, QStringLiteral("progress"))->isVisibleTo(&view));
    EXPECT_EQ(labelText(&view, QStringLiteral("status")), QStringLiteral("Summarizing the meeting…"));
    // Uses texts() because the label of the replaced empty state may still exist, hidden and
    // waiting for deletion.
    EXPECT_TRUE(texts(&view, QStringLiteral("noSummary")).isEmpty());

    // A failed run stays in the store with its message but no longer counts as running; the two
    // conditions together mean "finished with a failure".
    ASSERT_TRUE(spinUntil([&] { return store->run(id) && !store->isRunning(id); }));
    // The view follows the store a little later, so its empty state is waited for separately from
    // the end of the run.
    ASSERT_TRUE(spinUntil([&] { return !texts(&view, QStringLiteral("noSummary")).isEmpty(); }));
    EXPECT_EQ(labelText(&view, QStringLiteral("status")), store->run(id)->message);
    EXPECT_FALSE(child<QProgressBar>(&view, QStringLiteral("progress"))->isVisibleTo(&view));
}

TEST_F(ReviewViewsTest, aSummaryShowsItsBlocksAndItsRecordsForReview)
{
    const QString id = meeting(4);
    MeetingSummary summary;
    summary.overview = QStringLiteral("Plan agreed.");
    summary.topics = {QStringLiteral("Storage"), QStringLiteral("Tests")};
    // A statement is stored with the transcript line it came from; the bullet below shows the text
    // alone, without "L2".
    summary.importantStatements = {{QStringLiteral("L2"), QStringLiteral("SQLite is enough.")}};
    summary.nextSteps = {QStringLiteral("Write tests")};
    // Written straight to the repository, so no model call is involved and the texts on the page
    // are known exactly.
    await(store->repository().saveSummary(id, summary, QStringLiteral("model")));
    MeetingRecord timed = sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending, id);
    timed.sourceTimeMs = 12000;
    timed.quote = QStringLiteral("we agree");
    insert(timed);

    std::vector<qint64> jumps;
    MeetingSummaryView view(storedMeeting(id), [&](qint64 ms) { jumps.push_back(ms); }, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    // Both ends of the status line are compared and the part between them is left open.
    EXPECT_TRUE(labelText(&view, QStringLiteral("status")).startsWith(QStringLiteral("AI draft · ")));
    EXPECT_TRUE(labelText(&view, QStringLiteral("status")).endsWith(QStringLiteral(" · review before relying on it")));
    EXPECT_EQ(labelText(&view, QStringLiteral("topics")), QStringLiteral("Storage · Tests"));
    // Statements and next steps share the object name "bullet" and come in page order. Topics are
    // no bullets: they are joined by " · " in one label.
    EXPECT_EQ(texts(&view, QStringLiteral("bullet")), (QStringList{QStringLiteral("SQLite is enough."), QStringLiteral("Write tests")}));
    // Four blocks: the summary has no unresolved questions, and a part without content leaves no
    // block behind, not even its title.
    QStringList blocks;
    for (auto* block : view.findChildren<QWidget*>(QStringLiteral("summaryBlock")))
        blocks << block->property("title").toString();
    EXPECT_EQ(blocks, (QStringList{QStringLiteral("Overview"), QStringLiteral("Topics"), QStringLiteral("Important statements"),
                                   QStringLiteral("Next steps")}));
    EXPECT_EQ(labelText(&view, QStringLiteral("waiting")), QStringLiteral("1 waiting"));
    // A single waiting record has its own approve button on the row, so the button for all of them
    // appears from two on.
    EXPECT_FALSE(shown(&view, QStringLiteral("approveAll")));

    ASSERT_EQ(view.groups()->shownRecords().size(), 1u);
    view.groups()->trigger(timed.id, RecordGroups::Action::showSource);
    EXPECT_EQ(jumps, std::vector<qint64>{12000});

    // A second pending record brings "Approve All"; it approves both, one version each.
    insert(sampleRecord(RecordKind::actionItem, QStringLiteral("Call"), RecordApproval::pending, id));
    // The record was put into the database behind the open view's back; refresh() is what makes
    // the view load again and find it.
    store->refresh();
    ASSERT_TRUE(spinUntil([&] { return view.groups()->shownRecords().size() == 2; }));
    EXPECT_EQ(labelText(&view, QStringLiteral("waiting")), QStringLiteral("2 waiting"));
    // Set back to 0, so that the count afterwards belongs to "Approve All" alone: two records, two
    // versions.
    versionRaises = 0;
    child<QPushButton>(&view, QStringLiteral("approveAll"))->click();
    // Waits for the label and not for the database, so the view has reloaded before its summary is
    // copied below.
    ASSERT_TRUE(spinUntil([&] { return labelText(&view, QStringLiteral("waiting")) == QStringLiteral("All reviewed"); }));
    EXPECT_EQ(versionRaises, 2);
    EXPECT_FALSE(shown(&view, QStringLiteral("approveAll")));

    view.copySummary();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QStringLiteral("\nDecisions:\n- Use SQLite (Agreed)\n"))) << copied.toStdString();
    // The topics are on the page but not in the copied text.
    EXPECT_FALSE(copied.contains(QStringLiteral("Storage")));
}

TEST_F(ReviewViewsTest, aMeetingWithoutRecordsSaysSo)
{
    const QString id = meeting(4);
    // The overview is the one field filled in; the lists stay empty and no record is inserted for
    // the meeting.
    await(store->repository().saveSummary(id, MeetingSummary{QStringLiteral("Short."), {}, {}, {}, {}, {}},
                                          QStringLiteral("model")));
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    // Zero records also count as nothing waiting, so the header reads "All reviewed" here too. The
    // text below it tells this case from one where records were reviewed.
    EXPECT_EQ(labelText(&view, QStringLiteral("waiting")), QStringLiteral("All reviewed"));
    EXPECT_EQ(labelText(&view, QStringLiteral("noRecords")), QStringLiteral("No decisions, requirements or action items were found."));
}

// --- Rows kept by record id

// A newer decision replaces an approved one: once the approval is through, the
// older decision no longer shows as agreed.
TEST_F(ReviewViewsTest, approvingASupersedingDecisionTakesTheOlderOneOutOfTheCurrentList)
{
    const MeetingRecord older = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use MySQL"), RecordApproval::approved));
    MeetingRecord newer = sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::pending);
    // Sets the link directly, in place of a model answer that names the older decision.
    newer.supersedesID = older.id;
    newer = insert(newer);
    ProjectRecordsSection section(projectID, {}, store.get());
    // The newer decision is pending, so it does not show yet; naming it as a successor must not
    // take the older one out before it is approved.
    ASSERT_TRUE(spinUntil([&] { return titles(section.groups()) == QStringList{QStringLiteral("Use MySQL")}; }));

    await(store->approve(newer));
    // Waits for the new title with contains() and not for the exact list, so that a moment with
    // both decisions would end the wait too; the exact list is checked after the pause.
    ASSERT_TRUE(spinUntil([&] { return titles(section.groups()).contains(QStringLiteral("Use SQLite")); }));
    spinFor(100ms); // no later reload puts it back
    EXPECT_EQ(titles(section.groups()), QStringList{QStringLiteral("Use SQLite")});
    section.setShowClosed(true);
    ASSERT_EQ(section.groups()->shownRecords().size(), 2u);
    // With closed records shown, the superseded decision comes after the current one although it
    // was inserted first.
    EXPECT_EQ(section.groups()->shownRecords().back().id, older.id);
    EXPECT_TRUE(section.groups()->look(older.id).meta.startsWith(QStringLiteral("Superseded")))
        << section.groups()->look(older.id).meta.toStdString();
}

// Text typed into a row's edit form is the user's until "Save" or "Cancel":
// approving another record, or a summary starting elsewhere, reloads the lists
// but keeps the form, its text and its cursor.
TEST_F(ReviewViewsTest, anOpenEditFormKeepsItsTextAndCursorThroughReloads)
{
    const QString meetingID = meeting(4);
    // Two meetings, so that a run can start for one of them while forms are open on the record of
    // the other.
    const QString otherMeeting = meeting(4, QStringLiteral("Other"));
    await(store->repository().saveSummary(meetingID, MeetingSummary{QStringLiteral("Plan."), {}, {}, {}, {}, {}},
                                          QStringLiteral("model")));
    // Approved and tied to the meeting, so that it shows in the section as well as in the summary
    // view and can be edited in both at the same time.
    const MeetingRecord edited = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use SQLite"), RecordApproval::approved, meetingID));
    const MeetingRecord other = insert(sampleRecord(RecordKind::actionItem, QStringLiteral("Call"), RecordApproval::pending, meetingID));

    ProjectRecordsSection section(projectID, {}, store.get());
    MeetingSummaryView view(storedMeeting(meetingID), {}, store.get());
    ASSERT_TRUE(spinUntil([&] {
        // The section lists approved records alone and starts with one; the view lists pending
        // ones too and starts with two.
        return section.groups()->shownRecords().size() == 1 && view.summary() && view.groups()->shownRecords().size() == 2;
    }));
    auto editIn = [&](RecordGroups* groups) {
        groups->runMenuAction(edited.id, RecordReviewText::MenuAction::edit);
        QLineEdit* title = groups->editForm()->titleField();
        title->setText(QStringLiteral("Use SQLite everywhere"));
        // Position 4 is just before "SQLite". Setting a text puts the cursor at its end, so a form
        // that was filled again after a reload would give itself away by 21 instead of 4.
        title->setCursorPosition(4);
        groups->editForm()->descriptionField()->setPlainText(QStringLiteral("Half typed"));
        // A QPointer turns null when its object is deleted. If a reload threw the form away, the
        // checks below see a null pointer and not a dangling one.
        return QPointer<RecordEditForm>(groups->editForm());
    };
    QPointer<RecordEditForm> inSection = editIn(section.groups());
    QPointer<RecordEditForm> inView = editIn(view.groups());

    // Approving the other record reloads both lists.
    int sectionLoads = 0;
    int viewLoads = 0;
    QObject::connect(&section, &ProjectRecordsSection::reloaded, [&] { ++sectionLoads; });
    QObject::connect(&view, &MeetingSummaryView::loaded, [&] { ++viewLoads; });
    await(store->approve(other));
    // Both lists must really have reloaded, or the test would prove nothing. The section now shows
    // two records because the action item has been approved.
    ASSERT_TRUE(spinUntil([&] { return sectionLoads >= 1 && viewLoads >= 1 && section.groups()->shownRecords().size() == 2; }));
    // A summary run starting for another meeting changes the runs.
    server.enqueue(Route::chatCompletions, Answer::json(200, SummaryAnswer{}.body(), 300ms));
    // Started but not awaited: the 300 ms delay of the answer keeps the run going while the forms
    // are checked. It is awaited further down, before the test ends.
    auto running = store->generate(otherMeeting);
    ASSERT_TRUE(spinUntil([&] { return store->isRunning(otherMeeting); }));
    spinFor(50ms);

    for (RecordEditForm* form : {inSection.data(), inView.data()}) {
        ASSERT_NE(form, nullptr) << "the form was made again";
        EXPECT_EQ(form->titleField()->text(), QStringLiteral("Use SQLite everywhere"));
        EXPECT_EQ(form->titleField()->cursorPosition(), 4);
        EXPECT_EQ(form->descriptionField()->toPlainText(), QStringLiteral("Half typed"));
    }
    // The forms must be the same objects and still be the ones the lists hold; equal texts alone
    // could come from copies.
    EXPECT_EQ(section.groups()->editForm(), inSection.data());
    EXPECT_EQ(view.groups()->editForm(), inView.data());
    await(std::move(running));
    // A run that succeeds is removed from the store, unlike a failed one, so this also shows that
    // the other meeting's run went through.
    ASSERT_FALSE(store->run(otherMeeting).has_value());
    // The end of the run is one more change the views hear of, so the forms are checked again
    // after it.
    ASSERT_TRUE(inSection && inView);
    EXPECT_EQ(inSection->titleField()->text(), QStringLiteral("Use SQLite everywhere"));
    EXPECT_EQ(inView->titleField()->text(), QStringLiteral("Use SQLite everywhere"));
}

// Model answers and service messages are shown as the text they are.
TEST_F(ReviewViewsTest, markupInAnswersAndMessagesIsShownAsText)
{
    const QString id = meeting(4);
    // As rich text this would show "Plan" in bold and try to load an image, and the tags would be
    // gone. The comparisons below hold only if the tags appear as characters.
    const QString markup = QStringLiteral("<b>Plan</b> <img src=\"/tmp/x.png\">");
    // The same markup is the overview and the one next step, so the first "bullet" label found is
    // that step.
    await(store->repository().saveSummary(id, MeetingSummary{markup, {}, {}, {}, {}, {markup}}, QStringLiteral("model")));
    MeetingRecord record = sampleRecord(RecordKind::decision, markup, RecordApproval::pending, id);
    record.description = QStringLiteral("<i>why</i>");
    insert(record);
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.groups()->shownRecords().size() == 1; }));
    EXPECT_EQ(ShownText::of(child<QLabel>(&view, QStringLiteral("overview"))), markup);
    EXPECT_EQ(ShownText::of(child<QLabel>(&view, QStringLiteral("bullet"))), markup);
    // Rows are drawn as plain text: what is drawn and read out is the text itself.
    const QString recordID = view.groups()->shownRecords().front().id;
    EXPECT_EQ(view.groups()->look(recordID).title, markup);
    EXPECT_EQ(view.groups()->look(recordID).description, QStringLiteral("<i>why</i>"));
    // Child 0 is the heading, child 1 the record.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view.groups())->child(1)->text(QAccessible::Name), markup);

    // A failed run's message, say an error body with a link.
    const QString failing = meeting(4);
    // The view is made before the run, so the message reaches a status label that is already on
    // the page.
    MeetingSummaryView failed(storedMeeting(failing), {}, store.get());
    server.enqueue(Route::chatCompletions,
                   Answer::json(400, FakeOpenAIServer::error(QStringLiteral("See <a href=\"https://x\">here</a>"))));
    await(store->generate(failing));
    // Waits for the raw tag in the label's text, then compares what is shown with the message as a
    // whole. A label that took it for HTML would show the word "here" alone as a link.
    ASSERT_TRUE(spinUntil([&] { return labelText(&failed, QStringLiteral("status")).contains(QStringLiteral("<a href")); }));
    EXPECT_EQ(ShownText::of(child<QLabel>(&failed, QStringLiteral("status"))), store->run(failing)->message);

    ProjectRecordsSection section(projectID, {}, store.get());
    // In the text of a check box Qt reads "&" as the mark of a shortcut letter. It has to show as
    // a character here and must not create a shortcut, which the next check covers.
    EXPECT_EQ(ShownText::of(child<QCheckBox>(&section, QStringLiteral("showClosed"))), QStringLiteral("Show done & superseded"));
    EXPECT_FALSE(ShownText::hasMnemonic(child<QCheckBox>(&section, QStringLiteral("showClosed"))->text()));
}

// Long statements, questions and steps wrap at the view's width, each line
// under the one before beside its bullet: nothing runs past the right edge, no
// line is cut off, and the page never scrolls sideways.
TEST_F(ReviewViewsTest, longBulletsWrapWithinTheViewsWidth)
{
    const QString id = meeting(4);
    MeetingSummary summary;
    summary.overview = QStringLiteral("Plan agreed.");
    // One statement of ordinary words and one address without a single space: the second can wrap
    // only if the label may break inside it.
    summary.importantStatements = {
        {QStringLiteral("L3"), QStringLiteral("The dashboard shows the late invoices first, then the ones due this week, "
                                              "and the dashboard keeps the customer's own order for all the rest.")},
        {QStringLiteral("L4"), QStringLiteral("https://billing.example.com/reports/late-invoices/2026/december/week-51/"
                                              "by-customer-and-region")}};
    summary.unresolvedQuestions = {QStringLiteral("Who owns the retries once the queue is live in every region, and "
                                                  "who answers the customers whose mails were late for days?")};
    summary.nextSteps = {QStringLiteral("Write the consumer of the queue and its tests before the spring release.")};
    await(store->repository().saveSummary(id, summary, QStringLiteral("model")));
    // Thirty records make the page much taller than its window, so a vertical scroll bar may take
    // part of the width. Kinds rotate by i % 3 and approvals alternate by i % 2: record 4 has the
    // second kind, is approved and lies at 60,000 + 4,000 ms, which is 64 s.
    for (int i = 0; i < 30; ++i) {
        MeetingRecord record = sampleRecord(RecordReviewText::groupOrder[i % 3],
                                            QStringLiteral("Record %1: send the invoice mails through the queue before "
                                                           "the spring release").arg(i),
                                            i % 2 ? RecordApproval::pending : RecordApproval::approved, id);
        record.quote = QStringLiteral("we send them at night and the queue takes them in the morning");
        record.sourceTimeMs = 60000 + i * 1000;
        insert(record);
    }

    MeetingSummaryView view(storedMeeting(id), [](qint64) {}, store.get());
    // Narrow enough that all four bullet texts are longer than one line; the check that each one
    // wraps depends on that.
    view.resize(420, 700);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded() && view.summary(); }));
    // Wrapped labels get their height only after their width is known, so the layout needs a few
    // more turns of the event loop before it is measured.
    spinFor(100ms);
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A maximum of 0 means that the content is no wider than the viewport, whether or not the
    // scroll bar itself is shown.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the summary scrolls sideways";
    const QRect visible = scroll->viewport()->rect();
    const QStringList bullets = texts(&view, QStringLiteral("bullet"));
    // Two statements, one question and one next step.
    ASSERT_EQ(bullets.size(), 4);
    for (auto* bullet : view.findChildren<QLabel*>(QStringLiteral("bullet"))) {
        if (!bullet->isVisibleTo(&view))
            continue;
        // The label's position is mapped into the viewport, so that its right edge and the visible
        // edge are in the same coordinates whatever widgets lie between them.
        const QRect placed(bullet->mapTo(scroll->viewport(), QPoint()), bullet->size());
        EXPECT_LE(placed.right(), visible.right()) << bullet->text().toStdString() << " runs past the right edge";
        // heightForWidth() tells how much height the wrapped text needs at the width the label
        // got; less than that would hide its last lines.
        EXPECT_GE(bullet->height(), bullet->heightForWidth(bullet->width())) << bullet->text().toStdString() << " is cut";
        // Taller than a single line of its font, which shows that the text did break and is not
        // one long line clipped at the edge.
        EXPECT_GT(bullet->height(), bullet->fontMetrics().height()) << bullet->text().toStdString() << " does not wrap";
    }
}

// A word longer than a whole line (a file name, a path) anywhere in the summary
// or its records never makes the page wider than its view: every other text
// still wraps at the visible edge, and the header's buttons stay in sight.
TEST_F(ReviewViewsTest, aWordLongerThanTheLineNeverWidensThePage)
{
    constexpr int viewWidth = 480;
    // Measured, not assumed: about twice the view's width, with no break in it.
    QString longWord = QStringLiteral("late_invoices");
    // Adds pieces until the word is at least 960 pixels wide in the application's font, twice the
    // view's 480, so the test holds for any font on the machine.
    while (QFontMetrics(QApplication::font()).horizontalAdvance(longWord) < 2 * viewWidth)
        longWord += QStringLiteral("_by_customer");
    const QString sentence = QStringLiteral("The dashboard shows the late invoices first, then the ones due this week, "
                                            "and the dashboard keeps the customer's own order for all the rest.");
    // The long word stands in the middle of a sentence: the words around it still have to wrap as
    // usual.
    const QString withWord = QStringLiteral("Attach %1 to the report they release every Monday.").arg(longWord);

    // One pass for each place a text can come from, with the long word in that place alone, so a
    // failure points to the widget that let the page grow.
    enum class Place { overview, topic, statement, question, step, recordTitle };
    for (const Place place : {Place::overview, Place::topic, Place::statement, Place::question, Place::step,
                              Place::recordTitle}) {
        // Adds the number of the place to each failure message of the pass, from 0 for the
        // overview to 5 for the record title.
        SCOPED_TRACE(int(place));
        // A new meeting in every pass, because the records of earlier passes stay in the database
        // and would otherwise add to this one's.
        const QString id = meeting(4);
        MeetingSummary summary;
        summary.overview = place == Place::overview ? withWord : QStringLiteral("Plan agreed.");
        // A topic is the bare word without a sentence round it, the hardest case for a label that
        // joins its topics into one line.
        summary.topics = {QStringLiteral("Invoices"), place == Place::topic ? longWord : QStringLiteral("Queue")};
        summary.importantStatements = {{QStringLiteral("L1"), sentence},
                                       {QStringLiteral("L2"), place == Place::statement ? withWord : sentence}};
        summary.unresolvedQuestions = {place == Place::question ? withWord : sentence};
        summary.nextSteps = {place == Place::step ? withWord : sentence};
        await(store->repository().saveSummary(id, summary, QStringLiteral("model")));
        // One record of each kind; in the last pass the middle one carries the long title and its
        // neighbours stay short.
        for (int i = 0; i < 3; ++i)
            insert(sampleRecord(RecordReviewText::groupOrder[i],
                                place == Place::recordTitle && i == 1 ? withWord : QStringLiteral("Send the mails"),
                                RecordApproval::pending, id));

        MeetingSummaryView view(storedMeeting(id), [](qint64) {}, store.get());
        view.resize(viewWidth, 700);
        view.show();
        ASSERT_TRUE(spinUntil([&] { return view.isLoaded() && view.summary(); }));
        spinFor(100ms);
        auto* scroll = view.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the summary scrolls sideways";
        // Stricter than the scroll bar check: the page must be exactly as wide as the viewport,
        // neither wider nor narrower.
        EXPECT_EQ(scroll->widget()->width(), scroll->viewport()->width());
        const QRect visible = scroll->viewport()->rect();
        int bullets = 0;
        for (auto* shown : view.findChildren<QWidget*>()) {
            // Goes over all visible labels and buttons, those of the header included. Record rows
            // are painted and have no such widgets, so for a long record title the width checks
            // above do the work.
            if (!shown->isVisibleTo(&view) || !(qobject_cast<QLabel*>(shown) || qobject_cast<QPushButton*>(shown)))
                continue;
            const QRect placed(shown->mapTo(scroll->viewport(), QPoint()), shown->size());
            EXPECT_LE(placed.right(), visible.right()) << shown->objectName().toStdString() << " runs past the edge";
            auto* label = qobject_cast<QLabel*>(shown);
            // Height is checked on the bullets that hold the plain sentence. The bullet with the
            // long word is left out, since this part is about the other texts still wrapping next
            // to it.
            if (!label || label->objectName() != QLatin1String("bullet") || label->text() != sentence)
                continue;
            ++bullets;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "a statement is cut";
            EXPECT_GT(label->height(), label->fontMetrics().height()) << "a statement does not wrap";
        }
        // The sentence appears four times: two statements, a question and a step. When the long
        // word takes one of these places three are left, so fewer than three means that a bullet
        // was missed.
        EXPECT_GE(bullets, 3);
    }
}

// "No summary yet": its whole explanation is readable, and a failed run shows
// its warning symbol.
TEST_F(ReviewViewsTest, theEmptyStateShowsItsWholeExplanationAndAFailureItsSymbol)
{
    const QString id = meeting(4);
    MeetingSummaryView view(storedMeeting(id), {}, store.get());
    view.resize(520, 600);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    auto* explanation = child<QLabel>(&view, QStringLiteral("emptyExplanation"));
    // heightForWidth() says something useful only for a real width, so the label must be shown and
    // laid out first.
    ASSERT_TRUE(spinUntil([&] { return explanation->isVisible() && explanation->width() > 0; }));
    spinFor(50ms);
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()))
        << "the explanation is cut off at " << explanation->width() << " wide";
    // The explanation is kept to a column of at most 380 pixels although the view is 520 wide,
    // which makes it wrap and its height worth checking.
    EXPECT_LE(explanation->width(), 380);
    auto* symbol = child<QLabel>(&view, QStringLiteral("emptySymbol"));
    ASSERT_NE(symbol->pixmap().isNull(), true);

    // One answer for the first request and one for its repetition, as in the test of a failing run
    // above.
    server.enqueue(Route::chatCompletions, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down"))));
    server.enqueue(Route::chatCompletions, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down"))));
    // A failed run does not make the await fail; the failure is kept in the store's run for the
    // meeting, which the next line looks for.
    await(store->generate(id));
    ASSERT_TRUE(store->run(id).has_value());
    auto* warning = child<QLabel>(&view, QStringLiteral("statusIcon"));
    EXPECT_TRUE(warning->isVisible());
    // A pixmap does not tell which symbol it shows, so the name is read from the label's property;
    // the check after it makes sure that something was really drawn.
    EXPECT_EQ(warning->property("symbol").toString(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_FALSE(warning->pixmap().isNull());
}

} // namespace
