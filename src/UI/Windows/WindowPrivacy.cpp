/*
 * Records on top-level widgets, as a dynamic property, whether they ask to be left out of screen
 * capture, and keeps that record equal to the preference. After attach, the current value and
 * later changes reach apply through the event loop; it stores the flag and walks the existing
 * top-level widgets. An application-wide event filter covers windows shown or activated
 * afterwards. Both paths end in setSharingType, which skips a window that already matches, so the
 * counter grows only on a real change.
 */
#include "UI/Windows/WindowPrivacy.h"

#include "Core/Configuration/AppPreferences.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <atomic>

namespace {
constexpr char sharingProperty[] = "brennovale.sharingType";
std::atomic<int> writes{0};
} // namespace

WindowPrivacy::WindowPrivacy(QObject* parent)
    : QObject(parent)
{
}

void WindowPrivacy::attach(AppPreferences& preferences)
{
    if (m_attached)
        return;
    m_attached = true;
    m_preferences = &preferences;
    connect(&preferences, &AppPreferences::hideFromScreenSharingChanged, this,
            [this](bool hidden) { apply(hidden); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, [this] {
        // The preferences can be destroyed before this queued call runs; the QPointer is then
        // null.
        if (m_preferences)
            apply(m_preferences->hideFromScreenSharing());
    }, Qt::QueuedConnection);
    // A window made later takes the setting when it is activated or shown.
    qApp->installEventFilter(this);
}

bool WindowPrivacy::isProtectionAvailable()
{
    // Neither X11 nor Wayland lets a window ask to be left out of a screen share.
    return false;
}

WindowPrivacy::SharingType WindowPrivacy::sharingType(const QWidget* window)
{
    const QVariant value = window ? window->property(sharingProperty) : QVariant();
    return value.isValid() ? SharingType(value.toInt()) : SharingType::readOnly;
}

void WindowPrivacy::setSharingType(QWidget* window, SharingType type)
{
    if (!window || sharingType(window) == type)
        return;
    ++writes;
    window->setProperty(sharingProperty, int(type));
    // Nothing to apply on this platform (see isProtectionAvailable).
}

void WindowPrivacy::applyPreference(QWidget* window, bool hidden)
{
    setSharingType(window, hidden ? SharingType::none : SharingType::readOnly);
}

int WindowPrivacy::writeCount()
{
    return writes.load();
}

void WindowPrivacy::apply(bool hidden)
{
    // Stored before the loop, because target() derives the type from it.
    m_hidden = hidden;
    for (QWidget* window : QApplication::topLevelWidgets())
        setSharingType(window, target());
}

bool WindowPrivacy::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::Show:
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow())
                setSharingType(widget, target());
        }
        break;
    default:
        break;
    }
    // The base returns false, so the event still reaches its widget.
    return QObject::eventFilter(watched, event);
}
