/*
 * Checks how a meeting record turns into the text stored as knowledge: a heading with the kind and
 * status label, a sentence with the title, optional lines, and a source line. `makeRecord`
 * supplies a minimal record and `with` adjusts a copy, so a table row can state its input as one
 * expression. The tables feed parameterised tests that compare the whole text, which makes a stray
 * space or missing line feed a failure. The last test covers the raw and displayed words of the
 * kinds.
 */
#include "Core/Models/MeetingRecord.h"

#include <gtest/gtest.h>

namespace {

// Sets what the tests here need as a base and leaves description, quote, source, owner and due
// text untouched, so a row shows exactly which extra part produces which extra text.
MeetingRecord makeRecord(RecordKind kind, const QString& status, const QString& title = QStringLiteral("Title"))
{
    MeetingRecord record;
    record.id = QStringLiteral("7E57A1D0-0000-4000-8000-000000000001");
    record.projectID = QStringLiteral("P");
    record.kind = kind;
    record.title = title;
    record.status = status;
    return record;
}

TEST(MeetingRecord, ExampleDecisionGivesFourLines)
{
    MeetingRecord record = makeRecord(RecordKind::decision, QStringLiteral("approved"), QStringLiteral("Use PostgreSQL"));
    record.description = QStringLiteral("Move the order store to PostgreSQL.");
    record.sourceTitle = QString::fromUtf8("Sprint review · Mar 3, 2026");
    // Milliseconds from the start of the meeting: 754000 ms is 754 s, or 12 min 34 s, which the
    // source line prints as 12:34.
    record.sourceTimeMs = 754000;
    record.quote = QStringLiteral("let's go with Postgres");
    // The same status appears in two forms: the heading uses the label "Agreed", while the
    // sentence below keeps the raw "approved".
    EXPECT_EQ(record.knowledgeDocument(),
              QString::fromUtf8("# Decision · Agreed\n"
                                "Decision (confirmed by the user; meeting status: approved): Use PostgreSQL\n"
                                "Move the order store to PostgreSQL.\n"
                                "Source: Sprint review · Mar 3, 2026 at 12:34 — “let's go with Postgres”"));
}

// One row of the label table. The name becomes part of the test's name, so GoogleTest requires it
// to be unique and made of letters and digits.
struct LabelCase {
    const char* name;
    RecordKind kind;
    const char* status; // UTF-8
    const char* label;  // UTF-8
};

class StatusLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(StatusLabel, AgreedOnlyForApprovedDecisionsElseCapitalised)
{
    const LabelCase& c = GetParam();
    EXPECT_EQ(makeRecord(c.kind, QString::fromUtf8(c.status)).statusLabel(), QString::fromUtf8(c.label));
}

// "Agreed" needs both the decision kind and the exact raw status "approved"; "Approved" with a
// capital falls through to plain capitalising and stays as it is. Capitalising touches the first
// letter alone, so "in PROGRESS" becomes "In PROGRESS". The accented row uses a separate combining
// accent, which must stay behind its letter, and an empty status gives an empty label.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLabel,
    ::testing::Values(LabelCase{"approvedDecision", RecordKind::decision, "approved", "Agreed"},
                      LabelCase{"approvedRequirement", RecordKind::requirement, "approved", "Approved"},
                      LabelCase{"approvedActionItem", RecordKind::actionItem, "approved", "Approved"},
                      LabelCase{"proposed", RecordKind::decision, "proposed", "Proposed"},
                      LabelCase{"superseded", RecordKind::decision, "superseded", "Superseded"},
                      LabelCase{"caseSensitiveApproval", RecordKind::decision, "Approved", "Approved"},
                      LabelCase{"open", RecordKind::requirement, "open", "Open"},
                      LabelCase{"done", RecordKind::actionItem, "done", "Done"},
                      LabelCase{"restUnchanged", RecordKind::actionItem, "in PROGRESS", "In PROGRESS"},
                      LabelCase{"accentedFirstCharacter", RecordKind::actionItem, "e\u0301tude", "E\u0301tude"},
                      LabelCase{"empty", RecordKind::decision, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds the record by value, so a row owns its input and does not depend on the lifetime of the
// temporaries that built it.
struct TextCase {
    const char* name;
    MeetingRecord record;
    const char* text; // UTF-8, the whole knowledge document
};

// Takes the record by value, lets the callback alter that copy and returns it. This allows an
// altered record to be written inline in the table, where statements are not possible.
MeetingRecord with(MeetingRecord record, const std::function<void(MeetingRecord&)>& change)
{
    change(record);
    return record;
}

class KnowledgeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(KnowledgeText, BuildsTheLinesOfItsKind)
{
    // Compares the full document rather than searching for parts, so a line that should be absent
    // is caught too.
    EXPECT_EQ(GetParam().record.knowledgeDocument(), QString::fromUtf8(GetParam().text));
}

// The rows go from bare records to full ones. Without a source title the last line falls back to
// "meeting", and a time is added with "at": 3725000 ms is 1 h 2 min 5 s, printed as 1:02:05. A
// superseded decision gets a different sentence that marks it as historical and leaves out the
// confirmation and the status.
INSTANTIATE_TEST_SUITE_P(
    Table, KnowledgeText,
    ::testing::Values(
        TextCase{"bareDecisionHasTwoLines", makeRecord(RecordKind::decision, QStringLiteral("unresolved")),
                 "# Decision · Unresolved\n"
                 "Decision (confirmed by the user; meeting status: unresolved): Title\n"
                 "Source: meeting"},
        TextCase{"supersededDecisionCarriesNoStatus",
                 with(makeRecord(RecordKind::decision, QStringLiteral("superseded")),
                      [](MeetingRecord& r) { r.sourceTimeMs = 3725000; }),
                 "# Decision · Superseded\n"
                 "Decision — SUPERSEDED by a later decision (historical, not current): Title\n"
                 "Source: meeting at 1:02:05"},
        TextCase{"emptyQuoteAddsNothing",
                 with(makeRecord(RecordKind::decision, QStringLiteral("proposed")),
                      [](MeetingRecord& r) {
                          // 65999 ms is cut down to 65 s, giving 01:05; rounding to 66 s would
                          // give 01:06.
                          r.sourceTimeMs = 65999;
                          // An empty quote leaves out the dash and the quotation marks as well, so
                          // the source line ends with the time.
                          r.quote = QString();
                          r.sourceTitle = QStringLiteral("Kickoff");
                      }),
                 "# Decision · Proposed\n"
                 "Decision (confirmed by the user; meeting status: proposed): Title\n"
                 "Source: Kickoff at 01:05"},
        TextCase{"requirementWithEveryPart",
                 with(makeRecord(RecordKind::requirement, QStringLiteral("open"), QStringLiteral("Export to CSV")),
                      [](MeetingRecord& r) {
                          // Type and priority join the status inside the parentheses, in that
                          // order, separated by semicolons. The row after this one shows that both
                          // vanish without leaving a separator.
                          r.requirementType = QStringLiteral("functional");
                          r.priority = QStringLiteral("must have");
                          r.relatedFeature = QStringLiteral("Reports");
                          // Blanks are not trimmed and do not count as empty: the two spaces come
                          // out as a line of their own.
                          r.description = QStringLiteral("  ");
                      }),
                 "# Requirement · Open\n"
                 "Requirement (confirmed by the user; open; functional; priority as stated: must have): Export to CSV\n"
                 "  \n"
                 "Related feature: Reports\n"
                 "Source: meeting"},
        TextCase{"requirementWithoutTypeOrPriority", makeRecord(RecordKind::requirement, QStringLiteral("done")),
                 "# Requirement · Done\n"
                 "Requirement (confirmed by the user; done): Title\n"
                 "Source: meeting"},
        TextCase{"actionItemWithOnlyADueText",
                 with(makeRecord(RecordKind::actionItem, QStringLiteral("open"), QStringLiteral("Send the invoice")),
                      [](MeetingRecord& r) { r.dueText = QStringLiteral("by Friday"); }),
                 "# Action item · Open\n"
                 "Action item (open; due as stated: by Friday): Send the invoice\n"
                 "Source: meeting"},
        TextCase{"actionItemWithOwnerAndEmptyPresentDue",
                 with(makeRecord(RecordKind::actionItem, QStringLiteral("open")),
                      [](MeetingRecord& r) {
                          r.assignee = QStringLiteral("Me");
                          // A due text that is present but empty still prints its label, giving
                          // "due as stated: " with nothing after it. The quote follows the
                          // opposite rule, where empty means left out.
                          r.dueText = QString();
                          r.relatedFeature = QStringLiteral("Billing");
                          // Text outside ASCII must pass through unchanged. With no time set, the
                          // quote follows the source name directly.
                          r.quote = QString::fromUtf8("আমি পাঠাব");
                      }),
                 "# Action item · Open\n"
                 "Action item (open; owner: Me; due as stated: ): Title\n"
                 "Related feature: Billing\n"
                 "Source: meeting — “আমি পাঠাব”"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordKind, RawValuesAndDisplayWords)
{
    // The stored word has an underscore and the displayed one a space, so neither can stand in for
    // the other.
    EXPECT_EQ(toRaw(RecordKind::actionItem), QStringLiteral("action_item"));
    EXPECT_EQ(fromRaw<RecordKind>(u"action_item"), RecordKind::actionItem);
    EXPECT_EQ(fromRaw<RecordKind>(u"task"), std::nullopt);
    EXPECT_EQ(fromRaw<RecordKind>(u"Decision"), std::nullopt);
    EXPECT_EQ(displayWord(RecordKind::actionItem), QStringLiteral("Action item"));
    EXPECT_EQ(displayWord(RecordKind::requirement), QStringLiteral("Requirement"));
    EXPECT_EQ(fromRaw<RecordApproval>(u"rejected"), RecordApproval::rejected);
    // "done" is a status used by records above, not an approval, so the two vocabularies stay
    // apart.
    EXPECT_EQ(fromRaw<RecordApproval>(u"done"), std::nullopt);
}

} // namespace
