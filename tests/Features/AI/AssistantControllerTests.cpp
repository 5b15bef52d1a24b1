/*
 * Runs the assistant controller against a local fake server and a recorded knowledge search, and
 * checks the phases it shows for explanation, replies, Bangla explanation and knowledge. A request
 * picks a line, searches knowledge once for it, builds a prompt, sends it and turns the answer
 * into a loaded or failed phase. The selected line ties these together: choosing another line, or
 * the same one with more text, drops the old results, and answers of replaced or closed runs are
 * ignored. Tests hold or delay an answer to force such overlaps, and wait until a request has
 * arrived before changing the next answer.
 */
#include "Features/AI/AssistantController.h"

#include "Features/AI/AssistantFixture.h"
#include "Intelligence/ContextBuilder/PromptBuilder.h"
#include "Intelligence/ContextBuilder/ResponseValidator.h"
#include "Intelligence/Providers/AIError.h"
#include "support/QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Tab = AssistantController::Tab;

class AssistantControllerTests : public AssistantFixture {};

TEST(AIPhaseTests, phasesAreEqualByCaseAndValue)
{
    using Phase = AIPhase<QString>;
    // A default-made phase is idle, so a member of this type needs no explicit start value.
    EXPECT_EQ(Phase::idle(), Phase());
    EXPECT_EQ(Phase::loading(), Phase::loading());
    EXPECT_EQ(Phase::loaded(QStringLiteral("a")), Phase::loaded(QStringLiteral("a")));
    EXPECT_NE(Phase::loaded(QStringLiteral("a")), Phase::loaded(QStringLiteral("b")));
    EXPECT_EQ(Phase::failed(QStringLiteral("x")), Phase::failed(QStringLiteral("x")));
    EXPECT_NE(Phase::failed(QStringLiteral("x")), Phase::failed(QStringLiteral("y")));
    EXPECT_NE(Phase::idle(), Phase::loading());
    // Both carry an empty string, so only the case can tell them apart. Comparing the text alone
    // would take an empty result for a failure.
    EXPECT_NE(Phase::loaded(QString()), Phase::failed(QString()));
    EXPECT_EQ(*Phase::loaded(QStringLiteral("a")).value(), QStringLiteral("a"));
    EXPECT_EQ(Phase::failed(QStringLiteral("x")).message(), QStringLiteral("x"));
    // value() is a pointer that is null unless the phase is loaded, so callers must check the
    // phase before they dereference it.
    EXPECT_EQ(Phase::loading().value(), nullptr);
}

TEST_F(AssistantControllerTests, theLineIsTheGivenOneElseTheSelectedElseTheNewestRemoteElseTheNewest)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, AudioChannel>> lines;
        bool give;         // pass the first line explicitly
        bool selectSecond; // explain the second line first, then ask without a line
        const char* expected;
    };
    // Each row makes a lower rule point elsewhere. In "selected wins" the newest remote line is
    // "three", yet the selected "two" is taken; in "newest remote" the line "mine" is newer, yet
    // "one" is taken because it came from the remote side.
    const Case cases[] = {
        {"given wins", {{"one", AudioChannel::remote}, {"two", AudioChannel::remote}}, true, false, "one"},
        {"selected wins", {{"one", AudioChannel::remote}, {"two", AudioChannel::remote}, {"three", AudioChannel::remote}},
         false, true, "two"},
        {"newest remote", {{"one", AudioChannel::remote}, {"mine", AudioChannel::me}}, false, false, "one"},
        {"newest of my own", {{"old", AudioChannel::me}, {"mine", AudioChannel::me}}, false, false, "mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines and controller start afresh for each row, since a selection left by the previous
        // row would win over the newest line and hide the rule under test.
        session.captions.clear();
        controller = makeController();
        std::vector<TranscriptLine> added;
        for (const auto& [text, channel] : c.lines)
            added.push_back(session.add(QString::fromUtf8(text), channel));
        if (c.selectSecond)
            controller->explain(added.at(1));
        controller->explain(c.give ? std::optional(added.front()) : std::nullopt);
        ASSERT_TRUE(controller->selected());
        EXPECT_EQ(controller->selected()->text, QString::fromUtf8(c.expected));
        EXPECT_EQ(controller->tab(), Tab::explain);
    }
    EXPECT_EQ(beeps, 0);
}

TEST_F(AssistantControllerTests, withoutAnyLineBothRequestsBeepAndChangeNothing)
{
    // The spies are set up before the calls, so they catch signals sent at once as well as later
    // ones. Counts cannot be negative, so a sum of 0 below means that none of the three signals
    // was sent.
    QSignalSpy selected(controller.get(), &AssistantController::selectedChanged);
    QSignalSpy tab(controller.get(), &AssistantController::tabChanged);
    QSignalSpy knowledge(controller.get(), &AssistantController::knowledgeChanged);
    controller->explain();
    controller->suggestReply();
    settle();
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(selected.count() + tab.count() + knowledge.count(), 0);
    EXPECT_TRUE(controller->explanation().isIdle());
    EXPECT_TRUE(controller->replies().isIdle());
    EXPECT_TRUE(retrievals.empty());
    EXPECT_EQ(server.requestCount(), 0);
    // The line is looked for before anything costly happens: without one there is no search, no
    // request and not even a read of the key.
    EXPECT_EQ(keyReads, 0);
}

TEST_F(AssistantControllerTests, anEnglishExplanationLoadsWithKnowledgeAndCitations)
{
    session.add(QStringLiteral("We start the sprint."));
    const TranscriptLine line = session.add(QStringLiteral("Can you ship the release by Friday?"));
    controller->explain();
    // Loading is already visible when explain() returns, before any event has run, so a view can
    // show progress at once.
    EXPECT_TRUE(controller->explanation().isLoading());
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); })) << controller->explanation().message().toStdString();

    // The expected value goes through the same validator, with S1 and S2 as the allowed source
    // ids, so the test follows its rules instead of repeating them.
    EXPECT_EQ(*controller->explanation().value(), ResponseValidator::explanation(
                                                       QString::fromUtf8(sampleExplanation().toJSON()), {QStringLiteral("S1"), QStringLiteral("S2")}));
    EXPECT_EQ(controller->knowledge(), KnowledgePhase::loaded(sampleContext()));
    ASSERT_EQ(retrievals.size(), 1u);
    EXPECT_EQ(retrievals[0].statement, line.text);
    EXPECT_EQ(retrievals[0].previous, QStringLiteral("We start the sprint."));
    EXPECT_EQ(retrievals[0].projectID, projectID); // outside a meeting: the selected project

    // The prompt is the builder's, with the knowledge in it.
    ASSERT_EQ(server.requestCount(), 1);
    // Rebuilds by hand the context that the controller should have put together: project, whole
    // transcript, chosen line and found knowledge. Comparing the full user text means that a part
    // left out or changed on the way fails the test.
    AssistContext context;
    context.project = projects->projects().front();
    context.transcript.assign(session.captions.begin(), session.captions.end());
    context.selected = line;
    context.knowledge = sampleContext();
    EXPECT_EQ(userText(server.request()), PromptBuilder{preferences->promptBudgets()}.explanation(context).user);
    EXPECT_TRUE(controller->bangla().isIdle());
    EXPECT_TRUE(controller->replies().isIdle());
}

TEST_F(AssistantControllerTests, aBanglaMeetingTurnsExplainIntoReplies)
{
    session.setLanguage(MeetingLanguage::bangla);
    session.add(QStringLiteral("আমরা শুক্রবার রিলিজ করব?"));
    controller->explain();
    // The tab moves to the replies as soon as the call returns, before their answer arrives, so
    // the user is not left on an explanation tab that stays idle.
    EXPECT_EQ(controller->tab(), Tab::reply);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    EXPECT_TRUE(controller->explanation().isIdle());
    EXPECT_EQ(requests(QStringLiteral("explanation")), 0);
    EXPECT_EQ(requests(QStringLiteral("reply")), 1);
    EXPECT_EQ(controller->replies().value()->size(), 3u);
    EXPECT_EQ(controller->replyCitations(), QStringList{QStringLiteral("S2")});
}

TEST_F(AssistantControllerTests, aSecondPressWhileLoadingStartsNothingButAfterAFailureRunsAgain)
{
    const TranscriptLine line = session.add(QStringLiteral("Is the API stable?"));
    setAnswer(QStringLiteral("explanation"), Answer::json(400, FakeOpenAIServer::error(QStringLiteral("bad things"))));
    controller->explain(line);
    // The second call finds the same line still loading and returns without a new run. The count
    // of 1 below proves it, as a second run would have sent its own request.
    controller->explain(line);
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isFailed(); }));
    EXPECT_EQ(controller->explanation().message(), AIError::http(400, QStringLiteral("bad things")).description());
    EXPECT_EQ(requests(QStringLiteral("explanation")), 1);

    setAnswer(QStringLiteral("explanation"), completionOf(sampleExplanation().toJSON()));
    controller->explain(line);
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    EXPECT_EQ(requests(QStringLiteral("explanation")), 2);
    // A loaded explanation of the same line is left alone.
    controller->explain(line);
    settle();
    EXPECT_EQ(requests(QStringLiteral("explanation")), 2);
    // Two explanation requests but one search: the failure came from the completion, so the
    // knowledge already found for this line is used again by the next run.
    EXPECT_EQ(retrievals.size(), 1u);
}

TEST_F(AssistantControllerTests, aLineWhoseTextGrewCountsAsNewAndIsExplainedAgain)
{
    const TranscriptLine line = session.add(QStringLiteral("We need"));
    controller->explain(line);
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    // Replies are loaded as well, so that the checks after the text grows can show that results of
    // the shorter text are dropped even though only an explanation is asked for.
    controller->suggestReply(line);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));

    // The line keeps its place in the transcript and only its text grows, so comparing lines by id
    // alone would treat it as already explained and leave the old answer up.
    const TranscriptLine grown = session.grow(line.id, QStringLiteral(" the audit log by Monday."));
    setAnswer(QStringLiteral("explanation"), completionOf(sampleExplanation(QStringLiteral("Audit log soon.")).toJSON()),
              300ms);
    controller->explain(grown);
    EXPECT_TRUE(controller->explanation().isLoading());
    EXPECT_TRUE(controller->replies().isIdle());
    EXPECT_TRUE(controller->replyCitations().isEmpty());
    EXPECT_EQ(controller->selected(), grown);
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    EXPECT_EQ(controller->explanation().value()->simpleExplanation, QStringLiteral("Audit log soon."));
    // The longer text also gets a search of its own, since knowledge found for "We need" need not
    // fit the full sentence.
    ASSERT_EQ(retrievals.size(), 2u);
    EXPECT_EQ(retrievals[1].statement, grown.text);
    EXPECT_TRUE(userText(server.request()).contains(QStringLiteral("the audit log by Monday.")));
}

TEST_F(AssistantControllerTests, repliesOfADeselectedLineNeverShowAndTheirRequestIsAborted)
{
    const TranscriptLine first = session.add(QStringLiteral("What is the budget?"));
    const TranscriptLine second = session.add(QStringLiteral("And the deadline?"));
    setAnswer(QStringLiteral("reply"), Answer::held());
    controller->suggestReply(first);
    // The request must have reached the server before the next line is selected. Otherwise the run
    // could be dropped before it connects, and there would be no connection whose closing could be
    // seen below.
    ASSERT_TRUE(server.waitForRequests(1, 20000ms));

    setAnswer(QStringLiteral("explanation"), completionOf(sampleExplanation().toJSON()));
    controller->explain(second);
    EXPECT_TRUE(controller->replies().isIdle());
    // Index 0 is the held reply request. The server never answers it, so the connection closes
    // only because the client gives it up.
    ASSERT_TRUE(server.waitForClientClose(0, 20000ms));
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    settle();
    EXPECT_TRUE(controller->replies().isIdle());
    EXPECT_TRUE(controller->replyCitations().isEmpty());
    EXPECT_EQ(controller->selected(), second);
}

TEST_F(AssistantControllerTests, anAnswerThatArrivesAfterItsRunWasReplacedIsNeverShown)
{
    // The first replies answer is on its way when Regenerate replaces the run.
    const TranscriptLine line = session.add(QStringLiteral("Could you summarise?"));
    setAnswer(QStringLiteral("reply"), completionOf(sampleReplies(QStringLiteral("Old answer.")).toJSON()), 400ms);
    controller->suggestReply(line);
    // The first request has to be in before the answer is swapped. If it came later, it would be
    // given the new text, and the test would pass without an old answer ever being under way.
    ASSERT_TRUE(server.waitForRequests(1, 20000ms));
    setAnswer(QStringLiteral("reply"), completionOf(sampleReplies(QStringLiteral("New answer.")).toJSON()));
    controller->adjustReplies(ReplyAdjustment::regenerate);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    // The new answer has no delay and loads first. The extra waiting leaves room for the delayed
    // old one to arrive, which would overwrite the text if the controller accepted it.
    settle();
    settle();
    EXPECT_EQ(controller->replies().value()->front().text, QStringLiteral("New answer."));
}

TEST_F(AssistantControllerTests, explanationRepliesAndContextOfOneLineShareOneRetrieval)
{
    const TranscriptLine line = session.add(QStringLiteral("Which database do we use?"));
    // With the search held, all three requests arrive while it is still running, so they have to
    // join it. The count of 1 further down would be higher if each had started its own.
    Gate gate = holdNextRetrieval();
    controller->explain(line);
    controller->suggestReply(line);
    controller->showContext();
    EXPECT_EQ(controller->tab(), Tab::context);
    EXPECT_TRUE(controller->knowledge().isLoading());
    gate.open();
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded() && controller->replies().isLoaded(); }));
    EXPECT_EQ(retrievals.size(), 1u);
    EXPECT_EQ(controller->knowledge(), KnowledgePhase::loaded(sampleContext()));

    // The finished retrieval still serves the line; "Try Again" on the context tab searches anew.
    controller->showContext();
    EXPECT_EQ(retrievals.size(), 1u);
    retrievalResult.reset(); // no knowledge: an empty context
    // What retry() repeats depends on the tab: here the context tab is open, so it searches again
    // and does not ask for a new explanation or new replies.
    controller->retry();
    EXPECT_EQ(retrievals.size(), 2u);
    ASSERT_TRUE(waitFor([&] { return controller->knowledge() == KnowledgePhase::loaded(RetrievedContext{}); }));
}

TEST_F(AssistantControllerTests, aLateRetrievalOfAnOlderLineChangesNothing)
{
    const TranscriptLine first = session.add(QStringLiteral("First statement."));
    const TranscriptLine second = session.add(QStringLiteral("Second statement."));
    // Only the next search is held, the one for the first line. The second line's search runs
    // freely and finishes first, which makes the first one late when the gate opens.
    Gate slow = holdNextRetrieval();
    controller->showContext(); // nothing selected: nothing happens
    EXPECT_TRUE(retrievals.empty());
    controller->explain(first);
    retrievalResult = RetrievedContext{};
    controller->explain(second);
    ASSERT_TRUE(waitFor([&] { return controller->knowledge().isLoaded(); }));
    slow.open();
    settle();
    EXPECT_EQ(controller->knowledge(), KnowledgePhase::loaded(RetrievedContext{}));
    ASSERT_EQ(retrievals.size(), 2u);
    // The previous statement is the line before the selected one in the transcript, not the newest
    // one: the first line has none, although the second had already been added when it was
    // explained.
    EXPECT_EQ(retrievals[1].previous, first.text);
    EXPECT_EQ(retrievals[0].previous, std::nullopt);
}

TEST_F(AssistantControllerTests, closingForgetsTheLineButKeepsTabStatsAndKeyAndIgnoresTheRunningSearch)
{
    const TranscriptLine line = session.add(QStringLiteral("Let us ship."));
    controller->suggestReply(line);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    // Taken before closing, to compare with afterwards; the figures belong to the last request and
    // not to the line, so they outlive the selection.
    const auto stats = controller->lastStats();
    ASSERT_TRUE(stats);

    Gate gate = holdNextRetrieval();
    controller->retry(); // replies again …
    controller->showContext();
    controller->retry(); // … and a new search that will answer late
    // Two runs are open at this point, the repeated replies and the held search. Closing must
    // reset the phases at once and also keep both from writing to them later, which is checked
    // again after the gate opens.
    controller->close();
    EXPECT_EQ(controller->selected(), std::nullopt);
    EXPECT_TRUE(controller->explanation().isIdle());
    EXPECT_TRUE(controller->replies().isIdle());
    EXPECT_TRUE(controller->knowledge().isIdle());
    EXPECT_TRUE(controller->replyCitations().isEmpty());
    EXPECT_EQ(controller->tab(), Tab::context);
    EXPECT_EQ(controller->lastStats(), stats);
    EXPECT_TRUE(controller->cachedKey());

    gate.open();
    settle();
    EXPECT_TRUE(controller->knowledge().isIdle());
    EXPECT_TRUE(controller->replies().isIdle());

    // Without a line the operations that need one do nothing.
    controller->retry();
    controller->explainInBangla();
    controller->adjustReplies(ReplyAdjustment::shorter);
    settle();
    EXPECT_TRUE(controller->replies().isIdle());
    EXPECT_TRUE(controller->bangla().isIdle());
}

TEST_F(AssistantControllerTests, banglaExplanationFollowsItsExplanationAndOnlyTheNewestRunShows)
{
    const TranscriptLine line = session.add(QStringLiteral("The migration is risky."));
    // The Bangla version is made from a loaded explanation, so without one the call is ignored
    // instead of starting an explanation first.
    controller->explainInBangla(); // no explanation yet
    EXPECT_TRUE(controller->bangla().isIdle());
    controller->explain(line);
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));

    setAnswer(QStringLiteral("bangla_explanation"), completionOf(banglaAnswer(QStringLiteral("পুরনো"))), 400ms);
    controller->explainInBangla();
    EXPECT_TRUE(controller->bangla().isLoading());
    EXPECT_EQ(controller->tab(), Tab::explain);
    // The explanation was request one and the first Bangla run is request two. Waiting for it
    // makes sure that it was given the old, delayed answer before the new one is set.
    ASSERT_TRUE(server.waitForRequests(2, 20000ms));
    setAnswer(QStringLiteral("bangla_explanation"), completionOf(banglaAnswer(QStringLiteral("নতুন"))));
    controller->explainInBangla();
    ASSERT_TRUE(waitFor([&] { return controller->bangla().isLoaded(); }));
    settle();
    settle();
    EXPECT_EQ(controller->bangla(), BanglaPhase::loaded(QStringLiteral("নতুন")));
    // The Bangla prompt carries the statement and the explanation, no knowledge search.
    EXPECT_TRUE(userText(server.request()).contains(line.text));
    EXPECT_EQ(retrievals.size(), 1u);

    // Explaining again drops the Bangla explanation made from the old one.
    controller->retry();
    // Checked right after retry(), before the new explanation arrives: the Bangla text has to go
    // at once, or it would stand beside an explanation it was not made from.
    EXPECT_TRUE(controller->bangla().isIdle());
    EXPECT_TRUE(controller->explanation().isLoading());
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
}

TEST_F(AssistantControllerTests, adjustingRepliesQuotesTheShownRepliesOnlyWhenTheyLoaded)
{
    const TranscriptLine line = session.add(QStringLiteral("Could we reduce scope?"));
    controller->suggestReply(line);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    // A copy, since adjusting starts a new run that replaces the shown replies, while the expected
    // prompt has to quote the ones shown before it.
    const auto shown = *controller->replies().value();

    controller->adjustReplies(ReplyAdjustment::morePolite);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    AssistContext context;
    context.project = projects->projects().front();
    context.transcript.assign(session.captions.begin(), session.captions.end());
    context.selected = line;
    context.knowledge = sampleContext();
    const PromptBuilder builder{preferences->promptBudgets()};
    EXPECT_EQ(userText(server.request()), builder.reply(context, ReplyAdjustment::morePolite, shown).user);

    setAnswer(QStringLiteral("reply"), Answer::json(400, FakeOpenAIServer::error(QStringLiteral("nope"))));
    controller->retry();
    ASSERT_TRUE(waitFor([&] { return controller->replies().isFailed(); }));
    EXPECT_EQ(controller->replyCitations(), QStringList{QStringLiteral("S2")}); // a failure leaves them
    setAnswer(QStringLiteral("reply"), completionOf(sampleReplies().toJSON()));
    // The replies phase is failed now, so there are no shown replies to quote and the expected
    // prompt gets an empty list, although older replies had loaded before.
    controller->adjustReplies(ReplyAdjustment::shorter);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    EXPECT_EQ(userText(server.request()), builder.reply(context, ReplyAdjustment::shorter, {}).user);
}

TEST_F(AssistantControllerTests, theMeetingsProjectWinsOverTheSelectedOne)
{
    const QString meetingProject = SampleRows::project(*db, QStringLiteral("Borealis"));
    // Reloading makes the controller's project list know the new project while another one stays
    // selected. The two ids differ, so the checks can tell which one was used.
    await(projects->load(projectID)); // both listed, Atlas selected
    const QString meetingID = SampleRows::meeting(*db, meetingProject, QDateTime::currentDateTimeUtc());
    session.setMeeting(meetingProject, meetingID);
    controller->explain(session.add(QStringLiteral("The deadline moved.")));
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    EXPECT_EQ(retrievals.at(0).projectID, meetingProject);
    EXPECT_TRUE(userText(server.request()).contains(QStringLiteral("Borealis")));
    const auto rows = history();
    // The one explanation leaves one history row, and it is filed under the meeting's project too.
    // Search, prompt and history must agree, or the record would name a project whose knowledge
    // was not used.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(QStringLiteral("project_id")), meetingProject);
    EXPECT_EQ(rows[0].text(QStringLiteral("meeting_id")), meetingID);
}

} // namespace
