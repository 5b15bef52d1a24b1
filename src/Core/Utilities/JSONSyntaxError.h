#pragma once

#include "Core/Utilities/DescribedError.h"

#include <QJsonParseError>
#include <QString>

// A text that should be JSON is not JSON at all; carries the parser's message.
class JSONSyntaxError : public DescribedError {
public:
    explicit JSONSyntaxError(const QJsonParseError& error)
        : DescribedError(QStringLiteral("Invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString()))
        , m_error(error.error)
        , m_offset(error.offset)
    {
    }

    QJsonParseError::ParseError error() const { return m_error; }
    int offset() const { return m_offset; }

private:
    QJsonParseError::ParseError m_error;
    int m_offset;
};
