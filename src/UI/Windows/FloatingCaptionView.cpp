/*
 * Builds the caption panel's widgets once and redraws them from a snapshot of values. A change
 * signal leads to `refresh`, which reads the environment into an `Inputs`; `present` stores it,
 * `look` turns it into a `Look` without touching a widget, and `applyLook` writes the result to
 * the widgets. Clicks leave through the `Actions` callbacks, and their handlers write nothing to
 * the snapshot themselves. The assistant column comes from outside through `setAssistantColumn`;
 * `fitColumn` holds its width as the splitter resizes, until the user drags the divider.
 */
#include "UI/Windows/FloatingCaptionView.h"

#include "Core/Configuration/ShortcutAction.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/FlowLayout.h"
#include "UI/DesignSystem/ErrorBanner.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"
#include "UI/DesignSystem/LanguageBadge.h"
#include "UI/DesignSystem/LevelMeter.h"
#include "UI/DesignSystem/MicrophoneIndicator.h"
#include "UI/DesignSystem/StatusBadge.h"
#include "UI/Windows/CaptionPanelController.h"
#include "UI/Windows/TranscriptView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Pixel limits for the two sides of the splitter. Both minimums fit from 540 pixels (260 + 280),
// not counting the handle. The maximum matters for dragging: `fitColumn` asks for 330 at most.
constexpr int transcriptMinimumWidth = 260;
constexpr int assistantMinimumWidth = 280;
constexpr int assistantMaximumWidth = 520;

// Makes a flat button that has no icon yet; `applyLook` supplies it through `setSymbol`. Without a
// focus policy a click leaves the keyboard focus where it was.
QToolButton* iconButton(QWidget* parent, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(16, 16));
    return button;
}

// Keeps the last symbol and colour as properties on the button and rebuilds the icon only when one
// of them differs. `applyLook` runs on every audio level change, so this spares a new icon each
// time. On a new button the properties are unset, so the first call sets the icon.
void setSymbol(QToolButton* button, const QString& symbol, const QColor& colour)
{
    if (button->property("symbol").toString() == symbol && button->property("tint").value<QColor>() == colour)
        return;
    button->setProperty("symbol", symbol);
    button->setProperty("tint", colour);
    button->setIcon(Icons::icon(symbol, colour));
}

} // namespace

// Reads nothing but its argument and changes nothing, so equal inputs give equal looks. Two facts
// decide most of it: an active session locks the project menu and the language picker, and compact
// mode drops the picker, the audio meter, the speaker headers and the assistant column.
FloatingCaptionView::Look FloatingCaptionView::look(const Inputs& inputs)
{
    using Kind = State::Kind;
    Look look;
    const Kind kind = inputs.state.kind;
    const bool compact = inputs.mode == CaptionMode::compact;
    look.meetingInProgress = inputs.state.isActive();

    // The label follows `activeProject` whatever its status, while the menu below offers just
    // projects with the active status. The label can therefore name a project that the menu
    // doesn't list.
    look.projectLabel = inputs.activeProject ? PlainText::oneLine(inputs.activeProject->name) : QStringLiteral("No project");
    for (const Project& project : inputs.projects) {
        if (project.status == Project::Status::active)
            look.projectItems.push_back({project.id, PlainText::oneLine(project.name)});
    }
    look.projectMenuEnabled = !look.meetingInProgress;
    look.projectMenuTooltip = look.meetingInProgress ? QStringLiteral("Project can't change during a meeting")
                                                     : QStringLiteral("Current project");

    look.languagePickerShown = !compact;
    look.languagePickerEnabled = !look.meetingInProgress;
    look.audioMeterShown = !compact;
    look.microphoneCompact = compact;

    // In the other kinds the symbol and tooltip are still filled in, but for a hidden button.
    look.pauseShown = kind == Kind::running || kind == Kind::paused;
    const bool paused = kind == Kind::paused;
    look.pauseSymbol = paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
    // The tooltip quotes the current shortcut, which is why `bind` also follows
    // `shortcutsChanged`.
    look.pauseTooltip = (paused ? QStringLiteral("Resume (") : QStringLiteral("Pause ("))
        + inputs.pauseShortcut.displayString() + QLatin1Char(')');

    look.startSymbol = look.meetingInProgress ? QStringLiteral("stop.fill") : QStringLiteral("record.circle");
    look.startIsRed = look.meetingInProgress;
    // While a start or stop is under way the button is disabled, so a second click can't toggle
    // the meeting halfway through.
    look.startEnabled = kind != Kind::starting && kind != Kind::stopping;
    look.startTooltip = look.meetingInProgress ? QStringLiteral("Stop meeting") : QStringLiteral("Start meeting");

    // Symbol and tooltip name the mode a click leads to, not the present one: in compact mode the
    // button reads "Expanded mode".
    look.modeSymbol = compact ? QStringLiteral("arrow.up.left.and.arrow.down.right")
                              : QStringLiteral("arrow.down.right.and.arrow.up.left");
    look.modeTooltip = compact ? QStringLiteral("Expanded mode") : QStringLiteral("Compact mode");

    // A stored count below zero would ask for a negative number of lines.
    if (compact)
        look.transcriptLimit = std::max(0, inputs.compactLineCount);
    look.speakerHeaders = !compact;
    // Compact mode hides the column but leaves `lineSelected` in the inputs, so a return to
    // expanded mode shows the column again.
    look.assistantColumnShown = !compact && inputs.lineSelected;

    // There is one banner, and a failure takes it before a persistence warning. A warning that is
    // still set appears once the state is no longer failed.
    if (kind == Kind::failed)
        look.banner = inputs.state.message;
    else if (inputs.persistenceWarning)
        look.banner = inputs.persistenceWarning;
    return look;
}

FloatingCaptionView::FloatingCaptionView(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(320, 120);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    buildHeader();
    stack->addWidget(m_header);

    stack->addWidget(DS::divider(this));

    m_split = new QSplitter(Qt::Horizontal, this);
    // Dragging the divider can't collapse either side to nothing; it stops at the minimum widths.
    m_split->setChildrenCollapsible(false);
    m_transcript = new TranscriptView(std::nullopt, true, m_split);
    m_transcript->setMinimumWidth(transcriptMinimumWidth);
    m_split->addWidget(m_transcript);
    m_split->setStretchFactor(0, 1);
    stack->addWidget(m_split, 1);
    // The column keeps its ideal width as the panel grows for it, until the user
    // drags the divider (only a drag reports a move).
    m_split->installEventFilter(this);
    connect(m_split, &QSplitter::splitterMoved, this, [this] { m_columnDragged = true; });

    m_banner = new ErrorBanner(QString(), this);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->hide();
    stack->addWidget(m_banner);

    // Fills the widgets from the default inputs, so the view is complete before `bind`. It has to
    // come last, because `applyLook` uses every widget made above without a null check; only the
    // assistant column may be missing.
    applyLook(look(m_inputs));
}

FloatingCaptionView::~FloatingCaptionView() = default;

// Creates the header's widgets and connects their clicks, leaving changing texts, symbols and
// visibility to `applyLook`. Each handler tests its callback first, so the controls do nothing
// until `bind` or `setActions` has supplied one.
void FloatingCaptionView::buildHeader()
{
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("header"));
    // The project menu, the language picker and the group of levels, badges and
    // controls at the trailing edge, each at its natural size: a narrow panel puts
    // the next one on a line of its own rather than drawing them over one another
    // or cutting the project's name.
    auto* row = new FlowLayout(m_header, DS::Spacing::s);
    row->setHeaderRow(true);
    // The window manager draws the title bar above the content, so no room is kept
    // for window buttons on the leading side.
    row->setContentsMargins(DS::Spacing::s, 6, DS::Spacing::s, 6);

    m_projectMenu = new QToolButton(m_header);
    m_projectMenu->setObjectName(QStringLiteral("projectMenu"));
    m_projectMenu->setAutoRaise(true);
    m_projectMenu->setFocusPolicy(Qt::NoFocus);
    m_projectMenu->setPopupMode(QToolButton::InstantPopup);
    m_projectMenu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_projectMenu->setIcon(Icons::icon(QStringLiteral("folder"), DS::Colour::primary(palette())));
    m_projectMenu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The menu starts empty and belongs to the button; `applyLook` fills it when the project list
    // changes.
    m_projectMenu->setMenu(new QMenu(m_projectMenu));
    row->addWidget(m_projectMenu);

    m_languagePicker = new QWidget(m_header);
    m_languagePicker->setObjectName(QStringLiteral("languagePicker"));
    m_languagePicker->setAccessibleName(QStringLiteral("Language"));
    m_languagePicker->setFixedWidth(130);
    auto* segments = new QHBoxLayout(m_languagePicker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_languages = new QButtonGroup(m_languagePicker);
    // Exactly one segment stays checked. The button's id is the integer value of its language, and
    // it is used both ways: the click handler casts it back, and `applyLook` finds the segment by
    // it. A further language needs an entry in this loop to be selectable.
    m_languages->setExclusive(true);
    for (MeetingLanguage language : {MeetingLanguage::english, MeetingLanguage::bangla}) {
        auto* segment = new QToolButton(m_languagePicker);
        segment->setText(DS::languageFullName(language));
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::NoFocus);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments->addWidget(segment);
        m_languages->addButton(segment, int(language));
    }
    // `idClicked` reports clicks but not `setChecked`, so the check that `applyLook` sets is never
    // sent back as a language change.
    connect(m_languages, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_actions.setLanguage)
            m_actions.setLanguage(MeetingLanguage(id));
    });
    row->addWidget(m_languagePicker);

    auto* trailing = new QWidget(m_header);
    trailing->setObjectName(QStringLiteral("headerTrailing"));
    auto* end = new QHBoxLayout(trailing);
    end->setContentsMargins(0, 0, 0, 0);
    end->setSpacing(DS::Spacing::s);

    m_audioMeter = new QWidget(trailing);
    m_audioMeter->setObjectName(QStringLiteral("audioMeter"));
    m_audioMeter->setToolTip(QStringLiteral("Meeting audio (other participants)"));
    auto* meterRow = new QHBoxLayout(m_audioMeter);
    meterRow->setContentsMargins(0, 0, 0, 0);
    meterRow->setSpacing(3);
    auto* speaker = new QLabel(m_audioMeter);
    speaker->setProperty("symbol", QStringLiteral("speaker.wave.2"));
    speaker->setPixmap(
        Icons::icon(QStringLiteral("speaker.wave.2"), DS::Colour::secondary(palette()), 12).pixmap(12, 12));
    meterRow->addWidget(speaker, 0, Qt::AlignVCenter);
    m_audioLevel = new LevelMeter(m_audioMeter);
    m_audioLevel->setFixedSize(30, 5);
    meterRow->addWidget(m_audioLevel, 0, Qt::AlignVCenter);
    end->addWidget(m_audioMeter);

    m_microphone = new MicrophoneIndicator(trailing);
    m_microphone->setObjectName(QStringLiteral("microphone"));
    end->addWidget(m_microphone);
    m_status = new StatusBadge(trailing);
    m_status->setObjectName(QStringLiteral("status"));
    end->addWidget(m_status);
    m_language = new LanguageBadge(trailing);
    m_language->setObjectName(QStringLiteral("language"));
    end->addWidget(m_language);

    m_pause = iconButton(trailing, QStringLiteral("pause"));
    // Decides at the moment of the click from the last presented state, so one button serves both
    // directions. In any kind but running and paused a click does nothing.
    connect(m_pause, &QToolButton::clicked, this, [this] {
        if (m_inputs.state.kind == State::Kind::running && m_actions.pause)
            m_actions.pause();
        else if (m_inputs.state.kind == State::Kind::paused && m_actions.resume)
            m_actions.resume();
    });
    end->addWidget(m_pause);
    m_start = iconButton(trailing, QStringLiteral("start"));
    // The same callback starts and stops; the view doesn't tell it which is meant.
    connect(m_start, &QToolButton::clicked, this, [this] {
        if (m_actions.toggleMeeting)
            m_actions.toggleMeeting();
    });
    end->addWidget(m_start);
    m_mode = iconButton(trailing, QStringLiteral("mode"));
    connect(m_mode, &QToolButton::clicked, this, [this] {
        if (m_actions.setMode)
            m_actions.setMode(m_inputs.mode == CaptionMode::compact ? CaptionMode::expanded : CaptionMode::compact);
    });
    end->addWidget(m_mode);
    row->addWidget(trailing);
}

// Needs a session and preferences: without either, the environment is stored but nothing is
// connected or redrawn. Projects are optional. The callbacks set here replace those given to
// `setActions` before. Call it once, since a second call would add another set of connections to
// the first.
void FloatingCaptionView::bind(CaptionEnvironment environment)
{
    m_environment = std::move(environment);
    MeetingSessionController* session = m_environment.session;
    AppPreferences* preferences = m_environment.preferences;
    ProjectStore* projects = m_environment.projects;
    if (!session || !preferences)
        return;

    m_transcript->bind(*session, *preferences);
    m_actions.toggleMeeting = m_environment.toggleMeeting;
    // The callbacks hold guarded pointers, so one that is called after its object was destroyed
    // does nothing.
    m_actions.pause = [session = QPointer(session)] {
        if (session)
            session->pause();
    };
    m_actions.resume = [session = QPointer(session)] {
        if (session)
            session->resume();
    };
    m_actions.setLanguage = [session = QPointer(session)](MeetingLanguage language) {
        if (session)
            session->setLanguage(language);
    };
    m_actions.selectProject = [projects = QPointer(projects)](const QString& id) {
        if (projects)
            projects->setSelectedID(id);
    };
    m_actions.setMode = [preferences = QPointer(preferences)](CaptionMode mode) {
        if (preferences)
            preferences->setCaptionMode(mode);
    };

    // All signals share one slot that reads everything again, so no signal needs its own update
    // path. A new input needs its read in `readEnvironment` and its signal here, or it goes stale
    // until some other change arrives.
    const auto changed = [this] { refresh(); };
    connect(session, &MeetingSessionController::stateChanged, this, changed);
    connect(session, &MeetingSessionController::languageChanged, this, changed);
    connect(session, &MeetingSessionController::audioLevelChanged, this, changed);
    connect(session, &MeetingSessionController::microphoneStatusChanged, this, changed);
    connect(session, &MeetingSessionController::microphoneLevelChanged, this, changed);
    connect(session, &MeetingSessionController::lostAudioSecondsChanged, this, changed);
    connect(session, &MeetingSessionController::persistenceWarningChanged, this, changed);
    connect(session, &MeetingSessionController::projectIDChanged, this, changed);
    connect(preferences, &AppPreferences::captionModeChanged, this, changed);
    connect(preferences, &AppPreferences::compactLineCountChanged, this, changed);
    connect(preferences, &AppPreferences::shortcutsChanged, this, changed);
    if (projects) {
        connect(projects, &ProjectStore::projectsChanged, this, changed);
        connect(projects, &ProjectStore::selectedIDChanged, this, changed);
    }
    // The signals report later changes only, so the present values have to be read once here.
    refresh();
}

FloatingCaptionView::Inputs FloatingCaptionView::readEnvironment() const
{
    // Starts from the previous snapshot because `lineSelected` comes from no observed object and
    // would otherwise be reset on every refresh. The fields of a missing object likewise keep
    // their last values.
    Inputs inputs = m_inputs;
    if (MeetingSessionController* session = m_environment.session) {
        inputs.state = session->state();
        inputs.language = session->language();
        inputs.audioLevel = session->audioLevel();
        inputs.microphone = session->microphoneStatus();
        inputs.microphoneLevel = session->microphoneLevel();
        inputs.lostAudioSeconds = session->lostAudioSeconds();
        inputs.persistenceWarning = session->persistenceWarning();
    }
    if (AppPreferences* preferences = m_environment.preferences) {
        inputs.mode = preferences->captionMode();
        inputs.compactLineCount = preferences->compactLineCount();
        const auto& shortcuts = preferences->shortcuts();
        // A shortcut missing from the stored ones falls back to its default, so the tooltip always
        // has one to show.
        const auto stored = shortcuts.find(ShortcutAction::pauseResume);
        inputs.pauseShortcut =
            stored != shortcuts.end() ? stored->second : defaultShortcut(ShortcutAction::pauseResume);
    }
    if (ProjectStore* projects = m_environment.projects)
        inputs.projects = projects->projects();
    // Unlike the fields above, this one isn't carried over: without the callback it becomes empty
    // and the label reads "No project".
    inputs.activeProject = m_environment.activeProject ? m_environment.activeProject() : std::nullopt;
    return inputs;
}

void FloatingCaptionView::refresh()
{
    present(readEnvironment());
}

// The snapshot has to be stored before drawing, because `applyLook` takes the language, levels,
// microphone and session status from `m_inputs` rather than from the look.
void FloatingCaptionView::present(const Inputs& inputs)
{
    m_inputs = inputs;
    applyLook(look(inputs));
}

// Changes a single field of the stored snapshot and redraws, without reading the environment
// again.
void FloatingCaptionView::setLineSelected(bool selected)
{
    Inputs inputs = m_inputs;
    inputs.lineSelected = selected;
    present(inputs);
}

// Replaces the column, or removes it when given null. The argument must not be the column already
// in place, since that one is scheduled for deletion here.
void FloatingCaptionView::setAssistantColumn(QWidget* column)
{
    // The old column may hold the close button whose press removes it.
    if (m_assistantColumn) {
        m_assistantColumn->hide();
        // Leaving the splitter at once, before the delayed deletion, frees index 1 for the new
        // column, which the stretch factor below relies on.
        m_assistantColumn->setParent(nullptr);
        m_assistantColumn->deleteLater();
    }
    m_assistantColumn = column;
    // A new column starts at the ideal width again. This is the one place that forgets a drag, so
    // hiding and showing the same column leaves the automatic width off.
    m_columnDragged = false;
    if (column) {
        column->setMinimumWidth(assistantMinimumWidth);
        column->setMaximumWidth(assistantMaximumWidth);
        m_split->addWidget(column);
        // With stretch 0 here and 1 for the transcript, extra width goes to the transcript once a
        // drag has turned `fitColumn` off.
        m_split->setStretchFactor(1, 0);
    }
    // Visibility has to be settled first, because `fitColumn` skips a hidden column.
    applyLook(look(m_inputs));
    fitColumn();
}

// The filter runs before the splitter handles its own resize, but `width()` already gives the new
// size. The event is passed on, so the splitter still lays itself out.
bool FloatingCaptionView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_split && event->type() == QEvent::Resize)
        fitColumn();
    return QWidget::eventFilter(watched, event);
}

void FloatingCaptionView::fitColumn()
{
    // `isHidden` tells whether the column itself was hidden, so the fit also works while the whole
    // panel isn't on screen yet.
    if (!m_assistantColumn || m_assistantColumn->isHidden() || m_columnDragged)
        return;
    // Two sides have one handle between them. Before the first layout nothing may be left to share
    // out, and the resize that follows calls this again.
    const int total = m_split->width() - m_split->handleWidth();
    if (total <= 0)
        return;
    // The ideal width where the transcript keeps its minimum beside it.
    const int column = std::clamp(std::min(int(CaptionPanelController::answerColumnWidth), total - transcriptMinimumWidth),
                                  assistantMinimumWidth, assistantMaximumWidth);
    // With 700 pixels to share, the column gets 330 and the transcript 370. With 560, the column
    // gives way to 300 so that the transcript keeps 260. Below 540 the lower limit wins and 280 is
    // asked for.
    m_split->setSizes({total - column, column});
}

// Writes the look to the widgets, together with values read straight from `m_inputs`, so both must
// come from the same snapshot. It runs on every change, audio levels included, which is why the
// icons and the project menu are compared before being rebuilt.
void FloatingCaptionView::applyLook(const Look& look)
{
    // A project's name is the user's text: "R&D" keeps its "&".
    m_projectMenu->setText(PlainText::withoutMnemonic(look.projectLabel));
    m_projectMenu->setEnabled(look.projectMenuEnabled);
    m_projectMenu->setToolTip(look.projectMenuTooltip);
    // Rebuilding only on a real change keeps frequent redraws from clearing the menu while it is
    // open. Each entry holds its own copy of the project's id, so it doesn't depend on the look
    // staying alive.
    if (look.projectItems != m_shownProjectItems) {
        m_shownProjectItems = look.projectItems;
        QMenu* menu = m_projectMenu->menu();
        menu->clear();
        for (const ProjectItem& item : look.projectItems) {
            menu->addAction(PlainText::withoutMnemonic(item.name), this, [this, id = item.id] {
                if (m_actions.selectProject)
                    m_actions.selectProject(id);
            });
        }
    }

    m_languagePicker->setVisible(look.languagePickerShown);
    m_languagePicker->setEnabled(look.languagePickerEnabled);
    // A click checks its segment at once, and the next redraw sets the check to the snapshot's
    // language, whether or not the click changed it. A language without a segment leaves the check
    // as it is.
    if (QAbstractButton* chosen = m_languages->button(int(m_inputs.language)))
        chosen->setChecked(true);

    m_audioMeter->setVisible(look.audioMeterShown);
    // A hidden meter isn't updated; it receives the current level in the same pass that shows it
    // again.
    if (look.audioMeterShown)
        m_audioLevel->setLevel(m_inputs.audioLevel);
    m_microphone->setStatus(m_inputs.microphone, m_inputs.microphoneLevel, look.microphoneCompact);
    m_status->setStatus(m_inputs.state, m_inputs.lostAudioSeconds);
    m_language->setLanguage(m_inputs.language);

    m_pause->setVisible(look.pauseShown);
    setSymbol(m_pause, look.pauseSymbol, DS::Colour::primary(palette()));
    // Buttons that show only a symbol are named by their tooltip for screen readers.
    m_pause->setToolTip(look.pauseTooltip);
    m_pause->setAccessibleName(look.pauseTooltip);
    setSymbol(m_start, look.startSymbol, look.startIsRed ? DS::Colour::red() : DS::Colour::primary(palette()));
    m_start->setEnabled(look.startEnabled);
    m_start->setToolTip(look.startTooltip);
    m_start->setAccessibleName(look.startTooltip);
    setSymbol(m_mode, look.modeSymbol, DS::Colour::primary(palette()));
    m_mode->setToolTip(look.modeTooltip);
    m_mode->setAccessibleName(look.modeTooltip);

    // Unset in expanded mode, and zero or more in compact mode.
    m_transcript->setLimit(look.transcriptLimit);
    m_transcript->setShowsSpeakerHeaders(look.speakerHeaders);
    // The column may not have been set yet. While it is hidden, the splitter gives its space to
    // the transcript.
    if (m_assistantColumn)
        m_assistantColumn->setVisible(look.assistantColumnShown);

    m_banner->setVisible(look.banner.has_value());
    // Without a banner the text is emptied as well, so an old message doesn't linger in the hidden
    // widget.
    m_banner->setMessage(look.banner.value_or(QString()));
}
