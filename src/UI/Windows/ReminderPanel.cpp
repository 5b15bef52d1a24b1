#include "UI/Windows/ReminderPanel.h"

#include "UI/Windows/MeetingReminderView.h"
#include "UI/Windows/X11WindowState.h"

#include <QCursor>
#include <QGuiApplication>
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
    m_view = new MeetingReminderView(reminder, projects, preferences, this);
    layout->addWidget(m_view);
    setFixedWidth(panelWidth);
}

void ReminderPanel::positionTopCenter()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize fitting = sizeHint();
    if (fitting.width() > 0)
        resize(panelWidth, std::max(fitting.height(), minimumSizeHint().height()));
    if (!screen)
        return;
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

void ReminderPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    X11WindowState::joinAllDesktops(windowHandle());
    QMetaObject::invokeMethod(this, [this] { X11WindowState::joinAllDesktops(windowHandle()); },
                              Qt::QueuedConnection);
}
