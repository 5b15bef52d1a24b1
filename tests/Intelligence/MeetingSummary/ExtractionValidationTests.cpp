/*
 * Checks how extracted decisions, requirements and action items become meeting records, and how a
 * meeting summary is cleaned. The main fixture builds a fixed transcript and asks the extractor
 * itself to number the lines, so the L ids used in the tests resolve through the same numbering.
 * Small helpers build items with known defaults, a test alters the field it is about, and the
 * result goes through validate and is compared record by record. Two table-driven suites reuse
 * that fixture for references to earlier decisions and to transcript lines. Locale and time zone
 * are process-wide, so the fixture sets them before each of its tests and restores them
 * afterwards.
 */
#include "Intelligence/MeetingSummary/MeetingIntelligenceExtractor.h"

#include "Core/Utilities/TextTools.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using Extractor = MeetingIntelligenceExtractor;
using Decision = MeetingExtraction::Decision;
using Requirement = MeetingExtraction::Requirement;
using ActionItem = MeetingExtraction::ActionItem;

// A 40-line meeting of a project with two current decisions, read in US English
// in UTC.
class ExtractionValidation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both old values must be read before they are overwritten below, as TearDown has no other
        // source for them.
        savedLocale = QLocale();
        savedZone = qgetenv("TZ");
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        qputenv("TZ", "UTC");
        // The C library may keep the zone it read earlier, so it has to be told that TZ has
        // changed.
        tzset();

        input.meetingTitle = QStringLiteral("Sprint review");
        // Half an hour before midnight UTC: in a zone one hour east this is already March 4, so
        // the expected "Mar 3, 2026" depends on the TZ set above.
        input.meetingDate = QDateTime(QDate(2026, 3, 3), QTime(23, 30), Qt::UTC);
        Project project;
        project.id = QStringLiteral("PROJECT-ID");
        project.name = QStringLiteral("Orders");
        input.project = project;
        input.existingDecisions = {{QStringLiteral("DECISION-1"), QStringLiteral("Use PostgreSQL")},
                                   {QStringLiteral("DECISION-2"), QStringLiteral("Ship weekly")}};
        // Ids and texts count from 1 but start times from i = 0, so SEGMENT-3 starts at 1000 * 2 +
        // 250 = 2250 ms and SEGMENT-12 at 11250 ms.
        for (int i = 0; i < 40; ++i) {
            TranscriptSegment segment;
            segment.id = QStringLiteral("SEGMENT-%1").arg(i + 1);
            segment.meetingID = QStringLiteral("MEETING-ID");
            segment.text = QStringLiteral("line %1").arg(i + 1);
            segment.startMs = 1000 * i + 250;
            input.segments.push_back(segment);
        }
        // Both lookups are filled here once. A test that changes input.segments later still has
        // the 40 original segments in lineIDs and validLines.
        for (const auto& line : Extractor::numberedLines(input.segments)) {
            lineIDs.insert(line.id, line.segment);
            validLines.insert(line.id);
        }
    }
    void TearDown() override
    {
        QLocale::setDefault(savedLocale);
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. Testing isNull keeps the two apart, so an unset TZ is removed again and not
        // left behind as an empty string.
        if (savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);
        tzset();
    }

    // Reads input at the time of the call, so a test can change the project or the segments first
    // and see the effect.
    std::vector<MeetingRecord> validate(const std::vector<MeetingExtraction>& extractions) const
    {
        return Extractor::validate(extractions, input, lineIDs);
    }
    std::vector<MeetingRecord> validateOne(const MeetingExtraction& extraction) const
    {
        return validate(std::vector<MeetingExtraction>{extraction});
    }

    // The defaults are chosen to be recognisable in a record: confidence 0.9 differs from the 0.8
    // expected for other kinds, and L3 leads to SEGMENT-3. The last value, supersedes, is null, so
    // no earlier decision is referenced unless a test sets it. Initialisation is by position and
    // must follow the field order of Decision.
    static Decision decision(const QString& title, const QString& status = QStringLiteral("approved"))
    {
        return Decision{title, QStringLiteral("Why."), status, 0.9, QStringLiteral("L3"), QStringLiteral("quoted"),
                        QString()};
    }
    // The optional texts stay null, which lets a test check that they end up as nullopt in the
    // record.
    static Requirement requirement(const QString& title, const QString& type = QStringLiteral("functional"))
    {
        return Requirement{title, QString(), type, QString(), QString(), QString(), QString()};
    }
    static ActionItem actionItem(const QString& title)
    {
        return ActionItem{title, QString(), QString(), QString(), QString(), QString()};
    }
    static MeetingExtraction extraction(std::vector<Decision> decisions, std::vector<Requirement> requirements = {},
                                        std::vector<ActionItem> actionItems = {})
    {
        return MeetingExtraction{MeetingSummary{}, std::move(decisions), std::move(requirements), std::move(actionItems)};
    }

    Extractor::Input input;
    // Line id to segment, handed to validate to resolve source lines.
    QHash<QString, TranscriptSegment> lineIDs;
    // The same ids without their segments, which is what clean takes to check important
    // statements.
    QSet<QString> validLines;
    QLocale savedLocale;
    QByteArray savedZone;
};

TEST_F(ExtractionValidation, MakesPendingRecordsWithSharedValues)
{
    auto made = extraction({decision(QStringLiteral("  Use Redis\n"))}, {requirement(QStringLiteral("Export"))},
                           {actionItem(QStringLiteral("Call Nilor"))});
    // One millisecond of slack, so that a creation time rounded slightly down does not fail the
    // EXPECT_GE below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const auto records = validateOne(made);
    // ASSERT and not EXPECT: a wrong count ends the test here, before the indexing below could
    // read past the end.
    ASSERT_EQ(records.size(), 3u);

    const MeetingRecord& d = records[0];
    // The id must be a UUID in upper case without braces; lower-case hex digits would fail the
    // match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(d.id)
                    .hasMatch())
        << d.id.toStdString();
    EXPECT_NE(records[0].id, records[1].id);
    EXPECT_EQ(d.projectID, QStringLiteral("PROJECT-ID"));
    EXPECT_EQ(d.meetingID, QStringLiteral("MEETING-ID"));
    EXPECT_EQ(d.kind, RecordKind::decision);
    EXPECT_EQ(d.title, QStringLiteral("Use Redis"));
    EXPECT_EQ(d.description, QStringLiteral("Why."));
    EXPECT_EQ(d.status, QStringLiteral("approved"));
    EXPECT_DOUBLE_EQ(d.confidence, 0.9);
    EXPECT_EQ(d.approval, RecordApproval::pending);
    EXPECT_EQ(d.quote, QStringLiteral("quoted"));
    EXPECT_EQ(d.sourceSegmentID, QStringLiteral("SEGMENT-3"));
    // L3 is the segment with i = 2, so 1000 * 2 + 250.
    EXPECT_EQ(d.sourceTimeMs, 2250);
    // The date in the user's time zone, without a time.
    EXPECT_EQ(d.sourceTitle, QString::fromUtf8("Sprint review · Mar 3, 2026"));
    EXPECT_EQ(d.supersedesID, std::nullopt);
    EXPECT_EQ(d.priority, std::nullopt);
    EXPECT_EQ(d.assignee, std::nullopt);
    EXPECT_GE(d.createdAt, before);
    EXPECT_EQ(d.createdAt, d.updatedAt);

    // Records come out by kind: decisions, then requirements, then action items.
    EXPECT_EQ(records[1].kind, RecordKind::requirement);
    EXPECT_EQ(records[1].status, QStringLiteral("open"));
    // The requirement helper supplies no confidence, so 0.8 is the value validate fills in.
    EXPECT_DOUBLE_EQ(records[1].confidence, 0.8);
    EXPECT_EQ(records[1].quote, std::nullopt);
    EXPECT_EQ(records[1].sourceSegmentID, std::nullopt);
    EXPECT_EQ(records[2].kind, RecordKind::actionItem);
    EXPECT_EQ(records[2].status, QStringLiteral("open"));
    EXPECT_DOUBLE_EQ(records[2].confidence, 0.8);
}

// Duplicates are found by kind plus title, ignoring case and surrounding blanks, and across the
// extractions of one call. Of five items three stay: the later decision and the second action item
// are dropped, while the requirement with the same title survives because its kind differs.
TEST_F(ExtractionValidation, FirstItemOfAKindAndTitleWinsAcrossParts)
{
    auto second = decision(QStringLiteral("  use redis  "));
    // A different source line from the helper's L3 makes it visible which of the two decisions was
    // kept.
    second.sourceLine = QStringLiteral("L9");
    const auto records = validate({extraction({decision(QStringLiteral("Use Redis"))}),
                                   extraction({second}, {requirement(QStringLiteral("Use Redis"))},
                                              {actionItem(QStringLiteral("USE REDIS")), actionItem(QStringLiteral("use redis"))})});
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].title, QStringLiteral("Use Redis"));
    EXPECT_EQ(records[0].sourceSegmentID, QStringLiteral("SEGMENT-3")); // the first part's, not the later one
    EXPECT_EQ(records[1].kind, RecordKind::requirement);
    EXPECT_EQ(records[2].kind, RecordKind::actionItem);
    EXPECT_EQ(records[2].title, QStringLiteral("USE REDIS"));
}

// Matching is case-sensitive: "approved" is kept in the first test, but "Approved" becomes
// "proposed" here. A missing status falls back the same way, and an unrecognised requirement type
// becomes "functional".
TEST_F(ExtractionValidation, UnknownStatusesAndTypesFallBack)
{
    const auto records = validateOne(extraction(
        {decision(QStringLiteral("a"), QStringLiteral("Approved")), decision(QStringLiteral("b"), QStringLiteral("rejected")),
         decision(QStringLiteral("c"), QStringLiteral("unresolved")), decision(QStringLiteral("d"), QString())},
        {requirement(QStringLiteral("e"), QStringLiteral("security")),
         requirement(QStringLiteral("f"), QStringLiteral("change_request")),
         requirement(QStringLiteral("g"), QStringLiteral("Constraint"))}));
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0].status, QStringLiteral("proposed"));
    EXPECT_EQ(records[1].status, QStringLiteral("rejected"));
    EXPECT_EQ(records[2].status, QStringLiteral("unresolved"));
    EXPECT_EQ(records[3].status, QStringLiteral("proposed"));
    EXPECT_EQ(records[4].requirementType, QStringLiteral("functional"));
    EXPECT_EQ(records[5].requirementType, QStringLiteral("change_request"));
    EXPECT_EQ(records[6].requirementType, QStringLiteral("functional"));
}

struct SupersedeCase {
    // Used as the suffix of the test name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    const char* reference;
    // Id of the decision expected to be replaced, or nullopt when the reference must be ignored.
    std::optional<const char*> supersedes;
};

class Supersession : public ExtractionValidation, public ::testing::WithParamInterface<SupersedeCase> {};

// The number counts from 1 into existingDecisions, so D2 gives DECISION-2 and D0 or D3 give
// nothing. A refused reference costs the record its link but not its existence: one record is
// expected for each row.
TEST_P(Supersession, OnlyAnExactDReferenceToAListedDecision)
{
    auto item = decision(QStringLiteral("Use MySQL"));
    // UTF-8 is needed for the row with a Bangla digit; the expected ids below are plain ASCII.
    item.supersedes = QString::fromUtf8(GetParam().reference);
    const auto records = validateOne(extraction({item}));
    ASSERT_EQ(records.size(), 1u);
    if (GetParam().supersedes)
        EXPECT_EQ(records[0].supersedesID, QString::fromLatin1(*GetParam().supersedes));
    else
        EXPECT_EQ(records[0].supersedesID, std::nullopt);
}

// The rows fix what is tolerated around the number: a blank or tab after it and a plus sign before
// it pass, while a line break after it, a blank before or after the D, and a lower-case d do not.
// The huge row has more digits than a 64-bit integer can hold and must yield no link.
INSTANTIATE_TEST_SUITE_P(Table, Supersession,
                         ::testing::Values(SupersedeCase{"D2", "D2", "DECISION-2"},
                                           SupersedeCase{"D1", "D1", "DECISION-1"},
                                           SupersedeCase{"trailingBlank", "D2 ", "DECISION-2"},
                                           SupersedeCase{"trailingTab", "D2\t", "DECISION-2"},
                                           SupersedeCase{"plusSign", "D+2", "DECISION-2"},
                                           SupersedeCase{"leadingBlank", " D2", std::nullopt},
                                           SupersedeCase{"blankInside", "D 2", std::nullopt},
                                           SupersedeCase{"beyondTheList", "D3", std::nullopt},
                                           SupersedeCase{"zero", "D0", std::nullopt},
                                           SupersedeCase{"negative", "D-1", std::nullopt},
                                           SupersedeCase{"otherLetter", "X2", std::nullopt},
                                           SupersedeCase{"lowerCase", "d2", std::nullopt},
                                           SupersedeCase{"empty", "", std::nullopt},
                                           SupersedeCase{"letterOnly", "D", std::nullopt},
                                           SupersedeCase{"signOnly", "D+", std::nullopt},
                                           SupersedeCase{"trailingText", "D2 (Ship weekly)", std::nullopt},
                                           SupersedeCase{"lineBreakAfter", "D2\n", std::nullopt},
                                           SupersedeCase{"huge", "D99999999999999999999999", std::nullopt},
                                           SupersedeCase{"banglaDigit", "D২", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two of the three decisions are dropped, one for its blank title and one as a duplicate, and both
// point at D1. The survivor has no reference of its own and must not inherit theirs. The order
// matters: with the duplicate placed first, it would be the one kept.
TEST_F(ExtractionValidation, SupersessionOnlyForDecisionsThatWereMade)
{
    auto blankTitle = decision(QStringLiteral(" \n"));
    blankTitle.supersedes = QStringLiteral("D1");
    auto duplicate = decision(QStringLiteral("use mysql"));
    duplicate.supersedes = QStringLiteral("D1");
    auto first = decision(QStringLiteral("Use MySQL"));
    const auto records = validateOne(extraction({blankTitle, first, duplicate}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].supersedesID, std::nullopt);
}

struct SourceCase {
    const char* name;
    const char* sourceLine;
    std::optional<const char*> segment;
};

class SourceLines : public ExtractionValidation, public ::testing::WithParamInterface<SourceCase> {};

// An unresolved line leaves both the segment and the time unset, but the record is still made.
TEST_P(SourceLines, MapTheFirstLineIDToItsSegment)
{
    auto item = actionItem(QStringLiteral("Send it"));
    item.sourceLine = QString::fromUtf8(GetParam().sourceLine);
    const auto records = validateOne(extraction({}, {}, {item}));
    ASSERT_EQ(records.size(), 1u);
    if (GetParam().segment) {
        EXPECT_EQ(records[0].sourceSegmentID, QString::fromLatin1(*GetParam().segment));
        // The time is compared with L12 whatever the row says, so a row expecting another segment
        // would need this line changed too.
        EXPECT_EQ(records[0].sourceTimeMs, lineIDs.value(QStringLiteral("L12")).startMs);
    } else {
        EXPECT_EQ(records[0].sourceSegmentID, std::nullopt);
        EXPECT_EQ(records[0].sourceTimeMs, std::nullopt);
    }
}

// L0, L41 and L012 have the shape of a line id but match no known line; ids are compared as text,
// so L012 is not read as L12.
INSTANTIATE_TEST_SUITE_P(Table, SourceLines,
                         ::testing::Values(SourceCase{"single", "L12", "SEGMENT-12"},
                                           SourceCase{"firstOfTwo", "L12, L13", "SEGMENT-12"},
                                           SourceCase{"inWords", "see L12 above", "SEGMENT-12"},
                                           SourceCase{"spelledOut", "line 12", std::nullopt},
                                           SourceCase{"lowerCase", "l12", std::nullopt},
                                           SourceCase{"beyondTheLastLine", "L41", std::nullopt},
                                           SourceCase{"zero", "L0", std::nullopt},
                                           SourceCase{"leadingZero", "L012", std::nullopt},
                                           SourceCase{"empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractionValidation, TextsAreTrimmedAndCutByCharacters)
{
    const QString bangla = QString::fromUtf8("কি"); // one character, two code units
    auto longDecision = decision(bangla.repeated(250));
    // Trimmed first, then cut: all 1000 expected characters are Bangla. Cutting first would spend
    // two of them on the leading line break and blank and leave 998.
    longDecision.description = QStringLiteral("\n ") + bangla.repeated(1200) + QStringLiteral(" \n");
    // The quote goes the other way round: the first 300 characters are two blanks and 298 q, and
    // trimming then leaves 298.
    longDecision.quote = QStringLiteral("  ") + QString(348, u'q');
    auto blankQuote = decision(QString(250, u'x'));
    blankQuote.quote = QStringLiteral(" \t\n ");
    // Only the first 200 characters are kept, but the key is the whole title:
    // these two differ after the cut and both stay.
    auto sameStart = decision(QString(250, u'x') + u'y');
    auto requirementItem = requirement(QStringLiteral("Req"));
    requirementItem.priority = QStringLiteral("  ");
    requirementItem.relatedFeature = QStringLiteral("\n Reports \n");
    auto action = actionItem(QStringLiteral("Call"));
    action.assignee = QStringLiteral("\tMe\n");
    action.due = QStringLiteral(" ");
    auto blankTitle = decision(QStringLiteral(" \t\n"));

    const auto records = validateOne(extraction({longDecision, blankQuote, sameStart, blankTitle}, {requirementItem}, {action}));
    // Four decisions minus the one with a blank title, plus one requirement and one action item.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].title, bangla.repeated(200));
    EXPECT_EQ(records[0].description, bangla.repeated(1000));
    EXPECT_EQ(records[0].quote, QString(298, u'q')); // cut to 300, then trimmed
    EXPECT_EQ(records[1].title, QString(200, u'x'));
    EXPECT_EQ(records[1].quote, std::nullopt);
    EXPECT_EQ(records[2].title, QString(200, u'x'));
    EXPECT_EQ(records[3].priority, std::nullopt);
    EXPECT_EQ(records[3].relatedFeature, QStringLiteral("Reports"));
    EXPECT_EQ(records[4].assignee, QStringLiteral("Me"));
    EXPECT_EQ(records[4].dueText, std::nullopt);

    // A quote longer than 300 characters keeps exactly its first 300.
    auto longQuote = decision(QStringLiteral("Quote"));
    longQuote.quote = QString(300, u'a') + QString(50, u'b');
    EXPECT_EQ(validateOne(extraction({longQuote}))[0].quote, QString(300, u'a'));
}

TEST_F(ExtractionValidation, ConfidenceIsClampedForDecisionsOnly)
{
    std::vector<Decision> decisions;
    for (double value : {1.7, -0.2, 0.0, 1.0, 0.42}) {
        // The value is part of the title to keep the five titles distinct; with equal titles they
        // would be merged into one record.
        decisions.push_back(decision(QStringLiteral("c%1").arg(value)));
        decisions.back().confidence = value;
    }
    const auto records = validateOne(extraction(decisions));
    ASSERT_EQ(records.size(), 5u);
    // Exact comparison works because clamping returns either a bound or the input unchanged: 1.7
    // gives 1.0, -0.2 gives 0.0 and 0.42 stays.
    EXPECT_EQ(records[0].confidence, 1.0);
    EXPECT_EQ(records[1].confidence, 0.0);
    EXPECT_EQ(records[2].confidence, 0.0);
    EXPECT_EQ(records[3].confidence, 1.0);
    EXPECT_EQ(records[4].confidence, 0.42);
}

// The two missing values are expressed differently: the project id is an empty string, the meeting
// id nullopt. The meeting id has to come from input.segments, since lineIDs still holds segments
// that carry one.
TEST_F(ExtractionValidation, WithoutProjectOrSegments)
{
    input.project = std::nullopt;
    input.segments.clear();
    const auto records = validateOne(extraction({decision(QStringLiteral("Use Redis"))}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].projectID, QString());
    EXPECT_EQ(records[0].meetingID, std::nullopt);
    EXPECT_TRUE(validate({}).empty());
}

// MARK: - Summary cleaning

TEST_F(ExtractionValidation, CleaningTheSummary)
{
    MeetingSummary summary;
    summary.overview = QStringLiteral("\n We agreed. \n");
    summary.overviewBangla = QString::fromUtf8(" আমরা একমত। ");
    summary.topics = {QStringLiteral("\n"), QStringLiteral(" "), QString(), QStringLiteral(" Storage "),
                      QStringLiteral("\t")};
    summary.importantStatements = {{QStringLiteral("L12, L13"), QStringLiteral("First.")},
                                   {QStringLiteral("L99"), QStringLiteral("Beyond the transcript.")},
                                   {QStringLiteral("line 4"), QStringLiteral("No id.")},
                                   {QStringLiteral("L5"), QString()},
                                   {QStringLiteral("L6"), QStringLiteral(" ")}};
    summary.unresolvedQuestions = {QStringLiteral("Who pays?"), QStringLiteral("  ")};
    summary.nextSteps = {QStringLiteral("\u00a0"), QStringLiteral("Migrate")};

    const MeetingSummary english = Extractor::clean(summary, MeetingLanguage::english, validLines);
    EXPECT_EQ(english.overview, QStringLiteral("We agreed."));
    // The Bangla overview is emptied for an English meeting although the summary had one; the last
    // check shows it kept and trimmed for a Bangla meeting.
    EXPECT_EQ(english.overviewBangla, QString());
    EXPECT_EQ(english.topics, (QStringList{QStringLiteral("\n"), QStringLiteral(" Storage ")}));
    EXPECT_EQ(english.importantStatements,
              (std::vector<MeetingSummary::Statement>{{QStringLiteral("L12"), QStringLiteral("First.")},
                                                      {QStringLiteral("L6"), QStringLiteral(" ")}}));
    EXPECT_EQ(english.unresolvedQuestions, QStringList{QStringLiteral("Who pays?")});
    EXPECT_EQ(english.nextSteps, QStringList{QStringLiteral("Migrate")});

    EXPECT_EQ(Extractor::clean(summary, MeetingLanguage::bangla, validLines).overviewBangla,
              QString::fromUtf8("আমরা একমত।"));
}

// Needs no transcript, as the function looks at the text alone and does not check that the line
// exists. The id may sit inside a word, as in XL10Y, and an L without digits is passed over, so "L
// L7" gives L7.
TEST(FirstLineID, FindsTheFirstCapitalLWithDigits)
{
    EXPECT_EQ(MeetingIntelligenceExtractor::firstLineID(QStringLiteral("L12, L13")), QStringLiteral("L12"));
    EXPECT_EQ(MeetingIntelligenceExtractor::firstLineID(QStringLiteral("XL10Y")), QStringLiteral("L10"));
    EXPECT_EQ(MeetingIntelligenceExtractor::firstLineID(QStringLiteral("L L7")), QStringLiteral("L7"));
    EXPECT_EQ(MeetingIntelligenceExtractor::firstLineID(QStringLiteral("line 12")), std::nullopt);
    EXPECT_EQ(MeetingIntelligenceExtractor::firstLineID(QStringLiteral("l12")), std::nullopt);
    EXPECT_EQ(MeetingIntelligenceExtractor::firstLineID(QString()), std::nullopt);
}

} // namespace
