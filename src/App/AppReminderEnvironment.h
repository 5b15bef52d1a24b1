#pragma once

#include "Features/Transcription/MeetingSessionController.h"
#include "UI/Windows/ReminderEnvironment.h"

#include <QPointer>

#include <functional>

class AppEnvironment;
class CaptionPanelController;

// The meeting reminder's view of the composition root: its preferences, projects,
// session, the caption panel (through `captions`, none while the root has no
// caption panel controller) and the diagnostics log.
class AppReminderEnvironment : public ReminderEnvironment {
    Q_OBJECT

public:
    AppReminderEnvironment(AppEnvironment& root, std::function<CaptionPanelController*()> captions,
                           QObject* parent = nullptr);

    AppPreferences& preferences() override;
    ProjectStore& projects() override;
    bool isMeetingRunning() const override;
    void startMeeting(std::optional<Project> project, MeetingLanguage language,
                      std::optional<QString> title) override;
    void stopMeeting() override;
    QWidget* captionPanel() override;
    void showCaptionPanel() override;
    void log(const QString& message) override;

private:
    AppEnvironment& m_root;
    std::function<CaptionPanelController*()> m_captions;
    MeetingSessionController::State m_lastState;
};
