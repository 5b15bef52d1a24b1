/*
 * Drives the transcript view with recognition events and checks what the user gets: placeholder
 * text, automatic scrolling, the row menu, hover buttons, what a screen reader hears and the
 * switch between compact and expanded. Events go into a TranscriptAssembler, whose returned change
 * is handed to the view; the tests then read the view, its model and its list. The fixture does
 * not show the view, so tests about geometry, hover or scrolling show it themselves and run the
 * event loop first. Rows depend on merging: a same-speaker final joins an open line, while a
 * closed line or another speaker starts a new one.
 */
#include "UI/Windows/TranscriptView.h"

#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptListView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimeZone>
#include <gtest/gtest.h>

using State = MeetingSessionController::State;

namespace {

// A transcript changed in place and announced to the view, as the session does.
struct ShownTranscript {
    // Declared before the view, which is given its address, so the transcript is destroyed last.
    TranscriptAssembler transcript;
    TranscriptView view;

    // limit caps the rows to the newest ones, for example 3 for the compact form; without a value
    // every line has a row. headers turns the speaker headers on or off.
    explicit ShownTranscript(std::optional<int> limit = std::nullopt, bool headers = true)
        : view(limit, headers)
    {
        view.setTranscript(&transcript);
        view.resize(400, 300);
    }

    // Applies one recognition result and passes the resulting change straight to the view. Both
    // steps are needed: changing the transcript alone would leave the view without its
    // announcement. The defaults describe remote speaker 0 with the utterance left open, so a
    // later final or interim can join the line.
    void apply(const QString& text, bool isFinal, AudioChannel channel = AudioChannel::remote,
               std::optional<int> speaker = 0, bool endOfUtterance = false)
    {
        TranscriptionEvent event;
        event.text = text;
        event.isFinal = isFinal;
        event.channel = channel;
        event.speaker = channel == AudioChannel::me ? std::nullopt : speaker;
        event.isEndOfUtterance = endOfUtterance;
        // The fixed time gives every line the same time text, which the screen reader test relies
        // on when it reuses row 0's time for the other rows.
        const auto change = transcript.apply(event, QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc()));
        view.transcriptChanged({change, false});
    }
};

// Separators appear as "-", so a comparison also checks where they stand and keeps list positions
// equal to action positions.
QStringList titles(QMenu& menu)
{
    QStringList result;
    for (QAction* action : menu.actions())
        result << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
}

} // namespace

TEST(TranscriptView, PlaceholderTellsTheStateWhileNothingIsShown)
{
    const std::pair<State, const char*> cases[] = {
        {State::idle(), "Press Start when your meeting begins."},
        {State::starting(), "Connecting…"},
        {State::running(), "Listening…"},
        {State::paused(), "Paused — nothing is being captured."},
        {State::reconnecting(1), "Press Start when your meeting begins."},
        {State::reconnecting(4), "Press Start when your meeting begins."},
        {State::stopping(), "Press Start when your meeting begins."},
        {State::failed("The speech service refused the key."), "Press Start when your meeting begins."},
    };
    ShownTranscript shown;
    for (const auto& [state, text] : cases) {
        shown.view.setSessionState(state);
        EXPECT_EQ(shown.view.shownPlaceholder(), QString::fromUtf8(text));
    }
}

TEST(TranscriptView, TheFirstInterimRemovesThePlaceholder)
{
    ShownTranscript shown;
    shown.view.setSessionState(State::running());
    EXPECT_EQ(shown.view.shownPlaceholder(), QString::fromUtf8("Listening…"));
    shown.apply("hel", false);
    EXPECT_EQ(shown.view.shownPlaceholder(), "");
    // An empty interim withdraws the unfinished text. With no lines either, nothing is left to
    // show and the running state's placeholder returns.
    shown.apply("", false);
    EXPECT_EQ(shown.view.shownPlaceholder(), QString::fromUtf8("Listening…"));
    shown.apply("mine", false, AudioChannel::me);
    EXPECT_EQ(shown.view.shownPlaceholder(), "");

    // Paused with lines: the lines, no placeholder.
    ShownTranscript paused;
    paused.apply("Stored line", true);
    paused.view.setSessionState(State::paused());
    EXPECT_EQ(paused.view.shownPlaceholder(), "");
}

TEST(TranscriptView, ScrollsOnEachOfTheFourChangesButNotOnOthers)
{
    ShownTranscript shown;
    shown.apply("before showing", true);
    shown.view.show();
    QApplication::processEvents();
    EXPECT_EQ(shown.view.scrollCount(), 0); // the first scroll is no change

    shown.apply("a line", true, AudioChannel::remote, 1); // a new line
    EXPECT_EQ(shown.view.scrollCount(), 1);
    // Speaker 1 again with the utterance still open, so the text joins the last line; no row is
    // added, yet the view must scroll.
    shown.apply("grows", true, AudioChannel::remote, 1); // the last line's text
    EXPECT_EQ(shown.view.scrollCount(), 2);
    shown.apply("inter", false); // the remote interim
    EXPECT_EQ(shown.view.scrollCount(), 3);
    shown.apply("my", false, AudioChannel::me); // the user's interim
    EXPECT_EQ(shown.view.scrollCount(), 4);
    shown.apply("my", false, AudioChannel::me); // the same text again
    EXPECT_EQ(shown.view.scrollCount(), 4);

    // Compact: the full transcript counts, so a new line scrolls even when the
    // shown lines are as many as before.
    ShownTranscript compact(3, false);
    for (int i = 0; i < 10; ++i)
        compact.apply(QStringLiteral("line %1").arg(i), true, AudioChannel::remote, i, true);
    compact.view.show();
    QApplication::processEvents();
    const int before = compact.view.scrollCount();
    compact.apply("line 10", true, AudioChannel::remote, 11, true);
    EXPECT_EQ(compact.view.scrollCount(), before + 1);
    EXPECT_EQ(compact.view.model()->rowCount(), 3);
    EXPECT_EQ(compact.view.model()->index(2).data().toString(), "line 10");
    EXPECT_EQ(compact.view.list()->rowSpacing(), 6);
}

TEST(TranscriptView, ContextMenuOffersTheLineActionsThenCopyLine)
{
    ShownTranscript shown;
    shown.apply("Can we ship on Friday?", true);
    shown.apply("if the tests", false); // attached to the open remote line

    auto plain = shown.view.rowMenu(0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(titles(*plain), QStringList{"Copy Line"});

    QStringList ran;
    // The callback is asked for a line's actions, and each action later gets the line it runs on.
    // They write to ran by reference, so ran has to live as long as they can be triggered.
    shown.view.setLineActions([&](const TranscriptLine&) {
        return std::vector<TranscriptView::LineAction>{
            {"Explain", [&](const TranscriptLine& line) { ran << "explain " + line.text; }},
            {"Suggest Reply", [&](const TranscriptLine& line) { ran << "reply " + line.text; }},
        };
    });
    auto menu = shown.view.rowMenu(0);
    // The separator is an action too and takes index 2, which puts Copy Line at index 3.
    EXPECT_EQ(titles(*menu), (QStringList{"Explain", "Suggest Reply", "-", "Copy Line"}));
    menu->actions()[0]->trigger();
    EXPECT_EQ(ran, QStringList{"explain Can we ship on Friday?"});

    // Only the line's own text is copied, not the interim drawn after it.
    menu->actions()[3]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Can we ship on Friday?");

    // The interim rows have no menu.
    shown.apply("", false);
    shown.apply("mine", false, AudioChannel::me);
    EXPECT_FALSE(shown.view.rowMenu(1));
}

TEST(TranscriptView, TheLineUnderThePointerOffersItsActionsAsButtons)
{
    ShownTranscript shown;
    shown.apply("First statement", true, AudioChannel::remote, 0, true);
    shown.apply("Second statement", true, AudioChannel::remote, 1, true);
    shown.view.show();
    QApplication::processEvents();
    QStringList ran;
    // The optional third field is a shorter button title: the hover button reads Reply, while
    // Explain, which has none, uses its full title.
    shown.view.setLineActions([&](const TranscriptLine&) {
        return std::vector<TranscriptView::LineAction>{
            {"Explain", [&](const TranscriptLine& line) { ran << "explain " + line.text; }},
            {"Suggest Reply", [&](const TranscriptLine& line) { ran << "reply " + line.text; }, "Reply"},
        };
    });
    QWidget* buttons = shown.view.hoverActions();
    EXPECT_FALSE(buttons->isVisible());

    QWidget* viewport = shown.view.list()->viewport();
    const QRect second = shown.view.list()->visualRect(shown.view.model()->index(1));
    QMouseEvent move(QEvent::MouseMove, second.center(), viewport->mapToGlobal(second.center()), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers at once, so the buttons can be checked without running the event loop. It
    // goes to the viewport, which receives the mouse events of a Qt scroll area.
    QApplication::sendEvent(viewport, &move);
    ASSERT_TRUE(buttons->isVisible());
    QStringList shownTitles;
    for (auto* button : buttons->findChildren<QPushButton*>())
        shownTitles << button->text();
    EXPECT_EQ(shownTitles, (QStringList{"Explain", "Reply"}));
    // Over the row's top-trailing corner.
    EXPECT_TRUE(second.contains(buttons->geometry().topRight()));

    // findChild looks for the object name, not the visible text, so the button has to carry its
    // short title as its name too.
    buttons->findChild<QPushButton*>("Reply")->click();
    EXPECT_EQ(ran, QStringList{"reply Second statement"});

    // A row whose actions are none shows no buttons; leaving the list hides them.
    shown.view.setLineActions([](const TranscriptLine&) { return std::vector<TranscriptView::LineAction>{}; });
    const QRect first = shown.view.list()->visualRect(shown.view.model()->index(0));
    QMouseEvent other(QEvent::MouseMove, first.center(), viewport->mapToGlobal(first.center()), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &other);
    EXPECT_FALSE(buttons->isVisible());
}

TEST(TranscriptView, AScreenReaderReadsEachRowsSpeakerTimeAndText)
{
    ShownTranscript shown;
    shown.apply("Can we ship on Friday?", true, AudioChannel::remote, 0, true);
    shown.apply("Only if the tests pass.", true, AudioChannel::me, std::nullopt, true);
    shown.apply("Who joined?", true, AudioChannel::remote, std::nullopt, true);
    shown.apply("and the docs", false);             // its own row: the last line is closed
    shown.apply("I think", false, AudioChannel::me); // the user's own interim row
    shown.view.show();
    QApplication::processEvents();

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(shown.view.list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    const QString time = shown.view.model()->index(0).data(TranscriptListModel::TimeRole).toString();
    ASSERT_FALSE(time.isEmpty());
    // Name is the text and description the speaker and time. Speaker numbers count from 0 but are
    // read from 1; a line without a speaker gives only the time, and an interim row has no time.
    const struct {
        const char* name;
        QString description;
    } rows[] = {
        {"Can we ship on Friday?", "Speaker 1, " + time},
        {"Only if the tests pass.", "You, " + time},
        {"Who joined?", time},
        {"and the docs", ""},
        {"I think", "You"},
    };
    ASSERT_EQ(list->childCount(), int(std::size(rows)));
    for (int i = 0; i < int(std::size(rows)); ++i) {
        QAccessibleInterface* row = list->child(i);
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->role(), QAccessible::ListItem) << i;
        EXPECT_EQ(row->text(QAccessible::Name), rows[i].name) << i;
        EXPECT_EQ(row->text(QAccessible::Description), rows[i].description) << i;
        EXPECT_EQ(row->parent(), list) << i;
        EXPECT_EQ(list->indexOfChild(row), i) << i;
        const QRect drawn = shown.view.list()->visualRect(shown.view.model()->index(i));
        EXPECT_EQ(row->rect(), QRect(shown.view.list()->viewport()->mapToGlobal(drawn.topLeft()), drawn.size())) << i;
        // Accessibility works in screen coordinates. The hit test must return the very object
        // child(i) gave, compared by pointer, so each row needs one lasting interface and not a
        // new one per call.
        EXPECT_EQ(list->childAt(row->rect().center().x(), row->rect().center().y()), row) << i;
    }

    // An open line with the remote interim drawn after it: its row reads both.
    ShownTranscript open;
    open.apply("We ship", true, AudioChannel::remote, 0, false);
    open.apply("on Friday", false, AudioChannel::remote, 0);
    open.view.show();
    QApplication::processEvents();
    ASSERT_EQ(open.view.model()->rowCount(), 1) << "the interim is drawn on the open line's row";
    ASSERT_EQ(open.view.model()->index(0).data(TranscriptListModel::AttachedInterimRole).toString(), "on Friday");
    QAccessibleInterface* openList = QAccessible::queryAccessibleInterface(open.view.list());
    ASSERT_NE(openList, nullptr);
    ASSERT_EQ(openList->childCount(), 1);
    EXPECT_EQ(openList->child(0)->text(QAccessible::Name), "We ship on Friday");
    EXPECT_EQ(openList->child(0)->text(QAccessible::Description),
              "Speaker 1, " + open.view.model()->index(0).data(TranscriptListModel::TimeRole).toString());

    // The rows read what is shown now: the interim became a line of its own.
    shown.apply("and the docs too", true, AudioChannel::remote, 1, true);
    // Of the five rows both interims go and one line comes: the final replaces the remote interim,
    // and the empty text removes the user's. That leaves 5 - 2 + 1 = 4, with the new line at index
    // 3.
    shown.apply("", false, AudioChannel::me);
    ASSERT_EQ(list->childCount(), 4);
    EXPECT_EQ(list->child(3)->text(QAccessible::Name), "and the docs too");
    EXPECT_EQ(list->child(3)->text(QAccessible::Description), "Speaker 2, " + time);
}

TEST(TranscriptView, SwitchingFromCompactToExpandedShowsTheNewestLines)
{
    ShownTranscript shown(3, false);
    for (int i = 0; i < 200; ++i)
        shown.apply(QStringLiteral("Line %1 of a long meeting").arg(i), true, AudioChannel::remote, i % 2, true);
    shown.view.show();
    QApplication::processEvents();
    // Growing from 3 rows to 200 and adding headers both change the layout; the event loop runs
    // only after both, and the list still has to end up at the bottom.
    shown.view.setLimit(std::nullopt);
    shown.view.setShowsSpeakerHeaders(true);
    QApplication::processEvents();
    TranscriptListView* list = shown.view.list();
    ASSERT_EQ(shown.view.model()->rowCount(), 200);
    EXPECT_TRUE(list->isAtBottom());
    const QRect last = list->visualRect(shown.view.model()->index(199));
    EXPECT_TRUE(list->viewport()->rect().contains(last));

    // And back: the last three.
    shown.view.setLimit(3);
    QApplication::processEvents();
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(shown.view.model()->index(2))));
}
