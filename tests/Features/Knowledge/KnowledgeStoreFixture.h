/*
 * SetUp prepares what a store needs and ends with makeStore(), which wires the database,
 * preferences, log and fake server into a new store. The key and the meeting flag live in shared
 * objects that the store's callbacks read at call time, so a test can change them while the store
 * runs, whereas the scanner is copied when the store is made. indexFile() writes a file, inserts
 * its row and queues it; indexing then proceeds in the background, and status() reads its result
 * from the database. TearDown destroys the store before it drains the database and detaches the
 * usage meter.
 */
#pragma once

// The knowledge store over a database file with the sample corpus, the real
// ingestion service and the fake language-model service; shared by the test
// files of this folder.
#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Features/Knowledge/KnowledgeStore.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/KnowledgeCorpus.h"
#include "support/QtPrinters.h"
#include "support/SampleRows.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;

// Runs the event loop instead of sleeping, so timers and queued events on this thread still fire
// while a test waits to see that nothing more changes.
inline void spin(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The stored key as the keyring would give it, read from any thread.
struct KeyBox {
    std::mutex mutex;
    std::optional<QString> key = u"sk-test-key"_s;
    std::atomic<int> reads = 0;

    std::optional<QString> read()
    {
        // Counted even when no key is stored, so a lookup that yields nothing is a read too: the
        // OnWithoutKey case expects 2.
        ++reads;
        std::lock_guard lock(mutex);
        return key;
    }
    void set(std::optional<QString> value)
    {
        std::lock_guard lock(mutex);
        key = std::move(value);
    }
};

inline QStringList titles(const std::vector<KnowledgeHit>& hits)
{
    QStringList result;
    for (const KnowledgeHit& hit : hits)
        result << hit.documentName;
    return result;
}

class KnowledgeStoreTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        UsageMeter::shared().attach(db);
        corpus = KnowledgeCorpus::build(db, QDateTime::currentDateTimeUtc().addDays(-3));
        preferences = std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(folder.filePath(u"settings.ini"_s), QSettings::IniFormat));
        preferences->setEmbeddingModel(corpus.model);
        server.setResponder(Route::embeddings, FakeOpenAIServer::deterministicEmbeddings(KnowledgeCorpus::dimensions));
        log = std::make_unique<DiagnosticsLog>(folder.filePath(u"Logs"_s));
        makeStore();
    }

    void makeStore()
    {
        KnowledgeStore::Services services;
        services.meetings = MeetingRepository{db};
        // The callback holds the shared box rather than the fixture, so a read from another thread
        // cannot outlive the key it locks.
        auto box = keys;
        services.readAPIKey = [box] { return box->read(); };
        services.diagnostics = log.get();
        services.openAIBaseAddress = server.baseAddress();
        auto meeting = meetingActive;
        services.isMeetingActive = [meeting]() -> QCoro::Task<bool> { co_return meeting->load(); };
        services.meetingRecheck = 50ms;
        services.scan = scan;
        // The store gets the preferences and the log without owning them, so both must outlive it.
        // Calling this again builds the new store before the old one is destroyed.
        store = std::make_unique<KnowledgeStore>(KnowledgeRepository{db}, *preferences, std::move(services));
    }

    void TearDown() override
    {
        store.reset();
        db->drain();
        UsageMeter::shared().attach(nullptr);
    }

    // A text file queued for indexing in the project.
    QString indexFile(const QString& projectID, const QString& name, const QString& text)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        const QString id = SampleRows::document(*db, projectID, path);
        // The kind and the bare file name are set before the document is queued, so the worker
        // cannot pick up the row without them.
        exec(u"UPDATE documents SET name = ?, kind = 'markdown' WHERE id = ?"_s, {name, id});
        store->ingestion().enqueue({id}, true);
        return id;
    }

    // An empty string means either that the document is gone or that its status is NULL.
    QString status(const QString& documentID)
    {
        const auto found = rows(u"SELECT indexing_status FROM documents WHERE id = ?"_s, {documentID});
        return found.empty() ? QString() : found.front().text(u"indexing_status"_s).value_or(QString());
    }

    QTemporaryDir folder;
    FakeOpenAIServer server;
    KnowledgeCorpus::Corpus corpus;
    std::shared_ptr<KeyBox> keys = std::make_shared<KeyBox>();
    // While true, the ingestion worker holds its queue (as during a meeting).
    std::shared_ptr<std::atomic<bool>> meetingActive = std::make_shared<std::atomic<bool>>(false);
    // The import's scanner (empty: the real one); set before makeStore().
    std::function<SourceScanner::Result(const QList<QUrl>&)> scan;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<DiagnosticsLog> log;
    std::unique_ptr<KnowledgeStore> store;
};

