#include "Persistence/Database/Database.h"
#include "Persistence/Database/FullScanCount.h"

#include "Core/Configuration/DataFolder.h"
#include "Core/Configuration/LaunchArguments.h"
#include "Core/Utilities/SerialExecutor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <Eigen/Core>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<qint64> fullScanSteps{0};
std::atomic<qint64> machineStepCount{0};

constexpr int openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

QString fromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// The database file made before SQLite opens it, with mode 0600, so it is never
// readable by others, not even for a moment; SQLite gives its -wal and -shm files
// the mode of the database file.
void createPrivateFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd); // a failure is left to SQLite's open to report
}

} // namespace

qint64 FullScanCount::steps() { return fullScanSteps.load(std::memory_order_relaxed); }
qint64 FullScanCount::machineSteps() { return machineStepCount.load(std::memory_order_relaxed); }

namespace {

// A prepared statement on one connection, finalized when it goes out of scope,
// so no statement outlives the operation that made it.
class Statement {
public:
    Statement(sqlite3* connection, const QString& sql)
    {
        const QByteArray utf8 = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(connection, utf8.constData(), int(utf8.size()), &m_statement, nullptr);
        if (rc != SQLITE_OK || !m_statement)
            throw DatabaseError::prepare(fromUtf8(sqlite3_errmsg(connection)), sql);
    }
    ~Statement()
    {
        if (m_statement) {
            fullScanSteps.fetch_add(sqlite3_stmt_status(m_statement, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0),
                                    std::memory_order_relaxed);
            machineStepCount.fetch_add(sqlite3_stmt_status(m_statement, SQLITE_STMTSTATUS_VM_STEP, 0),
                                   std::memory_order_relaxed);
        }
        sqlite3_finalize(m_statement);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(const SQLValues& bindings)
    {
        int index = 1;
        for (const SQLValue& value : bindings) {
            switch (value.kind()) {
            case SQLValue::Kind::integer:
                sqlite3_bind_int64(m_statement, index, *value.integerValue());
                break;
            case SQLValue::Kind::real:
                sqlite3_bind_double(m_statement, index, *value.realValue());
                break;
            case SQLValue::Kind::text: {
                // Bound with its byte length, so a text holding U+0000 is stored whole.
                const QByteArray utf8 = value.textValue()->toUtf8();
                sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                    SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            case SQLValue::Kind::blob: {
                const QByteArray blob = *value.blobValue();
                // An empty buffer is a zero-length blob, not NULL.
                sqlite3_bind_blob64(m_statement, index, blob.isEmpty() ? "" : blob.constData(),
                                    sqlite3_uint64(blob.size()), SQLITE_TRANSIENT);
                break;
            }
            case SQLValue::Kind::null:
                sqlite3_bind_null(m_statement, index);
                break;
            }
            ++index;
        }
    }

    int step() { return sqlite3_step(m_statement); }

    SQLRow row() const
    {
        SQLRow row;
        const int count = sqlite3_column_count(m_statement);
        // The names are made once per statement: every row shares them.
        if (m_names.size() != count) {
            m_names.clear();
            for (int i = 0; i < count; ++i)
                m_names.push_back(fromUtf8(sqlite3_column_name(m_statement, i)));
        }
        row.values.reserve(count);
        for (int i = 0; i < count; ++i)
            row.values.insert(m_names.at(i), column(i));
        return row;
    }

    SQLValue column(int i) const
    {
        switch (sqlite3_column_type(m_statement, i)) {
        case SQLITE_INTEGER:
            return SQLValue(qint64(sqlite3_column_int64(m_statement, i)));
        case SQLITE_FLOAT:
            return SQLValue(sqlite3_column_double(m_statement, i));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
            const int bytes = sqlite3_column_bytes(m_statement, i);
            return SQLValue(QString::fromUtf8(text, bytes));
        }
        case SQLITE_BLOB: {
            const int bytes = sqlite3_column_bytes(m_statement, i);
            if (bytes == 0)
                return SQLValue(QByteArray());
            return SQLValue(QByteArray(static_cast<const char*>(sqlite3_column_blob(m_statement, i)), bytes));
        }
        default:
            return SQLValue::null();
        }
    }

    sqlite3_stmt* handle() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    mutable QStringList m_names; // the columns, once a row was read
};

} // namespace

Database::Database(const QString& path)
    : m_path(path)
{
    if (!inMemory() && !path.isEmpty())
        createPrivateFile(path);
    const QByteArray utf8 = path.toUtf8();
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(utf8.constData(), &handle, openFlags, nullptr);
    if (rc != SQLITE_OK || !handle) {
        const QString message = handle ? fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("unknown error");
        if (handle)
            sqlite3_close_v2(handle);
        throw DatabaseError::open(message);
    }
    m_handle = handle;
    sqlite3_busy_timeout(m_handle, 5000);
    // Before the journal mode makes the -wal and -shm files, which take the mode of
    // the database file; and again after, for companions left by an older run.
    if (!inMemory())
        restrictPermissions(path);
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL",
                               "PRAGMA secure_delete = ON"})
        sqlite3_exec(m_handle, pragma, nullptr, nullptr, nullptr);
    if (!inMemory()) {
        restrictPermissions(path);
        // A file SQLite can read but not change (the file or its folder is
        // read-only: the journal cannot be made) would fail only at its first
        // write, after the data was shown as if it could be changed. Taking the
        // write lock and letting go of it at once finds that out now.
        const int readOnly = sqlite3_db_readonly(m_handle, "main");
        int probe = readOnly == 1 ? SQLITE_READONLY : sqlite3_exec(m_handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (probe == SQLITE_OK)
            probe = sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        // Only a refusal to write counts here: a file that is no database, or a
        // damaged one, is for the migration and its integrity check to report,
        // and a busy lock is another connection writing just now.
        const int primary = probe & 0xff;
        if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM) {
            const QString message = probe == SQLITE_READONLY && readOnly == 1
                                        ? QStringLiteral("attempt to write a readonly database")
                                        : lastMessage();
            sqlite3_close_v2(m_handle);
            m_handle = nullptr;
            throw DatabaseError::open(message);
        }
    }
    m_executor = std::make_unique<SerialExecutor>(QStringLiteral("brennovale.db"));
}

std::shared_ptr<Database> Database::readableCopy(const QString& path, qint64 sizeLimit)
{
    const QFileInfo file(path);
    if (!file.isFile() || file.size() > sizeLimit)
        throw DatabaseError::open(QStringLiteral("the file is missing or too large to read into memory"));
    auto copy = std::make_shared<Database>(QStringLiteral(":memory:"));
    QString failure;
    // Read-only first (it sees what a crash left in the write-ahead log), then as
    // an unchanging file, which needs nothing beside it (no -shm to create).
    for (const char* options : {"?mode=ro", "?immutable=1"}) {
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + options;
        sqlite3* source = nullptr;
        int rc = sqlite3_open_v2(uri.constData(), &source, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_backup* backup = sqlite3_backup_init(copy->m_handle, "main", source, "main");
            if (backup) {
                rc = sqlite3_backup_step(backup, -1);
                sqlite3_backup_finish(backup);
                if (rc == SQLITE_DONE) {
                    sqlite3_close_v2(source);
                    return copy;
                }
                failure = fromUtf8(sqlite3_errstr(rc));
            } else {
                failure = copy->lastMessage();
            }
        } else {
            failure = source ? fromUtf8(sqlite3_errmsg(source)) : fromUtf8(sqlite3_errstr(rc));
        }
        sqlite3_close_v2(source);
        // A half-made copy is no copy: start again from an empty one.
        copy = std::make_shared<Database>(QStringLiteral(":memory:"));
    }
    throw DatabaseError::open(failure);
}

Database::~Database()
{
    m_executor.reset(); // runs what is queued, then stops the thread
    if (m_handle)
        sqlite3_close_v2(m_handle);
}

std::optional<QString> Database::demoDataFolder(const std::optional<QStringList>& arguments)
{
    return LaunchArguments::demoDataFolder(arguments);
}

QString Database::defaultURL(const std::optional<QStringList>& arguments)
{
    return QDir(DataFolder::location(arguments)).filePath(QStringLiteral("brennovale.sqlite"));
}

void Database::restrictPermissions(const QString& path)
{
    namespace fs = std::filesystem;
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        std::error_code error;
        const fs::path p(file.toStdString());
        if (fs::exists(p, error))
            fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    }
}

QString Database::lastMessage() const { return fromUtf8(sqlite3_errmsg(m_handle)); }

// MARK: - Operations (each runs on the database thread)

qint64 Database::executeNow(const QString& sql, const SQLValues& bindings)
{
    Statement statement(m_handle, sql);
    statement.bind(bindings);
    const int rc = statement.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw DatabaseError::step(lastMessage());
    return sqlite3_changes64(m_handle);
}

std::vector<SQLRow> Database::queryNow(const QString& sql, const SQLValues& bindings)
{
    Statement statement(m_handle, sql);
    statement.bind(bindings);
    std::vector<SQLRow> rows;
    for (;;) {
        const int rc = statement.step();
        if (rc == SQLITE_DONE)
            return rows;
        if (rc != SQLITE_ROW)
            throw DatabaseError::step(lastMessage());
        rows.push_back(statement.row());
    }
}

void Database::executeScriptNow(const QString& script)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(m_handle, script.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? fromUtf8(error) : lastMessage();
        sqlite3_free(error);
        throw DatabaseError::step(message);
    }
}

void Database::transactionNow(const std::function<void()>& body)
{
    executeScriptNow(QStringLiteral("BEGIN IMMEDIATE")); // its failure leaves nothing to roll back
    try {
        body();
        executeScriptNow(QStringLiteral("COMMIT"));
    } catch (...) {
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr); // its own failure is not reported
        throw;
    }
}

void Database::executeBatchNow(const std::vector<SQLStatement>& statements)
{
    transactionNow([&] {
        for (const SQLStatement& item : statements)
            executeNow(item.sql, item.bindings);
    });
}

qint64 Database::userVersionNow()
{
    const auto rows = queryNow(QStringLiteral("PRAGMA user_version"), {});
    if (rows.empty())
        return 0;
    return rows.front().integer(QStringLiteral("user_version")).value_or(0);
}

namespace {

using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Scales one row to unit length (an all-zero row stays zero), computed as for a
// whole matrix, so a row comes out the same whichever way it was loaded.
void normaliseRow(float* row, int dims)
{
    Eigen::Map<RowMajorMatrix> one(row, 1, dims);
    const Eigen::VectorXf norm = one.rowwise().norm();
    if (norm[0] > 0)
        one.row(0) /= norm[0];
}

// The rows of a vector source on one connection, one at a time: (id text, vector
// blob) rows, or (id text, rowid) rows whose vector is read in place from the
// source's table. Rows whose id is not text, whose vector cannot be read, or
// whose vector is not whole floats (damaged) are passed over.
class VectorRows {
public:
    VectorRows(sqlite3* connection, const VectorSource& source, const SQLValues& bindings)
        : m_connection(connection)
        , m_statement(connection, source.sql)
        , m_table(source.table.toUtf8())
        , m_column(source.column.toUtf8())
    {
        m_statement.bind(bindings);
    }
    ~VectorRows() { sqlite3_blob_close(m_blob); }
    VectorRows(const VectorRows&) = delete;
    VectorRows& operator=(const VectorRows&) = delete;

    // Steps to the next readable row: the number of values of its vector, or 0 at the end.
    int next()
    {
        sqlite3_stmt* raw = m_statement.handle();
        for (;;) {
            const int rc = m_statement.step();
            if (rc == SQLITE_DONE)
                return 0;
            if (rc != SQLITE_ROW)
                throw DatabaseError::step(fromUtf8(sqlite3_errmsg(m_connection)));
            if (sqlite3_column_type(raw, 0) != SQLITE_TEXT)
                continue;
            int bytes = 0;
            if (m_table.isEmpty()) {
                if (sqlite3_column_type(raw, 1) != SQLITE_BLOB)
                    continue;
                bytes = sqlite3_column_bytes(raw, 1);
            } else {
                if (sqlite3_column_type(raw, 1) != SQLITE_INTEGER || !openBlob(sqlite3_column_int64(raw, 1)))
                    continue;
                bytes = sqlite3_blob_bytes(m_blob);
            }
            // Every vector is written as whole floats: a blob of another length is damaged.
            if (bytes >= 4 && bytes % 4 == 0)
                return bytes / 4;
        }
    }

    // The current row's vector (`count` values, as `next` said) into `row`, normalised.
    void read(float* row, int count)
    {
        const int bytes = count * int(sizeof(float));
        if (m_table.isEmpty()) {
            // The blob's bytes are floats in machine order; copied, since the blob need not be aligned.
            std::memcpy(row, sqlite3_column_blob(m_statement.handle(), 1), std::size_t(bytes));
        } else if (sqlite3_blob_read(m_blob, row, bytes, 0) != SQLITE_OK) {
            throw DatabaseError::step(fromUtf8(sqlite3_errmsg(m_connection)));
        }
        // Normalised while the row is still in cache.
        normaliseRow(row, count);
    }

    QString id() const
    {
        sqlite3_stmt* raw = m_statement.handle();
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                                 sqlite3_column_bytes(raw, 0));
    }

private:
    // A table's vectors are read straight into the matrix: no copy of each blob
    // through SQLite's overflow pages into a buffer of its own first.
    bool openBlob(sqlite3_int64 rowid)
    {
        if (m_blob && sqlite3_blob_reopen(m_blob, rowid) == SQLITE_OK)
            return true;
        // A failed reopen leaves the handle unusable; a row whose value is not a
        // blob or text cannot be opened at all.
        sqlite3_blob_close(m_blob);
        m_blob = nullptr;
        return sqlite3_blob_open(m_connection, "main", m_table.constData(), m_column.constData(), rowid, 0,
                                 &m_blob) == SQLITE_OK;
    }

    sqlite3* m_connection;
    Statement m_statement;
    QByteArray m_table;
    QByteArray m_column;
    sqlite3_blob* m_blob = nullptr;
};

// Every row in the statement's order, the first readable vector setting the
// dimension and the matrix growing as the rows come.
VectorMatrix readInOrder(sqlite3* connection, const VectorSource& source, const SQLValues& bindings)
{
    VectorRows rows(connection, source, bindings);
    VectorMatrix result;
    while (const int count = rows.next()) {
        if (result.dims == 0)
            result.dims = count;
        if (count != result.dims)
            continue;
        const std::size_t offset = result.matrix.size();
        result.matrix.resize(offset + std::size_t(count));
        rows.read(result.matrix.data() + offset, count);
        result.ids.append(rows.id());
    }
    if (result.ids.isEmpty())
        return VectorMatrix{};
    result.matrix.shrink_to_fit();
    return result;
}

// Hands back memory a matrix sized for more rows than arrived does not use.
void releaseTail(std::vector<float, LargeBufferAllocator<float>>& matrix)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto used = std::uintptr_t(matrix.data() + matrix.size());
    const auto end = std::uintptr_t(matrix.data() + matrix.capacity());
    const std::uintptr_t from = (used + page - 1) / page * page;
    if (end > from + page)
        madvise(reinterpret_cast<void*>(from), (end - from) / page * page, MADV_DONTNEED);
}

// Whether a matrix of that many bytes may be allocated up front: a damaged first
// vector (its size sets the dimension) must not ask for more than the machine has.
bool plausibleSize(double bytes)
{
    const double memory = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    return bytes > 0 && bytes <= memory / 2;
}

// Fewer rows than this are not worth a range, nor a connection, of their own.
constexpr std::size_t rowsPerRange = 512;

} // namespace

VectorMatrix Database::loadVectorMatrixNow(const VectorSource& source)
{
    try {
        return source.keys.isEmpty() ? readVectorMatrixNow(source) : readVectorRangesNow(source);
    } catch (const std::bad_alloc&) {
        throw DatabaseError::step(QStringLiteral("not enough memory to load the embeddings"));
    } catch (const std::length_error&) {
        throw DatabaseError::step(QStringLiteral("not enough memory to load the embeddings"));
    }
}

VectorMatrix Database::readVectorMatrixNow(const VectorSource& source)
{
    // Pages are read where SQLite maps the file instead of being copied through
    // its page cache, for this read only (a file's I/O error would otherwise
    // arrive as a signal in any statement).
    const bool mapped = !inMemory() && !source.table.isEmpty();
    if (mapped)
        sqlite3_exec(m_handle, "PRAGMA mmap_size = 1099511627776", nullptr, nullptr, nullptr);
    struct Unmap {
        sqlite3* handle;
        bool on;
        ~Unmap()
        {
            if (on)
                sqlite3_exec(handle, "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
        }
    } unmap{m_handle, mapped};
    return readInOrder(m_handle, source, source.bindings);
}

// A large load is bound by the first touch of every page it reads, which costs
// a system call or a page fault each (most on a virtual machine) and does not
// get cheaper with a mapping (measured). Reads through separate connections
// scale with the processors, so the keys are cut into ranges that this
// connection and read-only connections on helper threads take in turn, each
// range straight into its own rows of the matrix. No write can come between
// their reads: the database thread, the only writer, is busy with this one.
VectorMatrix Database::readVectorRangesNow(const VectorSource& source)
{
    std::vector<qint64> keys;
    {
        Statement walk(m_handle, source.keys);
        walk.bind(source.keyBindings);
        for (;;) {
            const int rc = walk.step();
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                throw DatabaseError::step(lastMessage());
            keys.push_back(sqlite3_column_int64(walk.handle(), 0));
        }
    }
    if (keys.empty())
        return VectorMatrix{};
    auto between = [&](qint64 low, qint64 high) {
        SQLValues bindings = source.bindings;
        bindings.emplace_back(low);
        bindings.emplace_back(high);
        return bindings;
    };
    const SQLValues everything = between(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());

    // The first readable vector sets the dimension, as in a read in order; one
    // so large that the matrix could not be sized by it is read that way.
    const std::size_t keyCount = keys.size();
    const int dims = VectorRows(m_handle, source, everything).next();
    if (dims == 0)
        return VectorMatrix{};
    if (!plausibleSize(double(keyCount) * double(dims) * sizeof(float)))
        return readInOrder(m_handle, source, everything);

    VectorMatrix result;
    result.dims = dims;
    result.matrix.resize(keyCount * std::size_t(dims)); // no page touched yet: each range's reader does it
    float* const matrix = result.matrix.data();

    // At least four: a reader waiting for the disk leaves its processor to another.
    const int readers = inMemory() ? 1 : std::clamp(QThread::idealThreadCount(), 4, 8);
    const int ranges = int(std::clamp<std::size_t>(keyCount / rowsPerRange, 1, std::size_t(readers) * 4));
    // Range r starts at key keys[keyCount * r / ranges] and its rows at that
    // index: each key gives at most one row, so they end before the next range's.
    auto firstRow = [&](int range) { return keyCount * std::size_t(range) / std::size_t(ranges); };
    auto ids = std::vector<QStringList>(std::size_t(ranges));
    std::vector<std::size_t> kept(std::size_t(ranges), 0);
    auto readRange = [&](sqlite3* connection, int range) {
        const std::size_t first = firstRow(range);
        const std::size_t end = firstRow(range + 1);
        const qint64 low = range == 0 ? std::numeric_limits<qint64>::min() : keys[first];
        const qint64 high = range + 1 == ranges ? std::numeric_limits<qint64>::max() : keys[end] - 1;
        VectorRows rows(connection, source, between(low, high));
        QStringList& rangeIDs = ids[std::size_t(range)];
        rangeIDs.reserve(qsizetype(end - first));
        std::size_t row = first;
        while (const int count = rows.next()) {
            if (count != dims)
                continue;
            Q_ASSERT(row < end); // a key with two rows
            if (row == end)
                break;
            rows.read(matrix + row * std::size_t(dims), dims);
            rangeIDs.append(rows.id());
            ++row;
        }
        kept[std::size_t(range)] = row - first;
    };

    std::atomic<int> nextRange{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto takeRanges = [&](sqlite3* connection) {
        try {
            for (int range = nextRange++; range < ranges && !failed; range = nextRange++)
                readRange(connection, range);
        } catch (...) {
            failed = true;
            const std::lock_guard lock(errorMutex);
            if (!error)
                error = std::current_exception();
        }
    };
    // Threads of the load's own rather than the pool's: the pool may be busy, and
    // has no more threads than processors.
    const QByteArray file = m_path.toUtf8();
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(readers)); // reserved first: a started helper must be joined
    auto help = [&] {
        // A connection that cannot be opened leaves its share to the others.
        sqlite3* connection = nullptr;
        if (sqlite3_open_v2(file.constData(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(connection, 5000);
            takeRanges(connection);
        }
        sqlite3_close_v2(connection);
    };
    for (int i = 1; i < std::min(readers, ranges); ++i) {
        try {
            helpers.emplace_back(help);
        } catch (const std::system_error&) {
            break; // no thread to be had: the others read its share
        }
    }
    takeRanges(m_handle);
    for (std::thread& helper : helpers)
        helper.join();
    if (error)
        std::rethrow_exception(error);

    // Keys without a readable vector left gaps: the rows close up, in order.
    std::size_t rows = 0;
    for (int range = 0; range < ranges; ++range) {
        const std::size_t count = kept[std::size_t(range)];
        const std::size_t first = firstRow(range);
        if (count > 0 && first != rows)
            std::memmove(matrix + rows * std::size_t(dims), matrix + first * std::size_t(dims),
                         count * std::size_t(dims) * sizeof(float));
        rows += count;
        result.ids.append(std::move(ids[std::size_t(range)]));
    }
    if (rows == 0)
        return VectorMatrix{};
    result.matrix.resize(rows * std::size_t(dims));
    releaseTail(result.matrix);
    return result;
}

void Database::migrateNow(std::vector<Migration> migrations)
{
    const qint64 current = userVersionNow();
    std::stable_sort(migrations.begin(), migrations.end(),
                     [](const Migration& a, const Migration& b) { return a.version < b.version; });
    for (const Migration& migration : migrations) {
        if (migration.version <= current)
            continue;
        // A step and its version number commit together, so a file is always at a whole version.
        transactionNow([&] {
            executeScriptNow(migration.sql);
            executeScriptNow(QStringLiteral("PRAGMA user_version = %1").arg(migration.version));
        });
    }
    // One row per problem (a row may hold several lines), or one "ok".
    const auto rows = queryNow(QStringLiteral("PRAGMA quick_check"), {});
    QStringList report;
    for (const SQLRow& row : rows)
        report << row.text(QStringLiteral("quick_check")).value_or(QStringLiteral("unknown"));
    if (report != QStringList{QStringLiteral("ok")})
        throw DatabaseError::damaged(report.isEmpty() ? QStringLiteral("unknown") : report.join(u'\n'));
}

// MARK: - Awaitable entry points

QCoro::Task<qint64> Database::execute(QString sql, SQLValues bindings)
{
    return m_executor->run([this, sql = std::move(sql), bindings = std::move(bindings)] {
        return executeNow(sql, bindings);
    });
}

QCoro::Task<std::vector<SQLRow>> Database::query(QString sql, SQLValues bindings)
{
    return m_executor->run([this, sql = std::move(sql), bindings = std::move(bindings)] {
        return queryNow(sql, bindings);
    });
}

QCoro::Task<> Database::executeScript(QString script)
{
    return m_executor->run([this, script = std::move(script)] { executeScriptNow(script); });
}

QCoro::Task<> Database::executeBatch(std::vector<SQLStatement> statements)
{
    return m_executor->run([this, statements = std::move(statements)] { executeBatchNow(statements); });
}

QCoro::Task<> Database::runTransaction(std::function<void(Transaction&)> body)
{
    return m_executor->run([this, body = std::move(body)] {
        Transaction transaction(*this);
        transactionNow([&] { body(transaction); });
    });
}

QCoro::Task<> Database::runJob(std::function<void()> job) { return m_executor->run(std::move(job)); }

QCoro::Task<qint64> Database::userVersion()
{
    return m_executor->run([this] { return userVersionNow(); });
}

QCoro::Task<VectorMatrix> Database::loadVectorMatrix(QString sql, SQLValues bindings)
{
    VectorSource source;
    source.sql = std::move(sql);
    source.bindings = std::move(bindings);
    return loadVectorMatrix(std::move(source));
}

QCoro::Task<VectorMatrix> Database::loadVectorMatrix(VectorSource source)
{
    return m_executor->run([this, source = std::move(source)] { return loadVectorMatrixNow(source); });
}

QCoro::Task<> Database::migrate(std::vector<Migration> migrations)
{
    return m_executor->run([this, migrations = std::move(migrations)]() mutable { migrateNow(std::move(migrations)); });
}

QFuture<qint64> Database::executeDetached(QString sql, SQLValues bindings)
{
    return m_executor->submit([this, sql = std::move(sql), bindings = std::move(bindings)] {
        return executeNow(sql, bindings);
    });
}

QFuture<void> Database::transactionDetached(std::function<void(Transaction&)> body)
{
    return m_executor->submit([this, body = std::move(body)] {
        Transaction transaction(*this);
        transactionNow([&] { body(transaction); });
    });
}

void Database::drain() { m_executor->drain(); }
