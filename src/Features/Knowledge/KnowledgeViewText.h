#pragma once

#include "Core/Models/KnowledgeDocument.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QColor>
#include <QDir>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class QMimeData;

// What the knowledge tab, its document rows and the document inspector show:
// every text and look decided here, so tests reach them without pixels.
namespace KnowledgeViewText {

// The footer of the tab.
QString footer();

// "12 files · 57 chunks".
QString headerCounts(qsizetype fileCount, qint64 totalChunks);
// "Past meetings: 3 searchable", with " · 2 indexing" while some are pending or
// indexing; nothing without meeting documents.
std::optional<QString> pastMeetingsLine(const std::vector<KnowledgeDocument>& documents);
// The line shown while indexing waits for disk space: the problem and that it
// goes on by itself; nothing while indexing runs.
std::optional<QString> ingestionProblemLine(const std::optional<QString>& problem);
// "Approved decisions & tasks: 4 searchable"; nothing without record documents.
std::optional<QString> recordsLine(const std::vector<KnowledgeDocument>& documents);
// "Knowledge graph: 12 entities · 30 relationships"; nothing without entities.
std::optional<QString> graphLine(const KnowledgeStore::GraphTotals& totals);
// "Review 4…" with proposed relationships, else "View…".
QString graphButtonTitle(const KnowledgeStore::GraphTotals& totals);

// The symbol of a document kind (the icon map's names).
QString kindSymbol(DocumentKind kind);
// The size in decimal units, as the privacy page writes it ("1.2 MB").
QString sizeText(qint64 bytes);
// The folder holding the file, a leading home folder written "~".
QString folderText(const QString& sourceURI, const QString& home = QDir::homePath());
// The row's second line: size, " · ", folder.
QString detailLine(const KnowledgeDocument& document, const QString& home = QDir::homePath());
// The row's tooltip: the error when there is one, else the source.
QString rowTooltip(const KnowledgeDocument& document);

// What a row shows at its trailing edge.
struct StatusLook {
    enum class Kind { text, progressBar, spinner, label };
    enum class Tint { secondary, green, orange, red };
    Kind kind = Kind::text;
    QString text;            // the text or label
    QString symbol;          // the label's symbol
    Tint tint = Tint::secondary;
    double fraction = 0;     // the progress bar's value (0 to 1)
    QString tooltip;         // the status's own tooltip; empty: the row's
    bool operator==(const StatusLook&) const = default;
};
StatusLook statusLook(const KnowledgeDocument& document, std::optional<double> progress);
QColor tintColour(StatusLook::Tint tint, const QPalette& palette);

// The inspector's rows.
QString inspectorStatus(IndexingStatus status);
QString chunksLine(const KnowledgeDocument& document);   // "40 (38 with embeddings)"
std::optional<QString> hashText(const KnowledgeDocument& document); // first 16 characters and "…"
QString chunkTitle(const KnowledgeRepository::StoredChunk& chunk);

QString removalTitle(const QString& name);
QString removalMessage();

// The local files of a drop, in drop order; other items are left out.
QList<QUrl> droppedFiles(const QMimeData* data);

} // namespace KnowledgeViewText
