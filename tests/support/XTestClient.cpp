/*
 * Talks to the X server over its own connection, separate from the program's, so its input and
 * grabs reach the program as another client's would. The constructor reads the keyboard and
 * modifier maps once; the later key methods turn a shortcut into key codes with ShortcutKeyMap and
 * find modifier keys in those saved maps. Input is queued as XTest requests and then pushed
 * through with sync(), so the server has handled it when a public method returns. Without a
 * connection the methods do nothing and return false, 0, -1 or an empty list.
 */
#include "support/XTestClient.h"

#include "Core/Configuration/ShortcutKeyMap.h"
#include "Core/Utilities/Xcb.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr xcb_keysym_t numLockKeysym = 0xff7f;
constexpr xcb_keysym_t capsLockKeysym = 0xffe5;

using Xcb::adopt;

} // namespace

XTestClient::XTestClient()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() returns an object even when it fails, and that must be disconnected too.
    // m_connection stays null, which is what isConnected() tests.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The screen number comes from the display name. Stopping while one screen is left keeps the
    // iterator on a valid one.
    for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;

    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto keyboard = adopt(xcb_get_keyboard_mapping_reply(
        connection,
        xcb_get_keyboard_mapping(connection, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    auto modifiers = adopt(xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    // Without both maps the lock and modifier key codes stay 0, which the other methods read as
    // having no such key.
    if (!keyboard || !modifiers)
        return;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
    const int perKeycode = keyboard->keysyms_per_keycode;
    for (int keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
        // The table has one row of perKeycode symbols for each key code, starting at min_keycode.
        // With a minimum of 8 and 7 symbols a row, key code 10 starts at index 14. Only the first
        // symbol, the one without Shift, is compared.
        const xcb_keysym_t first = keysyms[(keycode - setup->min_keycode) * perKeycode];
        if (first == numLockKeysym && !m_numLockKeycode)
            m_numLockKeycode = quint8(keycode);
        if (first == capsLockKeysym && !m_capsLockKeycode)
            m_capsLockKeycode = quint8(keycode);
    }
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    // The eight rows are Shift, Lock, Control and Mod1 to Mod5, in the order of their mask bits. A
    // key code of 0 marks an unused slot.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < perModifier; ++k) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + k];
            if (keycode)
                m_modifierKeys.insert(keycode);
            // The first key bound to a modifier is the one pressed for it later; the set above
            // keeps all of them for filtering.
            if (keycode && !m_modifierKeycode[modifier])
                m_modifierKeycode[modifier] = keycode;
            // Needs the Num Lock key code found in the loop above. If that key sits in row 4, the
            // mask is 1 << 4, or 16.
            if (keycode && keycode == m_numLockKeycode)
                m_numLockMask = quint16(1u << modifier);
        }
    }
}

XTestClient::~XTestClient()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool XTestClient::focusOwnWindow()
{
    if (!m_connection)
        return false;
    if (!m_window) {
        m_window = xcb_generate_id(m_connection);
        // The values must follow the order of their mask bits: override-redirect first, then the
        // event mask. Override-redirect keeps a window manager from handling the window, so
        // mapping and focus don't depend on one.
        const quint32 values[] = {1, XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_connection, m_window);
    }
    // The server refuses focus to a window that isn't viewable yet, so this polls every 5 ms, for
    // about a second of waiting in all. Focus is read back and requested again if it went
    // elsewhere.
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto attributes = adopt(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
            auto focus = adopt(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
            if (focus && focus->focus == m_window)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

quint32 XTestClient::focusedWindow()
{
    if (!m_connection)
        return 0;
    auto focus = adopt(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return focus ? focus->focus : 0;
}

std::vector<int> XTestClient::takeReceivedPresses()
{
    // The round trip brings in the events of earlier requests, so presses already delivered to the
    // window are queued before they are read.
    sync();
    readEvents();
    return std::exchange(m_presses, {});
}

void XTestClient::readEvents()
{
    while (auto event = adopt(xcb_poll_for_event(m_connection))) {
        // The top bit only marks events sent by another client with SendEvent, so it is masked
        // off.
        if ((event->response_type & ~0x80) == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            // A press caught by one of this client's own grabs is reported on the root window and
            // so isn't counted here.
            if (press->event == m_window && !m_modifierKeys.contains(press->detail))
                m_presses.push_back(press->detail);
        }
    }
}

// Goes from the lowest bit up, so a mask of 5 (Shift and Control) gives the Shift key, then the
// Control key. Modifiers with no key bound are left out.
std::vector<quint8> XTestClient::modifierKeycodes(quint16 mask) const
{
    std::vector<quint8> result;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if ((mask & (1u << modifier)) && m_modifierKeycode[modifier])
            result.push_back(m_modifierKeycode[modifier]);
    }
    return result;
}

// Only queues the event; the callers end their sequence with sync().
void XTestClient::fakeKey(bool down, quint8 keycode)
{
    xcb_test_fake_input(m_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE,
                        0, 0, 0);
}

void XTestClient::press(const KeyShortcut& shortcut)
{
    const auto key = ShortcutKeyMap::x11Key(shortcut);
    if (!m_connection || !key)
        return;
    // Modifiers go down first so that the key arrives with them in its state, as a grab on the
    // combination requires.
    for (quint8 keycode : modifierKeycodes(key->modifiers))
        fakeKey(true, keycode);
    fakeKey(true, key->keycode);
    sync();
}

void XTestClient::release(const KeyShortcut& shortcut)
{
    const auto key = ShortcutKeyMap::x11Key(shortcut);
    if (!m_connection || !key)
        return;
    fakeKey(false, key->keycode);
    const auto modifiers = modifierKeycodes(key->modifiers);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        fakeKey(false, *it);
    sync();
}

void XTestClient::tap(const KeyShortcut& shortcut)
{
    press(shortcut);
    release(shortcut);
}

// The pointer reply carries the modifier state along with the position. A Num Lock mask of 0 gives
// false.
bool XTestClient::lockOn(Lock lock)
{
    if (!m_connection)
        return false;
    auto pointer = adopt(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
    const quint16 bit = lock == Lock::caps ? quint16(XCB_MOD_MASK_LOCK) : m_numLockMask;
    return pointer && bit && (pointer->mask & bit);
}

// A lock key toggles, so it is tapped only when the state differs from the one wanted. If the
// keyboard map has no such key, nothing happens.
void XTestClient::setLock(Lock lock, bool on)
{
    const quint8 keycode = lock == Lock::caps ? m_capsLockKeycode : m_numLockKeycode;
    if (!m_connection || !keycode || lockOn(lock) == on)
        return;
    fakeKey(true, keycode);
    fakeKey(false, keycode);
    sync();
}

int XTestClient::grab(const KeyShortcut& shortcut, quint16 mask)
{
    const auto key = ShortcutKeyMap::x11Key(shortcut);
    if (!m_connection || !key)
        return -1;
    // The checked request waits for the server's answer, so a conflict with another client's grab
    // is known on return. The mask matches exactly: to catch the combination with Num Lock on,
    // grab it again with numLockMask() added.
    auto error = adopt(xcb_request_check(
        m_connection,
        xcb_grab_key_checked(m_connection, 0, m_root, mask, key->keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    return error ? error->error_code : 0;
}

// Takes the same shortcut and mask as grab(); one grabbed under several masks needs one call for
// each.
void XTestClient::ungrab(const KeyShortcut& shortcut, quint16 mask)
{
    const auto key = ShortcutKeyMap::x11Key(shortcut);
    if (!m_connection || !key)
        return;
    xcb_ungrab_key(m_connection, key->keycode, m_root, mask);
    sync();
}

void XTestClient::movePointer(int x, int y)
{
    if (!m_connection)
        return;
    // The 0 after the event type makes the coordinates absolute, measured from the root window's
    // corner.
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, qint16(x), qint16(y), 0);
    sync();
}

void XTestClient::click(int button)
{
    if (!m_connection)
        return;
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, quint8(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, quint8(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

// The button stays down until releaseButton() is called with the same number, so movePointer()
// calls in between make a drag.
void XTestClient::pressButton(int button)
{
    if (!m_connection)
        return;
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, quint8(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XTestClient::releaseButton(int button)
{
    if (!m_connection)
        return;
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, quint8(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

// The focus answer itself is thrown away. The server handles a connection's requests in order, so
// any reply proves the earlier ones are done, and waiting for it also flushes the queued ones.
void XTestClient::sync()
{
    if (m_connection)
        adopt(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
