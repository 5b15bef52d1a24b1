#include "Knowledge/Extraction/ExtractionProcess.h"

#include "Core/Utilities/CancellationGuard.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Knowledge/Extraction/ExtractionError.h"
#include "Knowledge/Extraction/ExtractionMessage.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTimer>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QString memoryReason(const ExtractionProcess::Limits& limits)
{
    return QStringLiteral("reading it needs more than %1 MB of memory").arg(limits.memoryBytes / (1024 * 1024));
}

QString timeReason(std::chrono::seconds limit)
{
    const qint64 seconds = limit.count();
    return QStringLiteral("reading it takes longer than %1 second%2").arg(seconds).arg(seconds == 1 ? "" : "s");
}

// Runs in the child between fork and exec: only system calls.
void limitChild(rlim_t memory, rlim_t processorSeconds, pid_t parent)
{
    const rlimit addressSpace{memory, memory};
    ::setrlimit(RLIMIT_AS, &addressSpace);
    // The soft limit lets the helper say so; the hard one ends it regardless.
    const rlimit processor{processorSeconds, processorSeconds + 2};
    ::setrlimit(RLIMIT_CPU, &processor);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Killed when the thread that started it ends, as when the program does.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
}

} // namespace

namespace ExtractionProcess {

bool isolates(DocumentKind kind) { return kind == DocumentKind::pdf || kind == DocumentKind::richText; }

QString helperPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/brennovale-extract"); }

QCoro::Task<QByteArray> run(QByteArray data, DocumentKind kind, QString extension, CancellationToken token,
                            Limits limits)
{
    token.throwIfCancelled();
    const QString program = helperPath();
    if (!QFileInfo(program).isExecutable())
        throw ExtractionError::unreadable(QStringLiteral("the text reader %1 is missing").arg(program));

    QProcess process;
    process.setProgram(program);
    process.setArguments({toRaw(kind), extension, QString::number(limits.text.maxCharacters)});
    process.setStandardErrorFile(QProcess::nullDevice());
    const rlim_t memory = rlim_t(limits.memoryBytes);
    const rlim_t seconds = rlim_t(limits.processorTime.count());
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([memory, seconds, parent] { limitChild(memory, seconds, parent); });

    bool timedOut = false;
    CancellationGuard guard(token, &process, [&process] { process.kill(); });

    // Ends with the process, or with a failed start (which reports no end).
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    const auto end = [ended] {
        if (!ended->future().isFinished())
            ended->finish();
    };
    QObject::connect(&process, &QProcess::finished, &process, end);
    QObject::connect(&process, &QProcess::errorOccurred, &process, [end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end();
    });
    QTimer wallClock;
    wallClock.setSingleShot(true);
    QObject::connect(&wallClock, &QTimer::timeout, &process, [&] {
        timedOut = true;
        process.kill();
    });

    // Written while it starts.
    process.start(QIODevice::ReadWrite);
    process.write(data);
    process.closeWriteChannel();
    data = {};
    const std::chrono::seconds wallTime = limits.wallTime.value_or(limits.processorTime);
    wallClock.start(wallTime);
    auto ending = SerialExecutor::awaitFuture(ended->future());
    co_await std::move(ending);
    token.throwIfCancelled();
    if (process.error() == QProcess::FailedToStart)
        throw ExtractionError::unreadable(QStringLiteral("the text reader could not be started"));
    if (timedOut)
        throw ExtractionError::unreadable(timeReason(wallTime));
    if (process.exitStatus() == QProcess::NormalExit) {
        switch (process.exitCode()) {
        case ExtractionMessage::written: co_return process.readAllStandardOutput();
        case ExtractionMessage::memoryLimit: throw ExtractionError::unreadable(memoryReason(limits));
        case ExtractionMessage::timeLimit: throw ExtractionError::unreadable(timeReason(limits.processorTime));
        default: break;
        }
    }
    throw ExtractionError::unreadable(QStringLiteral("the text reader failed on it"));
}

} // namespace ExtractionProcess
