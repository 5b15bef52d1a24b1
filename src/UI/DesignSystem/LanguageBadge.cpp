/*
 * Draws a small capsule with the short name of a meeting language. sizeFor and paint work from
 * their arguments alone, and sizeHint and paintEvent call them with the widget's own language.
 * Both use badgeFont, so the measured size fits the text drawn.
 */
#include "UI/DesignSystem/LanguageBadge.h"

#include "UI/DesignSystem/DS.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 2;

QFont badgeFont()
{
    QFont font = DS::Font::smallCaption();
    font.setWeight(QFont::DemiBold);
    return font;
}
} // namespace

LanguageBadge::LanguageBadge(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Set here as well, because setLanguage returns early when given the initial language.
    setToolTip(DS::languageHelp(m_language));
    setAccessibleName(DS::languageHelp(m_language));
}

void LanguageBadge::setLanguage(MeetingLanguage language)
{
    if (language == m_language)
        return;
    m_language = language;
    setToolTip(DS::languageHelp(language));
    setAccessibleName(DS::languageHelp(language));
    // The short names may differ in width, so the layout must ask for the size again, besides the
    // repaint.
    updateGeometry();
    update();
}

QString LanguageBadge::text() const
{
    return DS::languageShortName(m_language);
}

QSize LanguageBadge::sizeHint() const
{
    return sizeFor(m_language);
}

QSize LanguageBadge::sizeFor(MeetingLanguage language)
{
    const QFontMetrics metrics(badgeFont());
    return {metrics.horizontalAdvance(DS::languageShortName(language)) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding};
}

void LanguageBadge::paint(QPainter* painter, const QRect& rect, MeetingLanguage language, const QPalette& palette)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel on each side: a height of 16 leaves 15, and the radius of 7.5 makes
    // the ends half circles.
    const QRectF capsule = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(Qt::NoPen);
    painter->setBrush(DS::Colour::quaternaryFill(palette));
    painter->drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter->setPen(DS::Colour::primary(palette));
    painter->setFont(badgeFont());
    painter->drawText(rect, Qt::AlignCenter, DS::languageShortName(language));
    painter->restore();
}

void LanguageBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(&painter, rect(), m_language, palette());
}
