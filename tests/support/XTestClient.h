#pragma once

#include "Core/Configuration/KeyShortcut.h"

#include <QByteArray>

#include <set>
#include <vector>

struct xcb_connection_t;

// A second client of the test display ($DISPLAY): a window of its own that takes
// the input focus and records the key presses it gets, keys typed through the X
// test extension as if on the keyboard, the lock keys, and key grabs of its own
// that compete with the program's, and pointer moves and clicks.
class XTestClient {
public:
    enum class Lock { caps, num };

    XTestClient();
    ~XTestClient();
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    bool isConnected() const { return m_connection != nullptr; }

    // Maps a window of this client and gives it the input focus; true once the
    // server reports the focus there.
    bool focusOwnWindow();
    // That window (0 before focusOwnWindow) and the window that has the input focus now.
    quint32 ownWindow() const { return m_window; }
    quint32 focusedWindow();
    // Presses of keys other than modifier and lock keys delivered to that window
    // since the last call (X11 key codes).
    std::vector<int> takeReceivedPresses();

    // Holds the combination's modifiers, then its key; `release` lets go in reverse.
    void press(const KeyShortcut& shortcut);
    void release(const KeyShortcut& shortcut);
    void tap(const KeyShortcut& shortcut);

    bool lockOn(Lock lock);
    void setLock(Lock lock, bool on);
    // The modifier bit that Num Lock sets (0 when the keyboard map has none).
    quint16 numLockMask() const { return m_numLockMask; }

    // A grab of the combination's key on the root window with exactly `mask`; the
    // X11 error code, or 0 when granted.
    int grab(const KeyShortcut& shortcut, quint16 mask);
    void ungrab(const KeyShortcut& shortcut, quint16 mask);

    // Moves the pointer to a point of the screen, as the mouse would.
    void movePointer(int x, int y);
    // Presses and releases a pointer button (1 is the primary one) where the pointer is.
    void click(int button = 1);
    // Holds a pointer button down, and lets it go (a drag moves the pointer in between).
    void pressButton(int button = 1);
    void releaseButton(int button = 1);

    // Waits until the server has handled every request sent so far.
    void sync();

private:
    void fakeKey(bool down, quint8 keycode);
    std::vector<quint8> modifierKeycodes(quint16 mask) const;
    void readEvents();

    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_window = 0;
    quint8 m_modifierKeycode[8] = {};
    quint8 m_numLockKeycode = 0;
    quint8 m_capsLockKeycode = 0;
    quint16 m_numLockMask = 0;
    std::set<quint8> m_modifierKeys; // every key bound to a modifier
    std::vector<int> m_presses;
};
