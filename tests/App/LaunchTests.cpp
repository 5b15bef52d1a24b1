/*
 * Launches the whole application root against a data folder prepared in advance and checks what
 * the launch makes of it: the stored rows, the selection, the preferences, the log and the startup
 * error. Database rows and settings go in before makeRoot, because the launch itself is what reads
 * and repairs them, and the checks then go through env or fresh queries. Where a test launches
 * several times, it resets env before touching the files again. The later tests hand the launch a
 * file or folder it cannot use normally, and the last one runs this program a second time as a
 * child process.
 */
#include "App/AppEnvironment.h"

#include "App/AppFixture.h"
#include "Core/Models/DateCoding.h"
#include "Core/Models/Identifier.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LaunchTests : public AppFixture {};

// A fixed instant in UTC, not local time, so it means the same moment on every machine.
const QDateTime longAgo(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// Inserts the line through the sample helper and then overwrites its created_at. The time is
// encoded with DateCoding, which the tests also use for the ended_at they expect.
QString segmentAt(Database& db, const QString& meetingID, const QDateTime& createdAt)
{
    const QString id = SampleRows::segment(db, meetingID);
    await(db.execute(QStringLiteral("UPDATE transcript_segments SET created_at = ? WHERE id = ?"),
                     {DateCoding::string(createdAt), id}));
    return id;
}

// The end of a cut-off meeting comes from the greatest created_at among its lines, not from the
// order of writing: with lines at 300, 900 and 60 seconds after 09:00, ended_at must be 09:15. A
// meeting without lines ends at its own start.
TEST_F(LaunchTests, meetingsCutOffByAnEarlierRunAreMarkedInterruptedAtTheirLastLine)
{
    QString withLines, silent, finished, startedLater;
    prepareDatabase([&](Database& db) {
        const QString project = SampleRows::project(db);
        withLines = SampleRows::meeting(db, project, longAgo, QStringLiteral("active"));
        segmentAt(db, withLines, longAgo.addSecs(300));
        segmentAt(db, withLines, longAgo.addSecs(900)); // the latest, though not the last written
        segmentAt(db, withLines, longAgo.addSecs(60));
        // It starts a day later than the others, so its expected end cannot be mistaken for a time
        // taken from another meeting.
        silent = SampleRows::meeting(db, project, longAgo.addDays(1), QStringLiteral("active"));
        // It has no ended_at. That must stay null, which shows that the repair touches active
        // meetings only and does not fill gaps in completed ones.
        finished = SampleRows::meeting(db, project, longAgo, QStringLiteral("completed"));
        // Started after this launch began: a meeting of this run, not one cut off.
        startedLater = SampleRows::meeting(db, project, QDateTime::currentDateTimeUtc().addSecs(3600),
                                           QStringLiteral("active"));
    });

    makeRoot();

    // Queries again at each call, and front() relies on the meeting still being there: a launch
    // must change these rows, never delete them.
    const auto meeting = [&](const QString& id) {
        return rows(QStringLiteral("SELECT status, ended_at FROM meetings WHERE id = ?"), {id}).front();
    };
    EXPECT_EQ(meeting(withLines).text(QStringLiteral("status")), QStringLiteral("interrupted"));
    EXPECT_EQ(meeting(withLines).text(QStringLiteral("ended_at")), DateCoding::string(longAgo.addSecs(900)));
    EXPECT_EQ(meeting(silent).text(QStringLiteral("status")), QStringLiteral("interrupted"));
    EXPECT_EQ(meeting(silent).text(QStringLiteral("ended_at")), DateCoding::string(longAgo.addDays(1)));
    EXPECT_EQ(meeting(finished).text(QStringLiteral("status")), QStringLiteral("completed"));
    EXPECT_TRUE(meeting(finished).value(QStringLiteral("ended_at")).isNull());
    EXPECT_EQ(meeting(startedLater).text(QStringLiteral("status")), QStringLiteral("active"));
    // The whole list is compared, so there must be exactly one such line, and its count covers
    // withLines and silent but not the other two meetings.
    EXPECT_EQ(logLines().filter(QStringLiteral("Recovered")),
              QStringList{QStringLiteral("Recovered 2 interrupted meeting(s) at launch")});
    EXPECT_EQ(env->startupError(), std::nullopt);
}

TEST_F(LaunchTests, aFirstLaunchCreatesTheSchemaAndSelectsMyFirstProject)
{
    // Nothing was prepared, so this launch has to create the tables, the project and the
    // remembered selection by itself.
    makeRoot();

    EXPECT_EQ(await(env->database()->userVersion()), Migrations::currentVersion);
    ASSERT_EQ(projectNames(), QStringList{QStringLiteral("My First Project")});
    const Project& first = env->projects().projects().front();
    EXPECT_EQ(env->projects().selectedID(), first.id);
    EXPECT_EQ(env->preferences().lastProjectID(), first.id);
    // Looks up the stored key itself, so a selection held only in the preferences object would not
    // pass.
    EXPECT_EQ(QSettings(settingsPath(), QSettings::IniFormat).value(QStringLiteral("projects.lastSelected")), first.id);
    EXPECT_EQ(env->startupError(), std::nullopt);
    EXPECT_TRUE(logLines().filter(QStringLiteral("Recovered")).isEmpty());
}

TEST_F(LaunchTests, theRememberedProjectIsSelectedAgainWithItsLanguage)
{
    // The remembered project is the second in the list and the only one set to Bangla, so a launch
    // that simply took the first project would fail both checks below.
    QString bangla;
    prepareDatabase([&](Database& db) {
        SampleRows::project(db, QStringLiteral("Alpha"));
        bangla = SampleRows::project(db, QStringLiteral("Dhaka office"));
        await(db.execute(QStringLiteral("UPDATE projects SET default_language = 'bn' WHERE id = ?"), {bangla}));
    });
    prepareSetting(QStringLiteral("projects.lastSelected"), bangla);

    makeRoot();

    EXPECT_EQ(projectNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Dhaka office")}));
    EXPECT_EQ(env->projects().selectedID(), bangla);
    EXPECT_EQ(env->session().language(), MeetingLanguage::bangla);
}

// The database file cannot be had: the run goes on with an in-memory database
// that works like the file would, and says that nothing will be kept.
TEST_F(LaunchTests, aDatabaseThatCannotBeOpenedFallsBackToMemoryWithTheSentence)
{
    // A plain file standing where a parent folder is needed. No folder can be made beneath it,
    // whatever rights the user has, so the case also works when run as root.
    QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("a-folder")));

    struct Case {
        const char* name;
        std::function<QString()> location;
    };
    const QStringList blockedArguments{QStringLiteral("brennovale"), QStringLiteral("-demoDataFolder"),
                                       folder.filePath(QStringLiteral("not-a-folder/data"))};
    const Case cases[] = {
        {"the data folder cannot be made", [blockedArguments] { return Database::defaultURL(blockedArguments); }},
        {"the file is a folder", [this] { return folder.filePath(QStringLiteral("a-folder")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected reason is found by failing once directly, instead of writing out a system
        // message here. c.location() is called inside the try because either finding the path or
        // opening it may throw. If nothing throws, description stays empty and the assertion below
        // stops the test.
        QString description;
        try {
            Database direct(c.location());
        } catch (const DescribedError& error) {
            description = error.description();
        }
        ASSERT_FALSE(description.isEmpty());

        AppEnvironment::Setup s = setup();
        // The function is handed over, not its result, so the failure happens inside the launch.
        s.databaseLocation = c.location;
        makeRoot(std::move(s));

        EXPECT_EQ(env->startupError(), QStringLiteral("Could not open the Brennovale database (") + description
                                           + QStringLiteral("). Changes this session will not be saved."));
        EXPECT_EQ(env->database()->path(), QStringLiteral(":memory:"));
        // The in-memory run works: migrated, a first project, more projects, meetings.
        EXPECT_EQ(projectNames(), QStringList{QStringLiteral("My First Project")});
        ASSERT_TRUE(await(env->projects().create(QStringLiteral("Second"))));
        env->startMeeting();
        // Starting and stopping are awaited through the state: the meeting is counted only once it
        // is running, and env is reset only after it is idle again.
        waitForState(State::running());
        EXPECT_EQ(count(QStringLiteral("meetings")), 1);
        env->toggleMeeting();
        waitForState(State::idle());
        EXPECT_EQ(env->projects().lastError(), std::nullopt);
        env.reset();
    }
}

TEST_F(LaunchTests, aFailedMigrationIsReportedAndTheLaunchGoesOn)
{
    // 8192 bytes that are no SQLite header. SQLite does not check the header until it first reads
    // the file, so the failure is reported by the migration and not as a database that could not
    // be opened.
    QFile garbage(databasePath());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();

    makeRoot();

    // An assertion, not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(env->startupError());
    EXPECT_TRUE(env->startupError()->startsWith(QStringLiteral("Database migration failed: ")))
        << env->startupError()->toStdString();
    EXPECT_TRUE(env->projects().projects().empty()); // the first project could not be stored either
    EXPECT_TRUE(env->projects().lastError());
}

// A limit of 0 days means no limit. With 30 days for transcripts, the three that are 40 days old
// go and the AI rows stay; with 7 days for AI history, the two that are 9 days old go and the
// transcripts stay. When nothing is removed there is no log line and meetingsVersion stays 0,
// while removing AI rows alone still raises it to 1.
TEST_F(LaunchTests, retentionRunsAtLaunchAndReportsOnlyWhatItRemoved)
{
    struct Case {
        const char* name;
        int transcriptDays;
        int aiHistoryDays;
        QStringList lines;
        int meetingsVersion;
    };
    const Case cases[] = {
        {"30 days of transcripts", 30, 0, {QStringLiteral("Retention: removed 3 transcript(s), 0 AI interaction(s)")}, 1},
        {"both kept for ever", 0, 0, {}, 0},
        {"AI history of 7 days", 0, 7, {QStringLiteral("Retention: removed 0 transcript(s), 2 AI interaction(s)")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The -wal and -shm files must go together with the database, since SQLite could otherwise
        // apply an old journal to the new file. The log is removed too, so that each round sees
        // only its own lines.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(databasePath() + suffix);
        QFile::remove(logPath());
        prepareDatabase([&](Database& db) {
            const QString project = SampleRows::project(db);
            // Each line gets a meeting of its own, so three segments are also three transcripts.
            for (int i = 0; i < 3; ++i)
                SampleRows::segment(db, SampleRows::meeting(db, project, QDateTime::currentDateTimeUtc().addDays(-40)));
            for (int i = 0; i < 2; ++i)
                SampleRows::aiInteraction(db, project, QDateTime::currentDateTimeUtc().addDays(-9));
        });
        // Both limits are written in every round, zeros included, because the settings file is not
        // removed between rounds and would keep the previous values.
        prepareSetting(QStringLiteral("privacy.transcriptRetentionDays"), c.transcriptDays);
        prepareSetting(QStringLiteral("privacy.aiHistoryRetentionDays"), c.aiHistoryDays);

        makeRoot();

        EXPECT_EQ(logLines().filter(QStringLiteral("Retention")), c.lines);
        EXPECT_EQ(env->session().meetingsVersion(), c.meetingsVersion);
        // Closes this round's database before the next round deletes its files.
        env.reset();
    }
}

TEST_F(LaunchTests, theSelectionIsRememberedAndSetsTheLanguageOnlyWithoutARunningMeeting)
{
    makeRoot();
    Project bangla = *await(env->projects().create(QStringLiteral("Dhaka office")));
    // This changes a local copy; the project list learns of the language only through save.
    bangla.defaultLanguage = MeetingLanguage::bangla;
    await(env->projects().save(bangla));
    const Project english = *await(env->projects().create(QStringLiteral("London office")));
    // The starting point: the change to Bangla below can then only come from the selection.
    EXPECT_EQ(env->session().language(), MeetingLanguage::english);

    env->projects().setSelectedID(bangla.id);
    EXPECT_EQ(env->session().language(), MeetingLanguage::bangla);
    EXPECT_EQ(env->preferences().lastProjectID(), bangla.id);

    // Clearing the selection must remove the key altogether, not store an empty value under it.
    env->projects().setSelectedID(std::nullopt);
    EXPECT_EQ(env->preferences().lastProjectID(), std::nullopt);
    EXPECT_FALSE(QSettings(settingsPath(), QSettings::IniFormat).contains(QStringLiteral("projects.lastSelected")));
    EXPECT_EQ(env->session().language(), MeetingLanguage::bangla); // nothing selected: unchanged

    // Selected before the meeting starts, so the meeting runs in Bangla. Choosing the English
    // project afterwards must still be remembered, though the language stays as it is.
    env->projects().setSelectedID(bangla.id);
    env->startMeeting();
    waitForState(State::running());
    env->projects().setSelectedID(english.id);
    EXPECT_EQ(env->session().language(), MeetingLanguage::bangla); // the running meeting keeps its language
    EXPECT_EQ(env->preferences().lastProjectID(), english.id);
}

// A file the program wrote, with the cells of two pages of its transcript
// overwritten: the integrity check reports many problems, over several lines.
TEST_F(LaunchTests, aDamagedDatabaseShowsItsFirstProblemInOneLineAndLogsTheWholeReport)
{
    std::vector<qint64> pages;
    qint64 pageSize = 0;
    prepareDatabase([&](Database& db) {
        const QString project = SampleRows::project(db, QStringLiteral("Kept"));
        const QString meeting = SampleRows::meeting(db, project, longAgo, QStringLiteral("completed"));
        // One recursive statement writes 3000 rows, enough to spread the table over well more than
        // ten leaf pages.
        await(db.execute(QStringLiteral(
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                             "INSERT INTO transcript_segments (id, meeting_id, text, language, start_time_ms, "
                             "end_time_ms, created_at) SELECT printf('segment-%d', i), ?, "
                             "printf('Line %d: we move the deployment to Thursday and ask about the limits', i), "
                             "'en', i * 1000, i * 1000 + 900, '2026-03-02T09:00:00.000' FROM n"),
                         {meeting}));
        // dbstat tells which pages of the file belong to the table. Only leaf pages are taken, so
        // the damage hits rows and leaves the upper levels of the tree and the other tables
        // readable.
        for (const SQLRow& row : await(db.query(QStringLiteral("SELECT pageno FROM dbstat WHERE name = "
                                                               "'transcript_segments' AND pagetype = 'leaf' "
                                                               "ORDER BY pageno"))))
            pages.push_back(row.integer(QStringLiteral("pageno")).value_or(0));
        pageSize = await(db.query(QStringLiteral("PRAGMA page_size"))).front().integer(QStringLiteral("page_size")).value_or(0);
    });
    // Guarantees that the two indexes used below exist: with 11 pages they are 5 and 6.
    ASSERT_GT(pages.size(), 10u);
    ASSERT_GT(pageSize, 0);
    {
        QFile file(databasePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // SQLite numbers pages from 1, hence page - 1: with pages of 4096 bytes, page 5 starts at
        // 16384 and writing begins at 16392, past the 8-byte header of a leaf. Read as a two-byte
        // cell offset, the filler gives 42405, far outside such a page.
        for (const qint64 page : {pages[pages.size() / 2], pages[pages.size() / 2 + 1]}) {
            // The page header stays; its cell pointers and first cells do not.
            ASSERT_TRUE(file.seek((page - 1) * pageSize + 8));
            file.write(QByteArray(200, '\xA5'));
        }
    }

    makeRoot();

    ASSERT_TRUE(env->startupError());
    const QString shown = *env->startupError();
    EXPECT_FALSE(shown.contains(u'\n')) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Database migration failed: integrity check failed: ")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" (see the diagnostics log)"))) << shown.toStdString();
    // The message stays short however long the report is, since it quotes only one problem.
    EXPECT_LT(shown.size(), 250);

    // SQLite's whole answer, every line of it, is in the log.
    QStringList report;
    // Runs the check again to learn what the log should hold. One result row may contain several
    // lines, so each is split before comparing.
    for (const SQLRow& row : rows(QStringLiteral("PRAGMA quick_check")))
        report += row.text(QStringLiteral("quick_check")).value_or(QString()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(report.size(), 2) << "the damage was not found";
    // Lines beginning with three asterisks are headings, not problems, so the first other line is
    // the one to look for. Only its first 40 characters are compared, which leaves room for the
    // message to shorten it.
    EXPECT_TRUE(shown.contains(report.filter(QRegularExpression(QStringLiteral("^(?!\\*\\*\\*)"))).first().left(40)));
    const QStringList lines = logLines();
    for (const QString& line : report)
        EXPECT_TRUE(lines.contains(QStringLiteral("  ") + line)) << line.toStdString();
    // What can be read is still shown.
    EXPECT_EQ(projectNames(), QStringList{QStringLiteral("Kept")});
}

// A run that must not write (its folder could not be locked: another copy may
// write it) works on what the file holds, in memory, and says so.
TEST_F(LaunchTests, aRunRefusedWritingWorksOnACopyAndLeavesTheFileAlone)
{
    prepareDatabase([](Database& db) { SampleRows::project(db, QStringLiteral("Existing project")); });
    const auto contents = [&] {
        QFile stored(databasePath());
        return stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray();
    };
    // Taken before the launch and compared byte for byte at the end, so even a change that keeps
    // the rows the same would be noticed.
    const QByteArray before = contents();

    AppEnvironment::Setup s = setup();
    // The reason given here appears word for word between the brackets of the startup error.
    s.writeRefused = QStringLiteral("the data folder cannot be locked");
    makeRoot(std::move(s));

    EXPECT_EQ(env->startupError(), QStringLiteral("Could not open the Brennovale database (the data folder cannot be "
                                                  "locked). Changes this session will not be saved."));
    EXPECT_EQ(projectNames(), QStringList{QStringLiteral("Existing project")});
    EXPECT_TRUE(await(env->projects().create(QStringLiteral("Second"))).has_value());
    // The comparison comes after shutdown and the destruction of the root, so it also covers
    // anything written while quitting.
    await(env->shutdown());
    env.reset();
    EXPECT_EQ(contents(), before);
}

// A data folder that cannot be written (here: of another user, read-only to
// this one). The test program runs itself a second time as the application,
// as an unprivileged user when the test runs as root (who may write anywhere).
const char* readOnlyFolderVariable = "BRENNOVALE_READONLY_TEST_FOLDER";

TEST_F(LaunchTests, aFolderThatCannotBeWrittenShowsWhatItHoldsAndSaysChangesWillNotBeSaved)
{
    // The variable decides which part this process plays: set, it is the application under test;
    // unset, it is the parent that prepares the folder and starts the child.
    const QString childFolder = qEnvironmentVariable(readOnlyFolderVariable);
    if (!childFolder.isEmpty()) {
        AppEnvironment::Setup s = setup();
        s.databaseLocation = [childFolder] { return childFolder + QStringLiteral("/brennovale.sqlite"); };
        makeRoot(std::move(s));
        ASSERT_TRUE(env->startupError());
        EXPECT_TRUE(env->startupError()->startsWith(QStringLiteral("Could not open the Brennovale database (")))
            << env->startupError()->toStdString();
        EXPECT_TRUE(env->startupError()->endsWith(QStringLiteral("). Changes this session will not be saved.")));
        // The stored projects are shown, and this session can go on working.
        EXPECT_EQ(projectNames(), (QStringList{QStringLiteral("Existing project")}));
        EXPECT_TRUE(await(env->projects().create(QStringLiteral("Second"))).has_value());
        EXPECT_EQ(env->projects().lastError(), std::nullopt);
        EXPECT_EQ(projectNames().size(), 2);
        // The child must stop here, or it would go on to prepare a folder and start a child of its
        // own.
        return;
    }

    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString data = top.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir(top.path()).mkdir(QStringLiteral("data")));
    const QString file = data + QStringLiteral("/brennovale.sqlite");
    {
        // The inner scope closes the database before its bytes are read and its folder is locked
        // down.
        Database db(file);
        await(db.migrate(Migrations::all()));
        SampleRows::project(db, QStringLiteral("Existing project"));
    }
    const auto contents = [&] {
        QFile stored(file);
        return stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    // contents() also returns nothing for a file it cannot read, and two empty results would
    // compare equal at the end.
    ASSERT_FALSE(before.isEmpty());

    // Permission bits do not hold root back, so as root the child has to run under another user
    // for the folder to be read-only to it.
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    if (root) {
        // The user's own folder and file, which that user cannot write.
        ASSERT_EQ(::chown(QFile::encodeName(data).constData(), nobody, nobody), 0);
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), nobody, nobody), 0);
        // QTemporaryDir makes its folder accessible to the owner alone. The other user needs the
        // search bit to pass through it to the data folder.
        ASSERT_EQ(::chmod(QFile::encodeName(top.path()).constData(), 0711), 0);
    }
    // Read and search without write: the stored file can be reached, but no file, such as a
    // journal, can be created beside it.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0500), 0);

    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(readOnlyFolderVariable), data);
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::ForwardedChannels);
    if (root) {
        // Runs in the child between fork and exec. The groups are dropped before the user, because
        // after setuid the process may no longer change them. On failure _exit leaves at once
        // without the parent's exit handlers, and code 97 fails the exit code check below.
        application.setChildProcessModifier([nobody] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(97);
        });
    }
    application.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=LaunchTests."
                                      "aFolderThatCannotBeWrittenShowsWhatItHoldsAndSaysChangesWillNotBeSaved")});
    ASSERT_TRUE(application.waitForFinished(120000));
    ::chmod(QFile::encodeName(data).constData(), 0700);
    // An exit code means something only after a normal exit, so a crash of the child is checked
    // for separately.
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);
    EXPECT_EQ(contents(), before);
    EXPECT_FALSE(QFile::exists(file + QStringLiteral("-wal")));
}

} // namespace
