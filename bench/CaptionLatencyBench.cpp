// The caption latency the program adds: from a "Results" message leaving the
// speech service (the fake one on 127.0.0.1) to the controller's published
// transcript change, through the real speech client, lane and controller. One
// message at a time, alternating interim and final results; p50 and p99 over
// 1,000 messages are reported as counters (milliseconds).
#include "LiveMeetingBench.h"
#include "QtBenchmarkMain.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void captionLatency(benchmark::State& state)
{
    LiveMeeting meeting;
    if (!meeting.start()) {
        state.SkipWithError("the meeting did not start");
        return;
    }
    std::vector<double> latencies;
    latencies.reserve(1000);
    int n = 0;
    Clock::time_point changed;
    QEventLoop loop;
    QObject::connect(meeting.controller.get(), &MeetingSessionController::transcriptChanged, &loop, [&] {
        changed = Clock::now();
        loop.quit();
    });
    for (auto _ : state) {
        ++n;
        const bool isFinal = n % 2 == 0;
        const QByteArray message = FakeSpeechServer::results(
            QStringLiteral("the quarterly numbers look better than planned, item %1").arg(n), isFinal, n * 0.5, 0.5,
            isFinal);
        const Clock::time_point sent = Clock::now();
        meeting.server.send(message);
        loop.exec();
        latencies.push_back(std::chrono::duration<double, std::milli>(changed - sent).count());
    }
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) { return latencies[std::size_t(p * double(latencies.size() - 1))]; };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_ms"] = latencies.back();
    meeting.stop();
}
BENCHMARK(captionLatency)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

QT_BENCHMARK_MAIN()
