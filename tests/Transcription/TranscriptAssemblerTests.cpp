/*
 * Checks how a stream of recognition events becomes transcript lines. Each event goes through
 * apply(): an interim replaces the provisional text of its channel, while a final clears that text
 * and either joins the open last line or closes it and starts another. Speaker, channel, length,
 * sentence end and end of utterance decide which. A table covers these rules, and separate tests
 * cover the details a line keeps, replay of stored segments and the Change value that apply()
 * returns.
 */
#include "Core/Utilities/TextTools.h"
#include "Transcription/TranscriptAssembler.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);

// Defaults to speaker 0 on the remote channel, so the cases spell out only what differs. An empty
// optional means no speaker number, which is not the same as speaker 0.
TranscriptionEvent final_(const QString& text, std::optional<int> speaker = 0,
                          AudioChannel channel = AudioChannel::remote, bool endOfUtterance = false)
{
    TranscriptionEvent event;
    event.text = text;
    event.speaker = speaker;
    event.channel = channel;
    event.isFinal = true;
    event.isEndOfUtterance = endOfUtterance;
    return event;
}

TranscriptionEvent interim_(const QString& text, AudioChannel channel = AudioChannel::remote)
{
    TranscriptionEvent event;
    event.text = text;
    event.channel = channel;
    return event;
}

// `count` user-perceived characters, each a Bangla consonant with its vowel sign
// (two UTF-16 units), so a count in code units would be twice as large.
QString bangla(qsizetype count)
{
    return QStringLiteral("কি").repeated(count);
}

// The defaults mirror those of final_, so a line from plain finals needs only its text and open
// state.
struct Expected {
    QString text;
    bool isOpen;
    AudioChannel channel = AudioChannel::remote;
    std::optional<int> speaker = 0;
};

// One row of the table: the events in order, the lines they should leave and the provisional text
// left on each channel. A row that omits the last two expects both to be empty, so leftover
// interim text fails it.
struct Case {
    const char* name;
    std::vector<TranscriptionEvent> events;
    std::vector<Expected> lines;
    QString interim = {};
    QString myInterim = {};
};
// Test names already say which case failed; print only the name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AssemblerRules : public ::testing::TestWithParam<Case> {};

TEST_P(AssemblerRules, BuildsTheExpectedLines)
{
    const Case& c = GetParam();
    TranscriptAssembler assembler;
    for (std::size_t i = 0; i < c.events.size(); ++i)
        assembler.apply(c.events[i], t0.addSecs(qint64(i)));

    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // position.
    ASSERT_EQ(assembler.lines().size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const TranscriptLine& line = assembler.lines()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(line.text, c.lines[i].text);
        EXPECT_EQ(line.isOpen, c.lines[i].isOpen);
        EXPECT_EQ(line.channel, c.lines[i].channel);
        EXPECT_EQ(line.speaker, c.lines[i].speaker);
    }
    EXPECT_EQ(assembler.interim, c.interim);
    EXPECT_EQ(assembler.myInterim, c.myInterim);
}

// The question mark counts as a character, so these are 158 + 1 = 159 and 159 + 1 = 160, one on
// each side of the limit at which a question closes its line.
const QString q159 = bangla(158) + u'?';
const QString q160 = bangla(159) + u'?';

// The 300 limit looks at the line before joining: at 299 it still takes five more and ends at 299
// + 1 + 5 = 305, at 300 it takes none. A long line also closes on a sentence end: 100 + 1 + 98 + 1
// = 200 characters ending in a danda close it, the same length ending in a comma does not. An
// empty final adds no text, but its end of utterance still closes the open line, provided that
// line is from the same channel.
INSTANTIATE_TEST_SUITE_P(
    Table, AssemblerRules,
    ::testing::Values(
        Case{"SameSpeakerJoinsWithOneBlank", {final_("Hello"), final_("there")}, {{"Hello there", true}}},
        Case{"OtherSpeakerClosesAndStartsALine",
             {final_("Hello"), final_("there"), final_("Hi", 1)},
             {{"Hello there", false}, {"Hi", true, AudioChannel::remote, 1}}},
        Case{"OtherChannelClosesAndStartsALine",
             {final_("Hello"), final_("Yes", std::nullopt, AudioChannel::me)},
             {{"Hello", false}, {"Yes", true, AudioChannel::me, std::nullopt}}},
        Case{"EndOfUtteranceClosesAfterMerging",
             {final_("Hello"), final_("there", 0, AudioChannel::remote, true), final_("Next")},
             {{"Hello there", false}, {"Next", true}}},
        Case{"NoSpeakerNeverJoinsANumberedSpeaker",
             {final_("a", std::nullopt), final_("b", 0), final_("c", std::nullopt)},
             {{"a", false, AudioChannel::remote, std::nullopt}, {"b", false}, {"c", true, AudioChannel::remote, std::nullopt}}},
        Case{"LineOf299CharactersTakesOneMore",
             {final_(bangla(299)), final_(bangla(5))},
             {{bangla(299) + u' ' + bangla(5), true}}},
        Case{"LineOf300CharactersTakesNoMore",
             {final_(bangla(300)), final_(bangla(5))},
             {{bangla(300), false}, {bangla(5), true}}},
        Case{"LongQuestionOf160Closes", {final_(q160)}, {{q160, false}}},
        Case{"QuestionOf159StaysOpen", {final_(q159)}, {{q159, true}}},
        Case{"LongSentenceEndingInDandaCloses",
             {final_(bangla(100)), final_(bangla(98) + u'\u0964')},
             {{bangla(100) + u' ' + bangla(98) + u'\u0964', false}}},
        Case{"LongTextEndingInCommaStaysOpen",
             {final_(bangla(100)), final_(bangla(98) + u',')},
             {{bangla(100) + u' ' + bangla(98) + u',', true}}},
        Case{"EmptyFinalAddsNothingButEndsTheUtterance",
             {final_("Hello"), interim_("wor"), final_("", 0, AudioChannel::remote, true), final_("Next")},
             {{"Hello", false}, {"Next", true}}},
        Case{"EmptyFinalWithoutEndOfUtteranceChangesNoLine",
             {final_("Hello"), final_(""), final_("again")},
             {{"Hello again", true}}},
        Case{"MicrophoneEndOfUtteranceLeavesARemoteLineOpen",
             {final_("Hello"), final_("", std::nullopt, AudioChannel::me, true), final_("again")},
             {{"Hello again", true}}},
        Case{"InterimsAreKeptPerChannel",
             {interim_("they"), interim_("I think", AudioChannel::me), interim_("they said")},
             {},
             "they said",
             "I think"},
        Case{"RemoteFinalClearsOnlyTheRemoteInterim",
             {interim_("they"), interim_("I think", AudioChannel::me), final_("They said")},
             {{"They said", true}},
             "",
             "I think"},
        Case{"MicrophoneFinalClearsOnlyTheMicrophoneInterim",
             {interim_("they"), interim_("I think", AudioChannel::me), final_("I think so", std::nullopt, AudioChannel::me)},
             {{"I think so", true, AudioChannel::me, std::nullopt}},
             "they",
             ""},
        Case{"EmptyInterimClearsItsChannel", {interim_("they"), interim_("")}, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A later final adds only its text. The start time and arrival time stay those of the final that
// opened the line, so 12.5 and t0 survive the second call.
TEST(TranscriptAssembler, LineKeepsItsFirstFinalsDetails)
{
    TranscriptAssembler assembler;
    TranscriptionEvent first = final_("Hello", 2);
    first.startTime = 12.5;
    TranscriptionEvent second = final_("there", 2);
    second.startTime = 14;
    assembler.apply(first, t0);
    assembler.apply(second, t0.addSecs(5));

    ASSERT_EQ(assembler.lines().size(), 1u);
    const TranscriptLine& line = assembler.lines().front();
    EXPECT_EQ(line.startTime, 12.5);
    EXPECT_EQ(line.receivedAt, t0);
    EXPECT_EQ(line.speaker, 2);
    // 36 is the length of a UUID written with hyphens and without braces; the next check requires
    // upper case.
    EXPECT_EQ(line.id.size(), 36);
    EXPECT_EQ(line.id, line.id.toUpper());
}

TEST(TranscriptAssembler, ReplayOfStoredSegmentsRespectsTheLimits)
{
    // Stored segments come back as finals without end of utterance.
    TranscriptAssembler assembler;
    // The first two make 150 + 1 + 149 = 300 characters and fill a line, so the third starts a new
    // one despite the same speaker. Speaker 1 and then the microphone each force another, which
    // gives four lines.
    const std::vector<TranscriptionEvent> segments{
        final_(bangla(150)), final_(bangla(149)), final_(bangla(10)), final_("one", 1), final_("two", 1),
        final_("mine", std::nullopt, AudioChannel::me),
    };
    for (const auto& segment : segments)
        assembler.apply(segment, t0);

    const auto& lines = assembler.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, bangla(150) + u' ' + bangla(149)); // 300 characters: full
    EXPECT_EQ(TextTools::graphemeCount(lines[0].text), 300);
    EXPECT_EQ(lines[1].text, bangla(10));
    EXPECT_EQ(lines[2].text, "one two");
    EXPECT_EQ(lines[3].text, "mine");
    EXPECT_FALSE(lines[2].isOpen);
    EXPECT_TRUE(lines[3].isOpen); // the caller closes it
    // Returns the index of the line it closed, or -1 when the last line is closed already, so
    // calling it again does no harm.
    EXPECT_EQ(assembler.closeLastLine(), 3);
    EXPECT_FALSE(assembler.lines()[3].isOpen);
    EXPECT_EQ(assembler.closeLastLine(), -1);
}

// The four values of a Change are the index of an existing line that changed or -1, whether a line
// was added, and whether the remote and the microphone interim changed. The index refers to a line
// that was there before the call, not to the added one, so a speaker change gives index 0 together
// with an added line.
TEST(TranscriptAssembler, ReportsWhatChanged)
{
    using Change = TranscriptAssembler::Change;
    TranscriptAssembler assembler;

    EXPECT_EQ(assembler.apply(interim_("hel"), t0), (Change{-1, false, true, false}));
    EXPECT_EQ(assembler.apply(interim_("hel"), t0), Change{}); // same text: nothing to redraw
    EXPECT_EQ(assembler.apply(final_("Hello"), t0), (Change{-1, true, true, false}));
    EXPECT_EQ(assembler.apply(final_("there"), t0), (Change{0, false, false, false}));
    // A new speaker closes line 0 and adds line 1.
    EXPECT_EQ(assembler.apply(final_("Hi", 1), t0), (Change{0, true, false, false}));
    // An empty final that ends the utterance closes line 1.
    EXPECT_EQ(assembler.apply(final_("", 1, AudioChannel::remote, true), t0), (Change{1, false, false, false}));
    // A new line that is closed at once: the previous last line was closed already.
    EXPECT_EQ(assembler.apply(final_("Done.", 1, AudioChannel::remote, true), t0), (Change{-1, true, false, false}));
    EXPECT_EQ(assembler.apply(interim_("me", AudioChannel::me), t0), (Change{-1, false, false, true}));
    // There is no remote interim left to clear and no end of utterance, so nothing changes. The
    // microphone interim set just before is on the other channel and stays.
    EXPECT_TRUE(assembler.apply(final_(""), t0).isEmpty());
}

} // namespace
