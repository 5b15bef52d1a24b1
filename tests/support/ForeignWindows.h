#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

struct xcb_connection_t;

// Top-level windows of "another application" on the test display ($DISPLAY), as
// a browser would make them: a title (_NET_WM_NAME and WM_NAME), a class
// (WM_CLASS) and a process id (_NET_WM_PID, any number the test likes).
class ForeignWindows {
public:
    ForeignWindows();
    ~ForeignWindows(); // closes every window it opened
    ForeignWindows(const ForeignWindows&) = delete;
    ForeignWindows& operator=(const ForeignWindows&) = delete;

    bool isConnected() const { return m_connection != nullptr; }

    // Maps a new window; returns its id. A pid of 0 leaves _NET_WM_PID out.
    quint32 open(const QString& title, const QByteArray& instance, const QByteArray& className, qint64 pid);
    // Maps a window filled with one colour (0xRRGGBB on a 24-bit display) in the
    // full-screen state, as a presentation or a video player makes it, and asks the
    // window manager to activate it; returns its id.
    quint32 openFullScreen(const QString& title, quint32 colour);
    void retitle(quint32 window, const QString& title);
    void close(quint32 window);
    // Waits until the server has handled every request sent so far.
    void sync();

private:
    void setTitle(quint32 window, const QString& title);

    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_netWmName = 0;
    quint32 m_utf8 = 0;
    quint32 m_netWmPid = 0;
    std::vector<quint32> m_windows;
};
