/*
 * Checks the settings window as a whole: which page it opens on, how a click in the sidebar
 * changes and stores the page, and that the window keeps its size. The remembered page lives in an
 * INI file of its own, which the window reaches through a factory, so a test can write a page
 * before opening and read it back afterwards. Clicks are real mouse events on the sidebar, so the
 * window has to be on screen first.
 */
#include "Features/Settings/SettingsView.h"

#include "Features/Settings/SettingsPage.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "SettingsFixture.h"

#include <QTest>
#include <QTreeWidget>

namespace {

class SettingsViewTest : public SettingsFixture {
protected:
    // Apart from the preferences' file, so the remembered page cannot be confused with a
    // preference.
    QString pagePath() const { return folder.filePath(QStringLiteral("standard.ini")); }
    std::unique_ptr<QSettings> pageSettings() const
    {
        return std::make_unique<QSettings>(pagePath(), QSettings::IniFormat);
    }
    std::unique_ptr<SettingsView> open()
    {
        // The window is given a factory, not a QSettings, so it opens the file anew when it needs
        // it, just as storedPage() does.
        auto view = std::make_unique<SettingsView>(*preferences, *environment, meter,
                                                   [this] { return pageSettings(); });
        view->show();
        // Until the window is exposed its rows may have no final place, and a click at their
        // position could miss.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
    QString storedPage() const { return pageSettings()->value(QStringLiteral("settings.page")).toString(); }

    // Finds the row by its title, so the titles have to differ. A page without a row fails the
    // test.
    void click(SettingsView& view, SettingsPage page)
    {
        QTreeWidget* sidebar = view.sidebar();
        for (int g = 0; g < sidebar->topLevelItemCount(); ++g) {
            for (int i = 0; i < sidebar->topLevelItem(g)->childCount(); ++i) {
                QTreeWidgetItem* item = sidebar->topLevelItem(g)->child(i);
                if (item->text(0) == SettingsPages::title(page)) {
                    // The rectangle is in the viewport's coordinates, so the click goes to the
                    // viewport and not to the tree itself.
                    const QRect rect = sidebar->visualItemRect(item);
                    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, rect.center());
                    return;
                }
            }
        }
        ADD_FAILURE() << "no row for " << toRaw(page).toStdString();
    }

    UsageMeter meter; // no database: the usage page shows nothing
};

// An absent key, a wrong capital and an unknown word lead to General. "Usage" is not "usage": the
// stored names are matched by case.
TEST_F(SettingsViewTest, OpensOnTheRememberedPageElseGeneral)
{
    struct Case {
        std::optional<QString> stored;
        SettingsPage expected;
    };
    const Case cases[] = {
        {QStringLiteral("usage"), SettingsPage::usage},
        {QStringLiteral("privacy"), SettingsPage::privacy},
        {QStringLiteral("transcription"), SettingsPage::transcription},
        {QStringLiteral("ai"), SettingsPage::ai},
        {QStringLiteral("knowledge"), SettingsPage::knowledge},
        {std::nullopt, SettingsPage::general},
        {QStringLiteral("Usage"), SettingsPage::general},
        {QStringLiteral("nonsense"), SettingsPage::general},
        // Pages this build does not have yet open General.
        {QStringLiteral("calendar"), SettingsPage::general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(absent)")).toStdString());
        auto settings = pageSettings();
        // The cases share one file, so the absent case has to remove what the case before it
        // stored.
        if (c.stored)
            settings->setValue(QStringLiteral("settings.page"), *c.stored);
        else
            settings->remove(QStringLiteral("settings.page"));
        // Written out before the window opens the same file through its own QSettings.
        settings->sync();
        auto view = open();
        EXPECT_EQ(view->page(), c.expected);
        EXPECT_EQ(view->windowTitle(), SettingsPages::title(c.expected));
        ASSERT_NE(view->currentPage(), nullptr);
        // The page's object name is its stored name, which ties the widget shown to the expected
        // page.
        EXPECT_EQ(view->currentPage()->objectName(), toRaw(c.expected));
        ASSERT_EQ(view->sidebar()->selectedItems().size(), 1);
        EXPECT_EQ(view->sidebar()->selectedItems().front()->text(0), SettingsPages::title(c.expected));
        // Opening alone writes nothing.
        if (c.stored) {
            // An unknown page also stays as it was: after "nonsense" the window shows General, yet
            // the file still says "nonsense".
            EXPECT_EQ(storedPage(), *c.stored);
        }
    }
}

TEST_F(SettingsViewTest, ClickingARowStoresThePageAtOnceAndTheWindowReopensOnIt)
{
    auto view = open();
    click(*view, SettingsPage::privacy);
    EXPECT_EQ(view->page(), SettingsPage::privacy);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Privacy"));
    // Read while the window is still open, so the page is not saved merely on closing.
    EXPECT_EQ(storedPage(), QStringLiteral("privacy"));

    click(*view, SettingsPage::shortcuts);
    EXPECT_EQ(storedPage(), QStringLiteral("shortcuts"));
    EXPECT_EQ(view->currentPage()->objectName(), QStringLiteral("shortcuts"));
    // The first window is gone before the second opens, so the page can come from nowhere but the
    // file.
    view.reset();

    auto reopened = open();
    EXPECT_EQ(reopened->page(), SettingsPage::shortcuts);
    EXPECT_EQ(reopened->windowTitle(), QStringLiteral("Shortcuts"));
}

TEST_F(SettingsViewTest, ClickingBelowTheRowsOrOnAGroupHeaderKeepsThePage)
{
    auto view = open();
    click(*view, SettingsPage::usage);
    // Kept to show that the same widget stays, not a new one of the same page.
    QWidget* shown = view->currentPage();
    QTreeWidget* sidebar = view->sidebar();

    // Five pixels above the lower edge of the sidebar, where there is no row as long as the rows
    // do not fill it.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, QPoint(20, sidebar->viewport()->height() - 5));
    const QRect header = sidebar->visualItemRect(sidebar->topLevelItem(0));
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, header.center());
    // Takes the selection away directly, without a click. The sidebar has to select the current
    // page's row again, as the checks below expect.
    sidebar->clearSelection();

    EXPECT_EQ(view->page(), SettingsPage::usage);
    EXPECT_EQ(view->currentPage(), shown);
    ASSERT_EQ(sidebar->selectedItems().size(), 1);
    EXPECT_EQ(sidebar->selectedItems().front()->text(0), QStringLiteral("Usage"));
    EXPECT_EQ(storedPage(), QStringLiteral("usage"));
}

TEST_F(SettingsViewTest, SidebarShowsTheGroupsWithTheirPagesInOrder)
{
    auto view = open();
    QTreeWidget* sidebar = view->sidebar();
    EXPECT_EQ(sidebar->width(), SettingsView::sidebarWidth);
    std::vector<std::pair<QString, QStringList>> shown;
    for (int g = 0; g < sidebar->topLevelItemCount(); ++g) {
        QStringList rows;
        for (int i = 0; i < sidebar->topLevelItem(g)->childCount(); ++i) {
            rows << sidebar->topLevelItem(g)->child(i)->text(0);
            // Every row has its symbol, so the titles line up.
            EXPECT_FALSE(sidebar->topLevelItem(g)->child(i)->icon(0).isNull()) << rows.back().toStdString();
        }
        shown.emplace_back(sidebar->topLevelItem(g)->text(0), rows);
        // A header cannot be selected, so it cannot take the selection from the row of the current
        // page.
        EXPECT_FALSE(sidebar->topLevelItem(g)->flags() & Qt::ItemIsSelectable);
    }
    const std::vector<std::pair<QString, QStringList>> expected{
        {QStringLiteral("App"), {QStringLiteral("General"), QStringLiteral("Shortcuts")}},
        {QStringLiteral("Meetings"), {QStringLiteral("Transcription")}},
        {QStringLiteral("Assistant"), {QStringLiteral("AI"), QStringLiteral("Knowledge")}},
        {QStringLiteral("Data"), {QStringLiteral("Usage"), QStringLiteral("Privacy")}},
    };
    // Compares groups and rows together with their order; a page moved to another group fails
    // here.
    EXPECT_EQ(shown, expected);
}

TEST_F(SettingsViewTest, EveryPageKeepsTheWindowAtItsFixedSizeAndStartsAfresh)
{
    auto view = open();
    for (SettingsPage page : allCases<SettingsPage>()) {
        SCOPED_TRACE(toRaw(page).toStdString());
        // A QPointer turns null when its widget is destroyed, so it can tell a deleted page from a
        // hidden one.
        QPointer<QWidget> before = view->currentPage();
        click(*view, page);
        EXPECT_EQ(view->size(), QSize(760, 560));
        // Minimum and maximum are both the window's size, so neither a page's content nor the user
        // can resize it.
        EXPECT_EQ(view->minimumSize(), QSize(760, 560));
        EXPECT_EQ(view->maximumSize(), QSize(760, 560));
        EXPECT_EQ(view->windowTitle(), SettingsPages::title(page));
        // General is left out because the window opens on it here: a click on the row of the page
        // already shown need not replace it.
        if (page != SettingsPage::general) {
            // The page shown before is thrown away.
            EXPECT_TRUE(before.isNull());
        }
    }
}

TEST(SettingsPagesTest, TheRememberedPageLivesInTheStandardFileEvenInDemoMode)
{
    const auto standard = AppPreferences::openSettings(QStringList{});
    // The first argument is the program's name, as on a real command line; the folder follows its
    // option as a separate argument.
    const auto demo = AppPreferences::openSettings(
        QStringList{QStringLiteral("brennovale"), QStringLiteral("-demoDataFolder"), QStringLiteral("/tmp/demo")});
    // If both files were the same, the check below would pass without proving which one is used.
    ASSERT_NE(standard->fileName(), demo->fileName());
    EXPECT_EQ(SettingsPages::standardSettings()->fileName(), standard->fileName());
}

} // namespace
