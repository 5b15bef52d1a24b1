// Cost of preparing a long meeting for summarization: numbering every transcript
// line (redaction included) and cutting the lines into parts. A three-hour
// meeting is about 2,700 stored segments and 200,000 characters. The redaction
// alone is measured on the same texts, to see its share.
#include "Core/Utilities/SecretRedactor.h"
#include "Intelligence/MeetingSummary/MeetingIntelligenceExtractor.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <vector>

namespace {

std::vector<TranscriptSegment> threeHourMeeting()
{
    const QStringList sentences{
        QStringLiteral("we should ship the release on friday after the review with the client"),
        QString::fromUtf8("আমরা কাল কোথায় যাব তা ঠিক করতে হবে, তারপর রিলিজ"),
        QStringLiteral("the api needs one more test before we merge the branch"),
        QStringLiteral("send me the staging password=s3cretvalue later please"),
        QStringLiteral("can you check the dashboard numbers for last week"),
    };
    std::vector<TranscriptSegment> segments;
    const int count = 2700;
    segments.reserve(count);
    for (int i = 0; i < count; ++i) {
        TranscriptSegment segment;
        segment.id = QStringLiteral("SEGMENT-%1").arg(i);
        segment.meetingID = QStringLiteral("MEETING");
        segment.text = sentences[i % sentences.size()];
        segment.startMs = qint64(i) * 4000; // three hours
        segment.channel = i % 4 == 3 ? AudioChannel::me : AudioChannel::remote;
        segment.speaker = i % 3;
        segments.push_back(segment);
    }
    return segments;
}

void BM_NumberAndSplit(benchmark::State& state)
{
    const auto segments = threeHourMeeting();
    qsizetype characters = 0; // of the numbered lines, as the model reads them
    for (const auto& line : MeetingIntelligenceExtractor::numberedLines(segments))
        characters += line.text.size();
    qsizetype parts = 0;
    for (auto _ : state) {
        const auto lines = MeetingIntelligenceExtractor::numberedLines(segments);
        const QStringList split = MeetingIntelligenceExtractor::split(lines, MeetingIntelligenceExtractor::defaultPartChars);
        parts = split.size();
        benchmark::DoNotOptimize(split);
    }
    state.counters["segments"] = double(segments.size());
    state.counters["characters"] = double(characters);
    state.counters["parts"] = double(parts);
}
BENCHMARK(BM_NumberAndSplit)->Unit(benchmark::kMillisecond);

void BM_RedactionOnly(benchmark::State& state)
{
    const auto segments = threeHourMeeting();
    for (auto _ : state) {
        for (const auto& segment : segments)
            benchmark::DoNotOptimize(SecretRedactor::redact(segment.text));
    }
}
BENCHMARK(BM_RedactionOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
