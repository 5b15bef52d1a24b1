/*
 * Runs the assistant with the real keyring, language-model client, database and usage meter,
 * leaving just the service and the knowledge search scripted. The setup stores a key, attaches the
 * process-wide usage meter to the test's database and replaces the fixture's controller with one
 * that reads the keyring. A run then passes from the transcript through the prompt to the fake
 * server and back into the controller, ai_interactions and api_usage. The tests compare these
 * places with each other, for a successful run and for a rejected key.
 */
#include "Features/AI/AssistantController.h"

#include "Features/AI/AssistantFixture.h"
#include "Intelligence/ContextBuilder/PromptBuilder.h"
#include "Intelligence/ContextBuilder/ResponseValidator.h"
#include "Intelligence/Providers/AIError.h"
#include "Persistence/Keychain/KeychainStore.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Service = KeychainStore::Service;

// The assistant with every real part: the keyring of the test session read by
// the default key reader, the real language-model client against the fake
// service, a migrated database with the usage meter attached.
class AssistantEndToEndTests : public AssistantFixture {
protected:
    void SetUp() override
    {
        // The base goes first because it provides the database and the read counter used below;
        // the key is saved before the controller exists and so before any read.
        AssistantFixture::SetUp();
        KeychainStore::save(QStringLiteral("sk-e2e-first-0123456789"), Service::openAI, QStringLiteral("default"));
        UsageMeter::shared().attach(db);
        // Counts the read, then hands over to the default reader. The counter is captured by copy,
        // not through the fixture, so the lambda does not depend on this object.
        controller = makeController([stored = stored] {
            ++stored->reads;
            return AssistantController::defaultKeyReader();
        });
    }

    void TearDown() override
    {
        // Undoes the setup once the fixture is down. The meter is shared by the whole process and
        // the key outlives the test, so either one left in place would leak into later tests.
        AssistantFixture::TearDown();
        UsageMeter::shared().attach(nullptr);
        KeychainStore::remove(Service::openAI, QStringLiteral("default"));
    }
};

// One run checked from end to end, with expected values built by the same prompt builder and
// validator that the application uses.
TEST_F(AssistantEndToEndTests, aRemoteLineIsExplainedWithTheKeyringsKeyAndRecorded)
{
    const QString meetingID = SampleRows::meeting(*db, projectID, QDateTime::currentDateTimeUtc(), QStringLiteral("active"));
    session.setMeeting(projectID, meetingID);
    session.add(QStringLiteral("Good morning everyone."));
    session.add(QStringLiteral("I will take notes."), AudioChannel::me);
    // Not the last line: one from the user's own channel follows it. The run is started without
    // naming a line, so the choice must skip that one and land here.
    const TranscriptLine statement = session.add(QStringLiteral("Can the payment service handle the Friday peak?"));
    session.add(QStringLiteral("Let me check."), AudioChannel::me);

    FakeOpenAIServer::Completion completion;
    completion.content = QString::fromUtf8(sampleExplanation().toJSON());
    completion.usage = std::pair<qint64, qint64>{1500, 240};
    completion.model = QStringLiteral("gpt-5.4-mini-2026-01-01");
    setAnswer(QStringLiteral("explanation"), FakeOpenAIServer::completion(completion));

    controller->explain();
    // Waits for the end of loading, not for success, so a failed run is reported at once with its
    // message instead of as a timeout.
    ASSERT_TRUE(waitFor([&] { return !controller->explanation().isLoading(); }));
    ASSERT_TRUE(controller->explanation().isLoaded()) << controller->explanation().message().toStdString();
    EXPECT_EQ(controller->selected(), statement); // the newest remote line

    // One request, with the keyring's key and the context block as its user text.
    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.request();
    EXPECT_EQ(request.schemaName(), QStringLiteral("explanation"));
    EXPECT_EQ(request.headers.value("authorization"), QByteArray("Bearer sk-e2e-first-0123456789"));
    // Rebuilds the context the run should have used from the project, the full captions, the
    // chosen line and the retrieved sources; the block made from it must equal the sent text
    // exactly.
    AssistContext context;
    context.project = projects->projects().front();
    context.transcript.assign(session.captions.begin(), session.captions.end());
    context.selected = statement;
    context.knowledge = sampleContext();
    EXPECT_EQ(userText(request), PromptBuilder{preferences->promptBudgets()}.contextBlock(context));

    // The shown value must be what the validator makes of the raw answer, given the source ids
    // that were retrieved.
    EXPECT_EQ(*controller->explanation().value(),
              ResponseValidator::explanation(*completion.content, sampleContext().sourceIDs()));

    // The database: one usage row, one history row holding the raw answer.
    const auto history = this->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text(QStringLiteral("output_json")), *completion.content);
    EXPECT_EQ(history[0].text(QStringLiteral("meeting_id")), meetingID);
    EXPECT_EQ(history[0].text(QStringLiteral("input_text")), userText(request));
    // The meter writes to the database attached in SetUp, so its row can be read here beside the
    // history row.
    const auto usage = rows(QStringLiteral("SELECT * FROM api_usage"));
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].text(QStringLiteral("purpose")), QStringLiteral("explanation"));
    EXPECT_EQ(usage[0].integer(QStringLiteral("input_tokens")), 1500);

    // The status line: the reply's model, its tokens and the request's seconds.
    const qint64 latency = history[0].integer(QStringLiteral("latency_ms")).value_or(-1);
    // 1500 and 240 sum to 1740, shown as "1.7k". The seconds are worked out from the stored
    // latency, so the status line and the row must come from the same measurement.
    EXPECT_EQ(controller->lastStats(), QStringLiteral("gpt-5.4-mini-2026-01-01 · 1.7k tokens · ")
                                           + QString::number(double(latency) / 1000.0, 'f', 1) + QStringLiteral(" s"));
    EXPECT_EQ(keyReads, 1);
}

// A rejected key must not stay cached: the replacement is saved while the controller lives on, and
// a plain retry has to pick it up.
TEST_F(AssistantEndToEndTests, aRejectedKeyIsShownAndTheNextRunReadsTheKeyringAgain)
{
    const TranscriptLine line = session.add(QStringLiteral("Shall we start?"));
    setAnswer(QStringLiteral("explanation"),
              Answer::json(401, FakeOpenAIServer::error(QStringLiteral("Incorrect API key provided: sk-e2e-f***"),
                                                        QStringLiteral("invalid_api_key"))));
    controller->explain(line);
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isFailed(); }));
    EXPECT_EQ(controller->explanation().message(), QStringLiteral("OpenAI rejected the API key. Replace it in Settings → AI."));
    EXPECT_EQ(keyReads, 1);
    // The rejected request must not be counted as usage.
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM api_usage")).size(), 0u);

    // Saved under the same service and account name, where the default reader will look for it.
    KeychainStore::save(QStringLiteral("sk-e2e-second-0123456789"), Service::openAI, QStringLiteral("default"));
    setAnswer(QStringLiteral("explanation"), completionOf(sampleExplanation().toJSON()));
    controller->retry();
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    EXPECT_EQ(keyReads, 2);
    EXPECT_EQ(server.request().headers.value("authorization"), QByteArray("Bearer sk-e2e-second-0123456789"));
    // Two runs but one row: the rejected run leaves none.
    EXPECT_EQ(history().size(), 1u);
}

} // namespace
