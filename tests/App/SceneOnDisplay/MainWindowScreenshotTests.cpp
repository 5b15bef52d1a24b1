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
// The Knowledge tab's shots.
#include "Features/Knowledge/DocumentInspector.h"
#include "Features/Knowledge/DocumentListModel.h"
#include "Features/Knowledge/KnowledgeSection.h"
#include "Features/Projects/ProjectDetailView.h"
// The large project's shots.
#include "Features/Decisions/ProjectRecordsSection.h"
#include "Features/Decisions/MeetingSummaryView.h"
#include "Features/Decisions/RecordEditForm.h"
#include "Features/Decisions/RecordGroups.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "App/AppFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QThread>

namespace {

// Runs the event loop for at least the given time. processEvents returns early when nothing is
// pending, so the 10 ms sleep keeps the wait from spinning on a core. Sleep and events alternate,
// so the call can overrun its time by a slice, and 0 returns at once with no event handled.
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
    // With no screen the function leaves before its own check. The null image still fails the
    // test, because the caller's save() returns false for it.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    QImage image;
    QElapsedTimer waited;
    waited.start();
    qsizetype colourCount = 0;
    // The body runs at least once, so even a window that is already drawn gets 200 ms of events
    // before its picture is taken. After that it repeats until the picture has enough colours or a
    // minute has gone.
    do {
        runEventsFor(200);
        // The frame includes the window manager's title bar and borders. It is read again on each
        // pass, since the window may be placed and decorated only after the first one.
        const QRect frame = window->frameGeometry();
        // Window 0 is the whole desktop, so this reads what the screen shows in that rectangle.
        // Another window lying on top would be in the picture too, and a part beyond the screen's
        // edge would be missing.
        image = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        QSet<QRgb> colours;
        // Every third pixel in both directions is enough to tell a drawn window from a blank one,
        // at about a ninth of the reads. A null image has height 0, gives no colours and so leads
        // to another try.
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        // A flat fill counts as 1 colour, and up to 20 still count as blank. From 21 on, the
        // picture is taken as drawn and the loop ends.
        colourCount = colours.size();
    } while (colourCount <= 20 && waited.elapsed() < 60000);
    // EXPECT and not ASSERT: the function returns a value, which a fatal assertion does not allow.
    // The blank picture is still returned, so the caller saves it and it can be looked at after
    // the failure.
    EXPECT_GT(colourCount, 20) << "the picture is blank";
    return image;
}

// The fixture adds nothing to AppFixture and gives these tests their suite name. The unnamed
// namespaces further down are the same namespace opened again, so the class is known there as
// well.
class MainWindowScreenshot : public AppFixture {};

TEST_F(MainWindowScreenshot, ProjectWithMeetingHistoryAndTranscriptSheet)
{
    // Asked before anything is prepared, since the skip leaves the test body at once.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the X display of the test services";
    // Without a Bengali font the letters would come out as boxes. Such a picture can still have
    // plenty of colours and pass grab(), so the font is checked by itself.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Bengali).isEmpty());

    QString projectID;
    // The order matters: rows and setting go in first, then makeRoot(), then the scene built on
    // *env, so the launch finds the project in place. The callback also fills projectID, which the
    // lines after it need.
    prepareDatabase([&](Database& db) {
        projectID = SampleRows::project(db, QStringLiteral("Atlas Payments"));
        // SampleRows::project is given a name only, so the client and the Bangla default language
        // are set by a second statement. It is awaited, so the row is complete before the next one
        // is written.
        await(db.execute(QStringLiteral("UPDATE projects SET client_name = ?, default_language = 'bn' WHERE id = ?"),
                         {QStringLiteral("Acme Corp"), projectID}));
        SampleRows::project(db, QString::fromUtf8("ঢাকা অফিস"));
        // Fixed dates keep the picture's content the same from run to run. The three meetings
        // start at 09:00 UTC on 14, 15 and 16 December 2026, and each ends 1,800 seconds later, at
        // 09:30.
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
    // There are two projects and only this one has meetings. The window has to open on it, or the
    // wait for three meetings below would run out.
    prepareSetting(QStringLiteral("projects.lastSelected"), projectID);
    makeRoot();
    BrennovaleApp scene(*env);
    scene.mainWindow()->move(20, 20);
    scene.openMainWindow();

    ProjectMeetingsSection* history = nullptr;
    // The section is looked up again on each poll instead of once: it may not exist yet, and the
    // page holding it can be replaced while the launch is still loading.
    ASSERT_TRUE(spinUntil([&] {
        history = scene.mainView()->findChild<ProjectMeetingsSection*>();
        return history && history->meetings().size() == 3;
    }));
    // The meetings are in the section by now, but painting them is left to later turns of the
    // event loop.
    runEventsFor(800);

    // The temporary folder is deleted with this object, so it has to live until the last save.
    // Without the environment variable the pictures are gone when the test ends.
    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    if (folder.isEmpty())
        folder = temporary.path();
    const QImage window = grab(scene.mainWindow());
    // save() does not create folders. A folder named by the variable must exist already, or this
    // expectation fails.
    EXPECT_TRUE(window.save(folder + QStringLiteral("/main-window.png")));

    // Index 0 is valid because the wait above ended with three meetings.
    history->openMeeting(history->meetings()[0].id);
    TranscriptSheet* sheet = history->openedSheet();
    ASSERT_NE(sheet, nullptr);
    // Both conditions are needed: a sheet that had finished loading without lines would otherwise
    // be photographed empty.
    ASSERT_TRUE(spinUntil([&] { return !sheet->isLoading() && !sheet->lines().empty(); }));
    runEventsFor(800);
    const QImage transcript = grab(sheet);
    EXPECT_TRUE(transcript.save(folder + QStringLiteral("/transcript-sheet.png")));
    sheet->close();
}

// --- The Knowledge tab: documents in every status (one indexing with its bar),
// past meetings, the graph line and a Bangla test search with its results
// (knowledge-tab.png); and a document's inspector (document-inspector.png).
TEST_F(MainWindowScreenshot, KnowledgeTabAndDocumentInspector)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the X display of the test services";
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Bengali).isEmpty());

    QString projectID;
    prepareDatabase([&](Database& db) { projectID = SampleRows::project(db, QStringLiteral("Atlas Payments")); });
    prepareSetting(QStringLiteral("projects.lastSelected"), projectID);
    // Starts from the fixture's setup and replaces only the key reader, which now finds no key.
    // The setup is then moved into makeRoot(), so it must not be used after that.
    AppEnvironment::Setup s = setup();
    s.readOpenAIKey = [] { return std::optional<QString>(); }; // keyword search only; nothing leaves the machine
    makeRoot(std::move(s));

    // Rows written after launch, so no ingestion picks them up.
    const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
    const QString indexedAt = DateCoding::string(QDateTime(QDate(2026, 12, 14), QTime(16, 20), Qt::UTC));
    // Writes one document row and returns its id for the chunks and the progress event. The kind
    // decides the source: a meeting gets "meeting:" plus its id, anything else a path under the
    // home folder, where no file is created. Only the status "indexed" gets a last-indexed time;
    // for the others it stays NULL. The error text is optional and also explains a keyword-only
    // document, not just a failed one.
    auto addDocument = [&](const QString& name, const QString& kind, const QString& status, qint64 size,
                           const std::optional<QString>& error = {}) {
        const QString id = makeIdentifier();
        const bool meeting = kind == QLatin1String("meeting");
        const QString source = meeting ? QStringLiteral("meeting:") + id
                                       : QDir::homePath() + QStringLiteral("/Projects/atlas/docs/") + name;
        rows(QStringLiteral("INSERT INTO documents (id, project_id, name, source_type, source_uri, kind, content_hash, "
                            "size_bytes, indexing_status, error_message, last_indexed_at, created_at) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {id, projectID, name, meeting ? QStringLiteral("meeting") : QStringLiteral("file"), source, kind,
              QStringLiteral("9f2c4e7a1b3d5f60718293a4b5c6d7e8f9a0b1c2d3e4f5061728394a5b6c7d8e"), size, status,
              SQLValue(error), status == QLatin1String("indexed") ? SQLValue(indexedAt) : SQLValue(), now});
        return id;
    };
    auto addChunk = [&](const QString& documentID, int index, const QString& text, const QString& section) {
        rows(QStringLiteral("INSERT INTO document_chunks (id, document_id, project_id, content, chunk_index, "
                            "token_count, section_title, start_line, end_line, content_hash, created_at) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {makeIdentifier(), documentID, projectID, text, index, 40 + index * 7, section, 1 + index * 20,
              20 + index * 20, QStringLiteral("h%1").arg(index), now});
    };
    const QString architecture = addDocument(QStringLiteral("architecture.md"), QStringLiteral("markdown"),
                                             QStringLiteral("indexed"), 18'400);
    addChunk(architecture, 0, QStringLiteral("Invoice emails are queued by the billing service and sent by the "
                                             "Mailer worker every night at 02:00."), QStringLiteral("Billing › Emails"));
    addChunk(architecture, 1, QStringLiteral("The Mailer retries a bounced invoice email twice, then marks the "
                                             "customer for manual follow-up."), QStringLiteral("Billing › Retries"));
    // This chunk holds the first word of the search typed below, and the glossary's chunk holds
    // both words. The two English chunks hold neither, so changing these texts can leave the
    // search without results.
    addChunk(architecture, 2, QString::fromUtf8("পেমেন্ট ব্যর্থ হলে গ্রাহককে বাংলায় ইমেইল পাঠানো হয়।"),
             QStringLiteral("Billing › Bangla notices"));
    const QString glossary = addDocument(QString::fromUtf8("শব্দকোষ.md"), QStringLiteral("markdown"),
                                         QStringLiteral("indexed"), 3'200);
    addChunk(glossary, 0, QString::fromUtf8("ইনভয়েস: গ্রাহকের কাছে পাঠানো বিল। পেমেন্ট: টাকা পরিশোধ।"),
             QString::fromUtf8("শব্দকোষ"));
    // The id is kept because the progress event further down has to name this document.
    const QString service = addDocument(QStringLiteral("InvoiceService.php"), QStringLiteral("code"),
                                        QStringLiteral("indexing"), 42'000);
    addDocument(QStringLiteral("requirements-v2.pdf"), QStringLiteral("pdf"), QStringLiteral("pending"), 1'250'000);
    addDocument(QStringLiteral("contract.docx"), QStringLiteral("richText"), QStringLiteral("keyword_only"), 88'000,
                QStringLiteral("No OpenAI key: searchable by keywords only."));
    addDocument(QStringLiteral("scanned-invoice.pdf"), QStringLiteral("pdf"), QStringLiteral("failed"), 2'400'000,
                QStringLiteral("The PDF holds no text (a scanned document)."));
    addDocument(QStringLiteral("old-notes.txt"), QStringLiteral("text"), QStringLiteral("missing"), 900);
    // The two meetings bring the table to nine documents, of which seven are files. The wait on
    // the document model below counts the seven.
    addDocument(QString::fromUtf8("সাপ্তাহিক বৈঠক ১"), QStringLiteral("meeting"), QStringLiteral("indexed"), 0);
    addDocument(QString::fromUtf8("সাপ্তাহিক বৈঠক ২"), QStringLiteral("meeting"), QStringLiteral("indexing"), 0);
    // The ids are kept in the order of the names, since the relationships below pick them by
    // position.
    QStringList entities;
    for (const QString& name : {QStringLiteral("Mailer"), QStringLiteral("Laravel"), QStringLiteral("Billing"),
                                QStringLiteral("Redis")}) {
        entities << makeIdentifier();
        rows(QStringLiteral("INSERT INTO knowledge_entities (id, project_id, entity_type, name, normalized_name, "
                            "approval_status, created_at) VALUES (?, ?, 'technology', ?, ?, 'approved', ?)"),
             {entities.back(), projectID, name, name.toLower(), now});
    }
    // All three relationships start at "Mailer". The first two, to "Laravel" and "Billing", are
    // proposed and the third, to "Redis", is approved. The last one reads entities[3], so the list
    // above needs at least four names.
    for (int i = 0; i < 3; ++i)
        rows(QStringLiteral("INSERT INTO knowledge_relationships (id, project_id, source_entity_id, target_entity_id, "
                            "relationship_type, confidence, approval_status, extraction_method, created_at) "
                            "VALUES (?, ?, ?, ?, 'uses', 0.87, ?, 'ai', ?)"),
             {makeIdentifier(), projectID, entities[0], entities[i + 1], i < 2 ? QStringLiteral("proposed")
                                                                               : QStringLiteral("approved"), now});

    BrennovaleApp scene(*env);
    scene.mainWindow()->move(20, 20);
    // A set size keeps the picture the same whatever size the window would open with.
    scene.mainWindow()->resize(1000, 740);
    scene.openMainWindow();
    ProjectDetailView* page = nullptr;
    // There is no detail view until the window has a project to show, so the pointer is asked for
    // until it is set.
    ASSERT_TRUE(spinUntil([&] {
        page = scene.mainView()->detailView();
        return page != nullptr;
    }));
    page->setTab(ProjectDetailView::Tab::knowledge);
    KnowledgeSection* section = page->knowledgeSection();
    // Seven of the nine documents: the model's rows leave out the two meetings. Waiting for them
    // also makes row 0 valid for the inspector below.
    ASSERT_TRUE(spinUntil([&] { return section->documentModel()->rowCount() == 7; }));
    // No ingestion works on these rows, so nothing would report progress. The event is handed
    // straight to the store and puts InvoiceService.php at 45 percent.
    env->knowledge().handle(IngestionService::Event::progressOf(service, 0.45));

    // Looked up by object name, as the section may hold other line edits. Renaming the field's
    // object makes the next assertion fail.
    auto* field = section->findChild<QLineEdit*>(QStringLiteral("testSearch"));
    ASSERT_NE(field, nullptr);
    field->setText(QString::fromUtf8("পেমেন্ট ইনভয়েস"));
    QTest::keyClick(field, Qt::Key_Return);
    // Not searching may also be true before the search has begun, so results are asked for as
    // well.
    ASSERT_TRUE(spinUntil([&] { return !env->knowledge().isSearching() && !env->knowledge().searchResults().empty(); }));
    runEventsFor(800);

    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    if (folder.isEmpty())
        folder = temporary.path();
    const QImage tab = grab(scene.mainWindow());
    EXPECT_TRUE(tab.save(folder + QStringLiteral("/knowledge-tab.png")));

    // Whichever document the model lists first is inspected; nothing here fixes which one that is.
    section->inspect(section->documentModel()->document(0));
    DocumentInspector* inspector = section->inspector();
    ASSERT_NE(inspector, nullptr);
    ASSERT_TRUE(spinUntil([&] { return inspector->isLoaded(); }));
    runEventsFor(800);
    const QImage sheet = grab(inspector);
    EXPECT_TRUE(sheet.save(folder + QStringLiteral("/document-inspector.png")));
    inspector->close();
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
    // The counts made here are the ones waited for later: five proposed relationships for the
    // store and the sheet, and three chunks for the embedding count on the settings page. Change a
    // number here and the matching check has to change with it.
    prepareDatabase([&](Database& db) {
        projectID = SampleRows::project(db, QStringLiteral("Atlas Payments"));
        const QString design = SampleRows::document(db, projectID, QStringLiteral("/home/user/atlas/design.md"));
        await(db.execute(QStringLiteral("UPDATE documents SET name = 'design.md' WHERE id = ?"), {design}));
        const QString meeting = SampleRows::document(db, projectID, QStringLiteral("meeting:sync"));
        // The "meeting:" source is what marks this document as a meeting, as in the Knowledge
        // tab's rows. Its Bangla name then appears as the origin of a relationship.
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
        // The one relationship given no document, so the sheet also has an edge without a source
        // to show.
        GraphRows::relationship(db, projectID, ledger, kafka, QStringLiteral("USES_TECHNOLOGY"), 0.64,
                                QStringLiteral("proposed"), QStringLiteral("ai"));
        GraphRows::relationship(db, projectID, rina, checkout, QStringLiteral("RESPONSIBLE_FOR"), 0.91,
                                QStringLiteral("proposed"), QStringLiteral("ai"), meeting);
        // At 0.29 this is the least certain of the five, yet it is expected in both counts below:
        // a low confidence does not keep a proposal out of the review.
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
    // Checked before the sheet opens, so that missing rows show up here and not as a sheet that
    // never fills.
    ASSERT_EQ(env->knowledge().graphCounts().proposed, 5);

    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    if (folder.isEmpty())
        folder = temporary.path();

    // The sheet is deleted after it is closed. QPointer turns null when that happens, where a
    // plain pointer would dangle, and the waits below rely on it.
    QPointer<GraphReviewSheet> sheet = GraphReviewSheet::present(env->knowledge(), scene.mainWindow());
    ASSERT_TRUE(spinUntil([&] { return sheet && !sheet->isLoading() && sheet->edges().size() == 5; }));
    runEventsFor(800);
    EXPECT_TRUE(grab(sheet).save(folder + QStringLiteral("/graph-sheet.png")));
    sheet->close();
    // Waits until the sheet is really gone. The settings window is captured from the screen next,
    // and a sheet still lying over it would be in that picture.
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }));

    env->openSettings();
    SettingsView* settings = env->settingsWindow();
    ASSERT_NE(settings, nullptr);
    settings->move(40, 40);
    settings->setPage(SettingsPage::knowledge);
    // The cast gives null when the current page is of another type, so the assertion after it also
    // proves that setPage() switched to the page wanted.
    auto* page = qobject_cast<KnowledgeSettings*>(settings->currentPage());
    ASSERT_NE(page, nullptr);
    // The three chunks written above. The number arrives some time after the page is shown, so it
    // is waited for.
    ASSERT_TRUE(spinUntil([&] { return page->embeddingCount() == 3; }));
    runEventsFor(800);
    EXPECT_TRUE(grab(settings).save(folder + QStringLiteral("/knowledge-settings.png")));
    // Its lower half: the switches, the utility model and the stored embeddings.
    auto* area = page->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // The maximum is right only once the page has been laid out, which the waits before this line
    // have given time for.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    runEventsFor(400);
    EXPECT_TRUE(grab(settings).save(folder + QStringLiteral("/knowledge-settings-storage.png")));
    settings->close();
}

} // namespace

// A project as it looks after a year of use: a long name, 1,000 meetings (one
// with a long title, one running), and on its "Decisions & Tasks" tab a record
// whose edit form is open with text typed into it (large-project.png,
// record-editing.png).
namespace {

TEST_F(MainWindowScreenshot, ProjectWithAThousandMeetingsAndARecordBeingEdited)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the X display of the test services";

    QString projectID;
    prepareDatabase([&](Database& db) {
        projectID = SampleRows::project(
            db, QStringLiteral("Atlas Payments — checkout, ledger, invoice mailer and the customer portal rebuild"));
        await(db.execute(QStringLiteral("UPDATE projects SET client_name = ? WHERE id = ?"),
                         {QStringLiteral("Acme Corporation International Holdings"), projectID}));
        // Qt widgets can take an ampersand for a shortcut mark and tags for rich text. The picture
        // shows whether the name is drawn as it was typed.
        SampleRows::project(db, QStringLiteral("R&D <b>notes</b>"));
        const QDateTime first(QDate(2024, 1, 8), QTime(9, 0), Qt::UTC);
        // The inserts are gathered and sent as one batch instead of being awaited one by one a
        // thousand times.
        std::vector<SQLStatement> meetings;
        // Declared outside the loop because its last value is used afterwards: it ends as the id
        // of "Weekly sync 1000", the meeting that the three records below belong to and name as
        // their source.
        QString meetingID;
        // The meetings start 17 hours apart and last 40 minutes each. The last one, i = 999,
        // starts 707 days and 15 hours after the first, at midnight UTC on 16 December 2025.
        for (int i = 0; i < 1000; ++i) {
            meetingID = makeIdentifier();
            const QDateTime started = first.addSecs(qint64(i) * 17 * 3600);
            const QString title =
                i == 998 ? QStringLiteral("Quarterly planning with the payments, ledger, mailer and portal teams about "
                                          "the migration of every invoice to the new queue before the spring release")
                         : QStringLiteral("Weekly sync %1").arg(i + 1);
            meetings.push_back({QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, "
                                               "ended_at, status, transcription_provider, created_at) "
                                               "VALUES (?, ?, ?, 'en', ?, ?, 'completed', 'deepgram', ?)"),
                                {meetingID, projectID, title, DateCoding::string(started),
                                 DateCoding::string(started.addSecs(2400)), DateCoding::string(started)}});
        }
        await(db.executeBatch(std::move(meetings)));
        // Titles and kinds are read with the same index, so the two arrays must stay equally long
        // and in step.
        const char* titles[] = {"Send invoice mails through the queue", "Keep PostgreSQL for the ledger",
                                "Portal shows unpaid invoices first"};
        const char* kinds[] = {"action_item", "decision", "requirement"};
        // The records are approved and open. They are created on three consecutive days and point
        // at minutes 1, 2 and 3 of the meeting (60,000, 120,000 and 180,000 ms).
        for (int i = 0; i < 3; ++i) {
            const QString now = DateCoding::string(first.addDays(400 + i));
            await(db.execute(QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, "
                                            "description, status, confidence, approval_status, quote, source_time_ms, "
                                            "source_title, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'open', "
                                            "0.8, 'approved', ?, ?, 'Weekly sync 1000', ?, ?)"),
                             {makeIdentifier(), projectID, meetingID, QString::fromLatin1(kinds[i]),
                              QString::fromLatin1(titles[i]),
                              QStringLiteral("Agreed in the sync; the billing team owns it."),
                              QStringLiteral("we send them at night"), qint64(60000 * (i + 1)), now, now}));
        }
    });
    prepareSetting(QStringLiteral("projects.lastSelected"), projectID);
    makeRoot();
    BrennovaleApp scene(*env);
    scene.mainWindow()->move(20, 20);
    scene.mainWindow()->resize(1100, 760);
    scene.openMainWindow();

    ProjectMeetingsSection* history = nullptr;
    // The whole history must be in and loading over before the picture. A minute is allowed, since
    // a thousand rows take longer on a loaded machine.
    ASSERT_TRUE(spinUntil([&] {
        history = scene.mainView()->findChild<ProjectMeetingsSection*>();
        return history && history->meetings().size() == 1000 && !history->isLoading();
    }, 60s));
    runEventsFor(800);

    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    if (folder.isEmpty())
        folder = temporary.path();
    EXPECT_TRUE(grab(scene.mainWindow()).save(folder + QStringLiteral("/large-project.png")));

    ProjectDetailView* page = scene.mainView()->detailView();
    ASSERT_NE(page, nullptr);
    page->setTab(ProjectDetailView::Tab::decisions);
    ProjectRecordsSection* records = page->recordsSection();
    RecordGroups* groups = records->groups();
    ASSERT_TRUE(spinUntil([&] { return groups->shownRecords().size() == 3; }));
    // A copy of the id, so it stays good if the list of records is rebuilt while the form opens.
    const QString edited = groups->shownRecords().front().id;
    groups->runMenuAction(edited, RecordReviewText::MenuAction::edit);
    ASSERT_NE(groups->editForm(), nullptr);
    QLineEdit* title = groups->editForm()->titleField();
    title->setFocus();
    // Text is added to what the field holds, so the picture shows an edit that has not been saved.
    title->setText(title->text() + QStringLiteral(" after the ledger freeze"));
    runEventsFor(800);
    EXPECT_TRUE(grab(scene.mainWindow()).save(folder + QStringLiteral("/record-editing.png")));
    // Drops the typed text, so no form with unsaved changes is open when the scene is taken down.
    groups->cancelEditing();
}

} // namespace

// A meeting's sheet on its Summary tab: long statements that wrap at the sheet's
// width, at its default and its smallest size, though a statement and a record
// hold a file name longer than a line (summary-statements.png), and its 500
// records scrolled into the middle,
// one of them with keyboard focus on its first action (records-500.png).
namespace {

// The summary page as wide as its view at the sheet's present size, however
// long a word of the summary or its records: each statement within the view.
void expectSummaryFitsItsView(MeetingSummaryView* summary)
{
    // A failed assertion in here leaves only this helper; the test that called it goes on.
    auto* scroll = summary->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The test calls this at two sizes, and the width added to each failure tells which of them it
    // came from.
    SCOPED_TRACE(summary->width());
    // A maximum of 0 means there is nothing to scroll to. It would also be 0 for a page narrower
    // than its view, which is why the widths are compared as well.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the summary scrolls sideways";
    EXPECT_EQ(scroll->widget()->width(), scroll->viewport()->width());
    for (auto* bullet : summary->findChildren<QLabel*>(QStringLiteral("bullet"))) {
        // Labels hidden within the summary are passed over, since their position need not be up to
        // date. The question is asked relative to the summary, so it does not depend on the sheet
        // being shown.
        if (!bullet->isVisibleTo(summary))
            continue;
        // The label's place in the viewport's coordinates; mapTo() needs the viewport to be an
        // ancestor of the label. right() is the last pixel inside a rectangle: in a viewport 600
        // wide it is 599, so a label at 0 with width 600 fits and one of 601 does not.
        const QRect placed(bullet->mapTo(scroll->viewport(), QPoint()), bullet->size());
        EXPECT_LE(placed.right(), scroll->viewport()->rect().right()) << bullet->text().toStdString();
    }
}

TEST_F(MainWindowScreenshot, MeetingSheetWithLongStatementsAndFiveHundredRecords)
{
    // Unlike the tests above, this one fails on another platform instead of being skipped.
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "needs the X display of the test services";

    // A file name with no place to break it, longer than a line of the sheet.
    QString longWord = QStringLiteral("late_invoices");
    // Measured in the application's font, so the word is long enough whatever font the machine
    // has. If the start took 85 pixels and each piece 80, nine pieces would be added and the word
    // would stop at 805.
    while (QFontMetrics(QApplication::font()).horizontalAdvance(longWord) < 800)
        longWord += QStringLiteral("_by_customer");
    longWord += QStringLiteral(".xlsx");

    QString projectID;
    QString meetingID;
    prepareDatabase([&](Database& db) {
        projectID = SampleRows::project(db, QStringLiteral("Atlas Payments"));
        const QDateTime started(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC);
        meetingID = SampleRows::meeting(db, projectID, started);
        await(db.execute(QStringLiteral("UPDATE meetings SET title = 'Invoice queue review', ended_at = ? WHERE id = ?"),
                         {DateCoding::string(started.addSecs(3000)), meetingID}));
        SampleRows::segment(db, meetingID, 1000, QStringLiteral("Let's move the invoice mails to the queue."));
        MeetingSummary summary;
        summary.overview = QStringLiteral("The team agreed to move the invoice mails to a queue, to show late invoices "
                                          "first on the dashboard and to retry failed mails before reporting them.");
        summary.topics = {QStringLiteral("Invoice queue"), QStringLiteral("Dashboard"), QStringLiteral("Retries")};
        // Different ways to wrap: two sentences that break at spaces, an address with only slashes
        // and hyphens, and a sentence around the unbreakable file name.
        summary.importantStatements = {
            {QStringLiteral("L3"), QStringLiteral("The dashboard shows the late invoices first, then the ones due this "
                                                  "week, and the dashboard keeps the customer's own order for the rest.")},
            {QStringLiteral("L9"), QStringLiteral("A mail that fails is retried three times over two days before the "
                                                  "billing team sees it in the report they release every Monday.")},
            {QStringLiteral("L12"), QStringLiteral("https://billing.example.com/reports/late-invoices/2026/december/"
                                                   "week-51/by-customer-and-region")},
            {QStringLiteral("L14"), QStringLiteral("The report goes out as %1 every Monday.").arg(longWord)}};
        summary.unresolvedQuestions = {QStringLiteral("Who owns the retries once the queue is live in every region?")};
        summary.nextSteps = {QStringLiteral("Write the queue's consumer and its tests before the spring release.")};
        // The summary is stored as its JSON text, so the sheet has to read it back from the
        // database like any saved summary.
        await(db.execute(QStringLiteral("UPDATE meetings SET summary = ?, summary_model = 'model', "
                                        "summary_generated_at = ? WHERE id = ?"),
                         {QString::fromUtf8(summary.toJSON()), DateCoding::string(started.addSecs(3100)), meetingID}));
        const char* kinds[] = {"decision", "requirement", "action_item"};
        const char* approvals[] = {"pending", "approved", "rejected"};
        std::vector<SQLStatement> records;
        // Kind follows i % 3 and approval (i / 3) % 3, so any nine records in a row hold all nine
        // pairs. With i % 3 for both, each decision would be pending. For i = 7 that gives a
        // rejected requirement, whose title holds the long file name. Odd ones get a description,
        // and the creation times are a second apart.
        for (int i = 0; i < 500; ++i) {
            const QString at = DateCoding::string(started.addSecs(3200 + i));
            records.push_back(
                {QStringLiteral("INSERT INTO meeting_records (id, project_id, meeting_id, kind, title, description, "
                                "status, confidence, approval_status, quote, source_time_ms, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, 0.8, ?, ?, ?, ?, ?)"),
                 {makeIdentifier(), projectID, meetingID, QString::fromLatin1(kinds[i % 3]),
                  i == 7 ? QStringLiteral("Record 8: attach %1").arg(longWord)
                         : QStringLiteral("Record %1: send the invoice mails through the queue before the spring "
                                          "release")
                               .arg(i + 1),
                  i % 2 ? QStringLiteral("The billing service sends them in the nightly run.") : QString(),
                  i % 3 == 0 ? QStringLiteral("proposed") : QStringLiteral("open"),
                  QString::fromLatin1(approvals[(i / 3) % 3]), QStringLiteral("we send them at night"),
                  qint64(60000 + i * 1000), at, at}});
        }
        await(db.executeBatch(std::move(records)));
    });
    prepareSetting(QStringLiteral("projects.lastSelected"), projectID);
    makeRoot();
    BrennovaleApp scene(*env);
    scene.mainWindow()->move(20, 20);
    scene.openMainWindow();
    // The launch's own work is through (the page is made again once the
    // projects are loaded) before the sheet opens.
    ASSERT_EQ(await(env->intelligence().repository().records(meetingID)).size(), 500u);
    runEventsFor(800);

    ProjectMeetingsSection* history = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        history = scene.mainView()->findChild<ProjectMeetingsSection*>();
        return history && history->meetings().size() == 1 && !history->isLoading();
    }));
    history->openMeeting(meetingID);
    TranscriptSheet* sheet = history->openedSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->setTab(TranscriptSheet::Tab::summary);
    MeetingSummaryView* summary = sheet->summaryView();
    // Running out of time is not reported here. The two assertions that follow do it, and tell a
    // missing summary from missing records.
    spinUntil([&] { return summary->isLoaded() && summary->groups()->shownRecords().size() == 500; }, 30s);
    ASSERT_TRUE(summary->summary().has_value());
    ASSERT_EQ(summary->groups()->shownRecords().size(), 500u);
    runEventsFor(800);

    QTemporaryDir temporary;
    QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    if (folder.isEmpty())
        folder = temporary.path();
    EXPECT_TRUE(grab(sheet).save(folder + QStringLiteral("/summary-statements.png")));
    expectSummaryFitsItsView(summary);
    // At the sheet's smallest width too, and back.
    const QSize opened = sheet->size();
    // Only the width shrinks; the height stays, so the check is about wrapping alone.
    sheet->resize(sheet->minimumWidth(), opened.height());
    auto* page = summary->findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    // Laid out again at the new width (a page wider than its view never is).
    spinUntil(
        [&] {
            // The summary can have its new width before the page inside has followed, so both are
            // waited for. If they never agree, the check after the wait reports it.
            return summary->width() == sheet->minimumWidth() && page->widget()->width() == page->viewport()->width();
        },
        5s);
    expectSummaryFitsItsView(summary);
    // Back to the opening size before the next picture, and confirmed, since the place of the
    // middle record depends on how the rows wrap.
    sheet->resize(opened);
    ASSERT_TRUE(spinUntil([&] { return sheet->size() == opened; }));

    RecordGroups* groups = summary->groups();
    // Valid because 500 shown records were asserted above. The id is copied, so it does not depend
    // on the list staying as it is.
    const QString middle = groups->shownRecords()[250].id;
    groups->setFocus();
    // The record is made current before the key is sent: Right moves from the current record to
    // its first action, and the list needs the focus for it.
    groups->setCurrentRecord(middle);
    QTest::keyClick(groups, Qt::Key_Right);
    // Rows measured on the way may move it: once more when they are.
    for (int pass = 0; pass < 2; ++pass) {
        // The row is found from the id, as a record's place among the shown records need not be
        // its row in the list model.
        groups->scrollTo(groups->listModel().index(groups->listModel().rowOfRecord(middle)));
        runEventsFor(400);
    }
    EXPECT_TRUE(grab(sheet).save(folder + QStringLiteral("/records-500.png")));
    sheet->close();
}

} // namespace
