#pragma once

#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/AsyncTest.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// A migrated database in a file of a fresh temporary folder.
class DatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        path = folder.filePath(QStringLiteral("brennovale.sqlite"));
        db = std::make_shared<Database>(path);
        await(db->migrate(Migrations::all()));
    }

    // Runs a statement and returns its rows (shorthand for test bodies).
    std::vector<SQLRow> rows(const QString& sql, SQLValues bindings = {})
    {
        return await(db->query(sql, std::move(bindings)));
    }
    qint64 exec(const QString& sql, SQLValues bindings = {}) { return await(db->execute(sql, std::move(bindings))); }
    qint64 count(const QString& table)
    {
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table).front().integer(QStringLiteral("n")).value_or(-1);
    }

    QTemporaryDir folder;
    QString path;
    std::shared_ptr<Database> db;
};
