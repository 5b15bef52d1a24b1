// One minute of 48 kHz stereo float audio, as the audio server delivers it, turned
// into 16 kHz mono 16-bit: by PCMConverter in 10 ms buffers, and by bare libsoxr
// calls over the same data for comparison.
#include "Audio/AudioConverter/PCMConverter.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Times three ways of resampling the same generated minute and reports each as seconds of audio
// handled per second of measured time. The input is built once and shared. The converter and the
// mono stream work through it buffer by buffer, with a new converter or resampler in each
// iteration, so setting one up is part of the time. The one-call version keeps both channels: it
// does no mixing but resamples twice as many samples as the mono stream.
constexpr int inputRate = 48000;
constexpr int outputRate = 16000;
constexpr int seconds = 60;
// 480 frames; the minute's 2,880,000 frames make exactly 6,000 such buffers, so the streaming
// loops leave no remainder.
constexpr int framesPerBuffer = inputRate / 100;
constexpr std::size_t totalFrames = std::size_t(inputRate) * seconds;

const std::vector<float>& stereoMinute()
{
    // Built on the first call and kept for the whole run, about 23 MB; the benchmarks ask for it
    // before their loops, so generating it is not timed.
    static const std::vector<float> samples = [] {
        std::vector<float> interleaved(totalFrames * 2);
        for (std::size_t i = 0; i < totalFrames; ++i) {
            const double t = double(i) / inputRate;
            // Left goes to even indexes, right to odd ones; with peaks of 0.4 and 0.3 their
            // average stays within 0.35, clear of full scale.
            interleaved[2 * i] = float(0.4 * std::sin(2 * std::numbers::pi * 220 * t));
            interleaved[2 * i + 1] = float(0.3 * std::sin(2 * std::numbers::pi * 330 * t));
        }
        return interleaved;
    }();
    return samples;
}

void BM_PCMConverter(benchmark::State& state)
{
    const auto& samples = stereoMinute();
    const AudioFormat format{inputRate, 2, AudioFormat::SampleType::float32};
    const auto bufferBytes = qsizetype(framesPerBuffer * 2 * sizeof(float));
    for (auto _ : state) {
        PCMConverter converter(outputRate);
        std::size_t produced = 0;
        for (std::size_t frame = 0; frame + framesPerBuffer <= totalFrames; frame += framesPerBuffer) {
            const auto* data = reinterpret_cast<const char*>(samples.data() + frame * 2);
            // A call may give no bytes; that buffer then adds nothing to the total.
            if (auto bytes = converter.convert(format, data, bufferBytes))
                produced += std::size_t(bytes->size());
        }
        benchmark::DoNotOptimize(produced);
    }
    // For example, 100 iterations in 5 s give 60 * 100 / 5 = 1,200.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PCMConverter)->Unit(benchmark::kMillisecond);

// One soxr call over the whole minute, both channels, float in and 16-bit out.
void BM_BareSoxrOneCall(benchmark::State& state)
{
    const auto& samples = stereoMinute();
    // A third of the frames, two samples each, is 1,920,000 samples, plus 1,024 to spare. soxr
    // counts room in frames per channel, hence the halved size in the call.
    std::vector<int16_t> out(totalFrames * 2 / 3 + 1024);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    for (auto _ : state) {
        std::size_t done = 0;
        soxr_error_t error = soxr_oneshot(inputRate, outputRate, 2, samples.data(), totalFrames, nullptr, out.data(),
                                          out.size() / 2, &done, &io, &quality, nullptr);
        if (error)
            state.SkipWithError(error);
        benchmark::DoNotOptimize(done);
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareSoxrOneCall)->Unit(benchmark::kMillisecond);

// The resampling alone, as the converter does it: the minute already mixed to mono,
// float in and out, streamed in the same 10 ms buffers.
void BM_BareSoxrMonoStreaming(benchmark::State& state)
{
    const auto& stereo = stereoMinute();
    std::vector<float> mono(totalFrames);
    // Averaged ahead of the loop, to keep the mixing out of the measured time.
    for (std::size_t i = 0; i < totalFrames; ++i)
        mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    // At 3:1, 480 input frames become 160 on average; the larger buffer leaves room when the
    // resampler hands over more at once.
    std::vector<float> out(framesPerBuffer);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    for (auto _ : state) {
        soxr_error_t error = nullptr;
        soxr_t resampler = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
        std::size_t produced = 0;
        for (std::size_t frame = 0; frame + framesPerBuffer <= totalFrames; frame += framesPerBuffer) {
            std::size_t inDone = 0;
            std::size_t outDone = 0;
            soxr_process(resampler, mono.data() + frame, framesPerBuffer, &inDone, out.data(), out.size(), &outDone);
            produced += outDone;
        }
        soxr_delete(resampler);
        benchmark::DoNotOptimize(produced);
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareSoxrMonoStreaming)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
