// Cost of applying speech events to the caption model. One event must cost the
// same whether the meeting has ten lines or twenty thousand: only the last line
// changes, and nothing is copied per event.
#include "Transcription/TranscriptAssembler.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <vector>

namespace {

// A long meeting: utterances of two remote speakers and the user, each shown as
// growing interims and then a final; every third utterance ends one.
std::vector<TranscriptionEvent> meetingScript(int count)
{
    const QStringList words = QStringLiteral(
                                  "we should ship the release on friday after the review আমরা কাল "
                                  "কোথায় যাব তা ঠিক করতে হবে the api needs one more test")
                                  .split(QLatin1Char(' '));
    std::vector<TranscriptionEvent> events;
    events.reserve(std::size_t(count));
    int utterance = 0;
    double time = 0;
    while (int(events.size()) < count) {
        const AudioChannel channel = utterance % 5 == 4 ? AudioChannel::me : AudioChannel::remote;
        const std::optional<int> speaker = channel == AudioChannel::me ? std::nullopt : std::optional(utterance % 2);
        QString text;
        const int length = 6 + utterance % 7;
        for (int w = 0; w < length && int(events.size()) < count; ++w) {
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + words[(utterance * 3 + w) % words.size()];
            TranscriptionEvent event;
            event.text = text;
            event.startTime = time;
            event.endTime = time + 0.3 * (w + 1);
            event.speaker = speaker;
            event.channel = channel;
            event.isFinal = w == length - 1;
            event.isEndOfUtterance = event.isFinal && utterance % 3 == 2;
            events.push_back(event);
        }
        time += 0.3 * length;
        ++utterance;
    }
    return events;
}

const QDateTime now = QDateTime::currentDateTimeUtc();

// A whole two-hour meeting's worth of events, from an empty assembler.
void BM_ApplyMeeting(benchmark::State& state)
{
    const auto script = meetingScript(int(state.range(0)));
    std::size_t lines = 0;
    for (auto _ : state) {
        TranscriptAssembler assembler;
        for (const auto& event : script)
            assembler.apply(event, now);
        lines = assembler.lines().size();
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(script.size()));
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_ApplyMeeting)->Arg(20000)->Unit(benchmark::kMillisecond);

// The next 1,000 events after a meeting has already produced `lines` lines: the
// per-event time must stay flat as the line count grows.
void BM_ApplyAfterLines(benchmark::State& state)
{
    const int wanted = int(state.range(0));
    const auto script = meetingScript(200000);
    TranscriptAssembler loaded;
    std::size_t at = 0;
    while (int(loaded.lines().size()) < wanted)
        loaded.apply(script[at++], now);
    constexpr std::size_t batch = 1000;

    // Copied and freed with the clock stopped: that costs O(lines) and is not
    // what is measured.
    TranscriptAssembler assembler;
    for (auto _ : state) {
        state.PauseTiming();
        assembler = loaded;
        state.ResumeTiming();
        for (std::size_t i = 0; i < batch; ++i)
            assembler.apply(script[at + i], now);
        benchmark::DoNotOptimize(assembler.lines().back());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(batch));
    state.SetComplexityN(wanted);
}
BENCHMARK(BM_ApplyAfterLines)->Arg(10)->Arg(1000)->Arg(5000)->Arg(20000)->Complexity()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
