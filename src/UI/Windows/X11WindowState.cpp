#include "UI/Windows/X11WindowState.h"

#include "Core/Utilities/Xcb.h"

#include <QGuiApplication>
#include <QWindow>

namespace {

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

using Xcb::internAtom;

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window)
{
    const auto reply = Xcb::adopt(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

void sendToWindowManager(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                         std::initializer_list<quint32> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    int i = 0;
    for (quint32 value : data)
        event.data.data32[i++] = value;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

constexpr quint32 allDesktops = 0xFFFFFFFF;
constexpr quint32 addState = 1;
constexpr quint32 sourceApplication = 1;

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
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(c, "_NET_WM_STATE_STICKY");
    if (desktop == XCB_ATOM_NONE || state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    const xcb_window_t root = rootOf(c, id);
    if (root != XCB_WINDOW_NONE) {
        sendToWindowManager(c, root, id, desktop, {allDesktops, sourceApplication});
        sendToWindowManager(c, root, id, state, {addState, sticky, 0, sourceApplication});
    }
    xcb_flush(c);
}

} // namespace X11WindowState
