/*
 * Builds one set of menu actions and keeps their titles, enabled states and check marks matching
 * the session and the caption mode. Triggered actions call into the app environment, its session,
 * caption panel or preferences, and their handlers set no title or state themselves. The session's
 * state signal and the preference's mode signal lead to refresh, which reads both sources again.
 * The environment is held through weak pointers, so an action triggered after its destruction does
 * nothing.
 */
#include "App/MeetingCommands.h"

#include "App/AppEnvironment.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

// The group has to exist before the two mode actions: an action constructed with a group as its
// parent joins that group. Members are initialized in declaration order, so the group must stay
// declared ahead of them in the class.
MeetingCommands::MeetingCommands(AppEnvironment& root, QObject* parent)
    : QObject(parent)
    , m_root(&root)
    , m_toggleMeeting(new QAction(this))
    , m_pauseResume(new QAction(this))
    , m_showHideCaptions(new QAction(QStringLiteral("Show/Hide Captions"), this))
    , m_copyLatestLine(new QAction(QStringLiteral("Copy Latest Line"), this))
    , m_clearTranscript(new QAction(QStringLiteral("Clear Transcript"), this))
    , m_captionsMode(new QMenu(QStringLiteral("Captions Mode")))
    , m_modes(new QActionGroup(this))
    , m_compact(new QAction(QStringLiteral("Compact"), m_modes))
    , m_expanded(new QAction(QStringLiteral("Expanded"), m_modes))
{
    m_toggleMeeting->setObjectName(QStringLiteral("toggleMeeting"));
    m_pauseResume->setObjectName(QStringLiteral("pauseResume"));
    m_showHideCaptions->setObjectName(QStringLiteral("showHideCaptions"));
    m_copyLatestLine->setObjectName(QStringLiteral("copyLatestLine"));
    m_clearTranscript->setObjectName(QStringLiteral("clearTranscript"));
    m_compact->setObjectName(QStringLiteral("captionsCompact"));
    m_expanded->setObjectName(QStringLiteral("captionsExpanded"));

    // The one shortcut of the menu; it answers wherever the main window is active.
    m_toggleMeeting->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    m_toggleMeeting->setShortcutContext(Qt::ApplicationShortcut);
    m_compact->setCheckable(true);
    m_expanded->setCheckable(true);
    m_modes->setExclusive(true);
    m_captionsMode->addAction(m_compact);
    m_captionsMode->addAction(m_expanded);

    using Kind = MeetingSessionController::State::Kind;
    // Each handler captures its own copy of the weak pointer, which turns null when the
    // environment is destroyed.
    const QPointer<AppEnvironment> rootRef = m_root;
    connect(m_toggleMeeting, &QAction::triggered, this, [rootRef] {
        if (rootRef)
            rootRef->toggleMeeting();
    });
    connect(m_pauseResume, &QAction::triggered, this, [rootRef] {
        if (!rootRef)
            return;
        MeetingSessionController& session = rootRef->session();
        // The choice rests on the state at the moment of the click, not on the title shown. In any
        // state but paused or running the click does nothing.
        if (session.state().kind == Kind::paused)
            session.resume();
        else if (session.state().kind == Kind::running)
            session.pause();
    });
    connect(m_showHideCaptions, &QAction::triggered, this, [rootRef] {
        if (rootRef)
            rootRef->captionPanel().toggle();
    });
    connect(m_copyLatestLine, &QAction::triggered, this, [rootRef] {
        if (rootRef)
            rootRef->copyLatestLine();
    });
    connect(m_clearTranscript, &QAction::triggered, this, [rootRef] {
        if (rootRef)
            rootRef->session().clearTranscript();
    });
    // The mode actions listen to triggered, not toggled: setChecked in refresh emits toggled but
    // never triggered, so showing the stored mode does not write it back to the preferences.
    connect(m_compact, &QAction::triggered, this, [rootRef] {
        if (rootRef)
            rootRef->preferences().setCaptionMode(AppPreferences::CaptionMode::compact);
    });
    connect(m_expanded, &QAction::triggered, this, [rootRef] {
        if (rootRef)
            rootRef->preferences().setCaptionMode(AppPreferences::CaptionMode::expanded);
    });

    connect(&root.session(), &MeetingSessionController::stateChanged, this, &MeetingCommands::refresh);
    connect(&root.preferences(), &AppPreferences::captionModeChanged, this, &MeetingCommands::refresh);
    // The toggle and pause actions were created without text, so this first call gives them their
    // titles before any signal arrives.
    refresh();
}

MeetingCommands::~MeetingCommands()
{
    // Shared by every menu the entries were added to, so owned by none of them.
    delete m_captionsMode;
}

void MeetingCommands::addTo(QMenu* menu) const
{
    menu->addAction(m_toggleMeeting);
    menu->addAction(m_pauseResume);
    menu->addSeparator();
    menu->addAction(m_showHideCaptions);
    menu->addAction(m_copyLatestLine);
    menu->addAction(m_clearTranscript);
    menu->addSeparator();
    menu->addMenu(m_captionsMode);
}

// Depends on the given state alone. For example, paused gives an enabled "Resume Transcription",
// running an enabled "Pause Transcription", and starting a disabled "Pause Transcription" along
// with a disabled toggle entry.
MeetingCommands::Look MeetingCommands::Look::of(const MeetingSessionController::State& state)
{
    using Kind = MeetingSessionController::State::Kind;
    Look look;
    look.toggleTitle = state.isActive() ? QStringLiteral("Stop Meeting") : QStringLiteral("Start Meeting");
    look.toggleEnabled = state.kind != Kind::starting && state.kind != Kind::stopping;
    look.pauseTitle =
        state.kind == Kind::paused ? QStringLiteral("Resume Transcription") : QStringLiteral("Pause Transcription");
    look.pauseEnabled = state.kind == Kind::running || state.kind == Kind::paused;
    look.clearEnabled = !state.isActive();
    return look;
}

void MeetingCommands::refresh()
{
    if (!m_root)
        return;
    const Look look = Look::of(m_root->session().state());
    m_toggleMeeting->setText(look.toggleTitle);
    m_toggleMeeting->setEnabled(look.toggleEnabled);
    m_pauseResume->setText(look.pauseTitle);
    m_pauseResume->setEnabled(look.pauseEnabled);
    m_clearTranscript->setEnabled(look.clearEnabled);

    // Any mode other than compact is shown as expanded, so exactly one of the two entries ends up
    // checked.
    const bool compact = m_root->preferences().captionMode() == AppPreferences::CaptionMode::compact;
    m_compact->setChecked(compact);
    m_expanded->setChecked(!compact);
}
