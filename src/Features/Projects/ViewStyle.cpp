#include "Features/Projects/ViewStyle.h"

#include <QApplication>
#include <QPalette>

namespace ViewStyle {

QLabel* caption(const QString& text, QWidget* parent, const QString& colour)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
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

QLabel* languageBadge(MeetingLanguage language, QWidget* parent)
{
    auto* badge = caption(language == MeetingLanguage::bangla ? QStringLiteral("বাং") : QStringLiteral("EN"), parent);
    badge->setObjectName(QStringLiteral("languageBadge"));
    badge->setWordWrap(false);
    badge->setToolTip(languageName(language));
    badge->setStyleSheet(QStringLiteral("border: 1px solid palette(mid); border-radius: 6px; padding: 0 4px;"));
    return badge;
}

QBrush highlight()
{
    QColor accent = QApplication::palette().color(QPalette::Highlight);
    accent.setAlphaF(0.15f);
    return accent;
}

} // namespace ViewStyle
