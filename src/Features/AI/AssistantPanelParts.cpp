/*
 * Builds the small widgets that the panel's tabs are made of, and empties layouts that are about
 * to be drawn anew. The rows are assembled once in their constructors, and their getters find the
 * label again by its object name, so those names must stay in step. The copy button has two
 * states, and each change between them goes through setCopied. The two shortening labels keep the
 * full text apart from the text QLabel shows and compute the shown one from it on each resize, so
 * a wider label gets its words back.
 */
#include "Features/AI/AssistantPanelParts.h"

#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Labels draw with WindowText and buttons with ButtonText, so setting both lets one helper serve
// either. Starting from the widget's current palette keeps its other colours.
void setColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

} // namespace

void clearLayout(QLayout* layout)
{
    // takeAt hands the item over, so the loop owns it and must delete it. The remaining items move
    // down after each call, which is why index 0 is right until null reports an empty layout.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Deleting a layout item does not delete its widget, so the widget is handled on its
            // own. Without a parent it is no longer found by object name in the old tree, next to
            // its replacement.
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // A nested layout is its own item: it is emptied here, and the delete below removes
            // the layout itself. A spacer takes neither branch and is just deleted.
            clearLayout(inner);
        }
        delete item;
    }
}

FieldTitle::FieldTitle(const QString& text, QWidget* parent)
    : QLabel(text.toUpper(), parent)
{
    // Without this, QLabel guesses the format and could render a title that looks like markup as
    // rich text.
    setTextFormat(Qt::PlainText);
    setObjectName(QStringLiteral("fieldTitle"));
    QFont font = DS::Font::smallCaption();
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setColour(this, DS::Colour::secondary(palette()));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

Field::Field(const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new FieldTitle(title, this));
    auto* body = PlainText::label(text, this);
    body->setObjectName(QStringLiteral("fieldText"));
    body->setFont(DS::Font::callout());
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(body);
}

LoadingRow::LoadingRow(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loadingRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, DS::Spacing::s, 0, DS::Spacing::s);
    row->setSpacing(DS::Spacing::s);
    auto* busy = new QProgressBar(this);
    // A minimum and maximum of 0 make the bar show a busy indicator instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(16, 16);
    row->addWidget(busy);
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("loadingText"));
    setColour(label, DS::Colour::secondary(palette()));
    row->addWidget(label, 1);
}

QString LoadingRow::text() const
{
    // The name must match the one set in the constructor, because the result is used without a
    // null test.
    return findChild<QLabel*>(QStringLiteral("loadingText"))->text();
}

FailureRow::FailureRow(const QString& message, std::function<void()> retry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("failureRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::icon(QStringLiteral("exclamationmark.triangle.fill"), DS::Colour::orange()).pixmap(14, 14));
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* text = PlainText::label(message, this);
    text->setObjectName(QStringLiteral("failureText"));
    text->setFont(DS::Font::callout());
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setColour(text, DS::Colour::orange());
    line->addWidget(text, 1);
    column->addLayout(line);
    auto* button = new QPushButton(QStringLiteral("Try Again"), this);
    button->setObjectName(QStringLiteral("tryAgain"));
    // The connection owns the callback and ends with this row. An empty callback makes the press
    // do nothing, where calling it would throw.
    connect(button, &QPushButton::clicked, this, [retry = std::move(retry)] {
        if (retry)
            retry();
    });
    column->addWidget(button, 0, Qt::AlignLeft);
}

QString FailureRow::message() const
{
    return findChild<QLabel*>(QStringLiteral("failureText"))->text();
}

// Read at each press, so a new value applies to later presses and leaves running timers alone.
std::chrono::milliseconds CopyButton::resetDelay{1500};

CopyButton::CopyButton(const QString& text, bool compact, QWidget* parent)
    : QToolButton(parent)
    , m_text(text)
    , m_compact(compact)
{
    setObjectName(QStringLiteral("copy"));
    setToolTip(QStringLiteral("Copy"));
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    connect(this, &QToolButton::clicked, this, &CopyButton::copy);
    // m_copied is already false, so this draws the first icon, text and colour without emitting
    // copiedChanged.
    setCopied(false);
}

void CopyButton::copy()
{
    // With the default delay, presses at 0 and 1000 ms start timers that end at 1500 and 2500 ms.
    // The first removes the mark 500 ms after the second press; the second finds it gone and emits
    // nothing.
    QGuiApplication::clipboard()->setText(m_text);
    setCopied(true);
    // Tied to the button: a panel closed meanwhile takes the reset with it.
    QTimer::singleShot(resetDelay, this, [this] { setCopied(false); });
}

void CopyButton::setCopied(bool copied)
{
    // Compared before m_copied is overwritten. The signal goes out last, so listeners find the
    // icon, text and isCopied already up to date.
    const bool changed = copied != m_copied;
    m_copied = copied;
    const QColor colour = copied ? DS::Colour::green() : DS::Colour::primary(palette());
    setIcon(Icons::icon(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), colour));
    setProperty("symbol", copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    setText(m_compact ? QString() : copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    setColour(this, colour);
    if (changed)
        emit copiedChanged(copied);
}

MiddleElidedLabel::MiddleElidedLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
    , m_full(text)
{
    setTextFormat(Qt::PlainText);
    // Ignored keeps the text's width from counting as a wish for space, so a long text cannot push
    // the layout wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    return QSize(20, QLabel::minimumSizeHint().height());
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::elide()
{
    // Starts from m_full, not text(), or a label once narrowed could never regain what was cut.
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideMiddle, width());
    if (shown != text())
        setText(shown);
}

LineLimitedLabel::LineLimitedLabel(const QString& text, int lines, QWidget* parent)
    : QLabel(text, parent)
    , m_full(text)
    , m_lines(lines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void LineLimitedLabel::setLineLimit(int lines)
{
    m_lines = lines;
    setText(shownText(textWidth()));
}

void LineLimitedLabel::setFullText(const QString& text)
{
    m_full = text;
    setText(shownText(textWidth()));
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    const QString shown = shownText(textWidth());
    if (shown != text())
        setText(shown);
}

int LineLimitedLabel::textWidth() const
{
    // contentsRect already leaves out the frame and the contents margins, while the label's own
    // margin lies inside it on both sides. A contents width of 200 with a margin of 4 leaves 192.
    return contentsRect().width() - 2 * margin();
}

QString LineLimitedLabel::shownText(int width) const
{
    // Without a usable width there is nothing to wrap against, so the full text stands until a
    // resize brings one.
    if (m_lines <= 0 || width <= 0)
        return m_full;
    // The label breaks lines at its line breaks too (excerpts of documents are
    // full of them); a line separator of the same length keeps the positions.
    QString laidOut = m_full;
    laidOut.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laidOut, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int kept = 0; // characters on the lines before the last shown one
    int shownEnd = 0; // characters on every shown line
    int lines = 0;
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // One line beyond the limit is created only to learn whether text is left over; it does
        // not count in shownEnd.
        if (lines == m_lines) {
            more = true;
            break;
        }
        // With a limit of 2, only the first line sets kept, so it marks where the last shown line
        // starts. With a limit of 1 it stays 0.
        if (lines < m_lines - 1)
            kept = line.textStart() + line.textLength();
        shownEnd = line.textStart() + line.textLength();
        ++lines;
    }
    layout.endLayout();
    if (!more)
        return m_full;
    // Nothing but blank lines left out: the text as it is, without them.
    if (m_full.mid(shownEnd).trimmed().isEmpty()) {
        QString shown = m_full.left(shownEnd);
        while (!shown.isEmpty() && shown.back().isSpace())
            shown.chop(1);
        return shown;
    }
    // A last line that ends at a line break ends there, with the ellipsis.
    if (laidOut.at(shownEnd - 1) == QChar::LineSeparator) {
        // With a limit of 2, "One\nTwo\nThree" gives kept 4 and shownEnd 8. The last line "Two"
        // gets the ellipsis, and the result is "One\nTwo…".
        const QString last = m_full.mid(kept, shownEnd - kept).trimmed() + QChar(0x2026);
        return m_full.left(kept) + fontMetrics().elidedText(last, Qt::ElideRight, width);
    }
    // Here the last line was wrapped inside a paragraph. All the remaining text goes to
    // elidedText, which cuts it at the width; simplified first turns its line breaks into spaces,
    // so that it stays one line.
    const QString last = m_full.mid(kept).simplified();
    return m_full.left(kept) + fontMetrics().elidedText(last, Qt::ElideRight, width);
}
