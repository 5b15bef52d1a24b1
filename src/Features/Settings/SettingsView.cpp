/*
 * Shows one settings page at a time beside a sidebar and remembers which. The constructor reads
 * the stored page, fills the sidebar, selects the matching row and builds that page. From then on
 * the sidebar's selection drives everything: a click and setPage both change it, selectionChanged
 * stores the new page, and showPage replaces the widget in the detail area. The preferences,
 * environment and meter are held by reference and handed to the pages, so they must outlive the
 * window.
 */
#include "Features/Settings/SettingsView.h"

#include "Features/Settings/AISettings.h"
#include "Features/Settings/GeneralSettings.h"
#include "Features/Settings/KnowledgeSettings.h"
#include "Features/Settings/PrivacySettings.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "Features/Settings/ShortcutSettings.h"
#include "Features/Settings/TranscriptionSettings.h"
#include "Features/Settings/UsageSettings.h"
#include "UI/DesignSystem/Icons.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Set on page rows only. A group header has no value under this role, which is how
// selectionChanged tells the two apart.
constexpr int pageRole = Qt::UserRole + 1;
}

// The initializers depend on the members' declaration order: the opener is moved into
// m_openSettings, which then opens m_settings, from which m_page is read. An empty function would
// throw here.
SettingsView::SettingsView(AppPreferences& preferences, SettingsEnvironment& environment, UsageMeter& meter,
                           std::function<std::unique_ptr<QSettings>()> pageSettings, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_preferences(preferences)
    , m_environment(environment)
    , m_meter(meter)
    , m_openSettings(std::move(pageSettings))
    , m_settings(m_openSettings())
    , m_page(SettingsPages::remembered(*m_settings))
{
    setFixedSize(width, height);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_sidebar = new QTreeWidget(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setFixedWidth(sidebarWidth);
    m_sidebar->setHeaderHidden(true);
    m_sidebar->setRootIsDecorated(false);
    m_sidebar->setItemsExpandable(false);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const auto& group : SettingsPages::groups()) {
        auto* header = new QTreeWidgetItem(m_sidebar, QStringList{group.title});
        header->setFlags(Qt::ItemIsEnabled);
        QFont bold = header->font(0);
        bold.setBold(true);
        header->setFont(0, bold);
        for (SettingsPage page : group.pages) {
            auto* row = new QTreeWidgetItem(header, QStringList{SettingsPages::title(page)});
            row->setIcon(0, Icons::themed(SettingsPages::iconName(page)));
            row->setData(0, pageRole, int(page));
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
        // Users cannot expand items in this tree, so a group left collapsed would hide its pages
        // for good.
        header->setExpanded(true);
    }
    layout->addWidget(m_sidebar);

    m_detail = new QWidget(this);
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the page all the width the sidebar leaves: 760 − 190 = 570 pixels.
    layout->addWidget(m_detail, 1);

    // Selected before the signal is connected, so opening the window does not write back the page
    // it has just read. That is why showPage is called by hand below.
    m_sidebar->setCurrentItem(itemOf(m_page));
    connect(m_sidebar, &QTreeWidget::itemSelectionChanged, this, &SettingsView::selectionChanged);
    showPage();
}

SettingsView::~SettingsView() = default;

// Searches only the rows below the headers: a header's missing value would read as 0, which is
// General. Usage, for example, has the value 5 and is found as the first child of the fourth
// group.
QTreeWidgetItem* SettingsView::itemOf(SettingsPage page) const
{
    for (int g = 0; g < m_sidebar->topLevelItemCount(); ++g) {
        auto* group = m_sidebar->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            if (group->child(i)->data(0, pageRole).toInt() == int(page))
                return group->child(i);
        }
    }
    return nullptr;
}

// Goes through the sidebar, so that the highlighted row, the stored page and the widget change
// together.
void SettingsView::setPage(SettingsPage page)
{
    if (auto* item = itemOf(page))
        m_sidebar->setCurrentItem(item);
}

void SettingsView::selectionChanged()
{
    const auto selected = m_sidebar->selectedItems();
    // An empty selection (a click below the last row) keeps the page and its row.
    if (selected.isEmpty() || !selected.front()->data(0, pageRole).isValid()) {
        // Restoring the row changes the selection again; unblocked, that would call this method
        // from within itself.
        const QSignalBlocker block(m_sidebar);
        m_sidebar->setCurrentItem(itemOf(m_page));
        itemOf(m_page)->setSelected(true);
        return;
    }
    const auto page = SettingsPage(selected.front()->data(0, pageRole).toInt());
    // Synced at once, so the choice is in the file even if the program does not exit normally.
    SettingsPages::remember(*m_settings, page);
    m_settings->sync();
    if (page == m_page)
        return;
    m_page = page;
    showPage();
}

void SettingsView::showPage()
{
    // Every visit builds the page anew, so its own state starts fresh.
    // The sidebar asked for the change, never the old page itself: it can go now
    // (its pending keyring or database work holds only a guarded pointer to it).
    delete m_current;
    m_current = nullptr;
    switch (m_page) {
    case SettingsPage::general:
        m_current = new GeneralSettings(m_preferences, m_environment, m_detail);
        break;
    case SettingsPage::shortcuts:
        m_current = new ShortcutSettings(m_preferences, m_environment, m_detail);
        break;
    case SettingsPage::transcription:
        m_current = new TranscriptionSettings(m_preferences, m_environment, m_detail);
        break;
    case SettingsPage::ai:
        m_current = new AISettings(m_preferences, m_environment, m_detail);
        break;
    case SettingsPage::knowledge:
        m_current = new KnowledgeSettings(m_preferences, m_environment, m_detail);
        break;
    case SettingsPage::usage:
        // The usage page receives a settings object of its own, opened afresh on each visit;
        // m_settings stays with the window.
        m_current = new UsageSettings(m_meter, m_openSettings(), m_detail);
        break;
    case SettingsPage::privacy:
        m_current = new PrivacySettings(m_preferences, m_environment, m_detail);
        break;
    }
    m_current->setObjectName(toRaw(m_page));
    // Deleting the old page has already taken it out of this layout, so the new one is its only
    // item.
    m_detail->layout()->addWidget(m_current);
    setWindowTitle(SettingsPages::title(m_page));
}
