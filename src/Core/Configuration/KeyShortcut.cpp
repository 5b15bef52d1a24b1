#include "Core/Configuration/KeyShortcut.h"

#include "Core/Configuration/ShortcutKeyMap.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>

#include <cmath>
#include <limits>

namespace {

// Keys whose label is a glyph or a word rather than the character they type.
QString fixedLabel(quint32 keyCode)
{
    switch (keyCode) {
    case 36:
        return QStringLiteral("↩");
    case 48:
        return QStringLiteral("⇥");
    case 49:
        return QStringLiteral("Space");
    case 51:
        return QStringLiteral("⌫");
    case 123:
        return QStringLiteral("←");
    case 124:
        return QStringLiteral("→");
    case 125:
        return QStringLiteral("↓");
    case 126:
        return QStringLiteral("↑");
    default:
        return {};
    }
}

// The key's character without the effect of Control or Alt (Qt's key value already
// ignores them), upper-cased. Keys that type no character (F1, Home, Escape) have
// none on Linux, so they take Qt's short key name instead.
QString label(quint32 keyCode, const QKeyEvent& event)
{
    if (QString fixed = fixedLabel(keyCode); !fixed.isEmpty())
        return fixed;
    const int key = event.key();
    if (key <= 0 || key == Qt::Key_unknown)
        return {};
    if (key < Qt::Key_Escape) {
        const char32_t character = char32_t(key);
        return QString::fromUcs4(&character, 1).toUpper();
    }
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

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

std::optional<KeyShortcut> KeyShortcut::fromKeyEvent(const QKeyEvent& event)
{
    if (event.type() != QEvent::KeyPress || event.nativeScanCode() > 0xFF)
        return std::nullopt;
    // On X11 the native scan code is the X11 key code.
    const auto keyCode = ShortcutKeyMap::keyCode(quint8(event.nativeScanCode()));
    if (!keyCode)
        return std::nullopt;
    QString text = label(*keyCode, event);
    if (text.isEmpty())
        return std::nullopt;
    return KeyShortcut{*keyCode, carbonModifiersFrom(event.modifiers()), std::move(text)};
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
