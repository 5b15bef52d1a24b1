#include "Features/AI/SourceCard.h"

#include "Features/AI/AssistantLook.h"
#include "Features/AI/AssistantPanelParts.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton* linkButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(title);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(DS::Font::caption());
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

void tint(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

SourceCard::SourceCard(RetrievedContext::Source source, SourceOpener::Opener opener, QWidget* parent)
    : QFrame(parent)
    , m_source(std::move(source))
    , m_opener(std::move(opener))
{
    setObjectName(QStringLiteral("sourceCard"));
    setProperty("sourceID", m_source.id);
    DS::setTinted(this, DS::Colour::withOpacity(DS::Colour::quaternaryFill(palette()), 0.4));
    const KnowledgeHit& hit = m_source.hit;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(DS::Spacing::s, DS::Spacing::s, DS::Spacing::s, DS::Spacing::s);
    column->setSpacing(3);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* badge = new QLabel(m_source.id, this);
    badge->setObjectName(QStringLiteral("badge"));
    QFont badgeFont = DS::Font::smallCaption();
    badgeFont.setBold(true);
    badgeFont.setStyleHint(QFont::Monospace);
    badgeFont.setFamily(QStringLiteral("monospace"));
    badge->setFont(badgeFont);
    badge->setStyleSheet(QStringLiteral("QLabel { padding: 1px 4px; border-radius: 3px; background: %1; }")
                             .arg(DS::Colour::withOpacity(DS::Colour::accent(palette()), 0.18).name(QColor::HexArgb)));
    header->addWidget(badge);
    auto* kind = new QLabel(this);
    kind->setObjectName(QStringLiteral("kind"));
    kind->setProperty("symbol", AssistantLook::kindSymbol(hit.sourceKind));
    kind->setPixmap(Icons::icon(AssistantLook::kindSymbol(hit.sourceKind), DS::Colour::secondary(palette()), 12).pixmap(12, 12));
    header->addWidget(kind);
    auto* citation = new MiddleElidedLabel(hit.citation(), this);
    citation->setObjectName(QStringLiteral("citation"));
    QFont citationFont = DS::Font::caption();
    citationFont.setWeight(QFont::DemiBold);
    citation->setFont(citationFont);
    header->addWidget(citation, 1);
    header->addSpacing(4);
    if (hit.sourceDate) {
        auto* date = new QLabel(AssistantLook::sourceDateText(*hit.sourceDate), this);
        date->setObjectName(QStringLiteral("date"));
        date->setFont(DS::Font::smallCaption());
        tint(date, DS::Colour::tertiary(palette()));
        header->addWidget(date);
    }
    column->addLayout(header);

    m_excerpt = new LineLimitedLabel(hit.content, 3, this);
    m_excerpt->setObjectName(QStringLiteral("excerpt"));
    m_excerpt->setFont(DS::Font::callout());
    m_excerpt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tint(m_excerpt, DS::Colour::secondary(palette()));
    column->addWidget(m_excerpt);

    auto* footer = new QHBoxLayout;
    auto* match = new QLabel(hit.matchDescription(), this);
    match->setObjectName(QStringLiteral("match"));
    match->setFont(DS::Font::smallCaption());
    tint(match, DS::Colour::tertiary(palette()));
    footer->addWidget(match);
    footer->addStretch(1);
    m_more = linkButton(QStringLiteral("More"), this);
    m_more->setObjectName(QStringLiteral("more"));
    connect(m_more, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
    footer->addWidget(m_more);
    if (AssistantLook::offersOpen(hit)) {
        QPushButton* open = linkButton(QStringLiteral("Open"), this);
        open->setObjectName(QStringLiteral("open"));
        connect(open, &QPushButton::clicked, this, [this] { this->open(); });
        footer->addWidget(open);
    }
    column->addLayout(footer);
}

void SourceCard::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_more->setText(expanded ? QStringLiteral("Less") : QStringLiteral("More"));
    m_excerpt->setLineLimit(expanded ? 0 : 3);
}

QCoro::Task<> SourceCard::open()
{
    QPointer self(this);
    const QString path = m_source.hit.sourcePath.value_or(QString());
    const bool opened = co_await SourceOpener::open(path, m_opener);
    if (self)
        emit openFinished(opened);
}
