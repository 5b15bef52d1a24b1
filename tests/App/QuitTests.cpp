// Quitting in order, checked across a real process exit: the test program runs
// itself a second time as the application, which queues a caption line and a
// log line while a meeting runs and quits at once; what it queued must be on
// disk once that process has ended.
#include "App/AppEnvironment.h"
#include "App/TerminationSignals.h"

#include "App/AppFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>

namespace {

const char* childFolderVariable = "BRENNOVALE_QUIT_TEST_FOLDER";
const char* childHowVariable = "BRENNOVALE_QUIT_TEST_HOW";
const QString lastWords = QStringLiteral("These are the last words before quitting.");
const QString lastLogLine = QStringLiteral("A line written just before quitting");

class QuitTests : public AppFixture {
protected:
    // The application side: a meeting with a project runs; one final caption
    // line is on its way and one log line is queued; then the quit request.
    void runAsApplication(const QString& folderPath, const QString& how)
    {
        AppEnvironment::Setup s = setup();
        s.databaseLocation = [folderPath] { return folderPath + QStringLiteral("/brennovale.sqlite"); };
        s.logFolder = folderPath + QStringLiteral("/Logs");
        s.settings = std::make_unique<QSettings>(folderPath + QStringLiteral("/preferences.ini"), QSettings::IniFormat);
        makeRoot(std::move(s));
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::received, qApp, &QCoreApplication::quit);

        env->startMeeting();
        waitForState(State::running());
        ASSERT_TRUE(spinUntil([&] { return env->session().meetingID().has_value(); }));

        server.send(FakeSpeechServer::results(lastWords));
        env->diagnostics().write(lastLogLine);
        QTimer::singleShot(0, [how] {
            if (how == QStringLiteral("signal"))
                std::raise(SIGTERM);
            else
                QCoreApplication::quit();
        });
        QCoreApplication::exec();
        // As main() does after the event loop (and before the fixture could stop
        // the meeting itself).
        env.reset();
    }
};

TEST_F(QuitTests, whatWasQueuedJustBeforeQuittingIsOnDiskAfterTheProcessEnds)
{
    const QString childFolder = qEnvironmentVariable(childFolderVariable);
    if (!childFolder.isEmpty()) {
        runAsApplication(childFolder, qEnvironmentVariable(childHowVariable));
        return;
    }

    for (const char* how : {"request", "signal"}) {
        SCOPED_TRACE(how);
        QTemporaryDir appFolder;
        ASSERT_TRUE(appFolder.isValid());
        QProcess application;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childFolderVariable), appFolder.path());
        environment.insert(QString::fromLatin1(childHowVariable), QString::fromLatin1(how));
        application.setProcessEnvironment(environment);
        application.setProcessChannelMode(QProcess::ForwardedChannels);
        application.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--gtest_filter=QuitTests.whatWasQueuedJustBeforeQuittingIsOnDiskAfterTheProcessEnds")});
        ASSERT_TRUE(application.waitForFinished(60000));
        ASSERT_EQ(application.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(application.exitCode(), 0);

        Database stored(appFolder.filePath(QStringLiteral("brennovale.sqlite")));
        const auto meetings = await(stored.query(QStringLiteral("SELECT id, status, ended_at FROM meetings")));
        ASSERT_EQ(meetings.size(), 1u);
        // The meeting was stopped, not cut off.
        EXPECT_EQ(meetings.front().text(QStringLiteral("status")), QStringLiteral("completed"));
        EXPECT_FALSE(meetings.front().value(QStringLiteral("ended_at")).isNull());
        const auto segments = await(stored.query(QStringLiteral("SELECT text FROM transcript_segments")));
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments.front().text(QStringLiteral("text")), lastWords);

        QFile log(appFolder.filePath(QStringLiteral("Logs/diagnostics.log")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains(lastLogLine.toUtf8()));
    }
}

// The never-destroyed usage meter must not keep the database open past the root:
// the database's own end (finish the queued writes, close the file) has to run.
TEST_F(QuitTests, theRootLetsGoOfTheDatabaseAndTheMeterWritesNowhereAfterIt)
{
    makeRoot();
    const std::weak_ptr<Database> database = env->database();
    env->usage().record({QStringLiteral("deepgram"), QStringLiteral("transcription"), QStringLiteral("nova-3")});

    env.reset();

    EXPECT_TRUE(database.expired());
    EXPECT_TRUE(await(UsageMeter::shared().summary()).empty());
    UsageMeter::shared().record({QStringLiteral("deepgram"), QStringLiteral("transcription"), QStringLiteral("nova-3")});
    Database stored(databasePath());
    const auto rows = await(stored.query(QStringLiteral("SELECT requests FROM api_usage")));
    EXPECT_EQ(rows.size(), 1u); // the one recorded while the root was there
}

} // namespace
