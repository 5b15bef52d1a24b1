/*
 * Checks the token estimate on fixed strings and as a running sum over pieces. An ASCII scalar
 * weighs one quarter token, any other scalar two quarters, and the total is rounded up to whole
 * tokens with a floor of one. Turning a summed quarter count into tokens gives the same number as
 * estimating the joined text.
 */
#include "Core/Utilities/TokenEstimator.h"

#include <QString>
#include <gtest/gtest.h>

#include <limits>

TEST(TokenEstimator, CountsAQuarterPerAsciiScalarAndAHalfPerOtherRoundedUp)
{
    const QString lone = QString(QChar(0xD83D)) + QString(QChar(0xDE00)) + QChar(0xD83D); // a pair, then a lone high
    const std::pair<QString, int> cases[] = {
        {"", 1},
        {"abcd", 1},
        {"abcde", 2},
        {QString::fromUtf8("কখগ"), 2},              // three Bengali letters: 1.5
        {QString::fromUtf8("ab কি"), 2},           // 0.75 + 1.0
        {QString::fromUtf8("😀"), 1},               // one scalar in two code units
        {QString::fromUtf8("😀😀😀"), 2},           // 1.5, not 3
        {lone, 1},                                  // a lone surrogate counts as one other scalar
        {QString(QChar(0x7F)) + QChar(0x80), 1},   // 0.25 + 0.5
        {QString(QChar(0xDE00)) + QChar(0xD83D), 1}, // low before high: two lone halves
        {QString(400, u'x'), 100},
        {QString(401, u'x'), 101},
        {QString("\n\t\r "), 1},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TokenEstimator::estimate(text), expected) << text.toStdString();
}

TEST(TokenEstimator, QuarterTokensAddUpAcrossCharacterCuts)
{
    // The pieces weigh 2, 4, 3 and 0 quarters, so the sum runs 2, 6, 9, 9 and the estimates 1, 2,
    // 3, 3. No cut falls inside a surrogate pair, whose halves would count as two scalars.
    const QString parts[] = {"ab", QString::fromUtf8("কি"), QString::fromUtf8("😀x"), ""};
    QString joined;
    qint64 sum = 0;
    for (const QString& part : parts) {
        joined += part;
        sum += TokenEstimator::quarterTokens(part);
        EXPECT_EQ(TokenEstimator::quarterTokens(joined), sum);
        EXPECT_EQ(TokenEstimator::fromQuarterTokens(sum), TokenEstimator::estimate(joined));
    }
    EXPECT_EQ(TokenEstimator::fromQuarterTokens(0), 1);
    EXPECT_EQ(TokenEstimator::fromQuarterTokens(5), 2);
    EXPECT_EQ(TokenEstimator::fromQuarterTokens(std::numeric_limits<qint64>::max()), std::numeric_limits<int>::max());
}
