#pragma once

#include "Core/Utilities/LargeBufferAllocator.h"
#include "Persistence/Database/DatabaseError.h"
#include "Persistence/Database/SQLValue.h"
#include "Persistence/Migrations/Migration.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class SerialExecutor;

// Embedding rows read as one contiguous, row-normalised float matrix.
struct VectorMatrix {
    QStringList ids;
    std::vector<float, LargeBufferAllocator<float>> matrix; // dims × ids.size(), row-major, one row per id
    int dims = 0;
};

// The one SQLite connection of the process, and the only code that calls SQLite.
// It is an actor: every operation runs on the database's own thread, one at a
// time, in the order it was asked for. Callers `co_await` an operation; the
// coroutine resumes on the caller's thread.
//
//     auto rows = co_await db->query("SELECT * FROM projects WHERE id = ?", {id});
//
// Every operation throws DatabaseError. Bindings are positional from parameter 1.
class Database {
public:
    // Opens (creating) the file, or ":memory:". Throws DatabaseError::open.
    explicit Database(const QString& path);
    ~Database(); // finishes the queued operations, then closes the connection

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // "brennovale.sqlite" in the data folder: the -demoDataFolder folder when one
    // is given, else ~/.local/share/Brennovale. The folder is created with mode 0700.
    // Throws DescribedError when the folder cannot be found or created.
    // `arguments` stands in for the command line (tests).
    static QString defaultURL(const std::optional<QStringList>& arguments = std::nullopt);
    static std::optional<QString> demoDataFolder(const std::optional<QStringList>& arguments = std::nullopt);
    // Sets the file and its -wal and -shm companions (when present) to mode 0600.
    static void restrictPermissions(const QString& path);

    const QString& path() const { return m_path; }

    // Runs one statement; returns the connection's change count.
    QCoro::Task<qint64> execute(QString sql, SQLValues bindings = {});
    // Runs one statement to its end and returns every row.
    QCoro::Task<std::vector<SQLRow>> query(QString sql, SQLValues bindings = {});
    // Runs a text of one or more statements, without bindings.
    QCoro::Task<> executeScript(QString script);
    // Runs the statements in order inside one immediate transaction: all or nothing.
    QCoro::Task<> executeBatch(std::vector<SQLStatement> statements);
    // The schema version (PRAGMA user_version).
    QCoro::Task<qint64> userVersion();
    // Reads (id, vector blob) rows into one normalised matrix; rows whose vector
    // has another dimension than the first are skipped.
    QCoro::Task<VectorMatrix> loadVectorMatrix(QString sql, SQLValues bindings = {});
    // Brings the schema up to the newest of the given steps, then checks integrity.
    QCoro::Task<> migrate(std::vector<Migration> migrations);

    // For callers that must never wait (audio and network threads): queues the
    // statement and returns at once. The future can be ignored.
    QFuture<qint64> executeDetached(QString sql, SQLValues bindings = {});

    // Blocks until every operation queued before the call has run (tests, shutdown).
    void drain();

private:
    class Statement;

    qint64 executeNow(const QString& sql, const SQLValues& bindings);
    std::vector<SQLRow> queryNow(const QString& sql, const SQLValues& bindings);
    void executeScriptNow(const QString& script);
    void executeBatchNow(const std::vector<SQLStatement>& statements);
    // Runs `body` inside BEGIN IMMEDIATE … COMMIT; any failure rolls back and is rethrown.
    void transactionNow(const std::function<void()>& body);
    qint64 userVersionNow();
    VectorMatrix loadVectorMatrixNow(const QString& sql, const SQLValues& bindings);
    void migrateNow(std::vector<Migration> migrations);
    QString lastMessage() const;

    QString m_path;
    sqlite3* m_handle = nullptr;
    std::unique_ptr<SerialExecutor> m_executor;
};
