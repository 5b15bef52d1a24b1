#pragma once

#include <QtGlobal>

#include <optional>

struct KeyShortcut;

// The one translation between the stored shortcut form (the original desktop's
// virtual key codes and modifier mask) and X11. Both key-code sets name physical
// key positions, so the table is fixed: X11 key codes here are those of the evdev
// keymap that Xorg, XWayland and Xvfb use (the kernel's code plus 8). Option is Alt
// (Mod1), Command is Super (Mod4), Control is Ctrl and Shift is Shift.
namespace ShortcutKeyMap {

struct X11Key {
    quint8 keycode = 0;
    quint16 modifiers = 0; // X11 state mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask)

    bool operator==(const X11Key&) const = default;
};

// The X11 key code of a stored key code; absent for keys this build cannot grab.
std::optional<quint8> x11KeyCode(quint32 keyCode);

// The stored key code of an X11 key code (recording a shortcut); absent for keys
// outside the table, modifier keys among them.
std::optional<quint32> keyCode(quint8 x11KeyCode);

// X11 modifier mask of a stored modifier mask; bits outside the four are ignored.
quint16 x11Modifiers(quint32 carbonModifiers);

// Stored modifier mask of an X11 state; lock keys (Caps Lock, Num Lock), the other
// Mod bits and mouse buttons are ignored.
quint32 carbonModifiers(quint16 x11State);

// Both halves at once, for grabbing a stored shortcut.
std::optional<X11Key> x11Key(const KeyShortcut& shortcut);

} // namespace ShortcutKeyMap
