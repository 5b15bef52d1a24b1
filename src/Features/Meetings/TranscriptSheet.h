#pragma once

#include "Core/Models/Meeting.h"
#include "Core/Models/TranscriptLine.h"
#include "Features/Meetings/MeetingReview.h"
#include "Persistence/Repositories/MeetingRepository.h"

#include <QCoroTask>
#include <QDialog>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTabBar;
class MeetingSummaryView;

// The sheet in which the user reads one stored meeting: its title (editable),
// start and language, "Copy All", "Done", and two tabs: the meeting's summary
// with the review of its records, and the transcript rebuilt from the stored
// segments by the caption assembler. Renaming writes the meeting's title.
class TranscriptSheet : public QDialog {
    Q_OBJECT

public:
    enum class Tab { summary, transcript };

    // Without `initialTab` the sheet opens on Summary when the meeting has a stored
    // summary or one is being made, else on Transcript.
    TranscriptSheet(Meeting meeting, MeetingRepository meetings, std::optional<Tab> initialTab = {},
                    MeetingReview review = {}, QWidget* parent = nullptr);
    ~TranscriptSheet() override;

    const Meeting& meeting() const { return m_meeting; }
    const std::vector<TranscriptLine>& lines() const { return m_lines; }
    bool isLoading() const { return m_loading; }
    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    MeetingSummaryView* summaryView() const { return m_summary; }
    // Shows the Transcript tab and highlights (and centres, once loaded) the line
    // spoken at `ms` from the meeting start.
    void showTranscriptAt(qint64 ms);
    std::optional<QString> highlightedLineID() const;
    const std::optional<QString>& renameError() const { return m_renameError; }
    bool copied() const { return m_copied; }

    // Stores the edited title; resolves true when nothing failed.
    QCoro::Task<bool> commitTitle();
    // Copies the transcript as text to the clipboard.
    void copyAll();

    // How long the "Copied" label lasts.
    static constexpr std::chrono::milliseconds copiedDuration{1500};

signals:
    // After each successful title write.
    void renamed();
    void loaded();
    // The first tab is chosen (after the stored summary was looked up).
    void tabChosen();
    void titleWriteFinished(bool stored);

protected:
    void done(int result) override;

private:
    QCoro::Task<> start();
    QCoro::Task<> load();
    QCoro::Task<> finish();
    void saveTitle();
    void showLines();
    void refreshCopyButton();
    void refreshOverlay();
    void scrollToHighlight();

    Meeting m_meeting;
    MeetingRepository m_meetings;
    std::vector<TranscriptLine> m_lines;
    QString m_savedTitle;
    std::optional<QString> m_writingTitle;
    std::optional<QString> m_renameError;
    bool m_copied = false;
    bool m_loading = true;
    bool m_closing = false;
    Tab m_tab = Tab::transcript;
    std::optional<Tab> m_initialTab;
    MeetingReview m_review;
    std::optional<qint64> m_highlightMs;
    int m_copyGeneration = 0;

    QLineEdit* m_title;
    QLabel* m_error;
    QPushButton* m_copy;
    QPushButton* m_done;
    QTabBar* m_tabs;
    QStackedWidget* m_pages;
    MeetingSummaryView* m_summary;
    QListView* m_list;
    QLabel* m_overlay;
};
