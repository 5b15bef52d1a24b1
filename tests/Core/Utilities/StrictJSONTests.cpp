#include "Core/Utilities/StrictJSON.h"

#include <gtest/gtest.h>

namespace {

// What an optional reader gives for the field "f" of a body: the value, nothing,
// or (outer nullopt) a failed read.
template <typename Read>
auto readField(const char* body, Read read)
{
    return StrictJSON::parse(QByteArray(body), [&](const QJsonObject& root) { return read(root, u"f"); });
}

// A successful read that found no value.
const std::optional<std::optional<QString>> noText{std::in_place};
const std::optional<std::optional<qint64>> noInteger{std::in_place};

TEST(StrictJSON, optionalStringTakesAbsentAndNullAsNothingAndRejectsOtherTypes)
{
    EXPECT_EQ(readField(R"({"f":"text"})", StrictJSON::optionalString), std::optional(std::optional<QString>("text")));
    EXPECT_EQ(readField(R"({"f":""})", StrictJSON::optionalString), std::optional(std::optional<QString>("")));
    EXPECT_EQ(readField(R"({})", StrictJSON::optionalString), noText);
    EXPECT_EQ(readField(R"({"f":null})", StrictJSON::optionalString), noText);
    EXPECT_EQ(readField(R"({"f":3})", StrictJSON::optionalString), std::nullopt);
    EXPECT_EQ(readField(R"({"f":["text"]})", StrictJSON::optionalString), std::nullopt);
}

TEST(StrictJSON, optionalIntegerAcceptsOnlyWholeNumbers)
{
    EXPECT_EQ(readField(R"({"f":42})", StrictJSON::optionalInteger), std::optional(std::optional<qint64>(42)));
    EXPECT_EQ(readField(R"({"f":42.0})", StrictJSON::optionalInteger), std::optional(std::optional<qint64>(42)));
    EXPECT_EQ(readField(R"({"f":null})", StrictJSON::optionalInteger), noInteger);
    EXPECT_EQ(readField(R"({"f":1.5})", StrictJSON::optionalInteger), std::nullopt);
    EXPECT_EQ(readField(R"({"f":"42"})", StrictJSON::optionalInteger), std::nullopt);
    EXPECT_EQ(readField(R"({"f":1e300})", StrictJSON::optionalInteger), std::nullopt);
}

TEST(StrictJSON, optionalObjectRejectsOtherTypes)
{
    EXPECT_TRUE(readField(R"({"f":{"a":1}})", StrictJSON::optionalObject).value().has_value());
    EXPECT_FALSE(readField(R"({})", StrictJSON::optionalObject).value().has_value());
    EXPECT_EQ(readField(R"({"f":[1]})", StrictJSON::optionalObject), std::nullopt);
}

} // namespace
