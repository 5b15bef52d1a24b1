#include "Core/Configuration/KeyShortcut.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

std::optional<quint32> unsignedMember(const QJsonObject& object, QLatin1StringView name)
{
    const QJsonValue value = object.value(name);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > double(std::numeric_limits<quint32>::max()) || std::trunc(number) != number)
        return std::nullopt;
    return quint32(number);
}

} // namespace

QString KeyShortcut::displayString() const
{
    QString text;
    if (carbonModifiers & control)
        text += QStringLiteral("⌃");
    if (carbonModifiers & option)
        text += QStringLiteral("⌥");
    if (carbonModifiers & shift)
        text += QStringLiteral("⇧");
    if (carbonModifiers & command)
        text += QStringLiteral("⌘");
    return text + key;
}

quint32 KeyShortcut::carbonModifiersFrom(Qt::KeyboardModifiers modifiers)
{
    quint32 mask = 0;
    if (modifiers & Qt::MetaModifier)
        mask |= command;
    if (modifiers & Qt::ShiftModifier)
        mask |= shift;
    if (modifiers & Qt::AltModifier)
        mask |= option;
    if (modifiers & Qt::ControlModifier)
        mask |= control;
    return mask;
}

QByteArray KeyShortcut::toJson() const
{
    // Written by hand: QJsonObject would sort the members alphabetically.
    QByteArray quotedKey = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    quotedKey = quotedKey.mid(1, quotedKey.size() - 2); // drop the array's brackets
    return "{\"keyCode\":" + QByteArray::number(keyCode) + ",\"carbonModifiers\":"
           + QByteArray::number(carbonModifiers) + ",\"key\":" + quotedKey + '}';
}

std::optional<KeyShortcut> KeyShortcut::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto keyCode = unsignedMember(object, QLatin1StringView("keyCode"));
    const auto modifiers = unsignedMember(object, QLatin1StringView("carbonModifiers"));
    const QJsonValue key = object.value(QLatin1StringView("key"));
    if (!keyCode || !modifiers || !key.isString())
        return std::nullopt;
    return KeyShortcut{*keyCode, *modifiers, key.toString()};
}

size_t qHash(const KeyShortcut& shortcut, size_t seed) noexcept
{
    return qHashMulti(seed, shortcut.keyCode, shortcut.carbonModifiers, shortcut.key);
}
