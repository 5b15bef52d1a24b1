/*
 * Shows one record as a widget: approval icon, texts, action buttons and an edit form that takes
 * the place of the texts and buttons. The constructor builds every child once; showRecord() then
 * fills them from m_record, and setEditing() switches between reading and editing. Approving,
 * rejecting, status changes and saving go through perform(), which awaits the store and then
 * reports with actionFinished(). These actions don't touch m_record: the row shows a new state
 * only when setRecord() brings it.
 */
#include "Features/Decisions/RecordRow.h"

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/PlainText.h"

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
    // The parameters are taken by value, so they live in the coroutine's frame across the wait:
    // the record is a snapshot that a later setRecord() can't change, and the operation keeps the
    // texts it captured. Without a store the operation is skipped, but the steps below still run.
    if (store)
        co_await operation(*store, std::move(record));
    // Must be tested after the wait, not before: the pointer clears itself when the row is
    // destroyed in the meantime.
    if (!row)
        co_return;
    if (after)
        after(*row);
    // Comes after the follow-up step, so a listener finds the row in its final state, for example
    // with the form closed.
    emit row->actionFinished();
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
    // Only for a value outside the enum.
    return DS::Colour::secondary(palette);
}

} // namespace

// Children are created empty and wired here; nothing below reads the record until showRecord() at
// the end, which needs all of them to exist.
RecordRow::RecordRow(MeetingRecord record, bool showsMeeting, ShowSource onShowSource,
                     MeetingIntelligenceStore* intelligence, QWidget* parent)
    : QWidget(parent)
    , m_record(std::move(record))
    , m_showsMeeting(showsMeeting)
    , m_onShowSource(std::move(onShowSource))
    , m_intelligence(intelligence)
{
    using PlainText::Tone;
    setObjectName(QStringLiteral("recordRow"));

    m_icon = PlainText::label(QString(), this);
    m_icon->setObjectName(QStringLiteral("approvalIcon"));
    m_icon->setContentsMargins(0, 2, 0, 0);

    // The record's text: the user's and the model's words, shown literally.
    m_text = new QWidget(this);
    auto* text = new QVBoxLayout(m_text);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(3);
    m_title = PlainText::paragraph(QString(), m_text);
    m_title->setObjectName(QStringLiteral("recordTitle"));
    m_description = PlainText::paragraph(QString(), m_text, DS::Font::callout(), Tone::secondary);
    m_description->setObjectName(QStringLiteral("recordDescription"));
    m_meta = PlainText::paragraph(QString(), m_text, DS::Font::caption(), Tone::secondary);
    m_meta->setObjectName(QStringLiteral("recordMeta"));
    m_quoteRow = new QWidget(m_text);
    auto* quoteRow = new QHBoxLayout(m_quoteRow);
    quoteRow->setContentsMargins(0, 0, 0, 0);
    quoteRow->setSpacing(4);
    QFont italic = DS::Font::caption();
    italic.setItalic(true);
    m_quote = PlainText::paragraph(QString(), m_quoteRow, italic, Tone::tertiary);
    m_quote->setObjectName(QStringLiteral("recordQuote"));
    // Keeps the quote to about two lines: with a line spacing of 15 pixels the limit is 32.
    m_quote->setMaximumHeight(QFontMetrics(italic).lineSpacing() * 2 + 2);
    m_jump = new QPushButton(m_quoteRow);
    m_jump->setObjectName(QStringLiteral("sourceTime"));
    m_jump->setFlat(true);
    m_jump->setFont(DS::Font::caption());
    m_jump->setCursor(Qt::PointingHandCursor);
    m_jump->setToolTip(QStringLiteral("Show in transcript"));
    m_jump->setStyleSheet(QStringLiteral("color: palette(link); text-decoration: underline; border: none;"));
    // Reads m_record at the time of the click, so the button follows a record replaced by
    // setRecord() without being connected again.
    connect(m_jump, &QPushButton::clicked, this, [this] {
        if (m_onShowSource && m_record.sourceTimeMs)
            m_onShowSource(*m_record.sourceTimeMs);
    });
    quoteRow->addWidget(m_quote, 1);
    quoteRow->addWidget(m_jump);
    text->addWidget(m_title);
    text->addWidget(m_description);
    text->addWidget(m_meta);
    text->addWidget(m_quoteRow);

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
    // Tab moves on to the buttons instead of typing a tab character, so the form can be left by
    // keyboard.
    m_detailField->setTabChangesFocus(true);
    const int line = m_detailField->fontMetrics().lineSpacing();
    // Between two and five lines of text plus 12 pixels: a line spacing of 16 gives 44 to 92.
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
    // Return in the title field saves; in the description, a multi-line field, it starts a new
    // line.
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
    m_approve = new QToolButton(m_actions);
    m_approve->setObjectName(QStringLiteral("approve"));
    m_approve->setText(QStringLiteral("✓"));
    m_approve->setToolTip(QStringLiteral("Approve: becomes project knowledge"));
    connect(m_approve, &QToolButton::clicked, this, &RecordRow::approve);
    m_reject = new QToolButton(m_actions);
    m_reject->setObjectName(QStringLiteral("reject"));
    m_reject->setText(QStringLiteral("✕"));
    m_reject->setToolTip(QStringLiteral("Reject: never used"));
    connect(m_reject, &QToolButton::clicked, this, &RecordRow::reject);
    actions->addWidget(m_approve);
    actions->addWidget(m_reject);
    // One menu object serves the row for life; showRecord() replaces its entries.
    m_menu = new QMenu(this);
    auto* more = new QToolButton(m_actions);
    more->setObjectName(QStringLiteral("more"));
    more->setText(QStringLiteral("⋯"));
    more->setAutoRaise(true);
    // A press opens the menu at once, since the button has no action of its own. The style sheet
    // below hides the arrow Qt would draw beside the dots.
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    more->setMenu(m_menu);
    actions->addWidget(more);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(DS::Spacing::s);
    // Icon and actions stay level with the title when the text column grows to several lines.
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    row->addWidget(m_actions, 0, Qt::AlignTop);

    // Called directly because m_record already holds the record, and setRecord() would return
    // early on an equal one. setEditing() then hides the form, which would otherwise appear
    // together with the texts.
    showRecord();
    setEditing(false);
}

// An equal record costs no redraw. The edit fields are left alone in either case, so a reload
// during editing doesn't overwrite what was typed.
void RecordRow::setRecord(MeetingRecord record)
{
    if (record == m_record)
        return;
    m_record = std::move(record);
    showRecord();
}

// Sets every part that depends on the record, in both directions, since the same widgets go on to
// show later versions: whatever one state hides or fades, another must bring back.
void RecordRow::showRecord()
{
    using PlainText::Tone;
    const auto look = RecordReviewText::approvalLook(m_record.approval);
    m_icon->setText(look.glyph);
    m_icon->setToolTip(look.help);
    m_icon->setProperty("symbol", look.symbol);
    // Starts from the label's own palette and changes only the text colour; the secondary tint is
    // taken from the row's palette.
    QPalette iconPalette = m_icon->palette();
    iconPalette.setColor(QPalette::WindowText, tint(look.tint, palette()));
    m_icon->setPalette(iconPalette);

    const bool struck = RecordReviewText::isStruckThrough(m_record);
    // Built from the row's font each time, so a reopened item loses its line through the title.
    QFont titleFont = font();
    titleFont.setStrikeOut(struck);
    m_title->setFont(titleFont);
    PlainText::setTone(m_title, struck ? Tone::secondary : Tone::primary);
    PlainText::show(m_title, m_record.title);
    PlainText::show(m_description, m_record.description);
    m_description->setVisible(!m_record.description.isEmpty());
    PlainText::show(m_meta, RecordReviewText::meta(m_record, m_showsMeeting));
    m_quoteRow->setVisible(m_record.quote.has_value());
    PlainText::show(m_quote, m_record.quote ? RecordReviewText::quoted(*m_record.quote) : QString());
    // Tests whether a time exists, not its value, so a source time of 0 still gets the jump.
    // Without a callback the button would do nothing, so it is hidden.
    m_jump->setVisible(m_onShowSource && m_record.sourceTimeMs);
    m_jump->setText(m_record.sourceTimeMs ? RecordReviewText::sourceTimeLabel(*m_record.sourceTimeMs) : QString());

    const bool pending = m_record.approval == RecordApproval::pending;
    // Once reviewed, a record loses both buttons; changing the verdict goes through the menu.
    m_approve->setVisible(pending);
    m_reject->setVisible(pending);
    // Also deletes the old entries, which the menu owns, along with their connections.
    m_menu->clear();
    for (const auto& item : RecordReviewText::menuItems(m_record)) {
        // Copied out because the list of items is a temporary that is gone after the loop, while
        // the entry's handler runs much later.
        const MenuAction action = item.action;
        m_menu->addAction(item.label, this, [this, action] { runMenuAction(action); });
    }

    // m_faded tells whether the row is faded already, so an effect is made only on the change to
    // rejected and removed only on the change away from it.
    if (m_record.approval == RecordApproval::rejected && !m_faded) {
        m_faded = new QGraphicsOpacityEffect(this);
        // The effect belongs to the whole row, so the buttons fade with the text but still work.
        m_faded->setOpacity(0.55);
        setGraphicsEffect(m_faded);
    } else if (m_record.approval != RecordApproval::rejected && m_faded) {
        setGraphicsEffect(nullptr); // deletes the effect
        m_faded = nullptr;
    }
}

// Texts and actions are hidden while the form is open, so a record can't be approved or rejected
// from its row in the middle of an edit. The fields are not filled here; the edit action does that
// first.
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
        // Filled from the record on every opening, so texts left from a cancelled edit don't come
        // back.
        m_titleField->setText(m_record.title);
        m_detailField->setPlainText(m_record.description);
        setEditing(true);
        return;
    case MenuAction::reopen:
    case MenuAction::markDone:
    case MenuAction::markSuperseded: {
        // Dereferenced without a test: statusOf() has a value for exactly the three actions that
        // reach this case.
        const QString status = *RecordReviewText::statusOf(action);
        // The task starts running at once, and dropping the handle at the end of the scope doesn't
        // stop it. The menu handler therefore returns without waiting for the store.
        auto running = perform(this, m_intelligence, m_record,
                               [status](MeetingIntelligenceStore& store, MeetingRecord record) {
                                   return store.setStatus(std::move(record), status);
                               },
                               {});
        return;
    }
    // Shares the button's path, so rejecting an approved record and a pending one are the same
    // store call.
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

// Sends a copy of the record to the store and leaves the row as it is; the buttons go away when a
// record that is no longer pending arrives.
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

// Sends the typed texts with the record as it stands now, which may be newer than the one the form
// was filled from. The form stays open until the store has returned.
void RecordRow::save()
{
    // Does nothing when the form is closed, where the fields are empty or hold texts from an
    // earlier edit.
    if (!m_editing)
        return;
    // Read before the wait and captured by value, so typing on while the store works doesn't
    // change what is saved.
    const QString title = m_titleField->text();
    const QString detail = m_detailField->toPlainText();
    // The store trims the title and ignores a blank one; the form closes either way.
    auto running = perform(this, m_intelligence, m_record,
                           [title, detail](MeetingIntelligenceStore& store, MeetingRecord record) {
                               return store.edit(std::move(record), title, detail);
                           },
                           [](RecordRow& row) { row.setEditing(false); });
}

// Only hides the form: m_record was never changed by typing, so there is nothing to restore.
void RecordRow::cancelEditing()
{
    setEditing(false);
}
