/*
 * Pins the exact results of Chunker from its smallest helpers up to whole documents, mostly
 * through tables of cases. Text is cut into sentences or hard-split pieces, refilled into units
 * that fit the token target, and packed into ChunkDraft values with their section, page and line
 * numbers. Further groups cover headings, declaration lines, time stamps and tables, each with its
 * own rule for cutting and counting. Token counts in the expectations are written out by hand, so
 * a change to the estimator moves them as well as a change to the chunker. Bangla text appears
 * throughout because its characters span several code units.
 */
#include "ChunkerTestSupport.h"

#include "Core/Utilities/TextTools.h"
#include "Core/Utilities/TokenEstimator.h"

#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <limits>

namespace {

using Unit = Chunker::Unit;

// Target 600, maximum 800 and overlap 80, all in tokens. In these tests four ASCII characters make
// one token, rounded up: 2400 letters are 600 tokens, 2401 are 601.
const Chunker defaults{600, 800, 80};

QString u8(const char* text) { return QString::fromUtf8(text); }

// Sizes are UTF-16 code units, which equal characters only for ASCII input. They are returned as
// strings so that a mismatch prints as a short list instead of thousands of letters.
QStringList lengthsOf(const QStringList& pieces)
{
    QStringList lengths;
    for (const QString& piece : pieces)
        lengths.append(QString::number(piece.size()));
    return lengths;
}

// The page comes last here but before the line numbers in Unit itself, so unit("a", 1, "S",
// std::nullopt, std::nullopt, 2) is a unit on page 2 without lines. Swapping the two orders would
// still compile, since all three are optional integers.
Unit unit(QString text, int tokens, std::optional<QString> section = std::nullopt,
          std::optional<int> start = std::nullopt, std::optional<int> end = std::nullopt,
          std::optional<int> page = std::nullopt)
{
    return Unit{std::move(text), tokens, std::move(section), page, start, end};
}

// Same argument order as unit(), with the page moved from the end to its place before the lines.
ChunkDraft draft(QString content, int tokens, std::optional<QString> section = std::nullopt,
                 std::optional<int> start = std::nullopt, std::optional<int> end = std::nullopt,
                 std::optional<int> page = std::nullopt)
{
    return ChunkDraft{std::move(content), tokens, std::move(section), page, start, end};
}

// Sentences, Bangla words with conjuncts (ক্ষ, স্কু, র্থী) and vowel signs, each
// ended by the danda.
QString banglaText(int sentences)
{
    // Every repeat holds two danda-ended sentences and a closing space, so the finished text ends
    // in a blank.
    const QString sentence = u8("শিক্ষার্থীরা সকালে স্কুলে যায়। ক্ষমা চাওয়া সহজ নয়। ");
    QString text;
    for (int i = 0; i < sentences; ++i)
        text += sentence;
    return text;
}

// True when every cut between the pieces lies on a character boundary of the
// whole text, and the pieces join back to it.
void expectCutsOnCharacterBoundaries(const QString& text, const QStringList& pieces)
{
    // The join is checked first because the positions below are sums of piece sizes and mean
    // nothing if text was lost or added.
    EXPECT_EQ(pieces.join(QString()), text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Counted in code units, as QTextBoundaryFinder expects. The end of the last piece needs no
    // check of its own, being the end of the text.
    qsizetype position = 0;
    for (const QString& piece : pieces) {
        finder.setPosition(position);
        EXPECT_TRUE(finder.isAtBoundary()) << "a piece starts inside a character at " << position;
        position += piece.size();
    }
}

// --- Sentences and hard splits ---

TEST(ChunkerSentences, CutAfterEveryTerminatorAndKeepIt)
{
    // Blanks after a terminator open the next piece, so nothing is lost and the pieces join back
    // to the input. A repeated terminator forms a piece of its own: "Wow!!" gives "Wow!" and "!".
    // Trimming is left to the callers.
    struct Case {
        QString text;
        QStringList expected;
    };
    const Case cases[] = {
        {"One. Two", {"One.", " Two"}},
        {"Ready? Yes. Go!", {"Ready?", " Yes.", " Go!"}},
        {"line\nnext", {"line\n", "next"}},
        {"a\n\nb", {"a\n", "\n", "b"}},
        {"Wow!!", {"Wow!", "!"}},
        {"no terminator", {"no terminator"}},
        {"", {}},
        {u8("আমি যাব। তুমি?"), {u8("আমি যাব।"), u8(" তুমি?")}},
        // A period carrying a combining mark is another character, no terminator.
        {u8("v1.\u0301x"), {u8("v1.\u0301x")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Chunker::sentences(c.text), c.expected) << c.text.toStdString();
}

TEST(ChunkerHardSplit, CutsPiecesOfTwiceTheLimitInCharactersButAtLeast200)
{
    // The limit is in tokens, the lengths are in characters. A text whose estimate is within the
    // limit stays whole, even above 200 characters; otherwise each piece takes the larger of 2 ×
    // limit and 200. With limit 10 that is 200 instead of 20, so 250 letters give 200 and 50.
    struct Case {
        QString text;
        int limit;
        QStringList lengths;
    };
    const Case cases[] = {
        {"short", 600, {"5"}},
        {QString(400, u'x'), 100, {"400"}},              // an estimate equal to the limit stays whole
        {QString(401, u'x'), 100, {"200", "200", "1"}},  // 101 tokens: pieces of 2 × 100
        {QString(5000, u'a'), 600, {"1200", "1200", "1200", "1200", "200"}},
        {QString(250, u'x'), 10, {"200", "50"}},         // never below 200 characters
        {QString(450, u'x'), 0, {"200", "200", "50"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lengthsOf(Chunker::hardSplit(c.text, c.limit)), c.lengths) << c.text.size() << " / " << c.limit;
}

TEST(ChunkerHardSplit, CountsBanglaCharactersAndNeverCutsInsideOne)
{
    // The counts below rest on Qt treating a conjunct as one character, so the test stops here if
    // it does not.
    ASSERT_EQ(TextTools::graphemeCount(u8("ক্ষ")), 1) << "a conjunct is one character";
    const QString text = banglaText(40);
    const QStringList pieces = Chunker::hardSplit(text, 100);
    // More than three pieces, so that the loop sees several full ones; the last piece may be
    // shorter and is checked apart.
    ASSERT_GT(pieces.size(), 3);
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        EXPECT_EQ(TextTools::graphemeCount(pieces[i]), 200) << "piece " << i;
    EXPECT_LE(TextTools::graphemeCount(pieces.back()), 200);
    expectCutsOnCharacterBoundaries(text, pieces);
}

// --- Oversize splitting ---

TEST(ChunkerSplitOversized, RefillsSentencesAndHardSplitPiecesUpToTheTarget)
{
    struct Case {
        const char* name;
        Chunker chunker;
        Unit input;
        std::vector<Unit> expected;
    };
    // 3196 letters and four blanks are 3200 characters, exactly 800 tokens. The blanks reveal
    // whether a unit that needs no split was trimmed anyway.
    const QString spaced = QStringLiteral("  ") + QString(3196, u'a') + QStringLiteral("  ");
    // Splitting is two steps: sentences too large for the target are hard-split, then neighbours
    // are joined again while they fit. 3201 letters become pieces of 1200, 1200 and 801; the first
    // two refill to 2400 letters or 600 tokens, and the third would exceed the target. Section and
    // page pass to every piece. Line numbers are counted on from the start: "a\nb\nc\nd." holds
    // three line feeds and covers 10 to 13, and the trimmed line feed after it moves the next
    // piece to 14.
    const Case cases[] = {
        {"exactly maxTokens stays as it is, untrimmed", defaults, unit(spaced, 800, "S", 3, 3),
         {unit(spaced, 800, "S", 3, 3)}},
        {"one token more is split", defaults, unit(QString(3201, u'a'), 801),
         {unit(QString(2400, u'a'), 600), unit(QString(801, u'a'), 201)}},
        {"5,000 letters without a terminator", defaults, unit(QString(5000, u'a'), 1250, "Sec", std::nullopt, std::nullopt, 4),
         {unit(QString(2400, u'a'), 600, "Sec", std::nullopt, std::nullopt, 4),
          unit(QString(2400, u'a'), 600, "Sec", std::nullopt, std::nullopt, 4),
          unit(QString(200, u'a'), 50, "Sec", std::nullopt, std::nullopt, 4)}},
        {"sentences trimmed", Chunker{1, 1, 0}, unit("Ready? Yes. Go!", 4),
         {unit("Ready?", 2), unit("Yes.", 1), unit("Go!", 1)}},
        {"pieces take successive line numbers", Chunker{1, 1, 0}, unit("one.\ntwo\nthree", 4, std::nullopt, 5, 7),
         {unit("one.", 1, std::nullopt, 5, 5), unit("two", 1, std::nullopt, 6, 6), unit("three", 2, std::nullopt, 7, 7)}},
        {"a piece of several lines spans them", Chunker{4, 4, 0}, unit("a\nb\nc\nd.\nSecond part", 6, std::nullopt, 10, 14),
         {unit("a\nb\nc\nd.", 2, std::nullopt, 10, 13), unit("Second part", 3, std::nullopt, 14, 14)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.chunker.splitOversized(c.input), c.expected) << c.name;
}

TEST(ChunkerSplitOversized, SplitsBanglaOnCharacterBoundaries)
{
    // With dandas the pieces are whole sentences; without them long runs are
    // hard-split first.
    QString words;
    // No danda, question mark or line feed occurs here, so the whole run is one sentence and only
    // the hard split can divide it.
    for (int i = 0; i < 300; ++i)
        words += u8("শিক্ষার্থীরা স্কুলে ক্ষমা ");
    // The flag tells whether each piece must end with a danda.
    const std::pair<QString, bool> texts[] = {{banglaText(60), true}, {words, false}};
    // A low target of 50 tokens forces many cuts, and overlap 0 leaves no repeated text to account
    // for.
    const Chunker chunker{50, 66, 0};
    for (const auto& [text, sentences] : texts) {
        const std::vector<Unit> units =
            chunker.splitOversized(unit(text, TokenEstimator::estimate(text), u8("Bangla"), 1, 1));
        ASSERT_GT(units.size(), 5u);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        // End of the previous piece in the full text. Pieces are trimmed, so their sizes alone do
        // not add up to positions.
        qsizetype position = 0;
        for (const Unit& piece : units) {
            if (sentences) {
                // U+0964 is the danda. It is the last character because the blank after each
                // sentence is trimmed away.
                EXPECT_TRUE(piece.text.endsWith(QChar(0x0964))) << piece.text.toStdString();
            }
            // The count belongs to the trimmed text, not to the sum of the parts it was refilled
            // from.
            EXPECT_EQ(piece.tokens, TokenEstimator::estimate(piece.text));
            EXPECT_EQ(piece.section, u8("Bangla"));
            // The text repeats itself, so the search starts at the previous end and takes the
            // nearest match; the check of the gap below then shows that nothing but blanks was
            // skipped.
            const qsizetype start = text.indexOf(piece.text, position);
            ASSERT_GE(start, 0) << "each piece is a part of the text, in order";
            finder.setPosition(start);
            EXPECT_TRUE(finder.isAtBoundary());
            finder.setPosition(start + piece.text.size());
            EXPECT_TRUE(finder.isAtBoundary());
            // Only the trimmed blanks lie between the pieces.
            EXPECT_TRUE(text.sliced(position, start - position).trimmed().isEmpty());
            position = start + piece.text.size();
        }
        // Whatever follows the last piece may be blank only, which completes the proof that no
        // word was dropped.
        EXPECT_TRUE(text.sliced(position).trimmed().isEmpty());
    }
}

// --- Paragraph and line units ---

TEST(ChunkerUnits, ParagraphsAreCutAtBlankLinesAndTrimmed)
{
    // Paragraph units carry the given page and section but no line numbers, which later makes
    // pack() join them with an empty line. The line feed inside the second paragraph stays and
    // counts: "Two\nlines." is 10 characters, so 3 tokens.
    const std::vector<Unit> expected = {unit("One.", 1, "S", std::nullopt, std::nullopt, 2),
                                        unit("Two\nlines.", 3, "S", std::nullopt, std::nullopt, 2)};
    EXPECT_EQ(defaults.paragraphUnits(u" One. \n\nTwo\nlines.", 2, u8("S")), expected);
    // Several empty lines in a row part two paragraphs just as one does and leave no empty unit
    // between them.
    EXPECT_EQ(defaults.paragraphUnits(u" One. \n\n\nTwo\nlines.\n", 2, u8("S")), expected);
    EXPECT_TRUE(defaults.paragraphUnits(u" \n\t\n\n  \n", std::nullopt, std::nullopt).empty());
}

TEST(ChunkerUnits, LinesKeepTheirTextAndNumbers)
{
    const std::vector<Unit> expected = {unit("  a ", 1, std::nullopt, 1, 1), unit("b", 1, std::nullopt, 4, 4)};
    EXPECT_EQ(defaults.lineUnits(u"  a \n\n \t\nb\n"), expected);
    EXPECT_TRUE(defaults.lineUnits(u" \n\t").empty());
}

// --- Packing ---

TEST(ChunkerPack, FillsChunksUpToTheTargetWithAnOverlapTail)
{
    struct Case {
        const char* name;
        std::vector<Unit> units;
        int overlap;
        std::vector<ChunkDraft> expected;
    };
    // The token numbers are set freely and have nothing to do with the one-letter texts. A chunk's
    // count is the sum of its units; separators are not counted. In the third case 300 + 200 + 40
    // + 40 is 580 and 400 more would pass 600, so a new chunk starts. Its tail is gathered
    // backwards: d makes 40, c makes 80, b no longer fits, which gives 80 + 400 = 480.
    const Case cases[] = {
        {"300, 300, 300: the last unit is too large for a tail",
         {unit("a", 300), unit("b", 300), unit("c", 300)},
         80,
         {draft("a\n\nb", 600), draft("c", 300)}},
        {"500, 50, 500: the small unit is carried over",
         {unit("a", 500), unit("b", 50), unit("c", 500)},
         80,
         {draft("a\n\nb", 550), draft("b\n\nc", 550)}},
        {"the tail stops at the first unit that does not fit",
         {unit("a", 300), unit("b", 200), unit("c", 40), unit("d", 40), unit("e", 400)},
         80,
         {draft("a\n\nb\n\nc\n\nd", 580), draft("c\n\nd\n\ne", 480)}},
        {"the first unit never belongs to the tail",
         {unit("a", 5), unit("b", 5), unit("c", 595)},
         80,
         {draft("a\n\nb", 10), draft("b\n\nc", 600)}},
        {"a tail and a unit above maxTokens: the tail is given up",
         {unit("a", 500), unit("b", 50), unit("c", 760)},
         80,
         {draft("a\n\nb", 550), draft("c", 760)}},
        {"line units: joined with a line feed, lines of the tail included",
         {unit("a", 300, std::nullopt, 1, 1), unit("b", 50, std::nullopt, 2, 3), unit("c", 300, std::nullopt, 5, 5)},
         80,
         {draft("a\nb", 350, std::nullopt, 1, 3), draft("b\nc", 350, std::nullopt, 2, 5)}},
        {"one unit with lines makes the separator a line feed",
         {unit("a", 1), unit("b", 1, std::nullopt, 7, 9)},
         80,
         {draft("a\nb", 2, std::nullopt, 7, 9)}},
        {"different sections are never packed together",
         {unit("a", 1, "A"), unit("b", 1, "B"), unit("c", 1, "B")},
         80,
         {draft("a", 1, "A"), draft("b\n\nc", 2, "B")}},
        {"an absent and an empty section differ",
         {unit("a", 1), unit("b", 1, "")},
         80,
         {draft("a", 1), draft("b", 1, "")}},
        {"no overlap across a section change",
         {unit("a", 500, "A"), unit("b", 50, "A"), unit("c", 500, "B")},
         80,
         {draft("a\n\nb", 550, "A"), draft("c", 500, "B")}},
        {"overlap 0: no unit in two chunks",
         {unit("a", 500), unit("b", 50), unit("c", 500)},
         0,
         {draft("a\n\nb", 550), draft("c", 500)}},
        {"the page is that of the first unit, tail included",
         {unit("a", 500, std::nullopt, std::nullopt, std::nullopt, 1), unit("b", 50, std::nullopt, std::nullopt, std::nullopt, 1),
          unit("c", 500, std::nullopt, std::nullopt, std::nullopt, 2)},
         80,
         {draft("a\n\nb", 550, std::nullopt, std::nullopt, std::nullopt, 1),
          draft("b\n\nc", 550, std::nullopt, std::nullopt, std::nullopt, 1)}},
        {"no units, no chunk", {}, 80, {}},
    };
    // The overlap comes from the case as an argument, so the 80 held by the chunker itself plays
    // no part here.
    for (const Case& c : cases)
        EXPECT_EQ(defaults.pack(c.units, c.overlap), c.expected) << c.name;
}

// --- Headings, declarations, time stamps ---

TEST(ChunkerHeading, NeedsOneToSixHashesAndASpace)
{
    using Heading = Chunker::Heading;
    // One character made of four code units, which tells a cut by characters from a cut by code
    // units.
    const QString bangla = u8("ক্ষি");
    QString banglaTitle;
    for (int i = 0; i < 100; ++i)
        banglaTitle += bangla;
    struct Case {
        QString line;
        std::optional<Heading> expected;
    };
    // Hashes and blanks are stripped from both ends of the title, while those inside it remain. A
    // line with nothing left after that, such as "### ###", is no heading. Only a space may follow
    // the opening hashes, not a tab, and the title is cut to 80 characters.
    const Case cases[] = {
        {"# A", Heading{1, "A"}},
        {"###### Six", Heading{6, "Six"}},
        {"  ## Indented  ", Heading{2, "Indented"}},
        {"## Title ##", Heading{2, "Title"}},
        {"# # Hash # inside #", Heading{1, "Hash # inside"}},
        {"####### Seven", std::nullopt},
        {"#Word", std::nullopt},
        {"#\tTab", std::nullopt},
        {"#", std::nullopt},
        {"# ", std::nullopt},
        {"### ###", std::nullopt},
        {"text # not", std::nullopt},
        {"# " + QString(100, u'x'), Heading{1, QString(80, u'x')}},
        {"## " + banglaTitle, Heading{2, bangla.repeated(80)}}, // 80 characters, 320 code units
    };
    for (const Case& c : cases)
        EXPECT_EQ(Chunker::heading(c.line), c.expected) << c.line.toStdString();
}

TEST(ChunkerDeclarations, MatchTheDeclarationPattern)
{
    // A declaration must start in the first column, which keeps nested members from opening
    // sections of their own. Known modifiers and attributes may precede the keyword, and the
    // keyword must be a whole word: "functional()" and "classic = 1" fail although they begin like
    // one. A const or let counts only when it holds a function of the accepted shape.
    const std::pair<QString, bool> cases[] = {
        {"func add() {", true},
        {"public static func make() -> Self", true},
        {"export default async function go()", true},
        {"export class A", true},
        {"@MainActor final class Store {", true},
        {"const load = async (id) => {", true},
        {"let handler = (event) => {", true},
        {"fn main() {", true},
        {"impl Foo for Bar {", true},
        {"def run(self):", true},
        {"async def fetch():", true},
        {"namespace app {", true},
        {"type Alias = Int", true},
        {"enum E {", true},
        {u8("@Ünïcode class Foo"), true},        // an attribute of letters beyond ASCII
        {u8("export\u2003class Foo"), true},     // an em space is whitespace too
        {"    func indented()", false},
        {"\tclass Tabbed", false},
        {"", false},
        {"functional()", false},
        {"classic = 1", false},
        {"import Foo", false},
        {"pub fn main()", false},
        {"const x = 5", false},
        {"const f = () => 1", false}, // no word after the parenthesis
        {"// func comment", false},
        {"return class", false},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(Chunker::isDeclarationLine(line), expected) << line.toStdString();
}

TEST(ChunkerDeclarations, TitleIsTheLineBeforeItsBraceCutTo100Characters)
{
    const QString bangla = u8("ক্ষি");
    // Everything from the first brace on is dropped and the ends are trimmed; a line without a
    // brace is kept. The limit includes the keyword: "class " takes 6 characters and leaves 94 for
    // the name, "func " takes 5 and leaves 95 Bangla characters.
    const std::pair<QString, QString> cases[] = {
        {"func add() {", "func add()"},
        {"  class Foo{ }  ", "class Foo"},
        {"def f():", "def f():"},
        {"class " + QString(150, u'N') + " {", "class " + QString(94, u'N')},
        {"func " + bangla.repeated(150) + "() {", "func " + bangla.repeated(95)},
    };
    for (const auto& [line, title] : cases)
        EXPECT_EQ(Chunker::declarationTitle(line), title) << line.toStdString();
}

TEST(ChunkerDeclarations, CodeNeverRepeatsAUnitWhateverTheOverlap)
{
    // Three declarations with the same title are one section; with an overlap the
    // middle one would open the last chunk.
    const Chunker chunker{6, 8, 3};
    const ExtractedText text{{{std::nullopt, "x\ndef f():\n 1\ndef f():\n 2\ndef f():\n 3"}}};
    const std::vector<ChunkDraft> expected = {
        draft("x", 1, std::nullopt, 1, 1),
        draft("def f():\n 1\ndef f():\n 2", 6, "def f():", 2, 5),
        draft("def f():\n 3", 3, "def f():", 6, 7),
    };
    EXPECT_EQ(chunker.chunk(text, DocumentKind::code), expected);
}

TEST(ChunkerTimestamps, FoldLeadingBracketNumbersIntoSeconds)
{
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    // Each number is added to 60 times the result so far: 01:02:03 is (1 × 60 + 2) × 60 + 3 =
    // 3723. A field that is no number adds nothing, so a closed bracket at the start of a line
    // yields a value even when empty. Both steps need a bound: 153722867280912930 × 60 still fits
    // 64 bits, but adding 59 goes past the highest value and is held there.
    const std::pair<QString, std::optional<qint64>> cases[] = {
        {"[01:02:03] Speaker 1: hi", 3723},
        {"[12:34] You: x", 754},
        {"[1:00:00]", 3600},
        {"[]", 0},
        {"[ab] x", 0},
        {"  [00:05] indented", 5},
        {"[00:05]] twice", 5},
        {"[+5]", 5},
        {"[-5]", -5},
        {"[1 :2]", 2},                    // "1 " is no number
        {"[- 5]", 0},
        {u8("[٣:04]"), 4},               // only ASCII digits
        {"[9223372036854775808]", 0},     // beyond 64 bits: no number
        {"[9223372036854775807]", highest},
        {"[9223372036854775807:59]", highest}, // saturates instead of overflowing
        {"[153722867280912930:59:59]", highest},
        {"[-9223372036854775808]", lowest},
        {"[-9223372036854775808:-1]", lowest},
        {"no stamp", std::nullopt},
        {"x [00:05]", std::nullopt},
        {"[00:05 unclosed", std::nullopt},
    };
    for (const auto& [line, seconds] : cases)
        EXPECT_EQ(Chunker::timestampSeconds(line), seconds) << line.toStdString();
}

TEST(ChunkerTimestamps, HugeStampsGroupWithoutOverflow)
{
    // The stamps sit at both ends of the 64-bit range, where a plain subtraction between them
    // would overflow. The unstamped line stays with the stamped line before it.
    const QString text = QStringLiteral("[9223372036854775807:59] far\nunstamped\n[-9223372036854775808] past\n[00:01] soon");
    const std::vector<ChunkDraft> expected = {
        draft("[9223372036854775807:59] far\nunstamped\n[-9223372036854775808] past", 17,
              u8("2562047788015215:30:07–2562047788015215:30:07")),
        draft("[00:01] soon", 3, u8("00:01–00:01")),
    };
    EXPECT_EQ(defaults.meetingChunks(text), expected);
}

// --- Tables ---

TEST(ChunkerTables, LongRowsAreCutButCountWhole)
{
    const std::vector<ChunkDraft> expected = {
        draft("h\n" + QString(4000, u'x'), 2501, u8("Rows 1–1"), 2, 2),
        draft("h\nshort", 3, u8("Rows 2–2"), 3, 3),
    };
    EXPECT_EQ(defaults.tableChunks("h\n" + QString(10000, u'x') + "\nshort"), expected);
}

TEST(ChunkerTables, HeaderOnlyGivesNoChunk)
{
    // Blank lines are not rows, so the header has nothing to be repeated for.
    EXPECT_TRUE(defaults.tableChunks("a,b,c\n\n  \n").empty());
    EXPECT_TRUE(defaults.tableChunks(" \n\t").empty());
}

TEST(ChunkerTables, AHeaderWithinTheTargetIsRepeatedWholeAndCounted)
{
    // The header alone uses up the target, yet every chunk still takes one row. Without that rule
    // no row could ever be placed.
    const QString header(2400, u'h'); // 600 tokens: exactly the target
    const std::vector<ChunkDraft> expected = {
        draft(header + "\na", 601, u8("Rows 1–1"), 2, 2),
        draft(header + "\nb", 601, u8("Rows 2–2"), 3, 3),
    };
    EXPECT_EQ(defaults.tableChunks(header + "\na\nb"), expected);
}

TEST(ChunkerTables, AHeaderAboveTheTargetCountsAsHalfTheTarget)
{
    // Counted in full, this header would leave each row alone in a chunk. As half the target it is
    // 300, and two rows of 1 token each bring the chunk to 302. Its text is repeated whole because
    // it is shorter than 4000 characters.
    const QString header(2401, u'h'); // 601 tokens, shorter than the cut
    const std::vector<ChunkDraft> expected = {draft(header + "\na\nb", 302, u8("Rows 1–2"), 2, 3)};
    EXPECT_EQ(defaults.tableChunks(header + "\na\nb"), expected);
}

TEST(ChunkerTables, AHugeHeaderIsCutSoRowsShareChunks)
{
    // Built past the wanted size and then truncated, so the header is exactly 50000 characters
    // long.
    QString header;
    for (int i = 0; header.size() < 50000; ++i)
        header += QStringLiteral("column_%1,").arg(i, 6, 10, QLatin1Char('0'));
    header.truncate(50000);
    const QString prefix = header.left(4000) + u'\n';

    QString text = header;
    int rows = 0;
    // About one mebibyte of rows, 52429 in all. Their numbers are padded to five digits so that
    // every row costs the same.
    while (text.size() - header.size() < (1 << 20)) {
        text += QStringLiteral("\nrow%1,value,1234").arg(rows % 100000, 5, 10, QLatin1Char('0')); // 20 bytes a row
        ++rows;
    }

    const std::vector<ChunkDraft> chunks = defaults.tableChunks(text);
    ASSERT_FALSE(chunks.empty());
    // A row of 19 characters is 5 tokens. With the header counted as 300, there is room for 300 /
    // 5 = 60 rows a chunk, or about 874 chunks; the bound of 50 rows a chunk leaves some slack.
    EXPECT_LT(chunks.size(), std::size_t(rows / 50));
    int covered = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const ChunkDraft& chunk = chunks[i];
        ASSERT_TRUE(chunk.content.startsWith(prefix)) << "chunk " << i;
        // A missing line number becomes 0, so the comparisons below fail instead of the test
        // throwing.
        const int held = chunk.endLine.value_or(0) - chunk.startLine.value_or(0) + 1;
        // The header itself has no line feed, so there is exactly one before each row held.
        EXPECT_EQ(chunk.content.count(u'\n'), held) << "chunk " << i;
        if (i + 1 < chunks.size()) {
            // The last chunk is exempt, as it takes whatever rows remain.
            EXPECT_GE(held, 50) << "chunk " << i;
        }
        EXPECT_LE(chunk.tokenCount, defaults.targetTokens);
        EXPECT_EQ(chunk.startLine, covered + 2);
        covered += held;
    }
    EXPECT_EQ(covered, rows);
}

TEST(ChunkerTables, CutsCountBanglaCharacters)
{
    const QString bangla = u8("ক্ষি");
    const QString header = u8("নাম,") + bangla.repeated(12500); // far above the target
    const QString row = bangla.repeated(5000);
    const std::vector<ChunkDraft> chunks = defaults.tableChunks(header + u'\n' + row);
    ASSERT_EQ(chunks.size(), 1u);
    // The header is cut to 4000 characters, which here are nearly 16000 code units; a cut by code
    // units would keep only about a quarter of it.
    const QString expectedHeader = u8("নাম,") + bangla.repeated(3997); // "না", "ম", "," and 3997 more
    EXPECT_EQ(chunks[0].content, expectedHeader + u'\n' + bangla.repeated(4000));
    // 300 is half the target for the oversized header, and the row is estimated before its cut.
    EXPECT_EQ(chunks[0].tokenCount, 300 + TokenEstimator::estimate(row));
}

// --- Whole documents ---

TEST(ChunkerChunk, DocumentsWithoutTextGiveNoChunk)
{
    // One input has no pages at all, the other has pages holding nothing but blanks.
    const ExtractedText none{};
    const ExtractedText blank{{{1, " \n\t\n  "}, {std::nullopt, "\n\n\n"}}};
    // Runs through the enum's own table of cases, so a kind added there is tested without a change
    // here.
    for (const auto& [kind, raw] : RawEnumTraits<DocumentKind>::cases) {
        EXPECT_TRUE(defaults.chunk(none, kind).empty()) << raw;
        EXPECT_TRUE(defaults.chunk(blank, kind).empty()) << raw;
    }
}

TEST(ChunkerChunk, ProsePagesKeepTheirNumbers)
{
    const ExtractedText text{{{1, "First."}, {3, "Third.\n\nMore."}}};
    // Paragraphs of different pages share a chunk, which carries the page of its first unit. Each
    // of the three is 2 tokens, which makes 6.
    const std::vector<ChunkDraft> expected = {draft("First.\n\nThird.\n\nMore.", 6, std::nullopt, std::nullopt,
                                                    std::nullopt, 1)};
    EXPECT_EQ(defaults.chunk(text, DocumentKind::pdf), expected);
    EXPECT_EQ(defaults.chunk(text, DocumentKind::richText), expected);
}

} // namespace
