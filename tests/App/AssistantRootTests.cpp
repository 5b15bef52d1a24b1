/*
 * Runs the assistant inside the full composition root, with fake local servers in place of the
 * speech and language-model services. A test adjusts the setup and preferences, builds the root,
 * starts a meeting where it needs one, and feeds caption lines through the speech server.
 * Shortcuts then drive the assistant, and the checks read its state, the preferences, the database
 * rows and the requests the fake model server received. Much of the work finishes through the
 * event loop, so the tests spin until a condition holds before they check what depends on it.
 */
#include "App/AppEnvironment.h"

#include "App/AppFixture.h"
#include "UI/Windows/CaptionPanel.h"
#include "UI/Windows/FloatingCaptionView.h"
#include "Intelligence/Models/AssistantResponses.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "support/FakeOpenAIServer.h"

#include <QSignalSpy>

namespace {

using CaptionMode = AppPreferences::CaptionMode;

// The assistant as the root builds it: the real language-model client against
// the fake service, the meeting's caption lines from the fake speech service.
class AssistantRootTests : public AppFixture {
protected:
    // Extends the base setup with a language model and a key of its own, and gives the chat route
    // one fixed explanation as its answer. The result goes to makeRoot, since the factories have
    // to be in place when the root is built.
    AppEnvironment::Setup assistantSetup()
    {
        AppEnvironment::Setup s = setup();
        // The factory receives the key first, while the provider takes the model first. Both are
        // strings, so a swapped pair would still compile.
        s.assistant.makeLLM = [base = openAI.baseAddress()](const QString& key, const QString& model) {
            return std::make_shared<OpenAIProvider>(model, key, base, OpenAIProvider::Timing{10ms, 20000ms});
        };
        s.assistant.readAPIKey = [] { return std::optional<QString>(QStringLiteral("sk-test-root")); };
        ExplanationResponse answer;
        answer.simpleExplanation = QStringLiteral("They want it on Friday.");
        answer.technicalMeaning = QStringLiteral("A release date.");
        answer.clientIntention = QStringLiteral("A commitment.");
        openAI.setResponder(FakeOpenAIServer::Route::chatCompletions,
                            [body = FakeOpenAIServer::completion(QString::fromUtf8(answer.toJSON()))](const auto&) {
                                return FakeOpenAIServer::Answer::json(200, body);
                            });
        return s;
    }

    // Sends one final text through the speech server and waits until it is the last transcript
    // line. Use a text different from the current last line, or the wait ends before the new one
    // arrives. A failed assertion here leaves only this helper, not the calling test.
    void say(const QString& text)
    {
        server.send(FakeSpeechServer::results(text));
        ASSERT_TRUE(spinUntil([&] {
            const auto& lines = env->session().transcript().lines();
            return !lines.empty() && lines.back().text == text;
        }));
    }

    // Outlives the root: TearDown resets env before the fixture's members are destroyed.
    FakeOpenAIServer openAI;
};

TEST_F(AssistantRootTests, theAssistantShortcutsWithoutAnyLineBeepAndLeaveTheCaptionModeAlone)
{
    prepareSetting(QStringLiteral("captions.mode"), QStringLiteral("compact"));
    makeRoot(assistantSetup());
    env->perform(ShortcutAction::explain);
    env->perform(ShortcutAction::suggestReply);
    // One beep for each of the two shortcuts.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(env->preferences().captionMode(), CaptionMode::compact);
    EXPECT_EQ(env->assistant().selected(), std::nullopt);
    EXPECT_EQ(openAI.requestCount(), 0);
}

TEST_F(AssistantRootTests, theExplainShortcutWithALineExpandsTheCaptionsAndExplainsIt)
{
    prepareSetting(QStringLiteral("captions.mode"), QStringLiteral("compact"));
    AppEnvironment::Setup s = assistantSetup();
    s.hotKeyDisplay = QByteArrayLiteral(":9999"); // never take keys from the desktop session's suites
    makeRoot(std::move(s));
    env->didFinishLaunching(); // attaches the caption panel
    env->startMeeting();
    waitForState(State::running());
    say(QStringLiteral("Can we ship on Friday?"));

    env->perform(ShortcutAction::explain);
    // A fatal check, because the next line dereferences the selection.
    ASSERT_TRUE(env->assistant().selected());
    EXPECT_EQ(env->assistant().selected()->text, QStringLiteral("Can we ship on Friday?"));
    EXPECT_EQ(env->preferences().captionMode(), CaptionMode::expanded);
    // Read through a separate QSettings on the same file, which shows that the mode was saved and
    // not only changed in memory.
    EXPECT_EQ(QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("captions.mode")).toString(),
              QStringLiteral("expanded"));
    // The captions show, with the assistant's column beside the selected line.
    ASSERT_NE(env->captionPanel().panel(), nullptr);
    EXPECT_TRUE(env->captionPanel().panel()->isVisible());
    ASSERT_NE(env->captionPanel().content(), nullptr);
    EXPECT_TRUE(env->captionPanel().content()->inputs().lineSelected);
    ASSERT_TRUE(spinUntil([&] { return env->assistant().explanation().isLoaded(); }, 20s));
    // This is the assistant's own key from assistantSetup; the meeting's speech key in the fixture
    // is "test-key".
    EXPECT_EQ(openAI.request().headers.value("authorization"), QByteArray("Bearer sk-test-root"));
    EXPECT_EQ(beeps, 0);

    // The history row names the running meeting and its project.
    ASSERT_TRUE(spinUntil([&] { return count(QStringLiteral("ai_interactions")) == 1; }));
    // Waiting for exactly one row above makes front() valid and fixes the total expected below.
    const auto row = rows(QStringLiteral("SELECT * FROM ai_interactions")).front();
    EXPECT_EQ(row.text(QStringLiteral("meeting_id")), env->session().meetingID());
    EXPECT_EQ(row.text(QStringLiteral("project_id")), env->session().projectID());
    EXPECT_EQ(await(env->aiHistory().totals()).count, 1);
}

TEST_F(AssistantRootTests, theAssistantsKnowledgeComesFromTheMeetingsProjectThroughTheKnowledgeStore)
{
    AppEnvironment::Setup s = assistantSetup();
    // The base setup gives the knowledge store no key; this test needs one, together with the fake
    // address, to get embeddings.
    s.readOpenAIKey = [] { return std::optional<QString>(QStringLiteral("sk-test-root")); };
    s.openAIBaseAddress = openAI.baseAddress();
    // Written before makeRoot, which reads the file. The chat route here answers only with the
    // fixed explanation.
    prepareSetting(QStringLiteral("knowledge.aiGraphExtraction"), false);
    makeRoot(std::move(s));
    openAI.setResponder(FakeOpenAIServer::Route::embeddings, FakeOpenAIServer::deterministicEmbeddings());
    // The selection may come after launch, and the next line dereferences it.
    ASSERT_TRUE(spinUntil([&] { return env->projects().selectedID().has_value(); }));
    const QString projectID = *env->projects().selectedID();

    // Indexed before the meeting: ingestion waits while one runs.
    const QString path = folder.filePath(QStringLiteral("Refunds.md"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Refunds\nRefunds reach the customer through the settlement ledger within five days.\n");
    file.close();
    const QString documentID = SampleRows::document(*env->database(), projectID, path);
    // The name set here is the one expected in the retrieved source at the end.
    await(env->database()->execute(
        QStringLiteral("UPDATE documents SET name = 'Refunds.md', kind = 'markdown' WHERE id = ?"), {documentID}));
    await(env->knowledge().load(projectID));
    env->knowledge().ingestion().enqueue({documentID}, true);
    // Both the id and the indexed status must match; a document merely listed is not yet enough.
    ASSERT_TRUE(spinUntil([&] {
        for (const KnowledgeDocument& document : env->knowledge().documents())
            if (document.id == documentID && document.status == IndexingStatus::indexed)
                return true;
        return false;
    }, 20s));

    env->startMeeting();
    waitForState(State::running());
    // The document was indexed under this project, so the meeting has to run in the same one for
    // its text to be found.
    ASSERT_EQ(env->session().projectID(), projectID);
    say(QStringLiteral("How long until refunds reach the settlement ledger?"));
    env->perform(ShortcutAction::explain);
    // The explain shortcut also starts the knowledge lookup, which has a loading state of its own.
    ASSERT_TRUE(spinUntil([&] { return env->assistant().knowledge().isLoaded(); }, 20s));
    const RetrievedContext* context = env->assistant().knowledge().value();
    ASSERT_NE(context, nullptr);
    // Guards the access to sources[0] in the checks that follow.
    ASSERT_FALSE(context->sources.empty());
    EXPECT_EQ(context->sources[0].id, QStringLiteral("S1"));
    EXPECT_EQ(context->sources[0].hit.documentName, QStringLiteral("Refunds.md"));
}

TEST_F(AssistantRootTests, startingAMeetingAndErasingAllDataCloseTheAssistant)
{
    makeRoot(assistantSetup());
    env->startMeeting();
    waitForState(State::running());
    say(QStringLiteral("First meeting line."));
    // Selects the line and moves to the reply tab, so there is a selection for the next meeting's
    // start to clear.
    env->perform(ShortcutAction::suggestReply);
    ASSERT_TRUE(env->assistant().selected());
    EXPECT_EQ(env->assistant().tab(), AssistantController::Tab::reply);
    env->toggleMeeting();
    waitForState(State::idle());
    EXPECT_TRUE(env->assistant().selected()); // the line outlives its meeting

    env->startMeeting();
    // Checked before the wait for the running state: the selection is cleared within startMeeting
    // itself.
    EXPECT_EQ(env->assistant().selected(), std::nullopt);
    EXPECT_TRUE(env->assistant().replies().isIdle());
    waitForState(State::running());
    say(QStringLiteral("Second meeting line."));
    // Selects a line again, so that erasing has something to clear, and puts the tab on explain,
    // the value expected at the end.
    env->perform(ShortcutAction::explain);
    ASSERT_TRUE(env->assistant().selected());
    env->toggleMeeting();
    waitForState(State::idle());

    // Erasing is awaited, so the checks below see its finished result.
    await(env->eraseAllData());
    EXPECT_EQ(env->assistant().selected(), std::nullopt);
    EXPECT_TRUE(env->assistant().explanation().isIdle());
    EXPECT_EQ(env->assistant().tab(), AssistantController::Tab::explain); // the tab is kept
}

TEST_F(AssistantRootTests, theAssistantSeesTheLiveMeetingsLanguageLinesAndIds)
{
    makeRoot(assistantSetup());
    AssistantSession& live = env->assistant().session();
    // The spies are connected before the first change, so the single language signal and the ids
    // set at the meeting's start are counted.
    QSignalSpy language(&live, &AssistantSession::languageChanged);
    QSignalSpy lines(&live, &AssistantSession::linesChanged);
    QSignalSpy projectIDs(&live, &AssistantSession::projectIDChanged);
    QSignalSpy meetingIDs(&live, &AssistantSession::meetingIDChanged);

    env->session().setLanguage(MeetingLanguage::bangla);
    EXPECT_EQ(live.language(), MeetingLanguage::bangla);
    EXPECT_EQ(language.count(), 1);
    env->session().setLanguage(MeetingLanguage::english);

    env->startMeeting();
    waitForState(State::running());
    // The id is waited for separately from the running state, as the session may pass it on later.
    ASSERT_TRUE(spinUntil([&] { return live.meetingID().has_value(); }));
    EXPECT_EQ(live.meetingID(), env->session().meetingID());
    EXPECT_EQ(live.projectID(), env->projects().selectedID());
    EXPECT_GE(projectIDs.count(), 1);
    EXPECT_GE(meetingIDs.count(), 1);

    // Starting the meeting may already have signalled line changes, so only growth from this point
    // counts.
    const auto before = lines.count();
    say(QStringLiteral("A line for the assistant."));
    EXPECT_GT(lines.count(), before);
    EXPECT_EQ(live.lines().back().text, QStringLiteral("A line for the assistant."));
}

} // namespace
