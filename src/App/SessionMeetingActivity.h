#pragma once

#include "Features/Projects/MeetingActivity.h"

#include <QPointer>

class AppEnvironment;

// The project pages' view of the live meeting, over the composition root's session
// controller and caption panel: what the session publishes becomes a snapshot, and
// the pages' start, stop and "Show Captions" go to the root's own operations.
class SessionMeetingActivity : public MeetingActivity {
    Q_OBJECT

public:
    explicit SessionMeetingActivity(AppEnvironment& root, QObject* parent = nullptr);

    Snapshot snapshot() const override;
    MeetingLanguage language() const override;
    void setLanguage(MeetingLanguage language) override;
    // The root's start: the speech settings of the moment, the project's key
    // terms as given, the caption panel shown when the preference says so.
    void startMeeting(const Project& project, MeetingLanguage language) override;
    void stop() override;
    void showCaptions() override;

private:
    QPointer<AppEnvironment> m_root;
};
