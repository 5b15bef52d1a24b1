#include "Persistence/Database/DatabaseError.h"

#include "Core/Utilities/TextTools.h"

DatabaseError::DatabaseError(Kind kind, QString message, QString description)
    : DescribedError(std::move(description))
    , m_kind(kind)
    , m_message(std::move(message))
{
}

DatabaseError DatabaseError::open(const QString& message)
{
    return {Kind::open, message, QStringLiteral("Could not open database: ") + message};
}

DatabaseError DatabaseError::prepare(const QString& message, const QString& sql)
{
    return {Kind::prepare, message,
            QStringLiteral("SQL error: ") + message + QStringLiteral(" in ") + TextTools::graphemePrefix(sql, 80)};
}

DatabaseError DatabaseError::step(const QString& message)
{
    return {Kind::step, message, QStringLiteral("SQL error: ") + message};
}
