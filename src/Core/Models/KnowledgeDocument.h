#pragma once

#include "Core/Models/DocumentKind.h"
#include "Core/Models/IndexingStatus.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One source of a project's knowledge: a file, a finished meeting's transcript or
// an approved meeting record, as a row of the documents table.
struct KnowledgeDocument {
    QString id;
    QString projectID;
    QString name;      // the file name, the meeting title or the record title
    QString sourceURI; // the file's absolute path, "meeting:<id>" or "record:<id>"
    DocumentKind kind = DocumentKind::text;
    std::optional<QString> contentHash; // SHA-256 of the last indexed content
    qint64 sizeBytes = 0;
    IndexingStatus status = IndexingStatus::pending;
    std::optional<QString> errorMessage; // why the last run failed or stayed partial
    std::optional<QDateTime> lastIndexedAt;
    QDateTime createdAt;
    qint64 chunkCount = 0;    // counted, not stored
    qint64 embeddedCount = 0; // chunks with a stored vector; counted, not stored

    bool operator==(const KnowledgeDocument&) const = default;
};
