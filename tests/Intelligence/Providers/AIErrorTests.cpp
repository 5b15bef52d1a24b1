/*
 * Checks the error type that the language-model client throws: the sentence shown to the user for
 * each kind, and when two errors count as equal. A table of cases drives the first part, comparing
 * both description() and what() with the same expected text. Other tests compare whole errors, so
 * they rely on the equality rules checked here.
 */
#include "Intelligence/Providers/AIError.h"

#include <gtest/gtest.h>

namespace {

// The name becomes the end of the test's name, so it must be unique and free of spaces and
// punctuation.
struct DescriptionCase {
    const char* name;
    AIError error;
    // UTF-16 text, so that the arrow is written as a single unit and converts to a QString without
    // depending on the source file's encoding.
    const char16_t* description;
};

class AIErrorDescriptions : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(AIErrorDescriptions, readAsTheUserSeesThem)
{
    EXPECT_EQ(GetParam().error.description(), QString::fromUtf16(GetParam().description));
    // The C string must hold the same sentence in UTF-8, which is what toStdString() produces.
    // Contents are compared here, not pointers.
    EXPECT_STREQ(GetParam().error.what(), QString::fromUtf16(GetParam().description).toStdString().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    AllCases, AIErrorDescriptions,
    ::testing::Values(
        DescriptionCase{"http", AIError::http(503, QStringLiteral("The engine is overloaded.")),
                        u"OpenAI error (HTTP 503): The engine is overloaded."},
        DescriptionCase{"refusal", AIError::refusal(QStringLiteral("I can't help with that.")),
                        u"The AI declined: I can't help with that."},
        DescriptionCase{"invalidResponse", AIError::invalidResponse(QStringLiteral("malformed JSON")),
                        u"The AI returned an unusable response (malformed JSON). Try again."},
        DescriptionCase{"network", AIError::network(QStringLiteral("The request timed out.")),
                        u"Network error: The request timed out."},
        // The arrow is U+2192, one character, not "->".
        DescriptionCase{"missingAPIKey", AIError::missingAPIKey(), u"No OpenAI API key. Add it in Settings \u2192 AI."},
        DescriptionCase{"invalidAPIKey", AIError::invalidAPIKey(),
                        u"OpenAI rejected the API key. Replace it in Settings \u2192 AI."},
        DescriptionCase{"rateLimited", AIError::rateLimited(), u"OpenAI rate limit reached. Try again in a moment."},
        DescriptionCase{"quotaExceeded", AIError::quotaExceeded(), u"OpenAI account has no remaining quota or credit."},
        DescriptionCase{"truncated", AIError::truncated(),
                        u"The AI response was cut off. Increase the response limit in Settings \u2192 AI."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AIError, settingsArrowIsOneCharacter)
{
    // These are the three errors whose text sends the user to the settings.
    for (const AIError& error : {AIError::missingAPIKey(), AIError::invalidAPIKey(), AIError::truncated()}) {
        EXPECT_EQ(error.description().count(QChar(0x2192)), 1) << error.what();
        EXPECT_FALSE(error.description().contains(QLatin1String("->"))) << error.what();
    }
}

TEST(AIError, equalOnlyWithTheSameCaseAndPayload)
{
    const QString text = QStringLiteral("same text");
    EXPECT_EQ(AIError::http(503, text), AIError::http(503, text));
    // The status is part of the payload: the same text with 502 instead of 503 is a different
    // error.
    EXPECT_NE(AIError::http(503, text), AIError::http(502, text));
    EXPECT_NE(AIError::http(503, text), AIError::http(503, QStringLiteral("other text")));
    EXPECT_EQ(AIError::rateLimited(), AIError::rateLimited());
    EXPECT_NE(AIError::rateLimited(), AIError::quotaExceeded());
    // Both carry the same text, so only the kind can tell them apart.
    EXPECT_NE(AIError::refusal(text), AIError::invalidResponse(text));
    EXPECT_NE(AIError::network(text), AIError::refusal(text));
    EXPECT_EQ(AIError::invalidResponse(QStringLiteral("bad schema")), AIError::invalidResponse(QStringLiteral("bad schema")));
}

} // namespace
