/*
 * Reads typed values out of single SQL values and out of result rows by column name, and turns
 * dates into their stored text. The row readers all go through one lookup that yields a null value
 * for a missing column, so a decoder cannot tell an absent column from a NULL one. Numbers convert
 * between integer and double on reading; text, blobs and dates must already have the matching
 * kind.
 */
#include "Persistence/Database/SQLValue.h"

#include "Core/Models/DateCoding.h"
#include "Persistence/Database/DatabaseError.h"

#include <cmath>

std::optional<qint64> SQLValue::integerValue() const
{
    if (auto* v = std::get_if<qint64>(&m_storage))
        return *v;
    return std::nullopt;
}

std::optional<double> SQLValue::realValue() const
{
    if (auto* v = std::get_if<double>(&m_storage))
        return *v;
    return std::nullopt;
}

std::optional<QString> SQLValue::textValue() const
{
    if (auto* v = std::get_if<QString>(&m_storage))
        return *v;
    return std::nullopt;
}

std::optional<QByteArray> SQLValue::blobValue() const
{
    if (auto* v = std::get_if<QByteArray>(&m_storage))
        return *v;
    return std::nullopt;
}

const SQLValue& SQLRow::value(const QString& column) const
{
    // Static because a reference to it is returned and must stay valid after the call.
    static const SQLValue missing;
    auto it = values.constFind(column);
    return it == values.cend() ? missing : *it;
}

std::optional<qint64> SQLRow::integer(const QString& column) const
{
    const SQLValue& v = value(column);
    if (auto integer = v.integerValue())
        return integer;
    if (auto real = v.realValue()) {
        // 2^63 is exactly representable; the range is [-2^63, 2^63).
        constexpr double limit = 9223372036854775808.0;
        // The upper bound is strict because 2^63 itself does not fit in qint64, and converting an
        // out-of-range double is undefined behaviour. For example, -2.7 gives -2, while
        // 9223372036854775808.0 gives nothing.
        if (std::isfinite(*real) && *real >= -limit && *real < limit)
            return qint64(std::trunc(*real));
    }
    return std::nullopt;
}

std::optional<QString> SQLRow::text(const QString& column) const { return value(column).textValue(); }

std::optional<double> SQLRow::real(const QString& column) const
{
    const SQLValue& v = value(column);
    if (auto real = v.realValue())
        return real;
    // Above 2^53 the conversion can round: 9007199254740993 becomes 9007199254740992.
    if (auto integer = v.integerValue())
        return double(*integer);
    return std::nullopt;
}

std::optional<QByteArray> SQLRow::blob(const QString& column) const { return value(column).blobValue(); }

std::optional<QDateTime> SQLRow::date(const QString& column) const
{
    const auto text = value(column).textValue();
    return text ? DateCoding::date(*text) : std::nullopt;
}

QString storedDate(const QDateTime& date)
{
    if (!DateCoding::isStorable(date))
        throw DatabaseError::step(date.isValid() ? QStringLiteral("the date %1 is outside the years 1 to 9999")
                                                       .arg(date.toUTC().toString(Qt::ISODate))
                                                 : QStringLiteral("the date is not valid"));
    return DateCoding::string(date);
}
