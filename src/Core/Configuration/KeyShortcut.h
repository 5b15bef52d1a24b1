#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <Qt>

#include <cstddef>
#include <optional>

// One global key combination in its stored form: the key's virtual key code and
// the modifier mask as the hot-key registration of the original desktop took them
// (ShortcutKeyMap turns both into X11 terms), plus the label shown to the user.
struct KeyShortcut {
    // Modifier bits of `carbonModifiers`.
    static constexpr quint32 command = 0x100; // Super on Linux
    static constexpr quint32 shift = 0x200;
    static constexpr quint32 option = 0x800; // Alt on Linux
    static constexpr quint32 control = 0x1000;

    quint32 keyCode = 0;
    quint32 carbonModifiers = 0;
    QString key;

    // The combination as the Linux desktop writes it, the one text wherever a
    // shortcut is shown, named or spoken: "Shift", "Ctrl", "Alt", "Super" for the
    // bits that are set, always in that order, then the key, joined by "+"
    // (Shift+Alt+M). Keys stored with a glyph read as their names ("↩" → "Return").
    QString displayString() const;

    // The mask for Qt's modifier flags: Meta (Super) is command, Alt is option;
    // keypad and group-switch flags are ignored.
    static quint32 carbonModifiersFrom(Qt::KeyboardModifiers modifiers);

    // JSON object with "keyCode", "carbonModifiers" and "key", written in that order.
    QByteArray toJson() const;
    // All three members with their types are required; other members are ignored.
    static std::optional<KeyShortcut> fromJson(const QJsonValue& value);

    bool operator==(const KeyShortcut&) const = default;
};

size_t qHash(const KeyShortcut& shortcut, size_t seed = 0) noexcept;
