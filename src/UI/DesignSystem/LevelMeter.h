#pragma once

#include <QVariantAnimation>
#include <QWidget>

// An audio level as a green bar over a faint capsule that fills the widget's
// width; a level of 0.25 or more fills it. Level changes glide over 0.1 s.
class LevelMeter : public QWidget {
    Q_OBJECT

public:
    explicit LevelMeter(QWidget* parent = nullptr);

    float level() const { return m_level; }
    void setLevel(float level);

    // The part of the width that is filled now (follows the glide).
    double shownFraction() const { return m_shown; }

    QSize sizeHint() const override { return {30, 5}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0;
    double m_shown = 0;
    QVariantAnimation m_glide;
};
