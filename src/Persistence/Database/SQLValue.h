#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// One SQL value, bound as a parameter or read back from a column.
class SQLValue {
public:
    enum class Kind { integer, real, text, blob, null };

    SQLValue() = default; // null
    SQLValue(std::nullptr_t) {}
    SQLValue(qint64 value) : m_storage(value) {}
    SQLValue(int value) : m_storage(qint64(value)) {}
    SQLValue(double value) : m_storage(value) {}
    SQLValue(QString value) : m_storage(std::move(value)) {}
    SQLValue(const char* utf8) : m_storage(QString::fromUtf8(utf8)) {}
    SQLValue(QByteArray blob) : m_storage(std::move(blob)) {}
    // Absent optionals bind as NULL.
    template <typename T>
    SQLValue(const std::optional<T>& value)
    {
        if (value)
            *this = SQLValue(*value);
    }

    static SQLValue null() { return {}; }

    Kind kind() const { return Kind(m_storage.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // The payload when the value is of that kind, else nothing.
    std::optional<qint64> integerValue() const;
    std::optional<double> realValue() const;
    std::optional<QString> textValue() const;
    std::optional<QByteArray> blobValue() const;

    bool operator==(const SQLValue&) const = default;

private:
    // Order matters: it is the order of Kind.
    std::variant<qint64, double, QString, QByteArray, std::monostate> m_storage{std::monostate{}};
};

using SQLValues = std::vector<SQLValue>;

// One result row: column name (the alias when the statement gives one) to value.
struct SQLRow {
    QHash<QString, SQLValue> values;

    // An integer as stored, or a finite double within the 64-bit range converted
    // toward zero; anything else, or a missing column, gives nothing.
    std::optional<qint64> integer(const QString& column) const;
    // Convenience readers used by row decoders.
    std::optional<QString> text(const QString& column) const;
    // A double as it is or an integer converted; anything else gives nothing.
    std::optional<double> real(const QString& column) const;
    std::optional<QByteArray> blob(const QString& column) const;
    // A date column: text in the stored date form, else nothing.
    std::optional<QDateTime> date(const QString& column) const;
    const SQLValue& value(const QString& column) const;
};

// The text a date column stores (DateCoding). Throws DatabaseError for a date
// that has none (invalid, or outside the years 1 to 9999): such a row would be
// written with text its own reader rejects, and so hide from every list.
QString storedDate(const QDateTime& date);

// Turns rows into records with a row decoder (a function from SQLRow to an
// optional record), leaving out the rows it rejects: one damaged row never hides
// the others.
template <typename Decoder>
auto decodeRows(const std::vector<SQLRow>& rows, Decoder decode)
{
    std::vector<typename std::invoke_result_t<Decoder, const SQLRow&>::value_type> records;
    records.reserve(rows.size());
    for (const SQLRow& row : rows) {
        if (auto record = decode(row))
            records.push_back(std::move(*record));
    }
    return records;
}

// One statement of a batch.
struct SQLStatement {
    QString sql;
    SQLValues bindings;
};
