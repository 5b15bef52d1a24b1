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
}
