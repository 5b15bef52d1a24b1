#include "Core/Utilities/TextTools.h"

#include <gtest/gtest.h>

TEST(TextTools, TrimsOnlyBlanksAndTabs)
{
    EXPECT_EQ(TextTools::trimBlanks(u" \t model \t"), "model");
    EXPECT_EQ(TextTools::trimBlanks(u"\nline\n"), "\nline\n");
    EXPECT_TRUE(TextTools::isBlank(u" \t "));
    EXPECT_FALSE(TextTools::isBlank(u" \n "));
}

TEST(TextTools, CountsAndCutsUserPerceivedCharacters)
{
    // "কি" is ka + vowel sign i, "কো" ka + vowel sign o: one character each.
    const QString bangla = QString::fromUtf8("কিকো");
    EXPECT_EQ(TextTools::graphemeCount(bangla), 2);
    EXPECT_EQ(TextTools::graphemePrefix(bangla, 1), QString::fromUtf8("কি"));
    EXPECT_EQ(TextTools::graphemePrefix(bangla, 5), bangla);
    EXPECT_EQ(TextTools::graphemeCount(QString::fromUtf8("e\u0301👍🏽")), 2);
    EXPECT_EQ(TextTools::graphemePrefix(u"abc"_qs, 0), "");
    // After Bangla, an emoji is still one character: a cut never splits its surrogates.
    EXPECT_EQ(TextTools::graphemeCount(QString::fromUtf8("কি 😀😀")), 4);
    EXPECT_EQ(TextTools::graphemePrefix(QString::fromUtf8("কি 😀😀"), 3), QString::fromUtf8("কি 😀"));
}

TEST(TextTools, FindsWhereUserPerceivedCharactersStart)
{
    using Starts = std::vector<qsizetype>;
    EXPECT_EQ(TextTools::graphemeStarts(u""), Starts{0});
    EXPECT_EQ(TextTools::graphemeStarts(u"ab\r\nc"), (Starts{0, 1, 2, 4, 5})); // CR LF is one
    // "কি" (ka + vowel sign), "😀" (a surrogate pair), "x".
    const QString mixed = QString::fromUtf8("কি😀x");
    EXPECT_EQ(TextTools::graphemeStarts(mixed), (Starts{0, 2, 4, 5}));
    EXPECT_EQ(TextTools::graphemeStarts(QString::fromUtf8("a😀")), (Starts{0, 1, 3}));

    EXPECT_EQ(TextTools::graphemeStart(mixed, 1), 0); // the vowel sign belongs to "ক"
    EXPECT_EQ(TextTools::graphemeStart(mixed, 3), 2);
    EXPECT_EQ(TextTools::graphemeStart(mixed, 4), 4);
    EXPECT_EQ(TextTools::graphemeStart(u"a\r\n", 2), 1);
    EXPECT_EQ(TextTools::graphemeStart(u"ab", 1), 1);

    EXPECT_EQ(TextTools::codePointAt(mixed, 2), char32_t(0x1F600));
    EXPECT_EQ(TextTools::codePointAt(mixed, 1), char32_t(0x09BF));
    EXPECT_EQ(TextTools::codePointAt(QString(QChar(0xD83D)), 0), char32_t(0xFFFD)); // a lone surrogate
}

TEST(TextTools, CountsLatinTextLikeTheBoundaryRules)
{
    // Latin text below the combining marks is counted without the boundary
    // finder; these must agree with it.
    EXPECT_EQ(TextTools::graphemeCount(u"plain text"), 10);
    EXPECT_EQ(TextTools::graphemeCount(u"a\r\nb"), 3);       // CR LF is one character
    EXPECT_EQ(TextTools::graphemeCount(u"\r\r\n\n"), 3);     // a lone CR and LF are one each
    EXPECT_EQ(TextTools::graphemeCount(u"caf\u00e9\u00ad!"), 6); // precomposed é, soft hyphen
    EXPECT_EQ(TextTools::graphemeCount(u"cafe\u0301"), 4);   // e with a combining accent
    EXPECT_EQ(TextTools::graphemeCount(u"x\u200dy"), 2);     // a joiner attaches to the x
}

TEST(TextTools, TakesOutsideTextAsOneLineWithoutControls)
{
    struct Case {
        const char16_t* text;
        const char16_t* cleaned;
    };
    const Case cases[] = {
        {u"Weekly\r\nsync", u"Weekly sync"},             // a run of breaks is one blank
        {u"a\u2028b\u2029c\u0085d\te", u"a b c d e"},    // Unicode separators and tabs too
        {u"\u202Egnitsop\u202C", u"gnitsop"},            // an override and its pop go
        {u"\u2066x\u2069\u200E\u200F\u061Cy", u"xy"},      // isolates and marks go
        {u"bell\u0007 \u0001soh\u009B", u"bell soh"},    // C0 and C1 controls go
        {u"ক্\u200Dষ", u"ক্\u200Dষ"},                      // a joiner is part of Bangla spelling
        {u"plain", u"plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextTools::withoutControlCharacters(QString::fromUtf16(c.text)), QString::fromUtf16(c.cleaned))
            << QString::fromUtf16(c.text).toStdString();
}
