// What the knowledge tab, its rows and the inspector write, decided without pixels.
#include "Features/Knowledge/KnowledgeViewText.h"
#include "support/QtPrinters.h"

#include <QMimeData>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Look = KnowledgeViewText::StatusLook;

namespace {

// Sets only what most tests share. Size, hash, error and embedded count keep their defaults until
// a test assigns them.
KnowledgeDocument documentOf(DocumentKind kind, IndexingStatus status, qint64 chunks = 0)
{
    KnowledgeDocument document;
    document.id = u"ID"_s;
    document.name = u"design.md"_s;
    document.sourceURI = u"/srv/docs/design.md"_s;
    document.kind = kind;
    document.status = status;
    document.chunkCount = chunks;
    return document;
}

// The file name is cut off first, then the home folder is shortened: /home/al/docs/plan.md becomes
// /home/al/docs and then ~/docs. The match must end at a path separator, or /home/alice would turn
// into ~ice.
TEST(KnowledgeViewText, FolderTextReplacesOnlyALeadingWholeHomeFolder)
{
    struct Case {
        QString home;
        QString source;
        QString folder;
    };
    // The last rows cover the edges: a home folder with a trailing slash works like one without, a
    // file in the root keeps "/", and a home folder of "/" shortens nothing.
    const Case cases[] = {
        {u"/home/al"_s, u"/home/al/docs/plan.md"_s, u"~/docs"_s},
        {u"/home/al"_s, u"/home/al/plan.md"_s, u"~"_s},
        // Another user's folder that merely starts with the same letters.
        {u"/home/al"_s, u"/home/alice/docs/plan.md"_s, u"/home/alice/docs"_s},
        // The home path again further in stays as it is.
        {u"/home/al"_s, u"/srv/home/al/plan.md"_s, u"/srv/home/al"_s},
        {u"/home/al"_s, u"/home/al/x/home/al/plan.md"_s, u"~/x/home/al"_s},
        {u"/home/al/"_s, u"/home/al/docs/plan.md"_s, u"~/docs"_s},
        {u"/home/al"_s, u"/plan.md"_s, u"/"_s},
        {u"/"_s, u"/srv/plan.md"_s, u"/srv"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnowledgeViewText::folderText(c.source, c.home), c.folder) << c.source.toStdString();
}

// 1,500,000 bytes must read as 1.5, which holds only when a megabyte is a million bytes; dividing
// by 1024 twice would give about 1.43. Both decimal separators pass, since the number may follow
// the locale.
TEST(KnowledgeViewText, DetailLineIsTheDecimalSizeAndTheFolder)
{
    KnowledgeDocument document = documentOf(DocumentKind::markdown, IndexingStatus::indexed);
    document.sizeBytes = 1'500'000;
    document.sourceURI = u"/home/al/notes/design.md"_s;
    const QString line = KnowledgeViewText::detailLine(document, u"/home/al"_s);
    EXPECT_TRUE(line.endsWith(u" · ~/notes"_s)) << line.toStdString();
    EXPECT_TRUE(line.startsWith(u"1.5"_s) || line.startsWith(u"1,5"_s)) << line.toStdString(); // decimal megabytes
}

TEST(KnowledgeViewText, StatusLookFollowsTheStatusAndUsesProgressOnlyWhileIndexing)
{
    struct Case {
        IndexingStatus status;
        std::optional<double> progress;
        Look::Kind kind;
        QString text;
        QString symbol;
        Look::Tint tint;
    };
    // The pending and indexed rows carry a progress value on purpose, to show that a leftover one
    // is ignored. While indexing, the value decides between a spinner, when there is none, and a
    // bar.
    const Case cases[] = {
        {IndexingStatus::pending, 0.5, Look::Kind::text, u"Waiting"_s, {}, Look::Tint::secondary},
        {IndexingStatus::indexing, std::nullopt, Look::Kind::spinner, {}, {}, Look::Tint::secondary},
        {IndexingStatus::indexing, 0.4, Look::Kind::progressBar, {}, {}, Look::Tint::secondary},
        {IndexingStatus::indexed, 0.4, Look::Kind::label, u"12"_s, u"checkmark.circle.fill"_s, Look::Tint::green},
        {IndexingStatus::keywordOnly, std::nullopt, Look::Kind::label, u"Keyword only"_s, u"exclamationmark.circle"_s,
         Look::Tint::orange},
        {IndexingStatus::failed, std::nullopt, Look::Kind::label, u"Failed"_s, u"xmark.octagon.fill"_s, Look::Tint::red},
        {IndexingStatus::missing, std::nullopt, Look::Kind::label, u"Missing"_s, u"questionmark.folder"_s,
         Look::Tint::secondary},
    };
    for (const Case& c : cases) {
        // Every case has 12 chunks, which is where the text "12" of the indexed row comes from.
        const Look look = KnowledgeViewText::statusLook(documentOf(DocumentKind::text, c.status, 12), c.progress);
        // Names the status in each failure below, since the cases share the same four checks.
        SCOPED_TRACE(toRaw(c.status).toStdString());
        EXPECT_EQ(look.kind, c.kind);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.tint, c.tint);
    }
    // The table doesn't compare fractions or tooltips, so these two are checked separately.
    const Look bar = KnowledgeViewText::statusLook(documentOf(DocumentKind::text, IndexingStatus::indexing), 0.4);
    EXPECT_DOUBLE_EQ(bar.fraction, 0.4);
    const Look indexed = KnowledgeViewText::statusLook(documentOf(DocumentKind::text, IndexingStatus::indexed, 12), {});
    EXPECT_EQ(indexed.tooltip, u"Indexed · 12 chunks"_s);
}

// The message decides, not the status: a failed document without one still shows its source.
TEST(KnowledgeViewText, RowTooltipIsTheErrorElseTheSource)
{
    KnowledgeDocument document = documentOf(DocumentKind::pdf, IndexingStatus::failed);
    EXPECT_EQ(KnowledgeViewText::rowTooltip(document), u"/srv/docs/design.md"_s);
    document.errorMessage = u"The PDF is locked."_s;
    EXPECT_EQ(KnowledgeViewText::rowTooltip(document), u"The PDF is locked."_s);
}

TEST(KnowledgeViewText, HeaderAndStatusLines)
{
    EXPECT_EQ(KnowledgeViewText::headerCounts(0, 57), u"0 files · 57 chunks"_s);
    EXPECT_EQ(KnowledgeViewText::headerCounts(1234, 123456), u"1234 files · 123456 chunks"_s); // no grouping

    // The first number counts every meeting whatever its status, here 3. The second counts those
    // pending or indexing, here 2. The pending markdown file belongs to neither.
    std::vector<KnowledgeDocument> documents{documentOf(DocumentKind::meeting, IndexingStatus::indexed),
                                             documentOf(DocumentKind::meeting, IndexingStatus::pending),
                                             documentOf(DocumentKind::meeting, IndexingStatus::indexing),
                                             documentOf(DocumentKind::markdown, IndexingStatus::pending)};
    EXPECT_EQ(KnowledgeViewText::pastMeetingsLine(documents), u"Past meetings: 3 searchable · 2 indexing"_s);
    // A failed meeting still counts among the 3, but no longer as indexing. With none left in
    // progress, that part of the line disappears instead of showing 0.
    documents[1].status = IndexingStatus::failed;
    documents[2].status = IndexingStatus::indexed;
    EXPECT_EQ(KnowledgeViewText::pastMeetingsLine(documents), u"Past meetings: 3 searchable"_s);
    // Without a single document of the kind there is no line at all, rather than one with a zero.
    EXPECT_EQ(KnowledgeViewText::recordsLine(documents), std::nullopt);
    documents.push_back(documentOf(DocumentKind::record, IndexingStatus::indexed));
    EXPECT_EQ(KnowledgeViewText::recordsLine(documents), u"Approved decisions & tasks: 1 searchable"_s);
    EXPECT_EQ(KnowledgeViewText::pastMeetingsLine({documentOf(DocumentKind::code, IndexingStatus::indexed)}),
              std::nullopt);

    // The three numbers are entities, relationships and proposed relationships. Zero entities
    // suppress the line even when relationships exist.
    EXPECT_EQ(KnowledgeViewText::graphLine({0, 5, 2}), std::nullopt);
    EXPECT_EQ(KnowledgeViewText::graphLine({12, 30, 4}), u"Knowledge graph: 12 entities · 30 relationships"_s);
    // The button counts only what is still proposed, 4 of the 30 relationships, and falls back to
    // plain viewing at zero.
    EXPECT_EQ(KnowledgeViewText::graphButtonTitle({12, 30, 4}), u"Review 4…"_s);
    EXPECT_EQ(KnowledgeViewText::graphButtonTitle({12, 30, 0}), u"View…"_s);
}

// The whole text is compared, so any change of wording must be made here too. It tells users what
// leaves their machine, so it has to stay in step with what is really sent.
TEST(KnowledgeViewText, FooterSaysTheFilesTextGoesToOpenAIPieceByPiece)
{
    EXPECT_EQ(KnowledgeViewText::footer(),
              u"Files stay where they are; Brennovale keeps a searchable index. To build the semantic index and the "
              "knowledge graph, the files' text is sent to OpenAI piece by piece, with secrets such as API keys masked."_s);
    EXPECT_FALSE(KnowledgeViewText::footer().contains(u"never whole files"_s));
}

TEST(KnowledgeViewText, InspectorTexts)
{
    // A missing file keeps its chunk numbers: 40 in total, 38 of them with embeddings.
    KnowledgeDocument document = documentOf(DocumentKind::richText, IndexingStatus::missing, 40);
    document.embeddedCount = 38;
    EXPECT_EQ(KnowledgeViewText::chunksLine(document), u"40 (38 with embeddings)"_s);
    EXPECT_EQ(KnowledgeViewText::hashText(document), std::nullopt);
    // Of the 64 characters only the first 16 are shown, followed by an ellipsis. Without a hash
    // there is no text at all.
    document.contentHash = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
    EXPECT_EQ(KnowledgeViewText::hashText(document), u"0123456789abcdef…"_s);

    // The inspector has its own wording: "File missing" where the row says "Missing", and
    // "Indexed" where the row shows the chunk count.
    const std::pair<IndexingStatus, QString> statuses[] = {
        {IndexingStatus::pending, u"Waiting"_s},       {IndexingStatus::indexing, u"Indexing"_s},
        {IndexingStatus::indexed, u"Indexed"_s},       {IndexingStatus::keywordOnly, u"Keyword only"_s},
        {IndexingStatus::failed, u"Failed"_s},         {IndexingStatus::missing, u"File missing"_s},
    };
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(KnowledgeViewText::inspectorStatus(status), text);
    EXPECT_EQ(KnowledgeViewText::removalTitle(u"plan.md"_s), u"Remove “plan.md” from this project?"_s);
}

TEST(KnowledgeViewText, ChunkTitles)
{
    struct Case {
        KnowledgeRepository::StoredChunk chunk;
        QString title;
    };
    // Index, token count and the embedded flag are always given; the optional parts may be left
    // empty to see them drop out of the title.
    auto chunk = [](qint64 index, int tokens, std::optional<QString> section, std::optional<int> page,
                    std::optional<int> start, std::optional<int> end, bool embedded) {
        KnowledgeRepository::StoredChunk c;
        c.index = index;
        c.draft.tokenCount = tokens;
        c.draft.sectionTitle = section;
        c.draft.pageNumber = page;
        c.draft.startLine = start;
        c.draft.endLine = end;
        c.embedded = embedded;
        return c;
    };
    // Stored indexes start at 0 and titles at 1, so index 4 becomes #5. Lines appear only when
    // both ends are known: 12 and 48 give a range, while a start of 10 alone or an end of 20 alone
    // adds nothing. The embedding is mentioned only when it is absent.
    const Case cases[] = {
        {chunk(0, 120, u"Setup"_s, 3, {}, {}, false), u"#1 · ~120 tokens · Setup · p. 3 · no embedding"_s},
        {chunk(4, 80, {}, {}, 10, {}, true), u"#5 · ~80 tokens"_s},
        {chunk(9, 600, u"class Mailer"_s, {}, 12, 48, true), u"#10 · ~600 tokens · class Mailer · lines 12–48"_s},
        {chunk(1, 7, {}, {}, {}, 20, false), u"#2 · ~7 tokens · no embedding"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KnowledgeViewText::chunkTitle(c.chunk), c.title);
}

TEST(KnowledgeViewText, KindSymbolsFollowTheKind)
{
    EXPECT_EQ(KnowledgeViewText::kindSymbol(DocumentKind::markdown), u"text.document"_s);
    EXPECT_EQ(KnowledgeViewText::kindSymbol(DocumentKind::code), u"chevron.left.forwardslash.chevron.right"_s);
    EXPECT_EQ(KnowledgeViewText::kindSymbol(DocumentKind::record), u"checkmark.seal"_s);
}

TEST(KnowledgeViewText, DroppedFilesKeepOnlyLocalFilesInDropOrder)
{
    QMimeData data;
    // Web and mail URLs are mixed in between the local ones, so the test covers both the filtering
    // and the order of what remains.
    data.setUrls({QUrl(u"https://example.com/page"_s), QUrl::fromLocalFile(u"/srv/project"_s),
                  QUrl(u"mailto:al@example.com"_s), QUrl::fromLocalFile(u"/srv/notes.md"_s)});
    EXPECT_EQ(KnowledgeViewText::droppedFiles(&data),
              (QList<QUrl>{QUrl::fromLocalFile(u"/srv/project"_s), QUrl::fromLocalFile(u"/srv/notes.md"_s)}));
    // A drop that carries text but no URLs must give an empty list.
    QMimeData text;
    text.setText(u"just words"_s);
    EXPECT_TRUE(KnowledgeViewText::droppedFiles(&text).isEmpty());
}

} // namespace
