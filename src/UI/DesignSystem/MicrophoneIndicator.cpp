/*
 * Shows a microphone status as a symbol with an optional level meter beside it. setStatus gets the
 * look from DS::microphoneLook, keeps it in m_look and applies it to the symbol, the meter, the
 * tooltip and the widget's own visibility.
 */
#include "UI/DesignSystem/MicrophoneIndicator.h"

#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/LevelMeter.h"

#include <QHBoxLayout>
#include <QLabel>

MicrophoneIndicator::MicrophoneIndicator(QWidget* parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_meter(new LevelMeter(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_meter, 0, Qt::AlignVCenter);
    m_meter->setFixedSize(30, 5);
    m_meter->hide();
    setVisible(false);
}

void MicrophoneIndicator::setStatus(const MicrophoneStatus& status, float level,
                                    bool compact)
{
    const DS::MicrophoneLook look = DS::microphoneLook(status, compact);
    // Compared before m_look is overwritten, so a call that brings only a new level does not
    // render the icon again.
    const bool changed = look.symbol != m_look.symbol || look.tint != m_look.tint;
    m_look = look;
    if (changed && !look.symbol.isEmpty()) {
        QColor colour = DS::Colour::secondary(palette());
        if (look.tint == DS::MicrophoneLook::Tint::accent)
            colour = DS::Colour::accent(palette());
        else if (look.tint == DS::MicrophoneLook::Tint::orange)
            colour = DS::Colour::orange();
        const int size = look.smallSymbol ? 12 : 14;
        m_symbol->setPixmap(Icons::icon(look.symbol, colour, size).pixmap(size, size));
    }
    m_symbol->setProperty("symbol", look.symbol);
    m_meter->setVisible(look.showsMeter);
    // While the indicator itself is still hidden, the meter counts as invisible too and takes this
    // level without a glide.
    if (look.showsMeter)
        m_meter->setLevel(level);
    setToolTip(look.help);
    setVisible(look.visible);
}
