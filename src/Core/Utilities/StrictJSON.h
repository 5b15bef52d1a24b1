#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

// Strict reading of JSON answers and stored JSON: every field read must be
// present with its type; a missing key, a null or another type fails the whole
// read (the optional readers accept an absent key or a null). Keys nobody reads
// are ignored.
//
//     auto summary = StrictJSON::parse(bytes, [](const QJsonObject& o) {
//         return Thing{StrictJSON::string(o, "name"), StrictJSON::strings(o, "tags")};
//     });
//
// The field readers throw StrictJSON::Mismatch; `parse` and `read` turn it into
// nothing, so the exception never leaves a reader.
namespace StrictJSON {

struct Mismatch {};

inline QJsonValue field(const QJsonObject& object, QStringView key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        throw Mismatch{};
    return *found;
}

inline QString string(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = field(object, key);
    if (!value.isString())
        throw Mismatch{};
    return value.toString();
}

inline double number(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = field(object, key);
    if (!value.isDouble())
        throw Mismatch{};
    return value.toDouble();
}

inline QJsonObject object(const QJsonValue& value)
{
    if (!value.isObject())
        throw Mismatch{};
    return value.toObject();
}

inline QJsonObject object(const QJsonObject& parent, QStringView key) { return object(field(parent, key)); }

inline QJsonArray array(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = field(object, key);
    if (!value.isArray())
        throw Mismatch{};
    return value.toArray();
}

// Optional fields, for formats whose fields may be left out: an absent key or a
// null gives nothing; a value of another type still fails the whole read.
inline std::optional<QString> optionalString(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw Mismatch{};
    return value.toString();
}

// A whole number (a fraction fails).
inline std::optional<qint64> optionalInteger(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const double number = value.isDouble() ? value.toDouble() : 0.5;
    if (number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
        throw Mismatch{};
    return qint64(number);
}

inline std::optional<QJsonObject> optionalObject(const QJsonObject& parent, QStringView key)
{
    const QJsonValue value = parent.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return object(value);
}

// An array whose every element is a string.
inline QStringList strings(const QJsonObject& object, QStringView key)
{
    QStringList result;
    for (const QJsonValue item : array(object, key)) {
        if (!item.isString())
            throw Mismatch{};
        result << item.toString();
    }
    return result;
}

// An array of strings that may be left out (absent or null gives nothing).
inline std::optional<QStringList> optionalStrings(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return strings(object, key);
}

// An array whose every element is an object read by `readItem`.
template <typename ReadItem>
auto objects(const QJsonObject& parent, QStringView key, ReadItem readItem)
{
    std::vector<std::invoke_result_t<ReadItem, const QJsonObject&>> result;
    for (const QJsonValue item : array(parent, key))
        result.push_back(readItem(object(item)));
    return result;
}

// Reads an object that is already parsed; nothing when it does not match.
template <typename ReadRoot>
auto read(const QJsonObject& root, ReadRoot readRoot) -> std::optional<std::invoke_result_t<ReadRoot, const QJsonObject&>>
{
    try {
        return readRoot(root);
    } catch (const Mismatch&) {
        return std::nullopt;
    }
}

// Parses UTF-8 JSON whose top level is an object and reads it; nothing when the
// text is not JSON, not an object, or does not match.
template <typename ReadRoot>
auto parse(const QByteArray& utf8, ReadRoot readRoot)
    -> std::optional<std::invoke_result_t<ReadRoot, const QJsonObject&>>
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return read(document.object(), readRoot);
}

inline QJsonArray toArray(const QStringList& texts) { return QJsonArray::fromStringList(texts); }

} // namespace StrictJSON
