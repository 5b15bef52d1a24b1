#pragma once

#include <QString>
#include <QUuid>

// Ids are upper-case UUID text everywhere: in rows, in records and on the wire.
inline QString makeIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
