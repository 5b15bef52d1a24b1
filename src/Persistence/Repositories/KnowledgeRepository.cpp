/*
 * Stores and reads project knowledge in SQLite: documents, the chunks they are cut into, the
 * vectors of those chunks and the jobs that index them. A document row comes first, found or
 * inserted by its address within the project and marked pending; replaceChunks then swaps its
 * chunks and vectors and sets its status in one transaction. cachedEmbeddings looks up stored
 * vectors by chunk hash, so unchanged text can reuse them. For a search, keywordSearch gives
 * ranked chunk ids and hits turns ids into displayable passages. The methods share only the
 * database handle, and the decode functions turn rows into values.
 */
#include "Persistence/Repositories/KnowledgeRepository.h"

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Persistence/Repositories/DataMaintenance.h"

#include <QDir>
#include <QFileInfo>

#include <bit>
#include <cstring>
#include <limits>

// Vectors are stored as raw floats in machine order and read back (here and by
// Database::loadVectorMatrix) by copying the bytes; files are little-endian.
static_assert(std::endian::native == std::endian::little, "stored vectors are little-endian floats");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "stored vectors are 32-bit IEEE floats");

namespace {

// Each document with its chunk and embedded-chunk counts; a FROM clause follows.
const QString documentSelect = QStringLiteral(
    "SELECT d.*,\n"
    "  (SELECT COUNT(*) FROM document_chunks c WHERE c.document_id = d.id) AS chunk_count,\n"
    "  (SELECT COUNT(*) FROM document_chunks c JOIN embeddings e ON e.chunk_id = c.id\n"
    "     WHERE c.document_id = d.id) AS embedded_count\n");

// Both inserts append their own VALUES list, which must follow this order of nine columns. The
// content hash, error message and last indexing time are left out, since a new document has none
// of them yet.
const QString documentInsert =
    QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, size_bytes, "
                   "indexing_status, created_at)\n");

QString now() { return DateCoding::string(QDateTime::currentDateTimeUtc()); }

// Leaves out the documents and chunks of a project whose knowledge is being
// deleted: what the first step of the deletion left is not to be seen, listed or
// found (DataMaintenance marks it in `settings`). The upserts do not ask this,
// so they still find an existing row.
const QString knowledgeShown =
    QStringLiteral("NOT EXISTS (SELECT 1 FROM settings WHERE key = '%1' || d.project_id)")
        .arg(QString::fromUtf8(DataMaintenance::deletingKnowledgePrefix));

// A stored integer that fits an int (page and line numbers); anything else is absent.
std::optional<int> smallInteger(const SQLRow& row, const QString& column)
{
    // SQLite integers have 64 bits, so the range is checked before narrowing: a stored 3000000000
    // becomes absent instead of wrapping to a negative line number.
    const auto value = row.integer(column);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// The project's documents, optionally narrowed by one more condition.
QCoro::Task<std::vector<KnowledgeDocument>> listDocuments(std::shared_ptr<Database> database, QString projectID,
                                                          std::optional<QString> condition, SQLValues extra)
{
    // The alias d is part of the contract with callers: documentSelect, knowledgeShown and the
    // condition passed in all refer to the documents row by it.
    QString sql = documentSelect + QStringLiteral("FROM documents d WHERE d.project_id = ?");
    if (condition)
        sql += QStringLiteral(" AND ") + *condition;
    sql += QStringLiteral(" ORDER BY d.name COLLATE NOCASE");
    // Values are bound by position. The project fills the first placeholder, so the values in
    // extra must match the placeholders of the condition in number and order; knowledgeShown has
    // none and comes with an empty list.
    SQLValues bindings{projectID};
    bindings.insert(bindings.end(), extra.begin(), extra.end());
    const auto rows = co_await database->query(sql, std::move(bindings));
    co_return decodeRows(rows, KnowledgeRepository::decodeDocument);
}

// Finds a project's document by its address, or gives nothing. It passes its own condition in
// place of knowledgeShown, so a hidden row is found too and an upsert does not try to insert a
// second one.
QCoro::Task<std::optional<KnowledgeDocument>> findBySource(std::shared_ptr<Database> database, QString projectID,
                                                           QString uri)
{
    SQLValues extra{uri};
    std::optional<QString> condition = QStringLiteral("d.source_uri = ?");
    const auto found = co_await listDocuments(database, projectID, std::move(condition), std::move(extra));
    if (found.empty())
        co_return std::nullopt;
    co_return found.front();
}

// Builds a pending document with a fresh identifier but stores nothing. The caller inserts it, or
// drops it together with that identifier when the address is already taken.
KnowledgeDocument newDocument(const QString& projectID, const QString& name, const QString& uri, DocumentKind kind,
                              qint64 size)
{
    KnowledgeDocument document;
    document.id = makeIdentifier();
    document.projectID = projectID;
    document.name = name;
    document.sourceURI = uri;
    document.kind = kind;
    document.sizeBytes = size;
    document.status = IndexingStatus::pending;
    document.createdAt = *DateCoding::date(now()); // the time as stored, so a re-read document compares equal
    return document;
}

// Find-or-insert of a meeting or record document.
QCoro::Task<KnowledgeDocument> upsertVirtualDocument(std::shared_ptr<Database> database, QString projectID, QString uri,
                                                     DocumentKind kind, QString title)
{
    // An existing row is returned as stored and the title passed in is ignored. A caller that
    // needs the new title must write it first, as upsertRecordDocument does.
    if (auto existing = co_await findBySource(database, projectID, uri))
        co_return std::move(*existing);
    KnowledgeDocument document = newDocument(projectID, title, uri, kind, 0);
    // The kind is bound twice because it fills both source_type and kind; a file has the fixed
    // source type 'file' instead. The size is a literal 0, as there is no file behind such a
    // document.
    SQLValues bindings{
        document.id, projectID, title, toRaw(kind), uri, toRaw(kind), DateCoding::string(document.createdAt)};
    co_await database->execute(documentInsert + QStringLiteral("VALUES (?, ?, ?, ?, ?, ?, 0, 'pending', ?)"),
                               std::move(bindings));
    co_return document;
}

} // namespace

// Each coroutine copies `db` before its first suspension, so it does not depend on
// the repository value outliving the call. Bindings are built in locals: GCC 12
// rejects a braced list inside a co_await expression.

// MARK: - Codecs and decoders

QByteArray KnowledgeRepository::encodeVector(const Vector& vector)
{
    // The byte array is a deep copy, so it stays valid after the vector is gone. Three floats give
    // 12 bytes; the length is not written into the blob, and decodeVector works it out from the
    // blob's size.
    return QByteArray(reinterpret_cast<const char*>(vector.data()), qsizetype(vector.size() * sizeof(float)));
}

KnowledgeRepository::Vector KnowledgeRepository::decodeVector(const QByteArray& blob)
{
    // The division rounds down, so bytes that do not fill a whole float are ignored: a blob of 10
    // bytes gives 2 floats. The copy below uses the rounded size and therefore never reads past
    // the blob.
    Vector vector(std::size_t(blob.size()) / sizeof(float));
    if (!vector.empty())
        std::memcpy(vector.data(), blob.constData(), vector.size() * sizeof(float));
    return vector;
}

// Gives a file one address however its path was written, which is what lets upsertDocument
// recognise it again: "/a/b/../c.md" and "/a/c.md" both become "/a/c.md". A relative path is
// resolved against the current directory, so the result depends on that directory at the time of
// the call.
QString KnowledgeRepository::fileSourceURI(const QString& filePath)
{
    // Lexical only: a symbolic link keeps its own address, as the user added it.
    return QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
}

// Expects a row of documentSelect. A row without its identity, name, address, creation date or a
// known kind gives nothing; the other columns fall back to a default or stay absent, so a damaged
// detail does not hide the document.
std::optional<KnowledgeDocument> KnowledgeRepository::decodeDocument(const SQLRow& row)
{
    const auto id = row.text(QStringLiteral("id"));
    const auto projectID = row.text(QStringLiteral("project_id"));
    const auto name = row.text(QStringLiteral("name"));
    const auto uri = row.text(QStringLiteral("source_uri"));
    const auto kind = fromRaw<DocumentKind>(row.text(QStringLiteral("kind")).value_or(QString()));
    const auto createdAt = row.date(QStringLiteral("created_at"));
    if (!id || !projectID || !name || !uri || !kind || !createdAt)
        return std::nullopt;

    KnowledgeDocument document;
    document.id = *id;
    document.projectID = *projectID;
    document.name = *name;
    document.sourceURI = *uri;
    document.kind = *kind;
    document.contentHash = row.text(QStringLiteral("content_hash"));
    document.sizeBytes = row.integer(QStringLiteral("size_bytes")).value_or(0);
    // An unknown or missing status is read as pending, the same state a new document starts in.
    document.status = fromRaw<IndexingStatus>(row.text(QStringLiteral("indexing_status")).value_or(QString()))
                          .value_or(IndexingStatus::pending);
    document.errorMessage = row.text(QStringLiteral("error_message"));
    document.lastIndexedAt = row.date(QStringLiteral("last_indexed_at"));
    document.createdAt = *createdAt;
    // These two counts are computed by documentSelect, not stored in the table. A row read by a
    // query without them would show 0 chunks instead of failing.
    document.chunkCount = row.integer(QStringLiteral("chunk_count")).value_or(0);
    document.embeddedCount = row.integer(QStringLiteral("embedded_count")).value_or(0);
    return document;
}

// Expects the column names that the query in hits gives, including the alias doc_created. Only the
// two ids, the document name and the content are required; a hit can lack its page, lines, section
// or path.
std::optional<KnowledgeHit> KnowledgeRepository::decodeHit(const SQLRow& row)
{
    const auto id = row.text(QStringLiteral("id"));
    const auto documentID = row.text(QStringLiteral("document_id"));
    const auto name = row.text(QStringLiteral("name"));
    const auto content = row.text(QStringLiteral("content"));
    if (!id || !documentID || !name || !content)
        return std::nullopt;

    KnowledgeHit hit;
    hit.chunkID = *id;
    hit.documentID = *documentID;
    hit.documentName = *name;
    hit.sourcePath = row.text(QStringLiteral("source_path"));
    hit.content = *content;
    hit.sectionTitle = row.text(QStringLiteral("section_title"));
    hit.pageNumber = smallInteger(row, QStringLiteral("page_number"));
    hit.startLine = smallInteger(row, QStringLiteral("start_line"));
    hit.endLine = smallInteger(row, QStringLiteral("end_line"));
    // The raw text is kept beside the decoded kind because the date below is chosen by it. A
    // missing kind therefore shows as text and is dated by the last indexing.
    const auto kindText = row.text(QStringLiteral("kind"));
    hit.sourceKind = fromRaw<DocumentKind>(kindText.value_or(QString())).value_or(DocumentKind::text);
    // A meeting is dated by when it became knowledge; anything else by its last indexing.
    hit.sourceDate = row.date(kindText == QStringLiteral("meeting") ? QStringLiteral("doc_created")
                                                                    : QStringLiteral("last_indexed_at"));
    // The row says nothing about how the chunk was found, so these three are neutral starting
    // values. Whoever ranks the hits has to set them.
    hit.score = 0;
    hit.match = KnowledgeHit::Match::keyword;
    hit.viaGraph = false;
    return hit;
}

// Unlike the other decoders this one rejects no row: missing text becomes empty and missing
// numbers become 0 or absent. The chunk list thus keeps one entry for each stored row.
KnowledgeRepository::StoredChunk KnowledgeRepository::decodeChunk(const SQLRow& row)
{
    StoredChunk chunk;
    chunk.index = row.integer(QStringLiteral("chunk_index")).value_or(0);
    chunk.draft.content = row.text(QStringLiteral("content")).value_or(QString());
    // The draft's token count is not optional, so a value outside the range of int becomes 0 here,
    // where smallInteger would make it absent.
    const qint64 tokens = row.integer(QStringLiteral("token_count")).value_or(0);
    chunk.draft.tokenCount =
        tokens < std::numeric_limits<int>::min() || tokens > std::numeric_limits<int>::max() ? 0 : int(tokens);
    chunk.draft.sectionTitle = row.text(QStringLiteral("section_title"));
    chunk.draft.pageNumber = smallInteger(row, QStringLiteral("page_number"));
    chunk.draft.startLine = smallInteger(row, QStringLiteral("start_line"));
    chunk.draft.endLine = smallInteger(row, QStringLiteral("end_line"));
    chunk.embedded = row.integer(QStringLiteral("embedded")).value_or(0) > 0;
    return chunk;
}

// MARK: - Documents and jobs

QString KnowledgeRepository::recordTitle(RecordKind kind, const QString& title)
{
    return displayWord(kind) + QStringLiteral(": ") + title;
}

// Lists by name without regard to ASCII case. While a project's knowledge is being deleted its
// list is empty, although rows may still be in the table.
QCoro::Task<std::vector<KnowledgeDocument>> KnowledgeRepository::documents(QString projectID) const
{
    const auto database = db;
    SQLValues noBindings;
    co_return co_await listDocuments(database, std::move(projectID), knowledgeShown, std::move(noBindings));
}

// Gives nothing both when no row has this id and when the row cannot be decoded.
QCoro::Task<std::optional<KnowledgeDocument>> KnowledgeRepository::document(QString id) const
{
    const auto database = db;
    SQLValues bindings{id};
    const auto rows = co_await database->query(documentSelect + QStringLiteral("FROM documents d WHERE d.id = ?"),
                                               std::move(bindings));
    if (rows.empty())
        co_return std::nullopt;
    co_return decodeDocument(rows.front());
}

QCoro::Task<KnowledgeDocument> KnowledgeRepository::upsertDocument(QString projectID, QString filePath,
                                                                   DocumentKind kind, qint64 size) const
{
    const auto database = db;
    // The address is normalised before anything else uses it: the look-up key, the stored address
    // and the document's name, which is its last path component, all come from this one value.
    const QString uri = fileSourceURI(filePath);
    // The look-up and the insert are one job: two imports of the same file that
    // overlap both find it, instead of the second failing on the unique address.
    auto upsert = [document = newDocument(projectID, QFileInfo(uri).fileName(), uri, kind, size),
                   size](Database::Transaction& transaction) {
        // The new document was already built in the capture, so the look-up uses its project and
        // address, and the same values are inserted if nothing is found. An existing document
        // keeps its stored size and status; the new size is not written to it.
        const SQLValues key{document.projectID, document.sourceURI};
        for (const SQLRow& row : transaction.query(
                 documentSelect + QStringLiteral("FROM documents d WHERE d.project_id = ? AND d.source_uri = ?"), key))
            if (auto existing = decodeDocument(row))
                return std::move(*existing);
        const SQLValues bindings{document.id,          document.projectID, document.name,
                                 document.sourceURI,   toRaw(document.kind), size,
                                 DateCoding::string(document.createdAt)};
        transaction.execute(documentInsert + QStringLiteral("VALUES (?, ?, ?, 'file', ?, ?, ?, 'pending', ?)"),
                            bindings);
        return document;
    };
    auto running = database->transaction(std::move(upsert));
    co_return co_await std::move(running);
}

QCoro::Task<KnowledgeDocument> KnowledgeRepository::upsertMeetingDocument(QString projectID, QString meetingID,
                                                                          QString title) const
{
    const auto database = db;
    // The "meeting:" prefix is also spelled out in the query of unindexedMeetings. Changing it in
    // one place only would make every indexed meeting look unindexed.
    co_return co_await upsertVirtualDocument(database, std::move(projectID), QStringLiteral("meeting:") + meetingID,
                                             DocumentKind::meeting, std::move(title));
}

QCoro::Task<KnowledgeDocument> KnowledgeRepository::upsertRecordDocument(QString projectID, QString recordID,
                                                                         QString title) const
{
    const auto database = db;
    const QString uri = QStringLiteral("record:") + recordID;
    // The rename runs before the find-or-insert, since that returns an existing row untouched. For
    // a record with a changed title the update sets the name and the look-up then returns it; for
    // a new record the update matches no row and the insert stores the title.
    SQLValues bindings{title, projectID, uri};
    co_await database->execute(QStringLiteral("UPDATE documents SET name = ? WHERE project_id = ? AND source_uri = ?"),
                               std::move(bindings));
    co_return co_await upsertVirtualDocument(database, std::move(projectID), uri, DocumentKind::record,
                                             std::move(title));
}

// Matches by address alone, without a project, so the record's document goes whichever project
// holds it. Deleting a record that has no document does nothing.
QCoro::Task<> KnowledgeRepository::deleteRecordDocument(QString recordID) const
{
    const auto database = db;
    SQLValues bindings{QStringLiteral("record:") + recordID};
    co_await database->execute(QStringLiteral("DELETE FROM documents WHERE source_uri = ?"), std::move(bindings));
}

QCoro::Task<> KnowledgeRepository::deleteDocument(QString id) const
{
    const auto database = db;
    SQLValues bindings{id};
    co_await database->execute(QStringLiteral("DELETE FROM documents WHERE id = ?"), std::move(bindings));
}

// The message is written along with each status, so a call without an error does not leave the
// text of an earlier failure beside the new status.
QCoro::Task<> KnowledgeRepository::setStatus(QString documentID, IndexingStatus status,
                                             std::optional<QString> error) const
{
    const auto database = db;
    SQLValues bindings{toRaw(status), error, documentID};
    co_await database->execute(
        QStringLiteral("UPDATE documents SET indexing_status = ?, error_message = ? WHERE id = ?"),
        std::move(bindings));
}

// Puts documents that were being indexed back to pending and returns the ids of all that still
// need work. Call it only while no indexing is running, because it cannot tell an interrupted
// document from one in progress.
QCoro::Task<QStringList> KnowledgeRepository::resetInterrupted() const
{
    const auto database = db;
    // Documents already pending are returned as well, though only the 'indexing' ones are changed
    // below: with one of each, two ids come back and one row is updated.
    const auto rows = co_await database->query(
        QStringLiteral("SELECT id FROM documents WHERE indexing_status IN ('indexing', 'pending')"));
    QStringList ids;
    for (const SQLRow& row : rows) {
        if (auto id = row.text(QStringLiteral("id")))
            ids << *id;
    }
    co_await database->execute(
        QStringLiteral("UPDATE documents SET indexing_status = 'pending' WHERE indexing_status = 'indexing'"));
    co_return ids;
}

// Finds finished meetings that have transcript lines but no document. A meeting whose document was
// deleted while its lines remain is returned again; one whose lines were removed as well, as
// retention does, is not, so it does not come back as empty knowledge.
QCoro::Task<std::vector<KnowledgeRepository::UnindexedMeeting>> KnowledgeRepository::unindexedMeetings() const
{
    const auto database = db;
    const auto rows = co_await database->query(
        QStringLiteral("SELECT m.id, m.project_id, m.title FROM meetings m\n"
                       "WHERE m.status IN ('completed', 'interrupted')\n"
                       "  AND EXISTS (SELECT 1 FROM transcript_segments s WHERE s.meeting_id = m.id)\n"
                       "  AND NOT EXISTS (SELECT 1 FROM documents d WHERE d.source_uri = 'meeting:' || m.id)"));
    co_return decodeRows(rows, [](const SQLRow& row) -> std::optional<UnindexedMeeting> {
        const auto id = row.text(QStringLiteral("id"));
        const auto projectID = row.text(QStringLiteral("project_id"));
        const auto title = row.text(QStringLiteral("title"));
        if (!id || !projectID || !title)
            return std::nullopt;
        return UnindexedMeeting{*id, *projectID, *title};
    });
}

// Records a job as running and returns its id, which the caller must keep for finishJob. The
// document's id goes into the column source_id.
QCoro::Task<QString> KnowledgeRepository::startJob(QString projectID, QString documentID, QString type) const
{
    const auto database = db;
    const QString id = makeIdentifier();
    // Taken once, so that created_at and updated_at are equal until the job is finished.
    const QString time = now();
    SQLValues bindings{id, projectID, documentID, type, time, time};
    co_await database->execute(
        QStringLiteral("INSERT INTO ingestion_jobs (id, project_id, source_id, job_type, status, progress, "
                       "created_at, updated_at)\n"
                       "VALUES (?, ?, ?, ?, 'running', 0, ?, ?)"),
        std::move(bindings));
    co_return id;
}

// Closes a job with the status given. Progress becomes 1 for every outcome, so success or failure
// has to be read from the status and not from the progress.
QCoro::Task<> KnowledgeRepository::finishJob(QString id, QString status, std::optional<QString> error) const
{
    const auto database = db;
    SQLValues bindings{status, error, now(), id};
    co_await database->execute(QStringLiteral("UPDATE ingestion_jobs SET status = ?, progress = 1, "
                                              "error_message = ?, updated_at = ? WHERE id = ?"),
                               std::move(bindings));
    // Keeps the job history bounded: only the 2000 newest rows by creation time stay, counted over
    // all projects. With 2001 rows, finishing a job removes the oldest one, whatever its status.
    co_await database->execute(QStringLiteral("DELETE FROM ingestion_jobs WHERE id NOT IN (SELECT id FROM "
                                              "ingestion_jobs ORDER BY created_at DESC LIMIT 2000)"));
}

// MARK: - Chunks, keyword search and stored vectors

QCoro::Task<std::vector<KnowledgeRepository::StoredChunk>> KnowledgeRepository::chunks(QString documentID) const
{
    const auto database = db;
    SQLValues bindings{documentID};
    // The subquery counts the vectors of each chunk, and decodeChunk turns any count above 0 into
    // the embedded flag. A chunk without a vector is still listed.
    const auto rows = co_await database->query(
        QStringLiteral("SELECT c.chunk_index, c.content, c.token_count, c.section_title, c.page_number, "
                       "c.start_line, c.end_line,\n"
                       "       (SELECT COUNT(*) FROM embeddings e WHERE e.chunk_id = c.id) AS embedded\n"
                       "FROM document_chunks c WHERE c.document_id = ? ORDER BY c.chunk_index"),
        std::move(bindings));
    std::vector<StoredChunk> result;
    result.reserve(rows.size());
    for (const SQLRow& row : rows)
        result.push_back(decodeChunk(row));
    co_return result;
}

// Replaces all chunks of a document and returns the new chunk ids in the order of the input. Each
// chunk gets a fresh id even if its text is unchanged, so ids held from before must not be used
// afterwards. An empty list of chunks is valid: the old ones go and the document row is still
// updated.
QCoro::Task<QStringList> KnowledgeRepository::replaceChunks(ChunkReplacement replacement) const
{
    const auto database = db;
    // A big document has tens of thousands of chunks: making their statements,
    // encoding their vectors and freeing them all happens on the database thread,
    // never on the caller's (the GUI thread).
    auto taken = std::make_shared<ChunkReplacement>(std::move(replacement));
    // The lambda holds only a shared pointer, so handing it over does not copy the chunks. Its
    // body moves the content out, which means it can run only once: a second run would find an
    // emptied replacement.
    auto store = [taken](Database::Transaction& transaction) {
        const ChunkReplacement r = std::move(*taken); // freed here, on this thread
        const QString time = now();
        SQLValues documentID{r.documentID};
        if (r.checkpoint)
            r.checkpoint();
        // Once the old chunks are gone, cachedEmbeddings can no longer reach vectors through them.
        // A caller that wants to reuse the vectors of this document must read them before calling
        // replaceChunks.
        transaction.execute(QStringLiteral("DELETE FROM document_chunks WHERE document_id = ?"), documentID);

        const QString chunkInsert = QStringLiteral(
            "INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, token_count,\n"
            "    section_title, page_number, start_line, end_line, source_path, metadata_json, content_hash, "
            "created_at)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const QString vectorInsert = QStringLiteral(
            "INSERT INTO embeddings (chunk_id, model_name, dimensions, vector, created_at) VALUES (?, ?, ?, ?, ?)");
        QStringList ids;
        ids.reserve(qsizetype(r.chunks.size()));
        for (std::size_t i = 0; i < r.chunks.size(); ++i) {
            // The optional callback runs before the delete and then after every 256 chunks, so
            // long work regularly hands control to it. For 600 chunks it is called three times: at
            // the start, at 256 and at 512. Index 0 is left out because the call above has just
            // been made.
            if (r.checkpoint && i > 0 && i % 256 == 0)
                r.checkpoint();
            const ChunkInput& chunk = r.chunks[i];
            const QString id = makeIdentifier();
            ids << id;
            const SQLValues row{id,
                                r.documentID,
                                r.projectID,
                                chunk.draft.content,
                                qint64(i),
                                chunk.draft.tokenCount,
                                chunk.draft.sectionTitle,
                                chunk.draft.pageNumber,
                                chunk.draft.startLine,
                                chunk.draft.endLine,
                                r.sourcePath,
                                chunk.metadataJSON,
                                chunk.hash,
                                time};
            transaction.execute(chunkInsert, row);
            // Vectors are looked up by content hash, so two chunks with the same text can share
            // one entry and each still gets its own row. A chunk with no entry is stored without a
            // vector, and keyword search can still find it.
            const auto vector = r.embeddings.constFind(chunk.hash);
            if (vector != r.embeddings.cend()) {
                // The number of dimensions is taken from the vector itself, so it agrees with the
                // blob: 3 dimensions go with 12 bytes.
                const SQLValues embedding{id, r.model, qint64(vector->size()), encodeVector(*vector), time};
                transaction.execute(vectorInsert, embedding);
            }
        }
        // The status and error come from the caller and are not derived from how many vectors were
        // found. Writing them in the same transaction as the chunks keeps the row in step with its
        // content.
        const SQLValues update{r.contentHash, r.size, toRaw(r.status), r.error, time, r.documentID};
        transaction.execute(QStringLiteral("UPDATE documents SET content_hash = ?, size_bytes = ?, "
                                           "indexing_status = ?, error_message = ?,\n"
                                           "    last_indexed_at = ? WHERE id = ?"),
                            update);
        return ids;
    };
    co_return co_await database->transaction(std::move(store));
}

// Returns the stored vectors of one model for the given content hashes, taken from chunks of any
// project. Hashes without a vector are simply missing from the result, and those are the ones the
// caller still has to embed.
QCoro::Task<QHash<QString, KnowledgeRepository::Vector>> KnowledgeRepository::cachedEmbeddings(QStringList hashes,
                                                                                               QString model) const
{
    const auto database = db;
    // Read and decoded on the database thread (a document can have tens of
    // thousands of chunks), in one transaction: one consistent view of the table.
    auto read = [hashes = std::move(hashes), model = std::move(model)](Database::Transaction& transaction) mutable {
        // Repeated hashes would only use up places in the slices, as the result holds one vector
        // for each hash.
        hashes.removeDuplicates();
        QHash<QString, Vector> found;
        // 400 hashes and the model stay far below SQLite's limit on bound values.
        constexpr qsizetype slice = 400;
        for (qsizetype start = 0; start < hashes.size(); start += slice) {
            // The last slice is cut to what is left: 900 hashes are read as 400, 400 and 100. An
            // empty list runs no query at all.
            const qsizetype count = std::min(slice, hashes.size() - start);
            QStringList marks;
            // The model is bound first because its placeholder stands before the IN list in the
            // statement.
            SQLValues bindings{model};
            for (qsizetype i = 0; i < count; ++i) {
                marks << QStringLiteral("?");
                bindings.emplace_back(hashes[start + i]);
            }
            // CROSS JOIN keeps the chunks first, found by their hashes: left to
            // itself the planner starts from the model's index, which walks every
            // stored vector of that model, so a small file's import took longer
            // the more the projects held.
            const QString sql =
                QStringLiteral("SELECT c.content_hash, e.vector FROM document_chunks c CROSS JOIN embeddings e ON "
                               "e.chunk_id = c.id\n"
                               "WHERE e.model_name = ? AND c.content_hash IN (") +
                marks.join(u',') + u')';
            for (const SQLRow& row : transaction.query(sql, bindings)) {
                const auto hash = row.text(QStringLiteral("content_hash"));
                const auto blob = row.blob(QStringLiteral("vector"));
                // Several chunks can carry the same hash; the row read last then replaces the
                // earlier vector.
                if (hash && blob)
                    found.insert(*hash, decodeVector(*blob));
            }
        }
        hashes.clear(); // freed here, not on the caller's thread
        return found;
    };
    co_return co_await database->transaction(std::move(read));
}

// Returns chunk ids, best match first. The match text is a full-text query expression and not
// plain words, so the caller must build valid syntax; a malformed one makes the query fail.
QCoro::Task<QStringList> KnowledgeRepository::keywordSearch(QString projectID, QString match, qint64 limit) const
{
    const auto database = db;
    SQLValues bindings{match, projectID, limit};
    // The project is checked in the chunks' project index, by the full-text
    // row's rowid (the chunk's own: the triggers and the refill give it).
    // Reading the index's own project column would load each match's whole
    // stored text, for every match and not only the few kept, and take several
    // times as long as the match itself.
    const auto rows = co_await database->query(
        QStringLiteral("SELECT chunk_id FROM documents_fts WHERE documents_fts MATCH ?\n"
                       "  AND EXISTS (SELECT 1 FROM document_chunks c INDEXED BY idx_chunks_project\n"
                       "              WHERE c.project_id = ? AND c.rowid = documents_fts.rowid)\n"
                       "ORDER BY bm25(documents_fts, 0, 0, 2.0, 1.0) LIMIT ?"),
        std::move(bindings));
    QStringList ids;
    for (const SQLRow& row : rows) {
        if (auto id = row.text(QStringLiteral("chunk_id")))
            ids << *id;
    }
    co_return ids;
}

// Loads the chunks behind a list of ids, keyed by id. Ids that are unknown, belong to another
// project or are hidden by knowledgeShown are missing from the result. A hash has no order, so the
// caller must go through its own id list to keep the ranking.
QCoro::Task<QHash<QString, KnowledgeHit>> KnowledgeRepository::hits(QStringList chunkIDs, QString projectID) const
{
    const auto database = db;
    QHash<QString, KnowledgeHit> result;
    if (chunkIDs.isEmpty())
        co_return result;
    QStringList marks;
    // The project is bound before the ids, as in the statement; three ids make "?,?,?" and four
    // bound values. The list is not sliced as in cachedEmbeddings, so callers must keep it below
    // SQLite's limit on bound values.
    SQLValues bindings{projectID};
    for (const QString& id : chunkIDs) {
        marks << QStringLiteral("?");
        bindings.emplace_back(id);
    }
    // "+" keeps the project index out: without it SQLite walks every chunk of
    // the project instead of looking up the few ids by primary key.
    const QString sql =
        QStringLiteral("SELECT c.id, c.document_id, d.name, d.kind, d.created_at AS doc_created, d.last_indexed_at,\n"
                       "       c.source_path, c.content, c.section_title, c.page_number, c.start_line, c.end_line\n"
                       "FROM document_chunks c JOIN documents d ON d.id = c.document_id\n"
                       "WHERE +c.project_id = ? AND ") +
        knowledgeShown + QStringLiteral(" AND c.id IN (") + marks.join(u',') + u')';
    const auto rows = co_await database->query(sql, std::move(bindings));
    for (const SQLRow& row : rows) {
        if (auto hit = decodeHit(row))
            result.insert(hit->chunkID, std::move(*hit));
    }
    co_return result;
}

// Removes the vectors of every project and model and returns how many there were. The chunks stay,
// so keyword search goes on working, but cachedEmbeddings finds nothing until documents are
// indexed again.
QCoro::Task<qint64> KnowledgeRepository::deleteAllEmbeddings() const
{
    const auto database = db;
    // One transaction: a failed status update must not leave "indexed" documents
    // without their vectors.
    auto clear = [](Database::Transaction& transaction) {
        const qint64 removed = transaction.execute(QStringLiteral("DELETE FROM embeddings"));
        // Only 'indexed' documents are changed. Pending or failed ones keep their status and
        // message, which still describe them correctly.
        transaction.execute(QStringLiteral(
            "UPDATE documents SET indexing_status = 'keyword_only', error_message = 'Embeddings were cleared; "
            "re-index to restore semantic search.'\n"
            "WHERE indexing_status = 'indexed'"));
        return removed;
    };
    co_return co_await database->transaction(clear);
}

// Counts over all projects and models, the same rows that deleteAllEmbeddings removes.
QCoro::Task<qint64> KnowledgeRepository::embeddingCount() const
{
    const auto database = db;
    const auto rows = co_await database->query(QStringLiteral("SELECT COUNT(*) AS n FROM embeddings"));
    if (rows.empty())
        co_return 0;
    co_return rows.front().integer(QStringLiteral("n")).value_or(0);
}
