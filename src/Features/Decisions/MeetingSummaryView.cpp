/*
 * Builds and updates the page of one meeting's summary: a status header, the summary's blocks, the
 * records to review, and an empty state. The constructor makes the fixed widgets once; load then
 * reads the summary and records, and showSummary and showState bring them to the screen. Later
 * changes arrive as signals of the store: a raised version leads to a whole load or to a re-read
 * of the named records, while a changed run only updates what is visible. The buttons start work
 * in the store and leave the page to those signals. Two generation counters tell whether a whole
 * load is still under way.
 */
#include "Features/Decisions/MeetingSummaryView.h"

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Decisions/RecordReviewText.h"
#include "Features/Decisions/RecordGroups.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Outside text on the page. A word longer than the line (a file name, a path)
// must not widen the page past its view: every other text would then be laid
// out, and cut, beyond the visible edge. Such a word is cut at the edge itself.
QLabel* outsideText(const QString& text, QWidget* parent, const QFont& font = QFont(),
                    PlainText::Tone tone = PlainText::Tone::primary)
{
    auto* label = PlainText::paragraph(text, parent, font, tone);
    // An explicit minimum replaces the label's own, which is as wide as its longest word. It is 1
    // because Qt takes 0 to mean that no minimum was set.
    label->setMinimumWidth(1);
    return label;
}

// A block of the summary: its title in small capitals above the content.
QWidget* block(const QString& title, QWidget* parent, const std::function<void(QWidget*, QVBoxLayout*)>& fill)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("summaryBlock"));
    // Keeps the title as written, while the heading shows it in capitals: "Next steps" appears as
    // "NEXT STEPS".
    box->setProperty("title", title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QFont font = DS::Font::smallCaption();
    font.setWeight(QFont::DemiBold);
    auto* heading = PlainText::paragraph(title.toUpper(), box, font, PlainText::Tone::secondary);
    heading->setObjectName(QStringLiteral("blockTitle"));
    layout->addWidget(heading);
    // Called before this function returns and not kept, which is why the callers' lambdas may
    // capture local variables by reference.
    fill(box, layout);
    return box;
}

void bullets(const QStringList& items, QWidget* box, QVBoxLayout* layout)
{
    for (const QString& item : items) {
        auto* row = new QHBoxLayout;
        // Aligned to the top so that the bullet stays beside the first line when the text wraps.
        row->addWidget(PlainText::label(QStringLiteral("•"), box), 0, Qt::AlignTop);
        auto* text = outsideText(item, box);
        text->setObjectName(QStringLiteral("bullet"));
        row->addWidget(text, 1);
        layout->addLayout(row);
    }
}

} // namespace

MeetingSummaryView::MeetingSummaryView(Meeting meeting, std::function<void(qint64)> onShowTranscript,
                                       MeetingIntelligenceStore* intelligence, QWidget* parent)
    : QWidget(parent)
    , m_meeting(std::move(meeting))
    , m_onShowTranscript(std::move(onShowTranscript))
    , m_intelligence(intelligence)
{
    using PlainText::Tone;
    setObjectName(QStringLiteral("summaryView"));

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    // A range from 0 to 0 makes a busy bar without a percentage: the run state says that a run is
    // going, not how far it is.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(60);
    m_statusIcon = PlainText::label(QString(), this);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_statusIcon->setProperty("symbol", QStringLiteral("exclamationmark.triangle"));
    m_statusIcon->setPixmap(
        Icons::icon(QStringLiteral("exclamationmark.triangle"), DS::Colour::orange()).pixmap(16, 16));
    // A failure text is the service's or the database's message: shown literally.
    m_status = outsideText(QString(), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_copy = new QPushButton(QStringLiteral("Copy Summary"), this);
    m_copy->setObjectName(QStringLiteral("copySummary"));
    connect(m_copy, &QPushButton::clicked, this, &MeetingSummaryView::copySummary);
    m_regenerate = new QPushButton(QStringLiteral("Regenerate"), this);
    m_regenerate->setObjectName(QStringLiteral("regenerate"));
    m_regenerate->setToolTip(
        QStringLiteral("Rewrites the summary and unreviewed items. Items you approved or rejected are kept."));
    connect(m_regenerate, &QPushButton::clicked, this, &MeetingSummaryView::generate);
    auto* header = new QHBoxLayout;
    header->setSpacing(DS::Spacing::s);
    header->addWidget(m_progress);
    header->addWidget(m_statusIcon, 0, Qt::AlignTop);
    header->addWidget(m_status, 1);
    header->addWidget(m_copy);
    header->addWidget(m_regenerate);

    // The summary's blocks, made again only when the summary changes.
    m_blocks = new QWidget(this);
    auto* blocks = new QVBoxLayout(m_blocks);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(DS::Spacing::m);

    // The review of the records.
    m_review = new QWidget(this);
    m_review->setObjectName(QStringLiteral("review"));
    auto* review = new QVBoxLayout(m_review);
    review->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(m_review);
    divider->setFrameShape(QFrame::HLine);
    review->addWidget(divider);
    auto* reviewHeader = new QHBoxLayout;
    auto* toReview = PlainText::label(QStringLiteral("To review"), m_review);
    QFont headline = toReview->font();
    headline.setBold(true);
    toReview->setFont(headline);
    m_waiting = PlainText::paragraph(QString(), m_review, DS::Font::caption(), Tone::secondary);
    m_waiting->setObjectName(QStringLiteral("waiting"));
    // Keeps the count on one line beside the "To review" heading; the stretch after it takes up
    // the free width.
    m_waiting->setWordWrap(false);
    m_approveAll = new QPushButton(QStringLiteral("Approve All"), m_review);
    m_approveAll->setObjectName(QStringLiteral("approveAll"));
    connect(m_approveAll, &QPushButton::clicked, this, &MeetingSummaryView::approveAll);
    reviewHeader->addWidget(toReview);
    reviewHeader->addWidget(m_waiting);
    reviewHeader->addStretch(1);
    reviewHeader->addWidget(m_approveAll);
    review->addLayout(reviewHeader);
    review->addWidget(PlainText::paragraph(
        QStringLiteral("Only approved items become project knowledge that the assistant can rely on."), m_review,
        DS::Font::caption(), Tone::secondary));
    m_noRecords = PlainText::paragraph(QStringLiteral("No decisions, requirements or action items were found."),
                                       m_review, QFont(), Tone::secondary);
    m_noRecords->setObjectName(QStringLiteral("noRecords"));
    review->addWidget(m_noRecords);
    // The lambda holds its own copy of the callback and so does not reach back into this view.
    // Without a callback the groups receive an empty function.
    const auto show = m_onShowTranscript;
    m_groups = new RecordGroups(false, show ? RecordGroups::ShowSource([show](qint64 ms) { show(ms); }) : nullptr,
                                m_intelligence, m_review);
    review->addWidget(m_groups);

    // The empty state. The explanation wraps in the full width of its row (at
    // most 380 points): a label aligned inside a layout would keep the width of
    // its size hint, and the lines its height was measured for would not fit.
    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 40, 0, 0);
    empty->setSpacing(DS::Spacing::s);
    auto* symbol = PlainText::label(QString(), m_empty);
    symbol->setObjectName(QStringLiteral("emptySymbol"));
    symbol->setProperty("symbol", QStringLiteral("text.badge.checkmark"));
    symbol->setPixmap(Icons::icon(QStringLiteral("text.badge.checkmark"), DS::Colour::secondary(palette()), 32)
                          .pixmap(32, 32));
    auto* title = PlainText::label(QStringLiteral("No summary yet"), m_empty);
    title->setObjectName(QStringLiteral("noSummary"));
    title->setFont(headline);
    auto* explanation = PlainText::paragraph(QStringLiteral("Creates an overview plus draft decisions, requirements "
                                                            "and action items for you to review. The transcript is "
                                                            "sent to OpenAI."),
                                             m_empty, DS::Font::callout(), Tone::secondary);
    explanation->setObjectName(QStringLiteral("emptyExplanation"));
    explanation->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    explanation->setMaximumWidth(380);
    explanation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* explanationRow = new QHBoxLayout;
    // The stretches of 1 on both sides count for little against 1000, so the text takes nearly the
    // whole row until it reaches its maximum width. Beyond that the spare width is split evenly,
    // which centres it.
    explanationRow->addStretch(1);
    explanationRow->addWidget(explanation, 1000);
    explanationRow->addStretch(1);
    m_generate = new QPushButton(QStringLiteral("Generate Summary"), m_empty);
    m_generate->setObjectName(QStringLiteral("generateSummary"));
    m_generate->setDefault(true);
    connect(m_generate, &QPushButton::clicked, this, &MeetingSummaryView::generate);
    empty->addWidget(symbol, 0, Qt::AlignHCenter);
    empty->addWidget(title, 0, Qt::AlignHCenter);
    empty->addLayout(explanationRow);
    empty->addWidget(m_generate, 0, Qt::AlignHCenter);

    // Has no parent yet; the scroll area takes ownership in setWidget below.
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(DS::Spacing::m, DS::Spacing::m, DS::Spacing::m, DS::Spacing::m);
    stack->setSpacing(DS::Spacing::m);
    stack->addLayout(header);
    // The parts were created as children of the view itself. They move into the scrolled content,
    // stacked in this order, and showState decides which of them are visible.
    for (QWidget* part : {m_blocks, m_review, m_empty}) {
        part->setParent(content);
        stack->addWidget(part);
    }
    stack->addStretch(1);
    auto* scroll = new QScrollArea(this);
    // Lets the content follow the width of the view, so paragraphs wrap to it instead of keeping a
    // width of their own.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    if (m_intelligence) {
        // Connected before the first load begins, so a change made while that load waits still
        // reaches storeChanged.
        connect(m_intelligence, &MeetingIntelligenceStore::versionChanged, this, &MeetingSummaryView::storeChanged);
        connect(m_intelligence, &MeetingIntelligenceStore::runsChanged, this, &MeetingSummaryView::showState);
    }
    // Sets the visibility of every part before load has an answer. Without a store, load has
    // nothing to wait for and goes straight to the page without a summary.
    showState();
    // The coroutine starts at once and goes on after this task object is gone; load itself checks
    // whether the view still exists.
    auto running = load();
}

void MeetingSummaryView::storeChanged()
{
    // Must be read during the signal, because the next raise replaces the list. Without a store
    // the list is empty and a whole load follows.
    const QStringList changed = m_intelligence ? m_intelligence->changedRecords() : QStringList();
    // A run, a refresh, or a change while a whole load runs: everything again.
    if (changed.isEmpty() || m_shownGeneration != m_loadGeneration) {
        auto running = load();
        return;
    }
    // Reached only with at least one id and no whole load under way, so the records in memory are
    // complete and can be patched one by one.
    auto running = reloadRecords(changed);
}

// Needs a store: m_intelligence is used without a test, which holds because storeChanged finds ids
// only when there is one.
QCoro::Task<> MeetingSummaryView::reloadRecords(QStringList ids)
{
    const QPointer<MeetingSummaryView> self(this);
    // Raised before the wait and lowered after it, so it holds the number of re-reads still
    // waiting.
    ++m_recordReads;
    auto reading = m_intelligence->rereadRecords(ids);
    const std::optional<std::vector<MeetingRecord>> changed = co_await std::move(reading);
    if (!self)
        co_return;
    --m_recordReads;
    // A whole load under way may have read the records before this change: one
    // more, which sees it.
    bool whole = !changed || m_shownGeneration != m_loadGeneration;
    for (const QString& id : ids) {
        if (whole)
            break;
        const auto found = std::find_if(changed->begin(), changed->end(),
                                        [&](const MeetingRecord& record) { return record.id == id; });
        // The store serves all meetings, so an id may belong to another one. Such a record is
        // neither ours nor in the list, and the loop passes over it. A listed record that can no
        // longer be found, or now belongs elsewhere, is taken out.
        const bool ours = found != changed->end() && found->meetingID == m_meeting.id;
        const auto shown = std::find_if(m_records.begin(), m_records.end(),
                                        [&](const MeetingRecord& record) { return record.id == id; });
        if (shown != m_records.end() && ours)
            *shown = *found; // a review never moves a record in the list
        else if (shown != m_records.end())
            m_records.erase(shown);
        else if (ours)
            whole = true; // a new record: its place is the repository's to say
    }
    if (whole) {
        // The loop may already have changed part of the list; that does no harm, as the load
        // replaces it completely.
        co_await load();
        co_return;
    }
    // The summary is left alone, since a change that names records does not touch it.
    m_groups->setRecords(m_records);
    showState();
    emit loaded();
}

QCoro::Task<> MeetingSummaryView::load()
{
    const QPointer<MeetingSummaryView> self(this);
    // Each load takes the next number. If load 1 is waiting when load 2 starts, the counter stands
    // at 2; load 1 wakes, finds that 1 is not 2 and stops without touching the page.
    const quint64 generation = ++m_loadGeneration;
    std::optional<MeetingIntelligenceRepository::StoredSummary> stored;
    std::vector<MeetingRecord> records;
    if (m_intelligence) {
        // The repository and the meeting id are copied into the coroutine, so both readings work
        // without the view's members.
        const MeetingIntelligenceRepository repository = m_intelligence->repository();
        const QString meetingID = m_meeting.id;
        try {
            stored = co_await repository.summary(meetingID);
        } catch (const std::exception&) {
            // Treated as no stored summary.
        }
        // Also tested between the two readings, which spares an outdated load the second one.
        if (!self || generation != m_loadGeneration)
            co_return;
        try {
            records = co_await repository.records(meetingID);
        } catch (const std::exception&) {
            // Treated as none.
        }
    }
    // A load begun before a newer one never overwrites it.
    if (!self || generation != m_loadGeneration)
        co_return;
    // From here the two counters are equal, which is how storeChanged and reloadRecords know that
    // no whole load is pending.
    m_shownGeneration = generation;
    // A missing summary clears the old one and its date, so nothing outdated stays on the page.
    m_summary = stored ? std::optional(stored->summary) : std::nullopt;
    m_generatedAt = stored ? stored->generatedAt : std::nullopt;
    m_records = std::move(records);
    // Allows showState to show the empty state; before this, "No summary yet" would be a claim
    // made ahead of the answer.
    m_loaded = true;
    showSummary();
    m_groups->setRecords(m_records);
    showState();
    emit loaded();
}

void MeetingSummaryView::showSummary()
{
    // Loads also run when only records changed or a run failed. Comparing first keeps the existing
    // blocks, and with them their widgets, when the summary is the same.
    if (m_summary == m_shownSummary)
        return;
    m_shownSummary = m_summary;
    auto* layout = static_cast<QVBoxLayout*>(m_blocks->layout());
    // takeAt only detaches an item, so both the item and its widget have to be deleted here; the
    // labels inside a block go with it. The loop ends when the layout is empty and takeAt returns
    // null.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The blocks are already removed at this point, so a summary that disappeared leaves none
    // behind.
    if (!m_summary)
        return;
    // The model's words: every text is shown literally.
    const MeetingSummary& summary = *m_summary;
    // The overview gets its block even when its text is empty; the blocks after it are added only
    // when they have content.
    layout->addWidget(block(QStringLiteral("Overview"), m_blocks, [&](QWidget* box, QVBoxLayout* blockLayout) {
        auto* overview = outsideText(summary.overview, box);
        overview->setObjectName(QStringLiteral("overview"));
        blockLayout->addWidget(overview);
        if (!summary.overviewBangla.isEmpty()) {
            auto* bangla = outsideText(summary.overviewBangla, box, QFont(), PlainText::Tone::secondary);
            bangla->setObjectName(QStringLiteral("overviewBangla"));
            blockLayout->addWidget(bangla);
        }
    }));
    if (!summary.topics.isEmpty())
        layout->addWidget(block(QStringLiteral("Topics"), m_blocks, [&](QWidget* box, QVBoxLayout* blockLayout) {
            // Topics share one wrapping line: "Budget" and "Hiring" become "Budget · Hiring".
            auto* topics = outsideText(summary.topics.join(QStringLiteral(" · ")), box);
            topics->setObjectName(QStringLiteral("topics"));
            blockLayout->addWidget(topics);
        }));
    if (!summary.importantStatements.empty()) {
        // Only the text of each statement is shown, gathered into the plain list that bullets
        // takes.
        QStringList statements;
        for (const auto& statement : summary.importantStatements)
            statements << statement.text;
        layout->addWidget(block(QStringLiteral("Important statements"), m_blocks,
                                [&](QWidget* box, QVBoxLayout* blockLayout) { bullets(statements, box, blockLayout); }));
    }
    if (!summary.unresolvedQuestions.isEmpty())
        layout->addWidget(block(QStringLiteral("Unresolved questions"), m_blocks,
                                [&](QWidget* box, QVBoxLayout* blockLayout) {
                                    bullets(summary.unresolvedQuestions, box, blockLayout);
                                }));
    if (!summary.nextSteps.isEmpty())
        layout->addWidget(block(QStringLiteral("Next steps"), m_blocks, [&](QWidget* box, QVBoxLayout* blockLayout) {
            bullets(summary.nextSteps, box, blockLayout);
        }));
}

// Works everything out anew from the store's run state and the loaded data, so it can be called
// after any signal or load, in any order, and as often as needed.
void MeetingSummaryView::showState()
{
    using PlainText::Tone;
    const std::optional<MeetingIntelligenceStore::RunState> run =
        m_intelligence ? m_intelligence->run(m_meeting.id) : std::nullopt;
    const bool running = run && run->isRunning();

    // Header
    m_progress->setVisible(running);
    // A run entry is either running or failed, so one that is not running is a failure. Its
    // message takes precedence over the draft line of an older summary, which stays visible below.
    const bool failed = run && !running;
    m_statusIcon->setVisible(failed);
    if (running) {
        PlainText::show(m_status, QStringLiteral("Summarizing the meeting…"));
        // One label serves all cases, so each that shows text sets the font again; otherwise the
        // small caption font of the draft line would remain.
        m_status->setFont(font());
        PlainText::setTone(m_status, Tone::secondary);
    } else if (failed) {
        PlainText::show(m_status, run->message);
        m_status->setFont(font());
        QPalette orange = m_status->palette();
        orange.setColor(QPalette::WindowText, DS::Colour::orange());
        m_status->setPalette(orange);
    } else if (m_generatedAt) {
        PlainText::show(m_status, RecordReviewText::draftLine(*m_generatedAt));
        m_status->setFont(DS::Font::caption());
        PlainText::setTone(m_status, Tone::secondary);
    } else {
        m_status->clear();
    }
    m_status->setVisible(!m_status->text().isEmpty());
    m_copy->setVisible(m_summary.has_value());
    m_regenerate->setVisible(m_summary.has_value());
    // An existing summary stays readable during a new run, but a second run cannot be started from
    // here.
    m_regenerate->setEnabled(!running);

    // Body
    m_blocks->setVisible(m_summary.has_value());
    m_review->setVisible(m_summary.has_value());
    // Shown only when a load has found no summary and no run is going. During a first run the
    // header alone reports what happens.
    m_empty->setVisible(!m_summary && m_loaded && !running);
    // Uses the count in the meeting given to the constructor. With 0 segments a run could only end
    // in the store's empty-transcript error.
    m_generate->setEnabled(m_meeting.segmentCount > 0);
    const auto pending = RecordReviewText::pendingRecords(m_records);
    m_waiting->setText(RecordReviewText::waitingText(static_cast<qsizetype>(pending.size())));
    // A single pending record is left to its own controls; the button appears from two on.
    m_approveAll->setVisible(pending.size() >= 2);
    m_noRecords->setVisible(m_records.empty());
}

// Serves both "Generate Summary" and "Regenerate". Progress, failure and the finished summary all
// come back through the store's signals, so nothing is awaited here.
void MeetingSummaryView::generate()
{
    if (m_intelligence)
        auto running = m_intelligence->generate(m_meeting.id);
}

void MeetingSummaryView::approveAll()
{
    // The list is fixed at the moment of the click: records that arrive while the approvals run
    // are not approved along with it.
    if (m_intelligence)
        auto running = m_intelligence->approveAll(RecordReviewText::pendingRecords(m_records));
}

void MeetingSummaryView::copySummary()
{
    if (!m_summary)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copies what the page last loaded, without asking the database again; all records are passed,
    // whatever their approval.
    clipboard->setText(RecordReviewText::copyText(m_meeting, *m_summary, m_records));
}
