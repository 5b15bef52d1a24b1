/*
 * Builds the caption label, the language name and the highlight brush for the pages, each from its
 * arguments or the application's palette, with no state kept.
 */
#include "Features/Projects/ViewStyle.h"

#include "UI/DesignSystem/PlainText.h"

#include <QApplication>
#include <QPalette>

namespace ViewStyle {

QLabel* caption(const QString& text, QWidget* parent, const QString& colour)
{
    auto* label = PlainText::label(text, parent);
    QFont font = label->font();
    // Scaled from the label's own font, so 10 points become 8.5.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    // A palette role follows a change of theme; a named colour is fixed by the style sheet.
    if (colour.isEmpty())
        label->setForegroundRole(QPalette::PlaceholderText);
    else
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

QString languageName(MeetingLanguage language)
{
    return language == MeetingLanguage::bangla ? QStringLiteral("বাংলা") : QStringLiteral("English");
}

QBrush highlight()
{
    QColor accent = QApplication::palette().color(QPalette::Highlight);
    accent.setAlphaF(0.15f);
    return accent;
}

} // namespace ViewStyle
