#pragma once

#include <QtGlobal>

class QWindow;

// Window-manager hints Qt does not offer, set through the X connection Qt already
// has (nothing happens under another platform plugin, such as Wayland or the
// offscreen one of the tests).
namespace X11WindowState {

bool isAvailable();

// Shows the window on every desktop: _NET_WM_DESKTOP 0xFFFFFFFF and the sticky
// state on the window before it is mapped (read by the window manager when it
// takes the window), and requests for both for a window already managed.
void joinAllDesktops(QWindow* window);

// Keeps an auxiliary window (a floating panel) out of the taskbar and the pager:
// the skip-taskbar and skip-pager states, written and requested as above.
void keepOutOfTaskbar(QWindow* window);

// Keeps the window above a full-screen window of another application while that
// one is the active window. Window managers stack a focused full-screen window
// above every "always on top" window, but keep a window that is transient for it
// (WM_TRANSIENT_FOR) above it, as an on-screen display of that application: so
// while another application's full-screen window is active, the window is made
// transient for it, and otherwise transient for its own application again (as
// Qt makes every tool window). Called again after each show, since Qt writes the
// hint anew when it maps a window. A window manager that stacks transients in
// their own layer (none of the common ones) leaves the window below.
void stayAboveFullScreen(QWindow* window);
// The other application's full-screen window the windows are kept above now; 0
// when the active window is not full-screen.
quint32 fullScreenWindowAbove();

} // namespace X11WindowState
