/*
 * Runs the whole summarizer against a local fake of the OpenAI server and checks both what it asks
 * and what it returns. Answers are queued in the order the requests are expected: one per
 * transcript part, then one for the merge if there is more than one part. A limit of 50 characters
 * puts each short line into its own part, so the number of lines decides the number of requests.
 * Request counts matter as much as results, since a bad answer, a failed request or a cancellation
 * must stop the run before the next request.
 */
#include "Intelligence/MeetingSummary/MeetingIntelligenceExtractor.h"

#include "Core/Utilities/OperationCancelled.h"
#include "Intelligence/Providers/AIError.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "support/AsyncTest.h"
#include "support/FakeOpenAIServer.h"
#include "support/Gate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;

namespace {

// Index 1 is the user message, sent after the system one. A missing level gives an empty string
// rather than a crash, so a misshaped request shows up as a failed comparison.
QString userText(const FakeOpenAIServer::Request& request)
{
    return request.json.value(QStringLiteral("messages")).toArray().at(1).toObject().value(QStringLiteral("content")).toString();
}

// Wraps `content` as the model's reply. Passing `nullopt` for `usage` makes an answer without
// token counts.
QByteArray completion(const QByteArray& content, std::optional<std::pair<qint64, qint64>> usage = std::pair{100, 20})
{
    FakeOpenAIServer::Completion c;
    c.content = QString::fromUtf8(content);
    c.usage = usage;
    return FakeOpenAIServer::completion(c);
}

// Not empty, but full of things to clean: the overview loses its outer blanks, the unwanted Bangla
// text and the blank topic go, and "L1 and L2" is reduced to "L1". Constants further down are
// built from it, so it has to be defined before them.
const QByteArray emptySummary =
    R"({"overview":" Short. ","overview_bn":"ignored","topics":[" "],"important_statements":[{"line":"L1 and L2","text":"Hi."}],"unresolved_questions":[],"next_steps":[]})";

// The single action item points at L2, which is why tests with two or more lines expect its record
// to come from `SEGMENT-2`. Both arguments are pasted in as raw JSON and must be valid by
// themselves.
QByteArray extraction(const QByteArray& summary = emptySummary, const QByteArray& decisions = "[]")
{
    return R"({"summary":)" + summary + R"(,"decisions":)" + decisions
           + R"(,"requirements":[],"action_items":[{"title":"Send notes","description":"","assignee":"Me","due":"",)"
             R"("source_line":"L2","quote":""}]})";
}

class SummarizerRun : public ::testing::Test {
protected:
    // The short retry pause keeps a retried request from slowing the tests. `partChars` is the
    // size limit of one transcript part.
    MeetingIntelligenceExtractor extractor(int partChars = MeetingIntelligenceExtractor::defaultPartChars)
    {
        OpenAIProvider::Timing fast;
        fast.retryPause = 10ms;
        fast.requestTimeout = 10000ms;
        return MeetingIntelligenceExtractor{
            std::make_shared<OpenAIProvider>(QStringLiteral("gpt-5.4-mini"), QStringLiteral("sk-test"),
                                             server.baseAddress(), fast),
            partChars};
    }

    // Segment n becomes line Ln, has the id `SEGMENT-n` and starts at n - 1 seconds, so expected
    // ids and clock times follow from the line number.
    static MeetingIntelligenceExtractor::Input input(int lines)
    {
        MeetingIntelligenceExtractor::Input in;
        in.meetingTitle = QStringLiteral("Planning");
        in.meetingDate = QDateTime(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < lines; ++i) {
            TranscriptSegment segment;
            segment.id = QStringLiteral("SEGMENT-%1").arg(i + 1);
            segment.meetingID = QStringLiteral("MEETING");
            segment.text = QStringLiteral("Sentence number %1.").arg(i + 1);
            segment.startMs = i * 1000;
            in.segments.push_back(segment);
        }
        return in;
    }

    // Gives the AIError that `run` throws. Another standard exception, or none, is recorded as a
    // failure and returned as `nullopt`, so callers assert the result before they read it.
    template <typename Run>
    static std::optional<AIError> thrownAIError(Run&& run)
    {
        try {
            run();
        } catch (const AIError& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << other.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "no error";
        return std::nullopt;
    }

    // Made anew for each test, so queued answers and request counts don't carry over.
    FakeOpenAIServer server;
};

TEST_F(SummarizerRun, TheTranscriptIsNumberedAndCutOnThePoolWhileTheCallersThreadRunsOn)
{
    // The pool's only thread is busy: the run can number nothing until it is free.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    Gate busy;
    // The task holds a copy of the gate, and opening the original releases it, so copies share one
    // state.
    pool.start([busy] { busy.waitOpen(); });
    server.enqueue(Route::chatCompletions, Answer::json(200, completion(extraction())));
    MeetingIntelligenceExtractor held = extractor();
    // The extractor gets a bare pointer, so the pool has to outlive the run; it is declared first
    // and destroyed last of the two.
    held.pool = &pool;

    // A line has at most 44 characters, so 1000 of them with their breaks stay below 45000, and
    // the single request counted below shows that this fits the default limit.
    auto running = held.run(input(1000)); // one part
    // The caller's thread goes on with its events; nothing is sent while the
    // transcript waits to be numbered.
    EXPECT_FALSE(spinUntil([&] { return server.requestCount() > 0; }, 2s));

    // The check above must not leave the test early: with the gate still shut, the pool's
    // destructor would wait for the blocked task without end.
    busy.open();
    const auto output = await(std::move(running));
    ASSERT_EQ(server.requestCount(), 1);
    // The last line starts at 999 s, which is 16 min 39 s.
    EXPECT_TRUE(userText(server.request(0)).endsWith(QStringLiteral("L1000 [16:39] Speaker: Sentence number 1000.")));
    ASSERT_EQ(output.records.size(), 1u);
    EXPECT_EQ(output.records[0].sourceSegmentID, QStringLiteral("SEGMENT-2"));
    pool.waitForDone(60000);
}

TEST_F(SummarizerRun, ShortTranscriptMakesOneRequestWithoutPartNoteOrMerge)
{
    server.enqueue(Route::chatCompletions, Answer::json(200, completion(extraction())));
    const auto output = await(extractor().run(input(3)));

    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.request(0);
    EXPECT_EQ(request.schemaName(), QStringLiteral("meeting_summary"));
    EXPECT_EQ(request.json.value(QStringLiteral("max_completion_tokens")).toInt(), 4000);
    EXPECT_FALSE(userText(request).contains(QStringLiteral("This is part")));
    EXPECT_TRUE(userText(request).endsWith(
        QStringLiteral("TRANSCRIPT (each line has an id like L12):\nL1 [00:00] Speaker: Sentence number 1.\n"
                       "L2 [00:01] Speaker: Sentence number 2.\nL3 [00:02] Speaker: Sentence number 3.")));

    // The part's summary, cleaned.
    EXPECT_EQ(output.summary.overview, QStringLiteral("Short."));
    EXPECT_EQ(output.summary.overviewBangla, QString());
    EXPECT_TRUE(output.summary.topics.isEmpty());
    ASSERT_EQ(output.summary.importantStatements.size(), 1u);
    // The statement named two lines; the first id is kept.
    EXPECT_EQ(output.summary.importantStatements[0].line, QStringLiteral("L1"));
    ASSERT_EQ(output.records.size(), 1u);
    EXPECT_EQ(output.records[0].sourceSegmentID, QStringLiteral("SEGMENT-2"));
    // The meeting's id is taken from the segments, not from the model's answer.
    EXPECT_EQ(output.records[0].meetingID, QStringLiteral("MEETING"));
    EXPECT_EQ(output.usage, (LLMUsage{100, 20}));
    // Longer than the name given to the provider, so it can't be an echo of the configured one.
    EXPECT_EQ(output.model, QStringLiteral("gpt-5.4-mini-2026-01-01"));
}

TEST_F(SummarizerRun, NoSegmentsSendAnEmptyTranscript)
{
    server.enqueue(Route::chatCompletions, Answer::json(200, completion(extraction())));
    // Zero segments still make one part with an empty text, hence one request.
    const auto output = await(extractor().run(input(0)));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(userText(server.request(0)).endsWith(QStringLiteral("\nTRANSCRIPT (each line has an id like L12):\n")));
    // No line exists to point at: the statement and the record's source go.
    EXPECT_TRUE(output.summary.importantStatements.empty());
    ASSERT_EQ(output.records.size(), 1u);
    EXPECT_EQ(output.records[0].sourceSegmentID, std::nullopt);
    // With no segment there is nothing to take a meeting id from either.
    EXPECT_EQ(output.records[0].meetingID, std::nullopt);
}

TEST_F(SummarizerRun, AnswersWithoutTokenCountsAddNothingButTotalsStayPresent)
{
    // Each line is about 40 characters: a limit of 50 gives one part per line.
    server.enqueue(Route::chatCompletions, Answer::json(200, completion(extraction(), std::nullopt)));
    // The only answer of the three that reports usage, so the totals must come out as exactly 7
    // and 3.
    server.enqueue(Route::chatCompletions, Answer::json(200, completion(extraction(), std::pair{7, 3})));
    server.enqueue(Route::chatCompletions, Answer::json(200, completion(emptySummary, std::nullopt)));
    // Each line has 38 characters; two with their break make 77, over the limit of 50.
    const auto output = await(extractor(50).run(input(2)));

    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_TRUE(userText(server.request(0)).contains(QStringLiteral("\nThis is part 1 of 2 of the transcript.\n")));
    EXPECT_TRUE(userText(server.request(1)).contains(QStringLiteral("\nThis is part 2 of 2 of the transcript.\n")));
    EXPECT_EQ(server.request(2).schemaName(), QStringLiteral("meeting_summary_merge"));
    EXPECT_EQ(server.request(2).json.value(QStringLiteral("max_completion_tokens")).toInt(), 2000);
    EXPECT_EQ(output.usage, (LLMUsage{7, 3}));
    // The same action item in both parts is one record.
    EXPECT_EQ(output.records.size(), 1u);
}

struct BadAnswerCase {
    const char* name;
    int parts;          // 1 or 2 (two lines at a limit of 50)
    QByteArray first;   // content of the first answer
    QByteArray second;  // of the second (the merge when there are two parts only after both parts)
    // The merge's answer in the cases with two good parts.
    QByteArray third;
    int requests;       // made before the run fails
    // Tells a bad part answer from a bad merge answer.
    const char* reason;
};

class SummarizerBadAnswers : public SummarizerRun, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(SummarizerBadAnswers, EndTheRunWithAnUnusableResponse)
{
    const BadAnswerCase& c = GetParam();
    for (const QByteArray& content : {c.first, c.second, c.third}) {
        // Unused slots are left out, so the server has no answer beyond those the case names.
        if (!content.isEmpty())
            server.enqueue(Route::chatCompletions, Answer::json(200, completion(content)));
    }
    const auto error = thrownAIError([&] { await(extractor(c.parts == 1 ? 60000 : 50).run(input(2))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, AIError::invalidResponse(QString::fromLatin1(c.reason)));
    // The count shows that an unusable answer is neither asked for again nor followed by the next
    // request.
    EXPECT_EQ(server.requestCount(), c.requests);
}

// Valid JSON with a good summary; the missing `action_items` alone makes it unusable.
const QByteArray noActionItems =
    R"({"summary":)" + emptySummary + R"(,"decisions":[],"requirements":[]})";
// The one decision lacks `supersedes`, so a gap deep inside a record must fail the run as well.
const QByteArray decisionWithoutSupersedes = extraction(
    emptySummary,
    R"([{"title":"t","description":"","status":"approved","confidence":1,"source_line":"L1","quote":""}])");

// In the last case the merge gets a well-formed part answer. It still fails, because a merge
// answer has the summary's fields at the top level, not under `summary`.
INSTANTIATE_TEST_SUITE_P(
    Table, SummarizerBadAnswers,
    ::testing::Values(
        BadAnswerCase{"partWithoutActionItems", 1, noActionItems, {}, {}, 1, "malformed meeting summary"},
        BadAnswerCase{"decisionWithoutSupersedes", 1, decisionWithoutSupersedes, {}, {}, 1, "malformed meeting summary"},
        BadAnswerCase{"partNotJSON", 1, "Sure! Here is the summary.", {}, {}, 1, "malformed meeting summary"},
        BadAnswerCase{"firstOfTwoPartsStopsTheRun", 2, noActionItems, extraction(), {}, 1, "malformed meeting summary"},
        BadAnswerCase{"secondPart", 2, extraction(), noActionItems, {}, 2, "malformed meeting summary"},
        BadAnswerCase{"mergeLacksNextSteps", 2, extraction(), extraction(),
                      R"({"overview":"","overview_bn":"","topics":[],"important_statements":[],"unresolved_questions":[]})",
                      3, "malformed merged summary"},
        BadAnswerCase{"mergeIsAnExtraction", 2, extraction(), extraction(), extraction(), 3, "malformed merged summary"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SummarizerRun, AFailedRequestEndsTheRunWithItsError)
{
    server.enqueue(Route::chatCompletions, Answer::json(200, completion(extraction())));
    // A 400 ends the run at once: a repeated request would raise the count below above 2.
    server.enqueue(Route::chatCompletions, Answer::json(400, FakeOpenAIServer::error(QStringLiteral("context too long"))));
    const auto error = thrownAIError([&] { await(extractor(50).run(input(3))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, AIError::http(400, QStringLiteral("context too long")));
    EXPECT_EQ(server.requestCount(), 2); // the third part and the merge are never asked
}

TEST_F(SummarizerRun, CancellingStopsTheRequestUnderWayAndAsksNothingMore)
{
    CancellationToken token;
    // Shared through a pointer, so copies of the responder count together; atomic, because the
    // responder may run on a thread other than the test's.
    auto served = std::make_shared<std::atomic<int>>(0);
    // The second part's request is cancelled as it arrives, as the store would on
    // another thread, and never answered.
    server.setResponder(Route::chatCompletions, [token, served](const FakeOpenAIServer::Request&) {
        if (++*served == 1)
            return Answer::json(200, completion(extraction()));
        token.cancel();
        return Answer::held();
    });
    // The held answer means the run can't finish by itself; only the cancellation can end it. The
    // token copied into the responder acts on the one passed here.
    EXPECT_THROW(await(extractor(50).run(input(3), token)), OperationCancelled);
    // Cancelling has to close the connection, not just abandon the result while the request stays
    // open.
    EXPECT_TRUE(server.waitForClientClose(1));
    // Leaves time for a stray further request to arrive before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.requestCount(), 2); // neither the third part nor a merge
}

TEST_F(SummarizerRun, AlreadyCancelledAsksNothing)
{
    CancellationToken token;
    token.cancel();
    // No answer is queued: a token cancelled beforehand has to stop the run before its first
    // request.
    EXPECT_THROW(await(extractor().run(input(3), token)), OperationCancelled);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
