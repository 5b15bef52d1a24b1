/*
 * Turns a stored key combination into display text, into JSON and back, and into a hash value. The
 * modifier mask is handled bit by bit with the struct's own constants, both when Qt flags are
 * packed into it and when it is spelled out for the user. Reading JSON is all or nothing: one
 * missing or mistyped member gives no shortcut instead of one with default values.
 */
#include "Core/Configuration/KeyShortcut.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>
#include <utility>

namespace {

std::optional<quint32> unsignedMember(const QJsonObject& object, QLatin1StringView name)
{
    const QJsonValue value = object.value(name);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Checked before the cast, because converting a double outside the quint32 range is undefined.
    // 4294967295 passes; 4294967296, -1 and 1.5 do not.
    if (number < 0 || number > double(std::numeric_limits<quint32>::max()) || std::trunc(number) != number)
        return std::nullopt;
    return quint32(number);
}

} // namespace

QString KeyShortcut::displayString() const
{
    // Stored labels keep the original desktop's glyphs for the keys that type no
    // character; the desktop here names those keys.
    static const std::pair<QStringView, QStringView> keyNames[] = {
        {u"↩", u"Return"}, {u"⇥", u"Tab"},  {u"⌫", u"Backspace"}, {u"←", u"Left"},
        {u"→", u"Right"},  {u"↓", u"Down"}, {u"↑", u"Up"},
    };
    QStringList parts;
    if (carbonModifiers & shift)
        parts << QStringLiteral("Shift");
    if (carbonModifiers & control)
        parts << QStringLiteral("Ctrl");
    if (carbonModifiers & option)
        parts << QStringLiteral("Alt");
    if (carbonModifiers & command)
        parts << QStringLiteral("Super");
    // A label without a row in the table, such as "M", is shown as stored.
    QString shownKey = key;
    for (const auto& [glyph, name] : keyNames) {
        if (key == glyph)
            shownKey = name.toString();
    }
    // With an empty label only the modifiers remain: mask 0xA00 reads "Shift+Alt".
    if (!shownKey.isEmpty())
        parts << shownKey;
    return parts.join(QLatin1Char('+'));
}

// Shift and Alt together give 0x200 | 0x800 = 0xA00.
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
    // The one-element array lets Qt quote and escape the label: ["M"] leaves "M" with its quotes.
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

// Hashes the same three fields that operator== compares, so equal shortcuts get equal hashes for
// the same seed.
size_t qHash(const KeyShortcut& shortcut, size_t seed) noexcept
{
    return qHashMulti(seed, shortcut.keyCode, shortcut.carbonModifiers, shortcut.key);
}
