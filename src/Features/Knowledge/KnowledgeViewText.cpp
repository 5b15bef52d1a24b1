/*
 * Turns documents, graph totals, stored chunks and drops into the wording, symbols and colours
 * that the knowledge views show. The functions keep no state, so a view calls them again whenever
 * the store's values change. A summary line with nothing to report comes back as nullopt rather
 * than as a line with a zero, so the caller can leave it out. A document's status becomes a look
 * in two steps: statusLook picks a tint by role, and tintColour later resolves that role to a
 * colour, which lets looks be compared without a palette.
 */
#include "Features/Knowledge/KnowledgeViewText.h"

#include "Features/Settings/PrivacySettings.h"
#include "UI/DesignSystem/DS.h"

#include <QMimeData>

#include <algorithm>

namespace {

// QStringLiteral builds its data at compile time, so this namespace-scope string allocates nothing
// at start-up.
const QString dot = QStringLiteral(" · ");

qsizetype countOf(const std::vector<KnowledgeDocument>& documents, DocumentKind kind)
{
    return std::count_if(documents.begin(), documents.end(),
                         [kind](const KnowledgeDocument& document) { return document.kind == kind; });
}

} // namespace

namespace KnowledgeViewText {

QString footer()
{
    // Every chunk of every file is embedded and prose goes to graph extraction:
    // the note says so, rather than promising only excerpts leave.
    return QStringLiteral("Files stay where they are; Brennovale keeps a searchable index. To build the semantic index "
                          "and the knowledge graph, the files' text is sent to OpenAI piece by piece, with secrets "
                          "such as API keys masked.");
}

QString headerCounts(qsizetype fileCount, qint64 totalChunks)
{
    return QString::number(fileCount) + QStringLiteral(" files · ") + QString::number(totalChunks)
           + QStringLiteral(" chunks");
}

std::optional<QString> pastMeetingsLine(const std::vector<KnowledgeDocument>& documents)
{
    qsizetype meetings = 0;
    qsizetype indexing = 0;
    for (const KnowledgeDocument& document : documents) {
        if (document.kind != DocumentKind::meeting)
            continue;
        // Counted before the status is looked at, so meetings still being indexed are part of the
        // first number: three meetings, two of them pending, give "Past meetings: 3 searchable · 2
        // indexing".
        ++meetings;
        if (document.status == IndexingStatus::pending || document.status == IndexingStatus::indexing)
            ++indexing;
    }
    if (meetings == 0)
        return std::nullopt;
    QString line = QStringLiteral("Past meetings: ") + QString::number(meetings) + QStringLiteral(" searchable");
    if (indexing > 0)
        line += dot + QString::number(indexing) + QStringLiteral(" indexing");
    return line;
}

std::optional<QString> ingestionProblemLine(const std::optional<QString>& problem)
{
    if (!problem)
        return std::nullopt;
    // The sentence brings its own full stop after the problem, so one at the end of the problem is
    // cut off: "No space left." reads "disk space: No space left. It goes on…" and not "left..".
    return QStringLiteral("Indexing is waiting for disk space: %1. It goes on by itself once space is freed.")
        .arg(problem->endsWith(u'.') ? problem->chopped(1) : *problem);
}

std::optional<QString> recordsLine(const std::vector<KnowledgeDocument>& documents)
{
    const qsizetype records = countOf(documents, DocumentKind::record);
    if (records == 0)
        return std::nullopt;
    return QStringLiteral("Approved decisions & tasks: ") + QString::number(records) + QStringLiteral(" searchable");
}

std::optional<QString> graphLine(const KnowledgeStore::GraphTotals& totals)
{
    // The entities alone decide whether there is a line; the relationships are not consulted.
    if (totals.entities <= 0)
        return std::nullopt;
    return QStringLiteral("Knowledge graph: ") + QString::number(totals.entities) + QStringLiteral(" entities · ")
           + QString::number(totals.relationships) + QStringLiteral(" relationships");
}

QString graphButtonTitle(const KnowledgeStore::GraphTotals& totals)
{
    if (totals.proposed > 0)
        return QStringLiteral("Review ") + QString::number(totals.proposed) + QStringLiteral("…");
    return QStringLiteral("View…");
}

QString kindSymbol(DocumentKind kind)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. The return after the switch covers a value outside the enumeration.
    switch (kind) {
    case DocumentKind::markdown: return QStringLiteral("text.document");
    case DocumentKind::text: return QStringLiteral("doc.plaintext");
    case DocumentKind::pdf: return QStringLiteral("doc.richtext");
    case DocumentKind::richText: return QStringLiteral("doc.text");
    case DocumentKind::code: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case DocumentKind::table: return QStringLiteral("tablecells");
    case DocumentKind::data: return QStringLiteral("curlybraces");
    case DocumentKind::meeting: return QStringLiteral("person.2.wave.2");
    case DocumentKind::record: return QStringLiteral("checkmark.seal");
    }
    return QStringLiteral("doc.plaintext");
}

QString sizeText(qint64 bytes)
{
    return PrivacySettings::sizeText(bytes);
}

QString folderText(const QString& sourceURI, const QString& home)
{
    // The path without its last component, as a path string reads.
    QString folder;
    // "/home/al/a.md" gives "/home/al" and "/a.md" gives "/", since cutting at position 0 would
    // leave nothing. A source without a slash has no folder and yields an empty string.
    const qsizetype slash = sourceURI.lastIndexOf(u'/');
    if (slash > 0)
        folder = sourceURI.left(slash);
    else if (slash == 0)
        folder = QStringLiteral("/");
    QString base = home;
    // Trailing slashes must go, because the comparisons below add their own: "/home/al/" would
    // otherwise be looked for as "/home/al//". The size check keeps a home of "/" from shrinking
    // to nothing.
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    // Only a leading home folder, and only a whole one: /home/al is not the
    // start of /home/alice.
    if (base.isEmpty() || base == QLatin1String("/"))
        return folder;
    if (folder == base)
        return QStringLiteral("~");
    // The cut is made at the length of the home folder, which leaves the slash in place:
    // "/home/al/notes" with home "/home/al" becomes "~/notes".
    if (folder.startsWith(base + u'/'))
        return u'~' + folder.mid(base.size());
    return folder;
}

QString detailLine(const KnowledgeDocument& document, const QString& home)
{
    return sizeText(document.sizeBytes) + dot + folderText(document.sourceURI, home);
}

QString rowTooltip(const KnowledgeDocument& document)
{
    return document.errorMessage.value_or(document.sourceURI);
}

StatusLook statusLook(const KnowledgeDocument& document, std::optional<double> progress)
{
    using Kind = StatusLook::Kind;
    using Tint = StatusLook::Tint;
    // The tooltip is filled for an indexed document alone, whose label is a bare number: 12 chunks
    // show "12", and the tooltip spells out "Indexed · 12 chunks". The other states leave it
    // empty, so the row's tooltip applies.
    switch (document.status) {
    case IndexingStatus::pending:
        return {Kind::text, QStringLiteral("Waiting"), {}, Tint::secondary, 0, {}};
    case IndexingStatus::indexing:
        // Progress counts only in this state; a fraction passed for a document in another state is
        // ignored. Until one is known a spinner stands in for the bar, and the clamp holds a value
        // such as 1.02 to the bar's range.
        if (progress)
            return {Kind::progressBar, {}, {}, Tint::secondary, std::clamp(*progress, 0.0, 1.0), {}};
        return {Kind::spinner, {}, {}, Tint::secondary, 0, {}};
    case IndexingStatus::indexed:
        return {Kind::label, QString::number(document.chunkCount), QStringLiteral("checkmark.circle.fill"), Tint::green,
                0, QStringLiteral("Indexed · ") + QString::number(document.chunkCount) + QStringLiteral(" chunks")};
    case IndexingStatus::keywordOnly:
        return {Kind::label, QStringLiteral("Keyword only"), QStringLiteral("exclamationmark.circle"), Tint::orange, 0, {}};
    case IndexingStatus::failed:
        return {Kind::label, QStringLiteral("Failed"), QStringLiteral("xmark.octagon.fill"), Tint::red, 0, {}};
    case IndexingStatus::missing:
        return {Kind::label, QStringLiteral("Missing"), QStringLiteral("questionmark.folder"), Tint::secondary, 0, {}};
    }
    return {};
}

QColor tintColour(StatusLook::Tint tint, const QPalette& palette)
{
    // Secondary leaves the switch instead of returning, so it shares the last line with any value
    // outside the enumeration. It is the one tint that depends on the palette.
    switch (tint) {
    case StatusLook::Tint::green: return DS::Colour::green();
    case StatusLook::Tint::orange: return DS::Colour::orange();
    case StatusLook::Tint::red: return DS::Colour::red();
    case StatusLook::Tint::secondary: break;
    }
    return DS::Colour::secondary(palette);
}

QString inspectorStatus(IndexingStatus status)
{
    // The inspector has a wording of its own: it has words where the row draws a bar or spinner,
    // says "Indexed" where the row shows the chunk count, and "File missing" for the row's
    // "Missing".
    switch (status) {
    case IndexingStatus::pending: return QStringLiteral("Waiting");
    case IndexingStatus::indexing: return QStringLiteral("Indexing");
    case IndexingStatus::indexed: return QStringLiteral("Indexed");
    case IndexingStatus::keywordOnly: return QStringLiteral("Keyword only");
    case IndexingStatus::failed: return QStringLiteral("Failed");
    case IndexingStatus::missing: return QStringLiteral("File missing");
    }
    return {};
}

QString chunksLine(const KnowledgeDocument& document)
{
    return QString::number(document.chunkCount) + QStringLiteral(" (") + QString::number(document.embeddedCount)
           + QStringLiteral(" with embeddings)");
}

std::optional<QString> hashText(const KnowledgeDocument& document)
{
    if (!document.contentHash)
        return std::nullopt;
    // A hash shorter than 16 characters is kept whole, and the ellipsis is added all the same.
    return document.contentHash->left(16) + QStringLiteral("…");
}

QString chunkTitle(const KnowledgeRepository::StoredChunk& chunk)
{
    QStringList parts;
    // Stored indexes start at 0 and the shown numbers at 1.
    parts << u'#' + QString::number(chunk.index + 1);
    parts << u'~' + QString::number(chunk.draft.tokenCount) + QStringLiteral(" tokens");
    if (chunk.draft.sectionTitle)
        parts << *chunk.draft.sectionTitle;
    if (chunk.draft.pageNumber)
        parts << QStringLiteral("p. ") + QString::number(*chunk.draft.pageNumber);
    // The range needs both ends; with one of them absent the title says nothing about lines. The
    // character between them is an en dash.
    if (chunk.draft.startLine && chunk.draft.endLine)
        parts << QStringLiteral("lines ") + QString::number(*chunk.draft.startLine) + QChar(0x2013)
                     + QString::number(*chunk.draft.endLine);
    if (!chunk.embedded)
        parts << QStringLiteral("no embedding");
    return parts.join(dot);
}

QString removalTitle(const QString& name)
{
    return QStringLiteral("Remove “") + name + QStringLiteral("” from this project?");
}

QString removalMessage()
{
    return QStringLiteral("Its index entries are deleted. The file itself is not touched.");
}

QList<QUrl> droppedFiles(const QMimeData* data)
{
    QList<QUrl> files;
    if (!data)
        return files;
    // A file URL with an empty path counts as local too, hence the second check. Folders pass as
    // well, and an item dropped twice stays twice.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.append(url);
    return files;
}

} // namespace KnowledgeViewText
