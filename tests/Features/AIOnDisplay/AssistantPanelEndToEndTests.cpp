// The assistant's column in the caption panel as the composition root builds it,
// on the test display (Xvfb and openbox): a live meeting streamed through the fake
// speech service, the real language-model client against the fake OpenAI service,
// the root's migrated database, and a knowledge search that returns a fixed
// context. Rows, buttons and chips are pressed with the real pointer (XTest).
#include "App/AppFixture.h"
#include "Features/AI/AssistantPanelParts.h"
#include "Features/AI/AssistantPanelView.h"
#include "Features/AI/ProjectContextContent.h"
#include "Features/AI/ReplyContent.h"
#include "Features/AI/SourceCard.h"
#include "Intelligence/Models/AssistantResponses.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "UI/Windows/CaptionPanel.h"
#include "UI/Windows/FloatingCaptionView.h"
#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptListView.h"
#include "UI/Windows/TranscriptView.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"
#include "support/XTestClient.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QToolButton>

namespace {

using Tab = AssistantController::Tab;

// Used both for the first source and for the expected chip label, so the two cannot drift apart.
constexpr char documentName[] = "Release plan.md";

// Stands in for the knowledge search with two sources, S1 and S2. The answers below cite S1, while
// the context tab is expected to show a card for each.
RetrievedContext fixedContext()
{
    RetrievedContext context;
    const char* names[] = {documentName, "Payment tracker"};
    const char* texts[] = {"The first version ships on Friday once the payment tests pass.",
                           "Payment tests are due on Thursday afternoon."};
    // The ids count from 1: index 0 becomes chunk-1, doc-1 and source S1.
    for (int i = 0; i < 2; ++i) {
        KnowledgeHit hit;
        hit.chunkID = QStringLiteral("chunk-%1").arg(i + 1);
        hit.documentID = QStringLiteral("doc-%1").arg(i + 1);
        hit.documentName = QString::fromUtf8(names[i]);
        hit.content = QString::fromUtf8(texts[i]);
        hit.sourceKind = DocumentKind::markdown;
        context.sources.push_back({QStringLiteral("S%1").arg(i + 1), hit});
    }
    return context;
}

// Fills each section the panel test looks for, including a conflict, without which there would be
// no "Sources disagree" title to find. The single citation is why exactly one chip is expected.
ExplanationResponse explanation()
{
    ExplanationResponse response;
    response.simpleExplanation = QStringLiteral("They ask whether the first version can ship on Friday.");
    response.technicalMeaning = QStringLiteral("A release date for version one.");
    response.clientIntention = QStringLiteral("They want a commitment to a date.");
    response.projectContext = QStringLiteral("The release plan ships on Friday once the payment tests pass [S1].");
    response.keyTerms = {{QStringLiteral("first version"), QStringLiteral("the first release to customers")}};
    response.clarificationQuestions = {QStringLiteral("Do you mean this Friday?")};
    response.conflicts = {QStringLiteral("The tracker expects the payment tests on Thursday, the plan on Friday.")};
    response.citations = {QStringLiteral("S1")};
    return response;
}

// Three styles, hence the three reply cards the test waits for.
ReplyResponse replies()
{
    ReplyResponse response;
    response.responses = {{SuggestedReply::Style::natural, QStringLiteral("Friday works if the tests pass.")},
                          {SuggestedReply::Style::professional, QStringLiteral("We can commit to Friday.")},
                          {SuggestedReply::Style::clarification, QStringLiteral("Which Friday do you mean?")}};
    response.citations = {QStringLiteral("S1")};
    return response;
}

// Writes a rectangle as "x,y width×height", such as "1379,40 500×480", for failure messages about
// the panel's geometry.
std::string described(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3×%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

const QString banglaText = QString::fromUtf8("তারা জানতে চায় প্রথম সংস্করণ শুক্রবার পাঠানো যাবে কিনা।");

class AssistantPanelOnDisplay : public AppFixture {
protected:
    void SetUp() override
    {
        // The skip must come before the pointer check, which would fail on a platform without an X
        // display. Skipping in SetUp also keeps the test body from running.
        AppFixture::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the X display of the test services";
        ASSERT_TRUE(pointer.isConnected());
    }

    // Builds the root's setup with the outside parts replaced: the client is real but talks to the
    // fake server, and the key and the knowledge are fixed values.
    AppEnvironment::Setup panelSetup()
    {
        AppEnvironment::Setup s = setup();
        s.hotKeyDisplay = QByteArrayLiteral(":9999"); // never take keys from the test display
        // The address is read now and captured by value, so creating a client later does not reach
        // back into the fixture.
        s.assistant.makeLLM = [base = openAI.baseAddress()](const QString& key, const QString& model) {
            return std::make_shared<OpenAIProvider>(model, key, base, OpenAIProvider::Timing{10ms, 20000ms});
        };
        // A fixed key keeps the test away from the keyring.
        s.assistant.readAPIKey = [] { return std::optional<QString>(QStringLiteral("sk-test-panel")); };
        s.assistant.retrieve = [](QString, std::optional<QString>,
                                  std::optional<QString>) -> QCoro::Task<std::optional<RetrievedContext>> {
            co_return fixedContext();
        };
        // The Bangla explanation and the replies take a moment, so their waiting rows show.
        const QByteArray explained = FakeOpenAIServer::completion(QString::fromUtf8(explanation().toJSON()));
        const QByteArray bangla =
            FakeOpenAIServer::completion(QString::fromUtf8(BanglaExplanationResponse{banglaText}.toJSON()));
        const QByteArray replied = FakeOpenAIServer::completion(QString::fromUtf8(replies().toJSON()));
        // The answer is chosen by the schema name in the request, so it does not matter in which
        // order the requests arrive. The prepared bodies are captured by value, because they are
        // locals of this function and the responder outlives it.
        openAI.setResponder(FakeOpenAIServer::Route::chatCompletions, [=](const FakeOpenAIServer::Request& request) {
            using Answer = FakeOpenAIServer::Answer;
            const QString schema = request.schemaName();
            if (schema == QLatin1String("explanation"))
                return Answer::json(200, explained);
            if (schema == QLatin1String("bangla_explanation"))
                return Answer::json(200, bangla, 700ms);
            if (schema == QLatin1String("reply"))
                return Answer::json(200, replied, 700ms);
            // A request kind that was not foreseen gets an error, so it shows up as a failed
            // answer instead of a plausible one.
            return Answer::json(400, FakeOpenAIServer::error(QStringLiteral("unscripted")));
        });
        return s;
    }

    // Sends one result through the fake speech service and waits until it is the transcript's last
    // line, so that successive calls keep their order. The ASSERT leaves just this helper, not the
    // calling test.
    void say(const QString& text, double start)
    {
        server.send(FakeSpeechServer::results(text, true, start, 2, true));
        ASSERT_TRUE(spinUntil([&] {
            const auto& lines = env->session().transcript().lines();
            return !lines.empty() && lines.back().text == text;
        })) << text.toStdString();
    }

    // Runs the event loop for a while, for the window manager and the drawing.
    static void settle(int milliseconds = 300)
    {
        // The condition is never true, so the loop keeps handling events for the full time.
        spinUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
    }

    // The shown widgets of a type (and name) inside `root`.
    template <typename T>
    static std::vector<T*> shown(QWidget* root, const QString& name = {})
    {
        // A null root gives an empty list, so a lookup in a widget that was not found fails in the
        // caller's check and not here.
        std::vector<T*> found;
        if (!root)
            return found;
        for (T* child : root->findChildren<T*>(name)) {
            // isVisible is false when an ancestor is hidden too, so the content of a hidden tab is
            // not counted.
            if (child->isVisible())
                found.push_back(child);
        }
        return found;
    }
    template <typename T>
    static T* one(QWidget* root, const QString& name = {})
    {
        // Returns null for no match and also for several, so a duplicated widget fails a test just
        // as a missing one does.
        const std::vector<T*> found = shown<T>(root, name);
        return found.size() == 1 ? found.front() : nullptr;
    }
    template <typename T>
    static T* waitForOne(QWidget* root, const QString& name = {})
    {
        // Polls while events are handled and keeps the last result; after a timeout it is null,
        // which callers check or pass on to press.
        T* found = nullptr;
        spinUntil([&] { return (found = one<T>(root, name)) != nullptr; });
        return found;
    }

    // Moves the real pointer onto the widget's centre (scrolled into view first)
    // and presses the primary button there.
    ::testing::AssertionResult press(QWidget* widget)
    {
        // Lookups return null when they find nothing, so their result can be passed straight in
        // and is reported as a failed press.
        if (!widget)
            return ::testing::AssertionFailure() << "no widget to press";
        // Stops at the nearest enclosing scroll area. A widget outside any scroll area is pressed
        // where it stands.
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                scroll->ensureWidgetVisible(widget);
                break;
            }
        }
        // Lets the scrolling take effect before the centre is turned into screen coordinates.
        QApplication::processEvents();
        const QPointer<QWidget> target(widget);
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        // Two moves one pixel apart make sure there is a movement onto the centre even if the
        // pointer was resting there already.
        pointer.movePointer(centre.x() - 1, centre.y());
        pointer.movePointer(centre.x(), centre.y());
        if (!spinUntil([&] { return !target || target->underMouse(); }, 3s) || !target)
            return ::testing::AssertionFailure() << "the pointer never reached " << widget->objectName().toStdString();
        pointer.click();
        QApplication::processEvents();
        return ::testing::AssertionSuccess();
    }

    // The colour of one pixel of the screen, as drawn.
    static QRgb pixel(const QPoint& global)
    {
        // Reads the screen instead of rendering the widget, so the check covers what was really
        // drawn. An image that could not be taken counts as 0.
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
        return image.isNull() ? 0 : image.pixel(0, 0);
    }

    // A point in the row's background, left of its text.
    QPoint rowBackground(int row) const
    {
        // The list gives the row's rectangle in viewport coordinates. Three pixels in from its
        // left edge, at mid-height, is the point turned into a screen position.
        TranscriptView* transcript = env->captionPanel().content()->transcript();
        const QRect rect = transcript->list()->visualRect(transcript->model()->index(row, 0));
        return transcript->list()->viewport()->mapToGlobal(QPoint(rect.left() + 3, rect.center().y()));
    }

    // Nothing in the column's scrolling content reaches past its right edge.
    static void nothingCutOff(AssistantPanelView* column, const char* tab)
    {
        // Gives the layout time to finish after a tab change, since positions measured earlier
        // could be out of date.
        settle();
        auto* scroll = column->findChild<QScrollArea*>(QStringLiteral("assistantScroll"));
        ASSERT_NE(scroll, nullptr);
        QWidget* viewport = scroll->viewport();
        // Goes through the visible descendants at any depth, each mapped into the viewport, so a
        // nested label that is too wide is found as well.
        for (QWidget* widget : shown<QWidget>(scroll->widget())) {
            const QRect inViewport(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            // QRect::right() is left + width − 1: a child that fills a 300-pixel viewport from its
            // left edge gives 299 and passes.
            EXPECT_LE(inViewport.right(), viewport->width())
                << tab << ": " << widget->objectName().toStdString() << " " << widget->metaObject()->className();
        }
    }

    // Finds the row with exactly this text and returns -1 if there is none. Rows for which the
    // model has no line are passed over.
    int rowOf(const QString& text) const
    {
        TranscriptListModel* model = env->captionPanel().content()->transcript()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const TranscriptLine* line = model->lineAt(row);
            if (line && line->text == text)
                return row;
        }
        return -1;
    }

    // Asks the model for the selection. Whether it is also drawn is checked separately, by
    // comparing pixels.
    bool rowSelected(int row) const
    {
        TranscriptListModel* model = env->captionPanel().content()->transcript()->model();
        return model->index(row, 0).data(TranscriptListModel::SelectedRole).toBool();
    }

    FakeOpenAIServer openAI;
    XTestClient pointer;
};

// One long scenario, because each step starts from the state the one before has left: a selected
// row, a widened panel, a loaded answer.
TEST_F(AssistantPanelOnDisplay, ExplainWidensThePanelShowsTheAnswersAndClosingNarrowsItBack)
{
    // Prepared before the root is made, so that the panel starts out in expanded mode.
    prepareSetting(QStringLiteral("captions.mode"), QStringLiteral("expanded"));
    makeRoot(panelSetup());
    env->didFinishLaunching();
    env->startMeeting();
    waitForState(State::running());
    const QString question = QStringLiteral("Can we ship the first version by Friday?");
    const QString bengali = QString::fromUtf8("আমরা কি বৃহস্পতিবারের মধ্যে পেমেন্ট টেস্ট শেষ করতে পারব?");
    const QString answer = QStringLiteral("The payment tests still need a day.");
    // The first and last lines are compared later as the selected and the unselected row; the
    // Bangla line between them keeps them from being neighbours.
    say(question, 0);
    say(bengali, 3);
    say(answer, 6);

    // 1. The panel, 500 wide, in expanded mode, on the right half of the screen.
    env->captionPanel().show();
    CaptionPanel* panel = env->captionPanel().panel();
    ASSERT_NE(panel, nullptr);
    FloatingCaptionView* content = env->captionPanel().content();
    ASSERT_NE(content, nullptr);
    const QRect area = panel->screen()->availableGeometry();
    // On a 1920-pixel-wide screen starting at 0, right() is 1919, so the panel begins at x = 1379
    // and its right edge is 1878. Being on the right half matters for the direction in which it
    // grows.
    const QRect start(area.right() - 500 - 40, area.top() + 40, 500, 480);
    panel->setGeometry(start);
    // The window manager applies the geometry in its own time, and later checks compare against
    // this exact rectangle, so the test waits until it holds.
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible() && panel->geometry() == start; })) << described(panel->geometry());
    settle();
    // The column must not exist before a line is chosen, not even as a hidden widget.
    EXPECT_EQ(content->findChild<AssistantPanelView*>(), nullptr);
    const int questionRow = rowOf(question);
    const int otherRow = rowOf(answer);
    // A row that was not found is -1, which would give empty rectangles further down, so the test
    // stops here.
    ASSERT_GE(questionRow, 0);
    ASSERT_GE(rowOf(bengali), 0);
    ASSERT_GE(otherRow, 0);

    // 2. "Explain" on the row under the pointer: the row is highlighted, the panel
    // widens to 830 (as far as the screen allows) and the column is 280–520 wide.
    TranscriptView* transcript = content->transcript();
    const QRect rowRect = transcript->list()->visualRect(transcript->model()->index(questionRow, 0));
    const QPoint overRow = transcript->list()->viewport()->mapToGlobal(rowRect.center());
    // The actions appear on hover, so the pointer has to move onto the row; the first step, one
    // pixel to the left, guarantees a movement.
    pointer.movePointer(overRow.x() - 1, overRow.y());
    pointer.movePointer(overRow.x(), overRow.y());
    ASSERT_TRUE(spinUntil([&] { return transcript->hoverActions()->isVisible(); }, 3s));
    QStringList offered;
    for (QPushButton* button : shown<QPushButton>(transcript->hoverActions()))
        offered << button->text();
    // Compares the whole list, so a missing, additional or reordered button fails.
    EXPECT_EQ(offered, (QStringList{"Explain", "Reply"}));
    ASSERT_TRUE(press(one<QPushButton>(transcript->hoverActions(), QStringLiteral("Explain"))));

    ASSERT_TRUE(spinUntil([&] { return env->assistant().selected().has_value(); }));
    EXPECT_EQ(env->assistant().selected()->text, question);
    EXPECT_EQ(env->assistant().tab(), Tab::explain);
    // 830 is the 500 of the panel plus the column's 330. On a screen just 800 wide the panel is
    // expected to stop at 800.
    const int wide = std::min(830, area.width());
    EXPECT_TRUE(spinUntil([&] { return panel->geometry().width() == wide; })) << described(panel->geometry());
    // With the right edge kept at 1878 in the example above, the left edge moves from 1379 to
    // 1049, which is 330 pixels.
    EXPECT_EQ(panel->geometry().right(), start.right()); // a panel on the right half grows to the left
    AssistantPanelView* column = waitForOne<AssistantPanelView>(content);
    ASSERT_NE(column, nullptr);
    settle();
    EXPECT_GE(column->width(), 280);
    EXPECT_LE(column->width(), 520);
    // On a narrower screen the column may get less than its ideal width, and then just the limits
    // above apply.
    if (wide == 830) {
        EXPECT_EQ(column->width(), 330); // its ideal width, with room for it
    }
    // Both rows are checked, so a highlight on the wrong row or on each of them would fail.
    EXPECT_TRUE(rowSelected(questionRow));
    EXPECT_FALSE(rowSelected(otherRow));
    // The highlight is drawn: the selected row's background differs from another row's.
    EXPECT_NE(pixel(rowBackground(questionRow)), pixel(rowBackground(otherRow)));

    // 3. The explanation with its sections, the disagreeing sources and the chip,
    // which opens "Context".
    ASSERT_TRUE(spinUntil([&] { return env->assistant().explanation().isLoaded(); }, 20s));
    // A second wait after the state is loaded, because the widgets may appear a moment later than
    // the controller's state.
    ASSERT_TRUE(spinUntil([&] { return one<QLabel>(column, QStringLiteral("simpleExplanation")) != nullptr; }));
    EXPECT_EQ(one<QLabel>(column, QStringLiteral("simpleExplanation"))->text(), explanation().simpleExplanation);
    for (const char* section : {"technicalMeaning", "clientIntention", "projectContext", "keyTerms", "questions"})
        EXPECT_NE(one<QWidget>(column, QString::fromLatin1(section)), nullptr) << section;
    QLabel* disagree = one<QLabel>(column, QStringLiteral("conflictsTitle"));
    ASSERT_NE(disagree, nullptr);
    EXPECT_EQ(disagree->text(), "Sources disagree");
    nothingCutOff(column, "explain");
    const std::vector<QPushButton*> chips = shown<QPushButton>(column, QStringLiteral("chip"));
    // The answer cites S1 alone, so there is one chip although two sources were retrieved.
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]->text(), QStringLiteral("S1 ") + QString::fromUtf8(documentName));
    ASSERT_TRUE(press(chips[0]));
    // The press on the chip must change the controller's tab first; the content and the checked
    // segment are then expected to follow it.
    ASSERT_TRUE(spinUntil([&] { return env->assistant().tab() == Tab::context; }));
    ASSERT_NE(waitForOne<ProjectContextContent>(column), nullptr);
    // This tab shows what was retrieved and not what was cited, hence two cards.
    EXPECT_EQ(shown<SourceCard>(column).size(), 2u);
    nothingCutOff(column, "context");
    QToolButton* contextSegment = waitForOne<QToolButton>(column, QStringLiteral("Context"));
    ASSERT_NE(contextSegment, nullptr);
    EXPECT_TRUE(contextSegment->isChecked());

    // 4. Back on "Explain", the Bangla button: its waiting row, then the Bangla box.
    ASSERT_TRUE(press(waitForOne<QToolButton>(column, QStringLiteral("Explain"))));
    ASSERT_TRUE(spinUntil([&] { return env->assistant().tab() == Tab::explain; }));
    ASSERT_TRUE(press(waitForOne<QPushButton>(column, QStringLiteral("explainInBangla"))));
    // The scripted answer is delayed by 700 ms, which leaves time to find this row before the text
    // replaces it.
    LoadingRow* waiting = waitForOne<LoadingRow>(column);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->text(), QString::fromUtf8("বাংলায় ব্যাখ্যা তৈরি হচ্ছে…"));
    QLabel* bangla = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (bangla = one<QLabel>(column, QStringLiteral("banglaText"))) != nullptr; }, 20s));
    EXPECT_EQ(bangla->text(), banglaText);
    nothingCutOff(column, "explain with Bangla");
    // The waiting row must be gone once the text is there, not remain beside it.
    EXPECT_TRUE(shown<LoadingRow>(column).empty());

    // 5. The reply tab: "Shorter" is disabled while the replies load, then three cards.
    ASSERT_TRUE(press(waitForOne<QToolButton>(column, QStringLiteral("Reply"))));
    ASSERT_TRUE(spinUntil([&] { return env->assistant().tab() == Tab::reply; }));
    ReplyContent* replyTab = waitForOne<ReplyContent>(column);
    ASSERT_NE(replyTab, nullptr);
    // Opening the tab is enough to start the replies; nothing else was pressed. The delayed answer
    // keeps them loading long enough for the next checks.
    ASSERT_TRUE(spinUntil([&] { return env->assistant().replies().isLoading(); }));
    QPushButton* shorter = waitForOne<QPushButton>(column, QStringLiteral("Shorter"));
    ASSERT_NE(shorter, nullptr);
    EXPECT_FALSE(shorter->isEnabled());
    EXPECT_EQ(waitForOne<LoadingRow>(column)->text(), "Writing replies…");
    ASSERT_TRUE(spinUntil([&] { return shown<QFrame>(column, QStringLiteral("replyCard")).size() == 3; }, 20s));
    // Looked up again after each change of state, so the test does not rely on the same button
    // object surviving the update.
    shorter = one<QPushButton>(column, QStringLiteral("Shorter"));
    ASSERT_NE(shorter, nullptr);
    EXPECT_TRUE(shorter->isEnabled());
    nothingCutOff(column, "reply");
    // An adjustment starts a new request, so the loading state and the disabled button must come
    // back before the replies load a second time.
    ASSERT_TRUE(press(shorter));
    ASSERT_TRUE(spinUntil([&] { return env->assistant().replies().isLoading(); }));
    shorter = waitForOne<QPushButton>(column, QStringLiteral("Shorter"));
    ASSERT_NE(shorter, nullptr);
    EXPECT_FALSE(shorter->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return env->assistant().replies().isLoaded(); }, 20s));

    // 6. Closing the column narrows the panel back and drops the highlight.
    ASSERT_TRUE(press(waitForOne<QToolButton>(column, QStringLiteral("close"))));
    ASSERT_TRUE(spinUntil([&] { return !env->assistant().selected().has_value(); }));
    // Compares the full rectangle and not the width alone: the left edge, which had moved
    // outwards, must return to its old place.
    EXPECT_TRUE(spinUntil([&] { return panel->geometry() == start; })) << described(panel->geometry());
    // findChild sees hidden widgets too, so the column has to be removed and not merely hidden.
    EXPECT_TRUE(spinUntil([&] { return content->findChild<AssistantPanelView*>() == nullptr; }));
    EXPECT_FALSE(rowSelected(questionRow));
    settle();
    // The counterpart of the pixel check in step 2: with nothing selected, the two rows must have
    // the same background again. The pause before it leaves time for repainting.
    EXPECT_EQ(pixel(rowBackground(questionRow)), pixel(rowBackground(otherRow)));
}

} // namespace
