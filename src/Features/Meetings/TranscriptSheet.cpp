#include "Features/Meetings/TranscriptSheet.h"

#include "Core/Utilities/DateText.h"
#include "Core/Utilities/DescribedError.h"
#include "Features/Decisions/MeetingSummaryView.h"
#include "Features/Meetings/MeetingHistoryText.h"
#include "Features/Projects/ViewStyle.h"
#include "UI/DesignSystem/LanguageBadge.h"
#include "UI/DesignSystem/PlainText.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

constexpr int lineIDRole = Qt::UserRole + 1;

// The transcript's rows, made a batch at a time as the list is scrolled to its
// end (or up to a line asked for), so a long meeting opens without the list
// laying out every line first.
class TranscriptLinesModel final : public QAbstractListModel {
public:
    static constexpr int batch = 200;

    explicit TranscriptLinesModel(QObject* parent)
        : QAbstractListModel(parent)
    {
    }

    // `lines` must stay until the next call.
    void setLines(const std::vector<TranscriptLine>* lines, std::optional<QString> highlighted)
    {
        beginResetModel();
        m_lines = lines;
        m_shown = std::min(batch, total());
        m_highlighted = std::move(highlighted);
        endResetModel();
    }

    void setHighlighted(std::optional<QString> highlighted)
    {
        const int before = rowOf(m_highlighted);
        m_highlighted = std::move(highlighted);
        for (const int row : {before, rowOf(m_highlighted)}) {
            if (row >= 0 && row < m_shown)
                emit dataChanged(index(row), index(row), {Qt::BackgroundRole});
        }
    }

    // The row of a line; -1 when there is none.
    int rowOf(const std::optional<QString>& id) const
    {
        if (!id || !m_lines)
            return -1;
        for (int row = 0; row < total(); ++row) {
            if ((*m_lines)[std::size_t(row)].id == *id)
                return row;
        }
        return -1;
    }

    // Makes the rows up to `row`.
    void fetchUpTo(int row)
    {
        const int last = std::min(row, total() - 1);
        if (last < m_shown)
            return;
        beginInsertRows({}, m_shown, last);
        m_shown = last + 1;
        endInsertRows();
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_shown; }
    bool canFetchMore(const QModelIndex& parent) const override { return !parent.isValid() && m_shown < total(); }
    void fetchMore(const QModelIndex& parent) override
    {
        if (!parent.isValid())
            fetchUpTo(m_shown + batch - 1);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_shown)
            return {};
        const TranscriptLine& line = (*m_lines)[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole: {
            QString text = QStringLiteral("[%1]").arg(DateText::clock(static_cast<qint64>(line.startTime)));
            if (const auto label = MeetingHistoryText::shownSpeakerLabel(line))
                text = *label + QStringLiteral("  ") + text;
            return QString(text + QLatin1Char('\n') + line.text);
        }
        case lineIDRole:
            return line.id;
        case Qt::BackgroundRole:
            if (m_highlighted && *m_highlighted == line.id)
                return ViewStyle::highlight();
            return {};
        default:
            return {};
        }
    }

private:
    int total() const { return m_lines ? int(m_lines->size()) : 0; }

    const std::vector<TranscriptLine>* m_lines = nullptr;
    int m_shown = 0;
    std::optional<QString> m_highlighted;
};

// Rows wrap their text and are measured for the width they are drawn at: the
// list's, less its spacing on both sides (a top-to-bottom list draws every row
// that wide). The list's own measure takes no width at all, so a line that only
// just needs another line was drawn in one, its end cut off.
class WrappedLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem measured = option;
        if (const auto* list = qobject_cast<const QListView*>(option.widget))
            measured.rect = QRect(0, 0, std::max(1, list->viewport()->width() - 2 * list->spacing()), 1);
        return QStyledItemDelegate::sizeHint(measured, index);
    }
};

TranscriptLinesModel* linesOf(QListView* list) { return static_cast<TranscriptLinesModel*>(list->model()); }

} // namespace

TranscriptSheet::TranscriptSheet(Meeting meeting, MeetingRepository meetings, std::optional<Tab> initialTab,
                                 MeetingReview review, QWidget* parent)
    : QDialog(parent)
    , m_meeting(std::move(meeting))
    , m_meetings(std::move(meetings))
    , m_initialTab(initialTab)
    , m_review(review)
{
    setObjectName(QStringLiteral("transcriptSheet"));
    setWindowTitle(PlainText::oneLine(m_meeting.title));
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
    auto* badge = new LanguageBadge(this);
    badge->setObjectName(QStringLiteral("languageBadge"));
    badge->setLanguage(m_meeting.language);
    header->addWidget(badge);
    header->addWidget(m_copy);
    header->addWidget(m_done);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("transcript"));
    m_list->setModel(new TranscriptLinesModel(m_list));
    m_list->setWordWrap(true);
    // The whole text, on as many lines as it needs, measured again when the width changes.
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setResizeMode(QListView::Adjust);
    // Rows are as tall as their text at the list's width: a scroll bar that came
    // and went would change every height under a line just scrolled to.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setItemDelegate(new WrappedLineDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSpacing(4);
    m_overlay = new QLabel(m_list);
    m_overlay->setObjectName(QStringLiteral("transcriptOverlay"));
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setForegroundRole(QPalette::PlaceholderText);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("sheetTabs"));
    m_tabs->addTab(QStringLiteral("Summary"));
    m_tabs->addTab(QStringLiteral("Transcript"));
    m_tabs->setFixedWidth(260);
    m_pages = new QStackedWidget(this);
    m_summary = new MeetingSummaryView(
        m_meeting, [this](qint64 ms) { showTranscriptAt(ms); }, m_review.intelligence, m_pages);
    m_pages->addWidget(m_summary);
    m_pages->addWidget(m_list);
    connect(m_tabs, &QTabBar::currentChanged, this,
            [this](int index) { setTab(index == 0 ? Tab::summary : Tab::transcript); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(0, 0, 0, 8);
    tabRow->addStretch(1);
    tabRow->addWidget(m_tabs);
    tabRow->addStretch(1);
    layout->addLayout(tabRow);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    layout->addWidget(m_pages, 1);

    setTab(initialTab.value_or(Tab::transcript));
    refreshCopyButton();
    refreshOverlay();
    auto running = start();
}

TranscriptSheet::~TranscriptSheet()
{
    // The children outlive this part of the sheet: the title field, losing its
    // focus as it goes, would otherwise call into a sheet already half gone.
    m_title->disconnect(this);
    m_tabs->disconnect(this);
}

QCoro::Task<> TranscriptSheet::start()
{
    QPointer<TranscriptSheet> self(this);
    m_savedTitle = m_meeting.title;
    m_title->setText(m_meeting.title);
    if (!m_initialTab && m_review.intelligence) {
        // Summary when there is a readable stored summary or one is being made;
        // a failed run alone does not count.
        const MeetingIntelligenceRepository repository = m_review.intelligence->repository();
        std::optional<MeetingIntelligenceRepository::StoredSummary> stored;
        try {
            stored = co_await repository.summary(m_meeting.id);
        } catch (const std::exception&) {
            // Treated as no summary.
        }
        if (!self)
            co_return;
        if (stored || (m_review.intelligence && m_review.intelligence->isRunning(m_meeting.id)))
            setTab(Tab::summary);
    }
    emit tabChosen();
    co_await load();
}

void TranscriptSheet::setTab(Tab tab)
{
    m_tab = tab;
    const int index = tab == Tab::summary ? 0 : 1;
    if (m_tabs->currentIndex() != index)
        m_tabs->setCurrentIndex(index);
    m_pages->setCurrentIndex(index);
    if (tab == Tab::transcript && !m_loading)
        scrollToHighlight();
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

void TranscriptSheet::showLines() { linesOf(m_list)->setLines(&m_lines, highlightedLineID()); }

std::optional<QString> TranscriptSheet::highlightedLineID() const
{
    return MeetingHistoryText::highlightedLineID(m_lines, m_highlightMs);
}

void TranscriptSheet::showTranscriptAt(qint64 ms)
{
    m_highlightMs = ms;
    if (!m_loading)
        linesOf(m_list)->setHighlighted(highlightedLineID());
    setTab(Tab::transcript);
}

void TranscriptSheet::scrollToHighlight()
{
    TranscriptLinesModel* model = linesOf(m_list);
    const int row = model->rowOf(highlightedLineID());
    if (row < 0)
        return;
    model->fetchUpTo(row);
    m_list->scrollTo(model->index(row), QAbstractItemView::PositionAtCenter);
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
