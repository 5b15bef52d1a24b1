/*
 * Inserts one row per call, with the caller giving the values a test is likely to vary and fixed
 * values filling the rest. The ids chain the calls together: one from project() goes into
 * meeting(), document() and aiInteraction(), one from meeting() into segment(), and chunk() takes
 * both a document's and its project's. Build from the project down, since each child row stores
 * the ids of its parents. Times are stored as the strings DateCoding makes.
 */
#pragma once

#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"
#include "Persistence/Database/Database.h"
#include "support/AsyncTest.h"

#include <QDateTime>
#include <QString>

#include <memory>

// Rows written with plain statements, for tests that need a populated database
// without going through the code under test. Every function returns the new id.
namespace SampleRows {

// One timestamp serves both columns, so a new project has created_at equal to updated_at.
inline QString project(Database& db, const QString& name = QStringLiteral("Project"))
{
    const QString id = makeIdentifier();
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    await(db.execute(QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
                     {id, name, now, now}));
    return id;
}

// `startedAt` also becomes created_at, so a meeting placed in the past looks created then too.
// `status` is bound as given, and no end time is written even for the default "completed".
inline QString meeting(Database& db, const QString& projectID, const QDateTime& startedAt,
                       const QString& status = QStringLiteral("completed"))
{
    const QString id = makeIdentifier();
    const QString started = DateCoding::string(startedAt);
    await(db.execute(QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, status, "
                                    "transcription_provider, created_at) VALUES (?, ?, ?, 'en', ?, ?, 'deepgram', ?)"),
                     {id, projectID, QStringLiteral("Meeting"), started, status, started}));
    return id;
}

// A segment lasts one second: `startMs` 5000 gives an end of 6000. Segments added with the default
// start all cover 0 to 1000, so pass distinct starts where their order matters.
inline QString segment(Database& db, const QString& meetingID, qint64 startMs = 0,
                       const QString& text = QStringLiteral("A line"))
{
    const QString id = makeIdentifier();
    await(db.execute(QStringLiteral("INSERT INTO transcript_segments (id, meeting_id, text, language, start_time_ms, "
                                    "end_time_ms, created_at) VALUES (?, ?, ?, 'en', ?, ?, ?)"),
                     {id, meetingID, text, startMs, startMs + 1000,
                      DateCoding::string(QDateTime::currentDateTimeUtc())}));
    return id;
}

// Writes the document row alone; its text comes from separate chunk() calls.
inline QString document(Database& db, const QString& projectID, const QString& sourceURI)
{
    const QString id = makeIdentifier();
    await(db.execute(QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, "
                                    "created_at) VALUES (?, ?, ?, 'file', ?, 'text', ?)"),
                     {id, projectID, QStringLiteral("Document"), sourceURI,
                      DateCoding::string(QDateTime::currentDateTimeUtc())}));
    return id;
}

// A chunk of the document (the schema's trigger adds its full-text row) with an
// embedding of four floats.
inline QString chunk(Database& db, const QString& documentID, const QString& projectID, const QString& content)
{
    // The index is 0 and the hash 'hash' for every chunk, so two chunks of one document differ in
    // id and content but not in these. `projectID` is stored as given, so pass the project that
    // owns the document.
    const QString id = makeIdentifier();
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    await(db.execute(QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, "
                                    "token_count, content_hash, created_at) VALUES (?, ?, ?, ?, 0, 1, 'hash', ?)"),
                     {id, documentID, projectID, content, now}));
    // The number of floats must match the 4 written as dimensions below. The blob is their raw
    // memory in the machine's byte order, 16 bytes for 4 floats.
    const float vector[] = {1, 2, 3, 4};
    await(db.execute(QStringLiteral("INSERT INTO embeddings (chunk_id, model_name, dimensions, vector, created_at) "
                                    "VALUES (?, 'model', 4, ?, ?)"),
                     {id, QByteArray(reinterpret_cast<const char*>(vector), sizeof vector), now}));
    return id;
}

// The caller sets created_at, so a test can spread interactions over time.
inline QString aiInteraction(Database& db, const QString& projectID, const QDateTime& createdAt)
{
    const QString id = makeIdentifier();
    await(db.execute(QStringLiteral("INSERT INTO ai_interactions (id, project_id, interaction_type, input_text, "
                                    "output_json, output_language, provider, model, created_at) "
                                    "VALUES (?, ?, 'explanation', 'input', '{}', 'en', 'openai', 'model', ?)"),
                     {id, projectID, DateCoding::string(createdAt)}));
    return id;
}

} // namespace SampleRows
