// TokenEstimator::estimate over 1 MB (UTF-8) of mixed English and Bangla text.
#include "Core/Utilities/TokenEstimator.h"

#include <QString>
#include <benchmark/benchmark.h>

namespace {

// Repeats whole paragraphs only, so the text never exceeds utf8Bytes and falls short by less than
// one paragraph; a limit below one paragraph gives an empty string.
QString mixedText(qsizetype utf8Bytes)
{
    const QString paragraph = QString::fromUtf8(
        "We agreed to ship the ingestion worker on Friday. "
        "আমরা শুক্রবারে ইনজেশন ওয়ার্কার প্রকাশ করতে রাজি হয়েছি। "
        "The API gateway needs rate limits before the demo 🚀. "
        "ডেমোর আগে এপিআই গেটওয়েতে রেট লিমিট দরকার।\n");
    QString text;
    qsizetype size = 0;
    // Measured in UTF-8 because QString::size() counts UTF-16 units: a Bangla letter is one unit
    // but three bytes.
    const qsizetype paragraphBytes = paragraph.toUtf8().size();
    while (size + paragraphBytes <= utf8Bytes) {
        text += paragraph;
        size += paragraphBytes;
    }
    return text;
}

void estimateMixedText(benchmark::State& state)
{
    const QString text = mixedText(1 << 20);
    // The real size, slightly under 1 << 20, keeps the reported throughput exact.
    const qsizetype utf8Bytes = text.toUtf8().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(TokenEstimator::estimate(text));
    state.SetBytesProcessed(state.iterations() * utf8Bytes);
    state.counters["tokens"] = TokenEstimator::estimate(text);
    state.counters["utf16_units"] = double(text.size());
}
BENCHMARK(estimateMixedText)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
