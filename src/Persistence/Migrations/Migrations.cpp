/*
 * Holds the SQL of the database schema as nine ordered steps and hands it out as shared, read-only
 * texts; nothing here runs SQL. The build() function numbers the script literals, and puts step 4
 * together from two scripts with the full-text index statements in between. The same index
 * statements are given out singly, so a mass deletion can drop the index, delete chunks, make the
 * index again and refill it, in that order. Later steps alter or reference tables of earlier ones,
 * so the order of the steps is fixed.
 */
#include "Persistence/Migrations/Migrations.h"

namespace Migrations {

namespace {

// Bengali vowel signs, the virama and the joiners are part of a word for the
// full-text tokenizer, so Bangla words stay whole instead of breaking at each sign.
QString banglaTokenChars()
{
    // The unicode61 tokenizer counts letters and digits as word characters and splits at combining
    // marks, which is why these have to be listed. None of them is a quote, so they can stand
    // inside the quoted tokenize option without escaping.
    static const char32_t characters[] = {0x0981, 0x0982, 0x0983, 0x09BC, 0x09BE, 0x09BF, 0x09C0,
                                          0x09C1, 0x09C2, 0x09C3, 0x09C4, 0x09C7, 0x09C8, 0x09CB,
                                          0x09CC, 0x09CD, 0x09D7, 0x09E2, 0x09E3, 0x200C, 0x200D};
    // The array has no terminating zero, so its length must be passed.
    return QString::fromUcs4(characters, std::size(characters));
}

// The full-text index of chunk texts, one statement each (a trigger body holds
// semicolons, so one script could not be split into statements again).
const char* fullTextTable = R"SQL(CREATE VIRTUAL TABLE documents_fts USING fts5(
    chunk_id UNINDEXED,
    project_id UNINDEXED,
    title,
    content,
    tokenize = 'unicode61 remove_diacritics 2 tokenchars ''%TOKENCHARS%'''
))SQL";

// Joins document name and section title into one searchable title: name "Spec" and section "Intro"
// give "Spec Intro", and without a section "Spec " remains. Both COALESCE calls are needed because
// NULL || text is NULL in SQLite, so one missing part would blank the whole title. The name is
// read once, when the chunk is inserted. The refill statement repeats this expression, so change
// both together.
const char* fullTextInsertTrigger = R"SQL(CREATE TRIGGER document_chunks_fts_insert AFTER INSERT ON document_chunks BEGIN
    INSERT INTO documents_fts (rowid, chunk_id, project_id, title, content)
    VALUES (
        new.rowid,
        new.id,
        new.project_id,
        COALESCE((SELECT name FROM documents WHERE id = new.document_id), '') || ' ' || COALESCE(new.section_title, ''),
        new.content
    );
END)SQL";

// The full-text row of a chunk carries the chunk's rowid, so removing it is a
// rowid lookup. Matching on chunk_id alone would scan the whole index for every
// deleted chunk, since FTS5 cannot index an UNINDEXED column; the delete still
// checks chunk_id, so a chunk whose rowid was ever given to another chunk's
// full-text row can never delete that row.
const char* fullTextDeleteTrigger = R"SQL(CREATE TRIGGER document_chunks_fts_delete AFTER DELETE ON document_chunks BEGIN
    DELETE FROM documents_fts WHERE rowid = old.rowid AND chunk_id = old.id;
END)SQL";

// Fills an emptied index from every stored chunk, with the very values the
// insert trigger gives a new chunk.
const char* fullTextRefill = R"SQL(INSERT INTO documents_fts (rowid, chunk_id, project_id, title, content)
SELECT c.rowid, c.id, c.project_id,
    COALESCE((SELECT name FROM documents WHERE id = c.document_id), '') || ' ' || COALESCE(c.section_title, ''),
    c.content
FROM document_chunks c)SQL";

// The CHECK on default_language is part of the table, and SQLite cannot alter a CHECK in place: a
// third language would need the table rebuilt in a new step. The project status has no such check,
// which lets a deletion store its own marker status there. The settings table also carries the
// marks of unfinished deletions and of an owed file rebuild, so its rows are not all user
// preferences.
const char* version1 = R"SQL(
CREATE TABLE projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    instructions TEXT NOT NULL DEFAULT '',
    client_name TEXT,
    default_language TEXT NOT NULL DEFAULT 'en' CHECK (default_language IN ('en', 'bn')),
    status TEXT NOT NULL DEFAULT 'active',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_projects_status ON projects(status);
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)SQL";

// SQLite accepts a NOT NULL column on a table that may hold rows only with a non-null default,
// hence the empty keyterms. Deleting a project cascades to its meetings and from there to their
// transcript lines, which works only on a connection with foreign keys enabled. The first meetings
// index serves one project's meetings, newest first, without a sort.
const char* version2 = R"SQL(
ALTER TABLE projects ADD COLUMN keyterms TEXT NOT NULL DEFAULT '';
CREATE TABLE meetings (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    language TEXT NOT NULL CHECK (language IN ('en', 'bn')),
    started_at TEXT NOT NULL,
    ended_at TEXT,
    status TEXT NOT NULL CHECK (status IN ('active', 'completed', 'interrupted')),
    transcription_provider TEXT NOT NULL,
    summary TEXT,
    summary_original TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_meetings_project_started ON meetings(project_id, started_at DESC);
CREATE INDEX idx_meetings_status ON meetings(status);
CREATE TABLE transcript_segments (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    speaker_id TEXT,
    text TEXT NOT NULL,
    language TEXT NOT NULL,
    start_time_ms INTEGER NOT NULL,
    end_time_ms INTEGER NOT NULL,
    confidence REAL,
    is_final INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_segments_meeting_time ON transcript_segments(meeting_id, start_time_ms);
)SQL";

// A row with a meeting goes when that meeting or its project is deleted; a row whose meeting_id is
// NULL stays until its project goes. Token counts and latency may be NULL, which keeps "not known"
// apart from zero.
const char* version3 = R"SQL(
CREATE TABLE ai_interactions (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    meeting_id TEXT REFERENCES meetings(id) ON DELETE CASCADE,
    interaction_type TEXT NOT NULL,
    input_text TEXT NOT NULL,
    output_json TEXT NOT NULL,
    output_language TEXT NOT NULL,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    input_tokens INTEGER,
    output_tokens INTEGER,
    latency_ms INTEGER,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_ai_interactions_project ON ai_interactions(project_id, created_at DESC);
CREATE INDEX idx_ai_interactions_meeting ON ai_interactions(meeting_id);
)SQL";

// Documents and their chunks; the full-text index and the rest of the step follow.
const char* version4 = R"SQL(
CREATE TABLE documents (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    source_type TEXT NOT NULL,
    source_uri TEXT NOT NULL,
    kind TEXT NOT NULL,
    content_hash TEXT,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    indexing_status TEXT NOT NULL DEFAULT 'pending',
    error_message TEXT,
    last_indexed_at TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (project_id, source_uri)
);
CREATE INDEX idx_documents_project ON documents(project_id);
CREATE INDEX idx_documents_hash ON documents(content_hash);
CREATE TABLE document_chunks (
    id TEXT PRIMARY KEY,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    content TEXT NOT NULL,
    chunk_index INTEGER NOT NULL,
    token_count INTEGER NOT NULL,
    section_title TEXT,
    page_number INTEGER,
    start_line INTEGER,
    end_line INTEGER,
    source_path TEXT,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    content_hash TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_chunks_document ON document_chunks(document_id, chunk_index);
CREATE INDEX idx_chunks_project ON document_chunks(project_id);
CREATE INDEX idx_chunks_hash ON document_chunks(content_hash);
)SQL";

// Step 4 goes on after the full-text index.
const char* version4Rest = R"SQL(
CREATE TABLE embeddings (
    chunk_id TEXT PRIMARY KEY REFERENCES document_chunks(id) ON DELETE CASCADE,
    model_name TEXT NOT NULL,
    dimensions INTEGER NOT NULL,
    vector BLOB NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_embeddings_model ON embeddings(model_name);
CREATE TABLE ingestion_jobs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    source_id TEXT NOT NULL,
    job_type TEXT NOT NULL,
    status TEXT NOT NULL,
    progress REAL NOT NULL DEFAULT 0,
    error_message TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_jobs_project ON ingestion_jobs(project_id, created_at DESC);
)SQL";

// SQLite treats NULLs as distinct in a UNIQUE constraint, so relationships without a document_id
// are not held to be unique. The primary key of entity_mentions starts with entity_id and cannot
// serve a lookup by chunk, so the cascade from a deleted chunk needs idx_mentions_chunk. The two
// triggers tie a meeting to its document by address alone: deleting meeting m1 removes the
// document 'meeting:m1', whose chunks follow by cascade. Code that writes such documents must keep
// that exact prefix.
const char* version5 = R"SQL(
CREATE TABLE knowledge_entities (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    entity_type TEXT NOT NULL,
    name TEXT NOT NULL,
    normalized_name TEXT NOT NULL,
    description TEXT,
    approval_status TEXT NOT NULL DEFAULT 'proposed',
    source_reference TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (project_id, entity_type, normalized_name)
);
CREATE INDEX idx_entities_project_name ON knowledge_entities(project_id, normalized_name);
CREATE TABLE knowledge_relationships (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    source_entity_id TEXT NOT NULL REFERENCES knowledge_entities(id) ON DELETE CASCADE,
    target_entity_id TEXT NOT NULL REFERENCES knowledge_entities(id) ON DELETE CASCADE,
    relationship_type TEXT NOT NULL,
    confidence REAL NOT NULL,
    approval_status TEXT NOT NULL DEFAULT 'proposed',
    extraction_method TEXT NOT NULL,
    document_id TEXT REFERENCES documents(id) ON DELETE CASCADE,
    source_reference TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (source_entity_id, target_entity_id, relationship_type, document_id)
);
CREATE INDEX idx_relationships_source ON knowledge_relationships(source_entity_id);
CREATE INDEX idx_relationships_target ON knowledge_relationships(target_entity_id);
CREATE INDEX idx_relationships_project ON knowledge_relationships(project_id, approval_status);
CREATE TABLE entity_mentions (
    entity_id TEXT NOT NULL REFERENCES knowledge_entities(id) ON DELETE CASCADE,
    chunk_id TEXT NOT NULL REFERENCES document_chunks(id) ON DELETE CASCADE,
    PRIMARY KEY (entity_id, chunk_id)
);
CREATE INDEX idx_mentions_chunk ON entity_mentions(chunk_id);
CREATE TRIGGER meetings_delete_knowledge AFTER DELETE ON meetings BEGIN
    DELETE FROM documents WHERE source_uri = 'meeting:' || old.id;
END;
CREATE TRIGGER meetings_rename_knowledge AFTER UPDATE OF title ON meetings BEGIN
    UPDATE documents SET name = new.title WHERE source_uri = 'meeting:' || new.id;
END;
)SQL";

// The trigger meetings_delete_records must run BEFORE the delete: afterwards ON DELETE SET NULL
// has cleared meeting_id, and its WHERE would find nothing. Take a meeting with one approved and
// one pending decision: deleting it removes the pending one, and through the second trigger that
// record's document, while the approved one stays with a NULL meeting_id. Its source_segment_id is
// cleared too, as the transcript lines go, but quote, source_time_ms and source_title are plain
// columns and keep their values.
const char* version6 = R"SQL(
ALTER TABLE meetings ADD COLUMN summary_model TEXT;
ALTER TABLE meetings ADD COLUMN summary_generated_at TEXT;
CREATE TABLE meeting_records (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    meeting_id TEXT REFERENCES meetings(id) ON DELETE SET NULL,
    kind TEXT NOT NULL CHECK (kind IN ('decision', 'requirement', 'action_item')),
    title TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL,
    confidence REAL NOT NULL DEFAULT 0,
    approval_status TEXT NOT NULL DEFAULT 'pending' CHECK (approval_status IN ('pending', 'approved', 'rejected')),
    priority TEXT,
    requirement_type TEXT,
    related_feature TEXT,
    assignee TEXT,
    due_text TEXT,
    quote TEXT,
    source_segment_id TEXT REFERENCES transcript_segments(id) ON DELETE SET NULL,
    source_time_ms INTEGER,
    source_title TEXT,
    supersedes_id TEXT REFERENCES meeting_records(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_records_project ON meeting_records(project_id, kind, approval_status);
CREATE INDEX idx_records_meeting ON meeting_records(meeting_id);
-- Deleting a transcript line clears the records that quote it; without this index
-- every deleted line would scan all records (retention deletes thousands of lines).
CREATE INDEX idx_records_source_segment ON meeting_records(source_segment_id);
CREATE TRIGGER meetings_delete_records BEFORE DELETE ON meetings BEGIN
    DELETE FROM meeting_records WHERE meeting_id = old.id AND approval_status != 'approved';
END;
CREATE TRIGGER meeting_records_delete_knowledge AFTER DELETE ON meeting_records BEGIN
    DELETE FROM documents WHERE source_uri = 'record:' || old.id;
END;
)SQL";

// No column refers to a project or meeting, so usage rows outlive both, and erasing all data has
// to delete them by a statement of its own.
const char* version7 = R"SQL(
CREATE TABLE api_usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    service TEXT NOT NULL,
    purpose TEXT NOT NULL,
    model TEXT NOT NULL,
    requests INTEGER NOT NULL DEFAULT 1,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    audio_seconds REAL NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_api_usage_created ON api_usage(created_at);
)SQL";

// The default also fills the rows already stored, so every earlier transcript line reads as
// 'remote'.
const char* version8 = R"SQL(
ALTER TABLE transcript_segments ADD COLUMN channel TEXT NOT NULL DEFAULT 'remote';
)SQL";

// Indexes behind the deletes and lookups that grow with a project: a record that
// another record supersedes (cleared by ON DELETE SET NULL), a document by its
// address (the meeting and record triggers, the launch's look for meetings not yet
// indexed, retention), and a document's relationships (their cascade and a graph
// replacement). Without them each deleted row scans a whole table.
const char* version9 = R"SQL(
CREATE INDEX idx_records_supersedes ON meeting_records(supersedes_id);
CREATE INDEX idx_documents_source_uri ON documents(source_uri);
CREATE INDEX idx_relationships_document ON knowledge_relationships(document_id);
)SQL";

std::vector<Migration> build()
{
    // The index statements carry no closing semicolon: join puts one between them, and the next
    // literal closes the last. They must follow version4, since both triggers are made on
    // document_chunks.
    const QString step4 = QString::fromUtf8(version4) + fullTextIndexStatements().join(QStringLiteral(";\n"))
                          + QStringLiteral(";\n") + QString::fromUtf8(version4Rest);
    // A further step goes at the end with the next number, and currentVersion in the header, a
    // separate constant, must be raised with it. Editing an existing step does not change files
    // that have already passed it.
    return {
        {1, QString::fromUtf8(version1)}, {2, QString::fromUtf8(version2)}, {3, QString::fromUtf8(version3)},
        {4, step4},                       {5, QString::fromUtf8(version5)}, {6, QString::fromUtf8(version6)},
        {7, QString::fromUtf8(version7)}, {8, QString::fromUtf8(version8)}, {9, QString::fromUtf8(version9)},
    };
}

} // namespace

const QStringList& fullTextIndexStatements()
{
    // The table comes first and the triggers that write to it after. Step 4 uses these texts too,
    // so an edit here changes new and rebuilt indexes, but not the index in a file already
    // migrated.
    static const QStringList statements{
        QString::fromUtf8(fullTextTable).replace(QStringLiteral("%TOKENCHARS%"), banglaTokenChars()),
        QString::fromUtf8(fullTextInsertTrigger),
        QString::fromUtf8(fullTextDeleteTrigger),
    };
    return statements;
}

const QStringList& dropFullTextIndexStatements()
{
    // The triggers belong to document_chunks, so dropping documents_fts would not take them along;
    // left behind, they would make chunk inserts and deletes fail on the missing table. Without IF
    // EXISTS, a missing object is an error.
    static const QStringList statements{
        QStringLiteral("DROP TRIGGER document_chunks_fts_insert"),
        QStringLiteral("DROP TRIGGER document_chunks_fts_delete"),
        QStringLiteral("DROP TABLE documents_fts"),
    };
    return statements;
}

const QString& refillFullTextIndexStatement()
{
    // To be run once the index is made anew and the unwanted chunks are gone: it copies every
    // chunk still stored, and on a filled index it would insert rowids already taken.
    static const QString statement = QString::fromUtf8(fullTextRefill);
    return statement;
}

const std::vector<Migration>& all()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<Migration> steps = build();
    return steps;
}

} // namespace Migrations
