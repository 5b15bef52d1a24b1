/*
 * Compares the prompts, schemas, numbered transcript lines and part cuts that
 * MeetingIntelligenceExtractor's static functions produce with results written by hand; no request
 * is sent. The prompt tests run in a fixture that pins the default locale and the time zone,
 * because the meeting's date is part of the text, and puts both back afterwards. The schema test
 * compares parsed JSON and then searches the raw text, as the parsed comparison ignores key order.
 * The split tests depend on neither locale nor zone, so they use hand-made lines without the
 * fixture.
 */
#include "Intelligence/MeetingSummary/MeetingIntelligenceExtractor.h"
#include "Intelligence/MeetingSummary/PromptFixtures.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The user's locale and time zone decide how the meeting date reads.
class SummarizerPrompts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A default-constructed QLocale is the current default, so this keeps what `setDefault` is
        // about to replace.
        savedLocale = QLocale();
        savedZone = qgetenv("TZ");
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        qputenv("TZ", "UTC");
        // The C library holds on to the zone it read earlier; this makes it read TZ again.
        tzset();
    }
    void TearDown() override
    {
        QLocale::setDefault(savedLocale);
        // `qgetenv` gives a null array for an unset variable but an empty one for a variable set
        // to nothing. The two can mean different zones, so an unset TZ must be unset again.
        if (savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);
        tzset();
    }

    static MeetingIntelligenceExtractor::Input input(MeetingLanguage language = MeetingLanguage::english)
    {
        MeetingIntelligenceExtractor::Input in;
        in.meetingTitle = QStringLiteral("Sprint review");
        // 14:05:42 UTC has to read as 2:05 PM on Mar 3, 2026; the 42 seconds show that the short
        // time leaves them out.
        in.meetingDate = QDateTime(QDate(2026, 3, 3), QTime(14, 5, 42), Qt::UTC);
        in.language = language;
        return in;
    }

    // The id comes from the start time, so segments in one test need different start times to be
    // told apart. `speaker` counts from zero: 1 reads as "Speaker 2".
    static TranscriptSegment segment(qint64 startMs, const QString& text, AudioChannel channel = AudioChannel::remote,
                                     std::optional<int> speaker = std::nullopt)
    {
        TranscriptSegment s;
        s.id = QStringLiteral("SEG-%1").arg(startMs);
        s.meetingID = QStringLiteral("MEETING");
        s.text = text;
        s.startMs = startMs;
        s.channel = channel;
        s.speaker = speaker;
        return s;
    }

    QLocale savedLocale;
    QByteArray savedZone;
};

// A parse error fails the test without stopping it and yields an empty object. Comparing two
// results ignores whitespace and key order.
QJsonObject parsed(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

TEST_F(SummarizerPrompts, SystemTextsMatchTheWrittenOnes)
{
    const auto english = MeetingIntelligenceExtractor::prompt(input(), QString(), std::nullopt);
    EXPECT_EQ(english.system, QString::fromUtf8(PromptFixtures::englishSystem));
    EXPECT_EQ(english.name, QStringLiteral("meeting_summary"));
    EXPECT_EQ(english.maxOutputTokens, 4000);

    const auto bangla = MeetingIntelligenceExtractor::prompt(input(MeetingLanguage::bangla), QString(), std::nullopt);
    EXPECT_EQ(bangla.system, QString::fromUtf8(PromptFixtures::banglaSystem));

    // The system text can be checked without any summaries to merge.
    const std::vector<MeetingSummary> none;
    const auto mergeBangla = MeetingIntelligenceExtractor::mergePrompt(input(MeetingLanguage::bangla), none);
    EXPECT_EQ(mergeBangla.system, QString::fromUtf8(PromptFixtures::banglaMergeSystem));
    EXPECT_EQ(mergeBangla.name, QStringLiteral("meeting_summary_merge"));
    EXPECT_EQ(mergeBangla.maxOutputTokens, 2000);
    EXPECT_EQ(MeetingIntelligenceExtractor::mergePrompt(input(), none).system,
              QString::fromUtf8(PromptFixtures::englishMergeSystem));
}

TEST_F(SummarizerPrompts, PartUserTextWithProjectDecisionsAndPartNote)
{
    auto in = input();
    Project project;
    project.id = QStringLiteral("PROJECT");
    project.name = QStringLiteral("Orders");
    project.clientName = QStringLiteral("Acme");
    project.description = QStringLiteral("Order service; staging password=hunter2hunter2 for now");
    // Set only to show that a project's instructions stay out of the user text.
    project.instructions = QStringLiteral("Always answer like a pirate");
    in.project = project;
    // The text numbers decisions by position: `ID-1` is sent as `D1` and `ID-2` as `D2`.
    in.existingDecisions = {{QStringLiteral("ID-1"), QStringLiteral("Use PostgreSQL")},
                            {QStringLiteral("ID-2"), QStringLiteral("Ship weekly")}};

    // The pair is the part's number and the total, giving "This is part 2 of 3 of the transcript."
    const auto part = MeetingIntelligenceExtractor::prompt(in, QStringLiteral("L4 [00:09] You: Fine."), std::pair{2, 3});
    EXPECT_EQ(part.user, QString::fromUtf8(PromptFixtures::partUser));
    EXPECT_FALSE(part.user.contains(QStringLiteral("pirate")));
}

struct UserCase {
    const char* name;
    std::optional<Project> project;
    const char* projectLines; // between the LANGUAGE line and the transcript header
};

// An absent client or a null description leaves its piece out of the project lines.
Project project(std::optional<QString> client, QString description)
{
    Project p;
    p.name = QStringLiteral("Orders");
    p.clientName = std::move(client);
    p.description = std::move(description);
    return p;
}

// The fixture is already a `Test`, so only the parameter interface is added; `TestWithParam` would
// bring in a second `Test` base.
class SummarizerProjectLines : public SummarizerPrompts, public ::testing::WithParamInterface<UserCase> {};

TEST_P(SummarizerProjectLines, OnlyWhatTheProjectHas)
{
    auto in = input(MeetingLanguage::bangla);
    in.project = GetParam().project;
    const auto part = MeetingIntelligenceExtractor::prompt(in, QStringLiteral("L1 [00:00] Speaker: Hi"), std::nullopt);
    // The break before TRANSCRIPT makes the blank line that closes the header, so `projectLines`
    // must be empty or end with a line break. Without a part pair there is no "This is part" note.
    EXPECT_EQ(part.user, QStringLiteral("MEETING: Sprint review — Mar 3, 2026, 2:05\u202fPM\nLANGUAGE: Bangla\n")
                             + QString::fromUtf8(GetParam().projectLines)
                             + QStringLiteral("\nTRANSCRIPT (each line has an id like L12):\nL1 [00:00] Speaker: Hi"));
}

// A description of one blank isn't treated as missing: the label's own space and the blank give
// the two spaces after `Description:`.
INSTANTIATE_TEST_SUITE_P(
    Table, SummarizerProjectLines,
    ::testing::Values(UserCase{"noProject", std::nullopt, ""},
                      UserCase{"nameOnly", project(std::nullopt, QString()), "PROJECT: Orders\n"},
                      UserCase{"blankDescriptionIsSent", project(std::nullopt, QStringLiteral(" ")),
                               "PROJECT: Orders\nDescription:  \n"},
                      UserCase{"clientAndDescription", project(QStringLiteral("Acme"), QStringLiteral("Web shop")),
                               "PROJECT: Orders (client: Acme)\nDescription: Web shop\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SummarizerPrompts, MergeUserTextNumbersCompactSummaries)
{
    MeetingSummary first;
    first.overview = QStringLiteral("One.");
    first.topics = {QStringLiteral("a")};
    MeetingSummary second;
    second.overview = QStringLiteral("Two.");
    second.importantStatements = {{QStringLiteral("L9"), QStringLiteral("Said.")}};
    const auto merge = MeetingIntelligenceExtractor::mergePrompt(input(), {first, second});

    // A blank line separates the blocks. It can't come from a summary's text, because JSON escapes
    // line breaks inside strings.
    const QStringList blocks = merge.user.split(QStringLiteral("\n\n"));
    ASSERT_EQ(blocks.size(), 2);
    ASSERT_TRUE(blocks[0].startsWith(QStringLiteral("PART 1:\n{")));
    ASSERT_TRUE(blocks[1].startsWith(QStringLiteral("PART 2:\n{")));
    // `PART 1:` and its line break are 8 characters; the summary's JSON follows.
    EXPECT_EQ(MeetingSummary::fromJSON(blocks[0].mid(8).toUtf8()), first);
    EXPECT_EQ(MeetingSummary::fromJSON(blocks[1].mid(8).toUtf8()), second);
    EXPECT_FALSE(blocks[1].mid(8).contains(u'\n'));
    EXPECT_EQ(parsed(merge.schemaJSON), parsed(QString::fromUtf8(PromptFixtures::summarySchema)));
}

TEST_F(SummarizerPrompts, SchemasMatchTheWrittenOnesAndListPropertiesInOrder)
{
    QJsonObject expected = parsed(QString::fromUtf8(PromptFixtures::partSchemaAroundSummary));
    QJsonObject properties = expected.value(QStringLiteral("properties")).toObject();
    // The placeholder gives way to the real summary schema. `properties` is a copy, so it has to
    // be put back as well.
    properties.insert(QStringLiteral("summary"), parsed(QString::fromUtf8(PromptFixtures::summarySchema)));
    expected.insert(QStringLiteral("properties"), properties);
    EXPECT_EQ(parsed(MeetingIntelligenceExtractor::schema()), expected);
    EXPECT_EQ(MeetingIntelligenceExtractor::prompt(input(), QString(), std::nullopt).schemaJSON,
              MeetingIntelligenceExtractor::schema());
    // Built once and shared.
    EXPECT_EQ(&MeetingIntelligenceExtractor::schema(), &MeetingIntelligenceExtractor::schema());

    // The model writes the properties in the order the schema lists them.
    const QString text = MeetingIntelligenceExtractor::schema();
    qsizetype from = 0;
    // The names follow the nesting from top to bottom; repeated ones such as `title` belong to the
    // decisions, requirements and action items in turn.
    for (const char* key : {"summary", "overview", "overview_bn", "topics", "important_statements", "line", "text",
                            "unresolved_questions", "next_steps", "decisions", "title", "description", "status",
                            "confidence", "source_line", "quote", "supersedes", "requirements", "title", "description",
                            "type", "priority", "related_feature", "source_line", "quote", "action_items", "title",
                            "description", "assignee", "due", "source_line", "quote"}) {
        // The brace after the colon picks out property definitions: `"type": "object"` and the
        // names in `required` lists don't match, while the requirement's own `"type": {` does.
        const QRegularExpression property(QStringLiteral("\"%1\"\\s*:\\s*\\{").arg(QLatin1String(key)));
        const qsizetype at = text.indexOf(property, from);
        ASSERT_GE(at, 0) << key << " missing or out of order";
        // Steps past this match, so a repeated name has to be found again further on.
        from = at + 1;
    }
}

TEST_F(SummarizerPrompts, NumberedLinesCarryClockSpeakerAndRedactedText)
{
    // Times are cut, not rounded: 1999 ms reads 00:01 and 59999 ms reads 00:59. 3725400 ms is 3725
    // s, which is 1 h 2 min 5 s. The last segment starts before the fourth and still becomes L5,
    // so numbering follows list order, not time. The second has speaker 3 but reads "You", because
    // the `me` channel outranks the speaker number.
    const std::vector<TranscriptSegment> segments{
        segment(0, QStringLiteral("Hello")),
        segment(1999, QStringLiteral("Me here"), AudioChannel::me, 3),
        segment(59999, QStringLiteral("Second speaker"), AudioChannel::remote, 1),
        segment(3725400, QStringLiteral("key sk-abcdefghijklmnopqrstuvwxyz0123 now"), AudioChannel::remote, 0),
        segment(75300, QString::fromUtf8("আমরা শুরু করি"), AudioChannel::remote, 0),
    };
    const auto lines = MeetingIntelligenceExtractor::numberedLines(segments);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, QStringLiteral("L1 [00:00] Speaker: Hello"));
    EXPECT_EQ(lines[1].text, QStringLiteral("L2 [00:01] You: Me here"));
    EXPECT_EQ(lines[2].text, QStringLiteral("L3 [00:59] Speaker 2: Second speaker"));
    EXPECT_EQ(lines[3].text, QStringLiteral("L4 [1:02:05] Speaker 1: key [REDACTED] now"));
    EXPECT_EQ(lines[4].text, QString::fromUtf8("L5 [01:15] Speaker 1: আমরা শুরু করি"));
    EXPECT_EQ(lines[4].id, QStringLiteral("L5"));
    // The line carries its segment unchanged, so an id can be traced back to its source.
    EXPECT_EQ(lines[4].segment, segments[4]);
}

// The split tests vary only the text, so the lines share one id and an empty segment.
MeetingIntelligenceExtractor::Line line(const QString& text)
{
    return MeetingIntelligenceExtractor::Line{QStringLiteral("L"), TranscriptSegment{}, text};
}

TEST(SummarizerSplit, GroupsLinesUpToTheLimitCountingJoiningBreaks)
{
    const QString ten(10, u'a');
    // 10 + 1 + 10 + 1 + 10 = 32 characters.
    EXPECT_EQ(MeetingIntelligenceExtractor::split({line(ten), line(ten), line(ten)}, 32),
              QStringList{ten + u'\n' + ten + u'\n' + ten});
    // The third line is one longer: 21 + 1 + 11 = 33 exceeds 32, so it opens a new part. The break
    // at the cut belongs to neither part.
    EXPECT_EQ(MeetingIntelligenceExtractor::split({line(ten), line(ten), line(ten + u'b')}, 32),
              (QStringList{ten + u'\n' + ten, ten + u'b'}));
    // No lines still give one part, an empty one, rather than none.
    EXPECT_EQ(MeetingIntelligenceExtractor::split({}, 32), QStringList{QString()});
}

TEST(SummarizerSplit, ExactPartSizeBoundary)
{
    // Two lines whose texts and joining break total exactly 60000 characters.
    const QString first(30000, u'x');
    const QString second(29999, u'y');
    EXPECT_EQ(MeetingIntelligenceExtractor::split({line(first), line(second)}, 60000).size(), 1);
    // One more character makes 60001, and the second line moves to a part of its own.
    EXPECT_EQ(MeetingIntelligenceExtractor::split({line(first), line(second + u'y')}, 60000).size(), 2);
}

TEST(SummarizerSplit, LongLineStandsAloneBetweenItsNeighbours)
{
    const QString before(100, u'a');
    const QString huge(70000, u'h');
    const QString after(100, u'z');
    // The 70000 characters exceed the limit but aren't cut; they form one oversized part. The
    // short line after them starts afresh, and the order is kept.
    EXPECT_EQ(MeetingIntelligenceExtractor::split({line(before), line(before), line(huge), line(after)}, 60000),
              (QStringList{before + u'\n' + before, huge, after}));
    // No empty part appears before or after the long line.
    EXPECT_EQ(MeetingIntelligenceExtractor::split({line(huge)}, 60000), QStringList{huge});
}

TEST(SummarizerSplit, CountsUserPerceivedCharacters)
{
    // "কি" is two code units but one character: ten of them fit a limit of 10.
    QString bangla;
    for (int i = 0; i < 10; ++i)
        bangla += QString::fromUtf8("কি");
    // Ten characters, a break and one more make 12, although the text has 22 code units.
    EXPECT_EQ(MeetingIntelligenceExtractor::split({line(bangla), line(QStringLiteral("x"))}, 12).size(), 1);
    // One character more makes 13, which no longer fits.
    EXPECT_EQ(MeetingIntelligenceExtractor::split({line(bangla), line(QStringLiteral("xx"))}, 12).size(), 2);
}

} // namespace
