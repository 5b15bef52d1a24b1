/*
 * Reads the top-level windows over one XCB connection and keeps those that may show a meeting.
 * read() filters what windows() returns, and windows() calls connect() first each time, so the
 * connection is opened on first use and a broken one is replaced at the next read. The atoms are
 * looked up again with each new connection. When no connection can be made the list is empty, and
 * the next read tries again.
 */
#include "Features/MeetDetection/X11MeetWindows.h"

#include "Core/Utilities/Xcb.h"

#include <xcb/xproto.h>

#include <unistd.h>

namespace {

using Xcb::internAtom;
using Xcb::Reply;

// The longest property read: titles longer than this are cut, which no title
// pattern minds.
constexpr uint32_t maxPropertyWords = 1024;

// Copies the bytes out of the reply, whose memory goes with it. A missing reply, a property that
// is not set and values that are not 8 bits wide all give an empty array.
QByteArray propertyBytes(const xcb_get_property_reply_t* reply)
{
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
}

} // namespace

X11MeetWindows::X11MeetWindows(QByteArray display, BrowserCatalog catalog)
    : m_display(std::move(display))
    , m_catalog(std::move(catalog))
{
}

X11MeetWindows::~X11MeetWindows()
{
    disconnect();
}

bool X11MeetWindows::connect()
{
    // An XCB connection that has failed stays failed, so it has to be closed and opened anew.
    if (m_connection && !xcb_connection_has_error(m_connection))
        return true;
    disconnect();
    int screenNumber = 0;
    // A null name makes XCB take the display from $DISPLAY.
    xcb_connection_t* connection
        = xcb_connect(m_display.isEmpty() ? nullptr : m_display.constData(), &screenNumber);
    // xcb_connect() returns an object even when it fails, and that object must be released too.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    // XCB gives the default screen as a number only, so the list of screens is walked up to it;
    // `rem` is 0 when the list ends before that number.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return false;
    }
    // Stored only once the screen is known: after a failed attempt it stays null, which windows()
    // answers with an empty list.
    m_connection = connection;
    m_root = screens.data->root;
    m_clientList = internAtom(connection, "_NET_CLIENT_LIST");
    m_netWmName = internAtom(connection, "_NET_WM_NAME");
    m_utf8 = internAtom(connection, "UTF8_STRING");
    m_netWmPid = internAtom(connection, "_NET_WM_PID");
    return true;
}

void X11MeetWindows::disconnect()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    // Null stands for "not connected", so a second call does nothing.
    m_connection = nullptr;
}

std::vector<X11MeetWindows::Window> X11MeetWindows::windows()
{
    std::vector<Window> result;
    if (!connect())
        return result;
    xcb_connection_t* c = m_connection;

    std::vector<quint32> ids;
    // The length counts 4-byte units and an id takes one, so up to 65536 windows are read.
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, m_root, m_clientList, XCB_ATOM_WINDOW, 0, 1u << 16), nullptr));
    if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
        const auto* values = static_cast<const quint32*>(xcb_get_property_value(list.get()));
        // The value length is in bytes: 12 bytes hold 3 ids.
        ids.assign(values, values + xcb_get_property_value_length(list.get()) / 4);
    } else {
        // No window manager keeps a client list: the root's children.
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            ids.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }

    // Every request first, then every reply: one round trip for all windows.
    struct Cookies {
        xcb_get_property_cookie_t netName, name, pid, wmClass;
    };
    std::vector<Cookies> cookies;
    // cookies[i] belongs to ids[i]; the reply loop relies on both having the same order.
    cookies.reserve(ids.size());
    for (const quint32 id : ids) {
        // The limit is in 4-byte units, so at most 4096 bytes of each text arrive.
        cookies.push_back({xcb_get_property(c, 0, id, m_netWmName, m_utf8, 0, maxPropertyWords),
                           xcb_get_property(c, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, maxPropertyWords),
                           xcb_get_property(c, 0, id, m_netWmPid, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(c, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, maxPropertyWords)});
    }
    result.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        // A window gone meanwhile answers with an error (discarded) and no reply.
        Reply<xcb_get_property_reply_t> netName(xcb_get_property_reply(c, cookies[i].netName, nullptr));
        Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(c, cookies[i].name, nullptr));
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, cookies[i].pid, nullptr));
        Reply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, cookies[i].wmClass, nullptr));
        // A property that is not set still gets a reply, with type None, so four missing replies
        // mean that the window itself is gone. The check comes after all four were fetched because
        // XCB holds on to replies nobody collects.
        if (!netName && !name && !pid && !wmClass)
            continue;
        Window window;
        window.id = ids[i];
        // _NET_WM_NAME is preferred since it is defined as UTF-8; WM_NAME is decoded by the type
        // its reply states.
        const QByteArray utf8Title = propertyBytes(netName.get());
        if (!utf8Title.isEmpty()) {
            window.title = QString::fromUtf8(utf8Title);
        } else if (name && name->type == m_utf8) {
            window.title = QString::fromUtf8(propertyBytes(name.get()));
        } else {
            // STRING is Latin-1; a compound text is read as Latin-1 as well.
            window.title = QString::fromLatin1(propertyBytes(name.get()));
        }
        // The type, format and length are checked before the value is read as a 32-bit number;
        // otherwise pid stays 0.
        if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
            window.pid = *static_cast<const quint32*>(xcb_get_property_value(pid.get()));
        const QByteArray classBytes = propertyBytes(wmClass.get());
        // WM_CLASS holds two strings, each ended by a zero byte: "Navigator\0firefox\0" splits
        // into "Navigator", "firefox" and an empty rest, which is ignored.
        const QList<QByteArray> parts = classBytes.split('\0');
        if (!parts.isEmpty())
            window.instance = QString::fromLatin1(parts.value(0));
        if (parts.size() > 1)
            window.className = QString::fromLatin1(parts.value(1));
        result.push_back(std::move(window));
    }
    return result;
}

std::vector<CandidateWindow> X11MeetWindows::read()
{
    std::vector<CandidateWindow> candidates;
    const qint64 ownPid = ::getpid();
    for (const Window& window : windows()) {
        if (window.pid == ownPid)
            continue;
        // This cheap test comes before isBrowser(), which may have to read /proc and the desktop
        // files. It is case-sensitive.
        if (!window.title.contains(QLatin1String("Meet")) && !window.title.contains(QLatin1String("sharing")))
            continue;
        if (!m_catalog.isBrowser(window.pid, window.instance, window.className))
            continue;
        // The owner becomes the meeting's `app`: the fixed name for the installed web app, else
        // the class, else the instance when the class is empty.
        QString owner = BrowserCatalog::isMeetWebApp(window.instance) ? QString::fromLatin1(BrowserCatalog::meetWebAppName)
                        : !window.className.isEmpty()                 ? window.className
                                                                      : window.instance;
        candidates.push_back({std::move(owner), window.title});
    }
    return candidates;
}
