#include "UI/DesignSystem/PlainText.h"

#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/HeightsByWidth.h"

#include <QFontMetrics>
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

constexpr char16_t leftToRightIsolate = 0x2066;
constexpr char16_t rightToLeftIsolate = 0x2067;
constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;

bool isolateInitiator(QChar c)
{
    return c == QChar(leftToRightIsolate) || c == QChar(rightToLeftIsolate) || c == QChar(firstStrongIsolate);
}

// Line breaks (also CR LF as one), tabs and every other control character as one
// space each; format characters (direction marks, joiners) stay.
QString flattened(const QString& text)
{
    QString flat;
    flat.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            continue;
        const bool breaks = c.category() == QChar::Other_Control || c == QChar::LineSeparator
                            || c == QChar::ParagraphSeparator;
        flat.append(breaks ? QChar(QLatin1Char(' ')) : c);
    }
    return flat;
}

// Whether the text holds anything that sets a direction of its own: a
// right-to-left letter or an explicit direction mark.
bool needsIsolation(const QString& text)
{
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            break;
        }
    }
    return false;
}

// The text between FSI and PDI, its own isolates balanced: a PDI it did not open
// would end the outer isolate early, and one it left open would swallow the PDI.
bool isIsolatedWhole(const QString& text)
{
    if (text.size() < 2 || text.front() != QChar(firstStrongIsolate) || text.back() != QChar(popDirectionalIsolate))
        return false;
    int open = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isolateInitiator(text[i]))
            ++open;
        else if (text[i] == QChar(popDirectionalIsolate) && --open == 0)
            return i == text.size() - 1;
    }
    return false;
}

QString isolated(const QString& text)
{
    // Already one isolate from end to end (a name shown through here before).
    if (!needsIsolation(text) || isIsolatedWhole(text))
        return text;
    QString inner;
    inner.reserve(text.size() + 4);
    int open = 0;
    for (const QChar c : text) {
        if (isolateInitiator(c)) {
            ++open;
        } else if (c == QChar(popDirectionalIsolate)) {
            if (open == 0)
                continue;
            --open;
        }
        inner.append(c);
    }
    inner.append(QString(open, QChar(popDirectionalIsolate)));
    return QChar(firstStrongIsolate) + inner + QChar(popDirectionalIsolate);
}

} // namespace

namespace PlainText {

QString oneLine(const QString& text)
{
    return isolated(flattened(text));
}

QString oneLine(const QString& text, const QFontMetrics& metrics, int width, Qt::TextElideMode mode)
{
    return isolated(metrics.elidedText(flattened(text), mode, width));
}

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
