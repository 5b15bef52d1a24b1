#include "Features/AI/CitationChips.h"

#include "Features/AI/AssistantController.h"
#include "Features/AI/AssistantLook.h"
#include "Features/AI/AssistantPanelParts.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CitationChips::CitationChips(AssistantController& assistant, QStringList ids, std::optional<QString> prefix,
                             QWidget* parent)
    : QWidget(parent)
    , m_assistant(assistant)
    , m_ids(std::move(ids))
    , m_prefix(std::move(prefix))
{
    setObjectName(QStringLiteral("citationChips"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    connect(&assistant, &AssistantController::knowledgeChanged, this, &CitationChips::rebuild);
    rebuild();
}

void CitationChips::rebuild()
{
    QLayout* row = layout();
    clearLayout(row);
    const std::vector<AssistantLook::Chip> chips = AssistantLook::chips(m_ids, m_assistant.knowledge());
    setVisible(!m_ids.isEmpty() && !chips.empty());
    if (chips.empty())
        return;
    if (m_prefix) {
        auto* prefix = new QLabel(*m_prefix, this);
        prefix->setObjectName(QStringLiteral("prefix"));
        prefix->setFont(DS::Font::smallCaption());
        QPalette palette = prefix->palette();
        palette.setColor(QPalette::WindowText, DS::Colour::secondary(palette));
        prefix->setPalette(palette);
        row->addWidget(prefix);
    }
    const QColor fill = DS::Colour::withOpacity(DS::Colour::accent(palette()), 0.15);
    for (const AssistantLook::Chip& chip : chips) {
        auto* button = new QPushButton(PlainText::withoutMnemonic(chip.title), this);
        button->setObjectName(QStringLiteral("chip"));
        button->setProperty("sourceID", chip.id);
        button->setToolTip(PlainText::toolTip(chip.tooltip));
        button->setFlat(true);
        button->setFont(DS::Font::smallCaption());
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 5px; border-radius: 8px; background: %1; }")
                                  .arg(fill.name(QColor::HexArgb)));
        connect(button, &QPushButton::clicked, this, [assistant = &m_assistant] { assistant->showContext(); });
        row->addWidget(button);
    }
    static_cast<QHBoxLayout*>(row)->addStretch(1);
}
