/*
 * Checks how an answer's JSON bytes become a MeetingExtraction: a complete answer is read field by
 * field and written back, while an answer with one damaged piece gives no result at all. The cases
 * share one known-good answer, and each table entry damages it in a single place before it is
 * serialized and parsed. Extra keys are tolerated; missing or wrongly typed ones are not.
 */
#include "Intelligence/MeetingSummary/MeetingExtraction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Holds the keys the reader demands plus two it ignores, `model_notes` at the top and `note` in
// the decision. Empty strings count as present values. The damage cases edit the first item of an
// array, so the three record arrays must stay non-empty.
QJsonObject completeAnswer()
{
    const char* text = R"({
      "summary": {"overview": "o", "overview_bn": "", "topics": ["t"], "important_statements": [],
                  "unresolved_questions": [], "next_steps": []},
      "decisions": [{"title": "Use Redis", "description": "d", "status": "approved", "confidence": 1,
                     "source_line": "L1", "quote": "q", "supersedes": "D1", "note": "ignored"}],
      "requirements": [{"title": "CSV", "description": "", "type": "functional", "priority": "",
                        "related_feature": "Reports", "source_line": "L2", "quote": ""}],
      "action_items": [{"title": "Call", "description": "", "assignee": "Me", "due": "by Friday",
                        "source_line": "L3", "quote": ""}],
      "model_notes": "ignored"
    })";
    // Text that didn't parse would give an empty object here, and the damage cases would then pass
    // for the wrong reason; the complete-answer test guards against that.
    return QJsonDocument::fromJson(text).object();
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

TEST(MeetingExtraction, ReadsACompleteAnswerAndWritesItBack)
{
    const auto extraction = MeetingExtraction::fromJSON(compact(completeAnswer()));
    ASSERT_TRUE(extraction);
    EXPECT_EQ(extraction->summary.topics, QStringList{QStringLiteral("t")});
    ASSERT_EQ(extraction->decisions.size(), 1u);
    // The confidence is the integer 1 in the JSON and has to arrive as 1.0.
    EXPECT_EQ(extraction->decisions[0],
              (MeetingExtraction::Decision{QStringLiteral("Use Redis"), QStringLiteral("d"), QStringLiteral("approved"),
                                           1.0, QStringLiteral("L1"), QStringLiteral("q"), QStringLiteral("D1")}));
    ASSERT_EQ(extraction->requirements.size(), 1u);
    EXPECT_EQ(extraction->requirements[0].relatedFeature, QStringLiteral("Reports"));
    ASSERT_EQ(extraction->actionItems.size(), 1u);
    EXPECT_EQ(extraction->actionItems[0].due, QStringLiteral("by Friday"));
    // The written JSON must satisfy the same strict reader and give an equal value.
    EXPECT_EQ(MeetingExtraction::fromJSON(extraction->toJSON()), extraction);
}

struct DamageCase {
    const char* name;
    std::function<void(QJsonObject&)> damage;
};

// Qt's JSON getters return copies, so the edit has no effect until the item is put back into the
// array and the array into the root. The array needs at least one item.
void editItem(QJsonObject& root, const char* array, const std::function<void(QJsonObject&)>& edit)
{
    QJsonArray items = root.value(QLatin1String(array)).toArray();
    QJsonObject item = items.at(0).toObject();
    edit(item);
    items.replace(0, item);
    root.insert(QLatin1String(array), items);
}

class StrictExtractionReading : public ::testing::TestWithParam<DamageCase> {};

TEST_P(StrictExtractionReading, FailsTheWholeAnswer)
{
    QJsonObject answer = completeAnswer();
    GetParam().damage(answer);
    // One bad field discards the good ones too: the result is empty, not partly filled.
    EXPECT_EQ(MeetingExtraction::fromJSON(compact(answer)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrictExtractionReading,
    ::testing::Values(
        DamageCase{"noActionItems", [](QJsonObject& o) { o.remove(QStringLiteral("action_items")); }},
        DamageCase{"decisionWithoutSupersedes",
                   [](QJsonObject& o) { editItem(o, "decisions", [](QJsonObject& d) { d.remove(QStringLiteral("supersedes")); }); }},
        DamageCase{"confidenceAsText",
                   [](QJsonObject& o) {
                       // The text spells a valid number, yet a string isn't converted.
                       editItem(o, "decisions", [](QJsonObject& d) { d.insert(QStringLiteral("confidence"), QStringLiteral("0.9")); });
                   }},
        DamageCase{"requirementTypeNull",
                   [](QJsonObject& o) { editItem(o, "requirements", [](QJsonObject& r) { r.insert(QStringLiteral("type"), QJsonValue::Null); }); }},
        DamageCase{"actionItemDueNumber",
                   [](QJsonObject& o) { editItem(o, "action_items", [](QJsonObject& a) { a.insert(QStringLiteral("due"), 5); }); }},
        DamageCase{"decisionsAnObject", [](QJsonObject& o) { o.insert(QStringLiteral("decisions"), QJsonObject()); }},
        DamageCase{"itemNotAnObject",
                   [](QJsonObject& o) { o.insert(QStringLiteral("requirements"), QJsonArray{QStringLiteral("CSV")}); }},
        DamageCase{"summaryLacksNextSteps",
                   [](QJsonObject& o) {
                       // Another copy: without the insert below, the answer would stay undamaged.
                       QJsonObject summary = o.value(QStringLiteral("summary")).toObject();
                       summary.remove(QStringLiteral("next_steps"));
                       o.insert(QStringLiteral("summary"), summary);
                   }},
        DamageCase{"summaryNull", [](QJsonObject& o) { o.insert(QStringLiteral("summary"), QJsonValue::Null); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingExtraction, NotJSONOrNotAnObjectFails)
{
    // JSON that is cut off, valid JSON with an array at the top, and blanks alone all end the same
    // way.
    EXPECT_EQ(MeetingExtraction::fromJSON("{\"summary\":"), std::nullopt);
    EXPECT_EQ(MeetingExtraction::fromJSON("[]"), std::nullopt);
    EXPECT_EQ(MeetingExtraction::fromJSON("   "), std::nullopt);
}

} // namespace
