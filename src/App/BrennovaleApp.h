#pragma once

#include "Core/Models/SessionState.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <optional>

class AppEnvironment;
class MainView;
class MeetingCommands;
class QAction;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;
class SessionMeetingActivity;

// The application's scene over the composition root: the main window (object
// name "main", title "Brennovale", holding MainView) with the "Brennovale" and
// "Meeting" menus, and a tray icon whose menu holds the meeting entries and
// "Open Brennovale", "Settings…" and "Quit". Closing the main window only hides it: the
// program keeps running for the caption panel, the hot keys and the tray, and
// "Open Brennovale" brings the same window back. A desktop without a system tray
// would leave nothing to bring it back with: there closing minimizes it instead. When quitting begins
// the main window goes first, so its editors save their last edits while the
// database still takes them.
class BrennovaleApp : public QObject {
    Q_OBJECT

public:
    // `trayAvailable`: whether the desktop shows tray icons (asked of it when not given).
    explicit BrennovaleApp(AppEnvironment& root, std::optional<bool> trayAvailable = std::nullopt,
                           QObject* parent = nullptr);
    ~BrennovaleApp() override;

    // Shows the main window (again) in front.
    void openMainWindow();

    // The main window and its view until quitting begins, then nothing.
    QMainWindow* mainWindow() const;
    MainView* mainView() const;
    MeetingCommands* commands() const { return m_commands; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* trayMenu() const { return m_trayMenu; }
    QMenu* meetingMenu() const;
    QMenu* appMenu() const;

    // The tray icon: a blue disc with a white waveform, which reads
    // on dark and light panels alike (a glyph in the palette's text colour
    // vanished on a dark panel), with a red dot while a meeting is captured and an
    // amber one while it is paused.
    enum class TrayLook { idle, recording, paused };
    static TrayLook trayLookOf(const SessionState& state);
    static QImage trayImage(TrayLook look, int size);
    TrayLook trayLook() const { return m_trayLook; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeWindows();
    void updateTrayIcon();

    QPointer<AppEnvironment> m_root;
    SessionMeetingActivity* m_activity;
    MeetingCommands* m_commands;
    QPointer<QMainWindow> m_window;
    QPointer<MainView> m_view;
    QPointer<QMenu> m_appMenu;
    QPointer<QMenu> m_meetingMenu;
    QMenu* m_trayMenu;
    QSystemTrayIcon* m_tray;
    bool m_trayAvailable;
    TrayLook m_trayLook = TrayLook::idle;
};
