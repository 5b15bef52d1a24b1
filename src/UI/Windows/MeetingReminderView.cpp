/*
 * Draws the reminder's card from the state of MeetingReminder, the project list and the microphone
 * preference, and turns clicks, menu choices and keys into calls on the reminder. It keeps no copy
 * of that state: a control changes the reminder or the preference, their change signals lead to
 * rebuild(), and the whole card is thrown away and built again. What must outlive a rebuild, such
 * as a half-typed project name, therefore has to be stored in the reminder. The handlers hold
 * guarded pointers, so a control used after the reminder is gone does nothing.
 */
#include "UI/Windows/MeetingReminderView.h"

#include "UI/Windows/ReminderPanel.h"

#include "Core/Configuration/AppPreferences.h"
#include "Features/Projects/ProjectStore.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"
#include "UI/Windows/MeetingReminder.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Used for the view's margins and again in the chip row's width sum, so both follow a change here.
constexpr int padding = 14;
constexpr int cornerRadius = 14;
// Upper limit in pixels for the project chip; a crowded row can make it narrower.
constexpr int projectChipWidth = 170;

QLabel* symbol(const QString& name, const QColor& colour, QWidget* parent, int size = 20)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::icon(name, colour, size).pixmap(size, size));
    return label;
}

// Makes a pill-shaped button that opens its menu on a plain click. The caller sets the menu, text
// and icon. The fill is read from the parent's palette at this moment, so a changed palette
// reaches the chip at the next rebuild.
QToolButton* chip(const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    // HexArgb keeps the fill's alpha, which the default colour name would drop. The menu arrow is
    // hidden and given no width, so it takes no room from the text.
    button->setStyleSheet(QStringLiteral("QToolButton { padding: 3px 9px; border-radius: 10px; background: %1; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }")
                              .arg(DS::Colour::quaternaryFill(parent->palette()).name(QColor::HexArgb)));
    // Clicking a chip leaves the keyboard focus where it was, so Return and Escape still reach the
    // view.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Shows `text` on the chip, cut at its end to what the chip holds at `width`
// beside its icon and padding: the button then wants no more than `width` and
// never cuts the text a second time (in its middle).
void fitChipText(QToolButton* chip, const QString& text, int width)
{
    // An empty text makes the size hint measure just the icon, padding and spacing. The icon must
    // therefore be set before this function is called. With a width of 170 and an empty chip of
    // 46, the text gets 124 pixels; if the empty chip is wider than the limit, max() gives 0
    // rather than a negative width.
    chip->setText(QString());
    const int chrome = chip->sizeHint().width();
    const QString shown = PlainText::oneLine(text, chip->fontMetrics(), std::max(0, width - chrome));
    chip->setText(PlainText::withoutMnemonic(shown));
    // Comparing with the uncut one-line form tells whether anything was cut: a tool tip appears
    // just when the chip hides part of the text.
    chip->setToolTip(shown == PlainText::oneLine(text) ? QString() : PlainText::toolTip(text));
}

} // namespace

// The three sources are held by guarded pointers and not owned. The layout must exist before the
// closing rebuild() call, which adds the first card to it.
MeetingReminderView::MeetingReminderView(MeetingReminder& reminder, ProjectStore& projects,
                                         AppPreferences& preferences, QWidget* parent)
    : QWidget(parent)
    , m_reminder(&reminder)
    , m_projects(&projects)
    , m_preferences(&preferences)
{
    setObjectName(QStringLiteral("MeetingReminderView"));
    // The background comes from paintEvent(), so the style sheet machinery must not paint one as
    // well.
    setAttribute(Qt::WA_StyledBackground, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    connect(&reminder, &MeetingReminder::changed, this, &MeetingReminderView::rebuild);
    connect(&projects, &ProjectStore::projectsChanged, this, &MeetingReminderView::rebuild);
    connect(&preferences, &AppPreferences::captureMicrophoneChanged, this, &MeetingReminderView::rebuild);
    rebuild();
}

// The first value present wins: the name, then the code, then a fixed text. Presence decides, not
// content, so a name that is set but empty is returned as it is. With no name and the code
// "abc-defg-hij", the result is that code.
QString MeetingReminderView::subtitle(const std::optional<QString>& name, const std::optional<QString>& code)
{
    if (name)
        return *name;
    if (code)
        return *code;
    return QStringLiteral("Google Meet");
}

// Replaces the whole card with one for the current prompt. With no prompt the new card stays
// empty. Pointers to controls of the old card are dead after this call.
void MeetingReminderView::rebuild()
{
    if (!m_reminder)
        return;
    // Deleting the card also deletes its labels, buttons and menus, ends their connections, takes
    // it out of the layout and clears m_nameField. On the first call the pointer is null and this
    // does nothing.
    delete m_card;
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("card"));
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(10);
    const auto& prompt = m_reminder->prompt();
    if (prompt && prompt->kind == MeetingReminder::Prompt::Kind::start)
        buildStartCard(cardLayout);
    else if (prompt)
        buildStopCard(cardLayout);
    // The cast relies on the constructor having installed a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addWidget(m_card);
    // Shown now, not on a later pass: the panel is fitted to it right after this.
    m_card->show();
    // The name field is new after a rebuild, so it must be given the focus again or typing would
    // stop. Any card without the field leaves m_nameField null.
    if (m_nameField && m_reminder->isCreatingProject())
        m_nameField->setFocus();
}

// Needs a prompt to be set, which rebuild() checks first. The meeting is a reference into the
// reminder's prompt, so it is read while building and not captured by the handlers.
void MeetingReminderView::buildStartCard(QVBoxLayout* layout)
{
    MeetingReminder& reminder = *m_reminder;
    const DetectedMeeting& meeting = reminder.prompt()->meeting;
    const QPalette palette = this->palette();
    m_card->setProperty("card", QStringLiteral("start"));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbol(QStringLiteral("video.fill"), DS::Colour::accent(palette), m_card));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QLabel(QStringLiteral("Capture this Google Meet?"), m_card);
    title->setObjectName(QStringLiteral("title"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    // The text is cut to 300 pixels as measured in the caption font, so the label must use that
    // same font for the cut to fit. The tool tip is made from the uncut text.
    const QString subtitleText = subtitle(meeting.name, meeting.code);
    // The meeting's name comes from a browser tab's title: shown literally.
    auto* subtitleLabel = PlainText::label(PlainText::oneLine(subtitleText, QFontMetrics(DS::Font::caption()), 300), m_card);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    subtitleLabel->setFont(DS::Font::caption());
    subtitleLabel->setToolTip(PlainText::toolTip(subtitleText));
    subtitleLabel->setStyleSheet(QStringLiteral("color: %1").arg(DS::Colour::secondary(palette).name()));
    texts->addWidget(title);
    texts->addWidget(subtitleLabel);
    header->addLayout(texts);
    header->addStretch();
    layout->addLayout(header);

    const bool creating = reminder.isCreatingProject();
    if (creating) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        // The field starts with the name kept in the reminder, so a rebuild doesn't lose what was
        // typed. Since the text is given before textChanged is connected, filling it in isn't
        // reported back as an edit.
        auto* field = new QLineEdit(reminder.newProjectName(), m_card);
        field->setObjectName(QStringLiteral("newProjectName"));
        field->setPlaceholderText(QStringLiteral("New project name"));
        auto* create = new QPushButton(QStringLiteral("Create"), m_card);
        create->setObjectName(QStringLiteral("createButton"));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_card);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        // Tells whether a text has nothing but spaces and tabs; an empty text counts as blank too.
        // "  " keeps Create disabled, " a" enables it.
        const auto blank = [](const QString& text) {
            for (const QChar c : text) {
                if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
                    return false;
            }
            return true;
        };
        create->setEnabled(!blank(field->text()));
        // Using the view as context ends these connections when the view dies; the guarded pointer
        // covers the other case, a reminder that dies first.
        QPointer<MeetingReminder> target(&reminder);
        connect(field, &QLineEdit::textChanged, this, [target, create, blank](const QString& text) {
            if (target)
                target->setNewProjectName(text);
            create->setEnabled(!blank(text));
        });
        connect(field, &QLineEdit::returnPressed, this, [target] {
            if (target)
                target->createProject();
        });
        connect(create, &QPushButton::clicked, this, [target] {
            if (target)
                target->createProject();
        });
        connect(cancel, &QPushButton::clicked, this, [target] {
            if (target)
                target->cancelNewProject();
        });
        row->addWidget(field, 1);
        row->addWidget(create);
        row->addWidget(cancel);
        layout->addLayout(row);
        // Remembered so that rebuild() can focus the field once the card is shown.
        m_nameField = field;
        if (const auto& error = reminder.projectError()) {
            auto* errorLabel = PlainText::label(*error, m_card);
            errorLabel->setObjectName(QStringLiteral("projectError"));
            errorLabel->setFont(DS::Font::smallCaption());
            errorLabel->setStyleSheet(QStringLiteral("color: %1").arg(DS::Colour::red().name()));
            layout->addWidget(errorLabel);
        }
    }

    // The chips.
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    // Projects with another status are left out of the menu. The chip's label comes from this list
    // too, so it reads "Choose a project" unless the reminder's project ID matches an active
    // project.
    std::vector<Project> active;
    for (const Project& project : m_projects->projects()) {
        if (project.status == Project::Status::active)
            active.push_back(project);
    }
    QPointer<MeetingReminder> target(&reminder);
    auto* projectChip = chip(QStringLiteral("projectChip"), m_card);
    auto* projectMenu = new QMenu(projectChip);
    QString projectLabel = QStringLiteral("Choose a project");
    for (const Project& project : active) {
        const bool chosen = reminder.projectID() && *reminder.projectID() == project.id;
        if (chosen)
            projectLabel = project.name;
        // Qt reads an ampersand in a menu text as a shortcut mark, so the name is prepared before
        // it is added.
        QAction* action = projectMenu->addAction(PlainText::withoutMnemonic(PlainText::oneLine(project.name)));
        if (chosen)
            action->setIcon(Icons::icon(QStringLiteral("checkmark"), DS::Colour::primary(palette)));
        // The project is captured by value, so the handler doesn't depend on the store's list
        // staying unchanged. Choosing a project also sets the language to that project's default,
        // replacing a language picked earlier; the language chip can still change it afterwards.
        connect(action, &QAction::triggered, this, [target, project] {
            if (!target)
                return;
            target->setProjectID(project.id);
            target->setLanguage(project.defaultLanguage);
        });
    }
    if (!active.empty())
        projectMenu->addSeparator();
    QAction* newProject = projectMenu->addAction(QStringLiteral("New Project…"));
    connect(newProject, &QAction::triggered, this, [target] {
        if (target)
            target->beginNewProject();
    });
    projectChip->setMenu(projectMenu);
    projectChip->setIcon(Icons::icon(QStringLiteral("folder"), DS::Colour::secondary(palette)));

    auto* languageChip = chip(QStringLiteral("languageChip"), m_card);
    auto* languageMenu = new QMenu(languageChip);
    for (const MeetingLanguage language : {MeetingLanguage::english, MeetingLanguage::bangla}) {
        QAction* action = languageMenu->addAction(DS::languageFullName(language));
        if (language == reminder.language())
            action->setIcon(Icons::icon(QStringLiteral("checkmark"), DS::Colour::primary(palette)));
        connect(action, &QAction::triggered, this, [target, language] {
            if (target)
                target->setLanguage(language);
        });
    }
    languageChip->setMenu(languageMenu);
    languageChip->setText(DS::languageFullName(reminder.language()));

    auto* microphoneChip = chip(QStringLiteral("microphoneChip"), m_card);
    auto* microphoneMenu = new QMenu(microphoneChip);
    QAction* toggle = microphoneMenu->addAction(QStringLiteral("Also transcribe my microphone"));
    toggle->setCheckable(true);
    const bool microphoneOn = m_preferences->captureMicrophone();
    // Set before toggled is connected, so building the card doesn't write the preference back.
    // When the user toggles it, the preference's change signal rebuilds the card, and the chip
    // then shows the new state.
    toggle->setChecked(microphoneOn);
    QPointer<AppPreferences> preferences(m_preferences);
    connect(toggle, &QAction::toggled, this, [preferences](bool on) {
        if (preferences)
            preferences->setCaptureMicrophone(on);
    });
    microphoneChip->setMenu(microphoneMenu);
    microphoneChip->setText(microphoneOn ? QStringLiteral("My mic: on") : QStringLiteral("My mic: off"));
    microphoneChip->setIcon(Icons::icon(microphoneOn ? QStringLiteral("mic") : QStringLiteral("mic.slash"),
                                        DS::Colour::secondary(palette)));
    // The project chip takes at most its own width and what the other two leave of
    // the card's row.
    const int rowWidth = ReminderPanel::panelWidth - 2 * padding;
    // The other two chips must already have their text and icon, as their size hints are
    // subtracted here, along with the two gaps between three chips. In a 300 pixel row with chips
    // of 80 and 90, the room is 300 - 80 - 90 - 12 = 118, so the project chip gets 118. With 200
    // pixels of room the limit of 170 applies.
    const int room = rowWidth - languageChip->sizeHint().width() - microphoneChip->sizeHint().width()
                     - 2 * chips->spacing();
    const int projectWidth = std::min(projectChipWidth, room);
    fitChipText(projectChip, projectLabel, projectWidth);
    // The text was cut for this width; the maximum keeps the layout from stretching the chip
    // beyond it.
    projectChip->setMaximumWidth(projectWidth);
    for (QToolButton* button : {projectChip, languageChip, microphoneChip}) {
        // While a project is being named, the choices are locked until the name row is finished or
        // cancelled.
        button->setEnabled(!creating);
        chips->addWidget(button);
    }
    chips->addStretch();
    layout->addLayout(chips);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 2, 0, 0);
    auto* notNow = new QPushButton(QStringLiteral("Not now"), m_card);
    notNow->setObjectName(QStringLiteral("notNowButton"));
    auto* start = new QPushButton(QStringLiteral("Start capturing"), m_card);
    start->setObjectName(QStringLiteral("startButton"));
    // Qt triggers default buttons by Return just inside dialogs. This view is a plain widget, so
    // keyPressEvent() handles the key and must agree with the conditions below.
    start->setDefault(!creating);
    // Capturing needs a chosen project and no unfinished project name; the Return key is held to
    // the same two conditions.
    start->setEnabled(reminder.projectID().has_value() && !creating);
    connect(notNow, &QPushButton::clicked, this, [target] {
        if (target)
            target->notNow();
    });
    connect(start, &QPushButton::clicked, this, [target] {
        if (target)
            target->startCapture();
    });
    buttons->addWidget(notNow);
    buttons->addWidget(start, 1);
    layout->addLayout(buttons);

    auto* consentRow = new QHBoxLayout;
    consentRow->setSpacing(4);
    consentRow->addWidget(symbol(QStringLiteral("info.circle"), DS::Colour::secondary(palette), m_card, 14), 0,
                          Qt::AlignTop);
    auto* consent = new QLabel(
        QStringLiteral("By starting, you confirm the participants know this meeting is being transcribed."), m_card);
    consent->setObjectName(QStringLiteral("consent"));
    consent->setWordWrap(true);
    consent->setFont(DS::Font::callout());
    consent->setStyleSheet(QStringLiteral("color: %1").arg(DS::Colour::secondary(palette).name()));
    consentRow->addWidget(consent, 1);
    layout->addLayout(consentRow);
}

// Like the start card, this needs a prompt to be set. It offers two answers and reads nothing from
// the project list or the preferences.
void MeetingReminderView::buildStopCard(QVBoxLayout* layout)
{
    MeetingReminder& reminder = *m_reminder;
    const DetectedMeeting& meeting = reminder.prompt()->meeting;
    const QPalette palette = this->palette();
    m_card->setProperty("card", QStringLiteral("stop"));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbol(QStringLiteral("video.slash.fill"), DS::Colour::orange(), m_card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QLabel(QStringLiteral("Google Meet window closed"), m_card);
    title->setObjectName(QStringLiteral("title"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    // The name is flattened to one line first, so line breaks in a tab title can't use up the
    // height; the label then wraps the sentence as a whole.
    auto* line = PlainText::label(
        QStringLiteral("Still capturing ") + PlainText::oneLine(subtitle(meeting.name, meeting.code)) + QStringLiteral(". Stop now?"), m_card);
    line->setObjectName(QStringLiteral("subtitle"));
    line->setWordWrap(true);
    line->setFont(DS::Font::caption());
    line->setStyleSheet(QStringLiteral("color: %1").arg(DS::Colour::secondary(palette).name()));
    // At most two lines.
    line->setMaximumHeight(QFontMetrics(DS::Font::caption()).lineSpacing() * 2 + 2);
    texts->addWidget(title);
    texts->addWidget(line);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    QPointer<MeetingReminder> target(&reminder);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* keep = new QPushButton(QStringLiteral("Keep capturing"), m_card);
    keep->setObjectName(QStringLiteral("keepButton"));
    auto* stop = new QPushButton(QStringLiteral("Stop capturing"), m_card);
    stop->setObjectName(QStringLiteral("stopButton"));
    stop->setDefault(true);
    connect(keep, &QPushButton::clicked, this, [target] {
        if (target)
            target->keepCapturing();
    });
    connect(stop, &QPushButton::clicked, this, [target] {
        if (target)
            target->stopCapture();
    });
    buttons->addWidget(keep);
    buttons->addWidget(stop);
    layout->addLayout(buttons);
}

// Handles keys that the focused child leaves unhandled, or that reach the view directly. Keys
// acted on here return early and so stay accepted; the rest go to QWidget, which passes them on to
// the parent. Escape has a meaning just for the stop card, where it equals "Keep capturing".
void MeetingReminderView::keyPressEvent(QKeyEvent* event)
{
    // Because one branch is std::nullopt, the expression yields a copy of the prompt, which the
    // reference keeps alive to the end of the function. A missing reminder is treated as no
    // prompt.
    const auto& prompt = m_reminder ? m_reminder->prompt() : std::nullopt;
    if (prompt && prompt->kind == MeetingReminder::Prompt::Kind::stop) {
        if (event->key() == Qt::Key_Escape) {
            m_reminder->keepCapturing();
            return;
        }
        // Qt reports the main Return key and the keypad's Enter as different keys, so both are
        // tested.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_reminder->stopCapture();
            return;
        }
    }
    // QLineEdit lets Return travel on to its parents, so without the isCreatingProject() test a
    // Return meant for the name field could start a capture.
    if (prompt && prompt->kind == MeetingReminder::Prompt::Kind::start && !m_reminder->isCreatingProject()
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_reminder->projectID()) {
        m_reminder->startCapture();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Paints the rounded background and its thin border; the area outside the corners is left
// unpainted.
void MeetingReminderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A one pixel pen is centred on its path, so the half pixel inset puts the border on whole
    // pixels inside the widget. For a width of 100 the path runs from 0.5 to 99.5 and the stroke
    // covers 0 to 1 and 99 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    // The fill comes first so that the border is drawn over its edge.
    painter.fillPath(path, palette().window());
    painter.setPen(QPen(DS::Colour::quaternaryFill(palette()), 1));
    painter.drawPath(path);
}
