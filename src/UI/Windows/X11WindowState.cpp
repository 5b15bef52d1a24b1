/*
 * Writes window-manager hints straight to the X server over Qt's connection. The public functions
 * do nothing without that connection; two of them set desktop and state hints once, while
 * stayAboveFullScreen registers the window with one shared follower. The follower listens to
 * native events, works out which foreign full-screen window counts as active, and rewrites the
 * transient hint of its registered windows whenever that may have changed. Property reads wait for
 * a server reply, while writes are buffered until a flush.
 */
#include "UI/Windows/X11WindowState.h"

#include "Core/Utilities/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Null before the application object exists and under a platform plugin other than X11; callers
// take null as nothing to do.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

using Xcb::internAtom;

// A geometry reply names the root of the window's screen. The result is XCB_WINDOW_NONE when the
// server gives no reply, for example for a window already destroyed.
xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window)
{
    const auto reply = Xcb::adopt(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

void sendToWindowManager(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                         std::initializer_list<quint32> data)
{
    // Zeroed first, so data words the caller does not give are sent as 0. The message has room for
    // five 32-bit words, which is the limit for the list.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    int i = 0;
    for (quint32 value : data)
        event.data.data32[i++] = value;
    // Window managers select these two masks on the root, so the event reaches them there; the
    // window it concerns travels in the event itself.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

std::optional<xcb_window_t> windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    const auto reply = Xcb::adopt(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // The length is in bytes: 4 is one window id. A missing property has format 0 and ends here
    // too.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

bool hasState(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state)
{
    const xcb_atom_t property = internAtom(c, "_NET_WM_STATE");
    const auto reply = Xcb::adopt(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // Bytes to atoms: a 12-byte value holds 3 states.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, state) != atoms + count;
}

// Follows the active window (the root's _NET_ACTIVE_WINDOW, and the state of the
// active window) on Qt's own connection, whose events pass through here first.
class FullScreenFollower : public QAbstractNativeEventFilter {
public:
    static FullScreenFollower& shared()
    {
        static auto* follower = new FullScreenFollower; // lives as long as the application's event loop
        return *follower;
    }

    void add(QWindow* window)
    {
        // A window added again is not stored twice, but the update below still runs, so a hint Qt
        // rewrote on mapping is replaced.
        if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
            m_windows.emplace_back(window);
        update();
    }

    xcb_window_t fullScreen() const { return m_fullScreen; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks an event sent by another client: 0x9C becomes 0x1C, a property
        // change.
        const int kind = event->response_type & 0x7f;
        if (kind == XCB_UNMAP_NOTIFY || kind == XCB_DESTROY_NOTIFY) {
            // The full-screen window closed or hidden.
            const auto* gone = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            // Unmap and destroy events keep the window id at the same offset, so one cast serves
            // both. The update is queued to run after this event has left the filter.
            if (m_watched != XCB_WINDOW_NONE && gone->window == m_watched)
                QMetaObject::invokeMethod(qApp, [] { shared().update(); }, Qt::QueuedConnection);
            return false;
        }
        if (kind != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // Two changes matter: another window became active, or the watched one changed its states,
        // such as entering full screen without a change of focus.
        if ((change->window == m_root && change->atom == m_activeAtom)
            || (change->window == m_watched && change->atom == m_stateAtom))
            update();
        return false;
    }

private:
    FullScreenFollower()
    {
        if (xcb_connection_t* c = connection()) {
            m_activeAtom = internAtom(c, "_NET_ACTIVE_WINDOW");
            m_stateAtom = internAtom(c, "_NET_WM_STATE");
            m_fullScreenAtom = internAtom(c, "_NET_WM_STATE_FULLSCREEN");
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool isOurs(xcb_window_t window) const
    {
        // Asking winId() of a window without a handle would create its native window, so those are
        // skipped.
        for (QWindow* ours : QGuiApplication::allWindows()) {
            if (ours->handle() && xcb_window_t(ours->winId()) == window)
                return true;
        }
        return false;
    }

    void update()
    {
        xcb_connection_t* c = connection();
        // Deleted windows leave the list first; the front() below and the loop in apply can then
        // rely on non-null pointers.
        std::erase_if(m_windows, [](const QPointer<QWindow>& window) { return !window; });
        if (!c || m_windows.empty())
            return;
        if (!m_root) {
            m_root = rootOf(c, xcb_window_t(m_windows.front()->winId()));
            // Changes of the active window reach us (added to what Qt asks of the root).
            const auto attributes =
                Xcb::adopt(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr));
            // Setting an event mask replaces this client's earlier one, so writing only the new
            // bit would cut Qt off from the root events it selected.
            const quint32 mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
        }
        const xcb_window_t active = windowProperty(c, m_root, m_activeAtom).value_or(XCB_WINDOW_NONE);
        // One of ours taking the focus (the reminder's name field) changes nothing
        // while the full-screen window is still there and full-screen.
        if (active != XCB_WINDOW_NONE && isOurs(active)) {
            // m_watched stays on the foreign window here, so its later state changes and its
            // closing are still noticed.
            if (m_fullScreen != XCB_WINDOW_NONE && !hasState(c, m_fullScreen, m_fullScreenAtom))
                m_fullScreen = XCB_WINDOW_NONE;
            apply(c);
            return;
        }
        if (active != m_watched) {
            // Its state changes reach us from now on (another client's window: no
            // other mask of ours on it to keep).
            if (active != XCB_WINDOW_NONE) {
                const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(c, active, XCB_CW_EVENT_MASK, &mask);
            }
            m_watched = active;
        }
        // An active window that is not full-screen clears m_fullScreen but remains watched.
        const bool fullScreen = active != XCB_WINDOW_NONE && hasState(c, active, m_fullScreenAtom);
        m_fullScreen = fullScreen ? active : xcb_window_t(XCB_WINDOW_NONE);
        apply(c);
    }

    void apply(xcb_connection_t* c)
    {
        const xcb_atom_t leader = internAtom(c, "WM_CLIENT_LEADER");
        for (const QPointer<QWindow>& window : m_windows) {
            if (!window->handle())
                continue;
            const auto id = xcb_window_t(window->winId());
            // The full-screen window comes first, then the client leader. With neither, the parent
            // is XCB_WINDOW_NONE and the hint is removed below.
            xcb_window_t parent = m_fullScreen;
            if (parent == XCB_WINDOW_NONE)
                parent = windowProperty(c, id, leader).value_or(XCB_WINDOW_NONE);
            // A missing hint reads as XCB_WINDOW_NONE, so a window that should have none is also
            // left alone when it has none.
            if (windowProperty(c, id, XCB_ATOM_WM_TRANSIENT_FOR).value_or(XCB_WINDOW_NONE) == parent)
                continue;
            if (parent == XCB_WINDOW_NONE)
                xcb_delete_property(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
            else
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                                    &parent);
        }
        // Requests wait in the connection's buffer until flushed; this also sends the event masks
        // chosen in update.
        xcb_flush(c);
    }

    // The windows belong to their creators; a deleted one turns null here and is dropped by the
    // next update.
    std::vector<QPointer<QWindow>> m_windows;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    // The last active window of another client, full-screen or not, whereas m_fullScreen is set
    // only while that window has the full-screen state.
    xcb_window_t m_watched = XCB_WINDOW_NONE;
    xcb_window_t m_fullScreen = XCB_WINDOW_NONE;
    xcb_atom_t m_activeAtom = XCB_ATOM_NONE;
    xcb_atom_t m_stateAtom = XCB_ATOM_NONE;
    xcb_atom_t m_fullScreenAtom = XCB_ATOM_NONE;
};

constexpr quint32 allDesktops = 0xFFFFFFFF;
constexpr quint32 addState = 1;
constexpr quint32 sourceApplication = 1;

// Adds states to _NET_WM_STATE. A window not yet mapped carries them in the
// property itself (Qt adds its own states to what it finds there when it maps the
// window); the window manager owns the property of a mapped window, so it is asked.
void addStates(xcb_connection_t* c, xcb_window_t window, std::initializer_list<const char*> names)
{
    const xcb_atom_t property = internAtom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> wanted;
    for (const char* name : names) {
        const xcb_atom_t state = internAtom(c, name);
        // One unresolved atom cancels the whole call, so the states are added together or not at
        // all.
        if (state == XCB_ATOM_NONE || property == XCB_ATOM_NONE)
            return;
        wanted.push_back(state);
    }
    const auto attributes =
        Xcb::adopt(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes)
        return;
    // The property is replaced as a whole, so the existing states are read and merged: with A
    // present and A and B wanted, A and B are written.
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        std::vector<xcb_atom_t> states;
        const auto reply = Xcb::adopt(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
        if (reply && reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
            states.assign(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
        }
        for (xcb_atom_t state : wanted) {
            if (std::find(states.begin(), states.end(), state) == states.end())
                states.push_back(state);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32, quint32(states.size()),
                            states.data());
        return;
    }
    const xcb_window_t root = rootOf(c, window);
    if (root == XCB_WINDOW_NONE)
        return;
    // One message per state: the action, the state, no second state, and the sender marked as an
    // ordinary application.
    for (xcb_atom_t state : wanted)
        sendToWindowManager(c, root, window, property, {addState, state, 0, sourceApplication});
}

} // namespace

namespace X11WindowState {

bool isAvailable()
{
    return connection() != nullptr;
}

void joinAllDesktops(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // winId() creates the native window if there is none yet, so the hint can be written before
    // the first show.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE)
        return;
    // Property and request are both issued whatever the map state, unlike in addStates, which
    // chooses one.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    const xcb_window_t root = rootOf(c, id);
    if (root != XCB_WINDOW_NONE)
        sendToWindowManager(c, root, id, desktop, {allDesktops, sourceApplication});
    addStates(c, id, {"_NET_WM_STATE_STICKY"});
    xcb_flush(c);
}

void keepOutOfTaskbar(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    addStates(c, xcb_window_t(window->winId()), {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    xcb_flush(c);
}

void stayAboveFullScreen(QWindow* window)
{
    // Tested before shared(), whose constructor looks up its atoms only once and needs the
    // connection for that.
    if (!connection() || !window)
        return;
    FullScreenFollower::shared().add(window);
}

quint32 fullScreenWindowAbove()
{
    // Gives the result of the follower's last update; the active window is not queried here.
    return connection() ? FullScreenFollower::shared().fullScreen() : 0;
}

} // namespace X11WindowState
