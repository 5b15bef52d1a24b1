#include "UI/DesignSystem/PlainText.h"

#include <QLabel>
#include <QTextDocument>

namespace PlainText {

QLabel* label(const QString& text, QWidget* parent)
{
    auto* shown = new QLabel(parent);
    show(shown, text);
    return shown;
}

void show(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QString withoutMnemonic(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    return escaped;
}

QString toolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // As rich text whose every character is escaped: the text, literally.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace PlainText
