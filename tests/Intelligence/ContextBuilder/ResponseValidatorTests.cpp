#include "Intelligence/ContextBuilder/ResponseValidator.h"
#include "Intelligence/Providers/AIError.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>

namespace {

using Sources = QSet<QString>;

// Runs `call` and returns the reason of the AIError::invalidResponse it throws;
// fails the test when it throws nothing or something else.
QString invalidReason(const std::function<void()>& call)
{
    try {
        call();
    } catch (const AIError& error) {
        EXPECT_EQ(error.kind(), AIError::Kind::invalidResponse);
        return error.detail();
    } catch (...) {
        ADD_FAILURE() << "threw something other than AIError";
        return {};
    }
    ADD_FAILURE() << "accepted the answer";
    return {};
}

QString json(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson()); }

// A complete explanation answer; tests change the fields they are about.
QJsonObject explanationAnswer()
{
    return QJsonObject{
        {QStringLiteral("simple_explanation"), QStringLiteral("They want the release on Friday.")},
        {QStringLiteral("technical_meaning"), QStringLiteral("The deploy moves.")},
        {QStringLiteral("client_intention"), QStringLiteral("They probably need a demo.")},
        {QStringLiteral("key_terms"), QJsonArray{}},
        {QStringLiteral("clarification_questions"), QJsonArray{}},
        {QStringLiteral("project_context"), QString()},
        {QStringLiteral("citations"), QJsonArray{}},
        {QStringLiteral("conflicts"), QJsonArray{}},
    };
}

QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

QJsonArray array(const QStringList& texts) { return QJsonArray::fromStringList(texts); }

QJsonObject reply(const char* style, const QString& text)
{
    return QJsonObject{{QStringLiteral("style"), QString::fromUtf8(style)}, {QStringLiteral("text"), text}};
}

QString repliesAnswer(const QJsonArray& replies, std::optional<QStringList> citations = std::nullopt)
{
    QJsonObject object{{QStringLiteral("responses"), replies}};
    if (citations)
        object.insert(QStringLiteral("citations"), array(*citations));
    return json(object);
}

// ---- answers that cannot be used

enum class Decoder { explanation, replies, bangla };

struct RejectedCase {
    const char* name;
    Decoder decoder;
    QString answer;
    const char* reason;
};

void PrintTo(const RejectedCase& c, std::ostream* out) { *out << c.name; }

class RejectedAnswers : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedAnswers, failWithTheirReason)
{
    const RejectedCase& c = GetParam();
    const QString reason = QString::fromUtf8(c.reason);
    const Sources sources{QStringLiteral("S1")};
    switch (c.decoder) {
    case Decoder::explanation:
        EXPECT_EQ(invalidReason([&] { ResponseValidator::explanation(c.answer); }), reason);
        EXPECT_EQ(invalidReason([&] { ResponseValidator::explanation(c.answer, sources); }), reason);
        break;
    case Decoder::replies:
        EXPECT_EQ(invalidReason([&] { ResponseValidator::replies(c.answer); }), reason);
        EXPECT_EQ(invalidReason([&] { ResponseValidator::replies(c.answer, sources); }), reason);
        break;
    case Decoder::bangla:
        EXPECT_EQ(invalidReason([&] { ResponseValidator::bangla(c.answer); }), reason);
        break;
    }
}

const QJsonValue absent = QJsonValue(QJsonValue::Undefined);
const QJsonValue null = QJsonValue(QJsonValue::Null);

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedAnswers,
    ::testing::Values(
        RejectedCase{"prose", Decoder::explanation, QStringLiteral("I'm sorry, I can't help with that."), "malformed JSON"},
        RejectedCase{"nothing", Decoder::explanation, QString(), "malformed JSON"},
        RejectedCase{"topLevelArray", Decoder::explanation, QStringLiteral("[]"), "malformed JSON"},
        RejectedCase{"withoutKeyTerms", Decoder::explanation,
                     json(with(explanationAnswer(), QStringLiteral("key_terms"), absent)), "malformed JSON"},
        RejectedCase{"nullSimpleExplanation", Decoder::explanation,
                     json(with(explanationAnswer(), QStringLiteral("simple_explanation"), null)), "malformed JSON"},
        RejectedCase{"keyTermsNotAList", Decoder::explanation,
                     json(with(explanationAnswer(), QStringLiteral("key_terms"), QStringLiteral("none"))),
                     "malformed JSON"},
        RejectedCase{"keyTermWithoutMeaning", Decoder::explanation,
                     json(with(explanationAnswer(), QStringLiteral("key_terms"),
                               QJsonArray{QJsonObject{{QStringLiteral("term"), QStringLiteral("ETA")}}})),
                     "malformed JSON"},
        RejectedCase{"optionalCitationsNotAList", Decoder::explanation,
                     json(with(explanationAnswer(), QStringLiteral("citations"), QStringLiteral("S1"))),
                     "malformed JSON"},
        RejectedCase{"citationNotText", Decoder::explanation,
                     json(with(explanationAnswer(), QStringLiteral("citations"), QJsonArray{1})), "malformed JSON"},
        RejectedCase{"blankSimpleExplanation", Decoder::explanation,
                     json(with(explanationAnswer(), QStringLiteral("simple_explanation"), QStringLiteral(" \n\t\r\n "))),
                     "empty explanation"},
        RejectedCase{"unknownStyle", Decoder::replies, repliesAnswer({reply("casual", QStringLiteral("Sure."))}),
                     "malformed JSON"},
        RejectedCase{"nullStyle", Decoder::replies,
                     repliesAnswer({QJsonObject{{QStringLiteral("style"), null}, {QStringLiteral("text"), QStringLiteral("Sure.")}}}),
                     "malformed JSON"},
        RejectedCase{"styleInCapitals", Decoder::replies, repliesAnswer({reply("Natural", QStringLiteral("Sure."))}),
                     "malformed JSON"},
        RejectedCase{"withoutResponses", Decoder::replies, QStringLiteral(R"({"citations": []})"), "malformed JSON"},
        RejectedCase{"nullResponses", Decoder::replies, QStringLiteral(R"({"responses": null})"), "malformed JSON"},
        RejectedCase{"replyTextNotText", Decoder::replies, QStringLiteral(R"({"responses": [{"style": "natural", "text": 3}]})"),
                     "malformed JSON"},
        RejectedCase{"allRepliesBlank", Decoder::replies,
                     repliesAnswer({reply("natural", QStringLiteral("  ")), reply("professional", QStringLiteral("\n"))}),
                     "no replies"},
        RejectedCase{"noReplies", Decoder::replies, repliesAnswer({}), "no replies"},
        RejectedCase{"withoutBangla", Decoder::bangla, QStringLiteral("{}"), "malformed JSON"},
        RejectedCase{"nullBangla", Decoder::bangla, QStringLiteral(R"({"bangla_explanation": null})"), "malformed JSON"},
        RejectedCase{"blankBangla", Decoder::bangla, QStringLiteral("{\"bangla_explanation\": \" \\n\\u00a0 \"}"),
                     "empty Bangla explanation"}));

TEST(RejectedAnswers, describeThemselvesToTheUser)
{
    try {
        ResponseValidator::bangla(QStringLiteral("not json"));
        FAIL() << "accepted prose";
    } catch (const AIError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("The AI returned an unusable response (malformed JSON). Try again."));
    }
}

// ---- explanations

TEST(ExplanationAnswer, optionalFieldsTakeTheirDefaults)
{
    for (const QJsonValue& missing : {absent, null}) {
        QJsonObject answer = explanationAnswer();
        for (const char* key : {"project_context", "citations", "conflicts"})
            answer = with(answer, QString::fromUtf8(key), missing);
        answer.insert(QStringLiteral("confidence"), 0.9); // unknown keys are ignored
        const ExplanationResponse response = ResponseValidator::explanation(json(answer));
        EXPECT_EQ(response.projectContext, QString());
        EXPECT_TRUE(response.citations.isEmpty());
        EXPECT_TRUE(response.conflicts.isEmpty());
        EXPECT_EQ(response.simpleExplanation, QStringLiteral("They want the release on Friday."));
    }
}

QJsonArray keyTerms(int count, int withoutMeaning)
{
    QJsonArray terms;
    for (int i = 1; i <= count; ++i)
        terms.append(QJsonObject{{QStringLiteral("term"), QStringLiteral("T%1").arg(i)},
                                 {QStringLiteral("meaning"), i == withoutMeaning ? QString() : QStringLiteral("m%1").arg(i)}});
    return terms;
}

TEST(ExplanationAnswer, isTrimmedAndBounded)
{
    QJsonObject answer = explanationAnswer();
    answer.insert(QStringLiteral("simple_explanation"), QStringLiteral("\n  They want Friday.\t\n"));
    answer.insert(QStringLiteral("technical_meaning"), QStringLiteral("  untouched  "));
    answer.insert(QStringLiteral("key_terms"), keyTerms(8, 3));
    answer.insert(QStringLiteral("clarification_questions"),
                  array({QStringLiteral(" Q1? "), QStringLiteral(" \n "), QStringLiteral("Q2?"), QStringLiteral("Q3?"),
                         QStringLiteral("Q4?"), QStringLiteral("Q5?")}));
    // Without valid sources the model's citations and markers stay as they came.
    answer.insert(QStringLiteral("project_context"), QStringLiteral(" Cache [S9] "));
    answer.insert(QStringLiteral("citations"), array({QStringLiteral("S9"), QStringLiteral("S9")}));

    const ExplanationResponse response = ResponseValidator::explanation(json(answer));
    EXPECT_EQ(response.simpleExplanation, QStringLiteral("They want Friday."));
    EXPECT_EQ(response.technicalMeaning, QStringLiteral("  untouched  "));
    QStringList terms;
    for (const KeyTermExplanation& term : response.keyTerms)
        terms << term.term;
    EXPECT_EQ(terms, (QStringList{"T1", "T2", "T4", "T5", "T6", "T7"}));
    EXPECT_EQ(response.clarificationQuestions, (QStringList{"Q1?", "Q2?", "Q3?", "Q4?"}));
    EXPECT_EQ(response.projectContext, QStringLiteral(" Cache [S9] "));
    EXPECT_EQ(response.citations, (QStringList{"S9", "S9"}));
}

TEST(ExplanationAnswer, keyTermsAreCheckedAsTheyCame)
{
    QJsonObject answer = explanationAnswer();
    answer.insert(QStringLiteral("key_terms"),
                  QJsonArray{QJsonObject{{QStringLiteral("term"), QStringLiteral(" ")}, {QStringLiteral("meaning"), QStringLiteral(" x ")}},
                             QJsonObject{{QStringLiteral("term"), QString()}, {QStringLiteral("meaning"), QStringLiteral("y")}}});
    const ExplanationResponse response = ResponseValidator::explanation(json(answer));
    EXPECT_EQ(response.keyTerms, (std::vector<KeyTermExplanation>{{QStringLiteral(" "), QStringLiteral(" x ")}}));
}

struct CitationCase {
    const char* name;
    QString projectContext;
    QStringList citations;
    QStringList conflicts;
    Sources valid;
    QString expectedContext;
    QStringList expectedCitations;
    QStringList expectedConflicts;
};

void PrintTo(const CitationCase& c, std::ostream* out) { *out << c.name; }

class ExplanationCitations : public ::testing::TestWithParam<CitationCase> {};

TEST_P(ExplanationCitations, keepOnlyOfferedSources)
{
    const CitationCase& c = GetParam();
    QJsonObject answer = explanationAnswer();
    answer.insert(QStringLiteral("project_context"), c.projectContext);
    answer.insert(QStringLiteral("citations"), array(c.citations));
    answer.insert(QStringLiteral("conflicts"), array(c.conflicts));
    const ExplanationResponse response = ResponseValidator::explanation(json(answer), c.valid);
    EXPECT_EQ(response.projectContext, c.expectedContext);
    EXPECT_EQ(response.citations, c.expectedCitations);
    EXPECT_EQ(response.conflicts, c.expectedConflicts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExplanationCitations,
    ::testing::Values(
        CitationCase{"unknownMarkerRemovedKnownOneCited", QStringLiteral("Uses the cache [S2] and the queue [S9]."), {}, {},
                     {"S1", "S2"}, QStringLiteral("Uses the cache [S2] and the queue."), {"S2"}, {}},
        CitationCase{"repeatsAndUnknownCitationsDropped", QString(), {"S1", "S1", "S5"}, {}, {"S1", "S2"}, QString(),
                     {"S1"}, {}},
        CitationCase{"listedFirstThenMarkedInTextOrder", QStringLiteral("A [S3] B [S1] C [S3]"), {"S2"}, {},
                     {"S1", "S2", "S3"}, QStringLiteral("A [S3] B [S1] C [S3]"), {"S2", "S3", "S1"}, {}},
        CitationCase{"noValidSources", QStringLiteral("Cache [S1], queue [S2]."), {"S1"},
                     {QStringLiteral("S1 vs S2 [S1] [S2]")}, {}, QStringLiteral("Cache, queue."), {},
                     {QStringLiteral("S1 vs S2")}},
        CitationCase{"notMarkers", QStringLiteral("See [S123], [s1], [S1] and [ S2]."), {}, {}, {"S1"},
                     QStringLiteral("See [S123], [s1], [S1] and [ S2]."), {"S1"}, {}},
        CitationCase{"markerOnlyConflictDropped", QString(), {},
                     {QStringLiteral(" [S7] "), QStringLiteral("Old meeting vs new design [S1] [S7]")}, {"S1"}, QString(),
                     {}, {QStringLiteral("Old meeting vs new design [S1]")}},
        CitationCase{"markerWithoutBlankAndAroundBlanks", QStringLiteral("  [S9] Cache[S9] here. "), {}, {}, {},
                     QStringLiteral("Cache here."), {}, {}},
        // Digits of every script count, as everywhere in the program's expressions.
        CitationCase{"banglaDigits", QStringLiteral("ক্যাশ [S১]।"), {}, {}, {}, QStringLiteral("ক্যাশ।"), {}, {}}));

// ---- replies

using Style = SuggestedReply::Style;

TEST(ReplyAnswer, onePerStyleInTheirOrder)
{
    const QString answer = repliesAnswer({reply("clarification", QStringLiteral("Which cache?")),
                                          reply("natural", QStringLiteral(" Sure. ")),
                                          reply("natural", QStringLiteral("Of course.")),
                                          reply("professional", QStringLiteral("Yes, we can."))});
    EXPECT_EQ(ResponseValidator::replies(answer),
              (std::vector<SuggestedReply>{{Style::natural, QStringLiteral("Sure.")},
                                           {Style::professional, QStringLiteral("Yes, we can.")},
                                           {Style::clarification, QStringLiteral("Which cache?")}}));
}

TEST(ReplyAnswer, blankReplyLeavesItsStyleFree)
{
    const QString answer = repliesAnswer({reply("professional", QStringLiteral("\n ")),
                                          reply("professional", QStringLiteral("Certainly."))});
    EXPECT_EQ(ResponseValidator::replies(answer),
              (std::vector<SuggestedReply>{{Style::professional, QStringLiteral("Certainly.")}}));
}

TEST(ReplyAnswer, citationsAndMarkersWithSources)
{
    const QString answer = repliesAnswer({reply("clarification", QStringLiteral("[S2]")),
                                          reply("natural", QStringLiteral("Yes, we can do that [S1]."))},
                                         QStringList{"S1", "S3", "S1", "S2"});
    const ReplyResponse response = ResponseValidator::replies(answer, {"S1", "S2"});
    // Replies are spoken: every marker goes, a valid one too; an emptied reply stays.
    EXPECT_EQ(response.responses, (std::vector<SuggestedReply>{{Style::natural, QStringLiteral("Yes, we can do that.")},
                                                               {Style::clarification, QString()}}));
    EXPECT_EQ(response.citations, (QStringList{"S1", "S2"}));

    const ReplyResponse uncited =
        ResponseValidator::replies(repliesAnswer({reply("natural", QStringLiteral("Sure."))}), {"S1"});
    EXPECT_TRUE(uncited.citations.isEmpty());
}

// ---- Bangla

TEST(BanglaAnswer, isReturnedWithItsBlanks)
{
    const QString text = QStringLiteral("  এটা মানে ডেডলাইন পিছাতে চায়।\n");
    QJsonObject answer{{QStringLiteral("bangla_explanation"), text}, {QStringLiteral("note"), QStringLiteral("x")}};
    EXPECT_EQ(ResponseValidator::bangla(json(answer)).banglaExplanation, text);
}

// ---- markers

struct MarkerCase {
    const char* name;
    QString text;
    Sources valid;
    QString expected;
};

void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }

class UnknownMarkers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(UnknownMarkers, areRemoved)
{
    EXPECT_EQ(ResponseValidator::stripUnknownMarkers(GetParam().text, GetParam().valid), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownMarkers,
    ::testing::Values(MarkerCase{"nothingToRemoveStillTrims", QStringLiteral("\n Fine [S1]. \n"), {"S1"},
                                 QStringLiteral("Fine [S1].")},
                      MarkerCase{"everyOccurrence", QStringLiteral("a [S4] b [S4][S4] c"), {}, QStringLiteral("a b c")},
                      MarkerCase{"twoDigits", QStringLiteral("x [S12] y [S1]"), {"S1"}, QStringLiteral("x y [S1]")},
                      MarkerCase{"threeDigitsStay", QStringLiteral("x [S123]"), {}, QStringLiteral("x [S123]")},
                      MarkerCase{"lowerCaseStays", QStringLiteral("x [s1]"), {}, QStringLiteral("x [s1]")},
                      MarkerCase{"onlyAMarker", QStringLiteral("[S5]"), {}, QString()}));

} // namespace
