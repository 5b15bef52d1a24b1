#pragma once

#include <QWidget>

// The floating caption window: a tool window that stays above other windows
// (while "captions.alwaysOnTop" is on), on every desktop, and that comes to the
// front without taking the keyboard focus from the meeting application. Its close
// button only hides it; the same panel comes back. Made by
// `CaptionPanelController`.
class CaptionPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int initialWidth = 560;
    static constexpr int initialHeight = 340;
    static constexpr int smallestWidth = 320;
    static constexpr int smallestHeight = 120;

    explicit CaptionPanel(QWidget* parent = nullptr);

    bool isAlwaysOnTop() const;
    // Takes effect at once on a shown panel, without hiding it.
    void setAlwaysOnTop(bool onTop);

    // Shows the panel, or raises it, without activating the application.
    void orderFront();

signals:
    // The panel moved or changed size (its frame is saved then).
    void frameChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
