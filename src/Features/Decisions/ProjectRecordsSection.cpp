#include "Features/Decisions/ProjectRecordsSection.h"

#include "Features/Decisions/MeetingIntelligenceStore.h"
#include "Features/Decisions/RecordReviewText.h"
#include "Features/Decisions/RecordRow.h"
#include "UI/DesignSystem/DS.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* groupHeading(RecordKind kind, QWidget* parent)
{
    auto* heading = new QLabel(RecordReviewText::groupTitle(kind), parent);
    heading->setObjectName(QStringLiteral("groupHeading"));
    heading->setProperty("symbol", RecordReviewText::groupSymbol(kind));
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    return heading;
}

} // namespace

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
    m_showClosedBox = new QCheckBox(QStringLiteral("Show done & superseded"), this);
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

    m_groups = new QWidget(this);
    m_groupsLayout = new QVBoxLayout(m_groups);
    m_groupsLayout->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_banner);
    layout->addWidget(m_empty);
    layout->addWidget(m_groups);
    layout->addStretch(1);

    if (m_intelligence)
        connect(m_intelligence, &MeetingIntelligenceStore::versionChanged, this, [this] { auto running = reload(); });
    showRecords();
    auto running = reload();
}

void ProjectRecordsSection::setShowClosed(bool show)
{
    if (m_showClosed == show)
        return;
    m_showClosed = show;
    m_showClosedBox->setChecked(show);
    showRecords(); // a filter only: nothing is read again
}

QList<RecordRow*> ProjectRecordsSection::rows() const
{
    QList<RecordRow*> rows;
    for (const auto& row : m_rows)
        if (row)
            rows << row;
    return rows;
}

QCoro::Task<> ProjectRecordsSection::reload()
{
    const QPointer<ProjectRecordsSection> self(this);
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
    m_records = std::move(loaded);
    showRecords();
    emit reloaded();
}

void ProjectRecordsSection::showRecords()
{
    // Rows go at once: a row whose action caused this reload may still be on the stack.
    m_rows.clear();
    while (QLayoutItem* item = m_groupsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    const auto pending = RecordReviewText::pendingRecords(m_records);
    const auto visible = RecordReviewText::visibleRecords(m_records, m_showClosed);
    m_banner->setVisible(!pending.empty());
    m_bannerText->setText(QStringLiteral("◌ ") + RecordReviewText::bannerText(static_cast<qsizetype>(pending.size())));
    m_review->setVisible(m_onReview && RecordReviewText::reviewMeetingID(m_records).has_value());
    m_empty->setVisible(visible.empty());
    m_empty->setText(RecordReviewText::emptyText(static_cast<qsizetype>(pending.size())));

    for (const RecordKind kind : RecordReviewText::groupOrder) {
        bool any = false;
        for (const MeetingRecord& record : visible) {
            if (record.kind != kind)
                continue;
            if (!any) {
                auto* heading = groupHeading(kind, m_groups);
                m_groupsLayout->addWidget(heading);
                any = true;
            }
            auto* row = new RecordRow(record, true, {}, m_intelligence, m_groups);
            m_groupsLayout->addWidget(row);
            m_rows << row;
        }
    }
}
