// The small pure rules of the knowledge search: which words of a question reach
// the full-text index, how ranked lists merge, and how a hit's kind and age
// weigh it.
#include "Knowledge/Retrieval/KnowledgeSearch.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds the expected expression by hand: the tokens a and b become "a" OR "b". FTS5 reads a
// double-quoted string as plain text, so the joining OR is the one operator in the result.
QString quoted(const QStringList& tokens)
{
    QStringList parts;
    for (const QString& token : tokens)
        parts << u'"' + token + u'"';
    return parts.join(u" OR "_s);
}

// An absent token list means that no expression may come back at all, which is a different result
// from an empty expression.
struct ExpressionCase {
    const char* name;
    QString question;
    std::optional<QStringList> tokens; // nothing: no expression
};

// Each question is lowered in case, split into tokens, freed of stop words, single ASCII
// characters and repeats, and cut at 24 tokens. The surviving tokens keep the order in which the
// question first names them.
TEST(KeywordExpression, TokensOfQuestions)
{
    // The question has word0 to word29 and the cap keeps word0 to word23. The last case puts word0
    // to word4 in front once more; if repeats used up the cap, the expression would end at word18.
    QStringList thirty;
    QStringList firstTwentyFour;
    for (int i = 0; i < 30; ++i) {
        thirty << u"word%1"_s.arg(i);
        if (i < 24)
            firstTwentyFour << u"word%1"_s.arg(i);
    }
    // "don't" gives just "don": the apostrophe ends the token and the "t" left over is a single
    // ASCII character. The drop applies to ASCII alone, so "é" and "কি" stay, and so does an "e"
    // that carries a combining accent. Joiners inside a word must not split it.
    const std::vector<ExpressionCase> cases{
        {"plain question", u"How does the billing API handle refunds?"_s,
         QStringList{u"billing"_s, u"api"_s, u"handle"_s, u"refunds"_s}},
        {"stop words in any case", u"What is THE Plan?"_s, QStringList{u"plan"_s}},
        {"low line inside a token", u"_init_ runs"_s, QStringList{u"_init_"_s, u"runs"_s}},
        {"only stop words and single ASCII characters", u"Is it a b c x 7 or not?"_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
        {"blanks and punctuation", u" \t\n?!… "_s, std::nullopt},
        {"same word in three cases", u"Deploy deploy DEPLOY"_s, QStringList{u"deploy"_s}},
        {"operator words are stop words", u"refunds AND invoices OR NOT credits"_s,
         QStringList{u"refunds"_s, u"invoices"_s, u"credits"_s}},
        {"letters and digits together", u"v2 of the 2026 API"_s, QStringList{u"v2"_s, u"2026"_s, u"api"_s}},
        {"apostrophe ends a token", u"don't"_s, QStringList{u"don"_s}},
        {"Bangla word with virama", u"প্রক্রিয়া কী?"_s, QStringList{u"প্রক্রিয়া"_s, u"কী"_s}},
        {"Bangla word with a zero-width joiner", u"র\u200D্যাব"_s, QStringList{u"র\u200D্যাব"_s}},
        {"zero-width non-joiner inside a word", u"ab\u200Ccd"_s, QStringList{u"ab\u200Ccd"_s}},
        {"a single Bangla letter with its vowel sign stays", u"কি"_s, QStringList{u"কি"_s}},
        {"a single accented letter stays", u"é"_s, QStringList{u"é"_s}},
        {"combining accent after an ASCII letter stays", u"e\u0301"_s, QStringList{u"e\u0301"_s}},
        {"superscript two is numeric", u"x² grows"_s, QStringList{u"x²"_s, u"grows"_s}},
        {"letters beyond the basic plane", u"𝐀𝐁 test"_s, QStringList{u"𝐀𝐁"_s, u"test"_s}},
        {"at most 24 tokens", thirty.join(u' '), firstTwentyFour},
        {"repeats do not count toward the cap", (thirty.mid(0, 5) + thirty).join(u' '), firstTwentyFour},
    };
    for (const ExpressionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> expression = KnowledgeSearch::ftsExpression(c.question);
        if (!c.tokens) {
            EXPECT_EQ(expression, std::nullopt);
        } else {
            // Ends the test when there is no expression, since reading an empty optional on the
            // next line would be undefined.
            ASSERT_TRUE(expression.has_value());
            EXPECT_EQ(*expression, quoted(*c.tokens));
        }
    }
}

TEST(KeywordExpression, StopWordsAreTheFixedFiftySix)
{
    const QStringList& words = KnowledgeSearch::stopwords();
    // Must hold before front() and back() are called, which need a list that is not empty.
    ASSERT_EQ(words.size(), 56);
    EXPECT_EQ(words.front(), u"a"_s);
    EXPECT_EQ(words.back(), u"us"_s);
    for (const QString& word : words) {
        SCOPED_TRACE(word.toStdString());
        // Gives each stop word in its listed form and in upper case; with both dropped nothing is
        // left, so there is no expression. A variant that slipped through would appear as a token.
        EXPECT_EQ(KnowledgeSearch::ftsExpression(word + u' ' + word.toUpper()), std::nullopt);
    }
}

// One character of the Bengali block, U+0980 to U+09FF, is enough, even among Latin text. Both
// ends of the block count, and the code points directly outside it do not.
TEST(KeywordExpression, BengaliDetection)
{
    const std::vector<std::pair<QString, bool>> cases{
        {u""_s, false},
        {u"hello"_s, false},
        {u"রিফান্ড"_s, true},
        {u"mixed বিলিং text"_s, true},
        {u"\u0980"_s, true},
        {u"\u09FF"_s, true},
        {u"\u097F"_s, false}, // Devanagari, just before the block
        {u"\u0A00"_s, false}, // Gurmukhi, just after it
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(KnowledgeSearch::containsBengali(text), expected);
    }
}

struct FusionCase {
    const char* name;
    std::vector<QStringList> lists;
    std::vector<KnowledgeSearch::FusedEntry> expected;
};

// Each list adds 1 / (60 + rank) to an id's score, with ranks counted from 1. In the shared case b
// is second and then first, so it gets 1/62 + 1/61, about 0.0325, and passes a, which has 1/61,
// about 0.0164. Equal scores keep the order in which the ids were first met, so the result does
// not depend on hash order.
TEST(ReciprocalRankFusion, ScoresAndOrder)
{
    const std::vector<FusionCase> cases{
        {"no lists", {}, {}},
        {"only empty lists", {{}, {}}, {}},
        {"shared id rises", {{u"a"_s, u"b"_s}, {u"b"_s, u"c"_s}},
         {{u"b"_s, 1.0 / 61 + 1.0 / 62}, {u"a"_s, 1.0 / 61}, {u"c"_s, 1.0 / 62}}},
        {"equal scores: earlier list first", {{u"a"_s}, {u"b"_s}}, {{u"a"_s, 1.0 / 61}, {u"b"_s, 1.0 / 61}}},
        {"equal scores: first met across lists", {{u"x"_s, u"y"_s}, {u"y"_s, u"x"_s}},
         {{u"x"_s, 1.0 / 61 + 1.0 / 62}, {u"y"_s, 1.0 / 62 + 1.0 / 61}}},
        {"an id twice in one list counts twice", {{u"a"_s, u"b"_s, u"a"_s}},
         {{u"a"_s, 1.0 / 61 + 1.0 / 63}, {u"b"_s, 1.0 / 62}}},
        {"later ranks fall off", {{u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
         {{u"a"_s, 1.0 / 61}, {u"b"_s, 1.0 / 62}, {u"c"_s, 1.0 / 63}, {u"d"_s, 1.0 / 64}}},
    };
    for (const FusionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fused = KnowledgeSearch::reciprocalRankFusion(c.lists, 60);
        // The loop below indexes both vectors by the same position, so unequal lengths must stop
        // the test here.
        ASSERT_EQ(fused.size(), c.expected.size());
        for (std::size_t i = 0; i < fused.size(); ++i) {
            EXPECT_EQ(fused[i].id, c.expected[i].id) << "position " << i;
            // The tolerance absorbs rounding in the sums, yet lies far below the gap between
            // neighbouring ranks: 1/61 and 1/62 differ by about 0.00026.
            EXPECT_NEAR(fused[i].score, c.expected[i].score, 1e-15) << "position " << i;
        }
    }
}

struct WeightCase {
    const char* name;
    DocumentKind kind;
    std::optional<QString> section;
    std::optional<qint64> ageSeconds; // before the search's clock; nothing: no date
    double expected;
};

TEST(HitWeight, ByKindTitleAndAge)
{
    // Ages are in seconds so that the limits can be met exactly: 30 days are 2,592,000 seconds and
    // still weigh 1.0, while one second more weighs 0.85.
    constexpr qint64 day = 86400;
    const std::vector<WeightCase> cases{
        {"superseded decision", DocumentKind::record, u"Decision (Superseded)"_s, 0, 0.6},
        {"rejected", DocumentKind::record, u"Idea (Rejected)"_s, 0, 0.6},
        {"done before decision", DocumentKind::record, u"Decision Done"_s, 0, 0.8},
        {"decision", DocumentKind::record, u"Decisions"_s, 0, 1.3},
        {"decision in lower case", DocumentKind::record, u"decision"_s, 0, 1.1},
        {"decision not at the start", DocumentKind::record, u"A Decision"_s, 0, 1.1},
        {"superseded in lower case", DocumentKind::record, u"Decision (superseded)"_s, 0, 1.3},
        {"record without title", DocumentKind::record, std::nullopt, 0, 1.1},
        {"record with empty title", DocumentKind::record, u""_s, 0, 1.1},
        {"meeting without date", DocumentKind::meeting, std::nullopt, std::nullopt, 1.0},
        {"meeting today", DocumentKind::meeting, std::nullopt, 0, 1.0},
        {"meeting exactly 30 days old", DocumentKind::meeting, std::nullopt, 30 * day, 1.0},
        {"meeting 30 days and a second old", DocumentKind::meeting, std::nullopt, 30 * day + 1, 0.85},
        {"meeting exactly 180 days old", DocumentKind::meeting, std::nullopt, 180 * day, 0.85},
        {"meeting 180 days and a second old", DocumentKind::meeting, std::nullopt, 180 * day + 1, 0.7},
        {"meeting in the future", DocumentKind::meeting, std::nullopt, -5 * day, 1.0},
        {"meeting titled like a superseded decision", DocumentKind::meeting, u"Decision (Superseded)"_s, 0, 1.0},
        {"old code", DocumentKind::code, u"Decision"_s, 900 * day, 1.0},
        {"old pdf", DocumentKind::pdf, std::nullopt, 900 * day, 1.0},
        {"text", DocumentKind::text, std::nullopt, std::nullopt, 1.0},
    };
    const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    KnowledgeSearch search;
    // Replaces the clock with a constant. With a running one, the cases that sit exactly on 30 or
    // 180 days would slip past the limit between building the hit and weighing it.
    search.now = [now] { return now; };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.name);
        KnowledgeHit hit;
        hit.sourceKind = c.kind;
        hit.sectionTitle = c.section;
        // Without an age the hit keeps its default date, which is the undated case. A negative age
        // gives a date after the clock, as for the meeting in the future.
        if (c.ageSeconds)
            hit.sourceDate = now.addSecs(-*c.ageSeconds);
        // Compared exactly, unlike the fused scores: the weight has to be the very constant,
        // without rounding on the way.
        EXPECT_EQ(search.weight(hit), c.expected);
    }
}

} // namespace
