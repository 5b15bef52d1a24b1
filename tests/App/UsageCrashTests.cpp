// A meeting's usage survives a crash: the test program runs itself a second time
// as the application, which streams audio in a meeting and is then killed with
// SIGKILL; the usage of the audio it sent must be in the database all the same.
#include "App/AppEnvironment.h"

#include "App/AppFixture.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {

const char* childFolderVariable = "BRENNOVALE_USAGE_CRASH_FOLDER";

class UsageCrashTests : public AppFixture {
protected:
    // The application side: 1.2 s of audio streamed in a running meeting, then
    // nothing but waiting for the kill.
    void runAsApplication(const QString& folderPath)
    {
        AppEnvironment::Setup s = setup();
        s.databaseLocation = [folderPath] { return folderPath + QStringLiteral("/brennovale.sqlite"); };
        s.logFolder = folderPath + QStringLiteral("/Logs");
        s.settings = std::make_unique<QSettings>(folderPath + QStringLiteral("/preferences.ini"), QSettings::IniFormat);
        s.session.statisticsPeriod = 100ms;
        makeRoot(std::move(s));
        env->startMeeting();
        waitForState(State::running());
        ASSERT_EQ(captures.size(), 1u);
        for (int i = 0; i < 12; ++i)
            captures[0]->deliver(QByteArray(3200, '\0')); // 100 ms each
        spinFor(10min); // bounded: the test kills this process long before
    }
};

struct Usage {
    QString purpose;
    double audioSeconds = 0;
};

std::vector<Usage> storedUsage(const QString& path)
{
    if (!QFile::exists(path))
        return {};
    std::vector<Usage> usage;
    try {
        Database db(path);
        for (const SQLRow& row : await(db.query(QStringLiteral("SELECT purpose, audio_seconds FROM api_usage "
                                                               "WHERE service = 'deepgram' ORDER BY id"))))
            usage.push_back({row.text(QStringLiteral("purpose")).value_or(QString()),
                             row.real(QStringLiteral("audio_seconds")).value_or(-1)});
    } catch (const DatabaseError&) {
        // not migrated yet
    }
    return usage;
}

TEST_F(UsageCrashTests, theAudioStreamedBeforeACrashIsCountedOnce)
{
    const QString childFolder = qEnvironmentVariable(childFolderVariable);
    if (!childFolder.isEmpty()) {
        runAsApplication(childFolder);
        return;
    }

    QTemporaryDir appFolder;
    ASSERT_TRUE(appFolder.isValid());
    const QString path = appFolder.filePath(QStringLiteral("brennovale.sqlite"));
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childFolderVariable), appFolder.path());
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::ForwardedChannels);
    application.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=UsageCrashTests.theAudioStreamedBeforeACrashIsCountedOnce")});
    ASSERT_TRUE(application.waitForStarted(60000));

    // The meeting goes on: its usage is in the file while it runs ...
    const bool counted = spinUntil(
        [&] {
            const std::vector<Usage> usage = storedUsage(path);
            return !usage.empty() && usage.back().audioSeconds >= 1.2;
        },
        120s);
    application.kill();
    ASSERT_TRUE(application.waitForFinished(60000));
    ASSERT_TRUE(counted) << "no usage stored while the meeting ran";

    // ... and stays there after the crash: one row, all of the audio.
    const std::vector<Usage> usage = storedUsage(path);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].purpose, QStringLiteral("transcription"));
    EXPECT_DOUBLE_EQ(usage[0].audioSeconds, 1.2);
}

} // namespace
