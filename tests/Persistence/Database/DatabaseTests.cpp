#include "Persistence/Database/Database.h"
#include "support/AsyncTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

unsigned mode(const QString& path)
{
    struct stat info {};
    if (::stat(path.toUtf8().constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes(int(values.size() * sizeof(float)), Qt::Uninitialized);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

class DatabaseTest : public ::testing::Test {
protected:
    std::vector<SQLRow> rows(const QString& sql, SQLValues bindings = {})
    {
        return await(db.query(sql, std::move(bindings)));
    }
    Database db{QStringLiteral(":memory:")};
};

TEST(DatabaseErrors, TheFirstProblemOfAnIntegrityReportIsOneShortLine)
{
    const QString longLine = QStringLiteral("Tree 7 page 31 cell 2: ") + QString(200, u'x');
    const struct {
        const char* what;
        QString report;
        QString first;
    } cases[] = {
        {"one problem", QStringLiteral("NULL value in notes.text"), QStringLiteral("NULL value in notes.text")},
        {"headed and several lines",
         QStringLiteral("*** in database main ***\nPage 5: btreeInitPage() returns error code 11\nPage 6: never used"),
         QStringLiteral("Page 5: btreeInitPage() returns error code 11")},
        {"a long line is cut", longLine, longLine.left(120) + QStringLiteral("\u2026")},
        {"nothing but the header", QStringLiteral("*** in database main ***\n"), QStringLiteral("unknown")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DatabaseError::firstProblem(c.report), c.first) << c.what;
        EXPECT_EQ(DatabaseError::damaged(c.report).message(), c.report) << c.what;
    }
}

} // namespace

TEST_F(DatabaseTest, InMemoryConnectionGetsThePragmasAndAVersionOfZero)
{
    EXPECT_EQ(rows("PRAGMA foreign_keys").front().integer("foreign_keys"), 1);
    EXPECT_EQ(rows("PRAGMA secure_delete").front().integer("secure_delete"), 1);
    EXPECT_EQ(rows("PRAGMA synchronous").front().integer("synchronous"), 1); // NORMAL
    EXPECT_EQ(await(db.userVersion()), 0);
    EXPECT_FALSE(QFile::exists(QStringLiteral(":memory:")));
}

TEST(DatabaseFile, OpeningInAMissingFolderFailsWithTheOpenText)
{
    QTemporaryDir folder;
    try {
        Database db(folder.filePath(QStringLiteral("missing/brennovale.sqlite")));
        FAIL() << "opened a file in a folder that does not exist";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::open);
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("Could not open database: "))) << error.what();
    }
}

// Sets the process umask for a scope, so file modes do not depend on the caller's.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(DatabaseFile, FoldersItMakesArePrivateFilesAreOwnerOnlyAndJournalIsWal)
{
    Umask everyoneReads(022);
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("demo/nested"));
    const QString path = Database::defaultURL(QStringList{"brennovale", "-demoDataFolder", folder});
    EXPECT_EQ(path, folder + QStringLiteral("/brennovale.sqlite"));
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(base.filePath(QStringLiteral("demo"))), 0700u) << "a parent it made";

    {
        Database db(path);
        await(db.execute(QStringLiteral("CREATE TABLE t (x)")));
        await(db.execute(QStringLiteral("INSERT INTO t VALUES (1)")));
        EXPECT_EQ(await(db.query(QStringLiteral("PRAGMA journal_mode"))).front().text("journal_mode"), "wal");
        for (const QString& file : {path, path + "-wal", path + "-shm"}) {
            ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
            EXPECT_EQ(mode(file), 0600u) << file.toStdString();
        }
    }
    // Files left readable by others (copied in, or from an older build) are
    // restricted when opened, and the journal made for them is private as well.
    ASSERT_TRUE(::chmod(path.toUtf8().constData(), 0644) == 0);
    Database reopened(path);
    await(reopened.execute(QStringLiteral("INSERT INTO t VALUES (2)")));
    for (const QString& file : {path, path + "-wal", path + "-shm"})
        EXPECT_EQ(mode(file), 0600u) << file.toStdString();
}

// "-demoDataFolder ~" names a folder that is not the program's: it is used as it
// is, never made private.
TEST(DatabaseFile, AFolderThatExistsKeepsItsMode)
{
    QTemporaryDir existing;
    ASSERT_TRUE(::chmod(existing.path().toUtf8().constData(), 0755) == 0);
    const QString path = Database::defaultURL(QStringList{"brennovale", "-demoDataFolder", existing.path()});
    EXPECT_EQ(mode(existing.path()), 0755u);
    Database db(path);
    await(db.execute(QStringLiteral("CREATE TABLE t (x)")));
    EXPECT_EQ(mode(existing.path()), 0755u);
    EXPECT_EQ(mode(path), 0600u);

    // A file where the folder should be is an error that names it.
    const QString file = existing.filePath(QStringLiteral("plain"));
    QFile(file).open(QIODevice::WriteOnly);
    try {
        Database::defaultURL(QStringList{"brennovale", "-demoDataFolder", file});
        FAIL() << "a file was taken for a folder";
    } catch (const DescribedError& error) {
        EXPECT_EQ(error.description(), "Could not create the folder " + file + ": not a folder");
    }
}

TEST(DatabaseFile, AnEmptyDemoFolderMeansTheUsersDataFolder)
{
    QTemporaryDir home;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QString path = Database::defaultURL(QStringList{"brennovale", "-demoDataFolder", ""});
    qputenv("XDG_DATA_HOME", old);
    EXPECT_EQ(path, home.path() + QStringLiteral("/Brennovale/brennovale.sqlite"));
    EXPECT_EQ(mode(home.path() + QStringLiteral("/Brennovale")), 0700u);
}

TEST_F(DatabaseTest, ExecuteReturnsTheChangeCount)
{
    await(db.executeScript(QStringLiteral("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2);")));
    EXPECT_EQ(await(db.execute(QStringLiteral("UPDATE t SET x = 3 WHERE x > 100"))), 0);
    EXPECT_EQ(await(db.execute(QStringLiteral("UPDATE t SET x = x + 1"))), 2);
    // A statement that yields rows is stepped once and reports the last change count.
    EXPECT_EQ(await(db.execute(QStringLiteral("PRAGMA user_version"))), 2);
}

TEST_F(DatabaseTest, SyntaxErrorsNameTheMessageAndTheStatementStart)
{
    const QString sql = QStringLiteral("SELEC * FROM projects WHERE ") + QString(100, u'x');
    try {
        await(db.query(sql));
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::prepare);
        EXPECT_EQ(error.description(), QStringLiteral("SQL error: near \"SELEC\": syntax error in ") + sql.left(80));
    }
    // The connection stays usable after a failure.
    EXPECT_EQ(rows("SELECT 1 AS one").front().integer("one"), 1);
}

TEST_F(DatabaseTest, StepFailuresCarrySQLitesMessage)
{
    await(db.executeScript(QStringLiteral("CREATE TABLE t (x INTEGER NOT NULL)")));
    try {
        await(db.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {SQLValue::null()}));
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::step);
        EXPECT_EQ(error.description(), "SQL error: NOT NULL constraint failed: t.x");
    }
    try {
        await(db.executeScript(QStringLiteral("CREATE TABLE t (y)")));
        FAIL();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.description(), "SQL error: table t already exists");
    }
}

TEST_F(DatabaseTest, ABatchIsAllOrNothing)
{
    await(db.executeScript(QStringLiteral("CREATE TABLE t (x INTEGER UNIQUE)")));
    EXPECT_THROW(await(db.executeBatch({{"INSERT INTO t VALUES (?)", {1}},
                                        {"INSERT INTO t VALUES (?)", {2}},
                                        {"INSERT INTO t VALUES (?)", {1}}})),
                 DatabaseError);
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM t").front().integer("n"), 0);

    await(db.executeBatch({{"INSERT INTO t VALUES (?)", {1}}, {"INSERT INTO t VALUES (?)", {2}}}));
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM t").front().integer("n"), 2);
    await(db.executeBatch({})); // an empty batch is a harmless transaction
}

TEST_F(DatabaseTest, ValuesComeBackAsTheirStorageClass)
{
    const auto row = rows("SELECT NULL AS n, x'' AS b, 1.0 AS r, 'text' AS t, 7 AS i, 7 AS i").front();
    EXPECT_TRUE(row.value("n").isNull());
    EXPECT_EQ(row.value("b"), SQLValue(QByteArray()));
    EXPECT_EQ(row.value("r"), SQLValue(1.0));
    EXPECT_EQ(row.integer("r"), 1);
    EXPECT_FALSE(row.integer("t").has_value());
    EXPECT_FALSE(row.integer("missing").has_value());
    EXPECT_EQ(row.integer("i"), 7);
    EXPECT_EQ(row.values.size(), 5) << "a repeated column name keeps one value";
}

TEST_F(DatabaseTest, IntegerReadOfDoublesTruncatesWithinRange)
{
    const auto row = rows("SELECT -2.9 AS a, 1e300 AS b, 9.2e18 AS c").front();
    EXPECT_EQ(row.integer("a"), -2);
    EXPECT_FALSE(row.integer("b").has_value());
    EXPECT_EQ(row.integer("c"), qint64(9200000000000000000LL));
}

TEST_F(DatabaseTest, TextWithNulCharactersIsStoredWhole)
{
    await(db.executeScript(QStringLiteral("CREATE TABLE t (x TEXT)")));
    const QString text = QStringLiteral("before") + QChar(u'\0') + QStringLiteral("after ও");
    await(db.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {text}));
    const auto row = rows("SELECT x, length(CAST(x AS BLOB)) AS bytes FROM t").front();
    EXPECT_EQ(row.text("x"), text);
    EXPECT_EQ(row.integer("bytes"), text.toUtf8().size());
}

TEST_F(DatabaseTest, BindingsRoundTripEveryKind)
{
    await(db.executeScript(QStringLiteral("CREATE TABLE t (a, b, c, d, e)")));
    const SQLValues values{qint64(-9007199254740993LL), 0.25, QStringLiteral("ক"), QByteArray("\x00\x01", 2),
                           SQLValue::null()};
    await(db.execute(QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?, ?)"), values));
    const auto row = rows("SELECT * FROM t").front();
    EXPECT_EQ(row.value("a"), values[0]);
    EXPECT_EQ(row.value("b"), values[1]);
    EXPECT_EQ(row.value("c"), values[2]);
    EXPECT_EQ(row.value("d"), values[3]);
    EXPECT_TRUE(row.value("e").isNull());
    EXPECT_EQ(rows("SELECT typeof(d) AS t FROM t").front().text("t"), "blob");
}

TEST_F(DatabaseTest, VectorMatrixKeepsRowsOfTheFirstDimensionAndNormalisesThem)
{
    await(db.executeScript(QStringLiteral("CREATE TABLE e (id TEXT, v BLOB, n INTEGER)")));
    const std::vector<std::pair<QString, QByteArray>> input{
        {"a", floats({3, 0, 4})}, {"b", floats({0, 0, 0})}, {"c", floats({1, 2})}, {"d", QByteArray(2, 'x')}};
    int n = 0;
    for (const auto& [id, blob] : input)
        await(db.execute(QStringLiteral("INSERT INTO e VALUES (?, ?, ?)"), {id, blob, n++}));
    await(db.execute(QStringLiteral("INSERT INTO e VALUES (NULL, ?, 9)"), {floats({1, 1, 1})}));

    const VectorMatrix m = await(db.loadVectorMatrix(QStringLiteral("SELECT id, v FROM e ORDER BY n")));
    EXPECT_EQ(m.ids, (QStringList{"a", "b"}));
    EXPECT_EQ(m.dims, 3);
    ASSERT_EQ(m.matrix.size(), 6u);
    EXPECT_FLOAT_EQ(m.matrix[0], 0.6f);
    EXPECT_FLOAT_EQ(m.matrix[1], 0.0f);
    EXPECT_FLOAT_EQ(m.matrix[2], 0.8f);
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(m.matrix[i], 0.0f) << "an all-zero row stays zero";

    const VectorMatrix none = await(db.loadVectorMatrix(QStringLiteral("SELECT id, v FROM e WHERE n > ?"), {100}));
    EXPECT_TRUE(none.ids.isEmpty());
    EXPECT_EQ(none.dims, 0);
}

// The first row decides the dimension, so a huge or damaged first vector must not
// decide the size of the allocation: the matrix holds exactly the rows kept.
TEST_F(DatabaseTest, VectorMatrixIsSizedByTheRowsItKeeps)
{
    await(db.executeScript(QStringLiteral("CREATE TABLE e (id TEXT, v BLOB, n INTEGER)")));
    // A 1 MB first vector, then 20,000 ordinary ones: sized from the first row,
    // the matrix would ask for 20 GB.
    await(db.execute(QStringLiteral("INSERT INTO e VALUES ('huge', zeroblob(1048576), 0)")));
    await(db.executeScript(QStringLiteral(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 20000) "
        "INSERT INTO e SELECT 'r' || i, x'0000803F000000400000404000008040', i FROM k")));

    VectorMatrix huge = await(db.loadVectorMatrix(QStringLiteral("SELECT id, v FROM e ORDER BY n")));
    EXPECT_EQ(huge.ids, QStringList{"huge"});
    EXPECT_EQ(huge.dims, 262144);
    EXPECT_EQ(huge.matrix.size(), 262144u);
    EXPECT_EQ(huge.matrix.capacity(), 262144u);
    // Read in ranges of keys, the same rows are kept.
    VectorSource byKeys;
    byKeys.sql = QStringLiteral("SELECT id, v FROM e WHERE rowid BETWEEN ?1 AND ?2");
    byKeys.keys = QStringLiteral("SELECT rowid FROM e ORDER BY rowid");
    const VectorMatrix hugeByKeys = await(db.loadVectorMatrix(byKeys));
    EXPECT_EQ(hugeByKeys.ids, QStringList{"huge"});
    EXPECT_EQ(hugeByKeys.matrix.size(), 262144u);

    // A first blob that is not whole floats is damaged: it neither sets the
    // dimension nor hides the good rows after it.
    await(db.execute(QStringLiteral("UPDATE e SET v = x'0000803F0000' WHERE id = 'huge'")));
    VectorMatrix rest = await(db.loadVectorMatrix(QStringLiteral("SELECT id, v FROM e ORDER BY n")));
    EXPECT_EQ(rest.dims, 4);
    ASSERT_EQ(rest.ids.size(), 20000);
    EXPECT_EQ(rest.ids.front(), "r1");
    EXPECT_EQ(rest.matrix.size(), 80000u);
    EXPECT_EQ(rest.matrix.capacity(), 80000u);
    // (1, 2, 3, 4) normalised.
    EXPECT_FLOAT_EQ(rest.matrix[3], 4.0f / std::sqrt(30.0f));

    // A statement that cannot be counted first (here: it ends in a statement
    // separator) still reads the same rows, growing the matrix as they come.
    VectorMatrix uncounted =
        await(db.loadVectorMatrix(QStringLiteral("SELECT id, v FROM e WHERE n >= ?1 ORDER BY n;"), {1}));
    EXPECT_EQ(uncounted.ids.size(), 20000);
    EXPECT_EQ(uncounted.dims, 4);
}

// Vectors read in place from their rows give the matrix the blobs give: in one
// pass (a file database mapped for the read), and in ranges of keys, read on
// several connections at once from a file (rows still in the write-ahead log
// included) and on the one connection of a database in memory. Keys without a
// row, rows whose value cannot be read, vectors of another dimension and rowids
// that name no row leave no gap; a damaged first row does not set the dimension.
TEST(DatabaseVectors, VectorsReadInPlaceMatchTheBlobsInOnePassAndInRanges)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QString& path : {folder.filePath(QStringLiteral("v.sqlite")), QStringLiteral(":memory:")}) {
        SCOPED_TRACE(path.toStdString());
        Database db(path);
        // 3,000 rows of 1,536 values (each vector spills onto an overflow page)
        // after a damaged one; every 250th row holds a value that is not read.
        await(db.executeScript(QStringLiteral(
            "CREATE TABLE e (id TEXT, v BLOB);"
            "INSERT INTO e VALUES ('damaged first', x'0000803F0000');"
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 3000) "
            "INSERT INTO e SELECT 'r' || i, randomblob(6144) FROM k;"
            "UPDATE e SET v = CASE rowid % 1000 WHEN 0 THEN NULL WHEN 250 THEN 7 WHEN 500 THEN x'0000803F' "
            "ELSE x'000080BF00008040' END WHERE rowid % 250 = 0")));
        // Changed after the bulk: these pages are still in the write-ahead log.
        await(db.execute(QStringLiteral("UPDATE e SET v = randomblob(6144) WHERE rowid % 97 = 0 AND rowid % 250 != 0")));

        const struct {
            const char* what;
            QString reference; // (id, blob) rows, read in one pass
            QString sql;
            QString keys;
        } cases[] = {
            {"one pass", QStringLiteral("SELECT id, v FROM e ORDER BY rowid"),
             QStringLiteral("SELECT id, rowid FROM e UNION ALL SELECT 'gone', 999999 ORDER BY 2"), {}},
            {"a key a row", QStringLiteral("SELECT id, v FROM e ORDER BY rowid"),
             QStringLiteral("SELECT id, rowid FROM e WHERE rowid BETWEEN ?1 AND ?2"),
             QStringLiteral("SELECT rowid FROM e ORDER BY rowid")},
            {"keys without rows", QStringLiteral("SELECT id, v FROM e WHERE rowid % 2 = 1 ORDER BY rowid"),
             QStringLiteral("SELECT id, rowid FROM e WHERE rowid BETWEEN ?1 AND ?2 AND rowid % 2 = 1 "
                            "UNION ALL SELECT 'gone', 999999 WHERE 999999 BETWEEN ?1 AND ?2 ORDER BY 2"),
             QStringLiteral("SELECT rowid FROM e UNION SELECT 999999 ORDER BY 1")},
        };
        for (const auto& c : cases) {
            // Random bytes may spell infinities or NaNs; compared bit for bit.
            const VectorMatrix blobs = await(db.loadVectorMatrix(c.reference));
            ASSERT_GT(blobs.ids.size(), 1000) << c.what;
            ASSERT_EQ(blobs.dims, 1536) << c.what;
            VectorSource source;
            source.sql = c.sql;
            source.table = QStringLiteral("e");
            source.column = QStringLiteral("v");
            source.keys = c.keys;
            const VectorMatrix inPlace = await(db.loadVectorMatrix(source));
            EXPECT_EQ(inPlace.ids, blobs.ids) << c.what;
            EXPECT_EQ(inPlace.dims, blobs.dims) << c.what;
            ASSERT_EQ(inPlace.matrix.size(), blobs.matrix.size()) << c.what;
            EXPECT_EQ(std::memcmp(inPlace.matrix.data(), blobs.matrix.data(), blobs.matrix.size() * sizeof(float)), 0)
                << c.what;
        }

        VectorSource none;
        none.sql = QStringLiteral("SELECT id, rowid FROM e WHERE rowid BETWEEN ?1 AND ?2");
        none.table = QStringLiteral("e");
        none.column = QStringLiteral("v");
        none.keys = QStringLiteral("SELECT rowid FROM e WHERE rowid < 0");
        const VectorMatrix empty = await(db.loadVectorMatrix(none));
        EXPECT_TRUE(empty.ids.isEmpty());
        EXPECT_EQ(empty.dims, 0);
        // The connection reads as before once the mapping is gone.
        EXPECT_EQ(await(db.query(QStringLiteral("SELECT COUNT(*) AS n FROM e"))).front().integer(QStringLiteral("n")),
                  3001);
    }
}
