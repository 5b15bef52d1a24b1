/*
 * Checks that a meeting summary is read from JSON strictly and written back without loss. One
 * complete sample serves both the reading test and the round trip. A table of damaged inputs then
 * shows that a single missing key or wrong type rejects the whole summary instead of producing a
 * partly filled one.
 */
#include "Core/Models/MeetingSummary.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Holds all the required keys, one of them with an empty array, plus the unknown key "extra",
// which reading must tolerate and writing must drop.
const char* complete = R"({"overview":"We agreed.","overview_bn":"আমরা একমত।","topics":["Storage"],
"important_statements":[{"line":"L2","text":"Use Postgres."}],"unresolved_questions":[],"next_steps":["Migrate"],
"extra":null})";

TEST(MeetingSummary, ReadsEveryKeyAndIgnoresUnknownOnes)
{
    const auto summary = MeetingSummary::fromJSON(QByteArray(complete));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->overview, QStringLiteral("We agreed."));
    EXPECT_EQ(summary->overviewBangla, QString::fromUtf8("আমরা একমত।"));
    EXPECT_EQ(summary->topics, QStringList{QStringLiteral("Storage")});
    // Fatal, because the next check reads element 0.
    ASSERT_EQ(summary->importantStatements.size(), 1u);
    EXPECT_EQ(summary->importantStatements[0], (MeetingSummary::Statement{QStringLiteral("L2"), QStringLiteral("Use Postgres.")}));
    EXPECT_TRUE(summary->unresolvedQuestions.isEmpty());
    EXPECT_EQ(summary->nextSteps, QStringList{QStringLiteral("Migrate")});
}

TEST(MeetingSummary, WritesCompactJSONThatReadsBackEqual)
{
    const auto summary = MeetingSummary::fromJSON(QByteArray(complete));
    ASSERT_TRUE(summary);
    const QByteArray written = summary->toJSON();
    // These searches prove compactness because no text value in the sample contains a line feed or
    // a colon followed by a space.
    EXPECT_FALSE(written.contains('\n'));
    EXPECT_FALSE(written.contains(": "));
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_EQ(MeetingSummary::fromJSON(written), summary);
    // `QJsonObject::keys()` returns the keys sorted, so the expected list is alphabetical and says
    // nothing about the order in the written bytes.
    EXPECT_EQ(QJsonDocument::fromJson(written).object().keys(),
              (QStringList{"important_statements", "next_steps", "overview", "overview_bn", "topics",
                           "unresolved_questions"}));
}

struct BadCase {
    const char* name;
    const char* json;
};

class StrictSummaryReading : public ::testing::TestWithParam<BadCase> {};

TEST_P(StrictSummaryReading, FailsTheWholeRead)
{
    EXPECT_EQ(MeetingSummary::fromJSON(QByteArray(GetParam().json)), std::nullopt);
}

// The part shared by the short rows, without braces and without "topics" and "next_steps". It is a
// string literal, so the compiler joins it with its neighbours: "{" BASE and a tail form one
// object.
#define BASE R"("overview":"o","overview_bn":"","important_statements":[],"unresolved_questions":[])"
// An object row spoils one key or element and keeps the rest valid, except for the empty object,
// which lacks them all. The remaining rows are a top-level array, text that is not JSON and empty
// input.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictSummaryReading,
    ::testing::Values(BadCase{"emptyObject", "{}"},
                      BadCase{"missingNextSteps", "{" BASE R"(,"topics":[]})"},
                      BadCase{"nullTopics", "{" BASE R"(,"topics":null,"next_steps":[]})"},
                      BadCase{"topicsAString", "{" BASE R"(,"topics":"a","next_steps":[]})"},
                      BadCase{"numberInTopics", "{" BASE R"(,"topics":["a",1],"next_steps":[]})"},
                      BadCase{"nullInNextSteps", "{" BASE R"(,"topics":[],"next_steps":[null]})"},
                      BadCase{"statementWithoutText",
                              R"({"overview":"o","overview_bn":"","topics":[],"unresolved_questions":[],)"
                              R"("next_steps":[],"important_statements":[{"line":"L1"}]})"},
                      BadCase{"statementLineANumber",
                              R"({"overview":"o","overview_bn":"","topics":[],"unresolved_questions":[],)"
                              R"("next_steps":[],"important_statements":[{"line":1,"text":"t"}]})"},
                      BadCase{"overviewNull",
                              R"({"overview":null,"overview_bn":"","topics":[],"important_statements":[],)"
                              R"("unresolved_questions":[],"next_steps":[]})"},
                      BadCase{"topLevelArray", "[]"},
                      BadCase{"notJSON", "overview: fine"},
                      BadCase{"empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });
#undef BASE

} // namespace
