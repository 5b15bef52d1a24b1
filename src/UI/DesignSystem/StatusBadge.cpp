/*
 * Shows the session state as a coloured dot followed by its wording. setStatus stores the kind and
 * the text, which sizeHint measures and paintEvent draws in the same caption font.
 */
#include "UI/DesignSystem/StatusBadge.h"

#include "UI/DesignSystem/DS.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int dotSize = 7;
constexpr int gap = 5;
} // namespace

StatusBadge::StatusBadge(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setStatus(SessionState::idle(), 0);
}

void StatusBadge::setStatus(const SessionState& state, double lostAudio)
{
    const QString text = DS::statusText(state, lostAudio);
    // A new lostAudio value gets past this check only if it alters the wording or comes with
    // another kind.
    if (text == m_text && state.kind == m_kind)
        return;
    m_kind = state.kind;
    m_text = text;
    setAccessibleName(text);
    // With a fixed size policy the layout follows sizeHint, whose width depends on the text.
    updateGeometry();
    update();
}

QColor StatusBadge::dotColour() const
{
    return DS::statusColour(m_kind, palette());
}

QSize StatusBadge::sizeHint() const
{
    const QFontMetrics metrics(DS::Font::caption());
    return {dotSize + gap + metrics.horizontalAdvance(m_text), std::max(dotSize, metrics.height())};
}

void StatusBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColour());
    // Centred vertically: in a height of 16 the dot starts at 4.5.
    painter.drawEllipse(QRectF(0, (height() - dotSize) / 2.0, dotSize, dotSize));
    painter.setPen(DS::Colour::secondary(palette()));
    painter.setFont(DS::Font::caption());
    painter.drawText(QRect(dotSize + gap, 0, width() - dotSize - gap, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_text);
}
