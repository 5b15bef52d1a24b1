#include "Features/Decisions/RecordRow.h"

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "UI/DesignSystem/DS.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

using RecordReviewText::MenuAction;

namespace {

using Operation = std::function<QCoro::Task<>(MeetingIntelligenceStore&, MeetingRecord)>;

// The row may be gone when the store returns (the reload its own action caused).
QCoro::Task<> perform(QPointer<RecordRow> row, QPointer<MeetingIntelligenceStore> store, MeetingRecord record,
                      Operation operation, std::function<void(RecordRow&)> after)
{
    if (store)
        co_await operation(*store, std::move(record));
    if (!row)
        co_return;
    if (after)
        after(*row);
    emit row->actionFinished();
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, const QString& name)
{
    auto* shown = new QLabel(text, parent);
    shown->setObjectName(name);
    shown->setFont(font);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = shown->palette();
    palette.setColor(QPalette::WindowText, colour);
    shown->setPalette(palette);
    return shown;
}

QColor tint(RecordReviewText::ApprovalLook::Tint tint, const QPalette& palette)
{
    switch (tint) {
    case RecordReviewText::ApprovalLook::Tint::orange:
        return DS::Colour::orange();
    case RecordReviewText::ApprovalLook::Tint::green:
        return DS::Colour::green();
    case RecordReviewText::ApprovalLook::Tint::secondary:
        return DS::Colour::secondary(palette);
    }
    return DS::Colour::secondary(palette);
}

} // namespace

RecordRow::RecordRow(MeetingRecord record, bool showsMeeting, std::function<void()> onShowSource,
                     MeetingIntelligenceStore* intelligence, QWidget* parent)
    : QWidget(parent)
    , m_record(std::move(record))
    , m_intelligence(intelligence)
{
    setObjectName(QStringLiteral("recordRow"));
    const QPalette palette = this->palette();
    const QColor secondary = DS::Colour::secondary(palette);

    const auto look = RecordReviewText::approvalLook(m_record.approval);
    auto* icon = label(look.glyph, font(), tint(look.tint, palette), this, QStringLiteral("approvalIcon"));
    icon->setToolTip(look.help);
    icon->setProperty("symbol", look.symbol);
    icon->setContentsMargins(0, 2, 0, 0);
    icon->setWordWrap(false);

    // The record's text
    m_text = new QWidget(this);
    auto* text = new QVBoxLayout(m_text);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(3);
    QFont titleFont = font();
    const bool struck = RecordReviewText::isStruckThrough(m_record);
    titleFont.setStrikeOut(struck);
    text->addWidget(label(m_record.title, titleFont, struck ? secondary : DS::Colour::primary(palette), m_text,
                          QStringLiteral("recordTitle")));
    if (!m_record.description.isEmpty())
        text->addWidget(label(m_record.description, DS::Font::callout(), secondary, m_text,
                              QStringLiteral("recordDescription")));
    text->addWidget(label(RecordReviewText::meta(m_record, showsMeeting), DS::Font::caption(), secondary, m_text,
                          QStringLiteral("recordMeta")));
    if (m_record.quote) {
        auto* quoteRow = new QHBoxLayout;
        quoteRow->setSpacing(4);
        QFont italic = DS::Font::caption();
        italic.setItalic(true);
        auto* quote = label(RecordReviewText::quoted(*m_record.quote), italic, DS::Colour::tertiary(palette), m_text,
                            QStringLiteral("recordQuote"));
        quote->setMaximumHeight(QFontMetrics(italic).lineSpacing() * 2 + 2);
        quoteRow->addWidget(quote, 1);
        if (onShowSource && m_record.sourceTimeMs) {
            auto* jump = new QPushButton(RecordReviewText::sourceTimeLabel(*m_record.sourceTimeMs), m_text);
            jump->setObjectName(QStringLiteral("sourceTime"));
            jump->setFlat(true);
            jump->setFont(DS::Font::caption());
            jump->setCursor(Qt::PointingHandCursor);
            jump->setToolTip(QStringLiteral("Show in transcript"));
            jump->setStyleSheet(QStringLiteral("color: palette(link); text-decoration: underline; border: none;"));
            connect(jump, &QPushButton::clicked, this, [onShowSource] { onShowSource(); });
            quoteRow->addWidget(jump);
        }
        text->addLayout(quoteRow);
    }

    // The edit form
    m_form = new QWidget(this);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(3);
    m_titleField = new QLineEdit(m_form);
    m_titleField->setObjectName(QStringLiteral("editTitle"));
    m_titleField->setPlaceholderText(QStringLiteral("Title"));
    m_detailField = new QPlainTextEdit(m_form);
    m_detailField->setObjectName(QStringLiteral("editDescription"));
    m_detailField->setPlaceholderText(QStringLiteral("Description"));
    m_detailField->setTabChangesFocus(true);
    const int line = m_detailField->fontMetrics().lineSpacing();
    m_detailField->setMinimumHeight(line * 2 + 12);
    m_detailField->setMaximumHeight(line * 5 + 12);
    auto* saveButton = new QPushButton(QStringLiteral("Save"), m_form);
    saveButton->setObjectName(QStringLiteral("save"));
    saveButton->setDefault(true);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), m_form);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    form->addWidget(m_titleField);
    form->addWidget(m_detailField);
    form->addLayout(buttons);
    connect(saveButton, &QPushButton::clicked, this, &RecordRow::save);
    connect(m_titleField, &QLineEdit::returnPressed, this, &RecordRow::save);
    connect(cancelButton, &QPushButton::clicked, this, &RecordRow::cancelEditing);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(m_text);
    column->addWidget(m_form);

    // The actions
    m_actions = new QWidget(this);
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    if (m_record.approval == RecordApproval::pending) {
        auto* approveButton = new QToolButton(m_actions);
        approveButton->setObjectName(QStringLiteral("approve"));
        approveButton->setText(QStringLiteral("✓"));
        approveButton->setToolTip(QStringLiteral("Approve: becomes project knowledge"));
        connect(approveButton, &QToolButton::clicked, this, &RecordRow::approve);
        auto* rejectButton = new QToolButton(m_actions);
        rejectButton->setObjectName(QStringLiteral("reject"));
        rejectButton->setText(QStringLiteral("✕"));
        rejectButton->setToolTip(QStringLiteral("Reject: never used"));
        connect(rejectButton, &QToolButton::clicked, this, &RecordRow::reject);
        actions->addWidget(approveButton);
        actions->addWidget(rejectButton);
    }
    m_menu = new QMenu(this);
    for (const auto& item : RecordReviewText::menuItems(m_record)) {
        const MenuAction action = item.action;
        m_menu->addAction(item.label, this, [this, action] { runMenuAction(action); });
    }
    auto* more = new QToolButton(m_actions);
    more->setObjectName(QStringLiteral("more"));
    more->setText(QStringLiteral("⋯"));
    more->setAutoRaise(true);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    more->setMenu(m_menu);
    actions->addWidget(more);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(DS::Spacing::s);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    row->addWidget(m_actions, 0, Qt::AlignTop);

    if (m_record.approval == RecordApproval::rejected) {
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.55);
        setGraphicsEffect(faded);
    }
    setEditing(false);
}

void RecordRow::setEditing(bool editing)
{
    m_editing = editing;
    m_text->setVisible(!editing);
    m_actions->setVisible(!editing);
    m_form->setVisible(editing);
    if (editing)
        m_titleField->setFocus();
}

void RecordRow::runMenuAction(MenuAction action)
{
    switch (action) {
    case MenuAction::edit:
        m_titleField->setText(m_record.title);
        m_detailField->setPlainText(m_record.description);
        setEditing(true);
        return;
    case MenuAction::reopen:
    case MenuAction::markDone:
    case MenuAction::markSuperseded: {
        const QString status = *RecordReviewText::statusOf(action);
        auto running = perform(this, m_intelligence, m_record,
                               [status](MeetingIntelligenceStore& store, MeetingRecord record) {
                                   return store.setStatus(std::move(record), status);
                               },
                               {});
        return;
    }
    case MenuAction::reject:
        reject();
        return;
    case MenuAction::moveBackToReview: {
        auto running = perform(this, m_intelligence, m_record,
                               [](MeetingIntelligenceStore& store, MeetingRecord record) {
                                   return store.moveBackToReview(std::move(record));
                               },
                               {});
        return;
    }
    }
}

void RecordRow::approve()
{
    auto running = perform(this, m_intelligence, m_record,
                           [](MeetingIntelligenceStore& store, MeetingRecord record) {
                               return store.approve(std::move(record));
                           },
                           {});
}

void RecordRow::reject()
{
    auto running = perform(this, m_intelligence, m_record,
                           [](MeetingIntelligenceStore& store, MeetingRecord record) {
                               return store.reject(std::move(record));
                           },
                           {});
}

void RecordRow::save()
{
    if (!m_editing)
        return;
    const QString title = m_titleField->text();
    const QString detail = m_detailField->toPlainText();
    // The store trims the title and ignores a blank one; the form closes either way.
    auto running = perform(this, m_intelligence, m_record,
                           [title, detail](MeetingIntelligenceStore& store, MeetingRecord record) {
                               return store.edit(std::move(record), title, detail);
                           },
                           [](RecordRow& row) { row.setEditing(false); });
}

void RecordRow::cancelEditing()
{
    setEditing(false);
}
