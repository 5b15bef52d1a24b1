#include "Persistence/Database/Database.h"
#include "Persistence/Database/TableReadAhead.h"
#include "support/AsyncTest.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace {

// A file database with small pages, so a few thousand rows make a b-tree of
// several levels.
class TableReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        await(db.executeScript(QStringLiteral("PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; VACUUM")));
    }

    qint64 integer(const QString& sql, SQLValues bindings = {})
    {
        const auto rows = await(db.query(sql, std::move(bindings)));
        return rows.empty() ? -1 : rows.front().values.cbegin().value().integerValue().value_or(-1);
    }

    qint64 root(const QString& name)
    {
        return integer(QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = ?"), {name});
    }

    // The pages of a b-tree's kind ('leaf', 'overflow'), in key order.
    std::vector<qint64> pages(const QString& name, const QString& kind)
    {
        std::vector<qint64> result;
        for (const SQLRow& row : await(db.query(
                 QStringLiteral("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY path"),
                 {name, kind})))
            result.push_back(row.integer(QStringLiteral("pageno")).value_or(0));
        return result;
    }

    std::vector<TableReadAhead::Slice> plan(qint64 rootPage, TableReadAhead::Shape shape)
    {
        return TableReadAhead::plan(path, 512, rootPage, shape);
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("t.sqlite"));
    Database db{path};
};

// Slices of one page with nothing joined between leaves: exactly the table's
// leaves, in key order, whatever order the file holds them in. Keys never go
// down, and the last slice takes every key.
TEST_F(TableReadAheadTest, OnePageSlicesAreTheLeavesInKeyOrder)
{
    const struct {
        const char* what;
        QString table;
        QString script;
    } cases[] = {
        {"three levels", QStringLiteral("t"),
         QStringLiteral("CREATE TABLE t (v TEXT); "
                        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 4000) "
                        "INSERT INTO t SELECT printf('%040d', i) FROM k")},
        // Rows deleted and written again reuse free pages: the leaves' file order
        // is no longer their key order.
        {"pages reused", QStringLiteral("u"),
         QStringLiteral("CREATE TABLE u (v TEXT); "
                        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 4000) "
                        "INSERT INTO u SELECT printf('%040d', i) FROM k; "
                        "DELETE FROM u WHERE rowid % 3 <> 0 AND rowid < 3000; "
                        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 3000) "
                        "INSERT INTO u SELECT printf('%060d', i) FROM k")},
        // Rows larger than a page: each leaf cell points on to overflow pages.
        {"overflowing rows", QStringLiteral("b"),
         QStringLiteral("CREATE TABLE b (v BLOB); "
                        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 1500) "
                        "INSERT INTO b SELECT randomblob(1500) FROM k")},
        // The schema's own table starts on page 1, behind the file header.
        {"the schema table", QStringLiteral("sqlite_schema"),
         QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 300) "
                        "SELECT i FROM k")},
    };
    for (int i = 0; i < 300; ++i)
        await(db.executeScript(QStringLiteral("CREATE TABLE named_at_some_length_%1 (v)").arg(i)));
    for (const auto& c : cases) {
        await(db.executeScript(c.script));
        const qint64 rootPage = c.table == QStringLiteral("sqlite_schema") ? 1 : root(c.table);
        const std::vector<qint64> leaves = pages(c.table, QStringLiteral("leaf"));
        ASSERT_GT(leaves.size(), 20u) << c.what;

        const auto slices = plan(rootPage, {512, 0});
        std::vector<qint64> read;
        qint64 lastKey = std::numeric_limits<qint64>::min();
        for (const TableReadAhead::Slice& slice : slices) {
            EXPECT_EQ(slice.bytes, 512) << c.what;
            EXPECT_GE(slice.lastKey, lastKey) << c.what;
            lastKey = slice.lastKey;
            read.push_back(slice.from / 512 + 1);
        }
        EXPECT_EQ(read, leaves) << c.what;
        EXPECT_EQ(lastKey, std::numeric_limits<qint64>::max()) << c.what;
    }
}

// As it reads ahead (stretches joined across small gaps, reaching a little
// either side of their leaves), the slices hold every leaf and overflow page of
// the table.
TEST_F(TableReadAheadTest, SlicesHoldEveryPageOfTheRows)
{
    await(db.executeScript(QStringLiteral(
        "CREATE TABLE e (id TEXT, v BLOB); CREATE TABLE c (t TEXT); "
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 2000) "
        "INSERT INTO e SELECT 'r' || i, randomblob(1200) FROM k; "
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 2000) "
        "INSERT INTO c SELECT printf('%0200d', i) FROM k")));
    std::vector<qint64> wanted = pages(QStringLiteral("e"), QStringLiteral("leaf"));
    const std::vector<qint64> overflow = pages(QStringLiteral("e"), QStringLiteral("overflow"));
    ASSERT_FALSE(overflow.empty());
    wanted.insert(wanted.end(), overflow.begin(), overflow.end());

    const auto slices = plan(root(QStringLiteral("e")), {8192, 4096});
    std::set<qint64> held;
    for (const TableReadAhead::Slice& slice : slices) {
        EXPECT_LE(slice.bytes, 8192);
        for (qint64 at = slice.from; at < slice.from + slice.bytes; at += 512)
            held.insert(at / 512 + 1);
    }
    for (qint64 page : wanted)
        EXPECT_TRUE(held.count(page)) << "page " << page;
    // The other table's pages, written in a stretch of their own, are not read.
    const std::vector<qint64> other = pages(QStringLiteral("c"), QStringLiteral("leaf"));
    ASSERT_GT(other.size(), 100u);
    EXPECT_FALSE(held.count(other[other.size() / 2]));
}

// Nothing to read ahead of, and nothing read wrongly: a table of one page, a
// root that is an index's, a page past the end of the file, a file that is no
// database.
TEST_F(TableReadAheadTest, PlansNothingForWhatIsNoTableOfSeveralPages)
{
    await(db.executeScript(
        QStringLiteral("CREATE TABLE one (v TEXT); INSERT INTO one VALUES ('x'); "
                       "CREATE TABLE t (v TEXT); CREATE INDEX t_v ON t (v); "
                       "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k LIMIT 4000) "
                       "INSERT INTO t SELECT printf('%040d', i) FROM k")));
    const qint64 pageCount = integer(QStringLiteral("PRAGMA page_count"));
    QFile junk(folder.filePath(QStringLiteral("junk")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(512 * 64, '\xff'));
    junk.close();

    const struct {
        const char* what;
        QString path;
        qint64 root;
    } cases[] = {
        {"one page", path, root(QStringLiteral("one"))},
        {"an index", path, root(QStringLiteral("t_v"))},
        {"past the end", path, pageCount + 10},
        {"page zero", path, 0},
        {"no database", junk.fileName(), 3},
        {"no file", folder.filePath(QStringLiteral("missing")), 2},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(TableReadAhead::plan(c.path, 512, c.root, {512, 0}).empty()) << c.what;
    // The table itself has a plan.
    EXPECT_FALSE(plan(root(QStringLiteral("t")), {512, 0}).empty());
}

} // namespace
