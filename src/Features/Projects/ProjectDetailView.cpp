/*
 * Builds the page for one project and passes changes between its widgets, the draft and the live
 * meeting. User edits run from the fields through editField into ProjectDraft, whose draftChanged
 * signal comes back to showDraft; the m_showing flag stops that return path from counting as a new
 * edit. The meeting card is redrawn from a session snapshot by refreshCard, at construction and
 * each time the activity reports a change. Tabs and stacked pages are tied by index, so both must
 * be filled in the same order. Pending edits are flushed before a meeting starts and on
 * destruction.
 */
#include "Features/Projects/ProjectDetailView.h"

#include "Features/Decisions/ProjectRecordsSection.h"
#include "Features/Knowledge/KnowledgeSection.h"
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Projects/MeetingActivity.h"
#include "Features/Projects/ProjectDraft.h"
#include "Features/Projects/ProjectStore.h"
#include "Features/Projects/ViewStyle.h"
#include "UI/DesignSystem/ElidedLabel.h"
#include "UI/DesignSystem/PlainText.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Each item stores the enum value as an int in its user data, so the other two helpers find a
// language by value and the item order can change freely.
QComboBox* languagePicker(QWidget* parent)
{
    auto* picker = new QComboBox(parent);
    picker->addItem(ViewStyle::languageName(MeetingLanguage::english), int(MeetingLanguage::english));
    picker->addItem(ViewStyle::languageName(MeetingLanguage::bangla), int(MeetingLanguage::bangla));
    return picker;
}

// Selects by stored value. Changing the index from code does not emit activated, the signal the
// pickers are connected to, so showing a language never looks like a user's choice.
void showLanguage(QComboBox* picker, MeetingLanguage language)
{
    picker->setCurrentIndex(picker->findData(int(language)));
}

MeetingLanguage pickedLanguage(const QComboBox* picker)
{
    return MeetingLanguage(picker->currentData().toInt());
}

// The height is bounded by the font: with a line spacing of 16 and lines = 5, the minimum is 2 *
// 16 + 12 = 44 and the maximum 5 * 16 + 12 = 92 pixels. Longer text scrolls inside the area.
QPlainTextEdit* textArea(const QString& placeholder, int lines, QWidget* parent)
{
    auto* area = new QPlainTextEdit(parent);
    area->setPlaceholderText(placeholder);
    // Tab moves on to the next field instead of inserting a tab character, which keeps the form
    // usable from the keyboard.
    area->setTabChangesFocus(true);
    const int line = area->fontMetrics().lineSpacing();
    area->setMinimumHeight(line * 2 + 12);
    area->setMaximumHeight(line * lines + 12);
    return area;
}

} // namespace

// The order of the steps matters: showDraft needs the editor widgets to exist and fills them
// before their signals are connected, and refreshCard needs the card and the draft, from which it
// takes the project's id. The activity may be null; the card then reads as if no meeting were
// running.
ProjectDetailView::ProjectDetailView(const Project& project, ProjectStore* store, MeetingRepository meetings,
                                     MeetingActivity* activity, MeetingReview review, KnowledgeWorkspace knowledge,
                                     QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_activity(activity)
    , m_draft(new ProjectDraft(store, project, ProjectDraft::defaultDelay, this))
    , m_review(review)
{
    setObjectName(QStringLiteral("projectDetail"));

    // The project's name, in one line however long: the page never widens for it.
    m_title = new ElidedLabel(1, this);
    m_title->setObjectName(QStringLiteral("projectTitle"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    // Scales from the inherited font, so a 10 pt base gives a 13 pt title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    m_title->setFont(titleFont);

    // Meeting card
    auto* card = new QGroupBox(this);
    auto* cardTexts = new QVBoxLayout;
    cardTexts->setSpacing(4);
    auto* cardTitle = new QLabel(QStringLiteral("Meeting"), card);
    QFont headline = cardTitle->font();
    headline.setBold(true);
    cardTitle->setFont(headline);
    m_cardLine = ViewStyle::caption(QString(), card);
    m_cardLine->setObjectName(QStringLiteral("cardLine"));
    cardTexts->addWidget(cardTitle);
    cardTexts->addWidget(m_cardLine);
    m_language = languagePicker(card);
    m_language->setObjectName(QStringLiteral("sessionLanguage"));
    m_language->setFixedWidth(150);
    m_showCaptions = new QPushButton(QStringLiteral("Show Captions"), card);
    m_showCaptions->setObjectName(QStringLiteral("showCaptions"));
    m_start = new QPushButton(QStringLiteral("Start Meeting"), card);
    m_start->setObjectName(QStringLiteral("startMeeting"));
    m_start->setDefault(true);
    m_stop = new QPushButton(QStringLiteral("Stop"), card);
    m_stop->setObjectName(QStringLiteral("stopMeeting"));
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setSpacing(12);
    cardRow->addLayout(cardTexts, 1);
    cardRow->addWidget(m_language);
    cardRow->addWidget(m_showCaptions);
    cardRow->addWidget(m_start);
    cardRow->addWidget(m_stop);

    // The choice goes to the activity, not into the draft: this picker is the language of the
    // session, while m_defaultLanguage in the editor is the project's own setting. The pointer is
    // checked at each use because the QPointer turns null once the activity is destroyed.
    connect(m_language, &QComboBox::activated, this, [this] {
        if (m_activity)
            m_activity->setLanguage(pickedLanguage(m_language));
    });
    connect(m_showCaptions, &QPushButton::clicked, this, [this] {
        if (m_activity)
            m_activity->showCaptions();
    });
    connect(m_start, &QPushButton::clicked, this, &ProjectDetailView::startMeeting);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_activity)
            m_activity->stop();
    });

    // Tab row; the tabs of later parts of the page are added here.
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    // Each tab carries its Tab value; the page at the same index shows it.
    m_tabs->setTabData(m_tabs->addTab(QStringLiteral("Meetings")), int(Tab::meetings));
    // Qt reads a single ampersand in a tab label as the mark of a shortcut letter, so this label
    // is passed through PlainText first.
    m_tabs->setTabData(m_tabs->addTab(PlainText::withoutMnemonic(QStringLiteral("Decisions & Tasks"))),
                       int(Tab::decisions));
    m_tabs->setTabData(m_tabs->addTab(QStringLiteral("Knowledge")), int(Tab::knowledge));
    m_tabs->setTabData(m_tabs->addTab(QStringLiteral("Details")), int(Tab::details));
    auto* tabRow = new QHBoxLayout;
    tabRow->addStretch();
    tabRow->addWidget(m_tabs);
    tabRow->addStretch();

    // The pages below must be added in the order of the tabs above: meetings 0, decisions 1,
    // knowledge 2, details 3. A tab inserted without its page at the same index would show the
    // wrong page.
    m_pages = new QStackedWidget(this);
    m_meetings = new ProjectMeetingsSection(project.id, std::move(meetings), activity, review, m_pages);
    m_pages->addWidget(m_meetings);
    // The records section gets a callback instead of a pointer to this view; calling it with a
    // meeting's id leads to reviewMeeting, which leaves this tab for the meetings.
    m_records = new ProjectRecordsSection(
        project.id, [this](const QString& meetingID) { reviewMeeting(meetingID); }, review.intelligence, m_pages);
    auto* recordsScroll = new QScrollArea(m_pages);
    recordsScroll->setWidgetResizable(true);
    recordsScroll->setFrameShape(QFrame::NoFrame);
    recordsScroll->setWidget(m_records);
    m_pages->addWidget(recordsScroll);
    m_knowledge = new KnowledgeSection(project.id, std::move(knowledge));
    auto* knowledgeScroll = new QScrollArea(m_pages);
    knowledgeScroll->setWidgetResizable(true);
    knowledgeScroll->setFrameShape(QFrame::NoFrame);
    // setWidget hands the section to the scroll area, which then owns it; that is why it could be
    // created without a parent. The editor widget is handled in the same way.
    knowledgeScroll->setWidget(m_knowledge);
    m_pages->addWidget(knowledgeScroll);

    // Project editor
    auto* editor = new QWidget;
    auto* editorLayout = new QVBoxLayout(editor);
    auto* projectBox = new QGroupBox(QStringLiteral("Project"), editor);
    auto* form = new QFormLayout(projectBox);
    m_name = new QLineEdit(projectBox);
    m_name->setObjectName(QStringLiteral("name"));
    m_client = new QLineEdit(projectBox);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setPlaceholderText(QStringLiteral("Optional"));
    m_defaultLanguage = languagePicker(projectBox);
    m_defaultLanguage->setObjectName(QStringLiteral("defaultLanguage"));
    m_description = textArea(QStringLiteral("What is this project about?"), 5, projectBox);
    m_description->setObjectName(QStringLiteral("description"));
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(QStringLiteral("Client"), m_client);
    form->addRow(QStringLiteral("Default meeting language"), m_defaultLanguage);
    form->addRow(QStringLiteral("Description"), m_description);

    auto* termsBox = new QGroupBox(QStringLiteral("Key terms"), editor);
    auto* terms = new QVBoxLayout(termsBox);
    m_keyterms = textArea(QStringLiteral("Laravel, Redis, Ilse Marnow, Acme Corp"), 6, termsBox);
    m_keyterms->setObjectName(QStringLiteral("keyterms"));
    m_keyterms->setAccessibleName(QStringLiteral("Key terms"));
    terms->addWidget(m_keyterms);
    terms->addWidget(ViewStyle::caption(
        QStringLiteral("Names, products and technical words to recognize better. One per line or comma-separated ")
            + QStringLiteral("(up to ") + QString::number(50) + QStringLiteral("). Applied when the next meeting starts."),
        termsBox));

    auto* instructionsBox = new QGroupBox(QStringLiteral("Instructions"), editor);
    auto* instructions = new QVBoxLayout(instructionsBox);
    m_instructions = new QPlainTextEdit(instructionsBox);
    m_instructions->setObjectName(QStringLiteral("instructions"));
    m_instructions->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_instructions->setMinimumHeight(160);
    m_instructions->setTabChangesFocus(true);
    instructions->addWidget(m_instructions);
    instructions->addWidget(ViewStyle::caption(
        QStringLiteral("Tech stack, communication and technical preferences. Included in every AI request for this project."),
        instructionsBox));
    editorLayout->addWidget(projectBox);
    editorLayout->addWidget(termsBox);
    editorLayout->addWidget(instructionsBox);
    // Takes up the spare height, so the boxes stay at the top when the page is taller than they
    // are.
    editorLayout->addStretch();
    auto* editorScroll = new QScrollArea(m_pages);
    editorScroll->setObjectName(QStringLiteral("editor"));
    editorScroll->setWidgetResizable(true);
    editorScroll->setFrameShape(QFrame::NoFrame);
    editorScroll->setWidget(editor);
    m_pages->addWidget(editorScroll);

    // Connected after both sides are filled. Each starts at index 0, so they agree without a first
    // signal.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(card);
    layout->addLayout(tabRow);
    layout->addWidget(m_pages, 1);

    showDraft();
    connect(m_draft, &ProjectDraft::draftChanged, this, &ProjectDetailView::showDraft);
    // textEdited fires for the user's typing only, not for setText.
    for (auto* line : {m_name, m_client})
        connect(line, &QLineEdit::textEdited, this, &ProjectDetailView::editField);
    connect(m_defaultLanguage, &QComboBox::activated, this, &ProjectDetailView::editField);
    // textChanged also fires when setPlainText is called from code, so these three areas are the
    // reason editField has to check m_showing.
    for (auto* area : {m_description, m_keyterms, m_instructions})
        connect(area, &QPlainTextEdit::textChanged, this, &ProjectDetailView::editField);

    if (activity)
        connect(activity, &MeetingActivity::changed, this, &ProjectDetailView::refreshCard);
    // A summary request shows the meetings, whose list opens the summary.
    if (m_review.summaryRequest)
        connect(m_review.summaryRequest, &SummaryRequest::changed, this, [this](const std::optional<QString>& id) {
            // A request that is cleared arrives without an id and leaves the current tab alone.
            if (id)
                setTab(Tab::meetings);
        });
    refreshCard();
}

ProjectDetailView::~ProjectDetailView()
{
    // The draft is a child object and is destroyed only after this body has run, so it can still
    // be used here. Its own destructor flushes again, which sends nothing while the same edit is
    // already being saved.
    m_draft->flush();
}

// The id is not an editor field: edits never copy it, and store updates are looked up by it, so it
// stays the same for the life of the page.
QString ProjectDetailView::projectID() const
{
    return m_draft->draft().id;
}

ProjectDetailView::Tab ProjectDetailView::tab() const
{
    return Tab(m_tabs->tabData(m_tabs->currentIndex()).toInt());
}

// Finds the tab by its stored value, not by position. Changing the current index then switches the
// page through the currentChanged connection; if the tab is already current, nothing happens.
void ProjectDetailView::setTab(Tab tab)
{
    for (int index = 0; index < m_tabs->count(); ++index)
        if (m_tabs->tabData(index).toInt() == int(tab))
            m_tabs->setCurrentIndex(index);
}

void ProjectDetailView::reviewMeeting(const QString& meetingID)
{
    // The tab is switched here as well as in the handler for the request, so the meetings also
    // show when there is no summary request object.
    setTab(Tab::meetings);
    if (m_review.summaryRequest)
        m_review.summaryRequest->set(meetingID);
}

QString ProjectDetailView::title() const
{
    const QString& name = m_draft->draft().name;
    return name.isEmpty() ? QStringLiteral("Untitled Project") : name;
}

void ProjectDetailView::showDraft()
{
    // Puts the draft into the fields without counting it as an edit.
    m_showing = true;
    const Project& draft = m_draft->draft();
    // Each text is set only when it differs. This method also runs after every keystroke, and
    // setting the same text again would move the cursor and, in the text areas, clear the undo
    // history.
    if (m_name->text() != draft.name)
        m_name->setText(draft.name);
    const QString client = draft.clientName.value_or(QString());
    if (m_client->text() != client)
        m_client->setText(client);
    showLanguage(m_defaultLanguage, draft.defaultLanguage);
    if (m_description->toPlainText() != draft.description)
        m_description->setPlainText(draft.description);
    if (m_keyterms->toPlainText() != draft.keyterms)
        m_keyterms->setPlainText(draft.keyterms);
    if (m_instructions->toPlainText() != draft.instructions)
        m_instructions->setPlainText(draft.instructions);
    m_showing = false;
    // Compares the shown title, so titleChanged is emitted only when the visible name changes:
    // editing the description stays silent, and clearing the name announces "Untitled Project"
    // once.
    if (m_title->fullText() != title()) {
        m_title->setFullText(title());
        emit titleChanged(title());
    }
}

void ProjectDetailView::editField()
{
    if (m_showing)
        return;
    // Starts from a copy of the draft, so the parts of the project without a field here keep their
    // values.
    Project edited = m_draft->draft();
    edited.name = m_name->text();
    // Every edit stores the text, empty included; the store turns a blank client
    // into none when it saves.
    edited.clientName = m_client->text();
    // Keeps "no client" apart from an empty one. Without this, typing a first letter into the name
    // would turn a missing client into an empty string, mark the client as edited, and stop it
    // from following the store.
    if (!m_draft->draft().clientName && m_client->text().isEmpty())
        edited.clientName.reset();
    edited.defaultLanguage = pickedLanguage(m_defaultLanguage);
    edited.description = m_description->toPlainText();
    edited.keyterms = m_keyterms->toPlainText();
    edited.instructions = m_instructions->toPlainText();
    m_draft->edit(edited);
}

// Example: while this project's meeting is stopping, the state has showsStop true and
// buttonEnabled false. Start is hidden, and Stop is visible but disabled. With a meeting in
// another project both are false, so Start is visible but disabled.
void ProjectDetailView::refreshCard()
{
    const auto session = m_activity ? m_activity->snapshot() : MeetingActivity::Snapshot{};
    const auto state = MeetingCardState::of(session, projectID());
    switch (state.line) {
    case MeetingCardState::Line::captionsHint:
        m_cardLine->setText(QStringLiteral("Captions appear in the floating window."));
        break;
    case MeetingCardState::Line::status:
        m_cardLine->setText(session.status);
        break;
    case MeetingCardState::Line::otherProject:
        m_cardLine->setText(QStringLiteral("A meeting is running in another project."));
        break;
    }
    if (m_activity)
        showLanguage(m_language, m_activity->language());
    m_language->setEnabled(state.languageEnabled);
    m_start->setVisible(!state.showsStop);
    m_stop->setVisible(state.showsStop);
    // buttonEnabled describes whichever button is visible; the hidden one is left enabled.
    m_start->setEnabled(state.showsStop || state.buttonEnabled);
    m_stop->setEnabled(!state.showsStop || state.buttonEnabled);
}

void ProjectDetailView::startMeeting()
{
    // The save may still be running when the meeting starts. merged lays the edited fields over
    // the stored project, so the meeting gets the current text whether or not the store has it
    // yet. The language is the session's, not the project's default.
    m_draft->flush();
    if (m_activity)
        m_activity->startMeeting(m_draft->merged(), m_activity->language());
}
