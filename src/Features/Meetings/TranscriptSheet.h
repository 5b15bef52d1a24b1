#pragma once

#include "Core/Models/Meeting.h"
#include "Core/Models/TranscriptLine.h"
#include "Persistence/Repositories/MeetingRepository.h"

#include <QCoroTask>
#include <QDialog>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

// The sheet in which the user reads one stored meeting: its title (editable),
// start and language, "Copy All", "Done", and the transcript rebuilt from the
// stored segments by the caption assembler. Renaming writes the meeting's title.
class TranscriptSheet : public QDialog {
    Q_OBJECT

public:
    enum class Tab { transcript };

    TranscriptSheet(Meeting meeting, MeetingRepository meetings, std::optional<Tab> initialTab = {},
                    QWidget* parent = nullptr);

    const Meeting& meeting() const { return m_meeting; }
    const std::vector<TranscriptLine>& lines() const { return m_lines; }
    bool isLoading() const { return m_loading; }
    Tab tab() const { return m_tab; }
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
    std::optional<qint64> m_highlightMs;
    int m_copyGeneration = 0;

    QLineEdit* m_title;
    QLabel* m_error;
    QPushButton* m_copy;
    QPushButton* m_done;
    QStackedWidget* m_pages;
    QListWidget* m_list;
    QLabel* m_overlay;
};
