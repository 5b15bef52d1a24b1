/*
 * Checks the text and decisions behind the meeting history: durations, row details, transcript
 * lines rebuilt from stored segments, the line to highlight at a playback time, copied text and
 * title edits. The functions under test take plain values and return results, so the tests need no
 * database or window. Two helpers build the input: segment() makes stored pieces timed in
 * milliseconds, and line() makes transcript lines timed in seconds. replay() is the step that
 * turns the first kind into the second.
 */
#include "Features/Meetings/MeetingHistoryText.h"

#include "Core/Utilities/DateText.h"

#include <gtest/gtest.h>

namespace {

using namespace MeetingHistoryText;

// Defaults to speaker 0 on the remote channel, so a test names only what differs. The id comes
// from the start time, so segments in one test need different starts.
TranscriptSegment segment(qint64 startMs, const QString& text, std::optional<int> speaker = 0,
                          AudioChannel channel = AudioChannel::remote)
{
    TranscriptSegment s;
    s.id = QStringLiteral("S%1").arg(startMs);
    s.meetingID = QStringLiteral("M");
    s.startMs = startMs;
    // Each segment lasts 900 ms, so segments that start a second apart have a 100 ms pause between
    // them.
    s.endMs = startMs + 900;
    s.text = text;
    s.speaker = speaker;
    s.channel = channel;
    s.createdAt = QDateTime(QDate(2026, 3, 3), QTime(14, 0), Qt::UTC).addMSecs(startMs);
    return s;
}

// The start is in seconds here, not milliseconds. The id is derived from it, so lines with
// different starts can be told apart by id in the highlight test.
TranscriptLine line(double start, const QString& text, std::optional<int> speaker = 0,
                    AudioChannel channel = AudioChannel::remote)
{
    TranscriptLine l;
    l.id = QStringLiteral("L%1").arg(start);
    l.startTime = start;
    l.text = text;
    l.speaker = speaker;
    l.channel = channel;
    return l;
}

TEST(MeetingHistoryTextTests, DurationsInHoursAndMinutesWithZeroUnitsLeftOut)
{
    // Seconds are cut down to whole minutes, not rounded: 59.9 gives 0 min and 3599 gives 59 min.
    // 3900 is one hour plus 300 seconds, so "1 hr 5 min". At 3600 the zero minutes vanish, but a
    // total of zero still shows "0 min", and so does a negative length.
    const std::vector<std::pair<double, QString>> cases{
        {0, QStringLiteral("0 min")},        {59.9, QStringLiteral("0 min")},
        {60, QStringLiteral("1 min")},       {3599, QStringLiteral("59 min")},
        {3600, QStringLiteral("1 hr")},      {3900, QStringLiteral("1 hr 5 min")},
        {36000, QStringLiteral("10 hr")},    {-5, QStringLiteral("0 min")},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(duration(seconds), text) << seconds;
}

TEST(MeetingHistoryTextTests, RowDetailJoinsStartLengthAndCount)
{
    // A fixed locale and time zone keep the expected text independent of the machine's settings.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    Meeting meeting;
    meeting.startedAt = QDateTime(QDate(2026, 3, 3), QTime(14, 5), Qt::UTC);
    meeting.segmentCount = 1;
    // The date part is built with the same formatter instead of being spelled out, so this test
    // covers only how the parts are joined.
    const QString start = DateText::abbreviatedDate(meeting.startedAt, DateText::Time::shortTime, us, QTimeZone::utc());
    // Without an end there is no length; the count has no singular form.
    EXPECT_EQ(rowDetail(meeting, us, QTimeZone::utc()), start + QStringLiteral(" \u00B7 1 segments"));
    meeting.endedAt = meeting.startedAt.addSecs(3900);
    meeting.segmentCount = 0;
    EXPECT_EQ(rowDetail(meeting, us, QTimeZone::utc()),
              start + QStringLiteral(" \u00B7 1 hr 5 min \u00B7 0 segments"));
}

TEST(MeetingHistoryTextTests, ReplayJoinsOneSpeakersFinalsAndClosesTheLastLine)
{
    // The first three segments share speaker and channel and become one line, joined with spaces.
    // A new speaker starts the second line and the change of channel the third, so five segments
    // give three lines.
    const auto lines = replay({segment(0, QStringLiteral("Hello")), segment(1000, QStringLiteral("there")),
                               segment(2000, QStringLiteral("friend")),
                               segment(3000, QStringLiteral("Hi"), 1),
                               segment(4000, QStringLiteral("Me too"), std::nullopt, AudioChannel::me)});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, QStringLiteral("Hello there friend"));
    EXPECT_EQ(lines[0].startTime, 0.0);
    EXPECT_FALSE(lines[0].isOpen);
    EXPECT_EQ(lines[1].text, QStringLiteral("Hi"));
    EXPECT_EQ(lines[1].speaker, 1);
    // 3000 ms in the segment becomes 3.0 seconds in the line.
    EXPECT_DOUBLE_EQ(lines[1].startTime, 3.0);
    EXPECT_EQ(lines[2].channel, AudioChannel::me);
    EXPECT_FALSE(lines[2].isOpen);
    EXPECT_TRUE(replay({}).empty());
}

TEST(MeetingHistoryTextTests, HighlightFindsTheLastLineStartedHalfASecondAfterTheTime)
{
    // The limit is the time plus half a second, inclusive. At 12000 ms it is 12.5, so the line at
    // 12.5 is chosen and the one at 12.6 is not. At 1500 ms it is exactly 2.0, which just reaches
    // the first line; at 0 it is 0.5 and nothing has started.
    const std::vector<TranscriptLine> lines{line(2, QStringLiteral("a")), line(10, QStringLiteral("b")),
                                            line(12.5, QStringLiteral("c")), line(12.6, QStringLiteral("d"))};
    EXPECT_EQ(highlightedLineID(lines, 12000), lines[2].id);
    EXPECT_EQ(highlightedLineID(lines, 0), std::nullopt);
    EXPECT_EQ(highlightedLineID(lines, 1500), lines[0].id);
    EXPECT_EQ(highlightedLineID(lines, 99000), lines[3].id);
    EXPECT_EQ(highlightedLineID(lines, std::nullopt), std::nullopt);
    EXPECT_EQ(highlightedLineID({}, 12000), std::nullopt);
    // A list whose only line starts after the limit gives no highlight, rather than falling back
    // to the first line.
    EXPECT_EQ(highlightedLineID({line(13, QStringLiteral("late"))}, 12000), std::nullopt);
}

TEST(MeetingHistoryTextTests, CopyAllLabelsEveryLineWhileTheViewHidesAnUnknownSpeaker)
{
    const std::vector<TranscriptLine> lines{line(65.9, QStringLiteral("Ship it"), std::nullopt),
                                            line(3725, QStringLiteral("Agreed"), std::nullopt, AudioChannel::me),
                                            line(7, QStringLiteral("তারপর"), 2)};
    // Lines keep the list's order, even though the last one starts earliest. Times are cut to
    // whole seconds (65.9 gives 01:05), and hours appear only when needed: 3725 is 1:02:05.
    // Speaker numbers are stored from zero, so 2 reads "Speaker 3", while the me channel reads
    // "You" without any number.
    EXPECT_EQ(copyAllText(lines), QStringLiteral("[01:05] Speaker: Ship it\n[1:02:05] You: Agreed\n[00:07] Speaker 3: তারপর"));
    // Copied text falls back to a bare "Speaker" for this line, but the view gets no label at all.
    EXPECT_EQ(shownSpeakerLabel(lines[0]), std::nullopt);
    EXPECT_EQ(shownSpeakerLabel(lines[1]), QStringLiteral("You"));
    EXPECT_EQ(shownSpeakerLabel(lines[2]), QStringLiteral("Speaker 3"));
    EXPECT_EQ(copyAllText({}), QString());
}

TEST(MeetingHistoryTextTests, TitleCommits)
{
    using Action = TitleCommit::Action;
    struct Case {
        QString field, saved;
        std::optional<QString> inFlight;
        Action action;
        QString title;
    };
    // The field is trimmed before it is compared. A blank field reverts to the saved title, and an
    // unchanged one does nothing. In the fourth row "New" differs from the saved title but equals
    // the one in flight, so it is not written twice; "Newer" differs from both and is written.
    const std::vector<Case> cases{
        {QStringLiteral("   \n"), QStringLiteral("Old"), {}, Action::revert, QStringLiteral("Old")},
        {QStringLiteral("  Old  "), QStringLiteral("Old"), {}, Action::nothing, {}},
        {QStringLiteral(" New "), QStringLiteral("Old"), {}, Action::write, QStringLiteral("New")},
        {QStringLiteral("New"), QStringLiteral("Old"), QStringLiteral("New"), Action::nothing, {}},
        {QStringLiteral("Newer"), QStringLiteral("Old"), QStringLiteral("New"), Action::write, QStringLiteral("Newer")},
    };
    for (const auto& c : cases) {
        const auto commit = commitTitle(c.field, c.saved, c.inFlight);
        EXPECT_EQ(commit.action, c.action) << c.field.toStdString();
        // When there is nothing to do, the title is expected to be empty; on a revert it carries
        // the saved title.
        EXPECT_EQ(commit.title, c.title) << c.field.toStdString();
    }
}

} // namespace
