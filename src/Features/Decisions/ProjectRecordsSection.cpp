/*
 * Keeps a project's records on screen level with the store. The constructor builds the widgets,
 * draws the state without records and starts the first load; after that a version change leads
 * either to a whole reload or to a read of the named records alone. Both are coroutines that,
 * unless dropped, update m_records and end in showRecords(), which derives banner, empty text and
 * list from that one vector. The widget can be destroyed while they wait, so both test a QPointer
 * to it before touching a member.
 */
#include "Features/Decisions/ProjectRecordsSection.h"

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Decisions/RecordReviewText.h"
#include "Features/Decisions/RecordGroups.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/PlainText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

ProjectRecordsSection::ProjectRecordsSection(QString projectID, std::function<void(const QString&)> onReview,
                                             MeetingIntelligenceStore* intelligence, QWidget* parent)
    : QWidget(parent)
    , m_projectID(std::move(projectID))
    , m_onReview(std::move(onReview))
    , m_intelligence(intelligence)
{
    setObjectName(QStringLiteral("recordsSection"));

    auto* title = new QLabel(QStringLiteral("Decisions & Tasks"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // A button reads an ampersand in its text as a shortcut marker; the title above is a label
    // without a buddy and shows its own as it stands.
    m_showClosedBox = new QCheckBox(PlainText::withoutMnemonic(QStringLiteral("Show done & superseded")), this);
    m_showClosedBox->setObjectName(QStringLiteral("showClosed"));
    m_showClosedBox->setFont(DS::Font::caption());
    connect(m_showClosedBox, &QCheckBox::toggled, this, &ProjectRecordsSection::setShowClosed);
    auto* header = new QHBoxLayout;
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_showClosedBox);

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("reviewBanner"));
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("bannerText"));
    m_bannerText->setFont(DS::Font::callout());
    m_bannerText->setProperty("symbol", QStringLiteral("circle.dashed"));
    m_bannerText->setStyleSheet(QStringLiteral("color: %1;").arg(DS::Colour::orange().name()));
    m_review = new QPushButton(QStringLiteral("Review…"), m_banner);
    m_review->setObjectName(QStringLiteral("review"));
    // The records are looked at on the click, so the meeting opened follows the reviews done since
    // the button was made.
    connect(m_review, &QPushButton::clicked, this, [this] {
        if (const auto meetingID = RecordReviewText::reviewMeetingID(m_records); meetingID && m_onReview)
            m_onReview(*meetingID);
    });
    auto* banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(0, 0, 0, 0);
    banner->addWidget(m_bannerText);
    banner->addStretch(1);
    banner->addWidget(m_review);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("recordsEmpty"));
    m_empty->setWordWrap(true);
    m_empty->setForegroundRole(QPalette::PlaceholderText);

    m_groups = new RecordGroups(true, {}, m_intelligence, this);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_banner);
    layout->addWidget(m_empty);
    layout->addWidget(m_groups);
    layout->addStretch(1);

    if (m_intelligence)
        connect(m_intelligence, &MeetingIntelligenceStore::versionChanged, this, &ProjectRecordsSection::storeChanged);
    showRecords();
    // The load starts at once and goes on after the Task object is gone, so nothing has to hold
    // it. Without a store it runs to its end within this call.
    auto running = reload();
}

void ProjectRecordsSection::setShowClosed(bool show)
{
    if (m_showClosed == show)
        return;
    // Set before setChecked(), which emits toggled and so calls this method again: the inner call
    // finds the value equal and returns. The other way round it would run in full and the records
    // would be shown twice.
    m_showClosed = show;
    m_showClosedBox->setChecked(show);
    showRecords(); // a filter only: nothing is read again
}

QCoro::Task<> ProjectRecordsSection::reload()
{
    const QPointer<ProjectRecordsSection> self(this);
    // Only the latest load may show its result. If loads 4 and 5 overlap, 4 finds m_loadGeneration
    // at 5 and leaves, and isLoading() stays true until 5 is shown.
    const quint64 generation = ++m_loadGeneration;
    std::vector<MeetingRecord> loaded;
    if (m_intelligence) {
        const MeetingIntelligenceRepository repository = m_intelligence->repository();
        try {
            loaded = co_await repository.records(m_projectID, std::nullopt);
        } catch (const std::exception&) {
            // Shown as a project without records.
        }
    }
    if (!self || generation != m_loadGeneration)
        co_return;
    m_shownGeneration = generation;
    m_records = std::move(loaded);
    showRecords();
    emit reloaded();
}

void ProjectRecordsSection::storeChanged()
{
    const QStringList changed = m_intelligence ? m_intelligence->changedRecords() : QStringList();
    // While a whole load runs, one more whole load: it sees this change too.
    if (changed.isEmpty() || m_shownGeneration != m_loadGeneration) {
        auto running = reload();
        return;
    }
    auto running = reloadRecords(changed);
}

// Needs a live store: storeChanged() comes here only with a non-empty list, which it cannot have
// without one.
QCoro::Task<> ProjectRecordsSection::reloadRecords(QStringList ids)
{
    const QPointer<ProjectRecordsSection> self(this);
    // A count, not a generation: these reads may overlap without replacing one another, and
    // isLoading() holds until the last is back.
    ++m_recordReads;
    auto reading = m_intelligence->rereadRecords(ids);
    const std::optional<std::vector<MeetingRecord>> changed = co_await std::move(reading);
    if (!self)
        co_return;
    --m_recordReads;
    if (!changed) {
        co_await reload();
        co_return;
    }
    // The database answers in order: a whole load begun before this read is
    // shown by now, one begun after it will show this change too.
    for (const QString& id : ids) {
        // Taken out first and put back only if it was read again and still belongs to this
        // project; otherwise it drops out of the list.
        std::erase_if(m_records, [&](const MeetingRecord& record) { return record.id == id; });
        const auto found = std::find_if(changed->begin(), changed->end(),
                                        [&](const MeetingRecord& record) { return record.id == id; });
        if (found == changed->end() || found->projectID != m_projectID)
            continue;
        // Newest first, as the whole list is read.
        const auto place = std::find_if(m_records.begin(), m_records.end(),
                                        [&](const MeetingRecord& record) { return record.createdAt < found->createdAt; });
        // Lands before the first older record: with 10:00 and 09:00 listed, one from 09:30 goes
        // between them, and a second one from 09:00 goes after its equal, at the end.
        m_records.insert(place, *found);
    }
    showRecords();
    emit reloaded();
}

void ProjectRecordsSection::showRecords()
{
    const auto pending = std::count_if(m_records.begin(), m_records.end(), [](const MeetingRecord& record) {
        return record.approval == RecordApproval::pending;
    });
    const auto shows = [showClosed = m_showClosed](const MeetingRecord& record) {
        return RecordReviewText::isVisible(record, showClosed);
    };
    m_banner->setVisible(pending > 0);
    m_bannerText->setText(QStringLiteral("◌ ") + RecordReviewText::bannerText(pending));
    m_review->setVisible(m_onReview && RecordReviewText::reviewMeetingID(m_records).has_value());
    // Judged through the filter, so a project whose records are all hidden shows the text too.
    m_empty->setVisible(std::none_of(m_records.begin(), m_records.end(), shows));
    m_empty->setText(RecordReviewText::emptyText(pending));
    // The list compares the rows by id and redraws only the ones that differ.
    m_groups->setRecords(RecordReviewText::visibleRecords(m_records, m_showClosed));
}
