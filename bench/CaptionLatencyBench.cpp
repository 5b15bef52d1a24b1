// The caption latency the program adds: from a "Results" message leaving the
// speech service (the fake one on 127.0.0.1) to the caption panel's list drawn
// with it, through the real speech client, lane, controller and caption view
// (drawn offscreen unless QT_QPA_PLATFORM names a display). One message at a
// time, alternating interim and final results, while the capture feeds the lane
// its 0.1 s of audio per message. Reported as counters (milliseconds): p50, p99
// and the maximum to the list drawn, and p50 and p99 to the controller's
// published change, the part before any view. The argument is the number of
// final lines the meeting already shows when the timed messages begin: a fresh
// meeting, and one that has reached 20,000 lines (hours of talk), whose
// latency must be the same.
#include "LiveMeetingBench.h"
#include "UI/Windows/TranscriptListView.h"
#include "UI/Windows/TranscriptView.h"

#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reports when a paint of the watched widget has ended: paint events reach a
// widget through the application's notify, so the moment it returns the pixels
// are in the window's backing store.
class PaintClockApplication : public QApplication {
public:
    using QApplication::QApplication;

    QObject* watched = nullptr;
    std::function<void()> painted;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool isWatchedPaint = event->type() == QEvent::Paint && receiver == watched;
        const bool handled = QApplication::notify(receiver, event);
        if (isWatchedPaint && painted)
            painted();
        return handled;
    }
};

double percentile(const std::vector<double>& sorted, double p)
{
    return sorted[std::size_t(p * double(sorted.size() - 1))];
}

void captionLatency(benchmark::State& state)
{
    auto* app = static_cast<PaintClockApplication*>(QCoreApplication::instance());
    LiveMeeting meeting;
    if (!meeting.start()) {
        state.SkipWithError("the meeting did not start");
        return;
    }
    FloatingCaptionView& captions = meeting.showCaptions();
    if (!meeting.capture) {
        state.SkipWithError("the meeting records no audio");
        return;
    }
    const QByteArray audio = LiveMeeting::audioChunk();

    // The lines said before, sent in bursts and not timed: each burst is
    // awaited until the meeting shows it.
    const int before = int(state.range(0));
    int sent = 0;
    while (sent < before) {
        const int burst = std::min(500, before - sent);
        for (int i = 0; i < burst; ++i) {
            ++sent;
            meeting.server.send(FakeSpeechServer::results(
                QStringLiteral("earlier in the meeting, line %1 of what was said").arg(sent), true, sent * 0.5, 0.5,
                true));
        }
        meeting.capture->feed(audio);
        if (!spinUntil([&] { return qsizetype(meeting.controller->transcript().lines().size()) >= sent; }, 60000)) {
            state.SkipWithError("the earlier lines did not arrive within 60 s");
            return;
        }
    }
    state.counters["lines_before"] = double(meeting.controller->transcript().lines().size());

    std::vector<double> toDrawn;
    std::vector<double> toChange;
    toDrawn.reserve(1000);
    toChange.reserve(1000);
    int n = 0;
    bool changedNow = false;
    Clock::time_point changed;
    Clock::time_point drawn;
    QEventLoop loop;
    // A message that never shows ends the run instead of waiting for ever.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setInterval(10000);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(meeting.controller.get(), &MeetingSessionController::transcriptChanged, &loop, [&] {
        changed = Clock::now();
        changedNow = true;
    });
    app->watched = captions.transcript()->list()->viewport();
    app->painted = [&] {
        // Only the first paint after this message's change shows it.
        if (!changedNow)
            return;
        changedNow = false;
        drawn = Clock::now();
        loop.quit();
    };
    for (auto _ : state) {
        ++n;
        const bool isFinal = n % 2 == 0;
        const QByteArray message = FakeSpeechServer::results(
            QStringLiteral("the quarterly numbers look better than planned, item %1").arg(n), isFinal,
            (before + n) * 0.5, 0.5, isFinal);
        meeting.capture->feed(audio);
        changedNow = false;
        const Clock::time_point sent = Clock::now();
        meeting.server.send(message);
        limit.start();
        loop.exec();
        if (!limit.isActive()) {
            state.SkipWithError("a message was not drawn within 10 s");
            break;
        }
        limit.stop();
        toDrawn.push_back(std::chrono::duration<double, std::milli>(drawn - sent).count());
        toChange.push_back(std::chrono::duration<double, std::milli>(changed - sent).count());
    }
    app->painted = nullptr;
    if (toDrawn.empty())
        return;
    std::sort(toDrawn.begin(), toDrawn.end());
    std::sort(toChange.begin(), toChange.end());
    state.counters["p50_ms"] = percentile(toDrawn, 0.50);
    state.counters["p99_ms"] = percentile(toDrawn, 0.99);
    state.counters["max_ms"] = toDrawn.back();
    state.counters["p50_to_change_ms"] = percentile(toChange, 0.50);
    state.counters["p99_to_change_ms"] = percentile(toChange, 0.99);
    meeting.stop();
}
BENCHMARK(captionLatency)
    ->ArgName("lines_before")
    ->Arg(0)
    ->Arg(20000)
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PaintClockApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
