/*
 * Shows one project's meetings and keeps the list in step with storage, the recording session and
 * the meeting intelligence. Their signals start coroutines: reload reads the meetings and then the
 * review counts, showRows merges both into model rows, and showState switches between list, empty
 * text and error. Live and summarizing marks go straight to the model and need no read. Clicks and
 * menu actions carry a meeting id, not a row, because a reload may change the rows in between. The
 * widget can be destroyed during a wait, so the coroutines check a QPointer to it before they
 * touch members again.
 */
#include "Features/Meetings/ProjectMeetingsSection.h"

#include "Core/Utilities/DescribedError.h"
#include "Features/Meetings/MeetingListModel.h"
#include "Features/Meetings/MeetingRowDelegate.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "Features/Projects/MeetingActivity.h"
#include "Features/Projects/ViewStyle.h"
#include "UI/DesignSystem/PlainText.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTimer>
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
    auto* header = PlainText::label(QStringLiteral("Meetings"), this);
    header->setObjectName(QStringLiteral("meetingsHeader"));
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    m_empty = PlainText::label(QStringLiteral("No meetings yet. Transcripts are saved here automatically."), this);
    m_empty->setObjectName(QStringLiteral("noMeetings"));
    m_empty->setWordWrap(true);
    m_empty->setForegroundRole(QPalette::PlaceholderText);

    m_model = new MeetingListModel(this);
    m_delegate = new MeetingRowDelegate(*m_model, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("meetingList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Every row is as tall as the first and as wide as the list: the view never
    // measures a thousand rows, and no title widens them.
    m_list->setUniformItemSizes(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_errorLabel = ViewStyle::caption(QString(), this, QStringLiteral("red"));
    m_errorLabel->setObjectName(QStringLiteral("meetingsError"));
    m_errorLabel->hide();

    // While a meeting is summarized its row shows a turning spinner.
    m_spinner = new QTimer(this);
    // Each tick repaints only the summarized rows; the delegate reads the angle from the clock,
    // about 25 degrees further every 100 ms.
    m_spinner->setInterval(100);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        for (int row = 0; row < m_model->rowCount(); ++row)
            if (m_model->isSummarizing(row))
                m_list->update(m_model->index(row));
    });

    // The header and the empty text stay at the top; the list takes the rest.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(m_empty);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_errorLabel);
    layout->addStretch(0);

    auto idAt = [this](const QModelIndex& index) {
        return index.isValid() ? m_model->meeting(index.row()).id : QString();
    };
    connect(m_list, &QListView::clicked, this, [this, idAt](const QModelIndex& index) { openMeeting(idAt(index)); });
    connect(m_list, &QListView::activated, this, [this, idAt](const QModelIndex& index) { openMeeting(idAt(index)); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this, idAt](const QPoint& at) {
        const QString id = idAt(m_list->indexAt(at));
        if (id.isEmpty())
            return;
        QMenu* menu = contextMenu(id);
        menu->exec(m_list->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    if (activity) {
        connect(activity, &MeetingActivity::meetingsChanged, this, [this] { auto running = reload(); });
        connect(activity, &MeetingActivity::changed, this, &ProjectMeetingsSection::showLiveMeeting);
    }
    if (m_review.intelligence) {
        connect(m_review.intelligence, &MeetingIntelligenceStore::versionChanged, this,
                &ProjectMeetingsSection::intelligenceChanged);
        connect(m_review.intelligence, &MeetingIntelligenceStore::runsChanged, this, &ProjectMeetingsSection::showRuns);
    }
    if (m_review.summaryRequest)
        connect(m_review.summaryRequest, &SummaryRequest::changed, this, [this] { auto running = openRequestedSummary(); });
    // The marks are kept by id and need no rows, so they are set before the first list arrives and
    // the rows come up with them.
    showLiveMeeting();
    showRuns();
    showState();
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
    // Asks the session itself and not the model's mark, so the answer is current at the moment of
    // a delete.
    const auto session = m_activity->snapshot();
    return session.active && session.meetingID && *session.meetingID == meeting.id;
}

void ProjectMeetingsSection::showLiveMeeting()
{
    std::optional<QString> live;
    if (m_activity) {
        const auto session = m_activity->snapshot();
        if (session.active)
            live = session.meetingID;
    }
    m_model->setLiveMeeting(live);
}

void ProjectMeetingsSection::showRuns()
{
    QSet<QString> running;
    if (m_review.intelligence) {
        const auto& runs = m_review.intelligence->runs();
        for (auto run = runs.cbegin(); run != runs.cend(); ++run)
            if (run->isRunning())
                running.insert(run.key());
    }
    m_model->setSummarizing(running);
    if (m_model->anySummarizing())
        m_spinner->start();
    else
        m_spinner->stop();
}

QCoro::Task<> ProjectMeetingsSection::reload()
{
    QPointer<ProjectMeetingsSection> self(this);
    // Takes a number for this load and copies what the reads need, as the section may be gone or a
    // newer load begun when they finish. If load 2 starts while load 1 waits, load 1 comes back
    // with 1 against a counter of 2 and is dropped without a signal.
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
    // The counts are read only when the list came in, and their failure is not reported: the map
    // stays empty and the rows appear without badges.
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
    // Set for a failed load too, so isLoading ends; the rows from the last good load then stay up
    // with the error below them.
    m_shownGeneration = generation;
    if (failure) {
        m_error = failure;
    } else {
        m_meetings = std::move(*loaded);
        m_pending = std::move(pending);
        m_error.reset();
        showRows();
    }
    showState();
    // A request for a meeting that was not listed yet is answered once it is.
    openRequestedIfListed();
    emit reloaded();
}

void ProjectMeetingsSection::intelligenceChanged()
{
    // Counts alone are read when the store names changed records and nothing is loading. During a
    // load a whole reload starts instead: its newer generation drops the unfinished one, which may
    // have read its counts before this change.
    if (m_review.intelligence && !m_review.intelligence->changedRecords().isEmpty() && !isLoading())
        auto running = reloadReviewCounts();
    else
        auto running = reload();
}

// The store must be present on entry, which the caller checks. This read takes no generation
// number; m_countReads goes up before the wait and down after it, also when the read fails, and
// keeps isLoading true in between.
QCoro::Task<> ProjectMeetingsSection::reloadReviewCounts()
{
    QPointer<ProjectMeetingsSection> self(this);
    const MeetingIntelligenceRepository intelligence = m_review.intelligence->repository();
    ++m_countReads;
    QHash<QString, qint64> pending;
    try {
        pending = co_await intelligence.pendingCounts(m_projectID);
    } catch (const std::exception&) {
        // No review badges, as after a whole load.
    }
    if (!self)
        co_return;
    --m_countReads;
    m_pending = std::move(pending);
    showRows();
    emit reloaded();
}

void ProjectMeetingsSection::showRows()
{
    std::vector<MeetingListRow> rows;
    rows.reserve(m_meetings.size());
    // A meeting without an entry in m_pending gets 0, which shows no badge. All rows are handed
    // over; the model finds out which differ.
    for (const Meeting& meeting : m_meetings)
        rows.push_back({meeting, m_pending.value(meeting.id)});
    m_model->setRows(std::move(rows));
}

void ProjectMeetingsSection::showState()
{
    // Also true before the first load has finished, so the empty text shows until meetings arrive.
    // The error is independent of both and can stand below a full list.
    m_empty->setVisible(m_meetings.empty());
    m_list->setVisible(!m_meetings.empty());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

std::optional<Meeting> ProjectMeetingsSection::listed(const QString& meetingID) const
{
    // Returns a copy, so callers can keep the meeting while a reload replaces the rows.
    const int row = m_model->rowOf(meetingID);
    if (row < 0)
        return std::nullopt;
    return m_model->meeting(row);
}

QMenu* ProjectMeetingsSection::contextMenu(const QString& meetingID)
{
    // An id that is not listed gives a menu without actions. The caller deletes the menu; until
    // then it belongs to the section.
    auto* menu = new QMenu(this);
    const std::optional<Meeting> meeting = listed(meetingID);
    if (!meeting)
        return menu;
    // Each action finds the meeting by its id when it runs: a reload while the
    // menu is open may have moved its row or removed it.
    menu->addAction(QStringLiteral("Open Transcript"), this, [this, meetingID] { openMeeting(meetingID); });
    const bool summarizing = isSummarizing(meetingID);
    QAction* generate = menu->addAction(summarizing ? QStringLiteral("Summarizing…") : QStringLiteral("Generate Summary"),
                                        this, [this, meetingID] {
                                            if (m_review.intelligence)
                                                auto running = m_review.intelligence->generate(meetingID);
                                        });
    // Disabled without a store, during a run and for a meeting with no segments. The action checks
    // the store again, since it may be gone by the time it is chosen.
    generate->setEnabled(m_review.intelligence && !summarizing && meeting->segmentCount > 0);
    // Keeps the tab choice of the last sheet, as a rename after a summary request would expect.
    menu->addAction(QStringLiteral("Rename…"), this, [this, meetingID] {
        if (const auto current = listed(meetingID))
            present(*current);
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete Meeting…"), this,
                                      [this, meetingID] { confirmDeletion(meetingID); });
    // Fixed when the menu is built; confirmDeletion and deleteMeeting test again, as recording may
    // start later.
    remove->setEnabled(!isLive(*meeting));
    return menu;
}

void ProjectMeetingsSection::openMeeting(const QString& meetingID)
{
    const std::optional<Meeting> meeting = listed(meetingID);
    if (!meeting)
        return;
    // Clears the choice a summary request left behind, so the sheet is given no tab.
    m_openSummaryTab = false;
    present(*meeting);
}

QCoro::Task<> ProjectMeetingsSection::openRequestedSummary()
{
    if (!m_review.summaryRequest || !m_review.summaryRequest->meetingID())
        co_return;
    QPointer<ProjectMeetingsSection> self(this);
    if (m_meetings.empty())
        co_await reload(); // which answers the request when it finds the meeting
    // When the reload above listed the meeting, it has opened the sheet and cleared the request,
    // so this call finds none and does nothing.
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
    const std::optional<Meeting> meeting = listed(*requested);
    if (!meeting)
        return false; // another project's meeting, or one not listed yet: the request stays
    // Cleared before the sheet opens, so one request opens one sheet even when
    // openRequestedSummary runs again.
    m_review.summaryRequest->set(std::nullopt);
    m_openSummaryTab = true;
    present(*meeting);
    return true;
}

void ProjectMeetingsSection::present(const Meeting& meeting)
{
    // One sheet at a time. The old sheet's finished signal starts a reload, which leaves `meeting`
    // alone because the callers pass a copy.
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

void ProjectMeetingsSection::confirmDeletion(const QString& meetingID)
{
    const std::optional<Meeting> meeting = listed(meetingID);
    if (!meeting || isLive(*meeting))
        return;
    const QString title = QStringLiteral("Delete \u201C") + meeting->title + QStringLiteral("\u201D?");
    // The answer may come after the section is gone, so the callback holds a guarded pointer and
    // the id, not the meeting.
    const QPointer<ProjectMeetingsSection> self(this);
    m_confirm(this, title, QStringLiteral("The meeting and its transcript are permanently removed from this computer."),
              QStringLiteral("Delete Meeting"), [self, meetingID] {
                  if (self)
                      auto running = self->deleteMeeting(meetingID);
              });
}

QCoro::Task<> ProjectMeetingsSection::deleteMeeting(QString meetingID)
{
    // The meeting may have gone live while the question was open. An id that is no longer listed
    // passes, and the DELETE then acts on whatever is stored under it.
    if (const auto meeting = listed(meetingID); meeting && isLive(*meeting))
        co_return;
    QPointer<ProjectMeetingsSection> self(this);
    auto db = m_repository.db;
    std::optional<QString> failure;
    try {
        SQLValues bindings{meetingID};
        co_await db->execute(QStringLiteral("DELETE FROM meetings WHERE id = ?"), std::move(bindings));
    } catch (const DescribedError& error) {
        failure = error.description();
    }
    if (!self)
        co_return;
    // A failed delete leaves the rows as they are and shows the message; after a successful one
    // the reload takes the row out.
    if (failure) {
        m_error = failure;
        showState();
        co_return;
    }
    co_await reload();
}
