// What a launch finishes of an earlier run that was killed, through the whole
// root: an erase killed between its commit and the rebuild of the file (a real
// child process, killed with SIGKILL), and approved records that never got their
// knowledge documents. Also the order in which quitting closes the database.
#include "App/AppEnvironment.h"

#include "App/AppFixture.h"
#include "Core/Models/Identifier.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <thread>

namespace {

const char* eraseFolderVariable = "BRENNOVALE_ERASE_CRASH_FOLDER";
const QByteArray secret("zorbulanquartz");

QByteArray bytesOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LaunchRepairRootTests : public AppFixture {
protected:
    QStringList filesHoldingTheSecret()
    {
        QStringList found;
        for (const QString& file :
             {databasePath(), databasePath() + QStringLiteral("-wal"), databasePath() + QStringLiteral("-shm")})
            if (bytesOf(file).contains(secret))
                found << QFileInfo(file).fileName();
        return found;
    }

    // The application side: a project whose chunks, records, summary and AI
    // history name the secret; then "Erase Everything", which stops for good
    // once its delete has committed, until the test kills this process.
    void runAsApplication(const QString& folderPath)
    {
        AppEnvironment::Setup s = setup();
        s.databaseLocation = [folderPath] { return folderPath + QStringLiteral("/brennovale.sqlite"); };
        s.logFolder = folderPath + QStringLiteral("/Logs");
        s.settings = std::make_unique<QSettings>(folderPath + QStringLiteral("/preferences.ini"), QSettings::IniFormat);
        makeRoot(std::move(s));
        Database& db = *env->database();
        const QString text = QString::fromLatin1(secret);
        const QString project = SampleRows::project(db, QStringLiteral("Secret plans"));
        const QString meeting = SampleRows::meeting(db, project, QDateTime::currentDateTimeUtc().addDays(-1));
        SampleRows::segment(db, meeting, 0, QStringLiteral("we talked about ") + text);
        await(db.execute(QStringLiteral("UPDATE meetings SET summary = ?"), {text}));
        const QString document = SampleRows::document(db, project, QStringLiteral("/plan.md"));
        for (int i = 0; i < 300; ++i) // several pages of text and of its full-text index
            SampleRows::chunk(db, document, project, QStringLiteral("chunk %1 names %2").arg(i).arg(text));
        SampleRows::aiInteraction(db, project, QDateTime::currentDateTimeUtc());
        await(db.execute(QStringLiteral("UPDATE ai_interactions SET input_text = ?"), {text}));
        // Written out of the journal, so the text lies in the file's pages too.
        await(db.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));

        const QString paused = folderPath + QStringLiteral("/paused");
        DataMaintenance::afterDeleteCommitted = [paused] {
            QFile(paused).open(QIODevice::WriteOnly);
            std::this_thread::sleep_for(10min); // bounded: the test kills this process long before
        };
        auto erasing = env->eraseAllData();
        spinFor(10min);
    }
};

TEST_F(LaunchRepairRootTests, anEraseKilledBeforeItsRebuildLeavesNoErasedTextAfterTheNextLaunch)
{
    const QString childFolder = qEnvironmentVariable(eraseFolderVariable);
    if (!childFolder.isEmpty()) {
        runAsApplication(childFolder);
        return;
    }

    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(eraseFolderVariable), folder.path());
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::ForwardedChannels);
    application.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=LaunchRepairRootTests."
                                      "anEraseKilledBeforeItsRebuildLeavesNoErasedTextAfterTheNextLaunch")});
    ASSERT_TRUE(application.waitForStarted(60000));
    const bool paused = spinUntil([&] { return QFile::exists(folder.filePath(QStringLiteral("paused"))); }, 120s);
    application.kill();
    ASSERT_TRUE(application.waitForFinished(60000));
    ASSERT_TRUE(paused) << "the erase never reached its commit";
    // The commit is in; the freed pages were not wiped.
    ASSERT_FALSE(filesHoldingTheSecret().isEmpty());

    makeRoot();
    EXPECT_EQ(projectNames(), QStringList{QStringLiteral("My First Project")});
    EXPECT_EQ(count(QStringLiteral("document_chunks")), 0);
    env.reset(); // a normal quit

    const QStringList holding = filesHoldingTheSecret();
    EXPECT_TRUE(holding.isEmpty()) << "erased text in " << holding.join(u' ').toStdString();
}

TEST_F(LaunchRepairRootTests, approvedRecordsLeftWithoutTheirDocumentsAreIndexedAfterTheNextLaunch)
{
    QString project;
    QString approved;
    QString pending;
    prepareDatabase([&](Database& db) {
        project = SampleRows::project(db, QStringLiteral("Roadmap"));
        for (QString* record : {&approved, &pending}) {
            *record = makeIdentifier();
            await(db.execute(QStringLiteral("INSERT INTO meeting_records (id, project_id, kind, title, status, "
                                            "approval_status, created_at, updated_at) VALUES (?, ?, 'decision', "
                                            "'Ship the beta in May', 'open', ?, 't', 't')"),
                             {*record, project,
                              record == &approved ? QStringLiteral("approved") : QStringLiteral("pending")}));
        }
    });

    makeRoot();

    // Indexed without a key: its chunks are stored, found by their words.
    const QString status = QStringLiteral("SELECT indexing_status AS s FROM documents WHERE source_uri = ?");
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto found = rows(status, {QStringLiteral("record:") + approved});
            return !found.empty() && found.front().text(QStringLiteral("s")) == QStringLiteral("keyword_only");
        },
        60s));
    EXPECT_TRUE(rows(status, {QStringLiteral("record:") + pending}).empty());
    EXPECT_FALSE(rows(QStringLiteral("SELECT chunk_id FROM documents_fts WHERE documents_fts MATCH 'beta'")).empty());
}

// The database is the last thing the root closes before the log and the
// preferences: nothing keeps it open past its place.
TEST_F(LaunchRepairRootTests, quittingClosesTheDatabaseBeforeThePreferences)
{
    makeRoot();
    const std::weak_ptr<Database> database = env->database();
    std::optional<bool> closedFirst;
    QObject::connect(&env->preferences(), &QObject::destroyed, [&] { closedFirst = database.expired(); });

    env.reset();

    ASSERT_TRUE(closedFirst.has_value());
    EXPECT_TRUE(*closedFirst);
}

} // namespace
