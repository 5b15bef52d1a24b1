/*
 * Plays the part of a separate X11 client: it holds its own connection to the display and creates
 * top-level windows whose properties other programs can read. The constructor connects and looks
 * up the atoms that later calls reuse; if that fails, m_connection stays null and the public calls
 * do nothing or return 0. Opening, retitling and closing queue requests and end in sync(), so the
 * server has applied them when the call returns. Window ids are kept in m_windows so that the
 * destructor can destroy what is still open.
 */
#include "support/ForeignWindows.h"

#include "Core/Utilities/Xcb.h"

#include <algorithm>

using Xcb::internAtom;

ForeignWindows::ForeignWindows()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even on failure, so the error is asked for separately and the
    // object still has to be released with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name selects: with ":0.1" screenNumber is 1, so the iterator
    // advances once.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_connection = connection;
    m_root = screens.data->root;
    m_netWmName = internAtom(connection, "_NET_WM_NAME");
    m_utf8 = internAtom(connection, "UTF8_STRING");
    m_netWmPid = internAtom(connection, "_NET_WM_PID");
}

ForeignWindows::~ForeignWindows()
{
    if (!m_connection)
        return;
    for (const quint32 window : m_windows)
        xcb_destroy_window(m_connection, window);
    xcb_disconnect(m_connection);
}

quint32 ForeignWindows::open(const QString& title, const QByteArray& instance, const QByteArray& className, qint64 pid)
{
    if (!m_connection)
        return 0;
    const quint32 window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Properties are set before mapping, so whoever reacts to the window appearing can already
    // read them.
    setTitle(window, title);
    // WM_CLASS is two null-terminated strings in one property; "web" and "Web" give 8 bytes, both
    // terminators counted.
    QByteArray wmClass = instance + '\0' + className + '\0';
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.constData());
    if (pid > 0) {
        const quint32 value = static_cast<quint32>(pid);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_netWmPid, XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    xcb_map_window(m_connection, window);
    m_windows.push_back(window);
    sync();
    return window;
}

quint32 ForeignWindows::openFullScreen(const QString& title, quint32 colour)
{
    if (!m_connection)
        return 0;
    const quint32 window = xcb_generate_id(m_connection);
    const quint32 values[] = {colour};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    setTitle(window, title);
    const xcb_atom_t state = internAtom(m_connection, "_NET_WM_STATE");
    const xcb_atom_t fullScreen = internAtom(m_connection, "_NET_WM_STATE_FULLSCREEN");
    // Before mapping, a client states its wish by writing _NET_WM_STATE itself; once mapped, it
    // would have to ask the window manager by message.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 1, &fullScreen);
    xcb_map_window(m_connection, window);
    m_windows.push_back(window);
    // _NET_ACTIVE_WINDOW from a pager (source 2), which window managers obey.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(m_connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Goes to the root window with the substructure masks because that is where a window manager
    // listens; event.window names the window meant.
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    sync();
    return window;
}

// Queues both title properties without checking the connection or flushing, so callers do both.
// Lengths are in bytes: "é" takes two in _NET_WM_NAME and one in WM_NAME, where characters outside
// Latin-1 are replaced.
void ForeignWindows::setTitle(quint32 window, const QString& title)
{
    const QByteArray utf8 = title.toUtf8();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_netWmName, m_utf8, 8,
                        static_cast<uint32_t>(utf8.size()), utf8.constData());
    const QByteArray latin1 = title.toLatin1();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(latin1.size()), latin1.constData());
}

void ForeignWindows::retitle(quint32 window, const QString& title)
{
    if (!m_connection)
        return;
    setTitle(window, title);
    sync();
}

void ForeignWindows::close(quint32 window)
{
    if (!m_connection)
        return;
    xcb_destroy_window(m_connection, window);
    // Forgets the id, or the destructor would destroy the same window again.
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
    sync();
}

void ForeignWindows::sync()
{
    if (!m_connection)
        return;
    // The server handles a connection's requests in order, so the reply to this cheap query proves
    // the earlier ones were processed. It does not show that a window manager has reacted.
    Xcb::adopt(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
