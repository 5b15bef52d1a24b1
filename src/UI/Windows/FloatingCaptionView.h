#pragma once

#include "Core/Configuration/AppPreferences.h"
#include "Core/Configuration/KeyShortcut.h"
#include "Core/Models/Project.h"
#include "Features/Transcription/MeetingSessionController.h"
#include "UI/Windows/CaptionEnvironment.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ErrorBanner;
class LanguageBadge;
class LevelMeter;
class MicrophoneIndicator;
class QButtonGroup;
class QFrame;
class QLabel;
class QSplitter;
class QToolButton;
class StatusBadge;
class TranscriptView;

// The content of the caption panel: a header with the project menu, the language
// picker, the audio levels, the status badges and the meeting controls; the
// transcript (alone, or beside the assistant column while a line is selected in
// expanded mode); and a banner for a failure or a persistence warning. Everything
// it shows is decided by `look` from a snapshot of the observed objects, so the
// rules are tested without a meeting; `bind` keeps the snapshot current.
class FloatingCaptionView : public QWidget {
    Q_OBJECT

public:
    using State = MeetingSessionController::State;
    using CaptionMode = AppPreferences::CaptionMode;

    // The observed values the view is drawn from.
    struct Inputs {
        State state;
        MeetingLanguage language = MeetingLanguage::english;
        float audioLevel = 0;
        MeetingSessionController::MicrophoneStatus microphone;
        float microphoneLevel = 0;
        double lostAudioSeconds = 0;
        std::optional<QString> persistenceWarning;
        CaptionMode mode = CaptionMode::expanded;
        int compactLineCount = 3;
        KeyShortcut pauseShortcut;
        std::optional<Project> activeProject;
        std::vector<Project> projects;
        bool lineSelected = false; // the assistant holds a line
    };

    struct ProjectItem {
        QString id;
        QString name;
        bool operator==(const ProjectItem&) const = default;
    };

    // What the view shows for some inputs.
    struct Look {
        bool meetingInProgress = false;
        QString projectLabel;
        std::vector<ProjectItem> projectItems;
        bool projectMenuEnabled = true;
        QString projectMenuTooltip;
        bool languagePickerShown = true;
        bool languagePickerEnabled = true;
        bool audioMeterShown = true;
        bool microphoneCompact = false;
        bool pauseShown = false;
        QString pauseSymbol;
        QString pauseTooltip;
        QString startSymbol;
        bool startIsRed = false;
        bool startEnabled = true;
        QString startTooltip;
        QString modeSymbol;
        QString modeTooltip;
        std::optional<int> transcriptLimit; // compact: the last lines only
        bool speakerHeaders = true;
        bool assistantColumnShown = false;
        std::optional<QString> banner;
    };
    static Look look(const Inputs& inputs);

    // What the controls do; `bind` connects them to the environment.
    struct Actions {
        std::function<void()> toggleMeeting;
        std::function<void()> pause;
        std::function<void()> resume;
        std::function<void(MeetingLanguage)> setLanguage;
        std::function<void(const QString& projectID)> selectProject;
        std::function<void(CaptionMode)> setMode;
    };

    explicit FloatingCaptionView(QWidget* parent = nullptr);
    ~FloatingCaptionView() override;

    // Reads the environment's objects and follows their changes.
    void bind(CaptionEnvironment environment);
    // Draws these inputs (what `bind` does on every change).
    void present(const Inputs& inputs);
    void setActions(Actions actions) { m_actions = std::move(actions); }
    const Inputs& inputs() const { return m_inputs; }

    // The assistant column, shown beside the transcript while a line is selected
    // in expanded mode; the view takes ownership.
    void setAssistantColumn(QWidget* column);
    void setLineSelected(bool selected);

    TranscriptView* transcript() const { return m_transcript; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Gives the assistant column its ideal width beside the transcript.
    void fitColumn();
    Inputs readEnvironment() const;
    void refresh();
    void buildHeader();
    void applyLook(const Look& look);

    CaptionEnvironment m_environment;
    Inputs m_inputs;
    Actions m_actions;

    QWidget* m_header = nullptr;
    QToolButton* m_projectMenu = nullptr;
    QWidget* m_languagePicker = nullptr;
    QButtonGroup* m_languages = nullptr;
    QWidget* m_audioMeter = nullptr;
    LevelMeter* m_audioLevel = nullptr;
    MicrophoneIndicator* m_microphone = nullptr;
    StatusBadge* m_status = nullptr;
    LanguageBadge* m_language = nullptr;
    QToolButton* m_pause = nullptr;
    QToolButton* m_start = nullptr;
    QToolButton* m_mode = nullptr;
    QSplitter* m_split = nullptr;
    TranscriptView* m_transcript = nullptr;
    QWidget* m_assistantColumn = nullptr;
    bool m_columnDragged = false; // the user moved the divider since the column was shown
    ErrorBanner* m_banner = nullptr;
    std::vector<ProjectItem> m_shownProjectItems;
};
