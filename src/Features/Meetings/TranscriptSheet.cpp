#include "Features/Meetings/TranscriptSheet.h"

#include "Core/Utilities/DateText.h"
#include "Core/Utilities/DescribedError.h"
#include "Features/Meetings/MeetingHistoryText.h"
#include "Features/Projects/ViewStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
constexpr int lineIDRole = Qt::UserRole + 1;
}

TranscriptSheet::TranscriptSheet(Meeting meeting, MeetingRepository meetings, std::optional<Tab> initialTab,
                                 QWidget* parent)
    : QDialog(parent)
    , m_meeting(std::move(meeting))
    , m_meetings(std::move(meetings))
{
    setObjectName(QStringLiteral("transcriptSheet"));
    setWindowTitle(m_meeting.title);
    setMinimumSize(620, 420);
    resize(720, 560);

    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setPlaceholderText(QStringLiteral("Meeting title"));
    m_title->setToolTip(QStringLiteral("Click to rename"));
    m_title->setFrame(false);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    // Return and the loss of focus both end an edit.
    connect(m_title, &QLineEdit::editingFinished, this, &TranscriptSheet::saveTitle);

    m_error = ViewStyle::caption(QString(), this, QStringLiteral("red"));
    m_error->setObjectName(QStringLiteral("renameError"));
    m_error->hide();
    auto* started = ViewStyle::caption(
        DateText::abbreviatedDate(m_meeting.startedAt, DateText::Time::shortTime), this);
    started->setObjectName(QStringLiteral("startedAt"));

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(m_title);
    titles->addWidget(m_error);
    titles->addWidget(started);

    m_copy = new QPushButton(this);
    m_copy->setObjectName(QStringLiteral("copyAll"));
    connect(m_copy, &QPushButton::clicked, this, &TranscriptSheet::copyAll);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setObjectName(QStringLiteral("done"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, [this] { auto running = finish(); });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addLayout(titles, 1);
    header->addWidget(ViewStyle::languageBadge(m_meeting.language, this));
    header->addWidget(m_copy);
    header->addWidget(m_done);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("transcript"));
    m_list->setWordWrap(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSpacing(4);
    m_overlay = new QLabel(m_list);
    m_overlay->setObjectName(QStringLiteral("transcriptOverlay"));
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setForegroundRole(QPalette::PlaceholderText);

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(m_list);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    layout->addWidget(m_pages, 1);

    if (initialTab)
        m_tab = *initialTab;
    refreshCopyButton();
    refreshOverlay();
    auto running = start();
}

QCoro::Task<> TranscriptSheet::start()
{
    m_savedTitle = m_meeting.title;
    m_title->setText(m_meeting.title);
    co_await load();
}

QCoro::Task<> TranscriptSheet::load()
{
    QPointer<TranscriptSheet> self(this);
    std::vector<TranscriptSegment> segments;
    try {
        segments = co_await m_meetings.segments(m_meeting.id);
    } catch (const DescribedError&) {
        // Shown as a meeting without a stored transcript.
    }
    if (!self)
        co_return;
    m_lines = MeetingHistoryText::replay(segments);
    m_loading = false;
    showLines();
    refreshCopyButton();
    refreshOverlay();
    scrollToHighlight();
    emit loaded();
}

void TranscriptSheet::showLines()
{
    m_list->clear();
    const auto highlighted = highlightedLineID();
    for (const auto& line : m_lines) {
        QString text = QStringLiteral("[%1]").arg(DateText::clock(static_cast<qint64>(line.startTime)));
        if (const auto label = MeetingHistoryText::shownSpeakerLabel(line))
            text = *label + QStringLiteral("  ") + text;
        auto* item = new QListWidgetItem(text + QLatin1Char('\n') + line.text, m_list);
        item->setData(lineIDRole, line.id);
        if (highlighted && *highlighted == line.id)
            item->setBackground(ViewStyle::highlight());
    }
}

std::optional<QString> TranscriptSheet::highlightedLineID() const
{
    return MeetingHistoryText::highlightedLineID(m_lines, m_highlightMs);
}

void TranscriptSheet::showTranscriptAt(qint64 ms)
{
    m_highlightMs = ms;
    m_tab = Tab::transcript;
    m_pages->setCurrentWidget(m_list);
    if (!m_loading) {
        showLines();
        scrollToHighlight();
    }
}

void TranscriptSheet::scrollToHighlight()
{
    const auto id = highlightedLineID();
    if (!id)
        return;
    for (int row = 0; row < m_list->count(); ++row) {
        auto* item = m_list->item(row);
        if (item->data(lineIDRole).toString() == *id) {
            m_list->scrollToItem(item, QAbstractItemView::PositionAtCenter);
            return;
        }
    }
}

void TranscriptSheet::refreshCopyButton()
{
    m_copy->setText(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy All"));
    m_copy->setStyleSheet(m_copied ? QStringLiteral("color: green;") : QString());
    m_copy->setEnabled(!m_lines.empty());
}

void TranscriptSheet::refreshOverlay()
{
    if (m_loading)
        m_overlay->setText(QStringLiteral("Loading…"));
    else if (m_lines.empty())
        m_overlay->setText(QStringLiteral("No transcript is stored for this meeting."));
    m_overlay->setVisible(m_loading || m_lines.empty());
    m_overlay->resize(m_list->viewport()->size());
}

void TranscriptSheet::copyAll()
{
    QApplication::clipboard()->setText(MeetingHistoryText::copyAllText(m_lines));
    m_copied = true;
    refreshCopyButton();
    const int generation = ++m_copyGeneration;
    QTimer::singleShot(copiedDuration, this, [this, generation] {
        // A later "Copy All" restarts the time.
        if (generation != m_copyGeneration)
            return;
        m_copied = false;
        refreshCopyButton();
    });
}

QCoro::Task<bool> TranscriptSheet::commitTitle()
{
    const auto commit = MeetingHistoryText::commitTitle(m_title->text(), m_savedTitle, m_writingTitle);
    using Action = MeetingHistoryText::TitleCommit::Action;
    if (commit.action == Action::revert) {
        m_title->setText(commit.title);
        co_return true;
    }
    if (commit.action == Action::nothing) {
        if (!m_writingTitle)
            co_return true;
        // The same title is being written: its outcome is this commit's.
        const bool stored = co_await qCoro(this, &TranscriptSheet::titleWriteFinished);
        co_return stored;
    }
    QPointer<TranscriptSheet> self(this);
    const QString title = commit.title;
    const QString id = m_meeting.id;
    auto db = m_meetings.db;
    m_title->setText(title);
    m_writingTitle = title;
    std::optional<QString> failure;
    try {
        SQLValues bindings{title, id};
        co_await db->execute(QStringLiteral("UPDATE meetings SET title = ? WHERE id = ?"), std::move(bindings));
    } catch (const DescribedError& error) {
        failure = error.description();
    }
    if (!self)
        co_return !failure;
    m_writingTitle.reset();
    // The saved title moves only once the row holds it, so a failed write can be
    // tried again with the same text.
    if (failure) {
        m_renameError = QStringLiteral("Could not rename: ") + *failure;
        m_error->setText(*m_renameError);
        m_error->show();
        emit titleWriteFinished(false);
        co_return false;
    }
    m_savedTitle = title;
    m_renameError.reset();
    m_error->hide();
    emit renamed();
    emit titleWriteFinished(true);
    co_return true;
}

void TranscriptSheet::saveTitle()
{
    if (m_closing)
        return;
    auto running = commitTitle();
}

QCoro::Task<> TranscriptSheet::finish()
{
    QPointer<TranscriptSheet> self(this);
    const bool stored = co_await commitTitle();
    // A failed rename keeps the sheet open so its message is seen.
    if (self && stored)
        accept();
}

void TranscriptSheet::done(int result)
{
    // Closing in any other way (Escape, the window's close button) still stores
    // the title; that write may finish after the sheet is gone.
    if (result != QDialog::Accepted) {
        auto running = commitTitle();
    }
    m_closing = true;
    QDialog::done(result);
}
