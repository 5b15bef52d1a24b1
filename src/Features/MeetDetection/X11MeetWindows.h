#pragma once

#include "Features/MeetDetection/BrowserCatalog.h"
#include "Features/MeetDetection/MeetScan.h"

#include <QByteArray>

#include <memory>
#include <vector>

struct xcb_connection_t;

// The candidate windows of a scan, read from the X display: the client list of
// the window manager (_NET_CLIENT_LIST; the root's children without one), each
// window's title (_NET_WM_NAME, else WM_NAME), process (_NET_WM_PID) and class
// (WM_CLASS), all properties of all windows asked for at once. Windows of this
// process are left out; a window is kept when its title holds "Meet" or
// "sharing" and it belongs to a browser. Without an X display there are none.
// Used on one thread only (the detector's).
class X11MeetWindows {
public:
    explicit X11MeetWindows(QByteArray display = {}, BrowserCatalog catalog = BrowserCatalog());
    ~X11MeetWindows();
    X11MeetWindows(const X11MeetWindows&) = delete;
    X11MeetWindows& operator=(const X11MeetWindows&) = delete;

    std::vector<CandidateWindow> read();

    // One top-level window as the display describes it.
    struct Window {
        quint32 id = 0;
        QString title;
        qint64 pid = 0;
        QString instance;
        QString className;
    };
    std::vector<Window> windows();

private:
    bool connect();
    void disconnect();

    QByteArray m_display;
    BrowserCatalog m_catalog;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_clientList = 0;
    quint32 m_netWmName = 0;
    quint32 m_utf8 = 0;
    quint32 m_netWmPid = 0;
};
