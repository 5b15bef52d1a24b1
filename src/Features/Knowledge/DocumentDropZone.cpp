/*
 * Shows an invitation and turns file drags into signals. Drags that carry URLs set the targeted
 * flag, which picks the border colour; leaving or dropping clears it. A drop passes on the list
 * from KnowledgeViewText::droppedFiles, and nothing is opened here.
 */
#include "Features/Knowledge/DocumentDropZone.h"

#include "Features/Knowledge/KnowledgeViewText.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

DocumentDropZone::DocumentDropZone(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dropZone"));
    setAcceptDrops(true);
    const QPalette palette = this->palette();
    auto* symbol = new QLabel(this);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Icons::icon(QStringLiteral("tray.and.arrow.down"), DS::Colour::secondary(palette), 28).pixmap(28, 28));
    auto* title = new QLabel(QStringLiteral("Drop documents or a project folder here"), this);
    title->setObjectName(QStringLiteral("dropTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setForegroundRole(QPalette::PlaceholderText);
    auto* kinds = new QLabel(QStringLiteral("PDF, Word, Markdown, text, CSV, JSON and source code"), this);
    kinds->setObjectName(QStringLiteral("dropKinds"));
    kinds->setAlignment(Qt::AlignCenter);
    kinds->setFont(DS::Font::caption());
    QPalette tertiary = kinds->palette();
    tertiary.setColor(QPalette::WindowText, DS::Colour::tertiary(palette));
    kinds->setPalette(tertiary);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 14, 8, 14);
    layout->setSpacing(6);
    layout->addWidget(symbol);
    layout->addWidget(title);
    layout->addWidget(kinds);
}

void DocumentDropZone::setTargeted(bool targeted)
{
    // Just a real change repaints and emits, so a listener that sets the same value again can't
    // start a loop.
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
    emit dropTargetedChanged(targeted);
}

void DocumentDropZone::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_targeted ? DS::Colour::accent(palette())
                                     : DS::Colour::withOpacity(DS::Colour::secondary(palette()), 0.4);
    QPen pen(colour, 1);
    // Dash lengths count in pen widths, so at width 1 they are 5 pixels on and 5 off.
    pen.setDashPattern({5, 5});
    painter.setPen(pen);
    // The pen is centred on the path, so half a pixel of inset keeps its outer edge inside the
    // widget. At a width of 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void DocumentDropZone::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // A drag has to be accepted here for the later move and drop events to arrive.
    event->acceptProposedAction();
    setTargeted(true);
}

void DocumentDropZone::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DocumentDropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
    setTargeted(false);
}

void DocumentDropZone::dropEvent(QDropEvent* event)
{
    event->acceptProposedAction();
    // Qt sends no leave event after a drop, so the highlight is cleared here, before listeners get
    // the files.
    setTargeted(false);
    emit filesDropped(KnowledgeViewText::droppedFiles(event->mimeData()));
}
