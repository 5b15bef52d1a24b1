/*
 * Keeps the whole text in m_fullText and gives QLabel only the part that fits the current width
 * and line limit. setFullText, a resize, a font change and a change of the contents rectangle all
 * end in refit, which asks fitted for the text to show. fitted cuts a single line directly, and
 * lays out several lines in a temporary document to find where the last one starts. sizeHint and
 * heightForWidth measure from m_fullText, not from the shown text, so a cut made at a narrow width
 * does not shrink the label for good.
 */
#include "UI/DesignSystem/ElidedLabel.h"

#include "UI/DesignSystem/PlainText.h"

#include <QEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The text laid out as a word-wrapped label lays it out: no margin, wrapped at
// word boundaries, in the label's font.
std::unique_ptr<QTextDocument> laidOut(const QString& text, const QFont& font, int width)
{
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setDefaultFont(font);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document->setDefaultTextOption(option);
    document->setPlainText(text);
    document->setTextWidth(width);
    document->size(); // lays the text out: the blocks' lines exist from here on
    return document;
}

} // namespace

ElidedLabel::ElidedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent)
    , m_maximumLines(std::max(1, maximumLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(m_maximumLines > 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    // An empty text never takes this shortcut, so a first call with one, equal to the initial
    // m_fullText, still sets the tooltip and accessible name.
    if (text == m_fullText && !text.isEmpty())
        return;
    m_fullText = text;
    setToolTip(PlainText::toolTip(text));
    setAccessibleName(text);
    updateGeometry();
    refit();
}

QString ElidedLabel::fitted(int width) const
{
    if (width <= 0)
        return m_fullText;
    const QFontMetrics metrics(font());
    if (m_maximumLines == 1)
        return PlainText::oneLine(m_fullText, metrics, width);
    const auto document = laidOut(m_fullText, font(), width);
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        for (int at = 0; at < layout->lineCount(); ++at) {
            // With a limit of 3, lines is 2 at the third line; the text is cut there only if this
            // block has another line or another block follows. A text of exactly three lines runs
            // out of the loops and is returned whole.
            if (lines == m_maximumLines - 1 && (at + 1 < layout->lineCount() || block.next().isValid())) {
                // This line is the last shown and more follows: the rest of the
                // text, on one line, cut to fit.
                const int start = block.position() + layout->lineAt(at).textStart();
                QString rest = m_fullText.mid(start);
                rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
                return m_fullText.left(start) + metrics.elidedText(rest, Qt::ElideRight, width);
            }
            ++lines;
        }
    }
    return m_fullText;
}

void ElidedLabel::refit()
{
    const QString shown = fitted(contentsRect().width());
    // setText makes QLabel update its geometry, which can bring another resize, so an unchanged
    // text is not set again.
    if (shown != text())
        setText(shown);
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int width = std::min(metrics.horizontalAdvance(m_fullText), 400);
    // heightForWidth takes the outer width and returns a height that already holds the margins, so
    // the next line adds them only for a single line.
    const int height = m_maximumLines == 1 ? metrics.height() : heightForWidth(width + margins.left() + margins.right());
    return {width + margins.left() + margins.right(), height + (m_maximumLines == 1 ? margins.top() + margins.bottom() : 0)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = std::max(1, width - margins.left() - margins.right());
    if (m_maximumLines == 1)
        return QFontMetrics(font()).height() + margins.top() + margins.bottom();
    // Measured as the label will lay out what it shows at that width.
    const auto document = laidOut(fitted(inner), font(), inner);
    return int(std::ceil(document->size().height())) + margins.top() + margins.bottom();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) {
        updateGeometry();
        refit();
    }
}
