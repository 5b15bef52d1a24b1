// Where the service's times belong on the meeting's timeline: the capture clock
// that dates each chunk, and the timeline of one connection that maps a reported
// time to the capture time of the audio found that far into the connection.
#include "Transcription/AudioTimeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

constexpr int bytesPerSecond = 32000; // 16 kHz, 16-bit mono
constexpr qint64 bytesPer10ms = 320;

struct Arrival {
    qint64 bytes;
    double atMs;
    std::uint64_t run;        // expected
    double capturedAtMs;      // expected: when the buffer's first sample was captured
    std::uint64_t recording = 0; // the source's
    std::optional<double> serverCapturedAtMs = std::nullopt; // when the audio server says it was captured
};

struct ClockCase {
    const char* name;
    std::vector<Arrival> arrivals;
};

// Test names already say which case failed; print only the name.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class CaptureClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(CaptureClockTest, DatesEachBufferByTheAudioBeforeIt)
{
    auto runs = std::make_shared<std::atomic<std::uint64_t>>(7); // runs of earlier sources
    CaptureClock clock(bytesPerSecond, runs);
    for (std::size_t i = 0; i < GetParam().arrivals.size(); ++i) {
        const Arrival& a = GetParam().arrivals[i];
        const CaptureClock::Position at = clock.arrived(a.bytes, a.atMs, a.recording, a.serverCapturedAtMs);
        EXPECT_EQ(at.run, a.run) << "buffer " << i;
        EXPECT_DOUBLE_EQ(at.capturedAtMs, a.capturedAtMs) << "buffer " << i;
    }
}

const ClockCase clockCases[] = {
    // 10 ms buffers on time: each 10 ms after the one before.
    {"Steady", {{320, 1010, 8, 1000}, {320, 1020, 8, 1010}, {320, 1030, 8, 1020}}},
    // The server first hands on two seconds at once (a sink waking up), then keeps
    // up: the burst is dated back from its arrival, what follows continues it.
    {"BurstAtTheStart", {{64000, 3000, 8, 1000}, {320, 3010, 8, 3000}}},
    // A buffer late by less than the limit (a busy machine) keeps the audio clock.
    {"LateWithinTheLimit", {{320, 1010, 8, 1000}, {320, 1400, 8, 1010}, {320, 1410, 8, 1020}}},
    // Nothing for two seconds (the audio server was restarted): a new run, dated by
    // the arrival of the first buffer after the gap.
    {"Gap", {{320, 1010, 8, 1000}, {320, 1020, 8, 1010}, {320, 3030, 9, 3020}, {320, 3040, 9, 3030}}},
    // The source recorded anew (its server came back) after a gap shorter than the
    // limit: a new run all the same, dated by the arrival.
    {"NewRecording", {{320, 1010, 8, 1000, 1}, {320, 1020, 8, 1010, 1}, {320, 1330, 9, 1320, 2}, {320, 1340, 9, 1330, 2}}},
    // Early audio (a burst after a stall) never moves the clock back.
    {"EarlyBurst", {{320, 1010, 8, 1000}, {3200, 1015, 8, 1010}, {320, 1120, 8, 1110}}},
    // The capture thread did not run for 1.5 s (a busy machine); the server kept
    // the audio and says it was captured in time: the same run, by the audio.
    {"HeldUpReader",
     {{320, 1010, 8, 1000, 0, 1000}, {320, 2520, 8, 1010, 0, 1011}, {320, 2521, 8, 1020, 0, 1019}}},
    // The device delivered nothing for two seconds, as the server says too: a new
    // run, dated when the server says its first buffer was captured.
    {"GapByTheServer", {{320, 1010, 8, 1000, 0, 1000}, {320, 3030, 9, 2995, 0, 2995}, {320, 3035, 9, 3005, 0, 3005}}},
    // The server's timing runs ahead for a while (a device's latency changed), but
    // no audio was captured after it arrived: on time by its arrival, the same run.
    {"TimingAheadOfTheArrival", {{320, 1010, 8, 1000, 0, 1000}, {320, 1520, 8, 1010, 0, 1600}}},
    // The server's timing comes only after the first buffers: those are dated by
    // their arrival, and the run goes on.
    {"TimingAfterTheStart", {{320, 1010, 8, 1000}, {320, 1020, 8, 1010, 0, 1008}, {320, 2600, 8, 1020, 0, 1018}}},
};

INSTANTIATE_TEST_SUITE_P(Arrivals, CaptureClockTest, ::testing::ValuesIn(clockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One 100 ms chunk as the lane queues it.
AudioStamp chunk(std::uint64_t run, std::uint64_t sequence, double capturedAtMs)
{
    return {run, sequence, capturedAtMs, 100};
}

struct Lookup {
    double serviceSeconds;
    double originMs; // expected
};

struct TimelineCase {
    const char* name;
    std::vector<AudioStamp> sent; // in the order the sender noted them
    std::vector<Lookup> lookups;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

class ConnectionTimelineTest : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(ConnectionTimelineTest, PlacesEachReportedTimeWhereItsAudioWasCaptured)
{
    ConnectionTimeline timeline(50000); // connected at 50 s
    for (const AudioStamp& audio : GetParam().sent)
        timeline.noteSending(audio);
    for (const Lookup& lookup : GetParam().lookups)
        EXPECT_DOUBLE_EQ(timeline.originMs(lookup.serviceSeconds), lookup.originMs) << "at " << lookup.serviceSeconds << " s";
}

const TimelineCase timelineCases[] = {
    // Before any audio: from the moment of connection.
    {"NoAudioYet", {}, {{0, 50000}, {3.5, 50000}}},
    // Audio sent as it is captured: one origin, the first chunk's capture time.
    {"Continuous", {chunk(1, 1, 50010), chunk(1, 2, 50110), chunk(1, 3, 50210)}, {{0, 50010}, {0.25, 50010}}},
    // A connection made after a loss of 10 s gets the queued backlog first: its
    // time 0 is when the oldest queued chunk was captured, not the connection.
    {"Backlog", {chunk(1, 41, 40000), chunk(1, 42, 40100), chunk(1, 43, 40200)}, {{0, 40000}, {0.2, 40000}}},
    // The sender held one chunk from the moment of the loss while the queue dropped
    // its oldest: after the held chunk the audio jumps 30 s ahead.
    {"HeldChunkThenDroppedAudio",
     {chunk(1, 5, 10000), chunk(1, 305, 40000), chunk(1, 306, 40100)},
     {{0.05, 10000}, {0.1, 40000 - 100}, {0.15, 40000 - 100}}},
    // A pause on the same connection: a new capture run after it.
    {"Pause",
     {chunk(1, 1, 1000), chunk(1, 2, 1100), chunk(2, 3, 9000), chunk(2, 4, 9100)},
     {{0.1, 1000}, {0.2, 9000 - 200}, {0.35, 9000 - 200}}},
    // After a reconnection the held chunk and the backlog go out; a pause comes
    // before all of it has: the audio after the resume jumps ahead of the rest of
    // the backlog, wherever in the connection that is.
    {"PauseWhileTheBacklogIsSent",
     {chunk(1, 5, 10000), chunk(1, 305, 40000), chunk(1, 306, 40100), chunk(3, 1, 60000), chunk(3, 2, 60100)},
     {{0.25, 40000 - 100}, {0.3, 60000 - 300}, {0.45, 60000 - 300}}},
    // A chunk tried again after a failed send is counted once.
    {"Retried", {chunk(1, 1, 1000), chunk(1, 1, 1000), chunk(1, 2, 1100), chunk(2, 3, 5000)}, {{0.2, 5000 - 200}}},
};

INSTANTIATE_TEST_SUITE_P(Connections, ConnectionTimelineTest, ::testing::ValuesIn(timelineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A service times its results back to back: the first result after a pause
// begins where the one before it ended, in the audio before the pause, though its
// words were said after. Audio of 1 s before a pause (captured from 1 s), then
// the resumed audio (captured from 20 s): the jump lies 1 s into the connection.
struct PlacementCase {
    const char* name;
    double startSeconds;
    double speechSeconds;
    double originMs;     // expected
    double startsAtMs;   // expected: where the result begins on the capture clock
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class ConnectionPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ConnectionPlacementTest, PutsAResultWhereItsSpeechWasCaptured)
{
    ConnectionTimeline timeline(0);
    for (std::uint64_t i = 0; i < 10; ++i)
        timeline.noteSending(chunk(1, i, 1000 + 100.0 * double(i)));
    for (std::uint64_t i = 0; i < 10; ++i)
        timeline.noteSending(chunk(2, 10 + i, 20000 + 100.0 * double(i)));
    const PlacementCase& c = GetParam();
    const ConnectionTimeline::Placement placed = timeline.place(c.startSeconds, c.speechSeconds);
    EXPECT_DOUBLE_EQ(placed.originMs, c.originMs);
    EXPECT_DOUBLE_EQ(placed.originMs + placed.startSeconds * 1000.0, c.startsAtMs);
}

const PlacementCase placementCases[] = {
    // Said before the pause, as before: placed by its start.
    {"BeforeTheJump", 0.2, 0.4, 1000, 1200},
    // Said after it, the result also beginning after it.
    {"AfterTheJump", 1.2, 1.3, 20000 - 1000, 20200},
    // Begins before the jump (where the last result ended), said after it: put
    // with the resumed audio, beginning with its first word.
    {"StraddlesTheJump", 0.8, 1.4, 20000 - 1000, 20400},
    // No word times: where the result begins, as before.
    {"NoSpeechTime", 0.8, 0.8, 1000, 1800},
};

INSTANTIATE_TEST_SUITE_P(Results, ConnectionPlacementTest, ::testing::ValuesIn(placementCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionTimelineLimits, KeepsTheNewestJumps)
{
    ConnectionTimeline timeline(0);
    // Every chunk a jump (each one after a dropped chunk).
    const std::size_t count = ConnectionTimeline::maxJumps + 10;
    for (std::size_t i = 0; i < count; ++i)
        timeline.noteSending(chunk(1, 2 * i, 1000.0 * double(i)));
    const double last = double(count - 1);
    EXPECT_DOUBLE_EQ(timeline.originMs(last * 0.1), 1000.0 * last - 100.0 * last);
    // A time before the oldest jump kept belongs to the oldest kept.
    EXPECT_DOUBLE_EQ(timeline.originMs(0), 1000.0 * 10 - 100.0 * 10);
}

} // namespace
