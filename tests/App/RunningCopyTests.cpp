// Claiming a data folder, in this process: what a launch makes of the lock file
// it finds. (The real program's launches are in RunningCopyOnDisplay.)
#include "App/AppDelegate.h"
#include "App/RunningCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

QByteArray bootID()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

qulonglong startTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    EXPECT_TRUE(stat.open(QIODevice::ReadOnly));
    return AppDelegate::startTicks(QString::fromUtf8(stat.readAll())).value_or(0);
}

// A lock file in the form the program writes.
QByteArray lockText(qint64 pid, qulonglong ticks, const QString& folder)
{
    return QByteArray::number(pid) + '\n' + QByteArray::number(ticks) + '\n' + bootID() + '\n'
           + QByteArrayLiteral("2026-12-18T08:30:00.000Z\n") + folder.toUtf8() + '\n';
}

// The form an older build (QLockFile) wrote: id, program, host, machine, boot.
QByteArray olderLockText(qint64 pid)
{
    return QByteArray::number(pid) + "\nbrennovale\n" + QSysInfo::machineHostName().toUtf8() + '\n'
           + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
}

void write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A process that lives for the test and then goes; its id is a live process's
// that holds no lock, or (once ended) a dead one.
struct OtherProcess {
    OtherProcess()
    {
        process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        EXPECT_TRUE(process.waitForStarted(30000));
    }
    ~OtherProcess()
    {
        process.kill();
        process.waitForFinished(30000);
    }
    qint64 pid() const { return process.processId(); }
    QProcess process;
};

TEST(RunningCopyClaimTests, WhatALaunchMakesOfTheLockFileItFinds)
{
    OtherProcess live;
    qint64 deadPid = 0;
    {
        OtherProcess ended;
        deadPid = ended.pid();
    }
    struct Case {
        const char* what;
        std::function<void(const QString& folder)> prepare;
        RunningCopy::Outcome expected;
    };
    const std::vector<Case> cases{
        {"no lock file", [](const QString&) {}, RunningCopy::Outcome::run},
        {"left by a copy that died",
         [&](const QString& folder) { write(RunningCopy::lockPath(folder), lockText(deadPid, 1234, folder)); },
         RunningCopy::Outcome::run},
        // Its id now belongs to a live program of the same name (an older build
        // took such a lock for live and never started).
        {"left by an older build, its id given to a live program",
         [&](const QString& folder) { write(RunningCopy::lockPath(folder), olderLockText(live.pid())); },
         RunningCopy::Outcome::run},
        {"naming a live process that holds no lock",
         [&](const QString& folder) {
             write(RunningCopy::lockPath(folder), lockText(live.pid(), startTicks(live.pid()), folder));
         },
         RunningCopy::Outcome::run},
        {"empty", [](const QString& folder) { write(RunningCopy::lockPath(folder), {}); }, RunningCopy::Outcome::run},
        // The lock cannot be written: no lock, so nothing may be written.
        {"not writable",
         [](const QString& folder) { ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("brennovale.lock"))); },
         RunningCopy::Outcome::readOnly},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        c.prepare(folder.path());
        RunningCopy copy(folder.path(), 200ms);
        EXPECT_EQ(copy.outcome(), c.expected) << c.what;
        if (c.expected == RunningCopy::Outcome::readOnly) {
            EXPECT_FALSE(copy.lockFailure().isEmpty()) << c.what;
            continue;
        }
        // Taken: the file now names this process, and another launch finds it held.
        QFile lock(RunningCopy::lockPath(folder.path()));
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(lock.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid())) << c.what;
        const int other = ::open(QFile::encodeName(lock.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0) << c.what;
        EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0) << c.what;
        ::close(other);
    }
}

// A held lock whose holder does not answer: the launch gives up after its time
// and names the holder only when the file's process is still the one that wrote it.
TEST(RunningCopyClaimTests, AHolderThatDoesNotAnswerIsNamedOnlyWhenItIsTheProcessTheLockNames)
{
    OtherProcess live;
    const qint64 self = QCoreApplication::applicationPid();
    struct Case {
        const char* what;
        std::function<QByteArray(const QString& folder)> text;
        qint64 named;
    };
    const std::vector<Case> cases{
        {"this process, as it wrote it", [&](const QString& f) { return lockText(self, startTicks(self), f); }, self},
        {"a live process that started at another time",
         [&](const QString& f) { return lockText(live.pid(), startTicks(live.pid()) + 1, f); }, 0},
        {"nothing readable", [](const QString&) { return QByteArrayLiteral("\n\n"); }, 0},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        // The holder: a lock taken on the file (no copy listens on the socket).
        const int holder = ::open(QFile::encodeName(RunningCopy::lockPath(folder.path())).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const QByteArray text = c.text(folder.path());
        ASSERT_EQ(::write(holder, text.constData(), size_t(text.size())), ssize_t(text.size()));

        RunningCopy copy(folder.path(), 200ms);
        ::close(holder);

        EXPECT_EQ(copy.outcome(), RunningCopy::Outcome::unreachable) << c.what;
        EXPECT_EQ(copy.holder(), c.named) << c.what;
        const RunningCopy::Notice notice = copy.notice();
        EXPECT_FALSE(notice.title.isEmpty());
        EXPECT_TRUE(notice.text.contains(QDir::toNativeSeparators(folder.path()))) << notice.text.toStdString();
        const QString process = QStringLiteral("process %1").arg(self);
        EXPECT_EQ(notice.text.contains(process), c.named == self) << notice.text.toStdString();
        EXPECT_EQ(notice.informativeText.contains(process), c.named == self) << notice.informativeText.toStdString();
    }
}

} // namespace
