#include "AssistantFixtures.h"
#include "ContextFixtures.h"

#include "Intelligence/ContextBuilder/PromptBuilder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace ContextFixtures;

namespace {

QString repeated(const QString& text, int count) { return text.repeated(count); }

// One Bangla letter with its vowel sign: one character, two UTF-16 units.
const QString ka = QStringLiteral("কা");

const QString omitted = QStringLiteral("[…earlier conversation omitted]");
const QString knowledgeHeader = QStringLiteral("PROJECT KNOWLEDGE (retrieved for this statement; cite as [S#]):");
const QString graphHeader =
    QStringLiteral("KNOWLEDGE GRAPH (auto-extracted; treat as unconfirmed unless marked approved):");

TEST(ContextBlock, smallMeetingIsWordForWord)
{
    EXPECT_EQ(defaultBuilder().contextBlock(smallMeeting()), QString::fromUtf8(AssistantFixtures::smallMeetingContext));
}

TEST(ContextBlock, missingPartsAreNamed)
{
    AssistContext context;
    context.selected = remote(QStringLiteral("X"), QStringLiteral("Hello?"));
    const QString expected = QStringLiteral(
        "MEETING LANGUAGE: English\n\n"
        "PROJECT: (none selected)\n\n"
        "RECENT TRANSCRIPT (other participants only; oldest first; >>> marks the selected statement):\n\n\n"
        "PROJECT KNOWLEDGE: (none retrieved — do not claim project-specific facts)\n\n"
        "SELECTED STATEMENT:\nHello?");
    EXPECT_EQ(defaultBuilder().contextBlock(context), expected);

    // Knowledge that holds nothing is no knowledge.
    context.knowledge = RetrievedContext{{}, {}, QStringLiteral("the cache"), {QStringLiteral("No semantic hits.")}};
    EXPECT_EQ(defaultBuilder().contextBlock(context), expected);
}

TEST(ContextBlock, meetingLanguageLeadsTheBlock)
{
    AssistContext context = smallMeeting();
    context.language = MeetingLanguage::bangla;
    EXPECT_TRUE(defaultBuilder().contextBlock(context).startsWith(QStringLiteral("MEETING LANGUAGE: Bangla\n\nPROJECT: ")));
    context.language = MeetingLanguage::english;
    EXPECT_TRUE(defaultBuilder().contextBlock(context).startsWith(QStringLiteral("MEETING LANGUAGE: English\n\nPROJECT: ")));
}

TEST(ContextBlock, factsAloneMakeAKnowledgeSection)
{
    AssistContext context = smallMeeting();
    context.knowledge->sources.clear();
    const QString block = defaultBuilder().contextBlock(context);
    EXPECT_TRUE(block.contains(knowledgeHeader + QStringLiteral("\n\n") + graphHeader
                               + QStringLiteral("\n\n- Checkout USES_TECHNOLOGY Redis (approved · Architecture.pdf)")));
    EXPECT_FALSE(block.contains(QStringLiteral("none retrieved")));
}

TEST(ContextBlock, statementNotInTranscriptIsStillGiven)
{
    AssistContext context = smallMeeting();
    context.selected = remote(QStringLiteral("GONE"), QStringLiteral("Is the cache warm?"));
    const QString block = defaultBuilder().contextBlock(context);
    EXPECT_TRUE(block.contains(QStringLiteral("Speaker 2: Good.\n\nPROJECT KNOWLEDGE")));
    EXPECT_FALSE(block.contains(QStringLiteral("\n>>> ")));
    EXPECT_TRUE(block.endsWith(QStringLiteral("\n\nSELECTED STATEMENT:\nIs the cache warm?")));
}

// ---- project section

struct ProjectCase {
    const char* name;
    Project project;
    QString expected;
};

void PrintTo(const ProjectCase& c, std::ostream* out) { *out << c.name; }

Project project(const QString& name, std::optional<QString> client = std::nullopt, const QString& description = {},
                const QString& instructions = {})
{
    Project result;
    result.name = name;
    result.clientName = client;
    result.description = description;
    result.instructions = instructions;
    return result;
}

class ProjectSection : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectSection, isWrittenWithinItsBudget)
{
    EXPECT_EQ(defaultBuilder().projectBlock(GetParam().project), GetParam().expected);
}

// "PROJECT: " is 9 characters, so a name of 2991 makes a section of exactly 3000.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectSection,
    ::testing::Values(
        ProjectCase{"nameOnly", project(QStringLiteral("Orders")), QStringLiteral("PROJECT: Orders")},
        ProjectCase{"emptyClientIsStillListed", project(QStringLiteral("Orders"), QString()),
                    QStringLiteral("PROJECT: Orders\nClient: ")},
        ProjectCase{"descriptionWithoutInstructions",
                    project(QStringLiteral("Orders"), std::nullopt, QStringLiteral("Shop backend.")),
                    QStringLiteral("PROJECT: Orders\nDescription: Shop backend.")},
        ProjectCase{"instructionsWithoutDescription",
                    project(QStringLiteral("Orders"), std::nullopt, QString(), QStringLiteral("Be brief.")),
                    QStringLiteral("PROJECT: Orders\nProject instructions:\nBe brief.")},
        ProjectCase{"exactly3000IsWhole", project(repeated(QStringLiteral("x"), 2991)),
                    QStringLiteral("PROJECT: ") + repeated(QStringLiteral("x"), 2991)},
        ProjectCase{"3001IsCut", project(repeated(QStringLiteral("x"), 2992)),
                    QStringLiteral("PROJECT: ") + repeated(QStringLiteral("x"), 2991) + QStringLiteral("\n[…truncated]")},
        ProjectCase{"banglaIsCountedInCharacters", project(repeated(ka, 2992)),
                    QStringLiteral("PROJECT: ") + repeated(ka, 2991) + QStringLiteral("\n[…truncated]")},
        // 3190 characters as written, exactly 3000 once the password is redacted.
        ProjectCase{"countedAfterRedaction",
                    project(QStringLiteral("Orders"), std::nullopt,
                            repeated(QStringLiteral("a"), 2951) + QStringLiteral(" password=")
                                + repeated(QStringLiteral("z"), 200)),
                    QStringLiteral("PROJECT: Orders\nDescription: ") + repeated(QStringLiteral("a"), 2951)
                        + QStringLiteral(" password=[REDACTED]")}));

// ---- transcript lines

struct TranscriptCase {
    const char* name;
    int budget;
    std::vector<TranscriptLine> lines;
    TranscriptLine selected;
    QString expected;
};

void PrintTo(const TranscriptCase& c, std::ostream* out) { *out << c.name; }

// Remote lines "L1" … "Ln" saying "line 1" … "line n".
std::vector<TranscriptLine> numbered(int count)
{
    std::vector<TranscriptLine> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back(remote(QStringLiteral("L%1").arg(i), QStringLiteral("line %1").arg(i)));
    return lines;
}

QString numberedEntries(int from, int to)
{
    QStringList entries;
    for (int i = from; i <= to; ++i)
        entries << QStringLiteral("Speaker: line %1").arg(i);
    return entries.join(u'\n');
}

// Three lines of 10 characters each as entries; the selected newest one is 14
// with its marker. Taking a line costs its length plus one for the line break.
const std::vector<TranscriptLine> abc{remote(QStringLiteral("A"), QStringLiteral("a")),
                                      remote(QStringLiteral("B"), QStringLiteral("b")),
                                      remote(QStringLiteral("C"), QStringLiteral("c"))};

const std::vector<TranscriptLine> banglaPair{remote(QStringLiteral("B1"), repeated(ka, 20)),
                                             remote(QStringLiteral("B2"), repeated(ka, 20))};

class TranscriptLines : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(TranscriptLines, keepTheNewestWithinTheBudget)
{
    const TranscriptCase& c = GetParam();
    AssistContext context;
    context.transcript = c.lines;
    context.selected = c.selected;
    PromptBuilder builder = defaultBuilder();
    builder.transcriptBudgetChars = c.budget;
    EXPECT_EQ(builder.transcriptBlock(context), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptLines,
    ::testing::Values(
        TranscriptCase{"noLines", 6000, {}, remote(QStringLiteral("X"), QStringLiteral("x")), QString()},
        TranscriptCase{"selectedTenthOfTwenty", 6000, numbered(20), numbered(20)[9],
                       numberedEntries(1, 9) + QStringLiteral("\n>>> Speaker: line 10")},
        TranscriptCase{"selectedNotInTranscript", 6000, numbered(3), remote(QStringLiteral("L9"), QStringLiteral("x")),
                       numberedEntries(1, 3)},
        TranscriptCase{"selectedNotInTranscriptKeepsTheNewest", 20, numbered(3),
                       remote(QStringLiteral("L9"), QStringLiteral("x")),
                       omitted + QStringLiteral("\nSpeaker: line 3")},
        TranscriptCase{"everyCandidateFits", 36, abc, abc[2],
                       QStringLiteral("Speaker: a\nSpeaker: b\n>>> Speaker: c")},
        TranscriptCase{"oneCharacterShort", 35, abc, abc[2],
                       omitted + QStringLiteral("\nSpeaker: b\n>>> Speaker: c")},
        TranscriptCase{"fitsExactly", 25, abc, abc[2], omitted + QStringLiteral("\nSpeaker: b\n>>> Speaker: c")},
        TranscriptCase{"onlyTheSelected", 24, abc, abc[2], omitted + QStringLiteral("\n>>> Speaker: c")},
        TranscriptCase{"selectedLongerThanBudgetIsStillTaken", 1000,
                       {remote(QStringLiteral("O"), QStringLiteral("Hello.")),
                        remote(QStringLiteral("S"), repeated(ka, 1200))},
                       remote(QStringLiteral("S"), repeated(ka, 1200)),
                       omitted + QStringLiteral("\n>>> Speaker: ") + repeated(ka, 1200)},
        TranscriptCase{"onlyLineLongerThanBudgetHasNoMarker", 1000, {remote(QStringLiteral("S"), repeated(ka, 1200))},
                       remote(QStringLiteral("S"), repeated(ka, 1200)),
                       QStringLiteral(">>> Speaker: ") + repeated(ka, 1200)},
        // 33 + 1 + 29 characters; in UTF-16 units the older line would not fit.
        TranscriptCase{"banglaIsCountedInCharacters", 63, banglaPair, banglaPair[1],
                       QStringLiteral("Speaker: ") + repeated(ka, 20) + QStringLiteral("\n>>> Speaker: ")
                           + repeated(ka, 20)},
        // The selected entry is 32 characters once redacted (222 as spoken), so the
        // older line still fits: lines are measured as they are sent.
        TranscriptCase{"measuredAfterRedaction", 43,
                       {remote(QStringLiteral("A"), QStringLiteral("a")),
                        remote(QStringLiteral("P"), QStringLiteral("password=") + repeated(QStringLiteral("z"), 200))},
                       remote(QStringLiteral("P"), QStringLiteral("password=") + repeated(QStringLiteral("z"), 200)),
                       QStringLiteral("Speaker: a\n>>> Speaker: password=[REDACTED]")},
        TranscriptCase{"speakerLabels", 6000,
                       {mine(QStringLiteral("1"), QStringLiteral("Me.")), remote(QStringLiteral("2"), QStringLiteral("Unnumbered.")),
                        remote(QStringLiteral("3"), QStringLiteral("First."), 0),
                        remote(QStringLiteral("4"), QStringLiteral("Third."), 2)},
                       remote(QStringLiteral("4"), QStringLiteral("Third."), 2),
                       QStringLiteral("You: Me.\nSpeaker: Unnumbered.\nSpeaker 1: First.\n>>> Speaker 3: Third.")}));

// ---- knowledge

struct KnowledgeCase {
    const char* name;
    PromptBuilder builder;
    RetrievedContext knowledge;
    QString expected;
};

void PrintTo(const KnowledgeCase& c, std::ostream* out) { *out << c.name; }

PromptBuilder withKnowledgeBudget(int budget)
{
    PromptBuilder builder = defaultBuilder();
    builder.knowledgeBudgetChars = budget;
    return builder;
}

// Each heading "[Sn] n.md — document" is 20 characters.
RetrievedContext documents(const QStringList& contents)
{
    RetrievedContext knowledge;
    for (int i = 0; i < contents.size(); ++i)
        knowledge.sources.push_back(source(i + 1, QStringLiteral("%1.md").arg(i + 1), DocumentKind::markdown, contents[i]));
    return knowledge;
}

QString piece(int number, const QString& excerpt)
{
    return QStringLiteral("[S%1] %1.md — document\n").arg(number) + excerpt;
}

std::vector<GraphFact> facts(int count)
{
    std::vector<GraphFact> result;
    for (int i = 1; i <= count; ++i)
        result.push_back(GraphFact{QStringLiteral("M%1").arg(i), QStringLiteral("USES"), QStringLiteral("T%1").arg(i),
                                   QStringLiteral("auto"), std::nullopt});
    return result;
}

QString factLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("- M%1 USES T%1 (auto)").arg(i);
    return lines.join(QStringLiteral("\n\n"));
}

RetrievedContext withFacts(RetrievedContext knowledge, int count)
{
    knowledge.facts = facts(count);
    return knowledge;
}

const QString hundred = repeated(QStringLiteral("x"), 100);

class KnowledgeSection : public ::testing::TestWithParam<KnowledgeCase> {};

TEST_P(KnowledgeSection, fitsItsBudget)
{
    EXPECT_EQ(GetParam().builder.knowledgeBlock(GetParam().knowledge), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnowledgeSection,
    ::testing::Values(
        // Two sources use 2 × (20 + 100) = 240 characters of 390: 150 remain.
        KnowledgeCase{"thirdSourceLeftOutWith150Left", withKnowledgeBudget(390),
                      documents({hundred, hundred, repeated(QStringLiteral("y"), 300)}),
                      knowledgeHeader + QStringLiteral("\n\n") + piece(1, hundred) + QStringLiteral("\n\n")
                          + piece(2, hundred)},
        KnowledgeCase{"thirdSourceCutToWhatRemains", withKnowledgeBudget(441),
                      documents({hundred, hundred, repeated(QStringLiteral("y"), 300)}),
                      knowledgeHeader + QStringLiteral("\n\n") + piece(1, hundred) + QStringLiteral("\n\n")
                          + piece(2, hundred) + QStringLiteral("\n\n") + piece(3, repeated(QStringLiteral("y"), 201))},
        KnowledgeCase{"excerptCutToPerSourceLimit", defaultBuilder(), documents({repeated(QStringLiteral("z"), 1500)}),
                      knowledgeHeader + QStringLiteral("\n\n") + piece(1, repeated(QStringLiteral("z"), 1200))},
        KnowledgeCase{"banglaExcerptCutInCharacters", defaultBuilder(), documents({repeated(ka, 1500)}),
                      knowledgeHeader + QStringLiteral("\n\n") + piece(1, repeated(ka, 1200))},
        // Redacted before the cut: a cut first would send the key's first half.
        KnowledgeCase{"excerptRedactedBeforeTheCut", defaultBuilder(),
                      documents({repeated(QStringLiteral("x"), 1190) + QStringLiteral(" AKIAIOSFODNN7EXAMPLE rest")}),
                      knowledgeHeader + QStringLiteral("\n\n")
                          + piece(1, repeated(QStringLiteral("x"), 1190) + QStringLiteral(" [REDACTED"))},
        KnowledgeCase{"shortContentIsWhole", defaultBuilder(), documents({QStringLiteral("Short.")}),
                      knowledgeHeader + QStringLiteral("\n\n") + piece(1, QStringLiteral("Short."))},
        KnowledgeCase{"noRoomLeavesTheHeaderAlone", withKnowledgeBudget(200), documents({hundred}), knowledgeHeader},
        KnowledgeCase{"noRoomStillListsFacts", withKnowledgeBudget(200), withFacts(documents({hundred}), 2),
                      knowledgeHeader + QStringLiteral("\n\n") + graphHeader + QStringLiteral("\n\n") + factLines(2)},
        KnowledgeCase{"twelveOfFifteenFacts", defaultBuilder(), withFacts({}, 15),
                      knowledgeHeader + QStringLiteral("\n\n") + graphHeader + QStringLiteral("\n\n") + factLines(12)}));

struct KindCase {
    DocumentKind kind;
    const char* label;
};

TEST(KnowledgeSection, headingsNameTheKindOfDocument)
{
    const KindCase cases[] = {
        {DocumentKind::markdown, "document"}, {DocumentKind::text, "document"}, {DocumentKind::pdf, "document"},
        {DocumentKind::richText, "document"}, {DocumentKind::code, "code"},     {DocumentKind::table, "document"},
        {DocumentKind::data, "document"},     {DocumentKind::meeting, "meeting"}, {DocumentKind::record, "approved record"},
    };
    for (const KindCase& c : cases) {
        RetrievedContext knowledge;
        knowledge.sources.push_back(source(1, QStringLiteral("Doc"), c.kind, QStringLiteral("Body.")));
        EXPECT_EQ(defaultBuilder().knowledgeBlock(knowledge),
                  knowledgeHeader + QStringLiteral("\n\n[S1] Doc — ") + QString::fromUtf8(c.label)
                      + QStringLiteral("\nBody."))
            << toRaw(c.kind).toStdString();
    }
}

// ---- what is redacted and what is not

const QString openAIKey = QStringLiteral("sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8t");

TEST(ContextBlock, userMaterialArrivesRedacted)
{
    AssistContext context = smallMeeting();
    context.project->description = QStringLiteral("Staging password=hunter2now");
    context.transcript[1].text = QStringLiteral("My key is ") + openAIKey;
    context.knowledge->sources[1].hit.content = QStringLiteral("aws AKIAIOSFODNN7EXAMPLE in the vault");
    context.transcript[2].text = QStringLiteral("Use ghp_") + repeated(QStringLiteral("Z"), 36) + QStringLiteral(" for CI?");
    context.selected = context.transcript[2];

    const QString block = defaultBuilder().contextBlock(context);
    EXPECT_TRUE(block.contains(QStringLiteral("\nDescription: Staging password=[REDACTED]\n")));
    EXPECT_TRUE(block.contains(QStringLiteral("\nYou: My key is [REDACTED]\n")));
    EXPECT_TRUE(block.contains(QStringLiteral("— meeting, 2025-03-07\naws [REDACTED] in the vault\n")));
    EXPECT_TRUE(block.contains(QStringLiteral("\n>>> Speaker 2: Use [REDACTED] for CI?\n")));
    EXPECT_TRUE(block.endsWith(QStringLiteral("SELECTED STATEMENT:\nUse [REDACTED] for CI?")));
    for (const QString& secret : {QStringLiteral("hunter2now"), openAIKey, QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                                  QStringLiteral("ghp_ZZZ")})
        EXPECT_FALSE(block.contains(secret)) << secret.toStdString();
}

TEST(ContextBlock, labelsHeadingsAndFactsArriveAsTheyAre)
{
    // Texts that look like secrets to the redactor, placed where nothing is redacted.
    AssistContext context = smallMeeting();
    context.knowledge->sources[0].hit.documentName = QStringLiteral("api_key=cart.ts");
    context.knowledge->facts[1].target = QStringLiteral("password=Pricing");

    const QString block = defaultBuilder().contextBlock(context);
    EXPECT_TRUE(block.contains(QStringLiteral("\n\n[S1] api_key=cart.ts · lines 10–24 — code\n")));
    EXPECT_TRUE(block.contains(QStringLiteral("\n\n- Checkout DEPENDS_ON password=Pricing (proposed)\n\n")));
    EXPECT_TRUE(block.contains(QStringLiteral("\nSpeaker: Morning, everyone.\nYou: Hi, I'm here.\n>>> Speaker 2: ")));
}

} // namespace
