#include "AssistantFixtures.h"
#include "ContextFixtures.h"

#include "Intelligence/ContextBuilder/PromptTexts.h"

#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QJsonDocument parsed(const QString& text)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document;
}

QString fixture(const char* text) { return QString::fromUtf8(text); }

TEST(PromptTexts, systemTextsAreWordForWord)
{
    EXPECT_EQ(PromptTexts::explanationSystem(), fixture(AssistantFixtures::explanationSystem));
    EXPECT_EQ(PromptTexts::replySystem(MeetingLanguage::english), fixture(AssistantFixtures::englishReplySystem));
    EXPECT_EQ(PromptTexts::replySystem(MeetingLanguage::bangla), fixture(AssistantFixtures::banglaReplySystem));
    EXPECT_EQ(PromptTexts::banglaSystem(), fixture(AssistantFixtures::banglaSystem));
}

TEST(PromptTexts, dashesAndEllipsesAreTheTypographicOnes)
{
    // En dashes in the ranges, em dashes in the no-knowledge line, the ellipsis in the markers.
    EXPECT_TRUE(PromptTexts::explanationTask().contains(QStringLiteral("(1\u20133 short sentences)")));
    EXPECT_TRUE(PromptTexts::explanationTask().contains(QStringLiteral("(0\u20134 items)")));
    EXPECT_TRUE(PromptTexts::explanationTask().contains(QStringLiteral("0\u20133 short questions")));
    EXPECT_TRUE(PromptTexts::replyStyles().contains(QStringLiteral("(1\u20132 sentences)")));
    EXPECT_TRUE(PromptTexts::banglaTask().contains(QStringLiteral("2\u20134 sentences")));
    EXPECT_TRUE(PromptTexts::noKnowledge().contains(QStringLiteral(" \u2014 do not claim")));
    EXPECT_EQ(PromptTexts::truncatedMarker(), QStringLiteral("\n[\u2026truncated]"));
    EXPECT_EQ(PromptTexts::earlierConversationOmitted(), QStringLiteral("[\u2026earlier conversation omitted]"));
}

TEST(PromptTexts, schemasAreTheAnswerFormats)
{
    EXPECT_EQ(parsed(PromptTexts::explanationSchema()), parsed(fixture(AssistantFixtures::explanationSchema)));
    EXPECT_EQ(parsed(PromptTexts::replySchema()), parsed(fixture(AssistantFixtures::replySchema)));
    EXPECT_EQ(parsed(PromptTexts::banglaSchema()), parsed(fixture(AssistantFixtures::banglaSchema)));
}

TEST(PromptTexts, explanationPromptIsTheSameForEveryMeetingLanguage)
{
    const PromptBuilder builder{6000, 3000, 900, 7000, 1200};
    AssistContext context = ContextFixtures::smallMeeting();
    const StructuredPrompt english = builder.explanation(context);
    context.language = MeetingLanguage::bangla;
    const StructuredPrompt bangla = builder.explanation(context);

    for (const StructuredPrompt& prompt : {english, bangla}) {
        EXPECT_EQ(prompt.name, QStringLiteral("explanation"));
        EXPECT_EQ(prompt.system, fixture(AssistantFixtures::explanationSystem));
        EXPECT_EQ(parsed(prompt.schemaJSON), parsed(fixture(AssistantFixtures::explanationSchema)));
        EXPECT_EQ(prompt.maxOutputTokens, 900);
    }
    // The user text is the context block and nothing else.
    EXPECT_EQ(english.user, fixture(AssistantFixtures::smallMeetingContext));
    EXPECT_EQ(bangla.user, builder.contextBlock(context));
}

} // namespace
