#pragma once

class QWindow;

// Window-manager hints Qt does not offer, set through the X connection Qt already
// has (nothing happens under another platform plugin, such as Wayland or the
// offscreen one of the tests).
namespace X11WindowState {

bool isAvailable();

// Shows the window on every desktop: _NET_WM_DESKTOP 0xFFFFFFFF on the window
// before it is mapped (read by the window manager when it takes the window), and
// a request for the sticky state for a window already managed.
void joinAllDesktops(QWindow* window);

} // namespace X11WindowState
