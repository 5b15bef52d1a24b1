#pragma once

#include <QWidget>

class AppPreferences;
class MeetingReminder;
class MeetingReminderView;
class ProjectStore;

// The small floating card of the meeting reminder: a frameless tool window above
// other windows, on every desktop, at the top centre of the screen under the
// mouse. It appears without activating the application, so the browser keeps the
// keyboard focus; only the new-project row asks for the focus (makeKey). Made on
// the reminder's first card and kept; it is hidden, never closed.
class ReminderPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 380;
    // Distance of the panel's top edge below the top of the usable area.
    static constexpr int topInset = 12;

    ReminderPanel(MeetingReminder& reminder, ProjectStore& projects, AppPreferences& preferences,
                  QWidget* parent = nullptr);

    // Fits the panel to its card and puts it at the top centre of the screen under
    // the mouse (the primary screen when the mouse is on none).
    void positionTopCenter();
    // Shows or raises the panel without activating the application.
    void orderFront();
    void orderOut();
    // Activates the panel, so that its text field takes typing.
    void makeKey();

    MeetingReminderView* view() const { return m_view; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    MeetingReminderView* m_view;
};
