/*
 * Exercises transactions on an in-memory database: a body is handed to the connection, runs its
 * statements through the transaction object without awaiting each one, and its return value or
 * exception comes out of the await. Row counts read afterwards through the connection itself show
 * whether the writes were kept.
 */
#include "Persistence/Database/Database.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class DatabaseTransactionTest : public ::testing::Test {
protected:
    // UNIQUE gives the tests a statement that fails on demand: inserting the same x twice.
    void SetUp() override { await(db.executeScript(QStringLiteral("CREATE TABLE t (x INTEGER UNIQUE)"))); }
    // Falls back to -1, which no COUNT(*) yields, so an unreadable result cannot pass for an empty
    // table.
    qint64 count()
    {
        return await(db.query(QStringLiteral("SELECT COUNT(*) AS n FROM t")))
            .front()
            .integer(QStringLiteral("n"))
            .value_or(-1);
    }
    Database db{QStringLiteral(":memory:")};
};

} // namespace

TEST_F(DatabaseTransactionTest, BodySeesItsOwnWritesAndItsResultComesBack)
{
    auto body = [](Database::Transaction& t) {
        t.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {1});
        t.execute(QStringLiteral("INSERT INTO t VALUES (?)"), {2});
        // Of 1 and 2 only 2 exceeds 1, so one row is removed and one is left.
        const qint64 removed = t.execute(QStringLiteral("DELETE FROM t WHERE x > ?"), {1});
        const auto rows = t.query(QStringLiteral("SELECT x FROM t"));
        return std::pair{removed, rows.size()};
    };
    const auto [removed, left] = await(db.transaction(body));
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(count(), 1);

    // A body that returns nothing must work too.
    auto nothing = [](Database::Transaction& t) { t.execute(QStringLiteral("INSERT INTO t VALUES (3)")); };
    await(db.transaction(nothing));
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabaseTransactionTest, AnyFailureRollsBackEverythingAndIsRethrown)
{
    auto failingStatement = [](Database::Transaction& t) {
        t.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
        // The first insert succeeded, so a count of 0 afterwards proves it was undone.
        t.execute(QStringLiteral("INSERT INTO t VALUES (1)")); // unique violation
        return 0;
    };
    EXPECT_THROW(await(db.transaction(failingStatement)), DatabaseError);
    EXPECT_EQ(count(), 0);

    auto failingBody = [](Database::Transaction& t) {
        t.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
        throw std::runtime_error("caller's own failure");
    };
    EXPECT_THROW(await(db.transaction(failingBody)), std::runtime_error);
    EXPECT_EQ(count(), 0);

    // The connection is usable afterwards: no transaction was left open.
    await(db.executeBatch({{QStringLiteral("INSERT INTO t VALUES (5)"), {}}}));
    EXPECT_EQ(count(), 1);
}
