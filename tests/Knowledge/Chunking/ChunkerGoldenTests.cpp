// Each file golden/<name>.chunks.json names an input file beside it, the
// document kind, the chunker's sizes and the chunk drafts expected, written by
// hand; golden/README.md describes the format. The tests only read them.
#include "ChunkerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <set>

namespace {

QDir goldenDirectory() { return QDir(QStringLiteral(BRENNOVALE_GOLDEN_DIR)); }

// Sorted by file name, so the test cases keep the same order from run to run. The suffix is cut by
// its own length: "two-pages.chunks.json" gives "two-pages", and readGolden appends it again.
std::vector<std::string> goldenNames()
{
    std::vector<std::string> names;
    const QStringList files =
        goldenDirectory().entryList({QStringLiteral("*.chunks.json")}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        names.push_back(file.chopped(int(qstrlen(".chunks.json"))).toStdString());
    return names;
}

// One case in memory: the chunker, the kind and text passed to its chunk call, and the drafts that
// call must return.
struct Golden {
    Chunker chunker;
    DocumentKind kind = DocumentKind::text;
    ExtractedText text;
    std::vector<ChunkDraft> expected;
};

// Fails the current test on any key it does not know, so a typo in a
// hand-edited file cannot pass unnoticed.
void expectOnlyKeys(const QJsonObject& object, std::set<QString> allowed, const QString& where)
{
    for (const QString& key : object.keys())
        EXPECT_TRUE(allowed.count(key)) << "unknown key \"" << key.toStdString() << "\" in " << where.toStdString();
}

// A key absent from its object reads as undefined and becomes nullopt, so "no page" stays distinct
// from page 0.
std::optional<int> optionalInt(const QJsonValue& value)
{
    return value.isUndefined() ? std::nullopt : std::optional<int>(value.toInt());
}

// Problems are recorded as non-fatal failures, because GoogleTest's ASSERT macros cannot be used
// in a function that returns a value. Reading therefore goes on after a bad field, and the caller
// must check HasFailure() before it uses the result.
Golden readGolden(const std::string& name)
{
    Golden golden;
    QFile file(goldenDirectory().filePath(QString::fromStdString(name) + QStringLiteral(".chunks.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << file.fileName().toStdString();
        return golden;
    }
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    expectOnlyKeys(root, {"input", "kind", "chunker", "pages", "chunks"}, QStringLiteral("the file"));

    const QJsonObject sizes = root[u"chunker"].toObject();
    expectOnlyKeys(sizes, {"targetTokens", "maxTokens", "overlapTokens"}, QStringLiteral("chunker"));
    // A missing or non-numeric size becomes -1, which the range checks below reject. For example,
    // without maxTokens a target of 100 fails the test 100 <= -1.
    golden.chunker = Chunker{sizes[u"targetTokens"].toInt(-1), sizes[u"maxTokens"].toInt(-1),
                             sizes[u"overlapTokens"].toInt(-1)};
    EXPECT_GE(golden.chunker.targetTokens, 1);
    EXPECT_LE(golden.chunker.targetTokens, golden.chunker.maxTokens);
    EXPECT_GE(golden.chunker.overlapTokens, 0);

    const std::optional<DocumentKind> kind = fromRaw<DocumentKind>(root[u"kind"].toString());
    EXPECT_TRUE(kind.has_value()) << "unknown kind";
    // The fallback only lets reading continue; the failure recorded above already stops the test
    // before it chunks anything.
    golden.kind = kind.value_or(DocumentKind::text);

    QFile input(goldenDirectory().filePath(root[u"input"].toString()));
    EXPECT_TRUE(input.open(QIODevice::ReadOnly)) << "cannot open " << input.fileName().toStdString();
    QString text = QString::fromUtf8(input.readAll());
    // Only one line feed goes, so an input ending in a blank line keeps the other: "a\n\n" becomes
    // "a\n".
    if (text.endsWith(u'\n')) // the line feed that ends the file's last line
        text.chop(1);
    // The separator takes in the line feeds on both sides of the form feed, so "one\n\f\ntwo"
    // gives the pages "one" and "two" with no stray line ends. Without "pages" the whole input is
    // a single page with no number.
    if (root.contains(u"pages")) {
        // Pages are separated by a line holding a form feed alone.
        const QStringList pages = text.split(QStringLiteral("\n\f\n"));
        const QJsonArray numbers = root[u"pages"].toArray();
        EXPECT_EQ(pages.size(), numbers.size()) << "pages in the input and page numbers differ";
        // A mismatch in the counts does not end the function, so the loop stops at the shorter
        // list to stay within both.
        for (qsizetype i = 0; i < std::min(pages.size(), numbers.size()); ++i)
            golden.text.pages.push_back({optionalInt(numbers[i]), pages[i]});
    } else {
        golden.text.pages.push_back({std::nullopt, text});
    }

    int index = 0;
    for (const QJsonValue& value : root[u"chunks"].toArray()) {
        const QJsonObject chunk = value.toObject();
        // Chunks are numbered from 0 in the message, so "chunk 2" is the third in the file.
        expectOnlyKeys(chunk, {"content", "tokens", "section", "page", "lines"},
                       QStringLiteral("chunk %1").arg(index++));
        ChunkDraft draft;
        draft.content = chunk[u"content"].toString();
        draft.tokenCount = chunk[u"tokens"].toInt(-1);
        // An absent section stays nullopt, which differs from a section whose title is empty.
        if (chunk.contains(u"section"))
            draft.sectionTitle = chunk[u"section"].toString();
        draft.pageNumber = optionalInt(chunk[u"page"]);
        if (chunk.contains(u"lines")) {
            const QJsonArray lines = chunk[u"lines"].toArray();
            EXPECT_EQ(lines.size(), 2) << "lines are [start, end]";
            // QJsonArray::at() gives an undefined value past the end, so a short array reads as 0
            // here after the size check has reported it.
            draft.startLine = lines.at(0).toInt();
            draft.endLine = lines.at(1).toInt();
        }
        golden.expected.push_back(std::move(draft));
    }
    return golden;
}

class ChunkerGolden : public testing::TestWithParam<std::string> {};

TEST_P(ChunkerGolden, GivesTheExpectedDrafts)
{
    const Golden golden = readGolden(GetParam());
    // Stops on whatever readGolden recorded, so a malformed golden file is reported as such and
    // not as a chunker mismatch.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(golden.chunker.chunk(golden.text, golden.kind), golden.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ChunkerGolden, testing::ValuesIn(goldenNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "two-pages" becomes "two_pages". File names that differ
                             // only in "-" against "_" would collide.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Gathers the kinds named by the golden files and requires each kind listed below at least once.
// The list is kept by hand: a new DocumentKind is demanded here only once it is added.
TEST(ChunkerGoldenFiles, CoverEveryRoute)
{
    std::set<DocumentKind> kinds;
    for (const std::string& name : goldenNames()) {
        QFile file(goldenDirectory().filePath(QString::fromStdString(name) + QStringLiteral(".chunks.json")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        // An unknown kind is passed over here, since readGolden reports it in that file's own
        // test.
        if (const auto kind = fromRaw<DocumentKind>(root[u"kind"].toString()))
            kinds.insert(*kind);
    }
    for (DocumentKind kind : {DocumentKind::markdown, DocumentKind::record, DocumentKind::text, DocumentKind::pdf,
                              DocumentKind::code, DocumentKind::data, DocumentKind::table, DocumentKind::meeting})
        EXPECT_TRUE(kinds.count(kind)) << "no golden file of kind " << toRaw(kind).toStdString();
}

} // namespace
