/*
 * Drives the assistant controller through whole runs against a fake OpenAI server and checks what
 * each run leaves behind. A test scripts the answer for a request kind with setAnswer, starts a
 * run on a transcript line, and waits until the controller's explanation, replies or knowledge
 * reaches the expected state. It then compares that state with the status line, the rows of
 * ai_interactions and the requests the server received. The controller, session, preferences,
 * projects and server come from the shared fixture, so scripted answers and stored keys must be in
 * place before the run that is to use them. One table test needs none of this and calls the static
 * formatter directly.
 */
#include "Features/AI/AssistantController.h"

#include "Features/AI/AssistantFixture.h"
#include "Intelligence/Providers/AIError.h"
#include "support/QtPrinters.h"

#include <QLocale>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AssistantRunTests : public AssistantFixture {};

// Calls the static stats function on hand-built responses, so it runs without a fixture, server or
// event loop.
TEST(AssistantStatsTests, theStatusLineShowsModelTokensAndSeconds)
{
    struct Case {
        // Input and output token counts, each optional. The line shows their sum, a missing count
        // adding nothing: {nullopt, 1} gives "1 tokens".
        LLMUsage usage;
        qint64 latencyMs;
        const char* expected;
    };
    // The first row adds 1000 and 180 to 1180, shown as "1.2k", and 2345 ms becomes "2.3 s". A sum
    // below 1000 stays a whole number, as 999 does, and from 1000 on it is shown in thousands. A
    // sum of zero and an absent usage both drop the token part altogether.
    const Case cases[] = {
        {{1000, 180}, 2345, "gpt-5.4-mini · 1.2k tokens · 2.3 s"},
        {{900, 99}, 0, "gpt-5.4-mini · 999 tokens · 0.0 s"},
        {{1000, 0}, 1000, "gpt-5.4-mini · 1.0k tokens · 1.0 s"},
        {{0, 0}, 1500, "gpt-5.4-mini · 1.5 s"},
        {{}, 120, "gpt-5.4-mini · 0.1 s"},
        {{std::nullopt, 1}, 99, "gpt-5.4-mini · 1 tokens · 0.1 s"},
        {{12345, std::nullopt}, 61234, "gpt-5.4-mini · 12.3k tokens · 61.2 s"},
        // Exact ties round to even, as "%.1f" does; 1.35 is a little above its tie.
        {{1000, 250}, 1250, "gpt-5.4-mini · 1.2k tokens · 1.2 s"},
        {{1300, 50}, 1350, "gpt-5.4-mini · 1.4k tokens · 1.4 s"},
        {{3000, 750}, 250, "gpt-5.4-mini · 3.8k tokens · 0.2 s"},
    };
    // A decimal comma locale must not change the separator.
    const QLocale previous;
    // The default locale is process-wide, so the old one is kept above and put back at the end.
    // Under German rules a locale-aware formatter would write "2,3 s" and fail the first case.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        LLMResponse response{QStringLiteral("{}"), c.usage, QStringLiteral("gpt-5.4-mini"), c.latencyMs};
        EXPECT_EQ(AssistantController::stats(response), QString::fromUtf8(c.expected));
    }
    // The checks in the loop are EXPECTs, which do not leave the function, so this line is reached
    // after a mismatch too and later tests keep their locale.
    QLocale::setDefault(previous);
}

// Follows one successful explanation from the scripted reply to the status line and then, column
// by column, to the stored history row.
TEST_F(AssistantRunTests, aSuccessfulRunPublishesTheStatusLineAndStoresTheExchange)
{
    FakeOpenAIServer::Completion completion;
    completion.content = QString::fromUtf8(sampleExplanation().toJSON());
    // 700 and 300 sum to 1000, the smallest total shown in thousands, so the status line must read
    // "1.0k tokens", while the history row keeps the two counts apart.
    completion.usage = std::pair<qint64, qint64>{700, 300};
    // The model named in the reply is expected both in the status line and in the history row.
    completion.model = QStringLiteral("gpt-5.4-mini-2026-01-01");
    setAnswer(QStringLiteral("explanation"), FakeOpenAIServer::completion(completion));
    controller->explain(session.add(QStringLiteral("Ship it.")));
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    ASSERT_TRUE(controller->lastStats());
    // Compares the start only, because the seconds that follow depend on how long this request
    // took.
    EXPECT_TRUE(controller->lastStats()->startsWith(QStringLiteral("gpt-5.4-mini-2026-01-01 · 1.0k tokens · ")))
        << controller->lastStats()->toStdString();

    const auto rows = history();
    // An ASSERT rather than an EXPECT: rows[0] below would read past the end of an empty result.
    ASSERT_EQ(rows.size(), 1u);
    const SQLRow& row = rows[0];
    EXPECT_EQ(row.text(QStringLiteral("interaction_type")), QStringLiteral("explanation"));
    EXPECT_EQ(row.text(QStringLiteral("project_id")), projectID);
    EXPECT_TRUE(row.value(QStringLiteral("meeting_id")).isNull()); // outside a meeting
    // The stored input must be the very user text that was sent, so it is compared with the
    // request the server recorded instead of a fixed string.
    EXPECT_EQ(row.text(QStringLiteral("input_text")), userText(server.request()));
    EXPECT_EQ(row.text(QStringLiteral("output_json")), *completion.content);
    EXPECT_EQ(row.text(QStringLiteral("output_language")), QStringLiteral("en"));
    EXPECT_EQ(row.text(QStringLiteral("provider")), QStringLiteral("openai"));
    EXPECT_EQ(row.text(QStringLiteral("model")), QStringLiteral("gpt-5.4-mini-2026-01-01"));
    EXPECT_EQ(row.integer(QStringLiteral("input_tokens")), 700);
    EXPECT_EQ(row.integer(QStringLiteral("output_tokens")), 300);
    // Checks that a latency was stored, not its size: the column is read as an optional, so a
    // value of 0 would pass and a null would not.
    EXPECT_TRUE(row.integer(QStringLiteral("latency_ms")));
}

TEST_F(AssistantRunTests, theHistoryRecordsEachKindInItsOutputLanguage)
{
    // A Bangla explanation is recorded as "bn" even in an English meeting, while a reply takes the
    // meeting's language, which is why the reply appears twice.
    struct Case {
        MeetingLanguage language;
        const char* type;
        const char* outputLanguage;
    };
    const Case cases[] = {
        {MeetingLanguage::english, "explanation", "en"},
        {MeetingLanguage::english, "bangla_explanation", "bn"},
        {MeetingLanguage::english, "reply", "en"},
        {MeetingLanguage::bangla, "reply", "bn"},
    };
    // The meeting must exist as a row, since the history refers to it; the failed-insert test
    // below shows what an id without a row does.
    const QString meetingID = SampleRows::meeting(*db, projectID, QDateTime::currentDateTimeUtc());
    session.setMeeting(projectID, meetingID);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " in " + toRaw(c.language).toStdString());
        // Empties the table for each case, so that the row count of 1 further down speaks for this
        // case alone.
        exec(QStringLiteral("DELETE FROM ai_interactions"));
        session.setLanguage(c.language);
        // Starts each case from a closed panel, so that the waits below concern the run started
        // here and not the result of the case before.
        controller->close();
        const TranscriptLine line = session.add(QStringLiteral("Statement ") + QString::fromUtf8(c.type));
        const QString type = QString::fromUtf8(c.type);
        if (type == QStringLiteral("reply")) {
            controller->suggestReply(line);
            ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
        } else {
            controller->explain(line);
            ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
            if (type == QStringLiteral("bangla_explanation")) {
                history(); // the explanation's own row first
                // The Bangla run builds on a loaded explanation, which leaves a row of its own.
                // That row is removed so the final count and type belong to the Bangla run.
                exec(QStringLiteral("DELETE FROM ai_interactions"));
                controller->explainInBangla();
                ASSERT_TRUE(waitFor([&] { return controller->bangla().isLoaded(); }));
            }
        }
        const auto rows = history();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text(QStringLiteral("interaction_type")), type);
        EXPECT_EQ(rows[0].text(QStringLiteral("output_language")), QString::fromUtf8(c.outputLanguage));
        EXPECT_EQ(rows[0].text(QStringLiteral("meeting_id")), meetingID);
    }
}

// Three runs that succeed on screen but must leave no row: history switched off, no project
// selected, and a selected id that matches no project. Each waits for the loaded answer first, so
// an empty table cannot mean that the run had not finished.
TEST_F(AssistantRunTests, nothingIsRecordedWithTheHistoryOffOrWithoutAProject)
{
    preferences->setSaveAIHistory(false);
    controller->explain(session.add(QStringLiteral("One.")));
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    EXPECT_TRUE(history().empty());

    // History is switched back on so that the missing project is the sole reason left for the
    // empty table.
    preferences->setSaveAIHistory(true);
    projects->setSelectedID(std::nullopt);
    controller->explain(session.add(QStringLiteral("Two.")));
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    EXPECT_TRUE(history().empty());
    // The knowledge search still took place without a project and was told so by an empty id.
    EXPECT_EQ(retrievals.back().projectID, std::nullopt);

    // A selection that names no listed project is no project either.
    projects->setSelectedID(QStringLiteral("NOT-A-PROJECT"));
    controller->explain(session.add(QStringLiteral("Three.")));
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    EXPECT_TRUE(history().empty());
}

TEST_F(AssistantRunTests, aFailedHistoryInsertLeavesTheAnswerShown)
{
    // A meeting id that names no meeting row: the insert breaks the reference.
    session.setMeeting(projectID, QStringLiteral("00000000-0000-4000-8000-00000000DEAD"));
    // The project is valid and history is on, so the run does reach the insert; its failure must
    // change neither the answer nor the status line.
    controller->explain(session.add(QStringLiteral("Go.")));
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(controller->explanation().isLoaded());
    EXPECT_TRUE(controller->lastStats());
}

TEST_F(AssistantRunTests, withoutAKeyTheRunFailsAtOnceWhileTheKnowledgeStillLoads)
{
    setStoredKey(std::nullopt);
    // Must be set before the run starts, as it holds the next retrieval. With the search held, the
    // test can see the explanation already failed while the knowledge is still loading, which
    // shows that neither waits for the other.
    Gate gate = holdNextRetrieval();
    controller->explain(session.add(QStringLiteral("Where are the logs?")));
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isFailed(); }));
    EXPECT_EQ(controller->explanation().message(), QStringLiteral("No OpenAI API key. Add it in Settings → AI."));
    EXPECT_TRUE(controller->knowledge().isLoading());
    gate.open();
    ASSERT_TRUE(waitFor([&] { return controller->knowledge().isLoaded(); }));
    // The missing key is noticed before anything is sent. Nothing is cached either, and a run
    // without an answer yields neither a status line nor a history row.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(controller->cachedKey(), std::nullopt);
    EXPECT_EQ(controller->lastStats(), std::nullopt);
    EXPECT_TRUE(history().empty());
}

// A run cut short (the panel closed, or a newer line chosen) while its key is
// still being read shows nothing when the read then finds no key: no "No OpenAI
// API key…" on a closed panel, no old line's failure on the new line.
TEST_F(AssistantRunTests, aRunCutShortShowsNoFailure)
{
    enum class Cut { panelClosed, newerLine };
    for (const Cut cut : {Cut::panelClosed, Cut::newerLine}) {
        SCOPED_TRACE(cut == Cut::panelClosed ? "panel closed" : "newer line");
        // The first read waits until released and finds no key; later reads find one.
        struct FirstRead {
            // The reader blocks on this future while the test goes on, so the two run on different
            // threads; hence the atomics below.
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            std::atomic<int> reads{0};
            std::atomic<bool> firstDone{false};
        };
        // Shared with the reader, which captures its own reference, so a read that ends late still
        // finds this state alive.
        auto first = std::make_shared<FirstRead>();
        controller = makeController([first]() -> std::optional<QString> {
            // The post-increment hands the first caller 0, which goes on to wait, and the second
            // caller 1, which gets a key at once.
            if (first->reads++ > 0)
                return QStringLiteral("sk-test-0123456789");
            first->released.wait_for(std::chrono::seconds(60)); // bounded: a failed test never releases it
            first->firstDone = true;
            return std::nullopt;
        });
        controller->explain(session.add(QStringLiteral("Who signs off on the release?")));
        // The cut has to fall while the key is being read, so the test first waits for that read
        // to begin.
        ASSERT_TRUE(waitFor([&] { return first->reads == 1; })) << "the first key read never began";
        if (cut == Cut::panelClosed) {
            controller->close();
        } else {
            controller->explain(session.add(QStringLiteral("And when does it ship?")));
            // The newer line finishes while the first read is still blocked, so its run must not
            // depend on that read.
            ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }))
                << controller->explanation().message().toStdString();
        }
        first->release.set_value();
        ASSERT_TRUE(waitFor([&] { return first->firstDone.load(); })) << "the first key read never ended";
        // firstDone is set before the reader returns, so the controller has yet to receive the
        // empty result. Without this pause the checks could pass before a wrong failure had time
        // to appear.
        settle();
        EXPECT_FALSE(controller->explanation().isFailed()) << controller->explanation().message().toStdString();
        // A closed panel must stay without an answer, and the newer line must keep the one it has
        // already loaded.
        EXPECT_EQ(controller->explanation().isLoaded(), cut == Cut::newerLine);
    }
}

// Follows the cached key through its life: one read serves two runs, a 401 clears it, the retry
// reads the replaced key, and clearing the cache by hand forces a third read.
TEST_F(AssistantRunTests, theKeyIsReadOnceUntilTheServiceRejectsIt)
{
    const TranscriptLine line = session.add(QStringLiteral("Status?"));
    controller->explain(line);
    ASSERT_TRUE(waitFor([&] { return controller->explanation().isLoaded(); }));
    controller->suggestReply(line);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    EXPECT_EQ(keyReads, 1);
    EXPECT_EQ(server.request().headers.value("authorization"), QByteArray("Bearer sk-test-0123456789"));

    setAnswer(QStringLiteral("reply"),
              Answer::json(401, FakeOpenAIServer::error(QStringLiteral("Incorrect API key provided"),
                                                        QStringLiteral("invalid_api_key"))));
    // Repeats the reply run, the last one started; its message must be the invalid-key one, and
    // the key must leave the cache.
    controller->retry();
    ASSERT_TRUE(waitFor([&] { return controller->replies().isFailed(); }));
    EXPECT_EQ(controller->replies().message(), AIError::invalidAPIKey().description());
    EXPECT_EQ(controller->cachedKey(), std::nullopt);
    EXPECT_TRUE(controller->explanation().isLoaded()); // other results untouched

    // Changing the stored key is enough here: the cache was emptied by the rejection, so the retry
    // reads again and sends the new key.
    setStoredKey(QStringLiteral("sk-test-replaced"));
    setAnswer(QStringLiteral("reply"), completionOf(sampleReplies().toJSON()));
    controller->retry();
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    EXPECT_EQ(keyReads, 2);
    EXPECT_EQ(server.request().headers.value("authorization"), QByteArray("Bearer sk-test-replaced"));

    // The settings clear the key after a change: the next run reads the keyring again.
    controller->setCachedKey(std::nullopt);
    // The wait below also asks for the third key read, because "loaded" alone could still be
    // describing the previous replies.
    controller->adjustReplies(ReplyAdjustment::regenerate);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded() && keyReads == 3; }));
}

TEST_F(AssistantRunTests, theModelIsReadAnewForEveryRun)
{
    const TranscriptLine line = session.add(QStringLiteral("Model?"));
    // The spaces around the name must not reach the request; the server is expected to see
    // "gpt-test-a".
    preferences->setAiModel(QStringLiteral("  gpt-test-a "));
    controller->suggestReply(line);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded(); }));
    EXPECT_EQ(server.request().json.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-test-a"));
    preferences->setAiModel(QStringLiteral("gpt-test-b"));
    // Runs again on the same line and controller after the setting changed. The wait asks for a
    // second request as well, so the model compared is the new run's.
    controller->adjustReplies(ReplyAdjustment::moreTechnical);
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 2 && controller->replies().isLoaded(); }));
    EXPECT_EQ(server.request().json.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-test-b"));
}

TEST_F(AssistantRunTests, failuresOfTheServiceAndOfValidationShowTheirText)
{
    struct Case {
        const char* name;
        Answer answer;
        QString expected;
    };
    // A refusal arrives with status 200, so it has to be recognised from the body: no content, but
    // a refusal text.
    FakeOpenAIServer::Completion refused;
    refused.content.reset();
    refused.refusal = QStringLiteral("I cannot help with that.");
    const Case cases[] = {
        {"quota", Answer::json(429, FakeOpenAIServer::error(QStringLiteral("quota"), QStringLiteral("insufficient_quota"))),
         AIError::quotaExceeded().description()},
        {"refusal", Answer::json(200, FakeOpenAIServer::completion(refused)),
         AIError::refusal(QStringLiteral("I cannot help with that.")).description()},
        {"invalid answer", Answer::json(200, FakeOpenAIServer::completion(QStringLiteral(R"({"simple_explanation":""})"))),
         AIError::invalidResponse(QStringLiteral("malformed JSON")).description()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the failure of the case before, which could otherwise satisfy the wait for
        // isFailed at once.
        controller->close();
        setAnswer(QStringLiteral("explanation"), c.answer);
        controller->explain(session.add(QString::fromUtf8(c.name)));
        ASSERT_TRUE(waitFor([&] { return controller->explanation().isFailed(); }));
        EXPECT_EQ(controller->explanation().message(), c.expected);
        EXPECT_TRUE(controller->cachedKey()); // only an invalid key is forgotten
    }
    // Checked once after the three failures: none of them may have set a status line or written a
    // row.
    EXPECT_EQ(controller->lastStats(), std::nullopt);
    EXPECT_TRUE(history().empty());
}

TEST_F(AssistantRunTests, aControllerGoneDuringARunLeavesNothingBehind)
{
    // The held answer keeps the request open, so the controller is destroyed in the middle of its
    // run.
    setAnswer(QStringLiteral("explanation"), Answer::held());
    controller->explain(session.add(QStringLiteral("Bye.")));
    // Destroying the controller before the request arrived would test a run that never reached the
    // service.
    ASSERT_TRUE(server.waitForRequests(1, 20000ms));
    controller.reset();
    // Destruction must also end the network request, which the server sees as the client closing
    // its connection.
    ASSERT_TRUE(server.waitForClientClose(0, 20000ms));
    EXPECT_TRUE(history().empty());
}

} // namespace
