#include "Features/AI/ExplainContent.h"

#include "Features/AI/AssistantController.h"
#include "Features/AI/AssistantLook.h"
#include "Features/AI/AssistantPanelParts.h"
#include "Features/AI/CitationChips.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* text(const QString& content, const QFont& font, QWidget* parent, const char* name = nullptr)
{
    auto* label = PlainText::label(content, parent);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A titled column with 4 points between its rows.
QWidget* section(const char* name, QWidget* parent, QVBoxLayout** rows)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(name));
    *rows = new QVBoxLayout(box);
    (*rows)->setContentsMargins(0, 0, 0, 0);
    (*rows)->setSpacing(4);
    return box;
}

// A rounded box on a tint (margin 8).
QFrame* tintedBox(const char* name, const QColor& fill, QWidget* parent, QVBoxLayout** rows)
{
    QFrame* box = DS::tintedBox(QString::fromLatin1(name), fill, parent);
    *rows = new QVBoxLayout(box);
    (*rows)->setContentsMargins(DS::Spacing::s, DS::Spacing::s, DS::Spacing::s, DS::Spacing::s);
    (*rows)->setSpacing(4);
    return box;
}

} // namespace

ExplainContent::ExplainContent(AssistantController& assistant, QWidget* parent)
    : QWidget(parent)
    , m_assistant(assistant)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("explainContent"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(DS::Spacing::m);
    connect(&assistant, &AssistantController::explanationChanged, this, &ExplainContent::rebuild);
    connect(&assistant, &AssistantController::banglaChanged, this, &ExplainContent::rebuild);
    // Only the no-match message depends on the knowledge; the chips follow it themselves.
    connect(&assistant, &AssistantController::knowledgeChanged, this, &ExplainContent::rebuild);
    rebuild();
}

void ExplainContent::rebuild()
{
    clearLayout(m_column);
    const ExplanationPhase& phase = m_assistant.explanation();
    switch (AssistantLook::row(phase)) {
    case AssistantLook::Row::failure:
        m_column->addWidget(new FailureRow(phase.message(), [a = &m_assistant] { a->retry(); }, this));
        return;
    case AssistantLook::Row::waiting:
        m_column->addWidget(new LoadingRow(AssistantLook::explainingText(), this));
        return;
    case AssistantLook::Row::content:
        break;
    }
    const ExplanationResponse& explanation = *phase.value();
    QFont body = font();
    body.setWeight(QFont::Medium);
    m_column->addWidget(text(explanation.simpleExplanation, body, this, "simpleExplanation"));
    auto* technical = new Field(QStringLiteral("Technical meaning"), explanation.technicalMeaning, this);
    technical->setObjectName(QStringLiteral("technicalMeaning"));
    m_column->addWidget(technical);
    auto* intention = new Field(QStringLiteral("Client intention"), explanation.clientIntention, this);
    intention->setObjectName(QStringLiteral("clientIntention"));
    m_column->addWidget(intention);

    switch (AssistantLook::projectContextBlock(explanation, m_assistant.knowledge())) {
    case AssistantLook::ProjectContextBlock::text: {
        QVBoxLayout* rows = nullptr;
        QWidget* box = section("projectContext", this, &rows);
        rows->addWidget(new FieldTitle(QStringLiteral("Project context"), box));
        rows->addWidget(text(explanation.projectContext, DS::Font::callout(), box));
        rows->addWidget(new CitationChips(m_assistant, explanation.citations, std::nullopt, box));
        m_column->addWidget(box);
        break;
    }
    case AssistantLook::ProjectContextBlock::noMatch: {
        QLabel* none = text(AssistantLook::noMatchingKnowledgeText(), DS::Font::caption(), this, "noMatchingKnowledge");
        QPalette palette = none->palette();
        palette.setColor(QPalette::WindowText, DS::Colour::tertiary(palette));
        none->setPalette(palette);
        m_column->addWidget(none);
        break;
    }
    case AssistantLook::ProjectContextBlock::nothing:
        break;
    }

    if (!explanation.conflicts.isEmpty()) {
        QVBoxLayout* rows = nullptr;
        QFrame* box = tintedBox("conflicts", DS::Colour::withOpacity(DS::Colour::orange(), 0.10), this, &rows);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(4);
        auto* icon = new QLabel(box);
        icon->setPixmap(
            Icons::icon(QStringLiteral("exclamationmark.triangle.fill"), DS::Colour::orange()).pixmap(12, 12));
        heading->addWidget(icon);
        QFont caption = DS::Font::caption();
        caption.setWeight(QFont::DemiBold);
        QLabel* label = text(QStringLiteral("Sources disagree"), caption, box, "conflictsTitle");
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, DS::Colour::orange());
        label->setPalette(palette);
        heading->addWidget(label, 1);
        rows->addLayout(heading);
        for (const QString& conflict : explanation.conflicts)
            rows->addWidget(text(QStringLiteral("• ") + conflict, DS::Font::callout(), box));
        m_column->addWidget(box);
    }

    if (!explanation.keyTerms.empty()) {
        QVBoxLayout* rows = nullptr;
        QWidget* box = section("keyTerms", this, &rows);
        rows->addWidget(new FieldTitle(QStringLiteral("Key terms"), box));
        for (const KeyTermExplanation& term : explanation.keyTerms) {
            QLabel* line = text({}, DS::Font::callout(), box);
            line->setTextFormat(Qt::RichText);
            line->setText(QStringLiteral("<b>%1</b> — %2").arg(term.term.toHtmlEscaped(), term.meaning.toHtmlEscaped()));
            rows->addWidget(line);
        }
        m_column->addWidget(box);
    }

    if (!explanation.clarificationQuestions.isEmpty()) {
        QVBoxLayout* rows = nullptr;
        QWidget* box = section("questions", this, &rows);
        rows->addWidget(new FieldTitle(QStringLiteral("You could ask"), box));
        for (const QString& question : explanation.clarificationQuestions) {
            auto* line = new QHBoxLayout;
            line->setSpacing(4);
            line->addWidget(text(question, DS::Font::callout(), box), 1, Qt::AlignTop);
            line->addWidget(new CopyButton(question, true, box), 0, Qt::AlignTop);
            rows->addLayout(line);
        }
        m_column->addWidget(box);
    }

    m_column->addWidget(banglaSection());
}

QWidget* ExplainContent::banglaSection()
{
    const BanglaPhase& phase = m_assistant.bangla();
    switch (AssistantLook::banglaSection(phase)) {
    case AssistantLook::BanglaSection::button: {
        auto* button = new QPushButton(Icons::icon(QStringLiteral("character.bubble"), DS::Colour::primary(palette())),
                                       AssistantLook::banglaButtonText(), this);
        button->setObjectName(QStringLiteral("explainInBangla"));
        connect(button, &QPushButton::clicked, this, [a = &m_assistant] { a->explainInBangla(); });
        auto* holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("banglaSection"));
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(button);
        row->addStretch(1);
        return holder;
    }
    case AssistantLook::BanglaSection::waiting: {
        auto* row = new LoadingRow(AssistantLook::banglaWaitingText(), this);
        row->setProperty("section", QStringLiteral("bangla"));
        return row;
    }
    case AssistantLook::BanglaSection::failure: {
        auto* row = new FailureRow(phase.message(), [a = &m_assistant] { a->explainInBangla(); }, this);
        row->setProperty("section", QStringLiteral("bangla"));
        return row;
    }
    case AssistantLook::BanglaSection::text:
        break;
    }
    QVBoxLayout* rows = nullptr;
    QFrame* box = tintedBox("banglaExplanation", DS::Colour::withOpacity(DS::Colour::quaternaryFill(palette()), 0.5),
                            this, &rows);
    rows->addWidget(new FieldTitle(QStringLiteral("বাংলা"), box));
    rows->addWidget(text(*phase.value(), font(), box, "banglaText"));
    return box;
}
