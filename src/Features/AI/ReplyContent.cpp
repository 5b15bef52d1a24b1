#include "Features/AI/ReplyContent.h"

#include "Features/AI/AssistantController.h"
#include "Features/AI/AssistantLook.h"
#include "Features/AI/AssistantPanelParts.h"
#include "Features/AI/CitationChips.h"
#include "UI/DesignSystem/FlowLayout.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/PlainText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ReplyContent::ReplyContent(AssistantController& assistant, QWidget* parent)
    : QWidget(parent)
    , m_assistant(assistant)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("replyContent"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(DS::Spacing::m);
    connect(&assistant, &AssistantController::repliesChanged, this, &ReplyContent::rebuild);
    connect(&assistant, &AssistantController::replyCitationsChanged, this, &ReplyContent::rebuild);
    connect(&assistant.session(), &AssistantSession::languageChanged, this, &ReplyContent::rebuild);
    rebuild();
}

void ReplyContent::rebuild()
{
    clearLayout(m_column);
    const RepliesPhase& phase = m_assistant.replies();
    switch (AssistantLook::row(phase)) {
    case AssistantLook::Row::failure:
        m_column->addWidget(new FailureRow(phase.message(), [a = &m_assistant] { a->retry(); }, this));
        break;
    case AssistantLook::Row::waiting:
        m_column->addWidget(new LoadingRow(AssistantLook::writingRepliesText(m_assistant.session().language()), this));
        break;
    case AssistantLook::Row::content:
        for (const SuggestedReply& reply : *phase.value()) {
            QFrame* card = DS::tintedBox(QStringLiteral("replyCard"),
                                         DS::Colour::withOpacity(DS::Colour::quaternaryFill(palette()), 0.5), this);
            auto* rows = new QVBoxLayout(card);
            rows->setContentsMargins(DS::Spacing::s, DS::Spacing::s, DS::Spacing::s, DS::Spacing::s);
            rows->setSpacing(4);
            auto* top = new QHBoxLayout;
            top->addWidget(new FieldTitle(AssistantLook::styleTitle(reply.style), card));
            top->addStretch(1);
            top->addWidget(new CopyButton(reply.text, false, card));
            rows->addLayout(top);
            auto* body = PlainText::label(reply.text, card);
            body->setObjectName(QStringLiteral("replyText"));
            body->setWordWrap(true);
            body->setTextInteractionFlags(Qt::TextSelectableByMouse);
            rows->addWidget(body);
            m_column->addWidget(card);
        }
        break;
    }

    if (AssistantLook::showsReplyCitations(phase, m_assistant.replyCitations()))
        m_column->addWidget(new CitationChips(m_assistant, m_assistant.replyCitations(), QStringLiteral("Based on"), this));

    auto* adjustments = new QWidget(this);
    adjustments->setObjectName(QStringLiteral("adjustments"));
    // Small buttons that wrap onto a second line in a narrow column.
    auto* row = new FlowLayout(adjustments, 6);
    for (const AssistantLook::Adjustment& adjustment : AssistantLook::adjustments()) {
        auto* button = new QPushButton(adjustment.title, adjustments);
        button->setObjectName(adjustment.title);
        button->setFont(DS::Font::caption());
        connect(button, &QPushButton::clicked, this,
                [a = &m_assistant, value = adjustment.adjustment] { a->adjustReplies(value); });
        row->addWidget(button);
    }
    adjustments->setEnabled(AssistantLook::adjustmentsEnabled(phase));
    m_column->addWidget(adjustments);
}
