/*
 * Builds a small knowledge project in a test database and puts the real tab on top of it, so tests
 * can check widgets against rows they wrote themselves. Tests first insert documents, chunks and
 * graph rows with plain SQL, bypassing the store, then show the tab, which loads the project
 * through the store. Rows added after that call for another reload before the lookups. The lookup
 * helpers dereference the shown section, so they may run only once it exists.
 */
#pragma once

#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/DateCoding.h"
#include "Features/Knowledge/KnowledgeSection.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Features/Knowledge/KnowledgeViewText.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/QtPrinters.h"
#include "support/SampleRows.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A knowledge store over a database file, without an OpenAI key (keyword search
// only, nothing leaves the machine), and one project to show.
class KnowledgeTabFixture : public DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base runs first because the database and the temporary folder used below come from
        // it.
        DatabaseFixture::SetUp();
        preferences = std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(folder.filePath(u"settings.ini"_s), QSettings::IniFormat));
        KnowledgeStore::Services services;
        services.meetings = MeetingRepository{db};
        services.readAPIKey = [] { return std::optional<QString>(); };
        services.reloadDelay = 20ms;
        // The preferences are dereferenced here, so they must be created before the store.
        store = std::make_unique<KnowledgeStore>(KnowledgeRepository{db}, *preferences, std::move(services));
        projectID = SampleRows::project(*db, u"Atlas"_s);
    }

    void TearDown() override
    {
        // The section was given a raw pointer to the store, so it has to go first. The database is
        // drained last, when neither of them is left to hand it more work.
        section.reset();
        store.reset();
        db->drain();
    }

    // Field order matters, because addDocument fills this by position.
    struct Row {
        QString name;
        DocumentKind kind;
        IndexingStatus status;
        QString source; // empty: a file of that name in the test folder
        qint64 size;
        std::optional<QString> error;
        std::optional<QString> hash;
        std::optional<QDateTime> lastIndexed;
    };

    // Returns the new ID, which addChunks takes. No file is created on disk, even when the stored
    // path points into the test folder.
    QString addDocument(QString name, DocumentKind kind = DocumentKind::markdown,
                        IndexingStatus status = IndexingStatus::indexed, QString source = {}, qint64 size = 2048,
                        std::optional<QString> error = {}, std::optional<QString> hash = {},
                        std::optional<QDateTime> lastIndexed = {})
    {
        // The parameters are moved from here, so everything below must read the row instead.
        const Row row{std::move(name), kind, status, std::move(source), size, std::move(error), std::move(hash),
                      std::move(lastIndexed)};
        const QString id = makeIdentifier();
        QString uri = row.source;
        // Only file kinds fall back to a path. A meeting without a source gets "meeting:" plus its
        // own ID, and a record "record:" plus its ID, which keeps such sources distinct.
        if (uri.isEmpty())
            uri = row.kind == DocumentKind::meeting ? u"meeting:"_s + id
                     : row.kind == DocumentKind::record ? u"record:"_s + id
                                                         : folder.filePath(row.name);
        const QString type = row.kind == DocumentKind::meeting ? u"meeting"_s
                             : row.kind == DocumentKind::record ? u"record"_s
                                                                 : u"file"_s;
        exec(u"INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, content_hash, size_bytes, "
             "indexing_status, error_message, last_indexed_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
             {id, projectID, row.name, type, uri, toRaw(row.kind),
              SQLValue(row.hash), row.size, toRaw(row.status),
              SQLValue(row.error),
              row.lastIndexed ? SQLValue(DateCoding::string(*row.lastIndexed)) : SQLValue(),
              DateCoding::string(QDateTime::currentDateTimeUtc())});
        return id;
    }

    // Chunks of a document; the first `embedded` of them get a vector.
    void addChunks(const QString& documentID, int count, int embedded = 0, const QString& text = u"Some words"_s)
    {
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        for (int i = 0; i < count; ++i) {
            const QString id = makeIdentifier();
            // Only chunk 0 has a section and a page, so one call gives both title forms. With
            // count 3 and embedded 2, the token counts are 100, 101 and 102, and chunks 0 and 1
            // get vectors.
            exec(u"INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, token_count, "
                 "section_title, page_number, content_hash, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                 {id, documentID, projectID, text, i, 100 + i, i == 0 ? SQLValue(u"Setup"_s) : SQLValue(),
                  i == 0 ? SQLValue(3) : SQLValue(), u"hash%1"_s.arg(i), now});
            if (i < embedded) {
                // The four floats are stored as raw bytes, so their number must match the 4
                // written as dimensions in the statement.
                const float vector[] = {1, 2, 3, 4};
                exec(u"INSERT INTO embeddings (chunk_id, model_name, dimensions, vector, created_at) "
                     "VALUES (?, 'model', 4, ?, ?)"_s,
                     {id, QByteArray(reinterpret_cast<const char*>(vector), sizeof vector), now});
            }
        }
    }

    // Graph totals: `entities` entities and `relationships` relationships between
    // two of them, the first `proposed` of them proposed, the rest approved.
    void addGraph(int entities, int relationships, int proposed)
    {
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        QStringList ids;
        // A relationship needs two ends, so with any relationships at least two entities are
        // written. Those beyond the requested number are rejected: addGraph(0, 5, 2) writes two
        // rejected entities, two proposed relationships and three approved ones.
        for (int i = 0; i < std::max(entities, relationships > 0 ? 2 : 0); ++i) {
            ids << makeIdentifier();
            exec(u"INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, approval_status, "
                 "created_at) VALUES (?, ?, 'technology', ?, ?, ?, ?)"_s,
                 {ids.back(), projectID, u"Thing %1"_s.arg(i), u"thing %1"_s.arg(i),
                  i < entities ? u"approved"_s : u"rejected"_s, now});
        }
        // All relationships join the same two entities and differ by type: uses0, uses1 and so on.
        for (int i = 0; i < relationships; ++i)
            exec(u"INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
                 "relationship_type, confidence, approval_status, extraction_method, created_at) "
                 "VALUES (?, ?, ?, ?, ?, 0.8, ?, 'rule', ?)"_s,
                 {makeIdentifier(), projectID, ids[0], ids[1], u"uses%1"_s.arg(i),
                  i < proposed ? u"proposed"_s : u"approved"_s, now});
    }

    // The tab of the project, shown, once the store has loaded it.
    KnowledgeSection* showSection()
    {
        // The fixture keeps ownership, so the returned pointer is valid until the next call or
        // TearDown. Deleting the project only notes its ID.
        section = std::make_unique<KnowledgeSection>(
            projectID, KnowledgeWorkspace{store.get(), [this](QString id) -> QCoro::Task<> {
                                              deletedProjects << id;
                                              co_return;
                                          }});
        section->resize(640, 700);
        section->show();
        reload();
        return section.get();
    }

    // Blocks the test until the load has finished, so widgets can be checked right after it.
    void reload() { await(store->load(projectID)); }

    template <typename T>
    T* child(const QString& name) const
    {
        return section->findChild<T*>(name);
    }
    // Visibility is judged relative to the section, whatever the state of the window itself. A
    // name that matches no widget gives false, just like a hidden one.
    bool shown(const QString& name) const
    {
        auto* widget = section->findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(section.get());
    }
    QString text(const QString& name) const;

    // Members are destroyed in reverse order, so keep this sequence: section, then store, then
    // preferences.
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<KnowledgeStore> store;
    std::unique_ptr<KnowledgeSection> section;
    QString projectID;
    QStringList deletedProjects;
};

#include <QLabel>

// Defined down here because it needs the full QLabel type, and inline because a header can be
// included more than once. A missing label reads as an empty string.
inline QString KnowledgeTabFixture::text(const QString& name) const
{
    auto* label = section->findChild<QLabel*>(name);
    return label ? label->text() : QString();
}
