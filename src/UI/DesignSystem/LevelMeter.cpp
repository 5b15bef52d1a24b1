/*
 * Draws an audio level as a bar. setLevel turns the level into a fraction of the width, and
 * m_glide carries m_shown there, repainting at each step.
 */
#include "UI/DesignSystem/LevelMeter.h"

#include "UI/DesignSystem/DS.h"

#include <QPainter>

LevelMeter::LevelMeter(QWidget* parent)
    : QWidget(parent)
{
    m_glide.setDuration(100);
    m_glide.setEasingCurve(QEasingCurve::Linear);
    connect(&m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toDouble();
        update();
    });
}

void LevelMeter::setLevel(float level)
{
    m_level = level;
    const double target = DS::levelFraction(level);
    m_glide.stop();
    // A hidden meter takes the target at once, so it does not appear at an old level.
    if (!isVisible()) {
        m_shown = target;
        return;
    }
    // Starting from m_shown keeps the bar from jumping when a new level interrupts a glide.
    m_glide.setStartValue(m_shown);
    m_glide.setEndValue(target);
    m_glide.start();
}

void LevelMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF back(rect());
    const double radius = back.height() / 2;
    painter.setBrush(DS::Colour::quaternaryFill(palette()));
    painter.drawRoundedRect(back, radius, radius);
    if (m_shown > 0) {
        QRectF front = back;
        front.setWidth(back.width() * m_shown);
        painter.setBrush(DS::Colour::green());
        // A bar 3 wide in a meter 5 high gets a horizontal radius of 1.5, not 2.5.
        painter.drawRoundedRect(front, std::min(radius, front.width() / 2), radius);
    }
}
