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
#include <type_traits>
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

// Where `Database::loadVectorMatrix` reads its rows from.
struct VectorSource {
    // Rows of (id text, vector), in matrix order. With `table` and `column` set,
    // the second column is the rowid of the row of `table` whose `column` holds
    // the vector, read from there into the matrix in place (its bytes, whatever
    // their type); else it is the vector blob itself.
    QString sql;
    SQLValues bindings;
    QString table;
    QString column;
    // Optional: a statement giving, ascending and distinct, the integer keys `sql`
    // reads its rows by (for example the rowids of the table it starts from), each
    // key giving at most one row, in key order. `sql` then takes two bindings more,
    // the lowest and the highest key of a range, and reads only the rows of that
    // range: the matrix is sized by the keys once, and ranges are read on several
    // connections at once. `sql` may then use only what any connection to the file
    // has (no function registered on this one).
    QString keys;
    SQLValues keyBindings;
};

// The one SQLite connection of the process, and the only code that calls SQLite
// (a vector load by keys borrows read-only connections for its duration).
// It is an actor: every operation runs on the database's own thread, one at a
// time, in the order it was asked for. Callers `co_await` an operation; the
// coroutine resumes on the caller's thread.
//
//     auto rows = co_await db->query("SELECT * FROM projects WHERE id = ?", {id});
//
// Every operation throws DatabaseError. Bindings are positional from parameter 1.
class Database {
public:
    class Transaction;

    // Opens (creating) the file, or ":memory:". The file and its -wal and -shm
    // companions are readable by the owner only (0600). Throws DatabaseError::open,
    // also for a file that can be read but not written.
    explicit Database(const QString& path);
    // An in-memory database holding a copy of what can be read of the file at
    // `path`, for a run that cannot write the file. Throws DatabaseError::open
    // when the file is larger than `sizeLimit` bytes or cannot be read.
    static std::shared_ptr<Database> readableCopy(const QString& path, qint64 sizeLimit = qint64(1) << 30);
    ~Database(); // finishes the queued operations, then closes the connection

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // "brennovale.sqlite" in the data folder: the -demoDataFolder folder when one
    // is given, else ~/.local/share/Brennovale. Missing folders are created with
    // mode 0700; a folder that exists keeps its mode (it may be the user's own).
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
    // `query` with every row decoded on the database thread, as decodeRows does:
    // a long list then costs the awaiting (GUI) thread nothing but the move.
    template <typename Decoder>
    auto queryDecoded(QString sql, SQLValues bindings, Decoder decode)
        -> QCoro::Task<decltype(decodeRows(std::vector<SQLRow>{}, decode))>;
    // Runs a text of one or more statements, without bindings.
    QCoro::Task<> executeScript(QString script);
    // Runs the statements in order inside one immediate transaction: all or nothing.
    QCoro::Task<> executeBatch(std::vector<SQLStatement> statements);
    // Runs `body` inside one immediate transaction on the database thread and
    // returns its result. `body` gets a Transaction through which it runs
    // statements synchronously; if it throws, everything it did is rolled back
    // and the error is rethrown here. For work whose statements depend on one
    // another (a change count, a row read first) and must still be all or nothing.
    // `body` must not await or call the awaitable operations: they would queue
    // behind the transaction that is waiting for them.
    //
    //     auto removed = co_await db->transaction([](Database::Transaction& t) {
    //         const qint64 n = t.execute("DELETE FROM embeddings");
    //         t.execute("UPDATE documents SET ...");
    //         return n;
    //     });
    template <typename Body>
    auto transaction(Body body) -> QCoro::Task<std::invoke_result_t<Body&, Transaction&>>;
    // The schema version (PRAGMA user_version).
    QCoro::Task<qint64> userVersion();
    // Reads (id, vector blob) rows into one normalised matrix; rows whose vector
    // has another dimension than the first, or is not whole floats, are skipped.
    // The matrix holds exactly the rows kept; running out of memory for it is a
    // DatabaseError like any other failure.
    QCoro::Task<VectorMatrix> loadVectorMatrix(QString sql, SQLValues bindings = {});
    // The same, from (id, rowid) rows when the source names a table, the vectors
    // read in place; with keys, in ranges read at once (see VectorSource).
    QCoro::Task<VectorMatrix> loadVectorMatrix(VectorSource source);
    // Brings the schema up to the newest of the given steps, then checks integrity.
    QCoro::Task<> migrate(std::vector<Migration> migrations);

    // For callers that must never wait (audio and network threads): queues the
    // statement and returns at once. The future can be ignored.
    QFuture<qint64> executeDetached(QString sql, SQLValues bindings = {});
    // `transaction` for such callers: queues `body` and returns at once; the
    // future ends when it has run (with its error, if any).
    QFuture<void> transactionDetached(std::function<void(Transaction&)> body);

    // Blocks until every operation queued before the call has run (tests, shutdown).
    void drain();

private:
    // The untyped core of `transaction`.
    QCoro::Task<> runTransaction(std::function<void(Transaction&)> body);
    // The untyped core of `queryDecoded`: runs `job` on the database thread.
    QCoro::Task<> runJob(std::function<void()> job);

    qint64 executeNow(const QString& sql, const SQLValues& bindings);
    std::vector<SQLRow> queryNow(const QString& sql, const SQLValues& bindings);
    void executeScriptNow(const QString& script);
    void executeBatchNow(const std::vector<SQLStatement>& statements);
    // Runs `body` inside BEGIN IMMEDIATE … COMMIT; any failure rolls back and is rethrown.
    void transactionNow(const std::function<void()>& body);
    qint64 userVersionNow();
    VectorMatrix loadVectorMatrixNow(const VectorSource& source);
    VectorMatrix readVectorMatrixNow(const VectorSource& source);
    VectorMatrix readVectorRangesNow(const VectorSource& source);
    void migrateNow(std::vector<Migration> migrations);
    QString lastMessage() const;
    bool inMemory() const { return m_path == QLatin1String(":memory:"); }

    QString m_path;
    sqlite3* m_handle = nullptr;
    std::unique_ptr<SerialExecutor> m_executor;
};

// What a `Database::transaction` body uses: each call runs one statement at once,
// on the database thread, inside the open transaction. Valid only during the body.
class Database::Transaction {
public:
    // Runs one statement; returns the connection's change count.
    qint64 execute(const QString& sql, const SQLValues& bindings = {}) { return m_db.executeNow(sql, bindings); }
    // Runs one statement to its end and returns every row.
    std::vector<SQLRow> query(const QString& sql, const SQLValues& bindings = {}) { return m_db.queryNow(sql, bindings); }

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    friend class Database;
    explicit Transaction(Database& db)
        : m_db(db)
    {
    }
    Database& m_db;
};

template <typename Decoder>
auto Database::queryDecoded(QString sql, SQLValues bindings, Decoder decode)
    -> QCoro::Task<decltype(decodeRows(std::vector<SQLRow>{}, decode))>
{
    using Records = decltype(decodeRows(std::vector<SQLRow>{}, decode));
    auto slot = std::make_shared<Records>();
    std::function<void()> job = [this, slot, sql = std::move(sql), bindings = std::move(bindings), decode] {
        *slot = decodeRows(queryNow(sql, bindings), decode);
    };
    co_await runJob(std::move(job));
    co_return std::move(*slot);
}

template <typename Body>
auto Database::transaction(Body body) -> QCoro::Task<std::invoke_result_t<Body&, Transaction&>>
{
    using Result = std::invoke_result_t<Body&, Transaction&>;
    if constexpr (std::is_void_v<Result>) {
        std::function<void(Transaction&)> job = std::move(body);
        co_await runTransaction(std::move(job));
    } else {
        // The result is made on the database thread and handed back through this slot.
        auto slot = std::make_shared<std::optional<Result>>();
        std::function<void(Transaction&)> job = [slot, body = std::move(body)](Transaction& t) mutable {
            slot->emplace(body(t));
        };
        co_await runTransaction(std::move(job));
        co_return std::move(**slot);
    }
}
