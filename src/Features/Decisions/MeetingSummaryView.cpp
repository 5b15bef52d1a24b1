#include "Features/Decisions/MeetingSummaryView.h"

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Decisions/RecordReviewText.h"
#include "UI/DesignSystem/DS.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel* text(const QString& shown, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(shown, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QLabel* secondary(const QString& shown, QWidget* parent, const QString& name = {})
{
    auto* label = text(shown, parent, name);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A block of the summary: its title in small capitals above the content.
QWidget* block(const QString& title, QWidget* parent, const std::function<void(QWidget*, QVBoxLayout*)>& fill)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("summaryBlock"));
    box->setProperty("title", title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* heading = secondary(title.toUpper(), box, QStringLiteral("blockTitle"));
    QFont font = DS::Font::smallCaption();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    layout->addWidget(heading);
    fill(box, layout);
    return box;
}

void bullets(const QStringList& items, QWidget* box, QVBoxLayout* layout)
{
    for (const QString& item : items) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("•"), box), 0, Qt::AlignTop);
        row->addWidget(text(item, box, QStringLiteral("bullet")), 1);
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
    setObjectName(QStringLiteral("summaryView"));

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(60);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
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
    header->addWidget(m_status, 1);
    header->addWidget(m_copy);
    header->addWidget(m_regenerate);

    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(DS::Spacing::m);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(DS::Spacing::m, DS::Spacing::m, DS::Spacing::m, DS::Spacing::m);
    stack->setSpacing(DS::Spacing::m);
    stack->addLayout(header);
    stack->addWidget(m_body);
    stack->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    if (m_intelligence) {
        connect(m_intelligence, &MeetingIntelligenceStore::versionChanged, this, [this] { auto running = load(); });
        connect(m_intelligence, &MeetingIntelligenceStore::runsChanged, this, &MeetingSummaryView::showState);
    }
    showState();
    auto running = load();
}

QList<RecordRow*> MeetingSummaryView::rows() const
{
    QList<RecordRow*> rows;
    for (const auto& row : m_rows)
        if (row)
            rows << row;
    return rows;
}

QCoro::Task<> MeetingSummaryView::load()
{
    const QPointer<MeetingSummaryView> self(this);
    const quint64 generation = ++m_loadGeneration;
    std::optional<MeetingIntelligenceRepository::StoredSummary> stored;
    std::vector<MeetingRecord> records;
    if (m_intelligence) {
        const MeetingIntelligenceRepository repository = m_intelligence->repository();
        const QString meetingID = m_meeting.id;
        try {
            stored = co_await repository.summary(meetingID);
        } catch (const std::exception&) {
            // Treated as no stored summary.
        }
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
    m_summary = stored ? std::optional(stored->summary) : std::nullopt;
    m_generatedAt = stored ? stored->generatedAt : std::nullopt;
    m_records = std::move(records);
    m_loaded = true;
    showState();
    emit loaded();
}

void MeetingSummaryView::showState()
{
    const std::optional<MeetingIntelligenceStore::RunState> run =
        m_intelligence ? m_intelligence->run(m_meeting.id) : std::nullopt;
    const bool running = run && run->isRunning();

    // Header
    m_progress->setVisible(running);
    if (running) {
        m_status->setText(QStringLiteral("Summarizing the meeting…"));
        m_status->setProperty("symbol", QVariant());
        m_status->setFont(font());
        m_status->setStyleSheet(QString());
        m_status->setForegroundRole(QPalette::PlaceholderText);
    } else if (run) {
        m_status->setText(run->message);
        m_status->setProperty("symbol", QStringLiteral("exclamationmark.triangle"));
        m_status->setFont(font());
        m_status->setStyleSheet(QStringLiteral("color: %1;").arg(DS::Colour::orange().name()));
    } else if (m_generatedAt) {
        m_status->setText(RecordReviewText::draftLine(*m_generatedAt));
        m_status->setProperty("symbol", QVariant());
        m_status->setFont(DS::Font::caption());
        m_status->setStyleSheet(QString());
        m_status->setForegroundRole(QPalette::PlaceholderText);
    } else {
        m_status->clear();
    }
    m_status->setVisible(!m_status->text().isEmpty());
    m_copy->setVisible(m_summary.has_value());
    m_regenerate->setVisible(m_summary.has_value());
    m_regenerate->setEnabled(!running);

    // Body: rebuilt whole; rows go at once (one whose action caused the reload may be on the stack)
    m_rows.clear();
    while (QLayoutItem* item = m_bodyLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    if (m_summary) {
        const MeetingSummary& summary = *m_summary;
        m_bodyLayout->addWidget(block(QStringLiteral("Overview"), m_body, [&](QWidget* box, QVBoxLayout* layout) {
            layout->addWidget(text(summary.overview, box, QStringLiteral("overview")));
            if (!summary.overviewBangla.isEmpty())
                layout->addWidget(secondary(summary.overviewBangla, box, QStringLiteral("overviewBangla")));
        }));
        if (!summary.topics.isEmpty())
            m_bodyLayout->addWidget(block(QStringLiteral("Topics"), m_body, [&](QWidget* box, QVBoxLayout* layout) {
                layout->addWidget(text(summary.topics.join(QStringLiteral(" · ")), box, QStringLiteral("topics")));
            }));
        if (!summary.importantStatements.empty()) {
            QStringList statements;
            for (const auto& statement : summary.importantStatements)
                statements << statement.text;
            m_bodyLayout->addWidget(block(QStringLiteral("Important statements"), m_body,
                                          [&](QWidget* box, QVBoxLayout* layout) { bullets(statements, box, layout); }));
        }
        if (!summary.unresolvedQuestions.isEmpty())
            m_bodyLayout->addWidget(block(QStringLiteral("Unresolved questions"), m_body, [&](QWidget* box, QVBoxLayout* layout) {
                bullets(summary.unresolvedQuestions, box, layout);
            }));
        if (!summary.nextSteps.isEmpty())
            m_bodyLayout->addWidget(block(QStringLiteral("Next steps"), m_body, [&](QWidget* box, QVBoxLayout* layout) {
                bullets(summary.nextSteps, box, layout);
            }));

        // Review
        auto* review = new QWidget(m_body);
        review->setObjectName(QStringLiteral("review"));
        auto* layout = new QVBoxLayout(review);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* divider = new QFrame(review);
        divider->setFrameShape(QFrame::HLine);
        layout->addWidget(divider);
        const auto pending = RecordReviewText::pendingRecords(m_records);
        auto* reviewHeader = new QHBoxLayout;
        auto* toReview = new QLabel(QStringLiteral("To review"), review);
        QFont headline = toReview->font();
        headline.setBold(true);
        toReview->setFont(headline);
        auto* waiting = secondary(RecordReviewText::waitingText(static_cast<qsizetype>(pending.size())), review,
                                  QStringLiteral("waiting"));
        waiting->setFont(DS::Font::caption());
        waiting->setWordWrap(false);
        reviewHeader->addWidget(toReview);
        reviewHeader->addWidget(waiting);
        reviewHeader->addStretch(1);
        if (pending.size() >= 2) {
            auto* approveAllButton = new QPushButton(QStringLiteral("Approve All"), review);
            approveAllButton->setObjectName(QStringLiteral("approveAll"));
            connect(approveAllButton, &QPushButton::clicked, this, &MeetingSummaryView::approveAll);
            reviewHeader->addWidget(approveAllButton);
        }
        layout->addLayout(reviewHeader);
        auto* note = secondary(QStringLiteral("Only approved items become project knowledge that the assistant can rely on."),
                               review);
        note->setFont(DS::Font::caption());
        layout->addWidget(note);
        if (m_records.empty())
            layout->addWidget(secondary(QStringLiteral("No decisions, requirements or action items were found."), review,
                                        QStringLiteral("noRecords")));
        for (const RecordKind kind : RecordReviewText::groupOrder) {
            bool any = false;
            for (const MeetingRecord& record : m_records) {
                if (record.kind != kind)
                    continue;
                if (!any) {
                    auto* heading = new QLabel(RecordReviewText::groupTitle(kind), review);
                    heading->setObjectName(QStringLiteral("groupHeading"));
                    heading->setProperty("symbol", RecordReviewText::groupSymbol(kind));
                    QFont semibold = heading->font();
                    semibold.setWeight(QFont::DemiBold);
                    heading->setFont(semibold);
                    heading->setContentsMargins(0, 4, 0, 0);
                    layout->addWidget(heading);
                    any = true;
                }
                std::function<void()> jump;
                if (record.sourceTimeMs && m_onShowTranscript) {
                    const qint64 ms = *record.sourceTimeMs;
                    const auto show = m_onShowTranscript;
                    jump = [show, ms] { show(ms); };
                }
                auto* row = new RecordRow(record, false, jump, m_intelligence, review);
                layout->addWidget(row);
                m_rows << row;
            }
        }
        m_bodyLayout->addWidget(review);
    } else if (m_loaded && !running) {
        auto* empty = new QWidget(m_body);
        empty->setObjectName(QStringLiteral("emptyState"));
        auto* layout = new QVBoxLayout(empty);
        layout->setContentsMargins(0, 40, 0, 0);
        layout->setSpacing(DS::Spacing::s);
        layout->setAlignment(Qt::AlignHCenter);
        auto* symbol = secondary(QStringLiteral("☑"), empty);
        symbol->setProperty("symbol", QStringLiteral("text.badge.checkmark"));
        symbol->setFont(DS::Font::system(28));
        symbol->setAlignment(Qt::AlignCenter);
        auto* title = new QLabel(QStringLiteral("No summary yet"), empty);
        title->setObjectName(QStringLiteral("noSummary"));
        QFont headline = title->font();
        headline.setBold(true);
        title->setFont(headline);
        title->setAlignment(Qt::AlignCenter);
        auto* explanation = secondary(QStringLiteral("Creates an overview plus draft decisions, requirements and action "
                                                     "items for you to review. The transcript is sent to OpenAI."),
                                      empty);
        explanation->setFont(DS::Font::callout());
        explanation->setAlignment(Qt::AlignCenter);
        explanation->setMaximumWidth(380);
        auto* generateButton = new QPushButton(QStringLiteral("Generate Summary"), empty);
        generateButton->setObjectName(QStringLiteral("generateSummary"));
        generateButton->setDefault(true);
        generateButton->setEnabled(m_meeting.segmentCount > 0);
        connect(generateButton, &QPushButton::clicked, this, &MeetingSummaryView::generate);
        layout->addWidget(symbol, 0, Qt::AlignHCenter);
        layout->addWidget(title, 0, Qt::AlignHCenter);
        layout->addWidget(explanation, 0, Qt::AlignHCenter);
        layout->addWidget(generateButton, 0, Qt::AlignHCenter);
        m_bodyLayout->addWidget(empty);
    }
}

void MeetingSummaryView::generate()
{
    if (m_intelligence)
        auto running = m_intelligence->generate(m_meeting.id);
}

void MeetingSummaryView::approveAll()
{
    if (m_intelligence)
        auto running = m_intelligence->approveAll(RecordReviewText::pendingRecords(m_records));
}

void MeetingSummaryView::copySummary()
{
    if (!m_summary)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(RecordReviewText::copyText(m_meeting, *m_summary, m_records));
}
