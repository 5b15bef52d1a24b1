// The meeting intelligence in the composition root: the summary after a meeting,
// the "open summary" shortcut, and the refresh after wipes.

#include "AppFixture.h"

#include "Intelligence/Providers/OpenAIProvider.h"
#include "support/FakeOpenAIServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;

// The smallest reply these tests need: one overview sentence, with the other fields present but
// empty. The object is turned into compact JSON and handed to completion() as text, because a chat
// model returns its structured answer as a string inside the completion.
QByteArray summaryAnswer()
{
    const QJsonObject summary{{QStringLiteral("overview"), QStringLiteral("Plan agreed.")},
                              {QStringLiteral("overview_bn"), QString()},
                              {QStringLiteral("topics"), QJsonArray{}},
                              {QStringLiteral("important_statements"), QJsonArray{}},
                              {QStringLiteral("unresolved_questions"), QJsonArray{}},
                              {QStringLiteral("next_steps"), QJsonArray{}}};
    const QJsonObject answer{{QStringLiteral("summary"), summary},
                             {QStringLiteral("decisions"), QJsonArray{}},
                             {QStringLiteral("requirements"), QJsonArray{}},
                             {QStringLiteral("action_items"), QJsonArray{}}};
    return FakeOpenAIServer::completion(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

class MeetingIntelligenceRootTests : public AppFixture {
protected:
    AppEnvironment::Setup setupWithModel()
    {
        AppEnvironment::Setup s = setup();
        // The address is copied into the closure, so the factory holds no reference to the
        // fixture. The factory receives key then model while the provider takes model then key;
        // both are strings, so the compiler would not notice a swap.
        s.intelligence.makeLLM = [address = language.baseAddress()](const QString& key, const QString& model)
            -> std::shared_ptr<LLMProvider> {
            return std::make_shared<OpenAIProvider>(model, key, address, OpenAIProvider::Timing{10ms, 10000ms});
        };
        s.intelligence.readAPIKey = [] { return std::optional<QString>(QStringLiteral("sk-test")); };
        return s;
    }

    QString addMeeting(const QString& projectID, int segments, const QDateTime& start,
                       const QString& status = QStringLiteral("completed"))
    {
        const QString id = SampleRows::meeting(*env->database(), projectID, start, status);
        for (int i = 0; i < segments; ++i)
            SampleRows::segment(*env->database(), id, i * 1000, QStringLiteral("Line %1").arg(i));
        return id;
    }

    bool hasSummary(const QString& meetingID) { return bool(await(env->intelligence().repository().summary(meetingID))); }

    FakeOpenAIServer language;
};

TEST_F(MeetingIntelligenceRootTests, aFinishedMeetingIsSummarizedFromFourStoredSegments)
{
    makeRoot(setupWithModel());
    env->preferences().setAutoSummarizeMeetings(true);
    const QString projectID = env->projects().projects().front().id;
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-600);
    const QString three = addMeeting(projectID, 3, start);
    const QString four = addMeeting(projectID, 4, start.addSecs(60));
    language.enqueue(Route::chatCompletions, Answer::json(200, summaryAnswer()));

    // As the session reports the end of each meeting: meeting id first, project id second.
    ASSERT_TRUE(env->session().onMeetingFinished);
    // The meeting below the threshold is reported first, so waiting for the summary of the other
    // one gives a wrongly started run time to show. The request count also catches a run that
    // reached the server but stored nothing.
    env->session().onMeetingFinished(three, projectID);
    env->session().onMeetingFinished(four, projectID);
    ASSERT_TRUE(spinUntil([&] { return hasSummary(four); }));
    EXPECT_FALSE(hasSummary(three));
    EXPECT_EQ(language.requestCount(Route::chatCompletions), 1);
}

TEST_F(MeetingIntelligenceRootTests, wipingKnowledgeOrAllDataForgetsFailedRuns)
{
    makeRoot(setupWithModel());
    const QString projectID = env->projects().projects().front().id;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QString empty = addMeeting(env->projects().projects().front().id, 0, QDateTime::currentDateTimeUtc());
        // The meeting has no segments and no answer is queued at the server, so no summary can
        // come of this; what matters is that the run stays recorded for the wipe to remove.
        await(env->intelligence().generate(empty));
        ASSERT_TRUE(env->intelligence().run(empty));
        // Read after the run has ended, so that a higher number later can only come from the wipe.
        const int version = env->intelligence().version();
        if (round == 0)
            await(env->deleteProjectKnowledge(projectID));
        else
            await(env->eraseAllData());
        EXPECT_FALSE(env->intelligence().run(empty));
        EXPECT_GT(env->intelligence().version(), version);
    }
}

TEST_F(MeetingIntelligenceRootTests, theOpenSummaryShortcutAsksForTheNewestFinishedMeeting)
{
    int opened = 0;
    makeRoot(setupWithModel());
    env->setOpenMainWindow([&] { ++opened; });
    const QString projectID = env->projects().projects().front().id;
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    addMeeting(projectID, 1, start);
    const QString newestFinished = addMeeting(projectID, 1, start.addSecs(60), QStringLiteral("interrupted"));
    // The starts lie 0, 60 and 120 seconds after the base. Choosing by start time alone would give
    // this active meeting, and accepting only completed ones would give the first; the interrupted
    // one in the middle is the right answer.
    addMeeting(projectID, 1, start.addSecs(120), QStringLiteral("active"));

    std::vector<std::optional<QString>> requests;
    QObject::connect(&env->summaryRequest(), &SummaryRequest::changed,
                     [&](const std::optional<QString>& id) { requests.push_back(id); });
    env->perform(ShortcutAction::openSummary);
    ASSERT_TRUE(spinUntil([&] { return !requests.empty(); }));
    EXPECT_EQ(requests.front(), newestFinished);
    // No main window was showing: the scene is asked to open one.
    EXPECT_EQ(opened, 1);

    // Nothing selected: nothing asked.
    requests.clear();
    env->projects().setSelectedID(std::nullopt);
    // Awaited directly instead of going through perform, so the work has ended when the empty list
    // is checked.
    await(env->openLatestSummary());
    EXPECT_TRUE(requests.empty());
}

} // namespace
