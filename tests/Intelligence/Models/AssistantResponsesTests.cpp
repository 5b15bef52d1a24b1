/*
 * Checks the JSON form of the assistant's answers in both directions. Empty answers must still
 * write out their fields, and a filled answer must come back equal after encoding and decoding. It
 * also fixes the identity of a suggested reply, where equality, hash and id have to agree, and the
 * exact strings behind the style and adjustment values.
 */
#include "Intelligence/Models/AssistantResponses.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Comparing parsed objects ignores key order and spacing. Text that is not a JSON object becomes
// an empty object, which then fails the comparison.
QJsonObject parsed(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

TEST(AssistantResponses, encodingWritesEveryFieldEvenWhenEmpty)
{
    // Only one field is set. The others must appear as empty strings or empty arrays, never left
    // out or null.
    ExplanationResponse explanation;
    explanation.simpleExplanation = QStringLiteral("They want Friday.");
    const QJsonObject object = parsed(explanation.toJSON());
    EXPECT_EQ(object, (QJsonObject{
                          {QStringLiteral("simple_explanation"), QStringLiteral("They want Friday.")},
                          {QStringLiteral("technical_meaning"), QString()},
                          {QStringLiteral("client_intention"), QString()},
                          {QStringLiteral("key_terms"), QJsonArray{}},
                          {QStringLiteral("clarification_questions"), QJsonArray{}},
                          {QStringLiteral("project_context"), QString()},
                          {QStringLiteral("citations"), QJsonArray{}},
                          {QStringLiteral("conflicts"), QJsonArray{}},
                      }));
    EXPECT_EQ(parsed(ReplyResponse{}.toJSON()),
              (QJsonObject{{QStringLiteral("responses"), QJsonArray{}}, {QStringLiteral("citations"), QJsonArray{}}}));
    EXPECT_EQ(parsed(BanglaExplanationResponse{}.toJSON()),
              (QJsonObject{{QStringLiteral("bangla_explanation"), QString()}}));
}

TEST(AssistantResponses, decodeWhatTheyEncode)
{
    const ExplanationResponse explanation{
        QStringLiteral("Simple."),
        QStringLiteral("Technical."),
        QStringLiteral("Intention."),
        {{QStringLiteral("ETA"), QStringLiteral("estimated time of arrival")}},
        {QStringLiteral("By when?")},
        QStringLiteral("Uses the cache [S1]."),
        {QStringLiteral("S1")},
        {QStringLiteral("S1 vs S2")},
    };
    EXPECT_EQ(ExplanationResponse::fromJSON(explanation.toJSON()), explanation);

    // The clarification comes before the natural reply, so a decoder that regrouped replies by
    // style would fail here.
    const ReplyResponse replies{{{SuggestedReply::Style::clarification, QStringLiteral("Which one?")},
                                 {SuggestedReply::Style::natural, QStringLiteral("Sure.")}},
                                {QStringLiteral("S2")}};
    EXPECT_EQ(ReplyResponse::fromJSON(replies.toJSON()), replies);

    // The spaces at both ends are deliberate: decoding must not trim the text.
    const BanglaExplanationResponse bangla{QStringLiteral(" ঠিক আছে। ")};
    EXPECT_EQ(BanglaExplanationResponse::fromJSON(bangla.toJSON()), bangla);
}

TEST(SuggestedReply, identityIsStyleAndText)
{
    const SuggestedReply a{SuggestedReply::Style::professional, QStringLiteral("Yes.")};
    const SuggestedReply b{SuggestedReply::Style::professional, QStringLiteral("Yes.")};
    EXPECT_EQ(a, b);
    // The id is the style's string followed directly by the text, with no separator.
    EXPECT_EQ(a.id(), QStringLiteral("professionalYes."));
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(qHash(a), qHash(b));
    // A hashed set merges the two only if both the hash and the equality operator treat them as
    // the same.
    EXPECT_EQ((QSet<SuggestedReply>{a, b}).size(), 1);
    EXPECT_NE(a, (SuggestedReply{SuggestedReply::Style::natural, QStringLiteral("Yes.")}));
}

// These strings are compared exactly, including the inner capitals of morePolite, so renaming an
// enumerator must not change its string.
TEST(AssistantResponses, storedValues)
{
    EXPECT_EQ(toRaw(SuggestedReply::Style::natural), QStringLiteral("natural"));
    EXPECT_EQ(toRaw(SuggestedReply::Style::professional), QStringLiteral("professional"));
    EXPECT_EQ(toRaw(SuggestedReply::Style::clarification), QStringLiteral("clarification"));
    EXPECT_EQ(toRaw(ReplyAdjustment::regenerate), QStringLiteral("regenerate"));
    EXPECT_EQ(toRaw(ReplyAdjustment::shorter), QStringLiteral("shorter"));
    EXPECT_EQ(toRaw(ReplyAdjustment::morePolite), QStringLiteral("morePolite"));
    EXPECT_EQ(toRaw(ReplyAdjustment::moreTechnical), QStringLiteral("moreTechnical"));
}

} // namespace
