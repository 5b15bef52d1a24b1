#include "UI/DesignSystem/PlainText.h"

#include "UI/DesignSystem/DS.h"

#include <QLabel>

#include <vector>
#include <QTextDocument>

namespace {

// A word-wrapped label keeps its height for the last widths asked: a long list
// asks each row at more than four widths per change, and measuring wrapped text
// again is the costly part of laying it out.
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
        for (const auto& [known, height] : m_heights)
            if (known == width)
                return height;
        const int height = QLabel::heightForWidth(width);
        if (m_heights.size() >= 8)
            m_heights.erase(m_heights.begin());
        m_heights.emplace_back(width, height);
        return height;
    }

private:
    mutable QString m_text;
    mutable QFont m_font;
    mutable QMargins m_margins;
    mutable std::vector<std::pair<int, int>> m_heights;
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
