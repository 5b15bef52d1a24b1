#include "Features/AI/ProjectContextContent.h"

#include "Features/AI/AssistantController.h"
#include "Features/AI/AssistantLook.h"
#include "Features/AI/AssistantPanelParts.h"
#include "Features/AI/SourceCard.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// A symbol beside a text, both in one colour.
QWidget* symbolRow(const char* name, const QString& symbol, const QString& text, const QFont& font,
                   const QColor& colour, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setProperty("symbol", symbol);
    icon->setPixmap(Icons::icon(symbol, colour, 12).pixmap(12, 12));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* label = PlainText::label(text, row);
    label->setObjectName(QStringLiteral("text"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

ProjectContextContent::ProjectContextContent(AssistantController& assistant, SourceOpener::Opener opener,
                                             QWidget* parent)
    : QWidget(parent)
    , m_assistant(assistant)
    , m_opener(std::move(opener))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("contextContent"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(DS::Spacing::m);
    connect(&assistant, &AssistantController::knowledgeChanged, this, &ProjectContextContent::rebuild);
    rebuild();
}

void ProjectContextContent::rebuild()
{
    clearLayout(m_column);
    const KnowledgePhase& phase = m_assistant.knowledge();
    switch (AssistantLook::row(phase)) {
    case AssistantLook::Row::failure:
        m_column->addWidget(new FailureRow(phase.message(), [a = &m_assistant] { a->retry(); }, this));
        return;
    case AssistantLook::Row::waiting:
        m_column->addWidget(new LoadingRow(AssistantLook::searchingText(), this));
        return;
    case AssistantLook::Row::content:
        break;
    }
    const RetrievedContext& context = *phase.value();
    const QColor secondary = DS::Colour::secondary(palette());
    if (context.translatedQuery) {
        m_column->addWidget(symbolRow("translatedQuery", QStringLiteral("globe"),
                                      AssistantLook::translatedQueryText(*context.translatedQuery), DS::Font::caption(),
                                      secondary, this));
    }
    for (const QString& note : context.notes) {
        m_column->addWidget(
            symbolRow("note", QStringLiteral("info.circle"), note, DS::Font::caption(), DS::Colour::orange(), this));
    }
    if (AssistantLook::showsNothingFound(context)) {
        auto* none = new QLabel(AssistantLook::nothingFoundText(), this);
        none->setObjectName(QStringLiteral("nothingFound"));
        none->setWordWrap(true);
        none->setFont(DS::Font::callout());
        QPalette palette = none->palette();
        palette.setColor(QPalette::WindowText, secondary);
        none->setPalette(palette);
        m_column->addWidget(none);
    }
    for (const RetrievedContext::Source& source : context.sources)
        m_column->addWidget(new SourceCard(source, m_opener, this));
    if (!context.facts.empty()) {
        auto* facts = new QWidget(this);
        facts->setObjectName(QStringLiteral("facts"));
        auto* rows = new QVBoxLayout(facts);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(4);
        rows->addWidget(new FieldTitle(AssistantLook::factsTitle(), facts));
        for (const GraphFact& fact : context.facts) {
            const bool approved = AssistantLook::isApproved(fact);
            QWidget* row = symbolRow("fact", approved ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("circle.dashed"),
                                     AssistantLook::factText(fact), DS::Font::callout(),
                                     approved ? DS::Colour::green() : secondary, facts);
            // The text itself keeps the primary colour; only the symbol tells the state.
            auto* label = row->findChild<QLabel*>(QStringLiteral("text"));
            label->setPalette(palette());
            row->findChild<QLabel*>(QStringLiteral("symbol"))->setToolTip(AssistantLook::factTooltip(fact));
            rows->addWidget(row);
        }
        m_column->addWidget(facts);
    }
}
