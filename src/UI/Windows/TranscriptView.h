#pragma once

#include "Core/Configuration/AppPreferences.h"
#include "Features/Transcription/MeetingSessionController.h"
#include "Transcription/TranscriptAssembler.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class TranscriptListModel;
class TranscriptListView;
class TranscriptRowDelegate;

// The live caption list of the caption panel: every line of the session's
// transcript (or the last `limit` in compact mode), the interim texts, and a
// placeholder that tells the session state while there is nothing to show. It
// keeps the newest text in sight: each change of the number of lines, of the last
// line's text or of either interim scrolls to the bottom, eased out over 0.15 s.
// A secondary click on a line offers the line actions and "Copy Line".
class TranscriptView : public QWidget {
    Q_OBJECT

public:
    // An action offered on a line (the assistant's "Explain" and "Suggest Reply").
    struct LineAction {
        QString title; // in the row's menu
        std::function<void(const TranscriptLine&)> run;
        QString buttonTitle = {}; // on the row while the pointer is over it; the title when empty
    };
    using LineActions = std::function<std::vector<LineAction>(const TranscriptLine&)>;

    explicit TranscriptView(std::optional<int> limit, bool showsSpeakerHeaders, QWidget* parent = nullptr);
    ~TranscriptView() override;

    // Follows a session's transcript and state, and the caption font size.
    void bind(MeetingSessionController& session, AppPreferences& preferences);

    // The parts `bind` connects, for a transcript of another source.
    void setTranscript(const TranscriptAssembler* transcript);
    void transcriptChanged(const MeetingSessionController::TranscriptUpdate& update);
    void setSessionState(const MeetingSessionController::State& state);
    void setFontSize(double points);

    void setLimit(std::optional<int> limit);
    void setShowsSpeakerHeaders(bool shows);
    void setSelectedLineID(const std::optional<QString>& id);
    void setLineActions(LineActions actions) { m_lineActions = std::move(actions); }

    // The placeholder for a session state.
    static QString placeholder(const MeetingSessionController::State& state);
    // The placeholder shown now; empty while rows are shown.
    QString shownPlaceholder() const;

    // The menu of a row's secondary click; none for a row that is not a line.
    std::unique_ptr<QMenu> rowMenu(int row);
    // The buttons over the top-trailing corner of the line under the pointer.
    QWidget* hoverActions() const { return m_hoverActions; }

    TranscriptListModel* model() const { return m_model; }
    TranscriptListView* list() const { return m_list; }
    TranscriptRowDelegate* delegate() const { return m_delegate; }
    // How often the view scrolled to the bottom for a change.
    int scrollCount() const { return m_scrolls; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The four values whose changes scroll to the bottom.
    struct ScrollMarks {
        qsizetype lineCount = 0;
        std::optional<QString> lastText;
        QString interim;
        QString myInterim;
        bool operator==(const ScrollMarks&) const = default;
    };
    ScrollMarks currentMarks() const;
    void afterChange();
    void placePlaceholder();
    // Shows the buttons of the row under the pointer over its top-trailing corner,
    // or hides them.
    void showHoverActions();
    void runHoverAction(const QString& title);

    TranscriptListModel* m_model;
    TranscriptRowDelegate* m_delegate;
    TranscriptListView* m_list;
    QLabel* m_placeholder;
    const TranscriptAssembler* m_transcript = nullptr;
    MeetingSessionController::State m_state;
    ScrollMarks m_marks;
    bool m_shownOnce = false;
    int m_scrolls = 0;
    LineActions m_lineActions;
    QWidget* m_hoverActions = nullptr;
    QStringList m_hoverTitles; // of the buttons in the group
};
