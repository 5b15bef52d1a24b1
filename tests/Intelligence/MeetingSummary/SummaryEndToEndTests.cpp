// The summarizer with the real chat client against the fake language-model
// server, storing its result in a migrated database.

#include "Intelligence/MeetingSummary/MeetingIntelligenceExtractor.h"

#include "Core/Models/Identifier.h"
#include "Core/Utilities/DateText.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Persistence/Repositories/MeetingIntelligenceRepository.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "support/DatabaseFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/SampleRows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <memory>

using namespace std::chrono_literals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;

namespace {

// The key is spoken in seven of the eight transcript lines; the test expects it in no request
// body, with [REDACTED] in its place.
const QString spokenKey = QStringLiteral("sk-abcdefghijklmnopqrstuvwxyz012345");
// Follows "password=" in the project description, where only the value is expected to be replaced.
const QString descriptionSecret = QStringLiteral("hunter2hunter2");
// Set as the project's instructions and then expected to be absent from all requests.
const QString instructions = QStringLiteral("Always answer like a pirate");
// Holds back each fake answer, so that requests sent one after another arrive at least this far
// apart, and four of them add up to at least 160 ms of latency.
constexpr auto answerDelay = 40ms;

// Passes every request to the real client and keeps each response, so the
// run's totals can be checked against what the client returned.
class RecordingProvider final : public LLMProvider {
public:
    explicit RecordingProvider(std::shared_ptr<LLMProvider> inner)
        : m_inner(std::move(inner))
    {
    }
    QString providerName() const override { return m_inner->providerName(); }
    QString model() const override { return m_inner->model(); }
    QCoro::Task<LLMResponse> generate(StructuredPrompt prompt, CancellationToken token) override
    {
        // The response is copied before it is handed on. If the inner client throws, nothing is
        // recorded, so the list holds successful calls only, in the order they finished.
        LLMResponse response = co_await m_inner->generate(std::move(prompt), std::move(token));
        responses.push_back(response);
        co_return response;
    }

    std::vector<LLMResponse> responses;

private:
    std::shared_ptr<LLMProvider> m_inner;
};

// Message 0 is the system text and message 1 the user text. A request of another shape gives an
// empty string rather than a crash, as Qt's JSON getters fall back to empty values.
QString userText(const FakeOpenAIServer::Request& request)
{
    return request.json.value(QStringLiteral("messages")).toArray().at(1).toObject().value(QStringLiteral("content")).toString();
}

// The fake model: reads which lines a part holds from its user text and answers
// about those lines; merges by joining the parts' statements. Each answer
// reports other token counts.
Answer modelAnswer(const FakeOpenAIServer::Request& request, int served);

FakeOpenAIServer::Responder fakeModel()
{
    // The counter is shared because the responder may be copied, and atomic because the server
    // answers from its own thread. It is raised before use, so the first request is number 1.
    auto count = std::make_shared<std::atomic<int>>(0);
    return [count](const FakeOpenAIServer::Request& request) { return modelAnswer(request, ++*count); };
}

Answer modelAnswer(const FakeOpenAIServer::Request& request, int served)
{
    FakeOpenAIServer::Completion completion;
    // Request 1 reports 1000 and 10 tokens, request 4 reports 4000 and 40. With different counts,
    // a response that is left out or added twice shows up in the totals of 10000 and 100.
    completion.usage = std::pair{qint64(1000 * served), qint64(10 * served)};
    const QString user = userText(request);

    if (request.schemaName() == QLatin1String("meeting_summary_merge")) {
        QJsonArray statements;
        // Parts are separated by a blank line, and the first line of each is a heading that is cut
        // off before parsing. A block that holds no JSON object adds no statements.
        for (const QString& block : user.split(QStringLiteral("\n\n"))) {
            const QJsonObject part = QJsonDocument::fromJson(block.section(u'\n', 1).toUtf8()).object();
            for (const QJsonValue statement : part.value(QStringLiteral("important_statements")).toArray())
                statements.append(statement);
        }
        // The "must go" text is bait: the run asks for English, so the test expects the extractor
        // to drop this field from the merged summary.
        const QJsonObject merged{{QStringLiteral("overview"), QStringLiteral("Merged overview.")},
                                 {QStringLiteral("overview_bn"), QStringLiteral("must go")},
                                 {QStringLiteral("topics"), QJsonArray{QStringLiteral("Storage")}},
                                 {QStringLiteral("important_statements"), statements},
                                 {QStringLiteral("unresolved_questions"), QJsonArray()},
                                 {QStringLiteral("next_steps"), QJsonArray{QStringLiteral("Migrate")}}};
        completion.content = QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Compact));
        return Answer::json(200, FakeOpenAIServer::completion(completion), answerDelay);
    }

    // Takes everything after the marker line. The text must match the extractor's prompt exactly,
    // since section() returns nothing when the separator is missing.
    const QString transcript = user.section(QStringLiteral("TRANSCRIPT (each line has an id like L12):\n"), 1);
    QStringList ids;
    for (const QString& line : transcript.split(u'\n'))
        ids << line.section(u' ', 0, 0);
    // The first word of a line is its id, so "L5 [04:20] Speaker 1: ..." gives L5. The first id
    // marks the part in its statement and decisions, which later shows which part each result came
    // from.
    const QString first = ids.first();
    const QJsonObject summary{{QStringLiteral("overview"), QStringLiteral("Lines %1 to %2.").arg(first, ids.last())},
                              {QStringLiteral("overview_bn"), QString()},
                              {QStringLiteral("topics"), QJsonArray()},
                              {QStringLiteral("important_statements"),
                               QJsonArray{QJsonObject{{QStringLiteral("line"), first},
                                                      {QStringLiteral("text"), QStringLiteral("Opened ") + first}}}},
                              {QStringLiteral("unresolved_questions"), QJsonArray()},
                              {QStringLiteral("next_steps"), QJsonArray()}};
    auto decision = [](const QString& title, const QString& line, const QString& supersedes) {
        return QJsonObject{{QStringLiteral("title"), title},       {QStringLiteral("description"), QString()},
                           {QStringLiteral("status"), QStringLiteral("approved")},
                           {QStringLiteral("confidence"), 0.9},    {QStringLiteral("source_line"), line},
                           {QStringLiteral("quote"), QString()},   {QStringLiteral("supersedes"), supersedes}};
    };
    // Here D1 is the number the prompt gives to the first existing decision, so the extractor has
    // to turn it back into that decision's real id.
    const QJsonObject answer{
        {QStringLiteral("summary"), summary},
        // Every part repeats "Use Redis": only the first part's survives.
        {QStringLiteral("decisions"), QJsonArray{decision(QStringLiteral("Use Redis"), first, QStringLiteral("D1")),
                                                 decision(QStringLiteral("Decided at ") + first, first, QString())}},
        {QStringLiteral("requirements"), QJsonArray()},
        {QStringLiteral("action_items"), QJsonArray()}};
    completion.content = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    return Answer::json(200, FakeOpenAIServer::completion(completion), answerDelay);
}

class SummaryEndToEnd : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base class must run first, as the repository and the inserts below use its database.
        DatabaseFixture::SetUp();
        meetings = MeetingRepository{db};
        // Only the name goes into the helper that makes the row. Client name, description and
        // instructions are set on this object, which is why the test passes the object itself to
        // the extractor.
        project.id = SampleRows::project(*db, QStringLiteral("Orders"));
        project.name = QStringLiteral("Orders");
        project.clientName = QStringLiteral("Acme");
        project.description = QStringLiteral("Order service; password=") + descriptionSecret;
        project.instructions = instructions;

        meeting.id = makeIdentifier();
        meeting.projectID = project.id;
        meeting.title = QStringLiteral("Sprint review");
        meeting.startedAt = QDateTime(QDate(2026, 3, 3), QTime(14, 5), Qt::UTC);
        meeting.transcriptionProvider = QStringLiteral("deepgram");
        // The meeting is stored before its segments, which refer to it by id.
        await(meetings.insert(meeting));
        // Four short lines, one line of 70,000 characters, three short lines.
        for (int i = 0; i < 8; ++i) {
            TranscriptSegment segment;
            segment.id = makeIdentifier();
            segment.meetingID = meeting.id;
            segment.speaker = i % 2;
            // The long line has index 4 and becomes L5. It is too large to share a part with its
            // neighbours, so the transcript splits into L1 to L4, L5 alone, and L6 to L8.
            segment.text = i == 4 ? QString(70000, u'w') : QStringLiteral("Line %1 says the key is %2").arg(i + 1).arg(spokenKey);
            // Lines start 65 seconds apart, so index 4 starts at 260000 ms, shown as 04:20 in the
            // prompt.
            segment.startMs = 65000 * i;
            segment.endMs = segment.startMs + 1000;
            segment.createdAt = meeting.startedAt.addSecs(65 * i);
            await(meetings.appendSegment(segment));
        }
        approvedDecision = CurrentDecision{makeIdentifier(), QStringLiteral("Use Memcached")};
        // Written with plain SQL as an already approved record of the same meeting, so that it
        // counts as a current decision and not as a pending one.
        exec(QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, status, "
                            "approval_status, created_at, updated_at) VALUES (?, ?, ?, 'decision', ?, 'approved', "
                            "'approved', ?, ?)"),
             {approvedDecision.id, project.id, meeting.id, approvedDecision.title, DateCoding::string(meeting.startedAt),
              DateCoding::string(meeting.startedAt)});
    }

    Project project;
    Meeting meeting;
    CurrentDecision approvedDecision;
    MeetingRepository meetings;
    FakeOpenAIServer server;
};

TEST_F(SummaryEndToEnd, ThreePartsMergedValidatedAndStored)
{
    server.setResponder(Route::chatCompletions, fakeModel());
    OpenAIProvider::Timing fast;
    fast.retryPause = 10ms;
    // The recorder sits between the extractor and the real client, so the traffic still goes over
    // HTTP to the fake server.
    auto client = std::make_shared<RecordingProvider>(
        std::make_shared<OpenAIProvider>(QStringLiteral("gpt-5.4-mini"), QStringLiteral("sk-test"), server.baseAddress(), fast));
    MeetingIntelligenceRepository repository{db};

    MeetingIntelligenceExtractor::Input input;
    input.meetingTitle = meeting.title;
    input.meetingDate = meeting.startedAt;
    input.language = MeetingLanguage::english;
    input.project = project;
    input.segments = await(meetings.segments(meeting.id));
    input.existingDecisions = await(repository.currentDecisions(project.id, 40));
    // Checked first because the D1 assertions below make sense only if this is the one existing
    // decision.
    ASSERT_EQ(input.existingDecisions, std::vector{approvedDecision});

    const auto output = await(MeetingIntelligenceExtractor{client, MeetingIntelligenceExtractor::defaultPartChars}.run(input));

    // Three parts, one at a time, then the merge.
    const auto requests = server.requests();
    // An assertion that stops the test, because the loop and the checks after it index all four
    // requests.
    ASSERT_EQ(requests.size(), 4);
    for (int k = 0; k < 4; ++k) {
        const bool merge = k == 3;
        EXPECT_EQ(requests[k].schemaName(), merge ? QStringLiteral("meeting_summary_merge") : QStringLiteral("meeting_summary"));
        EXPECT_EQ(requests[k].json.value(QStringLiteral("max_completion_tokens")).toInt(), merge ? 2000 : 4000);
        if (k > 0) {
            // Times are taken at the server. As each answer is held for 40 ms, a smaller gap would
            // mean that a request was sent while the one before it was still open.
            EXPECT_GE(requests[k].at - requests[k - 1].at, answerDelay) << "request " << k << " came before an answer";
        }
        // The raw body is searched, not just the user text, so the system message and the schema
        // are covered too.
        const QString body = QString::fromUtf8(requests[k].body);
        EXPECT_FALSE(body.contains(spokenKey));
        EXPECT_FALSE(body.contains(descriptionSecret));
        EXPECT_FALSE(body.contains(instructions));
        if (!merge) {
            const QString user = userText(requests[k]);
            EXPECT_TRUE(user.contains(QStringLiteral("\nThis is part %1 of 3 of the transcript.\n").arg(k + 1))) << k;
            EXPECT_TRUE(user.contains(QStringLiteral("Description: Order service; password=[REDACTED]\n")));
            EXPECT_TRUE(user.contains(QStringLiteral("D1: Use Memcached\n")));
        }
    }
    // Request 1 is left out because it holds only the long line, which has no key. The other two
    // parts carry four and three lines, which makes seven.
    const QString transcripts = userText(requests[0]) + userText(requests[2]);
    EXPECT_EQ(transcripts.count(QStringLiteral("says the key is [REDACTED]")), 7);
    // The long line stays whole and alone in its part. Its stored speaker index is 0, which the
    // prompt shows as Speaker 1.
    EXPECT_TRUE(userText(requests[1]).endsWith(QStringLiteral(":\nL5 [04:20] Speaker 1: ") + QString(70000, u'w')));

    // Totals over all four requests.
    ASSERT_EQ(client->responses.size(), 4u);
    qint64 input_ = 0, output_ = 0, latency = 0;
    for (const auto& response : client->responses) {
        // Counts that the service left out are added as zero.
        input_ += response.usage.inputTokens.value_or(0);
        output_ += response.usage.outputTokens.value_or(0);
        latency += response.latencyMs;
    }
    EXPECT_EQ(output.usage, (LLMUsage{input_, output_}));
    EXPECT_EQ(output.latencyMs, latency);
    EXPECT_GE(output.latencyMs, 4 * answerDelay.count());
    // The model comes from the last response, which is the merge.
    EXPECT_EQ(output.model, client->responses.back().model);

    // The merged summary, cleaned; records from every part, once each.
    EXPECT_EQ(output.summary.overview, QStringLiteral("Merged overview."));
    EXPECT_EQ(output.summary.overviewBangla, QString());
    // Each part gave one statement about its first line, so the merge holds L1, L5 and L6 in that
    // order.
    ASSERT_EQ(output.summary.importantStatements.size(), 3u);
    EXPECT_EQ(output.summary.importantStatements[1].line, QStringLiteral("L5"));
    QStringList titles;
    for (const auto& record : output.records)
        titles << record.title;
    // The three parts return six decisions. Two of the three "Use Redis" entries are dropped as
    // repeats, which leaves four, in the order of the parts.
    EXPECT_EQ(titles, (QStringList{"Use Redis", "Decided at L1", "Decided at L5", "Decided at L6"}));
    EXPECT_EQ(output.records[0].supersedesID, approvedDecision.id);
    // The source line L5 leads back to the segment at index 4, and both its start time and its id
    // are taken from there.
    EXPECT_EQ(output.records[2].sourceTimeMs, 4 * 65000);
    EXPECT_EQ(output.records[2].sourceSegmentID, input.segments[4].id);
    EXPECT_EQ(output.records[0].projectID, project.id);
    EXPECT_EQ(output.records[0].sourceTitle, QStringLiteral("Sprint review · ")
                                                 + DateText::abbreviatedDate(meeting.startedAt, DateText::Time::none));

    // Stored, and read back as they were made.
    await(repository.saveSummary(meeting.id, output.summary, output.model));
    await(repository.replacePendingRecords(meeting.id, output.records));
    const auto stored = await(repository.summary(meeting.id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->summary, output.summary);
    EXPECT_EQ(stored->model, output.model);
    auto records = await(repository.records(meeting.id));
    // The approved decision belongs to the same meeting and was not made by this run, so it is
    // taken out before the comparison.
    std::erase_if(records, [&](const MeetingRecord& r) { return r.id == approvedDecision.id; });
    auto made = output.records;
    // Both lists are sorted by id, so the comparison does not depend on the order in which the
    // repository returns rows.
    const auto byID = [](const MeetingRecord& a, const MeetingRecord& b) { return a.id < b.id; };
    std::sort(records.begin(), records.end(), byID);
    std::sort(made.begin(), made.end(), byID);
    EXPECT_EQ(records, made);
    // Four pending records and not five, since the approved one is not counted.
    EXPECT_EQ(await(repository.pendingCounts(project.id)), (QHash<QString, qint64>{{meeting.id, 4}}));
}

} // namespace
