/*
 * Drives the assistant column through a caption panel, an assistant controller and the
 * preferences, and checks what the widgets then show. AssistantColumnHost ties these together: a
 * selected line in expanded caption mode brings a highlighted row, a column and a wider panel.
 * Compact mode takes the column and the extra width away but keeps the selection, while closing
 * clears the selection too. The host may be built before or after the panel is shown. The tests
 * flush between a change and its check, so that posted events and deferred deletes have run.
 */
#include "UI/Windows/AssistantColumnHost.h"

#include "Core/Utilities/DiagnosticsLog.h"
#include "Features/AI/AssistantPanelView.h"
#include "Features/AI/SourceCard.h"
#include "UI/Windows/CaptionPanel.h"
#include "UI/Windows/CaptionPanelController.h"
#include "UI/Windows/FloatingCaptionView.h"
#include "UI/Windows/TranscriptListModel.h"

#include "AssistantFixture.h"
#include "support/QtPrinters.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

namespace {

// Adds a caption panel and three caption lines to the assistant fixture. Each test builds the host
// itself, because the order in which host, panel and selection come about is part of what is
// checked.
class AssistantColumnTest : public AssistantFixture {
protected:
    using CaptionMode = AppPreferences::CaptionMode;

    void SetUp() override
    {
        // The base setup has to run first, since the lines below use its preferences and projects.
        AssistantFixture::SetUp();
        preferences->setCaptionMode(CaptionMode::expanded);
        panels = std::make_unique<CaptionPanelController>(*preferences);
        panels->attach({&live, preferences.get(), projects.get(), [] { return std::optional<Project>(); }, [] {}});
    }

    void TearDown() override
    {
        // The host holds on to the panels, the controller and the preferences it was built with,
        // so it goes first, then the panels, and the base fixture's objects last.
        host.reset();
        panels.reset();
        AssistantFixture::TearDown();
    }

    // Shows the panel 500 wide at the left of the screen, with three caption lines.
    void showPanel()
    {
        panels->show();
        CaptionPanel* panel = panels->panel();
        const QRect area = panel->screen()->availableGeometry();
        panel->setGeometry(area.x() + 10, area.y() + 10, 500, 400);
        // Read back after the resize, as the baseline: once the column is gone the panel must
        // return to exactly this geometry, not just to a width of 500.
        narrow = panel->geometry();
        panels->content()->transcript()->setTranscript(&captions);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 3; ++i) {
            TranscriptionEvent event;
            event.text = QStringLiteral("Line %1 of the meeting.").arg(i + 1);
            // Being final and ending its utterance, each event makes a line of its own instead of
            // growing the previous one. The lines start at 0, 3 and 6 seconds.
            event.isFinal = true;
            event.isEndOfUtterance = true;
            event.channel = AudioChannel::remote;
            event.speaker = 0;
            event.startTime = i * 3;
            panels->content()->transcript()->transcriptChanged({captions.apply(event, now.addSecs(i * 3)), false});
        }
        flush();
    }

    static void flush()
    {
        // One round may not be enough, as handling an event can post another or schedule a delete.
        // Deferred deletes are sent by name because processEvents() alone does not run them when
        // no event loop has been entered.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    TranscriptListModel* model() const { return panels->content()->transcript()->model(); }
    // Dereferences without a check, so the row must exist and hold a line; a -1 from rowOf() must
    // not get here.
    TranscriptLine line(int row) const { return *model()->lineAt(row); }
    std::vector<int> highlightedRows() const
    {
        std::vector<int> rows;
        for (int row = 0; row < model()->rowCount(); ++row) {
            if (model()->index(row, 0).data(TranscriptListModel::SelectedRole).toBool())
                rows.push_back(row);
        }
        return rows;
    }
    // The assistant column the caption panel shows now; none when it shows none.
    AssistantPanelView* column() const
    {
        // A column waiting for its deferred delete is still a child of the content and would be
        // found next to its replacement, so the deletes have to run before the search.
        flush();
        AssistantPanelView* found = nullptr;
        for (AssistantPanelView* view : panels->content()->findChildren<AssistantPanelView*>()) {
            EXPECT_EQ(found, nullptr) << "two columns";
            found = view;
        }
        EXPECT_TRUE(!found || found->isVisible());
        return found;
    }
    int rowOf(const QString& id) const
    {
        // A row can lack a line, hence the test before its id is read. An id that no row holds
        // gives -1.
        for (int row = 0; row < model()->rowCount(); ++row) {
            if (model()->lineAt(row) && model()->lineAt(row)->id == id)
                return row;
        }
        return -1;
    }

    // Declaration order matters: live is built with log, and members are destroyed in reverse, so
    // even without TearDown() the host would go before the panels, and the panels before the
    // captions and the session they point to.
    DiagnosticsLog log{folder.filePath(QStringLiteral("Logs"))};
    MeetingSessionController live{std::nullopt, log};
    TranscriptAssembler captions;
    std::unique_ptr<CaptionPanelController> panels;
    std::unique_ptr<AssistantColumnHost> host;
    QRect narrow;
};

TEST_F(AssistantColumnTest, RowsOfferExplainOnlyInEnglishMeetingsAndBothActionsExpandTheCaptions)
{
    const auto titles = [&] {
        QStringList shown;
        // Joins the menu title and the button title. An empty button title falls back to the menu
        // title, so "Explain" reads "Explain/Explain" while the reply action reads "Suggest
        // Reply/Reply".
        for (const TranscriptView::LineAction& action : AssistantColumnHost::lineActions(*controller, *preferences))
            shown << action.title + "/" + (action.buttonTitle.isEmpty() ? action.title : action.buttonTitle);
        return shown;
    };
    EXPECT_EQ(titles(), (QStringList{"Explain/Explain", "Suggest Reply/Reply"}));
    session.setLanguage(MeetingLanguage::bangla);
    EXPECT_EQ(titles(), (QStringList{"Suggest Reply/Reply"}));
    session.setLanguage(MeetingLanguage::english);

    // Starting from compact makes the last check meaningful: only running the action can have
    // brought expanded mode back. The language is English again by now, so front() is Explain.
    preferences->setCaptionMode(AppPreferences::CaptionMode::compact);
    const TranscriptLine line = session.add("Can we ship on Friday?");
    AssistantColumnHost::lineActions(*controller, *preferences).front().run(line);
    EXPECT_EQ(controller->selected()->id, line.id);
    EXPECT_EQ(controller->tab(), AssistantController::Tab::explain);
    EXPECT_EQ(preferences->captionMode(), AppPreferences::CaptionMode::expanded);
}

TEST_F(AssistantColumnTest, TheHostShowsTheColumnAndTheHighlightWhileALineIsSelectedInExpandedMode)
{
    // Built before the panel exists: it joins the panel once it is made.
    host = std::make_unique<AssistantColumnHost>(*panels, *controller, *preferences);
    showPanel();
    EXPECT_EQ(column(), nullptr);
    EXPECT_TRUE(highlightedRows().empty());

    // "Explain" from a row's menu selects the line: its row is the only one
    // highlighted, the column shows beside the transcript, the panel widens.
    const TranscriptLine second = line(rowOf(captions.lines()[1].id));
    std::unique_ptr<QMenu> menu = panels->content()->transcript()->rowMenu(rowOf(second.id));
    ASSERT_NE(menu, nullptr);
    QStringList offered;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            offered << action->text();
    }
    EXPECT_EQ(offered, (QStringList{"Explain", "Suggest Reply", "Copy Line"}));
    // Index 0 counts separators too, but the list checked above starts with Explain, and the
    // host's actions come before the transcript's own Copy Line.
    menu->actions()[0]->trigger();
    flush();
    ASSERT_TRUE(controller->selected());
    EXPECT_EQ(controller->selected()->id, second.id);
    EXPECT_EQ(highlightedRows(), std::vector<int>{rowOf(second.id)});
    // QPointer turns null when its widget is destroyed. That lets the later checks tell a deleted
    // column from a hidden one, which a raw pointer could not.
    QPointer<AssistantPanelView> first = column();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(panels->content()->inputs().lineSelected);
    EXPECT_GT(panels->widenedBy(), 0);
    EXPECT_GT(panels->panel()->width(), 500);

    // Another line moves the highlight and keeps the column.
    const TranscriptLine third = line(rowOf(captions.lines()[2].id));
    controller->suggestReply(third);
    flush();
    EXPECT_EQ(highlightedRows(), std::vector<int>{rowOf(third.id)});
    EXPECT_EQ(column(), first.data());

    // Compact mode removes the column and gives the width back; the line stays selected.
    preferences->setCaptionMode(CaptionMode::compact);
    flush();
    EXPECT_EQ(column(), nullptr);
    EXPECT_EQ(first, nullptr); // the old column is gone, not hidden
    EXPECT_EQ(panels->widenedBy(), 0);
    EXPECT_EQ(panels->panel()->geometry(), narrow);

    // Expanded again: a column built anew, with its cards collapsed.
    preferences->setCaptionMode(CaptionMode::expanded);
    flush();
    AssistantPanelView* again = column();
    ASSERT_NE(again, nullptr);
    EXPECT_GT(panels->widenedBy(), 0);

    // The column's own close button removes it, the highlight and the widening.
    QToolButton* close = again->findChild<QToolButton*>(QStringLiteral("close"));
    ASSERT_NE(close, nullptr);
    close->click();
    flush();
    EXPECT_FALSE(controller->selected());
    EXPECT_EQ(column(), nullptr);
    EXPECT_TRUE(highlightedRows().empty());
    EXPECT_FALSE(panels->content()->inputs().lineSelected);
    EXPECT_EQ(panels->panel()->geometry(), narrow);
}

TEST_F(AssistantColumnTest, AHostBuiltOverAShownPanelWithASelectedLineShowsItAtOnce)
{
    showPanel();
    const TranscriptLine first = line(rowOf(captions.lines()[0].id));
    // The selection is made before the host exists, so no change signal reaches it; the host has
    // to read the current state while it is being built.
    controller->explain(first);
    host = std::make_unique<AssistantColumnHost>(*panels, *controller, *preferences);
    flush();
    EXPECT_EQ(highlightedRows(), std::vector<int>{rowOf(first.id)});
    ASSERT_NE(column(), nullptr);
    EXPECT_GT(panels->widenedBy(), 0);

    // Cards start collapsed in every column the host builds.
    ASSERT_TRUE(waitFor([&] { return controller->knowledge().isLoaded(); }));
    controller->showContext();
    flush();
    QList<SourceCard*> cards = column()->findChildren<SourceCard*>();
    ASSERT_FALSE(cards.empty());
    // Opening a card first gives the check below something to catch: if the column or its card
    // state survived the mode change, this card would still be expanded.
    cards.front()->setExpanded(true);
    preferences->setCaptionMode(CaptionMode::compact);
    flush();
    preferences->setCaptionMode(CaptionMode::expanded);
    flush();
    // The search is repeated because the old pointers belong to the column that compact mode
    // destroyed.
    cards = column()->findChildren<SourceCard*>();
    ASSERT_FALSE(cards.empty());
    for (SourceCard* card : cards)
        EXPECT_FALSE(card->isExpanded());

    // Closes through the controller rather than the column's button; the host must react to the
    // selection going away, whoever cleared it.
    controller->close();
    flush();
    EXPECT_EQ(column(), nullptr);
    EXPECT_TRUE(highlightedRows().empty());
}

} // namespace
