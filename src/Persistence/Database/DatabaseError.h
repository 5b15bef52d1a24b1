#pragma once

#include "Core/Utilities/DescribedError.h"

// The error of every database operation, with SQLite's own message.
class DatabaseError : public DescribedError {
public:
    enum class Kind { open, prepare, step, damaged };

    static DatabaseError open(const QString& message);
    static DatabaseError prepare(const QString& message, const QString& sql);
    static DatabaseError step(const QString& message);
    // The integrity check found problems: `report` is its whole answer (one
    // problem per line); the description names only the first.
    static DatabaseError damaged(const QString& report);

    // The first problem of an integrity report, cut to one short line.
    static QString firstProblem(const QString& report);

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }

private:
    DatabaseError(Kind kind, QString message, QString description);
    Kind m_kind;
    QString m_message;
};
