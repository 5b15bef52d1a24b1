/*
 * Pins down how DeepgramResponseParser::parse turns one JSON message into a transcript, an error
 * or an ignored result. Single tests check whole messages, while three parameterized suites feed
 * tables of cases through one test body each: the choice of speaker, the choice of error text, and
 * input that must be dropped. The parser is called as a static function on raw bytes plus a
 * language, so the tests share no state and can run in any order. Tests that go on to read the
 * transcript or error text first assert the message kind.
 */
#include "Transcription/Deepgram/DeepgramResponseParser.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Kind = DeepgramResponseParser::Message::Kind;

// The default language suits tests that don't look at the language. The text must be
// null-terminated, because its length is found by scanning for the terminator; an empty string
// therefore becomes an empty byte array.
DeepgramResponseParser::Message parse(const char* json, MeetingLanguage language = MeetingLanguage::english)
{
    return DeepgramResponseParser::parse(QByteArray(json), language);
}

TEST(DeepgramResponseParser, ReadsAFullResult)
{
    // The raw string keeps \n as two characters, so the JSON decoder produces the newline and the
    // parser must then trim it along with the leading spaces. Speaker 1 has two words and speaker
    // 0 has one, so 1 wins.
    const auto message = parse(R"({"type":"Results","start":2.5,"duration":1.25,"is_final":true,"speech_final":false,
        "channel":{"alternatives":[{"transcript":"  hello\n","confidence":0.9,
        "words":[{"word":"a","speaker":1,"start":2.9,"end":3.1},{"word":"b","speaker":0},{"word":"c","speaker":1}]}]}})");
    // ASSERT ends the test here on a mismatch, so a wrong kind isn't followed by misleading
    // failures about the transcript's fields.
    ASSERT_EQ(message.kind, Kind::transcript);
    TranscriptionEvent expected;
    expected.text = QStringLiteral("hello");
    expected.startTime = 2.5;
    // The message carries no end time: it is start plus duration, 2.5 + 1.25 = 3.75. These values
    // are exact in binary, so comparing without a tolerance works.
    expected.endTime = 3.75;
    expected.speechStart = 2.9; // the first word's start
    expected.speaker = 1;
    expected.isFinal = true;
    expected.confidence = 0.9;
    expected.language = MeetingLanguage::english;
    expected.isEndOfUtterance = false;
    // The "channel" key in the JSON only holds the alternatives and says nothing about the audio
    // source, yet the parser is expected to report remote.
    expected.channel = AudioChannel::remote;
    EXPECT_EQ(message.transcript, expected);
}

TEST(DeepgramResponseParser, PassesTheConnectionLanguageThrough)
{
    // The JSON names no language, so the expected one can only come from the argument. The Bangla
    // text also checks that multi-byte UTF-8 survives decoding.
    const auto message = parse(R"({"type":"Results","channel":{"alternatives":[{"transcript":"আমি"}]}})",
                               MeetingLanguage::bangla);
    ASSERT_EQ(message.kind, Kind::transcript);
    EXPECT_EQ(message.transcript.language, MeetingLanguage::bangla);
    EXPECT_EQ(message.transcript.text, QStringLiteral("আমি"));
}

TEST(DeepgramResponseParser, DefaultsOfAMinimalResult)
{
    const auto message = parse(R"({"type":"Results","channel":{"alternatives":[{"transcript":""}]}})");
    ASSERT_EQ(message.kind, Kind::transcript); // an empty text is still an event
    // Qt treats a null and an empty QString as equal, so this accepts either.
    EXPECT_EQ(message.transcript.text, QString());
    EXPECT_EQ(message.transcript.startTime, 0);
    EXPECT_EQ(message.transcript.endTime, 0);
    EXPECT_FALSE(message.transcript.isFinal);
    EXPECT_FALSE(message.transcript.isEndOfUtterance);
    // Without words there is no speaker to pick, and an absent value must stay distinct from
    // speaker 0.
    EXPECT_EQ(message.transcript.speaker, std::nullopt);
    EXPECT_EQ(message.transcript.confidence, std::nullopt);
}

struct SpeakerCase {
    const char* name;
    // Raw JSON pasted in as the value of "words", so it must be a complete JSON value; null is
    // allowed as well as an array.
    const char* words;
    std::optional<int> speaker;
};
// Test names already say which case failed; print only the name.
void PrintTo(const SpeakerCase& c, std::ostream* os) { *os << c.name; }

class DominantSpeaker : public ::testing::TestWithParam<SpeakerCase> {};

TEST_P(DominantSpeaker, IsTheMostFrequentThenTheLowest)
{
    // The prefix stops right after the "words" key, and the suffix closes the alternative, the
    // array, the channel and the message in that order. Starting from a QByteArray makes each +
    // append bytes, which two plain literals could not do.
    const QByteArray json = QByteArray(R"({"type":"Results","channel":{"alternatives":[{"transcript":"x","words":)")
                            + GetParam().words + "}]}}";
    const auto message = DeepgramResponseParser::parse(json, MeetingLanguage::english);
    ASSERT_EQ(message.kind, Kind::transcript);
    // Both sides may be empty, and two empty optionals compare equal, which covers the cases with
    // no speaker.
    EXPECT_EQ(message.transcript.speaker, GetParam().speaker);
}

// In tieTakesLowest, 3 and 2 have one word each, so 2 wins although 3 comes first. In
// orderDoesNotMatter, 5 has three words against two for 2, so frequency beats both the lower
// number and the first position. A null speaker casts no vote. The lambda turns each name into
// part of the test name, so names must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Words, DominantSpeaker,
    ::testing::Values(SpeakerCase{"tieTakesLowest", R"([{"speaker":3},{"speaker":2}])", 2},
                      SpeakerCase{"orderDoesNotMatter", R"([{"speaker":2},{"speaker":5},{"speaker":5},{"speaker":2},{"speaker":5}])", 5},
                      SpeakerCase{"noSpeakers", R"([{"word":"a"},{"word":"b"}])", std::nullopt},
                      SpeakerCase{"nullSpeakerIsAbsent", R"([{"speaker":null},{"speaker":4}])", 4},
                      SpeakerCase{"emptyWords", R"([])", std::nullopt},
                      SpeakerCase{"nullWords", R"(null)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    const char* json;
    // The expected error text, in UTF-8.
    const char* text;
};
// Test names already say which case failed; print only the name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorMessage : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorMessage, TakesTheFirstPresentText)
{
    const auto message = parse(GetParam().json);
    ASSERT_EQ(message.kind, Kind::error);
    EXPECT_EQ(message.error, QString::fromUtf8(GetParam().text));
}

// The keys are tried in the order description, message, err_msg, then a fixed fallback text.
// Presence decides, not content: an empty description is taken as it is and hides "m", while a
// null one is skipped and "m" is used.
INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorMessage,
    ::testing::Values(ErrorCase{"descriptionFirst", R"({"type":"Error","description":"d","message":"m","err_msg":"e"})", "d"},
                      ErrorCase{"thenMessage", R"({"type":"Error","message":"m","err_msg":"e"})", "m"},
                      ErrorCase{"onlyErrMsg", R"({"type":"Error","err_msg":"e"})", "e"},
                      ErrorCase{"emptyCountsAsPresent", R"({"type":"Error","description":"","message":"m"})", ""},
                      ErrorCase{"nullIsAbsent", R"({"type":"Error","description":null,"message":"m"})", "m"},
                      ErrorCase{"none", R"({"type":"Error"})", "Unknown provider error"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IgnoredCase {
    const char* name;
    // The whole input, passed on unchanged, so it may be malformed or empty.
    const char* json;
};
// Test names already say which case failed; print only the name.
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class Ignored : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(Ignored, YieldsNothing)
{
    // Only the kind is checked; these cases set no expectation for the other fields of an ignored
    // message.
    EXPECT_EQ(parse(GetParam().json).kind, Kind::ignored);
}

// A present key of the wrong JSON type, or a missing required key, makes the whole
// message undecodable, also when the key is not needed for its "type".
INSTANTIATE_TEST_SUITE_P(
    Messages, Ignored,
    ::testing::Values(
        IgnoredCase{"invalidJson", R"({"type":"Results",)"},
        IgnoredCase{"notAnObject", R"([{"type":"Results"}])"},
        IgnoredCase{"emptyBytes", ""},
        IgnoredCase{"lowerCaseType", R"({"type":"results","channel":{"alternatives":[{"transcript":"x"}]}})"},
        IgnoredCase{"otherType", R"({"type":"Metadata","request_id":"r"})"},
        IgnoredCase{"noType", R"({"channel":{"alternatives":[{"transcript":"x"}]}})"},
        IgnoredCase{"nullType", R"({"type":null,"description":"d"})"},
        IgnoredCase{"typeNotString", R"({"type":1})"},
        IgnoredCase{"resultsWithoutChannel", R"({"type":"Results","is_final":true})"},
        IgnoredCase{"nullChannel", R"({"type":"Results","channel":null})"},
        IgnoredCase{"emptyAlternatives", R"({"type":"Results","channel":{"alternatives":[]}})"},
        IgnoredCase{"channelWithoutAlternatives", R"({"type":"Results","channel":{}})"},
        IgnoredCase{"nullAlternatives", R"({"type":"Results","channel":{"alternatives":null}})"},
        IgnoredCase{"alternativeWithoutTranscript", R"({"type":"Results","channel":{"alternatives":[{"confidence":1}]}})"},
        IgnoredCase{"nullTranscript", R"({"type":"Results","channel":{"alternatives":[{"transcript":null}]}})"},
        IgnoredCase{"laterAlternativeWithoutTranscript",
                    R"({"type":"Results","channel":{"alternatives":[{"transcript":"x"},{}]}})"},
        IgnoredCase{"startAsString", R"({"type":"Results","start":"2.5","channel":{"alternatives":[{"transcript":"x"}]}})"},
        IgnoredCase{"durationAsBool", R"({"type":"Results","duration":true,"channel":{"alternatives":[{"transcript":"x"}]}})"},
        IgnoredCase{"isFinalAsNumber", R"({"type":"Results","is_final":1,"channel":{"alternatives":[{"transcript":"x"}]}})"},
        IgnoredCase{"speechFinalAsString",
                    R"({"type":"Results","speech_final":"true","channel":{"alternatives":[{"transcript":"x"}]}})"},
        IgnoredCase{"transcriptAsNumber", R"({"type":"Results","channel":{"alternatives":[{"transcript":5}]}})"},
        IgnoredCase{"confidenceAsString",
                    R"({"type":"Results","channel":{"alternatives":[{"transcript":"x","confidence":"high"}]}})"},
        IgnoredCase{"channelAsArray", R"({"type":"Results","channel":[]})"},
        IgnoredCase{"alternativesAsObject", R"({"type":"Results","channel":{"alternatives":{"transcript":"x"}}})"},
        IgnoredCase{"alternativeNull", R"({"type":"Results","channel":{"alternatives":[null]}})"},
        IgnoredCase{"wordsAsObject",
                    R"({"type":"Results","channel":{"alternatives":[{"transcript":"x","words":{}}]}})"},
        IgnoredCase{"wordNotObject", R"({"type":"Results","channel":{"alternatives":[{"transcript":"x","words":[1]}]}})"},
        IgnoredCase{"speakerFractional",
                    R"({"type":"Results","channel":{"alternatives":[{"transcript":"x","words":[{"speaker":1.5}]}]}})"},
        IgnoredCase{"speakerAsString",
                    R"({"type":"Results","channel":{"alternatives":[{"transcript":"x","words":[{"speaker":"1"}]}]}})"},
        IgnoredCase{"errorWithWrongTypedStart", R"({"type":"Error","description":"d","start":"0"})"},
        IgnoredCase{"errorDescriptionAsNumber", R"({"type":"Error","description":404})"},
        IgnoredCase{"errorChannelMissingAlternatives", R"({"type":"Error","description":"d","channel":{}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeepgramResponseParser, NullKeysCountAsAbsentAndUnknownKeysAreIgnored)
{
    // With is_final null and speech_final true, the two flags must come out different, which shows
    // that neither is derived from the other. The "metadata" object holds mixed types to show that
    // an unknown key isn't type-checked.
    const auto message = parse(R"({"type":"Results","start":null,"duration":null,"is_final":null,"speech_final":true,
        "metadata":{"anything":[1,"x"]},"channel":{"alternatives":[{"transcript":"ok","confidence":null,"words":null}]}})");
    ASSERT_EQ(message.kind, Kind::transcript);
    EXPECT_EQ(message.transcript.startTime, 0);
    EXPECT_FALSE(message.transcript.isFinal);
    EXPECT_TRUE(message.transcript.isEndOfUtterance);
    EXPECT_EQ(message.transcript.confidence, std::nullopt);
}

TEST(DeepgramResponseParser, UsesOnlyTheFirstAlternative)
{
    // The second alternative has the higher confidence, 0.99 against 0.5, so choosing by
    // confidence would fail here. Unused alternatives must still be well formed: the
    // laterAlternativeWithoutTranscript case above drops the whole message.
    const auto message = parse(R"({"type":"Results","channel":{"alternatives":[
        {"transcript":"first","confidence":0.5,"words":[{"speaker":0}]},
        {"transcript":"second","confidence":0.99,"words":[{"speaker":7}]}]}})");
    ASSERT_EQ(message.kind, Kind::transcript);
    EXPECT_EQ(message.transcript.text, QStringLiteral("first"));
    EXPECT_EQ(message.transcript.confidence, 0.5);
    // Speaker 0 is a real speaker and must not be mistaken for an absent one. Counting words
    // across both alternatives would tie 0 with 7 and still give 0, so the text and confidence
    // checks are what tell the alternatives apart.
    EXPECT_EQ(message.transcript.speaker, 0);
}

} // namespace
