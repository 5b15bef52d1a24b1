// Memory of a long meeting: a simulated two-hour meeting (72,000 speech events,
// ten a second of audio, a final every 2 s) through the real speech client, the
// controller and the caption panel's list (shown, drawn offscreen), with the
// capture handing the lane 0.1 s of audio per event (two hours of audio sent to
// the service), every final written to a database file. Reports the resident
// memory before and after, and the growth beyond the transcript text itself and
// beyond the audio the fake service keeps of what it received (counters in MB).
#include "LiveMeetingBench.h"
#include "QtBenchmarkMain.h"

#include <unistd.h>

#include <fstream>

namespace {

double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

constexpr int events = 72000;
constexpr int finalEvery = 20; // 0.1 s apart: a final every 2 s
constexpr int batch = 200;     // well inside the client's 500-event buffer

void twoHourMeeting(benchmark::State& state)
{
    for (auto _ : state) {
        LiveMeeting meeting;
        if (!meeting.start()) {
            state.SkipWithError("the meeting did not start");
            return;
        }
        meeting.showCaptions();
        if (!meeting.capture) {
            state.SkipWithError("the meeting records no audio");
            return;
        }
        const QByteArray audio = LiveMeeting::audioChunk();
        int changes = 0;
        QObject::connect(meeting.controller.get(), &MeetingSessionController::transcriptChanged,
                         meeting.controller.get(), [&] { ++changes; });
        const double before = residentMB();

        double lastFinal = 0;
        for (int i = 1; i <= events; ++i) {
            const double now = i * 0.1;
            const bool isFinal = i % finalEvery == 0;
            const QString text = isFinal
                ? QStringLiteral("Final line %1 about the release plan, the budget and the next steps for the team.").arg(i)
                : QStringLiteral("partial words %1 about the release").arg(i);
            meeting.capture->feed(audio);
            meeting.server.send(FakeSpeechServer::results(text, isFinal, lastFinal, now - lastFinal, isFinal));
            if (isFinal)
                lastFinal = now;
            if (i % batch == 0 && !spinUntil([&] { return changes >= i; })) {
                state.SkipWithError("events were lost on the way");
                return;
            }
        }
        QCoreApplication::processEvents(); // the list drawn with the last line
        const double after = residentMB();
        // The audio the fake service keeps of what it received, in this process.
        qint64 serverBytes = 0;
        for (const FakeSpeechServer::Frame& frame : meeting.server.frames())
            serverBytes += frame.data.size();

        qint64 textBytes = 0;
        for (const TranscriptLine& line : meeting.controller->transcript().lines())
            textBytes += line.text.size() * qint64(sizeof(QChar));
        const QString meetingID = *meeting.controller->meetingID();
        meeting.stop();
        const double afterStop = residentMB();

        bool counted = false;
        qint64 stored = 0;
        auto countStored = [&]() -> QCoro::Task<> {
            SQLValues bindings{meetingID}; // named: a braced list inside co_await is freed twice by GCC 12
            const auto rows = co_await meeting.db->query(
                QStringLiteral("SELECT COUNT(*) AS n FROM transcript_segments WHERE meeting_id = ?"), std::move(bindings));
            stored = rows.front().integer(QStringLiteral("n")).value_or(0);
            counted = true;
        };
        runToEnd(countStored());

        const double textMB = double(textBytes) / (1024.0 * 1024.0);
        state.counters["rss_before_MB"] = before;
        state.counters["rss_after_MB"] = after;
        state.counters["rss_after_stop_MB"] = afterStop;
        state.counters["growth_MB"] = after - before;
        state.counters["transcript_text_MB"] = textMB;
        state.counters["fake_service_audio_MB"] = double(serverBytes) / (1024.0 * 1024.0);
        state.counters["growth_beyond_text_MB"] = after - before - textMB - double(serverBytes) / (1024.0 * 1024.0);
        state.counters["lines"] = double(meeting.controller->transcript().lines().size());
        state.counters["stored_segments"] = counted ? double(stored) : -1;
    }
}
BENCHMARK(twoHourMeeting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

QT_WIDGET_BENCHMARK_MAIN()
