#include "Knowledge/Ingestion/SourceScanner.h"

#include "Knowledge/Ingestion/IngestionService.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct KindCase {
    const char* name;
    std::optional<DocumentKind> kind;
};

TEST(SourceScanner, KindFollowsTheNameRules)
{
    const KindCase cases[] = {
        KindCase{"Main.PY", DocumentKind::code}, KindCase{"notes.MD", DocumentKind::markdown},
        KindCase{"data.jsonl", DocumentKind::data}, KindCase{"report.odt", DocumentKind::richText},
        KindCase{"letter.doc", DocumentKind::richText}, KindCase{"paper.pdf", DocumentKind::pdf},
        KindCase{"sheet.TSV", DocumentKind::table}, KindCase{"guide.adoc", DocumentKind::text},
        KindCase{"schema.graphql", DocumentKind::code}, KindCase{"README", DocumentKind::text},
        KindCase{"readme-first", DocumentKind::text}, KindCase{"LICENSE", DocumentKind::text},
        KindCase{"CHANGELOG", DocumentKind::text}, KindCase{"README.md", DocumentKind::markdown},
        KindCase{"Makefile", std::nullopt}, KindCase{".env.local", std::nullopt},
        KindCase{".env", std::nullopt}, KindCase{"id_ed25519.pub", std::nullopt},
        KindCase{"server.pem", std::nullopt}, KindCase{"Podfile.lock", std::nullopt},
        KindCase{"app.min.js", std::nullopt}, KindCase{".DS_Store", std::nullopt},
        KindCase{"bundle.js.map", std::nullopt}, KindCase{"credentials.json", std::nullopt},
        KindCase{"package-lock.json", std::nullopt}, KindCase{"go.sum", std::nullopt},
        KindCase{"store.sqlite", std::nullopt}, KindCase{".gitignore", std::nullopt},
        KindCase{"notes.", std::nullopt}, KindCase{"photo.png", std::nullopt},
        KindCase{"archive.tar.gz", std::nullopt},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SourceScanner::kind(QUrl::fromLocalFile(u"/project/sub/"_qs + QString::fromUtf8(c.name))), c.kind);
    }
}

TEST(SourceScanner, SizeLimitsByKind)
{
    EXPECT_EQ(SourceScanner::sizeLimit(DocumentKind::pdf), 62914560);
    EXPECT_EQ(SourceScanner::sizeLimit(DocumentKind::richText), 62914560);
    for (DocumentKind kind : {DocumentKind::markdown, DocumentKind::text, DocumentKind::code, DocumentKind::table,
                              DocumentKind::data})
        EXPECT_EQ(SourceScanner::sizeLimit(kind), 10485760);
}

// A temporary folder to build trees of files in.
class ScannerFolder : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    QString path(const QString& relative = {}) const
    {
        return relative.isEmpty() ? m_folder.path() : m_folder.path() + u'/' + relative;
    }

    QUrl url(const QString& relative = {}) const { return QUrl::fromLocalFile(path(relative)); }

    void write(const QString& relative, const QByteArray& bytes = "content\n") const
    {
        const QString file = path(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    // A file of the given size without writing its bytes (a sparse file).
    void writeSized(const QString& relative, qint64 size) const
    {
        write(relative, {});
        ASSERT_TRUE(QFile::resize(path(relative), size));
    }

    void link(const QString& target, const QString& relative) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(relative)).path()));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()), 0);
    }

    // Runs git in the folder (author set, nothing read from the user's setup).
    void git(const QStringList& arguments, const QString& relative = {}) const
    {
        QProcess process;
        process.setWorkingDirectory(path(relative));
        process.start(u"git"_qs, QStringList{u"-c"_qs, u"user.name=Test"_qs, u"-c"_qs, u"user.email=test@example.com"_qs,
                                             u"-c"_qs, u"init.defaultBranch=main"_qs}
                                     + arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << arguments.join(u' ').toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
    }

    // The taken files as paths relative to the folder, in the order found.
    QStringList relativeFiles(const SourceScanner::Result& result) const
    {
        QStringList files;
        for (const QUrl& file : result.files)
            files.append(QDir(path()).relativeFilePath(file.toLocalFile()));
        return files;
    }

    static void requireGit()
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(u"git"_qs).isEmpty()) << "git is missing (scripts/setup installs it)";
    }

private:
    QTemporaryDir m_folder;
};

TEST_F(ScannerFolder, WalkCutsOffExcludedFoldersAndTakesImportableFiles)
{
    write(u"README"_qs);
    write(u"docs/guide.md"_qs);
    write(u".github/workflow.yml"_qs);
    write(u"src/main.cpp"_qs);
    write(u"src/Makefile"_qs);              // no kind: skipped
    write(u"src/.env.production"_qs);       // a secret: skipped
    write(u"empty.txt"_qs, {});             // empty: skipped
    write(u"node_modules/lib/index.js"_qs); // excluded folders: not even counted
    write(u"src/build/generated.cpp"_qs);
    write(u"app/public/build/bundle.js"_qs);
    write(u"app/public/index.html"_qs);
    write(u"bootstrap/cache/routes.php"_qs);
    write(u"bootstrap/app.php"_qs);

    const SourceScanner::Result result = SourceScanner::scan({url()});
    EXPECT_EQ(relativeFiles(result),
              (QStringList{u".github/workflow.yml"_qs, u"README"_qs, u"app/public/index.html"_qs,
                           u"bootstrap/app.php"_qs, u"docs/guide.md"_qs, u"src/main.cpp"_qs}));
    EXPECT_EQ(result.skipped, 3);
    EXPECT_FALSE(result.truncated);
    for (const QUrl& file : result.files)
        EXPECT_EQ(file, QUrl::fromLocalFile(QDir::cleanPath(file.toLocalFile())));
}

TEST_F(ScannerFolder, SizeLimitsAreInclusive)
{
    writeSized(u"at-limit.txt"_qs, 10485760);
    writeSized(u"over-limit.txt"_qs, 10485761);
    writeSized(u"large.pdf"_qs, qint64(50) * 1024 * 1024);
    writeSized(u"huge.pdf"_qs, 62914561);
    const SourceScanner::Result result = SourceScanner::scan({url()});
    EXPECT_EQ(relativeFiles(result), (QStringList{u"at-limit.txt"_qs, u"large.pdf"_qs}));
    EXPECT_EQ(result.skipped, 2);
}

TEST_F(ScannerFolder, DuplicatesAreListedOnceAndNotCounted)
{
    write(u"notes/plan.md"_qs);
    write(u"notes/other.md"_qs);
    const SourceScanner::Result result =
        SourceScanner::scan({url(u"notes/plan.md"_qs), url(u"notes/./plan.md"_qs), url(u"notes"_qs)});
    EXPECT_EQ(relativeFiles(result), (QStringList{u"notes/plan.md"_qs, u"notes/other.md"_qs}));
    EXPECT_EQ(result.skipped, 0);
}

TEST_F(ScannerFolder, MissingPathsAddNothing)
{
    const SourceScanner::Result result = SourceScanner::scan({url(u"not-there.md"_qs), url(u"nor/this"_qs)});
    EXPECT_EQ(result, SourceScanner::Result{});
}

TEST_F(ScannerFolder, OnlyFoldersBelowTheDroppedOneAreCheckedAgainstExcludedNames)
{
    write(u"node_modules/pkg/readme.md"_qs);
    write(u"build/report.md"_qs);
    write(u"build/out/ignored.md"_qs);
    const SourceScanner::Result result =
        SourceScanner::scan({url(u"node_modules/pkg/readme.md"_qs), url(u"build"_qs)});
    EXPECT_EQ(relativeFiles(result), (QStringList{u"node_modules/pkg/readme.md"_qs, u"build/report.md"_qs}));
    EXPECT_EQ(result.skipped, 0);
}

TEST_F(ScannerFolder, StopsAtTheFileLimit)
{
    for (int i = 0; i < SourceScanner::maxFiles + 10; ++i)
        write(QStringLiteral("notes/n%1.txt").arg(i, 4, 10, QLatin1Char('0')), "x");
    write(u"z-more/last.txt"_qs, "x");
    const SourceScanner::Result result = SourceScanner::scan({url(u"notes"_qs), url(u"z-more"_qs)});
    EXPECT_EQ(result.files.size(), SourceScanner::maxFiles);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.skipped, 0);
    EXPECT_EQ(result.files.back(), url(u"notes/n2999.txt"_qs));
}

TEST_F(ScannerFolder, WalkNeverFollowsLinksNorOpensSpecialFiles)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    QFile secret(outside.path() + u"/secret.md"_qs);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside\n");
    secret.close();

    write(u"notes.md"_qs);
    link(outside.path(), u"linked-folder"_qs);
    link(outside.path() + u"/secret.md"_qs, u"linked.md"_qs);
    link(path(), u"loop/self"_qs); // a link back to the root: no endless walk
    // A FIFO would block whoever opens it for reading: it must not be opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(u"pipe.txt"_qs)).constData(), 0600), 0);

    const SourceScanner::Result result = SourceScanner::scan({url()});
    EXPECT_EQ(relativeFiles(result), QStringList{u"notes.md"_qs});
    EXPECT_EQ(result.skipped, 1); // the FIFO: importable by name, not a regular file
}

TEST_F(ScannerFolder, DroppedLinkIsNotTaken)
{
    write(u"real.md"_qs);
    link(path(u"real.md"_qs), u"alias.md"_qs);
    const SourceScanner::Result result = SourceScanner::scan({url(u"alias.md"_qs)});
    EXPECT_TRUE(result.files.isEmpty());
    EXPECT_EQ(result.skipped, 1);
}

// A linked Documents folder, chosen by the user, is the folder it points to:
// walked or listed by git through the link's own path, which the ingestion can
// read. Links inside it are still never followed.
TEST_F(ScannerFolder, ChosenLinkToAFolderIsFollowedOnlyAtTheTop)
{
    requireGit();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const auto writeElsewhere = [&](const QString& relative) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere.filePath(relative)).path()));
        QFile file(elsewhere.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content\n");
    };
    writeElsewhere(u"documents/plan.md"_qs);
    writeElsewhere(u"documents/notes/week.txt"_qs);
    writeElsewhere(u"private/secret.md"_qs);
    writeElsewhere(u"repository/guide.md"_qs);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.filePath(u"private"_qs)).constData(),
                        QFile::encodeName(elsewhere.filePath(u"documents/private"_qs)).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.filePath(u"private/secret.md"_qs)).constData(),
                        QFile::encodeName(elsewhere.filePath(u"documents/secret.md"_qs)).constData()), 0);
    link(elsewhere.filePath(u"documents"_qs), u"Documents"_qs);
    link(elsewhere.filePath(u"repository"_qs), u"Repository"_qs);
    {
        QProcess init;
        init.setWorkingDirectory(elsewhere.filePath(u"repository"_qs));
        init.start(u"git"_qs, {u"init"_qs, u"-q"_qs});
        ASSERT_TRUE(init.waitForFinished(30000));
        ASSERT_EQ(init.exitCode(), 0);
    }

    struct Case {
        QString chosen;
        QStringList expected;
        int skipped;
    };
    const Case cases[] = {
        {u"Documents"_qs, {u"Documents/notes/week.txt"_qs, u"Documents/plan.md"_qs}, 0},
        {u"Repository"_qs, {u"Repository/guide.md"_qs}, 0},
    };
    for (const Case& c : cases) {
        const SourceScanner::Result result = SourceScanner::scan({url(c.chosen)});
        EXPECT_EQ(relativeFiles(result), c.expected) << c.chosen.toStdString();
        EXPECT_EQ(result.skipped, c.skipped) << c.chosen.toStdString();
        for (const QUrl& file : result.files)
            EXPECT_EQ(IngestionService::readSourceFile(file.toLocalFile(), 1024), QByteArray("content\n")) << file.toString().toStdString();
    }
}

TEST_F(ScannerFolder, RepositoryIsListedByGitWithItsIgnoreRules)
{
    requireGit();
    write(u"repo/.gitignore"_qs, "generated/\n*.log\n");
    write(u"repo/notes.md"_qs);
    write(u"repo/src/app.py"_qs);
    write(u"repo/vendor/lib/tool.php"_qs);
    write(u"repo/generated/api.md"_qs);
    write(u"repo/debug.log"_qs);
    git({u"init"_qs, u"-q"_qs}, u"repo"_qs);
    git({u"add"_qs, u"-A"_qs}, u"repo"_qs);
    git({u"commit"_qs, u"-q"_qs, u"-m"_qs, u"first"_qs}, u"repo"_qs);
    write(u"repo/draft.md"_qs); // untracked, not ignored

    const SourceScanner::Result result = SourceScanner::scan({url(u"repo"_qs)});
    EXPECT_EQ(relativeFiles(result), (QStringList{u"repo/draft.md"_qs, u"repo/notes.md"_qs, u"repo/src/app.py"_qs}));
    EXPECT_EQ(result.skipped, 1); // .gitignore has no kind; vendor is dropped uncounted
}

TEST_F(ScannerFolder, RepositoryConfigurationRunsNoProgram)
{
    requireGit();
    write(u"repo/notes.md"_qs);
    git({u"init"_qs, u"-q"_qs}, u"repo"_qs);
    git({u"add"_qs, u"-A"_qs}, u"repo"_qs);
    git({u"commit"_qs, u"-q"_qs, u"-m"_qs, u"first"_qs}, u"repo"_qs);
    const QString marker = path(u"marker"_qs);
    write(u"hook.sh"_qs, "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n");
    ASSERT_TRUE(QFile::setPermissions(path(u"hook.sh"_qs), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    git({u"config"_qs, u"core.fsmonitor"_qs, path(u"hook.sh"_qs)}, u"repo"_qs);

    // The hazard is real with this git: a plain listing runs the program.
    QProcess plain;
    plain.setWorkingDirectory(path(u"repo"_qs));
    plain.start(u"git"_qs, {u"ls-files"_qs});
    ASSERT_TRUE(plain.waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(marker)) << "git did not run core.fsmonitor: the test proves nothing";
    ASSERT_TRUE(QFile::remove(marker));

    const SourceScanner::Result result = SourceScanner::scan({url(u"repo"_qs)});
    EXPECT_EQ(relativeFiles(result), QStringList{u"repo/notes.md"_qs});
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(ScannerFolder, TrackedLinkToAFileOutsideIsNotTaken)
{
    requireGit();
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    QFile secret(outside.path() + u"/id.txt"_qs);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("private\n");
    secret.close();

    write(u"repo/notes.md"_qs);
    link(secret.fileName(), u"repo/linked.txt"_qs);
    git({u"init"_qs, u"-q"_qs}, u"repo"_qs);
    git({u"add"_qs, u"-A"_qs}, u"repo"_qs);
    git({u"commit"_qs, u"-q"_qs, u"-m"_qs, u"first"_qs}, u"repo"_qs);

    const SourceScanner::Result result = SourceScanner::scan({url(u"repo"_qs)});
    EXPECT_EQ(relativeFiles(result), QStringList{u"repo/notes.md"_qs});
    EXPECT_EQ(result.skipped, 1);
}

TEST_F(ScannerFolder, SubfolderOfARepositoryIsListedByGit)
{
    requireGit();
    write(u"repo/.gitignore"_qs, "*.tmp.md\n");
    write(u"repo/docs/guide.md"_qs);
    write(u"repo/docs/scratch.tmp.md"_qs);
    git({u"init"_qs, u"-q"_qs}, u"repo"_qs);
    const SourceScanner::Result result = SourceScanner::scan({url(u"repo/docs"_qs)});
    EXPECT_EQ(relativeFiles(result), QStringList{u"repo/docs/guide.md"_qs});
    EXPECT_EQ(result.skipped, 0);
}

TEST_F(ScannerFolder, InheritedGitVariablesDoNotRedirectTheListing)
{
    requireGit();
    write(u"other/elsewhere.md"_qs);
    git({u"init"_qs, u"-q"_qs}, u"other"_qs);
    git({u"add"_qs, u"-A"_qs}, u"other"_qs);
    write(u"repo/notes.md"_qs);
    write(u"repo/ignored.md"_qs);
    write(u"repo/.gitignore"_qs, "ignored.md\n");
    git({u"init"_qs, u"-q"_qs}, u"repo"_qs);

    // A variable the app inherited from a git hook or a terminal.
    qputenv("GIT_DIR", QFile::encodeName(path(u"other/.git"_qs)));
    const SourceScanner::Result result = SourceScanner::scan({url(u"repo"_qs)});
    qunsetenv("GIT_DIR");
    EXPECT_EQ(relativeFiles(result), QStringList{u"repo/notes.md"_qs});
    EXPECT_EQ(result.skipped, 1); // .gitignore

}

TEST_F(ScannerFolder, GitThatNeverAnswersIsStoppedAndTheFolderWalked)
{
    // A git that hangs (a hung network mount, a lock it waits on): it writes its
    // process id where the test can find it, then sleeps.
    const QString pidFile = path(u"git.pid"_qs);
    write(u"bin/git"_qs, "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 300\n");
    ASSERT_TRUE(QFile::setPermissions(path(u"bin/git"_qs), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    write(u"repo/notes.md"_qs);
    write(u"repo/node_modules/lib/readme.md"_qs);

    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(path(u"bin"_qs)) + ':' + savedPath);
    QElapsedTimer clock;
    clock.start();
    const SourceScanner::Result result = SourceScanner::scan({url(u"repo"_qs)}, std::chrono::milliseconds(300));
    const qint64 took = clock.elapsed();
    qputenv("PATH", savedPath);

    EXPECT_LT(took, 60000) << "the scan waited for git to end by itself";
    EXPECT_EQ(relativeFiles(result), QStringList{u"repo/notes.md"_qs});
    // The hung git is gone, not left behind.
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly)) << "the stand-in git never ran";
    const pid_t process = pid.readAll().trimmed().toInt();
    ASSERT_GT(process, 0);
    EXPECT_TRUE(::kill(process, 0) != 0 && errno == ESRCH) << "git " << process << " still runs";
}

TEST(SourceScannerPaths, ExcludedFoldersAreMatchedBelowTheRootOnly)
{
    const QString root = u"/work/build"_qs;
    EXPECT_FALSE(SourceScanner::isInExcludedDirectory(u"/work/build/src/a.c"_qs, root));
    EXPECT_TRUE(SourceScanner::isInExcludedDirectory(u"/work/build/src/dist/a.c"_qs, root));
    EXPECT_TRUE(SourceScanner::isInExcludedDirectory(u"/work/build/app/public/hot/a.js"_qs, root));
    EXPECT_FALSE(SourceScanner::isInExcludedDirectory(u"/work/build/public/a.js"_qs, root));
    EXPECT_TRUE(SourceScanner::isInExcludedDirectory(u"/work/build/src/build"_qs, root)); // a file named like one
    EXPECT_FALSE(SourceScanner::isInExcludedDirectory(u"/work/build/Build/a.c"_qs, root)); // exact case
}

} // namespace
