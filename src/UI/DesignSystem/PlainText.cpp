#include "UI/DesignSystem/PlainText.h"

#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/HeightsByWidth.h"

#include <QLabel>
#include <QTextDocument>

namespace {

// A word-wrapped label keeps its height for the last widths asked (see
// HeightsByWidth) until its text, font or margins change.
class WrappedLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override
    {
        if (text() != m_text || font() != m_font || contentsMargins() != m_margins) {
            m_heights.clear();
            m_text = text();
            m_font = font();
            m_margins = contentsMargins();
        }
        return m_heights.at(width, [this](int w) { return QLabel::heightForWidth(w); });
    }

private:
    mutable QString m_text;
    mutable QFont m_font;
    mutable QMargins m_margins;
    mutable HeightsByWidth m_heights;
};

} // namespace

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

void setTone(QLabel* label, Tone tone)
{
    QPalette palette = label->palette();
    const QPalette& base = label->parentWidget() ? label->parentWidget()->palette() : label->palette();
    switch (tone) {
    case Tone::primary:
        palette.setColor(QPalette::WindowText, DS::Colour::primary(base));
        break;
    case Tone::secondary:
        palette.setColor(QPalette::WindowText, DS::Colour::secondary(base));
        break;
    case Tone::tertiary:
        palette.setColor(QPalette::WindowText, DS::Colour::tertiary(base));
        break;
    }
    label->setPalette(palette);
}

QLabel* paragraph(const QString& text, QWidget* parent, const QFont& font, Tone tone)
{
    QLabel* shown = new WrappedLabel(parent);
    show(shown, text);
    shown->setFont(font);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(shown, tone);
    return shown;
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
