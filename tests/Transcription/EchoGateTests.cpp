/*
 * Pins down when a microphone final counts as an echo of remote speech and what happens to it.
 * Remote finals go in through remoteFinal and are remembered as words with their times; microphone
 * finals go in through myFinal, which drops an echo and holds everything else in pending. A held
 * final leaves by being matched by a later remote final, by due() once its hold has passed, or by
 * drain(). Speech times are seconds within the stream, while the hold runs on the wall-clock time
 * passed to myFinal and due(), so the tests need no sleeping.
 */
#include "Transcription/EchoGate.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);

TranscriptionEvent final_(const QString& text, double start, double end,
                          AudioChannel channel = AudioChannel::remote)
{
    TranscriptionEvent event;
    event.text = text;
    event.startTime = start;
    event.endTime = end;
    event.isFinal = true;
    event.channel = channel;
    return event;
}

TranscriptionEvent mine(const QString& text, double start, double end)
{
    return final_(text, start, end, AudioChannel::me);
}

QStringList texts(const std::vector<TranscriptionEvent>& events)
{
    QStringList result;
    for (const auto& event : events)
        result.append(event.text);
    return result;
}

// Words are lower-cased runs of letters, digits and marks. An apostrophe splits a word, repeats
// are kept because matching counts them, and text without a word gives an empty list.
TEST(EchoGateWords, SplitsLikeTheMatcherNeeds)
{
    const struct {
        QString text;
        QStringList words;
    } cases[] = {
        {"Hello, World!  Again", {"hello", "world", "again"}},
        {"don't", {"don", "t"}},
        {"v2 is 3rd", {"v2", "is", "3rd"}},
        {"...!?", {}},
        {"", {}},
        {"yes yes", {"yes", "yes"}},
        // Vowel signs (marks) stay inside their word; the danda separates.
        {QStringLiteral("আমি কোথায় যাব।"), {QStringLiteral("আমি"), QStringLiteral("কোথায়"), QStringLiteral("যাব")}},
        {"ÉCOLE", {QStringLiteral("école")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EchoGate::words(c.text), c.words) << c.text.toStdString();
}

TEST(EchoGateWords, ComposedAndDecomposedSpellingsAreEqual)
{
    // ো as one code point and as its two halves; য় precomposed and with nukta.
    const QString composed = QStringLiteral("কোথায় যাব").normalized(QString::NormalizationForm_C);
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    // Unicode excludes U+09DF from composition, so normalizing to form C does not produce it. It
    // is appended by hand to cover input that arrives with the single code point.
    const QString precomposedYa = QStringLiteral("কোথা") + QChar(0x09DF) + QStringLiteral(" যাব");
    // If both forms were the same string, the comparisons below would prove nothing.
    ASSERT_NE(composed, decomposed);
    EXPECT_EQ(EchoGate::words(decomposed), EchoGate::words(composed));
    EXPECT_EQ(EchoGate::words(precomposedYa), EchoGate::words(composed));
    EXPECT_EQ(EchoGate::words(QStringLiteral("E\u0301cole")), EchoGate::words(QStringLiteral("\u00e9cole")));
}

// One row of the table: the remote finals heard first, then one microphone final, and whether that
// final is dropped. The name becomes part of the test name, so it has to be unique and made of
// letters and digits.
struct EchoCase {
    const char* name;
    std::vector<TranscriptionEvent> remote;
    TranscriptionEvent microphone;
    bool echo;
};
// Test names already say which case failed; print only the name.
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class EchoRules : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoRules, DropsOnlyEchoes)
{
    const EchoCase& c = GetParam();
    EchoGate gate;
    for (const auto& event : c.remote)
        gate.remoteFinal(event);
    gate.myFinal(c.microphone, t0);
    // Both sides are checked, since a final has to be either counted as dropped or held, not both
    // and not neither.
    EXPECT_EQ(gate.droppedCount, c.echo ? 1 : 0);
    EXPECT_EQ(gate.pending.size(), c.echo ? 0u : 1u);
}

const QString decomposedBangla = QStringLiteral("আমরা কাল কোথায় যাব ভাই").normalized(QString::NormalizationForm_D);

// Three or more words need 60 percent of them heard remotely: "we ship it on tuesday" shares we,
// ship and on with "we ship on monday", 3 of 5, while "we ship it next tuesday" shares only 2.
// Remote finals count if the gap is at most 4 s either way: an end at 1 matches a start at 5 but
// not at 5.01. One or two words are stricter: they must all occur in a single remote final of at
// most four words, and a final ending at 3 matches a start at 4.5 but not at 5.
INSTANTIATE_TEST_SUITE_P(
    Table, EchoRules,
    ::testing::Values(
        EchoCase{"ThreeOfFiveWordsReachTheThreshold",
                 {final_("we ship on monday", 10, 12)}, mine("we ship it on tuesday", 11, 13), true},
        EchoCase{"TwoOfFiveIsHeld", {final_("we ship on monday", 10, 12)}, mine("we ship it next tuesday", 11, 13), false},
        EchoCase{"RepeatedWordsCountEachTime", {final_("yes", 10, 11)}, mine("yes yes yes no maybe", 10, 12), true},
        EchoCase{"WordsOfSeveralNearbyFinalsCount",
                 {final_("we ship", 8, 9), final_("on monday", 9, 10)}, mine("we ship it on tuesday", 11, 13), true},
        EchoCase{"RemoteEndingExactlyFourSecondsBeforeMatches",
                 {final_("we ship on monday", 0, 1)}, mine("we ship it on tuesday", 5, 6), true},
        EchoCase{"RemoteEndingMoreThanFourSecondsBeforeIsIgnored",
                 {final_("we ship on monday", 0, 1)}, mine("we ship it on tuesday", 5.01, 6), false},
        EchoCase{"RemoteStartingFourSecondsAfterMatches",
                 {final_("we ship on monday", 10, 11)}, mine("we ship it on tuesday", 5, 6), true},
        EchoCase{"RemoteStartingMoreThanFourSecondsAfterIsIgnored",
                 {final_("we ship on monday", 10.01, 11)}, mine("we ship it on tuesday", 5, 6), false},
        EchoCase{"CaseAndPunctuationDoNotMatter",
                 {final_("Hello, World. This is it.", 3, 5)}, mine("hello world this is it", 3, 5), true},
        EchoCase{"BanglaInOtherNormalForm",
                 {final_(QStringLiteral("আমরা কাল কোথায় যাব ভাই"), 3, 5)}, mine(decomposedBangla, 4, 6), true},
        EchoCase{"OneWordInShortRemoteFinal", {final_("yes I agree totally", 3, 4)}, mine("Agree.", 5, 5.5), true},
        EchoCase{"OneWordInFiveWordRemoteFinal",
                 {final_("yes I agree with that", 3, 4)}, mine("agree", 5, 5.5), false},
        EchoCase{"OneWordTwoSecondsAfterTheRemoteFinal",
                 {final_("yes I agree totally", 1, 3)}, mine("agree", 5, 5.5), false},
        EchoCase{"OneWordExactlyOneAndAHalfSecondsAfter",
                 {final_("yes I agree totally", 1, 3)}, mine("agree", 4.5, 5), true},
        EchoCase{"TwoWordsInTheSameShortFinal", {final_("sounds good to me", 3, 4)}, mine("sounds good", 4, 5), true},
        EchoCase{"TwoWordsSplitOverTwoShortFinals",
                 {final_("sounds fine", 3, 4), final_("good to me", 4, 5)}, mine("sounds good", 4, 5), false},
        EchoCase{"NothingHeardNothingDropped", {}, mine("we ship it on tuesday", 5, 6), false}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

TEST(EchoGate, PunctuationOnlyIsNeitherHeldNorCounted)
{
    EchoGate gate;
    gate.remoteFinal(final_("...", 1, 2));
    EXPECT_TRUE(gate.remote.empty());
    // Text without words has nothing to compare, so it vanishes without raising the dropped count.
    gate.myFinal(mine("?!", 1, 2), t0);
    gate.myFinal(mine("", 1, 2), t0);
    EXPECT_TRUE(gate.pending.empty());
    EXPECT_EQ(gate.droppedCount, 0);
}

TEST(EchoGate, LateRemoteFinalDropsAHeldEcho)
{
    EchoGate gate;
    gate.myFinal(mine("we ship it on tuesday", 10, 12), t0);
    gate.myFinal(mine("my own words here", 13, 14), t0.addMSecs(500));
    ASSERT_EQ(gate.pending.size(), 2u);
    EXPECT_EQ(gate.pendingText(), "we ship it on tuesday my own words here");

    gate.remoteFinal(final_("", 10, 12)); // no words: not remembered, nothing re-tested
    EXPECT_TRUE(gate.remote.empty());
    EXPECT_EQ(gate.pending.size(), 2u);

    // Four of the five words of the first held final occur here, so it is dropped although it was
    // held before the remote text arrived. The second shares no word and stays for drain() to
    // return.
    gate.remoteFinal(final_("we ship on tuesday", 9.5, 11.5)); // a second later
    EXPECT_EQ(gate.droppedCount, 1);
    EXPECT_EQ(texts(gate.drain()), QStringList{"my own words here"});
    EXPECT_TRUE(gate.pending.empty());
    EXPECT_EQ(gate.pendingText(), "");
    EXPECT_EQ(gate.remote.size(), 1u); // drain keeps the memory and the count
    EXPECT_EQ(gate.droppedCount, 1);
}

// Each final is held for 1500 ms from its own arrival, and the limit is inclusive. The second is
// due at 2500 ms and the third at 2700 ms, so the call at 2700 ms returns both, oldest first.
TEST(EchoGate, ReleasesHeldFinalsAfterTheHoldInOrder)
{
    EchoGate gate;
    gate.myFinal(mine("first thing said", 1, 2), t0);
    gate.myFinal(mine("second thing said", 3, 4), t0.addMSecs(1000));
    gate.myFinal(mine("third thing said", 5, 6), t0.addMSecs(1200));

    EXPECT_TRUE(gate.due(t0.addMSecs(1499)).empty());
    EXPECT_EQ(gate.pending.size(), 3u);
    EXPECT_EQ(texts(gate.due(t0.addMSecs(1500))), QStringList{"first thing said"});
    EXPECT_EQ(texts(gate.due(t0.addMSecs(2700))), (QStringList{"second thing said", "third thing said"}));
    EXPECT_TRUE(gate.pending.empty());
}

// Age is counted in stream time, from the end of a remembered final to the end of the newest one:
// 31 - 1 is 30 s and still kept, 31.5 - 1 is 30.5 s and forgotten. No wall clock is involved, so
// old entries go when new remote speech arrives.
TEST(EchoGate, ForgetsRemoteSpeechAfterThirtySeconds)
{
    EchoGate gate;
    gate.remoteFinal(final_("old words", 0, 1));
    gate.remoteFinal(final_("newer words", 20, 31)); // old one ended exactly 30 s before: kept
    ASSERT_EQ(gate.remote.size(), 2u);
    gate.remoteFinal(final_("newest words", 30, 31.5)); // now 30.5 s: forgotten
    ASSERT_EQ(gate.remote.size(), 2u);
    EXPECT_EQ(gate.remote[0].words, (QStringList{"newer", "words"}));
    EXPECT_EQ(gate.remote[1].words, (QStringList{"newest", "words"}));
    EXPECT_EQ(gate.remote[1].start, 30);
    EXPECT_EQ(gate.remote[1].end, 31.5);
}

} // namespace
