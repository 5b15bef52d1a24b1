#pragma once

// What the desktop sees of a floating panel: its window-manager properties as
// xprop (the desktop's own tool) prints them, and whether it stays on screen when
// the user moves to another desktop (workspace).
#include "Core/Utilities/Xcb.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QWidget>

namespace DesktopProbe {

inline xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// xprop's line for one property of the widget's window, e.g.
// "_NET_WM_DESKTOP(CARDINAL) = 4294967295"; empty when xprop fails or hangs.
inline QString xprop(QWidget& window, const char* property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), QString::number(window.winId()), QString::fromLatin1(property)});
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The states xprop lists for the window (_NET_WM_STATE).
inline QStringList states(QWidget& window)
{
    const QString line = xprop(window, "_NET_WM_STATE");
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {};
    QStringList names = line.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& name : names)
        name = name.trimmed();
    return names;
}

inline quint32 rootCardinal(const char* name)
{
    xcb_connection_t* c = connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto reply = Xcb::adopt(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, Xcb::internAtom(c, name), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

inline void askWindowManager(const char* message, quint32 value)
{
    xcb_connection_t* c = connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = root;
    event.type = Xcb::internAtom(c, message);
    event.data.data32[0] = value;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// Moves the display to desktop `number` (making a second desktop when there is
// only one); true once the window manager says it is there.
inline bool switchToDesktop(quint32 number)
{
    if (rootCardinal("_NET_NUMBER_OF_DESKTOPS") <= number) {
        askWindowManager("_NET_NUMBER_OF_DESKTOPS", number + 1);
        if (!spinUntil([&] { return rootCardinal("_NET_NUMBER_OF_DESKTOPS") > number; }, 5000))
            return false;
    }
    askWindowManager("_NET_CURRENT_DESKTOP", number);
    return spinUntil([&] { return rootCardinal("_NET_CURRENT_DESKTOP") == number; }, 5000);
}

// Whether the window is drawn on the screen now (mapped, and its frame too).
inline bool viewable(QWidget& window)
{
    xcb_connection_t* c = connection();
    const auto reply = Xcb::adopt(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(window.winId())), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A floating panel as the desktop must see it: out of the taskbar and the pager
// (an `ordinary` window stays in them) and on every desktop, so on desktop 1,
// where the display is left, `ordinary` is gone from the screen and the panel is
// not. Call with ASSERT_NO_FATAL_FAILURE.
inline void expectOutOfTaskbarOnEveryDesktop(QWidget& panel, QWidget& ordinary)
{
    const QStringList shown = states(panel);
    EXPECT_TRUE(shown.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))) << shown.join(' ').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER"))) << shown.join(' ').toStdString();
    EXPECT_FALSE(states(ordinary).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    EXPECT_EQ(xprop(panel, "_NET_WM_DESKTOP"), QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));

    ASSERT_TRUE(switchToDesktop(1));
    EXPECT_TRUE(spinUntil([&] { return !viewable(ordinary); }, 5000));
    EXPECT_TRUE(viewable(panel));
}

// Back on the first desktop whatever the test did (other suites share the display).
struct FirstDesktopAfterwards {
    ~FirstDesktopAfterwards() { switchToDesktop(0); }
};

} // namespace DesktopProbe
