#include "Core/Configuration/ShortcutKeyMap.h"

#include "Core/Configuration/KeyShortcut.h"

#include <xcb/xproto.h>

#include <array>
#include <utility>

namespace ShortcutKeyMap {

namespace {

// {stored key code, X11 key code}, one row per physical key (US layout names).
constexpr std::pair<quint32, quint8> keyTable[] = {
    // letters
    {0x00, 38},  // A
    {0x0B, 56},  // B
    {0x08, 54},  // C
    {0x02, 40},  // D
    {0x0E, 26},  // E
    {0x03, 41},  // F
    {0x05, 42},  // G
    {0x04, 43},  // H
    {0x22, 31},  // I
    {0x26, 44},  // J
    {0x28, 45},  // K
    {0x25, 46},  // L
    {0x2E, 58},  // M
    {0x2D, 57},  // N
    {0x1F, 32},  // O
    {0x23, 33},  // P
    {0x0C, 24},  // Q
    {0x0F, 27},  // R
    {0x01, 39},  // S
    {0x11, 28},  // T
    {0x20, 30},  // U
    {0x09, 55},  // V
    {0x0D, 25},  // W
    {0x07, 53},  // X
    {0x10, 29},  // Y
    {0x06, 52},  // Z
    // digit row
    {0x12, 10},  // 1
    {0x13, 11},  // 2
    {0x14, 12},  // 3
    {0x15, 13},  // 4
    {0x17, 14},  // 5
    {0x16, 15},  // 6
    {0x1A, 16},  // 7
    {0x1C, 17},  // 8
    {0x19, 18},  // 9
    {0x1D, 19},  // 0
    {0x1B, 20},  // -
    {0x18, 21},  // =
    // punctuation
    {0x21, 34},  // [
    {0x1E, 35},  // ]
    {0x29, 47},  // ;
    {0x27, 48},  // '
    {0x32, 49},  // `
    {0x2A, 51},  // backslash
    {0x2B, 59},  // ,
    {0x2F, 60},  // .
    {0x2C, 61},  // /
    {0x0A, 94},  // the extra key beside left Shift on ISO keyboards
    // editing and whitespace
    {0x24, 36},  // Return
    {0x30, 23},  // Tab
    {0x31, 65},  // Space
    {0x33, 22},  // Delete (BackSpace)
    {0x35, 9},   // Escape
    {0x75, 119}, // forward Delete
    {0x72, 118}, // Help sits where PC keyboards have Insert
    {0x73, 110}, // Home
    {0x77, 115}, // End
    {0x74, 112}, // Page Up
    {0x79, 117}, // Page Down
    // arrows
    {0x7B, 113}, // Left
    {0x7C, 114}, // Right
    {0x7D, 116}, // Down
    {0x7E, 111}, // Up
    // function keys
    {0x7A, 67},  // F1
    {0x78, 68},  // F2
    {0x63, 69},  // F3
    {0x76, 70},  // F4
    {0x60, 71},  // F5
    {0x61, 72},  // F6
    {0x62, 73},  // F7
    {0x64, 74},  // F8
    {0x65, 75},  // F9
    {0x6D, 76},  // F10
    {0x67, 95},  // F11
    {0x6F, 96},  // F12
    {0x69, 191}, // F13
    {0x6B, 192}, // F14
    {0x71, 193}, // F15
    {0x6A, 194}, // F16
    {0x40, 195}, // F17
    {0x4F, 196}, // F18
    {0x50, 197}, // F19
    {0x5A, 198}, // F20
    // keypad
    {0x52, 90},  // 0
    {0x53, 87},  // 1
    {0x54, 88},  // 2
    {0x55, 89},  // 3
    {0x56, 83},  // 4
    {0x57, 84},  // 5
    {0x58, 85},  // 6
    {0x59, 79},  // 7
    {0x5B, 80},  // 8
    {0x5C, 81},  // 9
    {0x41, 91},  // .
    {0x43, 63},  // *
    {0x45, 86},  // +
    {0x4E, 82},  // -
    {0x4B, 106}, // /
    {0x4C, 104}, // Enter
    {0x51, 125}, // =
    // volume
    {0x4A, 121}, // Mute
    {0x49, 122}, // Volume Down
    {0x48, 123}, // Volume Up
};

constexpr std::array<std::pair<quint32, quint16>, 4> modifierTable{{
    {KeyShortcut::shift, XCB_MOD_MASK_SHIFT},
    {KeyShortcut::control, XCB_MOD_MASK_CONTROL},
    {KeyShortcut::option, XCB_MOD_MASK_1},
    {KeyShortcut::command, XCB_MOD_MASK_4},
}};

} // namespace

std::optional<quint8> x11KeyCode(quint32 keyCode)
{
    for (const auto& [stored, x11] : keyTable) {
        if (stored == keyCode)
            return x11;
    }
    return std::nullopt;
}

std::optional<quint32> keyCode(quint8 x11KeyCode)
{
    for (const auto& [stored, x11] : keyTable) {
        if (x11 == x11KeyCode)
            return stored;
    }
    return std::nullopt;
}

quint16 x11Modifiers(quint32 carbonModifiers)
{
    quint16 result = 0;
    for (const auto& [carbon, x11] : modifierTable) {
        if (carbonModifiers & carbon)
            result |= x11;
    }
    return result;
}

quint32 carbonModifiers(quint16 x11State)
{
    quint32 result = 0;
    for (const auto& [carbon, x11] : modifierTable) {
        if (x11State & x11)
            result |= carbon;
    }
    return result;
}

std::optional<X11Key> x11Key(const KeyShortcut& shortcut)
{
    const auto keycode = x11KeyCode(shortcut.keyCode);
    if (!keycode)
        return std::nullopt;
    return X11Key{*keycode, x11Modifiers(shortcut.carbonModifiers)};
}

} // namespace ShortcutKeyMap
