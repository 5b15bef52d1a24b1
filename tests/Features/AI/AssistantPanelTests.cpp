/*
 * Checks what the assistant panel shows for the states of its controller, in two layers. The
 * AssistantLook tests call plain functions that turn a phase, language, fact or source into a row
 * kind, text or symbol, without widgets. Most of the panel tests build real widgets over the
 * fixture's controller: they script the answers and the knowledge, start an action, wait for the
 * controller's phase, then look widgets up by type or object name. The lookups flush pending
 * events first, so they see the panel after its queued reactions.
 */
#include "Features/AI/AssistantLook.h"
#include "Features/AI/AssistantPanelParts.h"
#include "Features/AI/AssistantPanelView.h"
#include "Features/AI/ExplainContent.h"
#include "Features/AI/ProjectContextContent.h"
#include "Features/AI/ReplyContent.h"
#include "Features/AI/SourceCard.h"

#include "AssistantFixture.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <set>

namespace {

using Tab = AssistantController::Tab;
namespace Look = AssistantLook;

// --- What each phase shows

TEST(AssistantLook, SegmentsFollowTheMeetingLanguage)
{
    using Segment = Look::Segment;
    // The order of this list is what the panel's buttons follow, and chosenSegment returns an
    // index into it.
    EXPECT_EQ(Look::segments(MeetingLanguage::english),
              (std::vector<Segment>{{"Explain", Tab::explain}, {"Reply", Tab::reply}, {"Context", Tab::context}}));
    EXPECT_EQ(Look::segments(MeetingLanguage::bangla),
              (std::vector<Segment>{{"Reply (বাংলা)", Tab::reply}, {"Context", Tab::context}}));
    // The index depends on the language: context is third in the English list, but index 1 in the
    // Bangla one, which has no explain segment.
    EXPECT_EQ(Look::chosenSegment(Tab::reply, MeetingLanguage::english), 1);
    EXPECT_EQ(Look::chosenSegment(Tab::context, MeetingLanguage::bangla), 1);
    // The explain tab of a Bangla meeting has no segment.
    EXPECT_EQ(Look::chosenSegment(Tab::explain, MeetingLanguage::bangla), std::nullopt);
}

TEST(AssistantLook, EveryResultFollowsOneRule)
{
    // Loaded gives content, even when the result is empty, and failed gives the failure row. Idle
    // shares the waiting row with loading, so a run that has not started yet looks like one in
    // progress.
    EXPECT_EQ(Look::row(RepliesPhase::loaded({})), Look::Row::content);
    EXPECT_EQ(Look::row(RepliesPhase::failed("x")), Look::Row::failure);
    EXPECT_EQ(Look::row(RepliesPhase::loading()), Look::Row::waiting);
    EXPECT_EQ(Look::row(RepliesPhase::idle()), Look::Row::waiting);

    // The Bangla section is the one exception: idle shows its button.
    const std::pair<BanglaPhase, Look::BanglaSection> bangla[] = {
        {BanglaPhase::idle(), Look::BanglaSection::button},
        {BanglaPhase::loading(), Look::BanglaSection::waiting},
        {BanglaPhase::failed("x"), Look::BanglaSection::failure},
        {BanglaPhase::loaded("তারা"), Look::BanglaSection::text},
    };
    for (const auto& [phase, section] : bangla)
        EXPECT_EQ(Look::banglaSection(phase), section);

    // The panel tests below compare the loading rows with these same texts, so a change of wording
    // has to be made in both places.
    EXPECT_EQ(Look::writingRepliesText(MeetingLanguage::english), "Writing replies…");
    EXPECT_EQ(Look::writingRepliesText(MeetingLanguage::bangla), "উত্তর তৈরি হচ্ছে…");
    EXPECT_EQ(Look::banglaWaitingText(), "বাংলায় ব্যাখ্যা তৈরি হচ্ছে…");

    // The buttons depend on the phase alone: a loaded result with no replies in it still enables
    // them.
    EXPECT_TRUE(Look::adjustmentsEnabled(RepliesPhase::loaded({})));
    for (const RepliesPhase& phase : {RepliesPhase::idle(), RepliesPhase::loading(), RepliesPhase::failed("x")})
        EXPECT_FALSE(Look::adjustmentsEnabled(phase));
    // Two conditions must hold together, loaded replies and at least one citation. The first two
    // checks each break one of them and the third meets both.
    EXPECT_FALSE(Look::showsReplyCitations(RepliesPhase::loading(), {"S1"}));
    EXPECT_FALSE(Look::showsReplyCitations(RepliesPhase::loaded({}), {}));
    EXPECT_TRUE(Look::showsReplyCitations(RepliesPhase::loaded({}), {"S1"}));
}

TEST(AssistantLook, ProjectContextBlock)
{
    // The two explanations differ only in projectContext, which sampleExplanation() leaves empty.
    ExplanationResponse withText = sampleExplanation();
    withText.projectContext = "Matches the plan [S1].";
    ExplanationResponse without = sampleExplanation();
    RetrievedContext empty;
    RetrievedContext factsOnly;
    // A fact without any source, to show that finding either kind of knowledge is enough to
    // suppress the "no match" text.
    factsOnly.facts.push_back({"API", "USES_TECHNOLOGY", "Postgres", "approved", std::nullopt});
    struct Case {
        const char* name;
        ExplanationResponse explanation;
        KnowledgePhase knowledge;
        Look::ProjectContextBlock expected;
    };
    // Text from the explanation wins even while the knowledge is still loading. Without text, the
    // block reports no match only after a finished search that found neither facts nor sources; a
    // running search, or one with finds the explanation did not use, shows nothing.
    const Case cases[] = {
        {"text", withText, KnowledgePhase::loading(), Look::ProjectContextBlock::text},
        {"still searching", without, KnowledgePhase::loading(), Look::ProjectContextBlock::nothing},
        {"nothing found", without, KnowledgePhase::loaded(empty), Look::ProjectContextBlock::noMatch},
        {"facts found", without, KnowledgePhase::loaded(factsOnly), Look::ProjectContextBlock::nothing},
        {"sources not related", without, KnowledgePhase::loaded(sampleContext()), Look::ProjectContextBlock::nothing},
    };
    // EXPECT_EQ lets the loop go on after a failure, so the name tells which cases failed.
    for (const Case& c : cases)
        EXPECT_EQ(Look::projectContextBlock(c.explanation, c.knowledge), c.expected) << c.name;
}

// The third source is a copy of the second, so it keeps chunk-2 and doc-2 and differs in its name
// and section title. The section title is what gives its chip a longer tooltip.
RetrievedContext threeSources()
{
    RetrievedContext context = sampleContext();
    KnowledgeHit third = context.sources[1].hit;
    third.documentName = "Plan 3";
    third.sectionTitle = "Dates";
    context.sources.push_back({"S3", third});
    return context;
}

TEST(AssistantLook, ChipsNameOnlyCitedSourcesOfLoadedKnowledge)
{
    // Two ids go in and one chip comes out: S9 matches none of the three sources and is dropped
    // without an error.
    const std::vector<Look::Chip> chips = Look::chips({"S2", "S9"}, KnowledgePhase::loaded(threeSources()));
    ASSERT_EQ(chips.size(), 1u);
    // The label joins the id and the document name, while the tooltip has the name alone. A
    // section title, as on S3, is added to the tooltip after "›".
    EXPECT_EQ(chips[0], (Look::Chip{"S2", "S2 Plan 2", "Plan 2"}));
    EXPECT_EQ(Look::chips({"S3"}, KnowledgePhase::loaded(threeSources()))[0].tooltip, "Plan 3 › Dates");
    // Without loaded knowledge there are no sources to take names from, so even a valid id gives
    // no chip.
    for (const KnowledgePhase& phase : {KnowledgePhase::idle(), KnowledgePhase::loading(), KnowledgePhase::failed("x")})
        EXPECT_TRUE(Look::chips({"S1"}, phase).empty());
}

TEST(AssistantLook, FactsAndSources)
{
    // The relation is shown in lower case with spaces for underscores, so USES_TECHNOLOGY reads
    // "uses technology". The fourth value is the status: "approved" gives the plain tooltip, and
    // "proposed" appears in brackets after "Unconfirmed".
    const GraphFact approved{"API", "USES_TECHNOLOGY", "Postgres", "approved", "Spec"};
    const GraphFact proposed{"API", "DEPENDS_ON", "Billing", "proposed", std::nullopt};
    EXPECT_EQ(Look::factText(approved), "API — uses technology — Postgres");
    EXPECT_EQ(Look::factTooltip(approved), "Approved");
    EXPECT_TRUE(Look::isApproved(approved));
    EXPECT_EQ(Look::factTooltip(proposed), "Unconfirmed (proposed)");
    EXPECT_FALSE(Look::isApproved(proposed));

    struct Case {
        DocumentKind kind;
        std::optional<QString> path;
        bool opens;
    };
    // Opening needs both a path and a kind that stands for a file. The text document fails for
    // want of a path; the meeting and the record fail although they have one.
    const Case cases[] = {
        {DocumentKind::markdown, "/tmp/guide.md", true}, {DocumentKind::pdf, "/tmp/a.pdf", true},
        {DocumentKind::text, std::nullopt, false},        {DocumentKind::meeting, "/tmp/m", false},
        {DocumentKind::record, "/tmp/r", false},
    };
    for (const Case& c : cases) {
        KnowledgeHit hit;
        hit.sourceKind = c.kind;
        hit.sourcePath = c.path;
        EXPECT_EQ(Look::offersOpen(hit), c.opens) << toRaw(c.kind).toStdString();
    }
    EXPECT_EQ(Look::kindSymbol(DocumentKind::code), "chevron.left.forwardslash.chevron.right");
    EXPECT_EQ(Look::kindSymbol(DocumentKind::record), "checkmark.seal");
    // The locale is passed in, so the result does not depend on the machine's settings. Noon UTC
    // is still March 3 in nearly every time zone, should the date be converted to local time.
    EXPECT_EQ(Look::sourceDateText(QDateTime(QDate(2026, 3, 3), QTime(12, 0), Qt::UTC), QLocale("en_US")), "Mar 3");
}

// --- The views over a real controller

class AssistantPanelTest : public AssistantFixture {
protected:
    void TearDown() override
    {
        // The delay is static and outlives a test. Restoring it here works even when a failed
        // ASSERT leaves the test body early.
        CopyButton::resetDelay = std::chrono::milliseconds(1500);
        AssistantFixture::TearDown();
    }

    // Lets deferred deletions and queued reactions run.
    static void flush()
    {
        // The order matters: queued reactions run first and may call deleteLater. Those deletions
        // must be requested by type, because they otherwise wait for control to return to an event
        // loop, which a test body does not have. processEvents then handles what is left, such as
        // timers and sockets.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Searches all descendants; without a name, the type alone decides. It tests isHidden() and
    // not isVisible(), because most panels here are never shown on screen and their children would
    // all count as invisible. A child that is not hidden itself is still found inside a hidden
    // parent.
    template <typename T>
    static std::vector<T*> shown(QWidget& parent, const QString& name = {})
    {
        flush();
        std::vector<T*> found;
        for (T* child : parent.findChildren<T*>(name)) {
            if (!child->isHidden())
                found.push_back(child);
        }
        return found;
    }
    // Expects exactly one match. None records a failure and returns nullptr; several record a
    // failure and return the first. The test carries on in both cases, so a caller that needs the
    // widget checks the pointer with ASSERT_NE.
    template <typename T>
    static T* one(QWidget& parent, const QString& name = {})
    {
        const std::vector<T*> found = shown<T>(parent, name);
        EXPECT_EQ(found.size(), 1u) << name.toStdString();
        return found.empty() ? nullptr : found.front();
    }
    bool loaded(const std::function<bool()>& done) { return waitFor(done); }
};

TEST_F(AssistantPanelTest, TheTabSwitchFollowsTheControllerAndTheLanguage)
{
    const TranscriptLine line = session.add("Can we ship on Friday?");
    // The run starts before the panel exists, so the panel has to take its tab and content from
    // the controller's present state, not from a signal.
    controller->explain(line);
    AssistantPanelView panel(*controller);
    panel.resize(330, 500);
    ASSERT_EQ(panel.segments().size(), 3u);
    EXPECT_EQ(panel.segments()[0]->text(), "Explain");
    EXPECT_TRUE(panel.segments()[0]->isChecked());
    // The cast gives nullptr for any other content class, so this checks which tab's content is in
    // place.
    EXPECT_NE(qobject_cast<ExplainContent*>(panel.content()), nullptr);
    // Building the panel calls nothing: the one request is the line's explanation.
    ASSERT_TRUE(loaded([&] { return controller->explanation().isLoaded() && controller->knowledge().isLoaded(); }));
    // Settling gives a surplus request time to arrive. The total is compared as well as the count
    // for the schema, so a request of another kind would show up too.
    settle();
    EXPECT_EQ(server.requestCount(Route::chatCompletions), 1);
    EXPECT_EQ(requests("explanation"), 1);

    // Choosing "Context": the tab changes once, the one retrieval of the line is reused.
    QSignalSpy tabs(controller.get(), &AssistantController::tabChanged);
    // Index 2 is "Context" in the English list.
    panel.segments()[2]->click();
    flush();
    EXPECT_EQ(tabs.size(), 1);
    EXPECT_EQ(controller->tab(), Tab::context);
    EXPECT_NE(qobject_cast<ProjectContextContent*>(panel.content()), nullptr);
    EXPECT_EQ(retrievals.size(), 1u);
    EXPECT_TRUE(panel.segments()[2]->isChecked());
    EXPECT_FALSE(panel.segments()[0]->isChecked());

    // Back on "Explain", then the meeting turns Bangla: no segment is chosen and
    // the explanation stays until another tab is chosen.
    panel.segments()[0]->click();
    flush();
    EXPECT_EQ(controller->tab(), Tab::explain);
    session.setLanguage(MeetingLanguage::bangla);
    flush();
    // The list has shrunk, so index 0 now means "Reply (বাংলা)". The controller is still on the
    // explain tab, for which chosenSegment has no index in a Bangla meeting, and so neither button
    // is checked.
    ASSERT_EQ(panel.segments().size(), 2u);
    EXPECT_EQ(panel.segments()[0]->text(), "Reply (বাংলা)");
    EXPECT_FALSE(panel.segments()[0]->isChecked());
    EXPECT_FALSE(panel.segments()[1]->isChecked());
    EXPECT_NE(qobject_cast<ExplainContent*>(panel.content()), nullptr);

    // The header: the statement in quotes, two lines at most, the whole text as tooltip.
    EXPECT_EQ(panel.statement()->fullText(), "“Can we ship on Friday?”");
    // The quotation marks belong to the header; the tooltip carries the bare statement.
    EXPECT_EQ(ShownText::ofToolTip(panel.statement()->toolTip()), "Can we ship on Friday?");
}

TEST_F(AssistantPanelTest, ATabTheControllerChoosesStartsNoSecondRun)
{
    // The delay keeps the replies loading while the test looks at the waiting row and clicks the
    // segment a second time.
    setAnswer("reply", completionOf(sampleReplies().toJSON()), 400ms);
    session.setLanguage(MeetingLanguage::bangla);
    const TranscriptLine line = session.add("আমরা কি শুক্রবার দিতে পারি?");
    // Here the panel comes before the run, so the change to the reply tab reaches it while it is
    // already on display.
    AssistantPanelView panel(*controller);
    controller->explain(line); // a Bangla meeting gets replies instead
    flush();
    EXPECT_EQ(controller->tab(), Tab::reply);
    EXPECT_NE(qobject_cast<ReplyContent*>(panel.content()), nullptr);
    EXPECT_EQ(one<LoadingRow>(panel)->text(), "উত্তর তৈরি হচ্ছে…");
    // Choosing "Reply (বাংলা)" again while the replies load starts nothing either.
    panel.segments()[0]->click();
    ASSERT_TRUE(loaded([&] { return controller->replies().isLoaded(); }));
    // The count is taken after settling, so a second run that started late would be included.
    settle();
    EXPECT_EQ(requests("reply"), 1);
}

TEST_F(AssistantPanelTest, FailuresShowTheirTextAndTryAgainAsksAgain)
{
    // The error answer has to be in place before explain() sends its request.
    setAnswer("explanation", Answer::json(401, FakeOpenAIServer::error("Incorrect API key", "invalid_api_key")));
    const TranscriptLine line = session.add("Can we ship on Friday?");
    AssistantPanelView panel(*controller);
    controller->explain(line);
    ASSERT_TRUE(loaded([&] { return controller->explanation().isFailed(); }));
    FailureRow* failure = one<FailureRow>(panel);
    ASSERT_NE(failure, nullptr);
    // The row gives the user an instruction in place of the server's own "Incorrect API key".
    EXPECT_EQ(failure->message(), "OpenAI rejected the API key. Replace it in Settings → AI.");

    // The same schema name now maps to a good answer, so the next request succeeds without any
    // change to the controller.
    setAnswer("explanation", completionOf(sampleExplanation().toJSON()));
    failure->findChild<QPushButton*>("tryAgain")->click();
    ASSERT_TRUE(loaded([&] { return controller->explanation().isLoaded(); }));
    // One rejected request plus one from the click makes two, which also shows that the 401 was
    // not repeated on its own.
    EXPECT_EQ(requests("explanation"), 2);
    EXPECT_TRUE(shown<FailureRow>(panel).empty());

    // The status line stays after close().
    ASSERT_TRUE(controller->lastStats());
    controller->close();
    auto* stats = panel.findChild<QLabel*>("stats");
    EXPECT_FALSE(stats->isHidden());
    EXPECT_EQ(stats->text(), *controller->lastStats());
}

// The status line names the model the service says it used: the service's text,
// shown as it is, like every other text of the panel.
TEST_F(AssistantPanelTest, TheStatusLineShowsTheServicesModelNameAsText)
{
    FakeOpenAIServer::Completion answer;
    answer.content = QString::fromUtf8(sampleExplanation().toJSON());
    // Tags in the name make the difference visible: as markup they would vanish into bold text and
    // an image, as plain text they stay readable.
    answer.model = QStringLiteral("<b>gpt</b><img src=x>");
    answer.usage = std::pair<qint64, qint64>(100, 20);
    setAnswer("explanation", FakeOpenAIServer::completion(answer));
    const TranscriptLine line = session.add("Can we ship on Friday?");
    AssistantPanelView panel(*controller);
    controller->explain(line);
    ASSERT_TRUE(loaded([&] { return controller->explanation().isLoaded(); }));
    flush();
    auto* stats = panel.findChild<QLabel*>("stats");
    ASSERT_TRUE(controller->lastStats());
    // The controller passes the name on unchanged, so it is up to the label to show it literally.
    ASSERT_TRUE(controller->lastStats()->startsWith("<b>gpt</b>")) << controller->lastStats()->toStdString();
    EXPECT_EQ(ShownText::of(stats), *controller->lastStats());
    // A QLabel left on its default AutoText guesses the format and would take this string for rich
    // text, so the format has to be set explicitly.
    EXPECT_EQ(stats->textFormat(), Qt::PlainText);
    // Of every label of the panel, the status line is not one that reads markup
    // (the key terms' line does, of text it escapes itself).
    EXPECT_FALSE(ShownText::labelsReadingMarkup(&panel).contains(QStringLiteral("stats")));
}

TEST_F(AssistantPanelTest, TheExplanationShowsItsSectionsAndTheBanglaSection)
{
    // Each change to the sample drives one part of the panel: the cleared meaning an empty field,
    // the citations the chips, the conflict its own titled section.
    ExplanationResponse explanation = sampleExplanation();
    explanation.technicalMeaning.clear();
    explanation.projectContext = "Release train [S2] leaves on Friday.";
    explanation.citations = {"S2", "S9"};
    explanation.conflicts = {"Plan 1 says Thursday."};
    setAnswer("explanation", completionOf(explanation.toJSON()));
    // The 300 ms delay leaves the waiting row on display long enough to be checked after the
    // click.
    setAnswer("bangla_explanation", completionOf(banglaAnswer("তারা শুক্রবার চায়।")), 300ms);
    // A document name that looks like markup and holds an "&".
    RetrievedContext sources = threeSources();
    sources.sources[1].hit.documentName = "R&D <b>Plan</b>";
    // Set before explain(), because a search copies this value when it begins.
    retrievalResult = sources;
    const TranscriptLine line = session.add("Can we ship on Friday?");
    AssistantPanelView panel(*controller);
    controller->explain(line);
    EXPECT_EQ(one<LoadingRow>(panel)->text(), "Explaining…");
    // The chips need both results: the explanation supplies the ids and the knowledge supplies the
    // names.
    ASSERT_TRUE(loaded([&] { return controller->explanation().isLoaded() && controller->knowledge().isLoaded(); }));

    EXPECT_EQ(one<QLabel>(panel, "simpleExplanation")->text(), "They want it on Friday.");
    // An empty technical meaning keeps its titled field.
    QWidget* technical = one<QWidget>(panel, "technicalMeaning");
    ASSERT_NE(technical, nullptr);
    EXPECT_EQ(technical->findChild<QLabel*>("fieldTitle")->text(), "TECHNICAL MEANING");
    EXPECT_EQ(technical->findChild<QLabel*>("fieldText")->text(), "");
    EXPECT_EQ(one<QLabel>(panel, "conflictsTitle")->text(), "Sources disagree");
    // One chip: S9 names no source.
    std::vector<QPushButton*> chips = shown<QPushButton>(panel, "chip");
    ASSERT_EQ(chips.size(), 1u);
    // A button reads "&" as the mark of a shortcut key, and a tooltip may take tags for rich text.
    // Both are therefore compared as the user sees them, with the name intact.
    EXPECT_EQ(ShownText::of(chips[0]), "S2 R&D <b>Plan</b>");
    EXPECT_EQ(ShownText::ofToolTip(chips[0]->toolTip()), "R&D <b>Plan</b>");

    // The question's copy button is a symbol only.
    CopyButton* copy = one<CopyButton>(*one<QWidget>(panel, "questions"));
    EXPECT_TRUE(copy->text().isEmpty());

    // The Bangla section: its button, the waiting row, then the text.
    QWidget* bangla = one<QWidget>(panel, "banglaSection");
    ASSERT_NE(bangla, nullptr);
    QPushButton* button = bangla->findChild<QPushButton*>("explainInBangla");
    EXPECT_EQ(button->text(), "বাংলায় ব্যাখ্যা");
    button->click();
    EXPECT_EQ(one<LoadingRow>(panel)->text(), "বাংলায় ব্যাখ্যা তৈরি হচ্ছে…");
    ASSERT_TRUE(loaded([&] { return controller->bangla().isLoaded(); }));
    EXPECT_EQ(one<QLabel>(panel, "banglaText")->text(), "তারা শুক্রবার চায়।");

    // A chip opens the context tab, where the card carries the same id.
    chips = shown<QPushButton>(panel, "chip");
    // The chips are looked up afresh, because the panel may have rebuilt them when the Bangla text
    // arrived.
    ASSERT_EQ(chips.size(), 1u);
    chips[0]->click();
    flush();
    EXPECT_EQ(controller->tab(), Tab::context);
    std::vector<SourceCard*> cards = shown<SourceCard>(panel);
    // The context tab lists all three sources found, not just the cited S2, which is at index 1.
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[1]->property("sourceID").toString(), "S2");
}

TEST_F(AssistantPanelTest, AFailedBanglaExplanationOffersItsOwnTryAgain)
{
    setAnswer("bangla_explanation", Answer::json(500, FakeOpenAIServer::error("down")));
    const TranscriptLine line = session.add("Can we ship on Friday?");
    // The explain content works without the panel around it, so this test needs no tabs or header.
    ExplainContent content(*controller);
    controller->explain(line);
    ASSERT_TRUE(loaded([&] { return controller->explanation().isLoaded(); }));
    // Asked for after the English explanation is loaded, so that one result can be seen to stay
    // while the other fails.
    controller->explainInBangla();
    ASSERT_TRUE(loaded([&] { return controller->bangla().isFailed(); }));
    FailureRow* failure = one<FailureRow>(content);
    ASSERT_NE(failure, nullptr);
    // one() has already shown that there is a single failure row; the property tells that it
    // belongs to the Bangla section.
    EXPECT_EQ(failure->property("section").toString(), "bangla");
    EXPECT_FALSE(one<QLabel>(content, "simpleExplanation")->text().isEmpty()); // the English stays
    // The test fixes no number of requests for the failed run, so it notes the count here and asks
    // only that the click adds to it.
    const int before = requests("bangla_explanation");
    setAnswer("bangla_explanation", completionOf(banglaAnswer("ঠিক আছে")));
    failure->findChild<QPushButton*>("tryAgain")->click();
    ASSERT_TRUE(loaded([&] { return controller->bangla().isLoaded(); }));
    EXPECT_GT(requests("bangla_explanation"), before);
}

TEST_F(AssistantPanelTest, NoMatchingKnowledgeAppearsOnlyOnceTheSearchFoundNothing)
{
    // An empty context stands for a search that ran and found nothing, which is a different value
    // from an empty optional.
    retrievalResult = RetrievedContext{};
    // Queued before explain(), because a search takes its gate as it starts; a gate added later
    // would hold the following search.
    Gate gate = holdNextRetrieval();
    const TranscriptLine line = session.add("Can we ship on Friday?");
    ExplainContent content(*controller);
    controller->explain(line);
    settle();
    // The scripted explanation has no delay, so it would have loaded during settle() if the
    // request did not wait for the search.
    EXPECT_FALSE(controller->explanation().isLoaded()); // the run waits for the knowledge
    gate.open();
    ASSERT_TRUE(loaded([&] { return controller->explanation().isLoaded(); }));
    // The loaded sample has no projectContext and the search came back empty, which is the one
    // combination that shows this text.
    EXPECT_EQ(one<QLabel>(content, "noMatchingKnowledge")->text(), "No matching project knowledge.");
    EXPECT_TRUE(shown<QWidget>(content, "projectContext").empty());
    // No key terms, questions or conflicts: no titles for them.
    EXPECT_TRUE(shown<QWidget>(content, "conflicts").empty());
}

TEST_F(AssistantPanelTest, RepliesCardsChipsAndTheAdjustmentRow)
{
    // The delay keeps the replies loading while the waiting row and the disabled buttons are
    // checked.
    setAnswer("reply", completionOf(sampleReplies().toJSON()), 300ms);
    const TranscriptLine line = session.add("Can we ship on Friday?");
    ReplyContent content(*controller);
    controller->suggestReply(line);
    EXPECT_EQ(one<LoadingRow>(content)->text(), "Writing replies…");
    EXPECT_FALSE(one<QWidget>(content, "adjustments")->isEnabled());
    // Waits for the knowledge too, since the "Based on" chips take their names from it.
    ASSERT_TRUE(loaded([&] { return controller->replies().isLoaded() && controller->knowledge().isLoaded(); }));

    const std::vector<QFrame*> cards = shown<QFrame>(content, "replyCard");
    ASSERT_EQ(cards.size(), 3u);
    QStringList titles;
    for (QFrame* card : cards)
        titles << card->findChild<QLabel*>("fieldTitle")->text();
    // The titles follow the order of the replies in the answer. The clarification style is shown
    // as "CLARIFYING", not by its own name.
    EXPECT_EQ(titles, (QStringList{"NATURAL", "PROFESSIONAL", "CLARIFYING"}));
    EXPECT_EQ(cards[0]->findChild<QLabel*>("replyText")->text(), "Friday works for us.");
    EXPECT_EQ(cards[0]->findChild<CopyButton*>()->text(), "Copy");
    QWidget* chips = one<QWidget>(content, "citationChips");
    ASSERT_NE(chips, nullptr);
    EXPECT_EQ(chips->findChild<QLabel*>("prefix")->text(), "Based on");

    // "Shorter": the row is disabled at once, so a second press does nothing.
    QWidget* row = one<QWidget>(content, "adjustments");
    ASSERT_TRUE(row->isEnabled());
    QStringList labels;
    for (auto* button : row->findChildren<QPushButton*>())
        labels << button->text();
    // The texts are collected in the row's child order, so this checks the sequence as well as the
    // wording.
    EXPECT_EQ(labels, (QStringList{"Regenerate", "Shorter", "More polite", "More technical"}));
    row->findChild<QPushButton*>("Shorter")->click();
    QWidget* after = one<QWidget>(content, "adjustments");
    // The row is looked up again after the click, in case the content was rebuilt for the new
    // phase.
    EXPECT_FALSE(after->isEnabled());
    // The replies are loading again, so the old citations go although the knowledge is still
    // there.
    EXPECT_TRUE(shown<QWidget>(content, "citationChips").empty());
    // click() does nothing on a disabled button, so this press must not reach the controller.
    after->findChild<QPushButton*>("Shorter")->click();
    ASSERT_TRUE(loaded([&] { return controller->replies().isLoaded(); }));
    settle();
    // One request for the first suggestions and one for the first "Shorter".
    EXPECT_EQ(requests("reply"), 2);
}

// How many lines a label's text takes at its width, as the label lays it out.
int shownLines(const QLabel& label)
{
    // Rounds to the nearest whole line, because the height can be a few pixels off a multiple of
    // the spacing. With a spacing of 16, a height of 47 gives (47 + 8) / 16 = 3, where plain
    // division would give 2.
    const int spacing = label.fontMetrics().lineSpacing();
    return (label.heightForWidth(label.width()) + spacing / 2) / spacing;
}

TEST(LineLimitedLabel, ShowsAtMostItsLinesAndEndsTheLastInAnEllipsis)
{
    // Long enough to need more than three lines at 220 pixels, yet short enough to fit within
    // three at 2000.
    const QString excerpt = QStringLiteral(
        "Release trains leave every second Friday. A train waits for the payment tests, the migration check and "
        "the sign-off of the release owner, and a train that misses its slot leaves with the next one.");
    // The run of 120 letters offers no space to wrap at, so the label has to cut inside a word.
    const QString address = QStringLiteral("https://example.com/") + QString(120, u'a') + QStringLiteral(" ends here");
    struct Case {
        const char* name;
        QString text;
        int width;
        int limit;
        bool shortened;
    };
    // A limit of 0 means no limit. Line breaks in the text count as lines: five short words on
    // lines of their own exceed a limit of 3, while three fit exactly.
    const Case cases[] = {
        {"a long excerpt at a narrow width", excerpt, 220, 3, true},
        {"the same excerpt where it fits", excerpt, 2000, 3, false},
        {"a short text", QStringLiteral("Trains leave on Friday."), 220, 3, false},
        {"no limit", excerpt, 220, 0, false},
        {"one line", excerpt, 220, 1, true},
        {"a word longer than the line", address, 220, 3, true},
        {"line breaks in the text", QStringLiteral("One\nTwo\nThree\nFour\nFive"), 220, 3, true},
        {"three lines and a line break", QStringLiteral("One\nTwo\nThree"), 220, 3, false},
    };
    for (const Case& c : cases) {
        LineLimitedLabel label(c.text, c.limit);
        // The width decides where the text wraps, so it is set before the label is shown and its
        // text read.
        label.setFixedWidth(c.width);
        label.show();
        // The complete text stays available whatever the label shows.
        EXPECT_EQ(label.fullText(), c.text) << c.name;
        const QString shown = label.text();
        if (c.shortened) {
            // The ellipsis is the single character U+2026, not three dots, which is why one
            // character is removed below.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << c.name << ": " << shown.toStdString();
            EXPECT_LE(shownLines(label), c.limit) << c.name << ": " << shown.toStdString();
            // What is shown is the start of the text.
            const QString kept = shown.left(shown.size() - 1).simplified();
            // Both sides are simplified because the shown text may break lines where the original
            // has spaces: "One\nTwo\nThree…" is compared as "One Two Three".
            EXPECT_TRUE(c.text.simplified().startsWith(kept)) << c.name << ": " << shown.toStdString();
        } else {
            // A text that fits is shown exactly as given, its own line breaks included.
            EXPECT_EQ(shown, c.text) << c.name;
        }
    }

    // A last line that ends at a line break keeps its own text.
    LineLimitedLabel broken(QStringLiteral("One\nTwo\nThree\nFour\nFive"), 3);
    broken.setFixedWidth(220);
    broken.show();
    EXPECT_EQ(broken.text(), QStringLiteral("One\nTwo\nThree") + QChar(0x2026));

    // Lifting the limit shows everything; setting it again shortens at once, as
    // does a narrower width.
    LineLimitedLabel label(excerpt, 3);
    label.setFixedWidth(2000);
    label.show();
    EXPECT_EQ(label.text(), excerpt);
    label.setFixedWidth(220);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    label.setLineLimit(0);
    EXPECT_EQ(label.text(), excerpt);
    label.setLineLimit(3);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    // The limit of 3 still applies to the new text, which fits and therefore loses the ellipsis of
    // the old one.
    label.setFullText(QStringLiteral("Short now."));
    EXPECT_EQ(label.text(), "Short now.");
    // Only blank lines beyond the limit: nothing is left out, so no ellipsis.
    label.setFullText(QStringLiteral("One\nTwo\nThree\n\n"));
    // The trailing breaks are dropped from what is shown.
    EXPECT_EQ(label.text(), "One\nTwo\nThree");
}

TEST_F(AssistantPanelTest, TheAdjustmentRowWrapsInANarrowColumn)
{
    const TranscriptLine line = session.add("Can we ship on Friday?");
    controller->suggestReply(line);
    // The content is built after the replies have loaded, so the row is enabled from its first
    // display.
    ASSERT_TRUE(loaded([&] { return controller->replies().isLoaded(); }));
    ReplyContent content(*controller);
    // Needed for the checks below: visibleRegion() is empty for a widget that is not shown.
    content.show();
    // Sets the width, lets the layout run and returns the number of button lines. Buttons on one
    // line share a top edge, so the number of different top positions is the number of lines.
    const auto lines = [&](int width) {
        content.setFixedWidth(width);
        flush();
        QWidget* row = one<QWidget>(content, "adjustments");
        std::set<int> tops;
        for (QPushButton* button : row->findChildren<QPushButton*>()) {
            // A button's own position is relative to its parent, so it is mapped to the content
            // before it is compared with the content's width.
            const QRect inContent(button->mapTo(&content, QPoint(0, 0)), button->size());
            EXPECT_LE(inContent.right(), width) << button->text().toStdString() << " at " << width;
            EXPECT_FALSE(button->visibleRegion().isEmpty()) << button->text().toStdString() << " at " << width;
            tops.insert(inContent.top());
        }
        return tops.size();
    };
    // Going wide, narrow and wide again shows that the row also returns to one line after it has
    // wrapped.
    EXPECT_EQ(lines(800), 1u);
    EXPECT_GT(lines(200), 1u);
    EXPECT_EQ(lines(800), 1u);
}

TEST_F(AssistantPanelTest, ACopyButtonCopiesEveryPressAndEachPressResetsOnItsOwnTime)
{
    // Shorter than the usual delay to keep the test quick; TearDown puts the usual value back.
    CopyButton::resetDelay = 400ms;
    CopyButton button("Friday works for us.", false);
    QSignalSpy copied(&button, &CopyButton::copiedChanged);
    // The clipboard is emptied before each press, so a match can only come from that press.
    QGuiApplication::clipboard()->clear();
    button.click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Friday works for us.");
    EXPECT_EQ(button.text(), "Copied");
    // Half of the delay: the first press's reset, due at 400 ms, is still pending when the second
    // press sets one for about 600 ms.
    QTest::qWait(200);
    QGuiApplication::clipboard()->clear();
    button.click(); // the second press copies again
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Friday works for us.");
    // The first press's reset clears the mark 400 ms after it, before the second's.
    ASSERT_TRUE(waitFor([&] { return !button.isCopied(); }));
    EXPECT_EQ(button.text(), "Copy");
    // The second press's reset comes later and changes nothing more.
    QTest::qWait(500);
    // The first press sets the mark and the first reset clears it. The second press finds the mark
    // already set and the second reset finds it already cleared, so neither sends a signal.
    EXPECT_EQ(copied.size(), 2); // true, false
    EXPECT_FALSE(button.isCopied());

    // A button gone before its reset takes the reset with it.
    auto* gone = new CopyButton("x", true);
    gone->click();
    delete gone;
    // Waits past the 400 ms delay, so a reset that still pointed at the deleted button would run
    // within this test.
    QTest::qWait(500);
}

TEST_F(AssistantPanelTest, TheContextTabInOrder)
{
    RetrievedContext context;
    // The context has a translated query and a note but no sources or facts, so the text for an
    // empty result has to appear beside the other two.
    context.translatedQuery = "Can we ship on Friday?";
    context.notes = {"Semantic search unavailable: no key"};
    retrievalResult = context;
    const TranscriptLine line = session.add("আমরা কি শুক্রবার দিতে পারি?");
    ProjectContextContent content(*controller);
    Gate gate = holdNextRetrieval();
    // suggestReply() starts the search, which stops at the gate. showContext() then moves to the
    // context tab while that search is still waiting, which makes the loading row observable.
    controller->suggestReply(line);
    controller->showContext();
    LoadingRow* waiting = one<LoadingRow>(content);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->text(), "Searching project knowledge…");
    gate.open();
    ASSERT_TRUE(loaded([&] { return controller->knowledge().isLoaded(); }));
    // Without the flush, a waiting row that is due for deletion could still be among the children
    // listed below.
    flush();
    QStringList order;
    // children() also returns objects such as layouts, which the cast filters out. The widgets
    // come in child order, so the list of names checks their sequence.
    for (QObject* child : content.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isHidden())
            order << widget->objectName();
    }
    EXPECT_EQ(order, (QStringList{"translatedQuery", "note", "nothingFound"}));
    EXPECT_EQ(one<QWidget>(content, "translatedQuery")->findChild<QLabel*>("text")->text(),
              "Also searched in English: “Can we ship on Friday?”");
    EXPECT_EQ(one<QLabel>(content, "nothingFound")->text(),
              "Nothing in this project's knowledge matches this statement. Add documents in the project's Knowledge "
              "section.");
}

TEST_F(AssistantPanelTest, FactsAndSourceCards)
{
    QTemporaryDir folder;
    // The file has to exist on disk, because canonicalFilePath(), used in the check below, returns
    // an empty string for a missing one.
    const QString guide = folder.filePath("guide.md");
    QFile file(guide);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Guide\n");
    file.close();
    RetrievedContext context = sampleContext();
    // Both sources get a path, so the difference in their "open" buttons comes from the kind
    // alone.
    context.sources[0].hit.sourceKind = DocumentKind::markdown;
    context.sources[0].hit.sourcePath = guide;
    context.sources[1].hit.sourceKind = DocumentKind::meeting;
    context.sources[1].hit.sourcePath = "/tmp/meeting";
    context.facts = {{"API", "USES_TECHNOLOGY", "Postgres", "approved", std::nullopt},
                     {"API", "DEPENDS_ON", "Billing", "proposed", std::nullopt}};
    retrievalResult = context;
    std::vector<QUrl> opened;
    const TranscriptLine line = session.add("Can we ship on Friday?");
    // Stands in for the desktop's way of opening a file: it records the address and reports
    // success, so no application starts.
    ProjectContextContent content(*controller, [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    controller->explain(line);
    controller->showContext();
    ASSERT_TRUE(loaded([&] { return controller->knowledge().isLoaded(); }));
    EXPECT_TRUE(shown<QLabel>(content, "nothingFound").empty());

    std::vector<SourceCard*> cards = shown<SourceCard>(content);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->findChild<QLabel*>("badge")->text(), "S1");
    EXPECT_NE(cards[0]->findChild<QPushButton*>("open"), nullptr);
    EXPECT_EQ(cards[1]->findChild<QPushButton*>("open"), nullptr); // a meeting has no file to open
    // "More" on a one-line excerpt only changes its label.
    QPushButton* more = cards[0]->findChild<QPushButton*>("more");
    EXPECT_EQ(more->text(), "More");
    more->click();
    EXPECT_EQ(more->text(), "Less");
    EXPECT_TRUE(cards[0]->isExpanded());

    // The spy is connected before the click so that it cannot miss the signal, even if opening
    // finishes at once.
    QSignalSpy finished(cards[0], &SourceCard::openFinished);
    cards[0]->findChild<QPushButton*>("open")->click();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    ASSERT_EQ(opened.size(), 1u);
    // The temporary folder may lie behind a symbolic link, so the expected address is built from
    // the resolved path.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QFileInfo(guide).canonicalFilePath()));

    QWidget* facts = one<QWidget>(content, "facts");
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->findChild<QLabel*>("fieldTitle")->text(), "RELATED (KNOWLEDGE GRAPH)");
    const QList<QWidget*> rows = facts->findChildren<QWidget*>("fact");
    // The rows keep the order of context.facts, the approved one first. The tooltip and the symbol
    // both have to tell the two states apart.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("text")->text(), "API — uses technology — Postgres");
    EXPECT_EQ(rows[0]->findChild<QLabel*>("symbol")->toolTip(), "Approved");
    EXPECT_EQ(rows[0]->findChild<QLabel*>("symbol")->property("symbol").toString(), "checkmark.seal.fill");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("symbol")->toolTip(), "Unconfirmed (proposed)");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("symbol")->property("symbol").toString(), "circle.dashed");

    // Reopening the tab shows every excerpt collapsed again.
    ProjectContextContent again(*controller);
    // The second content is built from the same loaded knowledge while the first card is still
    // expanded, so the expanded state belongs to the card and not to the controller.
    EXPECT_FALSE(shown<SourceCard>(again).front()->isExpanded());
}

} // namespace
