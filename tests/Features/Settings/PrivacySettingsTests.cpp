/*
 * Drives the Privacy page against a migrated database in a temporary folder: retention, the
 * measured size, erasing and showing the data folder. The environment's retention and eraser hooks
 * are coroutines over DataMaintenance, so a choice or a confirmation on the page really deletes
 * rows, and the tests count what is left. The page answers asynchronously, so a test connects a
 * signal spy before it acts and then spins until the signal comes. The last test puts a fake file
 * manager on the session bus and therefore needs a bus to run.
 */
#include "Features/Settings/PrivacySettings.h"

#include "Features/Settings/DataFolderRevealer.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/DataMaintenance.h"
#include "SettingsFixture.h"
#include "support/SampleRows.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

namespace {

class PrivacySettingsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        databasePath = folder.filePath(QStringLiteral("brennovale.sqlite"));
        db = std::make_shared<Database>(databasePath);
        await(db->migrate(Migrations::all()));
        // The page takes both the size and the data folder from this path; tests reset it to get a
        // page without a location.
        environment->database = databasePath;
        // As the application does: both rules with the current values, now.
        environment->retention = [this]() -> QCoro::Task<> {
            // The lambda's captures live in the function object, not in the coroutine, so the hook
            // has to stay in the environment, unreplaced, while a run is under way.
            const DataMaintenance maintenance{db};
            auto result = co_await maintenance.applyRetention(preferences->transcriptRetentionDays(),
                                                              preferences->aiHistoryRetentionDays(),
                                                              QDateTime::currentDateTimeUtc());
            // Recorded before the hook ends, so a test can read removed.back() once the page has
            // announced that retention was applied.
            removed.push_back(result);
        };
        // The default for tests that do not look into the erase itself; the erase test replaces it
        // with one that also watches the button.
        environment->eraser = [this]() -> QCoro::Task<> {
            const DataMaintenance maintenance{db};
            co_await maintenance.eraseAll();
        };
    }

    std::unique_ptr<PrivacySettings> open()
    {
        auto page = std::make_unique<PrivacySettings>(*preferences, *environment);
        QSignalSpy sized(page.get(), &PrivacySettings::sizeShown);
        page->show();
        // The first measurement has to be over before a test connects its own spy, or that spy
        // could catch this signal instead of the one it waits for.
        EXPECT_TRUE(spinUntil([&] { return sized.count() > 0; }));
        return page;
    }

    // Chooses a picker item as the user does, and waits for the retention run.
    void choose(PrivacySettings& page, const QString& picker, const QString& label)
    {
        auto* box = child<QComboBox>(page, picker);
        ASSERT_NE(box, nullptr);
        // findText() gives -1 for an unknown label, which the next line turns into a failure
        // showing the label.
        const int index = box->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        QSignalSpy applied(&page, &PrivacySettings::retentionApplied);
        // setCurrentIndex() does not emit activated, which QComboBox keeps for a choice by the
        // user, so the signal is emitted by hand. This also works for the item already shown,
        // where the index does not change at all.
        box->setCurrentIndex(index);
        emit box->activated(index);
        ASSERT_TRUE(spinUntil([&] { return applied.count() > 0; }));
    }

    // A table name cannot be bound as a parameter, so it is joined to the statement; pass fixed
    // names. A missing number becomes -1, which no real count equals, so the comparison fails.
    qint64 count(const QString& table)
    {
        return await(db->query(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table, {}))
            .front()
            .integer(QStringLiteral("n"))
            .value_or(-1);
    }

    QString databasePath;
    std::shared_ptr<Database> db;
    // One entry for each finished retention run, in order. The first number of a result is what
    // the transcript rule removed, the second what the AI history rule removed.
    std::vector<DataMaintenance::RetentionResult> removed;
};

TEST_F(PrivacySettingsTest, PickersOfferTheChoicesAndShowTheStoredValue)
{
    // Set before the page is built, to see how a picker treats a stored value that it does not
    // offer.
    preferences->setAiHistoryRetentionDays(45); // not a choice
    auto page = open();
    for (const char* name : {"transcriptRetentionDays", "aiHistoryRetentionDays"}) {
        auto* box = child<QComboBox>(*page, QString::fromLatin1(name));
        QStringList labels;
        QList<int> days;
        for (int i = 0; i < box->count(); ++i) {
            labels << box->itemText(i);
            days << box->itemData(i).toInt();
        }
        EXPECT_EQ(labels, (QStringList{QStringLiteral("Keep forever"), QStringLiteral("30 days"),
                                       QStringLiteral("90 days"), QStringLiteral("180 days"), QStringLiteral("1 year")}));
        // The days travel as item data beside the label; 0 stands for "Keep forever".
        EXPECT_EQ(days, (QList<int>{0, 30, 90, 180, 365}));
    }
    EXPECT_EQ(child<QComboBox>(*page, QStringLiteral("transcriptRetentionDays"))->currentText(),
              QStringLiteral("Keep forever"));
    // With 45 days stored nothing is selected. The picker does not pretend that a neighbour such
    // as 30 or 90 is in force.
    EXPECT_EQ(child<QComboBox>(*page, QStringLiteral("aiHistoryRetentionDays"))->currentIndex(), -1);
    EXPECT_EQ(environment->retentionRuns, 0); // showing applies nothing
}

TEST_F(PrivacySettingsTest, EveryStatementOfWhatLeavesTheComputerHasItsSymbol)
{
    auto page = open();
    const QList<QLabel*> icons = page->findChildren<QLabel*>(QStringLiteral("factIcon"));
    // The icons share one object name. Their number is checked first, since the loop would pass on
    // an empty list.
    ASSERT_EQ(icons.size(), 4);
    for (QLabel* icon : icons)
        EXPECT_FALSE(icon->pixmap().isNull());
}

// The ages are chosen around the limits: interactions of 40 and 5 days on either side of 30, and a
// meeting of 100 days beyond 90.
TEST_F(PrivacySettingsTest, ChoosingARetentionAppliesBothRulesAtOnce)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString project = SampleRows::project(*db);
    SampleRows::aiInteraction(*db, project, now.addDays(-40));
    SampleRows::aiInteraction(*db, project, now.addDays(-5));
    const QString oldMeeting = SampleRows::meeting(*db, project, now.addDays(-100), QStringLiteral("completed"));
    SampleRows::segment(*db, oldMeeting, 0);
    auto page = open();

    // Chooses what is already shown. The rules run all the same, and with nothing limited they
    // remove nothing.
    choose(*page, QStringLiteral("transcriptRetentionDays"), QStringLiteral("Keep forever"));
    EXPECT_EQ(removed.back(), (DataMaintenance::RetentionResult{0, 0}));

    choose(*page, QStringLiteral("aiHistoryRetentionDays"), QStringLiteral("30 days"));
    EXPECT_EQ(stored(QStringLiteral("privacy.aiHistoryRetentionDays")).toInt(), 30);
    // 40 days is past the limit of 30 and goes, 5 days stays. The transcript rule ran too but
    // still keeps forever, so the old segment survives.
    EXPECT_EQ(removed.back(), (DataMaintenance::RetentionResult{0, 1}));
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 1);
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 1);

    choose(*page, QStringLiteral("transcriptRetentionDays"), QStringLiteral("90 days"));
    EXPECT_EQ(stored(QStringLiteral("privacy.transcriptRetentionDays")).toInt(), 90);
    // Now the 100-day-old transcript is past 90 days. The AI history rule runs again with its 30
    // days and finds nothing, since the 40-day-old row went in the run before.
    EXPECT_EQ(removed.back(), (DataMaintenance::RetentionResult{1, 0}));
    EXPECT_EQ(count(QStringLiteral("transcript_segments")), 0);
    // The meeting's own row stays; its segments alone are removed.
    EXPECT_EQ(count(QStringLiteral("meetings")), 1);
    // Three choices make three runs: both rules share one run, and opening the page added none.
    EXPECT_EQ(environment->retentionRuns, 3);
}

TEST_F(PrivacySettingsTest, SizeCountsTheDatabaseAndItsLogButNotTheSharedMemory)
{
    QTemporaryDir files;
    const QString base = files.filePath(QStringLiteral("db.sqlite"));
    // The QFile closes at the end of the lambda, so the bytes are on disk when the size is read.
    const auto write = [](const QString& path, int bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    };
    // A file that does not exist counts as 0 and is no error.
    EXPECT_EQ(PrivacySettings::size(base), 0);
    write(base, 4096);
    EXPECT_EQ(PrivacySettings::size(base), 4096);
    write(base + QStringLiteral("-shm"), 32768);
    EXPECT_EQ(PrivacySettings::size(base), 4096);
    write(base + QStringLiteral("-wal"), 1000);
    // 4096 of the database + 1000 of the log = 5096; the 32768 bytes of "-shm" stay out.
    EXPECT_EQ(PrivacySettings::size(base), 5096);

    // Compared with QLocale's own text for one decimal and SI units, so the test holds in any
    // locale; in English it reads 1.2 MB.
    EXPECT_EQ(PrivacySettings::sizeText(1'200'000), QLocale().formattedDataSize(1'200'000, 1, QLocale::DataSizeSIFormat));
    auto page = open();
    // Read from disk after the page has measured, so nothing may write to the database in between.
    // A missing log adds 0.
    const qint64 expected = QFileInfo(databasePath).size() + QFileInfo(databasePath + QStringLiteral("-wal")).size();
    EXPECT_EQ(page->databaseSize(), expected);
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("databaseSize"))->text(), PrivacySettings::sizeText(expected));

    // Without a known location: zero, and the folder cannot be shown.
    environment->database.reset();
    // Resetting the path announces nothing, so the page is asked to measure again. The new spy
    // does not hold the signals of the first measurement.
    QSignalSpy sized(page.get(), &PrivacySettings::sizeShown);
    page->refreshSize();
    ASSERT_TRUE(spinUntil([&] { return sized.count() > 0; }));
    EXPECT_EQ(page->databaseSize(), 0);
}

TEST_F(PrivacySettingsTest, EraseAsksFirstThenErasesAndMeasuresAgain)
{
    const QString project = SampleRows::project(*db);
    SampleRows::aiInteraction(*db, project, QDateTime::currentDateTimeUtc());
    auto page = open();
    auto* erase = child<QPushButton>(*page, QStringLiteral("eraseAll"));
    EXPECT_EQ(erase->text(), QStringLiteral("Erase All Brennovale Data…"));

    // While an erase runs the button says so and cannot be pressed again.
    bool sawErasing = false;
    // Looks at the button from inside the erase, as its text is back to normal afterwards. It
    // writes to a local by reference, so the test has to wait for the end of the erase before it
    // returns.
    environment->eraser = [this, &sawErasing, erase]() -> QCoro::Task<> {
        sawErasing = erase->text() == QStringLiteral("Erasing…") && !erase->isEnabled();
        const DataMaintenance maintenance{db};
        co_await maintenance.eraseAll();
    };
    erase->click();
    auto* box = page->findChild<QMessageBox*>(QStringLiteral("confirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Erase all Brennovale data?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Every project, meeting, transcript, summary, document index, AI history and "
                                          "usage record is permanently deleted. Your original files are not touched."));
    // The first click does no more than ask; the hook has not been called.
    EXPECT_EQ(environment->erases, 0);
    QAbstractButton* confirm = nullptr;
    for (auto* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            confirm = button;
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Erase Everything"));

    // Both spies are connected before the confirmation, because the erase may finish before a
    // later line could connect them.
    QSignalSpy finished(page.get(), &PrivacySettings::eraseFinished);
    QSignalSpy sized(page.get(), &PrivacySettings::sizeShown);
    confirm->click();
    ASSERT_TRUE(spinUntil([&] { return finished.count() > 0; }));
    EXPECT_TRUE(sawErasing);
    EXPECT_EQ(environment->erases, 1);
    EXPECT_EQ(count(QStringLiteral("projects")), 0);
    EXPECT_EQ(count(QStringLiteral("ai_interactions")), 0);
    // The page measures again after erasing; how often is left open.
    EXPECT_GE(sized.count(), 1);
    EXPECT_EQ(erase->text(), QStringLiteral("Erase All Brennovale Data…"));
    EXPECT_TRUE(erase->isEnabled());
}

TEST_F(PrivacySettingsTest, CancellingTheQuestionErasesNothing)
{
    auto page = open();
    child<QPushButton>(*page, QStringLiteral("eraseAll"))->click();
    auto* box = page->findChild<QMessageBox*>(QStringLiteral("confirmation"));
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Cancel)->click();
    // Lets queued events run, so that an erase wrongly started by the cancelled question would
    // show in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(environment->erases, 0);
}

TEST_F(PrivacySettingsTest, EraseIsDisabledWhileAMeetingIsActive)
{
    auto page = open();
    auto* erase = child<QPushButton>(*page, QStringLiteral("eraseAll"));
    // The page has to react to the signal itself: no event loop runs between this call and the
    // check.
    environment->setMeetingActive(true);
    EXPECT_FALSE(erase->isEnabled());
    environment->setMeetingActive(false); // ended, or failed
    EXPECT_TRUE(erase->isEnabled());
}

TEST_F(PrivacySettingsTest, FactsAndFootersUseThisComputersWording)
{
    auto page = open();
    QStringList texts;
    // Collects the text of the labels at every depth of the page. The search below compares whole
    // texts, so a sentence has to be one label's complete text.
    for (auto* label : page->findChildren<QLabel*>())
        texts << label->text();
    for (const char* text :
         {"Audio → Deepgram", "Streamed only while capturing and not paused. Raw audio is never saved on this computer.",
          "Text → OpenAI", "Secrets masked",
          "API keys, tokens, passwords and private keys are masked in every request. API keys live only in the system "
          "keyring.",
          "Participant consent",
          "Tell meeting participants that the conversation is transcribed by a third-party service.",
          "Applied now and at every launch. Meeting titles, summaries and approved decisions are kept; only the "
          "word-by-word transcript is removed."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(child<QPushButton>(*page, QStringLiteral("showDataFolder"))->text(), QStringLiteral("Show Data Folder"));
}

// A file manager on the session bus that records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    // The slot's name and argument types are what a D-Bus caller addresses, so renaming it or
    // changing a type would make the call miss. It records the URIs and opens nothing.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

TEST_F(PrivacySettingsTest, ShowDataFolderAsksTheFileManagerElseOpensTheFolder)
{
    // Declared before the page, so it outlives the page's revealer, whose callback writes to it.
    QList<QUrl> opened;
    auto page = open();
    // Takes the place of the desktop's opener: it records the URL and reports success, so no
    // window appears during the tests.
    page->setRevealer(std::make_unique<DataFolderRevealer>([&opened](const QUrl& url) {
        opened << url;
        return true;
    }));

    // No file manager on the bus: the folder itself is opened.
    await(page->showDataFolder());
    // What is opened is the folder that holds the database, not the file. This part needs a bus on
    // which no file manager answers.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(databasePath).absolutePath())});

    // With one, it shows the database file selected.
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeFileManager manager;
    // The object is registered before the name, so that a caller who sees the name already finds
    // the object behind it.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
    // Fails when another program on the bus already owns the name, for example a running file
    // manager.
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // Forgets the folder opened in the first part, so that the check for an empty list is about
    // this call.
    opened.clear();
    await(page->showDataFolder());
    // Taken off the bus before the checks, so the next call and later tests do not meet this file
    // manager.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    // The file manager gets the file's own URI in fully encoded form, where a space in the path
    // would be %20.
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(databasePath).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(opened.isEmpty());

    // No location: nothing happens.
    environment->database.reset();
    await(page->showDataFolder());
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace

#include "PrivacySettingsTests.moc"
