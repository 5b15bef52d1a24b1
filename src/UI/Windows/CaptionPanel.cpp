#include "UI/Windows/CaptionPanel.h"

#include "UI/Windows/X11WindowState.h"

#include <QWindow>

CaptionPanel::CaptionPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowDoesNotAcceptFocus | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Brennovale Captions"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(smallestWidth, smallestHeight);
    resize(initialWidth, initialHeight);
}

bool CaptionPanel::isAlwaysOnTop() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void CaptionPanel::setAlwaysOnTop(bool onTop)
{
    if (onTop == isAlwaysOnTop())
        return;
    const Qt::WindowFlags flags = windowFlags().setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (QWindow* window = windowHandle()) {
        // QWidget::setWindowFlags would hide a shown window and show it again
        // (taking the focus with it); the platform window changes the state in place.
        window->setFlags(flags);
        overrideWindowFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void CaptionPanel::orderFront()
{
    if (!isVisible())
        show();
    raise();
}

void CaptionPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Now, before the window is mapped, for the window manager to read when it
    // takes the window; and once more after the map request, for a window manager
    // that only follows requests about windows it already manages.
    X11WindowState::joinAllDesktops(windowHandle());
    X11WindowState::keepOutOfTaskbar(windowHandle());
    QMetaObject::invokeMethod(
        this,
        [this] {
            X11WindowState::joinAllDesktops(windowHandle());
            X11WindowState::keepOutOfTaskbar(windowHandle());
            X11WindowState::stayAboveFullScreen(windowHandle());
        },
        Qt::QueuedConnection);
}

void CaptionPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    emit frameChanged();
}

void CaptionPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit frameChanged();
}
