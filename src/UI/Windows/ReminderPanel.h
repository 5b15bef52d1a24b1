#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

class AppPreferences;
class MeetingReminder;
class MeetingReminderView;
class ProjectStore;

// The small floating card of the meeting reminder: a frameless tool window above
// other windows, on every desktop, at the top centre of the screen under the
// mouse. It appears without activating the application, so the browser keeps the
// keyboard focus; only the new-project row asks for the focus (makeKey). It is
// as tall as the card it shows, and the card can be dragged elsewhere by its
// background. Made on the reminder's first card and kept; it is hidden, never
// closed.
class ReminderPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 380;
    // Distance of the panel's top edge below the top of the usable area.
    static constexpr int topInset = 12;

    ReminderPanel(MeetingReminder& reminder, ProjectStore& projects, AppPreferences& preferences,
                  QWidget* parent = nullptr);

    // Fits the panel to its card and puts it at the top centre of the screen under
    // the mouse (the primary screen when the mouse is on none); once the user has
    // dragged the shown card elsewhere, only fits it where it is.
    void positionTopCenter();
    // The height that fits the card shown now at the panel's width.
    int fittingHeight() const;
    // Shows or raises the panel without activating the application.
    void orderFront();
    void orderOut();
    // Activates the panel, so that its text field takes typing.
    void makeKey();

    MeetingReminderView* view() const { return m_view; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MeetingReminderView* m_view;
    std::optional<QPoint> m_grab; // where the pointer holds the panel while dragging, from its top-left
    bool m_moved = false;         // dragged since it was shown
};
