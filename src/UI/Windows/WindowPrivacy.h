#pragma once

#include <QObject>
#include <QPointer>

class AppPreferences;
class QWidget;

// Keeps every window of the program in step with "privacy.hideFromScreenSharing":
// each window records whether it asks to be left out of screen capture (sharing
// type none) or not (read-only), re-applied to all windows when the preference
// changes and to a window when it is activated or shown. X11 and Wayland offer no
// way for a window to stay out of a screen share, so on Linux the protection is
// only recorded: `isProtectionAvailable()` says so, and the settings page tells the
// user instead of claiming it.
class WindowPrivacy : public QObject {
    Q_OBJECT

public:
    enum class SharingType { none = 0, readOnly = 1 };

    explicit WindowPrivacy(QObject* parent = nullptr);

    bool hidden() const { return m_hidden; }
    SharingType target() const { return m_hidden ? SharingType::none : SharingType::readOnly; }

    // Follows the preference from now on; its current value arrives through the
    // event loop, like every later change. Called once.
    void attach(AppPreferences& preferences);

    // Whether this platform can keep a window out of screen capture.
    static bool isProtectionAvailable();

    // A window's recorded sharing type (read-only for a window never set).
    static SharingType sharingType(const QWidget* window);
    // Records the type and applies what the platform offers; a window that already
    // has it is left alone.
    static void setSharingType(QWidget* window, SharingType type);
    // The sharing type a window should have while the preference is `hidden`.
    static void applyPreference(QWidget* window, bool hidden);

    // How many times a window's type was written (tests check that windows which
    // already match are not written again).
    static int writeCount();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(bool hidden);

    bool m_hidden = true;
    QPointer<AppPreferences> m_preferences;
    bool m_attached = false;
};
