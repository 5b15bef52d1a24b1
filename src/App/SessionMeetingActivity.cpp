/*
 * Adapts the environment's session controller to the interface the project pages use. Session
 * signals are passed on as two plain notices, state is read fresh from the session on each call,
 * and commands go straight to the environment, its session or its caption panel. Nothing is cached
 * here, and once the environment is gone reads return defaults and commands do nothing.
 */
#include "App/SessionMeetingActivity.h"

#include "App/AppEnvironment.h"
#include "UI/DesignSystem/DS.h"

SessionMeetingActivity::SessionMeetingActivity(AppEnvironment& root, QObject* parent)
    : MeetingActivity(parent)
    , m_root(&root)
{
    MeetingSessionController* session = &root.session();
    // Drops whatever arguments the session's signals carry: a listener learns only that something
    // changed and calls snapshot for the current values.
    const auto changed = [this] { emit MeetingActivity::changed(); };
    connect(session, &MeetingSessionController::stateChanged, this, changed);
    connect(session, &MeetingSessionController::projectIDChanged, this, changed);
    connect(session, &MeetingSessionController::meetingIDChanged, this, changed);
    connect(session, &MeetingSessionController::languageChanged, this, changed);
    // The status wording shows the lost audio too.
    connect(session, &MeetingSessionController::lostAudioSecondsChanged, this, changed);
    connect(session, &MeetingSessionController::meetingsVersionChanged, this,
            [this] { emit MeetingActivity::meetingsChanged(); });
}

MeetingActivity::Snapshot SessionMeetingActivity::snapshot() const
{
    if (!m_root)
        return {};
    const MeetingSessionController& session = m_root->session();
    Snapshot snapshot;
    snapshot.active = session.state().isActive();
    snapshot.stopping = session.state().kind == MeetingSessionController::State::Kind::stopping;
    snapshot.projectID = session.projectID();
    snapshot.meetingID = session.meetingID();
    // The wording is derived from both state and lost audio, so a change in either has to be
    // announced through changed.
    snapshot.status = DS::statusText(session.state(), session.lostAudioSeconds());
    return snapshot;
}

MeetingLanguage SessionMeetingActivity::language() const
{
    return m_root ? m_root->session().language() : MeetingLanguage::english;
}

void SessionMeetingActivity::setLanguage(MeetingLanguage language)
{
    if (m_root)
        m_root->session().setLanguage(language);
}

void SessionMeetingActivity::startMeeting(const Project& project, MeetingLanguage language)
{
    if (m_root)
        m_root->startMeeting(project, language);
}

void SessionMeetingActivity::stop()
{
    if (m_root)
        m_root->session().stop();
}

void SessionMeetingActivity::showCaptions()
{
    if (m_root)
        m_root->captionPanel().show();
}
