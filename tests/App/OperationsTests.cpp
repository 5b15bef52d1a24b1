/*
 * Drives the composition root through the actions a user can trigger: starting, toggling and
 * pausing a meeting, copying a caption, erasing data. A test builds the root with makeRoot, acts
 * on env, and then checks the session state, the request the fake speech server received, or rows
 * read from the database. Meetings start and stop asynchronously, so the tests wait for a state
 * before checking what follows from it; erasing and deleting are awaited instead. Fixture members
 * steer the API key (apiKey, holdKey) and record side effects (beeps, captures,
 * microphoneOptions).
 */
#include "App/AppEnvironment.h"

#include "App/AppFixture.h"
#include "Core/Models/Identifier.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace {

class OperationsTests : public AppFixture {
protected:
    // Creation takes just the name, so the other fields are saved in a second step and the project
    // is read back from the list, as the root now holds it. Creating also selects the project:
    // tests start a meeting right afterwards and expect it to belong to the new one.
    Project addProject(const QString& name, const QString& keyterms = {},
                       MeetingLanguage language = MeetingLanguage::english)
    {
        Project project = *await(env->projects().create(name));
        project.keyterms = keyterms;
        project.defaultLanguage = language;
        await(env->projects().save(project));
        return *std::find_if(env->projects().projects().begin(), env->projects().projects().end(),
                             [&](const Project& p) { return p.id == project.id; });
    }

    // The final caption line the fake service sends next.
    void say(const QString& text)
    {
        server.send(FakeSpeechServer::results(text));
        // The line must differ from the newest one already shown, or the wait ends before the new
        // caption arrives. A failed assertion here leaves this helper but not the calling test.
        ASSERT_TRUE(spinUntil([&] {
            const auto& lines = env->session().transcript().lines();
            return !lines.empty() && lines.back().text == text;
        }));
    }

    qint64 meetingsOf(const QString& projectID)
    {
        // COUNT yields a row even when nothing matches, so front() is valid; -1 can never equal an
        // expected count.
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM meetings WHERE project_id = ?"), {projectID})
            .front()
            .integer(QStringLiteral("n"))
            .value_or(-1);
    }
};

TEST_F(OperationsTests, aMeetingStartsForTheSelectedProjectWithTheSettingsOfTheMoment)
{
    makeRoot();
    const Project project = addProject(QStringLiteral("Atlas"), QStringLiteral("Kafka, gRPC\nkafka"));
    env->preferences().setTranscriptionModel(QStringLiteral("nova-2"));
    env->preferences().setCaptureMicrophone(true);
    env->preferences().setMicrophoneEchoCancellation(false);
    // Set after the project was created with English as its default, so the "bn" in the request
    // shows that the session's language wins at the start.
    env->session().setLanguage(MeetingLanguage::bangla);

    env->startMeeting();
    waitForState(State::running());

    const FakeSpeechServer::Request request = server.request(0);
    // Key terms are split at commas and line breaks, and a repeat differing only in case is
    // dropped: "Kafka, gRPC\nkafka" becomes Kafka and gRPC, with the first spelling kept.
    EXPECT_EQ(request.values(QStringLiteral("keyterm")), (QStringList{QStringLiteral("Kafka"), QStringLiteral("gRPC")}));
    EXPECT_EQ(request.value(QStringLiteral("language")), QStringLiteral("bn"));
    EXPECT_EQ(request.value(QStringLiteral("model")), QStringLiteral("nova-2"));
    ASSERT_TRUE(spinUntil([&] { return !microphoneOptions.empty(); })); // the microphone follows the meeting audio
    EXPECT_EQ(microphoneOptions, std::vector<MicrophoneOptions>{MicrophoneOptions{false}});
    EXPECT_EQ(env->session().projectID(), project.id);
    EXPECT_TRUE(spinUntil([&] { return meetingsOf(project.id) == 1; }));
}

TEST_F(OperationsTests, aGivenProjectAndLanguageWinOverTheSelection)
{
    makeRoot();
    const Project given = addProject(QStringLiteral("Given"), QStringLiteral("Postgres"));
    // Created last and therefore selected. Its key terms and language both differ from the given
    // ones, so any fallback to the selection would show in the request.
    addProject(QStringLiteral("Selected"), QStringLiteral("Redis"), MeetingLanguage::bangla);

    env->startMeeting(given, MeetingLanguage::english, QStringLiteral("Weekly sync"));
    waitForState(State::running());

    EXPECT_EQ(server.request(0).values(QStringLiteral("keyterm")), QStringList{QStringLiteral("Postgres")});
    EXPECT_EQ(server.request(0).value(QStringLiteral("language")), QStringLiteral("en"));
    EXPECT_TRUE(microphoneOptions.empty()); // the microphone is off by default
    ASSERT_TRUE(spinUntil([&] { return meetingsOf(given.id) == 1; }));
    EXPECT_EQ(rows(QStringLiteral("SELECT title FROM meetings")).front().text(QStringLiteral("title")),
              QStringLiteral("Weekly sync"));
}

TEST_F(OperationsTests, withNothingSelectedAMeetingRunsWithoutProjectOrKeyTerms)
{
    makeRoot();
    env->projects().setSelectedID(std::nullopt);

    env->startMeeting();
    waitForState(State::running());

    EXPECT_TRUE(server.request(0).values(QStringLiteral("keyterm")).isEmpty());
    EXPECT_EQ(env->session().projectID(), std::nullopt);
    // A meeting without a project still runs but leaves no row in the database.
    EXPECT_EQ(count(QStringLiteral("meetings")), 0);
}

TEST_F(OperationsTests, toggleStartsAMeetingWhenNoneIsActiveAndStopsTheActiveOne)
{
    makeRoot();
    apiKey.reset();
    env->toggleMeeting();
    waitForState(State::failed(QStringLiteral("No Deepgram API key. Add it in Settings → Transcription.")));

    apiKey = QStringLiteral("test-key");
    env->toggleMeeting(); // failed: starts again
    waitForState(State::running());
    env->toggleMeeting(); // running: stops
    waitForState(State::idle());
    EXPECT_EQ(rows(QStringLiteral("SELECT status FROM meetings")).front().text(QStringLiteral("status")),
              QStringLiteral("completed"));

    env->toggleMeeting(); // idle: starts
    waitForState(State::running());
    env->perform(ShortcutAction::pauseResume);
    // Pausing takes effect within the call, so the state is checked without waiting; resuming has
    // to be waited for.
    ASSERT_EQ(env->session().state(), State::paused());
    env->toggleMeeting(); // paused: stops
    waitForState(State::idle());
    // Three starts, two rows: the one that failed for want of a key stored nothing.
    EXPECT_EQ(count(QStringLiteral("meetings")), 2);
}

TEST_F(OperationsTests, pauseResumeActsOnlyOnARunningOrPausedMeeting)
{
    makeRoot();
    env->perform(ShortcutAction::pauseResume);
    EXPECT_EQ(env->session().state(), State::idle());

    // Holds back the answer to the key request, which keeps the session in the starting state
    // until releaseKey.
    holdKey = true;
    env->startMeeting();
    ASSERT_EQ(env->session().state(), State::starting());
    env->perform(ShortcutAction::pauseResume);
    EXPECT_EQ(env->session().state(), State::starting());
    releaseKey();
    waitForState(State::running());

    env->perform(ShortcutAction::pauseResume);
    EXPECT_EQ(env->session().state(), State::paused());
    env->perform(ShortcutAction::pauseResume);
    waitForState(State::running());
    ASSERT_EQ(captures.size(), 2u); // resuming captures afresh
    EXPECT_TRUE(captures.back()->isRunning());
}

TEST_F(OperationsTests, copyLatestLinePutsTheNewestCaptionOnTheClipboardOrBeeps)
{
    makeRoot();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("kept"));

    env->copyLatestLine();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));

    env->startMeeting();
    waitForState(State::running());
    say(QStringLiteral("We ship on Friday."));
    env->perform(ShortcutAction::copyLatest);
    EXPECT_EQ(clipboard->text(), QStringLiteral("We ship on Friday."));

    // The line stays after the meeting has ended.
    env->toggleMeeting();
    waitForState(State::idle());
    // Emptied first, so the check below cannot pass on the text left by the earlier copy.
    clipboard->clear();
    env->copyLatestLine();
    EXPECT_EQ(clipboard->text(), QStringLiteral("We ship on Friday."));
    EXPECT_EQ(beeps, 1);
}

TEST_F(OperationsTests, theActiveProjectIsTheLastMeetingsElseTheSelectedOne)
{
    makeRoot();
    const Project first = env->projects().projects().front();
    EXPECT_EQ(env->activeProject(), first);

    const Project second = addProject(QStringLiteral("Second"));
    env->startMeeting();
    waitForState(State::running());
    env->toggleMeeting();
    waitForState(State::idle());
    // Selecting the other project makes the two sources differ; until here both pointed to the
    // second one.
    env->projects().setSelectedID(first.id);
    EXPECT_EQ(env->activeProject(), second); // the last meeting's project outlives the meeting

    // With the last meeting's project gone, the answer falls back to the selection, which the
    // deletion left on the first project.
    await(env->projects().deleteProject(second.id));
    EXPECT_EQ(env->activeProject(), first);
    env->projects().setSelectedID(std::nullopt);
    EXPECT_EQ(env->activeProject(), std::nullopt);
}

TEST_F(OperationsTests, eraseAllLeavesOnlyMyFirstProjectAndDoesNothingDuringAMeeting)
{
    makeRoot();
    const Project project = addProject(QStringLiteral("Atlas"));
    env->startMeeting();
    waitForState(State::running());
    say(QStringLiteral("Confidential roadmap."));
    env->perform(ShortcutAction::pauseResume);
    ASSERT_EQ(env->session().state(), State::paused());

    // A paused meeting counts as a meeting in progress, so this call returns with projects and
    // state unchanged.
    await(env->eraseAllData());
    EXPECT_EQ(projectNames(), (QStringList{QStringLiteral("Atlas"), QStringLiteral("My First Project")}));
    EXPECT_EQ(env->session().state(), State::paused());

    env->toggleMeeting();
    waitForState(State::idle());
    env->diagnostics().write(QStringLiteral("a line before the erase"));
    // Read once the meeting has ended, because the check below expects the erase to add exactly
    // one.
    const int version = env->session().meetingsVersion();

    await(env->eraseAllData());

    ASSERT_EQ(projectNames(), QStringList{QStringLiteral("My First Project")});
    EXPECT_NE(env->projects().projects().front().id, project.id);
    EXPECT_EQ(env->projects().selectedID(), env->projects().projects().front().id);
    EXPECT_EQ(count(QStringLiteral("meetings")), 0);
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 0);
    EXPECT_EQ(env->session().meetingsVersion(), version + 1);
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_FALSE(env->isErasing());
    EXPECT_EQ(env->startupError(), std::nullopt);
}

// A meeting started while the erase runs would write rows the erase wipes at once.
TEST_F(OperationsTests, noMeetingStartsWhileAllDataIsBeingErased)
{
    makeRoot();
    // The erase is under way as soon as the call returns, before anything awaits it. Keeping the
    // task unawaited holds that moment open for the two attempts below.
    auto erasing = env->eraseAllData();
    ASSERT_TRUE(env->isErasing());

    env->startMeeting();
    env->toggleMeeting();
    EXPECT_EQ(env->session().state(), State::idle());

    await(std::move(erasing));
    EXPECT_FALSE(env->isErasing());
    env->startMeeting();
    waitForState(State::running());
    EXPECT_EQ(env->session().projectID(), env->projects().projects().front().id);
}

TEST_F(OperationsTests, aSecondEraseWhileOneRunsIsRefused)
{
    makeRoot();
    auto first = env->eraseAllData();
    auto second = env->eraseAllData();
    await(std::move(second));
    await(std::move(first));
    // Two erases that both wiped before either added its first project would leave two projects of
    // this name.
    EXPECT_EQ(projectNames(), QStringList{QStringLiteral("My First Project")});
}

TEST_F(OperationsTests, aFailedEraseIsReportedAndTheStepsAfterItStillRun)
{
    makeRoot();
    // SQLite triggers fire per deleted row, so the table needs the row inserted below for the
    // abort to happen. The trigger's text, kept, comes back at the end of the reported error.
    await(env->database()->execute(
        QStringLiteral("CREATE TRIGGER keep_usage BEFORE DELETE ON api_usage BEGIN SELECT RAISE(ABORT, 'kept'); END")));
    await(env->database()->execute(
        QStringLiteral("INSERT INTO api_usage (service, purpose, model, created_at) VALUES ('openai', 'reply', 'm', 't')")));
    const int version = env->session().meetingsVersion();

    await(env->eraseAllData());

    EXPECT_EQ(env->startupError(), QStringLiteral("Could not erase data: SQL error: kept"));
    // Nothing was erased, and a first project was added all the same.
    EXPECT_EQ(projectNames(), (QStringList{QStringLiteral("My First Project"), QStringLiteral("My First Project")}));
    // The version moves on even after a failure, so views that follow it reload either way.
    EXPECT_EQ(env->session().meetingsVersion(), version + 1);
    EXPECT_FALSE(env->isErasing());
}

TEST_F(OperationsTests, deleteProjectKnowledgeWipesOnlyThatProjectAndReportsAFailure)
{
    makeRoot();
    const Project atlas = addProject(QStringLiteral("Atlas"));
    const Project other = addProject(QStringLiteral("Other"));
    for (const Project& project : {atlas, other}) {
        const QString document = SampleRows::document(*env->database(), project.id, QStringLiteral("file:///notes.md"));
        SampleRows::chunk(*env->database(), document, project.id, QStringLiteral("notes"));
    }

    await(env->deleteProjectKnowledge(atlas.id));

    EXPECT_EQ(rows(QStringLiteral("SELECT project_id FROM documents")).size(), 1u);
    EXPECT_EQ(rows(QStringLiteral("SELECT project_id FROM documents")).front().text(QStringLiteral("project_id")), other.id);
    EXPECT_EQ(env->startupError(), std::nullopt);

    // Installed only after the first deletion, which it would have aborted too. The remaining
    // document then makes the second deletion fail, and it must still be there afterwards.
    await(env->database()->execute(
        QStringLiteral("CREATE TRIGGER keep_documents BEFORE DELETE ON documents BEGIN SELECT RAISE(ABORT, 'kept'); END")));
    await(env->deleteProjectKnowledge(other.id));
    EXPECT_EQ(env->startupError(), QStringLiteral("Could not delete project knowledge: SQL error: kept"));
    EXPECT_EQ(count(QStringLiteral("documents")), 1);
}

} // namespace
