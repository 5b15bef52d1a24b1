/*
 * Builds a row of a fixed warning symbol and a wrapping text label, and paints a faint orange
 * behind both. The constructor and later callers set the text through setMessage, and the label
 * itself is the only place it is stored.
 */
#include "UI/DesignSystem/ErrorBanner.h"

#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"

#include <QHBoxLayout>
#include <QPainter>

ErrorBanner::ErrorBanner(const QString& message, QWidget* parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_text(new QLabel(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DS::Spacing::s, DS::Spacing::s, DS::Spacing::s, DS::Spacing::s);
    row->setSpacing(DS::Spacing::s);
    m_symbol->setObjectName(QStringLiteral("symbol"));
    m_symbol->setProperty("symbol", QStringLiteral("exclamationmark.triangle.fill"));
    m_symbol->setPixmap(Icons::icon(QStringLiteral("exclamationmark.triangle.fill"), DS::Colour::orange())
                            .pixmap(QSize(16, 16)));
    m_symbol->setAlignment(Qt::AlignTop);
    m_text->setObjectName(QStringLiteral("message"));
    m_text->setFont(DS::Font::callout());
    m_text->setWordWrap(true);
    // Shown literally, so a message holding markup characters is not read as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1, Qt::AlignTop);
    setMessage(message);
}

void ErrorBanner::setMessage(const QString& message)
{
    m_text->setText(message);
}

void ErrorBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // At opacity 0.10 the background behind the banner still shows through the tint.
    painter.fillRect(rect(), DS::Colour::withOpacity(DS::Colour::orange(), 0.10));
}
