#pragma once

#include "Core/Configuration/KeyShortcut.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <map>
#include <set>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

// System-wide hot keys: a key combination keeps working while another application
// is in front. Callers name each registration by a small id and hand over what to
// run; the center knows nothing of what the keys mean. Used on the GUI thread only.
//
// Each combination is a passive key grab on the X11 root window. X compares the
// lock modifiers too, so every combination is grabbed once for each on/off mix of
// Caps Lock, Num Lock and Scroll Lock (the last two where the keyboard map has
// them). A grab is checked: when another client already holds one of these mixes
// the registration is refused and none of its grabs is kept.
//
// Key presses come through an X connection of the center's own, whose socket a
// QSocketNotifier watches, rather than through Qt's native event filter: events of
// a grab go to the client that made it, and a connection of our own delivers them
// whatever Qt platform plugin runs (xcb, offscreen in tests, wayland under
// XWayland). Reading never runs a handler: each press is handed on in a queued call,
// so a handler is free to register or unregister keys, itself included.
//
// Without an X display (a pure Wayland session, for example) every registration
// fails and says so in the log.
class HotKeyCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    // Statuses of a refused registration. Positive values are the X11 error code of
    // the grab (10, BadAccess: another client holds the combination).
    static constexpr int statusNoDisplay = -1;
    static constexpr int statusUnknownKey = -2;    // the key has no X11 key code here
    static constexpr int statusAlreadyUsed = -3;   // another id of this program holds it

    // The program's one center, on the display named by $DISPLAY; owned by the
    // application object.
    static HotKeyCenter& shared();

    // `displayName` names the X display; empty means $DISPLAY. Nothing connects
    // before the first registration.
    explicit HotKeyCenter(QByteArray displayName = {}, QObject* parent = nullptr);
    ~HotKeyCenter() override;

    // Registers `shortcut` under `id`, first releasing any earlier registration of
    // the id. True when `handler` will run, on the GUI thread, once for each press;
    // false otherwise (logged with the combination and the status), and then the id
    // has no registration at all.
    bool registerHotKey(quint32 id, const KeyShortcut& shortcut, Handler handler);
    // Releases the id's keys and forgets its handler; an unknown id is left alone.
    void unregister(quint32 id);
    // Releases every registration.
    void unregisterAll();

    bool isRegistered(quint32 id) const;
    // Whether an X display could be reached (connects when not yet tried).
    bool hasDisplay();

private:
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0;         // the combination's own modifiers
        std::vector<quint16> masks;    // every mask grabbed: modifiers with each lock mix
    };

    bool connectToDisplay();
    std::vector<quint16> lockMixes() const;
    int grabAll(const Grab& grab);
    void ungrab(const Grab& grab);
    void readEvents();
    void keyPressed(quint8 keycode, quint16 state);
    void fire(quint32 id);
    void dropConnection();

    QByteArray m_displayName;
    bool m_connectionTried = false;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    QSocketNotifier* m_notifier = nullptr;
    std::map<quint32, Grab> m_grabs;
    std::map<quint32, Handler> m_handlers;
    // Keys held down: with detectable auto-repeat a held key sends presses without
    // releases, and only the first of them counts.
    std::set<quint8> m_keysDown;
};
