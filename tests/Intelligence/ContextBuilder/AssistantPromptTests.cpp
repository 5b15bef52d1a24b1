/*
 * Checks the reply and Bangla prompts that PromptBuilder makes, comparing system and user texts
 * character by character with the handwritten fixtures and schemas as parsed JSON. Reply tests
 * start from the same small meeting, so the context block stays fixed and only the language or the
 * tail after it varies. The remaining tests settle which parts of a request are redacted.
 */
#include "AssistantFixtures.h"
#include "ContextFixtures.h"

#include "Intelligence/ContextBuilder/PromptBuilder.h"
#include "Intelligence/Models/AssistantResponses.h"

#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace ContextFixtures;

namespace {

QString fixture(const char* text) { return QString::fromUtf8(text); }

QJsonDocument parsed(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()); }

// One reply of each style, in the order and wording that `shorterReplyTail` lists them.
const std::vector<SuggestedReply> shownReplies{
    {SuggestedReply::Style::natural, QStringLiteral("Yes, it can.")},
    {SuggestedReply::Style::professional, QStringLiteral("Yes, the checkout can reuse the existing cache.")},
    {SuggestedReply::Style::clarification, QStringLiteral("Do you mean the Redis session cache?")},
};

TEST(ReplyPrompt, shorterWithThreePreviousRepliesIsWordForWord)
{
    // The third figure comes back as the prompt's output limit: 700 here, 1500 in the Bangla test.
    const PromptBuilder builder{6000, 3000, 700, 7000, 1200};
    const StructuredPrompt prompt = builder.reply(smallMeeting(), ReplyAdjustment::shorter, shownReplies);
    EXPECT_EQ(prompt.name, QStringLiteral("reply"));
    EXPECT_EQ(prompt.system, fixture(AssistantFixtures::englishReplySystem));
    EXPECT_EQ(prompt.user,
              fixture(AssistantFixtures::smallMeetingContext) + fixture(AssistantFixtures::shorterReplyTail));
    EXPECT_EQ(parsed(prompt.schemaJSON), parsed(fixture(AssistantFixtures::replySchema)));
    // Text that does not parse gives a null document, and two null documents are equal. Without
    // this check, two broken schemas would pass the comparison.
    EXPECT_FALSE(parsed(prompt.schemaJSON).isNull());
    EXPECT_EQ(prompt.maxOutputTokens, 700);
}

TEST(ReplyPrompt, meetingLanguageChoosesTheLanguageLine)
{
    AssistContext context = smallMeeting();
    // Nothing else in the context changes, so a different system text can only come from the
    // language.
    context.language = MeetingLanguage::bangla;
    EXPECT_EQ(defaultBuilder().reply(context, std::nullopt, {}).system, fixture(AssistantFixtures::banglaReplySystem));
}

struct AdjustmentCase {
    const char* name;
    std::optional<ReplyAdjustment> adjustment;
    std::vector<SuggestedReply> previous;
    QString tail; // what follows the context block
};

// GoogleTest finds this by overload and prints the case's name when it fails, not its raw bytes.
void PrintTo(const AdjustmentCase& c, std::ostream* out) { *out << c.name; }

// Builds the tail for `oneReply`. It begins with two line breaks because the context block ends
// without one.
QString adjusted(const char* instruction)
{
    return QStringLiteral("\n\nPREVIOUS SUGGESTIONS:\n- [natural] Yes, it can.\n\nADJUSTMENT: ")
        + QString::fromUtf8(instruction);
}

const std::vector<SuggestedReply> oneReply{{SuggestedReply::Style::natural, QStringLiteral("Yes, it can.")}};

class ReplyAdjustments : public ::testing::TestWithParam<AdjustmentCase> {};

TEST_P(ReplyAdjustments, followTheContextBlock)
{
    const AdjustmentCase& c = GetParam();
    const AssistContext context = smallMeeting();
    EXPECT_EQ(defaultBuilder().reply(context, c.adjustment, c.previous).user,
              fixture(AssistantFixtures::smallMeetingContext) + c.tail);
}

// The first three cases expect no tail: it appears only when there are both an adjustment and at
// least one earlier reply. The other four change nothing but the instruction.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyAdjustments,
    ::testing::Values(
        AdjustmentCase{"firstRun", std::nullopt, {}, QString()},
        AdjustmentCase{"adjustmentWithoutPreviousReplies", ReplyAdjustment::regenerate, {}, QString()},
        AdjustmentCase{"previousRepliesWithoutAdjustment", std::nullopt, shownReplies, QString()},
        AdjustmentCase{"regenerate", ReplyAdjustment::regenerate, oneReply,
                       adjusted("Write three fresh alternatives that differ from the previous ones.")},
        AdjustmentCase{"shorter", ReplyAdjustment::shorter, oneReply,
                       adjusted("Make each reply noticeably shorter while keeping its meaning.")},
        AdjustmentCase{"morePolite", ReplyAdjustment::morePolite, oneReply,
                       adjusted("Make each reply more polite and courteous, without becoming wordy.")},
        AdjustmentCase{"moreTechnical", ReplyAdjustment::moreTechnical, oneReply,
                       adjusted("Make each reply more technically precise, using correct engineering terms.")}));

TEST(ReplyPrompt, previousRepliesAreQuotedAsShown)
{
    // The model's own earlier words: a look-alike secret in them is not redacted again.
    const std::vector<SuggestedReply> previous{
        {SuggestedReply::Style::professional, QStringLiteral("Send it with password=hunter2now, as agreed.")}};
    // The line breaks around the expected text show that the reply stands whole on a line of its
    // own.
    const QString user = defaultBuilder().reply(smallMeeting(), ReplyAdjustment::morePolite, previous).user;
    EXPECT_TRUE(user.contains(QStringLiteral("\n- [professional] Send it with password=hunter2now, as agreed.\n")));
}

// Only the first three texts appear in the expected Bangla request; the lists and the project
// context are left empty.
const ExplanationResponse englishAnswer{
    QStringLiteral("They ask whether the deadline can move to Friday."),
    QStringLiteral("The release date may change."),
    QStringLiteral("They probably need more time."),
    {},
    {},
    QString(),
    {},
    {},
};

TEST(BanglaPrompt, isWordForWord)
{
    const PromptBuilder builder{6000, 3000, 1500, 7000, 1200};
    const StructuredPrompt prompt =
        builder.banglaExplanation(QStringLiteral("ডেডলাইন কি শুক্রবার পর্যন্ত বাড়ানো যাবে?"), englishAnswer);
    EXPECT_EQ(prompt.name, QStringLiteral("bangla_explanation"));
    EXPECT_EQ(prompt.system, fixture(AssistantFixtures::banglaSystem));
    EXPECT_EQ(prompt.user, fixture(AssistantFixtures::banglaUser));
    EXPECT_EQ(parsed(prompt.schemaJSON), parsed(fixture(AssistantFixtures::banglaSchema)));
    EXPECT_EQ(prompt.maxOutputTokens, 1500);
}

// The same request holds a token in the statement and a password in the explanation. The first is
// replaced and the second comes through unchanged.
TEST(BanglaPrompt, onlyTheStatementIsRedacted)
{
    ExplanationResponse answer = englishAnswer;
    answer.technicalMeaning = QStringLiteral("Rotate the password=hunter2now first.");
    // The prefix and 36 letters are joined at run time to form the token. All of it becomes one
    // [REDACTED], while the words on either side stay.
    const QString user =
        defaultBuilder().banglaExplanation(QStringLiteral("Token ghp_") + QString(36, u'Z') + QStringLiteral(" চলবে?"), answer).user;
    EXPECT_TRUE(user.startsWith(QStringLiteral("STATEMENT:\nToken [REDACTED] চলবে?\n\n")));
    EXPECT_TRUE(user.contains(QStringLiteral("\nTechnical meaning: Rotate the password=hunter2now first.\n")));
}

} // namespace
