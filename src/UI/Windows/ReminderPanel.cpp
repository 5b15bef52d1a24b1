/*
 * Fits a frameless window to the card inside it and handles its placement and dragging.
 * positionTopCenter fits and centres, orderFront shows and raises, and neither calls the other, so
 * a caller that wants both has to call both. The mouse handlers share a grab point and a moved
 * flag; positionTopCenter reads the flag, and hiding clears both.
 */
#include "UI/Windows/ReminderPanel.h"

#include "UI/Windows/MeetingReminderView.h"
#include "UI/Windows/X11WindowState.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

ReminderPanel::ReminderPanel(MeetingReminder& reminder, ProjectStore& projects, AppPreferences& preferences,
                             QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ReminderPanel"));
    setWindowTitle(QStringLiteral("Brennovale Reminder"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The height is set for each card (positionTopCenter), not kept at the largest
    // minimum a layout pass has seen.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_view = new MeetingReminderView(reminder, projects, preferences, this);
    layout->addWidget(m_view);
    setFixedWidth(panelWidth);
}

int ReminderPanel::fittingHeight() const
{
    // Word-wrapped texts are as tall as the width they get: asked at the panel's
    // width, not at the narrower one a size hint assumes.
    layout()->invalidate();
    return hasHeightForWidth() ? heightForWidth(panelWidth) : sizeHint().height();
}

void ReminderPanel::positionTopCenter()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The height is set ahead of the early return below, so a card that was dragged away still
    // follows its content.
    if (sizeHint().width() > 0)
        setFixedHeight(std::max(1, fittingHeight()));
    if (!screen || (m_moved && isVisible()))
        return;
    // On a usable area 1920 wide starting at x = 0, the 380 wide panel lands at (1920 - 380) / 2 =
    // 770.
    const QRect area = screen->availableGeometry();
    move(area.left() + (area.width() - this->width()) / 2, area.top() + topInset);
}

void ReminderPanel::orderFront()
{
    if (!isVisible())
        show();
    raise();
}

void ReminderPanel::orderOut()
{
    hide();
}

void ReminderPanel::makeKey()
{
    orderFront();
    activateWindow();
}

void ReminderPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The next card starts centred again, and a drag cut short by hiding does not go on
    // afterwards.
    m_moved = false;
    m_grab.reset();
}

void ReminderPanel::mousePressEvent(QMouseEvent* event)
{
    // Presses that no control of the card took: its background.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A press at (800, 40) on a panel at (770, 12) stores (30, 28). Moves subtract that from the
    // pointer, so the panel does not jump to it.
    m_grab = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void ReminderPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_grab || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *m_grab);
    m_moved = true;
    event->accept();
}

void ReminderPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_grab.reset();
    QWidget::mouseReleaseEvent(event);
}

void ReminderPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    X11WindowState::joinAllDesktops(windowHandle());
    X11WindowState::keepOutOfTaskbar(windowHandle());
    // Queued, so it runs from the event loop after this show event is handled; with the panel as
    // context it is dropped if the panel is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            X11WindowState::joinAllDesktops(windowHandle());
            X11WindowState::keepOutOfTaskbar(windowHandle());
            X11WindowState::stayAboveFullScreen(windowHandle());
        },
        Qt::QueuedConnection);
}
