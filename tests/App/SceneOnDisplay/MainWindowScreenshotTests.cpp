// The main window with a project, its meeting history and an opened transcript
// sheet with Bangla and English lines, drawn on the test display (Xvfb with
// openbox) and captured from the screen. scripts/screenshot keeps the pictures
// (BRENNOVALE_SCREENSHOT_FOLDER names the folder); otherwise they go to a
// temporary folder.
#include "App/AppEnvironment.h"
#include "App/BrennovaleApp.h"
#include "Features/Meetings/ProjectMeetingsSection.h"
#include "Features/Meetings/TranscriptSheet.h"
#include "Features/Projects/MainView.h"
#include "Features/Knowledge/GraphReviewSheet.h"
#include "Features/Settings/KnowledgeSettings.h"
#include "Features/Settings/SettingsView.h"
#include "support/GraphRows.h"

#include "App/AppFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QThread>

namespace {

void runEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The window as the screen shows it, once it has been drawn (a loaded machine may
// take a while to map and paint it); fails the test when it stays blank.
QImage grab(QWidget* window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    QImage image;
    QElapsedTimer waited;
    waited.start();
    qsizetype colourCount = 0;
    do {
        runEventsFor(200);
        const QRect frame = window->frameGeometry();
        image = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        colourCount = colours.size();
    } while (colourCount <= 20 && waited.elapsed() < 15000);
    EXPECT_GT(colourCount, 20) << "the picture is blank";
    return image;
}

class MainWindowScreenshot : public AppFixture {};

TEST_F(MainWindowScreenshot, ProjectWithMeetingHistoryAndTranscriptSheet)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the X display of the test services";
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Bengali).isEmpty());

    QString projectID;
    prepareDatabase([&](Database& db) {
        projectID = SampleRows::project(db, QStringLiteral("Atlas Payments"));
        await(db.execute(QStringLiteral("UPDATE projects SET client_name = ?, default_language = 'bn' WHERE id = ?"),
                         {QStringLiteral("Acme Corp"), projectID}));
        SampleRows::project(db, QString::fromUtf8("ঢাকা অফিস"));
        const QDateTime monday(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);
        for (int day = 0; day < 3; ++day) {
            const QString meeting = SampleRows::meeting(db, projectID, monday.addDays(day));
            await(db.execute(QStringLiteral("UPDATE meetings SET title = ?, language = 'bn', ended_at = ? WHERE id = ?"),
                             {QString::fromUtf8("সাপ্তাহিক বৈঠক %1").arg(day + 1),
                              DateCoding::string(monday.addDays(day).addSecs(1800)), meeting}));
            SampleRows::segment(db, meeting, 1000, QString::fromUtf8("আমরা কি শুক্রবারের মধ্যে প্রথম সংস্করণ পাঠাতে পারব?"));
            SampleRows::segment(db, meeting, 6000, QStringLiteral("Yes, if the payment tests pass by Thursday."));
            SampleRows::segment(db, meeting, 11000, QString::fromUtf8("ঠিক আছে। তাহলে বৃহস্পতিবার বিকেলে আবার দেখা হবে।"));
        }
    });
    prepareSetting(QStringLiteral("projects.lastSelected"), projectID);
    makeRoot();
    BrennovaleApp scene(*env);
    scene.mainWindow()->move(20, 20);
    scene.openMainWindow();

    ProjectMeetingsSection* history = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        history = scene.mainView()->findChild<ProjectMeetingsSection*>();
        return history && history->meetings().size() == 3;
    }));
    runEventsFor(800);

    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    if (folder.isEmpty())
        folder = temporary.path();
    const QImage window = grab(scene.mainWindow());
    EXPECT_TRUE(window.save(folder + QStringLiteral("/main-window.png")));

    history->openMeeting(0);
    TranscriptSheet* sheet = history->openedSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !sheet->isLoading() && !sheet->lines().empty(); }));
    runEventsFor(800);
    const QImage transcript = grab(sheet);
    EXPECT_TRUE(transcript.save(folder + QStringLiteral("/transcript-sheet.png")));
    sheet->close();
}

} // namespace

// The knowledge graph's review sheet over the main window, and the settings
// window's Knowledge page (graph-sheet.png, knowledge-settings.png and, scrolled
// down, knowledge-settings-storage.png).
namespace {

TEST_F(MainWindowScreenshot, GraphReviewSheetAndKnowledgeSettings)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the X display of the test services";

    QString projectID;
    prepareDatabase([&](Database& db) {
        projectID = SampleRows::project(db, QStringLiteral("Atlas Payments"));
        const QString design = SampleRows::document(db, projectID, QStringLiteral("/home/user/atlas/design.md"));
        await(db.execute(QStringLiteral("UPDATE documents SET name = 'design.md' WHERE id = ?"), {design}));
        const QString meeting = SampleRows::document(db, projectID, QStringLiteral("meeting:sync"));
        await(db.execute(QStringLiteral("UPDATE documents SET name = ? WHERE id = ?"),
                         {QString::fromUtf8("সাপ্তাহিক বৈঠক"), meeting}));
        for (int i = 0; i < 3; ++i)
            SampleRows::chunk(db, design, projectID, QStringLiteral("Checkout stores payments in PostgreSQL %1").arg(i));
        const QString checkout = GraphRows::entity(db, projectID, QStringLiteral("Module"), QStringLiteral("Checkout"));
        const QString ledger = GraphRows::entity(db, projectID, QStringLiteral("Module"), QStringLiteral("Ledger"));
        const QString postgres = GraphRows::entity(db, projectID, QStringLiteral("Technology"), QStringLiteral("PostgreSQL"));
        const QString stripe = GraphRows::entity(db, projectID, QStringLiteral("Technology"), QStringLiteral("Stripe"));
        const QString kafka = GraphRows::entity(db, projectID, QStringLiteral("Technology"), QStringLiteral("Kafka"));
        const QString rina = GraphRows::entity(db, projectID, QStringLiteral("Person"), QString::fromUtf8("রিনা"));
        GraphRows::relationship(db, projectID, checkout, postgres, QStringLiteral("USES_TECHNOLOGY"), 0.87,
                                QStringLiteral("proposed"), QStringLiteral("ai"), design);
        GraphRows::relationship(db, projectID, checkout, stripe, QStringLiteral("INTEGRATES_WITH"), 0.72,
                                QStringLiteral("proposed"), QStringLiteral("ai"), design);
        GraphRows::relationship(db, projectID, ledger, kafka, QStringLiteral("USES_TECHNOLOGY"), 0.64,
                                QStringLiteral("proposed"), QStringLiteral("ai"));
        GraphRows::relationship(db, projectID, rina, checkout, QStringLiteral("RESPONSIBLE_FOR"), 0.91,
                                QStringLiteral("proposed"), QStringLiteral("ai"), meeting);
        GraphRows::relationship(db, projectID, ledger, postgres, QStringLiteral("DEPENDS_ON"), 0.29,
                                QStringLiteral("proposed"), QStringLiteral("ai"), design);
    });
    prepareSetting(QStringLiteral("projects.lastSelected"), projectID);
    makeRoot();
    BrennovaleApp scene(*env);
    scene.mainWindow()->move(20, 20);
    scene.openMainWindow();
    // The project's Knowledge tab shows its project in the store.
    await(env->knowledge().load(projectID));
    ASSERT_EQ(env->knowledge().graphCounts().proposed, 5);

    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    if (folder.isEmpty())
        folder = temporary.path();

    QPointer<GraphReviewSheet> sheet = GraphReviewSheet::present(env->knowledge(), scene.mainWindow());
    ASSERT_TRUE(spinUntil([&] { return sheet && !sheet->isLoading() && sheet->edges().size() == 5; }));
    runEventsFor(800);
    EXPECT_TRUE(grab(sheet).save(folder + QStringLiteral("/graph-sheet.png")));
    sheet->close();
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }));

    env->openSettings();
    SettingsView* settings = env->settingsWindow();
    ASSERT_NE(settings, nullptr);
    settings->move(40, 40);
    settings->setPage(SettingsPage::knowledge);
    auto* page = qobject_cast<KnowledgeSettings*>(settings->currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(spinUntil([&] { return page->embeddingCount() == 3; }));
    runEventsFor(800);
    EXPECT_TRUE(grab(settings).save(folder + QStringLiteral("/knowledge-settings.png")));
    // Its lower half: the switches, the utility model and the stored embeddings.
    auto* area = page->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    runEventsFor(400);
    EXPECT_TRUE(grab(settings).save(folder + QStringLiteral("/knowledge-settings-storage.png")));
    settings->close();
}

} // namespace
