#include "Features/Meetings/ProjectMeetingsSection.h"

#include "Core/Utilities/DescribedError.h"
#include "Features/Meetings/MeetingHistoryText.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "Features/Projects/MeetingActivity.h"
#include "Features/Projects/ViewStyle.h"
#include "UI/DesignSystem/LanguageBadge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ProjectMeetingsSection::ProjectMeetingsSection(QString projectID, MeetingRepository meetings,
                                               MeetingActivity* activity, MeetingReview review, QWidget* parent)
    : QWidget(parent)
    , m_projectID(std::move(projectID))
    , m_repository(std::move(meetings))
    , m_activity(activity)
    , m_review(review)
{
    setObjectName(QStringLiteral("meetingsSection"));
    auto* header = new QLabel(QStringLiteral("Meetings"), this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    m_empty = new QLabel(QStringLiteral("No meetings yet. Transcripts are saved here automatically."), this);
    m_empty->setObjectName(QStringLiteral("noMeetings"));
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("meetingList"));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_errorLabel = ViewStyle::caption(QString(), this, QStringLiteral("red"));
    m_errorLabel->setObjectName(QStringLiteral("meetingsError"));
    m_errorLabel->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(m_empty);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_errorLabel);

    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { openMeeting(m_list->row(item)); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = m_list->row(m_list->itemAt(at));
        if (row < 0)
            return;
        QMenu* menu = contextMenu(row);
        menu->exec(m_list->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    if (activity) {
        connect(activity, &MeetingActivity::meetingsChanged, this, [this] { auto running = reload(); });
        connect(activity, &MeetingActivity::changed, this, &ProjectMeetingsSection::showRows);
    }
    if (m_review.intelligence) {
        connect(m_review.intelligence, &MeetingIntelligenceStore::versionChanged, this, [this] { auto running = reload(); });
        connect(m_review.intelligence, &MeetingIntelligenceStore::runsChanged, this, &ProjectMeetingsSection::showRows);
    }
    if (m_review.summaryRequest)
        connect(m_review.summaryRequest, &SummaryRequest::changed, this, [this] { auto running = openRequestedSummary(); });
    showRows();
    auto running = reload(); // answers a pending summary request once the list is in
}

bool ProjectMeetingsSection::isSummarizing(const QString& meetingID) const
{
    return m_review.intelligence && m_review.intelligence->isRunning(meetingID);
}

bool ProjectMeetingsSection::isLive(const Meeting& meeting) const
{
    if (!m_activity)
        return false;
    const auto session = m_activity->snapshot();
    return session.active && session.meetingID && *session.meetingID == meeting.id;
}

QCoro::Task<> ProjectMeetingsSection::reload()
{
    QPointer<ProjectMeetingsSection> self(this);
    const quint64 generation = ++m_loadGeneration;
    const auto repository = m_repository;
    const QString projectID = m_projectID;
    std::optional<std::vector<Meeting>> loaded;
    std::optional<QString> failure;
    try {
        loaded = co_await repository.list(projectID);
    } catch (const DescribedError& error) {
        failure = error.description();
    }
    QHash<QString, qint64> pending;
    if (self && loaded && m_review.intelligence) {
        const MeetingIntelligenceRepository intelligence = m_review.intelligence->repository();
        try {
            pending = co_await intelligence.pendingCounts(projectID);
        } catch (const std::exception&) {
            // No review badges.
        }
    }
    // A load started before a newer one never overwrites it.
    if (!self || generation != m_loadGeneration)
        co_return;
    if (failure) {
        m_error = failure;
    } else {
        m_meetings = std::move(*loaded);
        m_pending = std::move(pending);
        m_error.reset();
    }
    showRows();
    // A request for a meeting that was not listed yet is answered once it is.
    openRequestedIfListed();
    emit reloaded();
}

void ProjectMeetingsSection::showRows()
{
    // The list only hides the widgets of removed rows.
    for (int row = 0; row < m_list->count(); ++row)
        delete m_list->itemWidget(m_list->item(row));
    m_list->clear();
    for (const auto& meeting : m_meetings) {
        auto* item = new QListWidgetItem(m_list);
        auto* row = new QWidget;
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(meeting.title);
        title->setObjectName(QStringLiteral("meetingTitle"));
        texts->addWidget(title);
        auto* detail = ViewStyle::caption(MeetingHistoryText::rowDetail(meeting), row);
        detail->setObjectName(QStringLiteral("meetingDetail"));
        detail->setWordWrap(false);
        texts->addWidget(detail);
        auto* line = new QHBoxLayout(row);
        line->setSpacing(8);
        line->addLayout(texts, 1);
        if (isSummarizing(meeting.id)) {
            auto* progress = new QProgressBar(row);
            progress->setObjectName(QStringLiteral("summarizingBadge"));
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setFixedSize(40, 8);
            progress->setToolTip(QStringLiteral("Summarizing…"));
            line->addWidget(progress);
        } else if (const qint64 count = m_pending.value(meeting.id); count >= 1) {
            auto* badge = ViewStyle::caption(QStringLiteral("%1 to review").arg(count), row);
            badge->setObjectName(QStringLiteral("reviewBadge"));
            badge->setWordWrap(false);
            badge->setStyleSheet(QStringLiteral("background: rgba(255, 149, 0, 0.18); border-radius: 8px; padding: 1px 6px;"));
            badge->setToolTip(QStringLiteral("Decisions, requirements or action items waiting for your approval"));
            line->addWidget(badge);
        }
        if (isLive(meeting)) {
            auto* live = ViewStyle::caption(QStringLiteral("Live"), row, QStringLiteral("red"));
            live->setObjectName(QStringLiteral("liveBadge"));
            line->addWidget(live);
        } else if (meeting.status == Meeting::Status::interrupted) {
            auto* interrupted = ViewStyle::caption(QStringLiteral("Interrupted"), row, QStringLiteral("orange"));
            interrupted->setObjectName(QStringLiteral("interruptedBadge"));
            interrupted->setToolTip(QStringLiteral("The app stopped unexpectedly; everything up to that point was saved."));
            line->addWidget(interrupted);
        }
        auto* badge = new LanguageBadge(row);
        badge->setObjectName(QStringLiteral("languageBadge"));
        badge->setLanguage(meeting.language);
        line->addWidget(badge);
        line->addWidget(ViewStyle::caption(QStringLiteral("›"), row));
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
    m_empty->setVisible(m_meetings.empty());
    m_list->setVisible(!m_meetings.empty());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

QMenu* ProjectMeetingsSection::contextMenu(int row)
{
    auto* menu = new QMenu(this);
    if (row < 0 || row >= static_cast<int>(m_meetings.size()))
        return menu;
    const Meeting meeting = m_meetings[static_cast<size_t>(row)];
    menu->addAction(QStringLiteral("Open Transcript"), this, [this, row] { openMeeting(row); });
    const bool summarizing = isSummarizing(meeting.id);
    QAction* generate = menu->addAction(summarizing ? QStringLiteral("Summarizing…") : QStringLiteral("Generate Summary"),
                                        this, [this, id = meeting.id] {
                                            if (m_review.intelligence)
                                                auto running = m_review.intelligence->generate(id);
                                        });
    generate->setEnabled(m_review.intelligence && !summarizing && meeting.segmentCount > 0);
    // Keeps the tab choice of the last sheet, as a rename after a summary request would expect.
    menu->addAction(QStringLiteral("Rename…"), this, [this, meeting] { present(meeting); });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete Meeting…"), this,
                                      [this, meeting] { auto running = deleteMeeting(meeting); });
    remove->setEnabled(!isLive(meeting));
    return menu;
}

void ProjectMeetingsSection::openMeeting(int row)
{
    if (row < 0 || row >= static_cast<int>(m_meetings.size()))
        return;
    m_openSummaryTab = false;
    present(m_meetings[static_cast<size_t>(row)]);
}

QCoro::Task<> ProjectMeetingsSection::openRequestedSummary()
{
    if (!m_review.summaryRequest || !m_review.summaryRequest->meetingID())
        co_return;
    QPointer<ProjectMeetingsSection> self(this);
    if (m_meetings.empty())
        co_await reload(); // which answers the request when it finds the meeting
    if (self)
        openRequestedIfListed();
}

bool ProjectMeetingsSection::openRequestedIfListed()
{
    if (!m_review.summaryRequest)
        return false;
    const std::optional<QString> requested = m_review.summaryRequest->meetingID();
    if (!requested)
        return false;
    for (const Meeting& meeting : m_meetings) {
        if (meeting.id != *requested)
            continue;
        m_review.summaryRequest->set(std::nullopt);
        m_openSummaryTab = true;
        present(meeting);
        return true;
    }
    // Another project's meeting, or one not listed yet: the request stays.
    return false;
}

void ProjectMeetingsSection::present(const Meeting& meeting)
{
    if (m_sheet)
        m_sheet->close();
    const std::optional<TranscriptSheet::Tab> tab =
        m_openSummaryTab ? std::optional(TranscriptSheet::Tab::summary) : std::nullopt;
    auto* sheet = new TranscriptSheet(meeting, m_repository, tab, m_review, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &TranscriptSheet::renamed, this, [this] { auto running = reload(); });
    connect(sheet, &QDialog::finished, this, [this] { auto running = reload(); });
    m_sheet = sheet;
    sheet->show();
    emit sheetOpened(sheet);
}

QCoro::Task<> ProjectMeetingsSection::deleteMeeting(Meeting meeting)
{
    if (isLive(meeting))
        co_return;
    const QString title = QStringLiteral("Delete \u201C") + meeting.title + QStringLiteral("\u201D?");
    if (!m_confirm(this, title, QStringLiteral("The meeting and its transcript are permanently removed from this computer."),
                   QStringLiteral("Delete Meeting")))
        co_return;
    QPointer<ProjectMeetingsSection> self(this);
    auto db = m_repository.db;
    std::optional<QString> failure;
    try {
        SQLValues bindings{meeting.id};
        co_await db->execute(QStringLiteral("DELETE FROM meetings WHERE id = ?"), std::move(bindings));
    } catch (const DescribedError& error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    if (failure) {
        m_error = failure;
        showRows();
        co_return;
    }
    co_await reload();
}

bool ProjectMeetingsSection::confirmWithDialog(QWidget* parent, const QString& title, const QString& message,
                                               const QString& action)
{
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Cancel, parent);
    box.setInformativeText(message);
    QPushButton* destructive = box.addButton(action, QMessageBox::DestructiveRole);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == destructive;
}
