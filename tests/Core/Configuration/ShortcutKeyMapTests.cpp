/*
 * Checks the table that turns stored key codes and modifier masks into X11 key codes and masks,
 * and back again. Most of the tests need no display: they compare fixed pairs and send every code
 * through both directions. The last one asks a running X server for its keymap and looks up the
 * symbol at each translated key code, so a pair that is consistent both ways but names the wrong
 * key is still found.
 */
#include "Core/Configuration/KeyShortcut.h"
#include "Core/Configuration/ShortcutAction.h"
#include "Core/Configuration/ShortcutKeyMap.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Keys whose X11 symbol is known without a layout question: stored key code and
// the keysym of the unshifted key (Latin letters and digits are their ASCII code).
struct Named {
    quint32 keyCode;
    quint32 keysym;
};
// The expected symbols hold for a keymap with the US layout; under another one, keys such as 'z'
// and 'y' could carry different symbols. Function and editing keys use X11's own keysym values
// from 0xFF08 up.
const Named namedKeys[] = {
    {0x00, 'a'}, {0x01, 's'}, {0x08, 'c'}, {0x0E, 'e'}, {0x0F, 'r'}, {0x23, 'p'}, {0x2E, 'm'},
    {0x06, 'z'}, {0x10, 'y'}, {0x12, '1'}, {0x1D, '0'}, {0x1B, '-'}, {0x2B, ','}, {0x2C, '/'},
    {0x32, '`'}, {0x2A, '\\'}, {0x31, ' '},
    {0x24, 0xFF0D}, // Return
    {0x30, 0xFF09}, // Tab
    {0x33, 0xFF08}, // BackSpace
    {0x35, 0xFF1B}, // Escape
    {0x75, 0xFFFF}, // Delete
    {0x73, 0xFF50}, // Home
    {0x7B, 0xFF51}, // Left
    {0x7E, 0xFF52}, // Up
    {0x7C, 0xFF53}, // Right
    {0x7D, 0xFF54}, // Down
    {0x7A, 0xFFBE}, // F1
    {0x6F, 0xFFC9}, // F12
    {0x4C, 0xFF8D}, // KP_Enter
};

} // namespace

// X11 key codes number physical keys and are unrelated to the stored ones: M is 46 when stored and
// 58 in X11.
TEST(ShortcutKeyMap, DefaultShortcutsGrabShiftAltWithTheirLetters)
{
    const std::pair<ShortcutAction, quint8> cases[] = {
        {ShortcutAction::toggleCaptions, 58}, {ShortcutAction::pauseResume, 33}, {ShortcutAction::copyLatest, 54},
        {ShortcutAction::explain, 26},        {ShortcutAction::suggestReply, 27}, {ShortcutAction::openSummary, 39},
    };
    for (const auto& [action, keycode] : cases) {
        SCOPED_TRACE(toRaw(action).toStdString());
        const auto key = ShortcutKeyMap::x11Key(defaultShortcut(action));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->keycode, keycode);
        EXPECT_EQ(key->modifiers, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1);
    }
}

TEST(ShortcutKeyMap, ModifiersMapBothWaysAndLockKeysAreIgnored)
{
    const std::pair<quint32, quint16> cases[] = {
        {KeyShortcut::shift, XCB_MOD_MASK_SHIFT},
        {KeyShortcut::control, XCB_MOD_MASK_CONTROL},
        {KeyShortcut::option, XCB_MOD_MASK_1},
        {KeyShortcut::command, XCB_MOD_MASK_4},
        {0x1B00, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4},
        {0, 0},
    };
    // Each row is read in both directions, so the two functions have to be exact inverses for
    // these masks.
    for (const auto& [carbon, x11] : cases) {
        EXPECT_EQ(ShortcutKeyMap::x11Modifiers(carbon), x11) << carbon;
        EXPECT_EQ(ShortcutKeyMap::carbonModifiers(x11), carbon) << x11;
    }
    EXPECT_EQ(ShortcutKeyMap::x11Modifiers(0x00FF | KeyShortcut::shift), XCB_MOD_MASK_SHIFT);
    // The state field of an X11 key event also carries lock and mouse button bits. They must drop
    // out, or a press with Num Lock on would not compare equal to the stored mask.
    const quint16 locksAndButtons = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_5 | XCB_KEY_BUT_MASK_BUTTON_1;
    EXPECT_EQ(ShortcutKeyMap::carbonModifiers(locksAndButtons | XCB_MOD_MASK_1), KeyShortcut::option);
}

// Translating there and back gives the same code only if no two stored codes share an X11 key
// code.
TEST(ShortcutKeyMap, EveryKeyCodeTranslatesBackToItself)
{
    int known = 0;
    for (quint32 code = 0; code < 256; ++code) {
        const auto x11 = ShortcutKeyMap::x11KeyCode(code);
        // Codes without an X11 counterpart are allowed; they give nullopt and are not counted.
        if (!x11)
            continue;
        ++known;
        EXPECT_GE(*x11, 8) << "X11 key codes start at 8";
        EXPECT_EQ(ShortcutKeyMap::keyCode(*x11), code) << code;
    }
    // Without this lower bound an empty table would pass, as the loop would skip every code.
    EXPECT_GE(known, 100);
    EXPECT_FALSE(ShortcutKeyMap::x11KeyCode(0x38).has_value()) << "Shift alone is no shortcut key";
    EXPECT_FALSE(ShortcutKeyMap::keyCode(50).has_value()) << "nor is the X11 left Shift";
    // x11Key() passes a missing key code on as nullopt, even though the modifiers alone could be
    // translated.
    EXPECT_FALSE(ShortcutKeyMap::x11Key(KeyShortcut{0x3F, 0, "fn"}).has_value());
}

// The table against a real X server's keymap (Xvfb under scripts/with-test-services).
TEST(ShortcutKeyMap, MatchesTheKeymapOfTheXServer)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            &xcb_disconnect);
    // xcb_connect() returns an object even when connecting fails, so the error has to be asked for
    // and the object is disconnected either way.
    ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const quint8 first = setup->min_keycode;
    // Both ends count: key codes 8 to 255 make 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(connection.get(), xcb_get_keyboard_mapping(connection.get(), first, count),
                                       nullptr),
        &std::free);
    ASSERT_NE(mapping, nullptr);
    // Points into the reply, so it is valid just as long as mapping lives.
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;

    for (const Named& named : namedKeys) {
        SCOPED_TRACE(named.keyCode);
        const auto x11 = ShortcutKeyMap::x11KeyCode(named.keyCode);
        ASSERT_TRUE(x11.has_value());
        ASSERT_GE(*x11, first);
        // The symbols lie in rows of perKey entries, one row per key code from first on, and entry
        // 0 is the unshifted symbol. With first 8 and 7 per key, key code 58 starts at (58 - 8) *
        // 7 = 350.
        EXPECT_EQ(keysyms[(*x11 - first) * perKey], named.keysym);
    }
}
