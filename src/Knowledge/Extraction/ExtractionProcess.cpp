#include "Knowledge/Extraction/ExtractionProcess.h"

#include "Core/Utilities/CancellationGuard.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Knowledge/Extraction/ExtractionError.h"
#include "Knowledge/Extraction/ExtractionMessage.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The file's bytes reach the helper, and its message comes back, through two
// anonymous in-memory files, not through QProcess's pipes: those are pumped
// chunk by chunk on the thread that owns the process (the GUI thread), and the
// message of a big document is gathered there in one long copy. The files are
// written, read and closed (which frees their pages) on the thread pool; the
// process is only started, ended and killed on the caller's thread.
class Exchange {
public:
    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange()
    {
        for (const int fd : {input, output})
            if (fd >= 0)
                ::close(fd);
    }

    int input = -1;  // the helper's standard input: the file's bytes
    int output = -1; // its standard output: the message
};

// How much a pool job copies between two looks at the token.
constexpr qsizetype slice = qsizetype(4) << 20;

// What failed, with the system's reason. `what` is a literal, so nothing runs
// between the failing call and the read of errno.
ExtractionError systemFailure(int error, const char* what)
{
    return ExtractionError::unreadable(QString::fromLatin1(what) + QStringLiteral(" (") +
                                       QString::fromLocal8Bit(std::strerror(error)) + u')');
}

constexpr char handingOver[] = "the file could not be handed to the text reader";
constexpr char readingBack[] = "the text reader's answer could not be read";

// On the pool: both files, the input holding `data`, read from its start.
std::shared_ptr<Exchange> feed(const QByteArray& data, const CancellationToken& token)
{
    auto files = std::make_shared<Exchange>();
    files->input = ::memfd_create("brennovale-extract-input", MFD_CLOEXEC);
    files->output = ::memfd_create("brennovale-extract-output", MFD_CLOEXEC);
    if (files->input < 0 || files->output < 0)
        throw systemFailure(errno, handingOver);
    for (qsizetype at = 0; at < data.size();) {
        token.throwIfCancelled();
        const ssize_t put = ::write(files->input, data.constData() + at, std::size_t(std::min(slice, data.size() - at)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw systemFailure(errno, handingOver);
        at += put;
    }
    if (::lseek(files->input, 0, SEEK_SET) != 0)
        throw systemFailure(errno, handingOver);
    return files;
}

// On the pool: what the helper wrote.
QByteArray answer(const Exchange& files, const CancellationToken& token)
{
    struct stat status {};
    if (::fstat(files.output, &status) != 0)
        throw systemFailure(errno, readingBack);
    QByteArray message(qsizetype(status.st_size), Qt::Uninitialized);
    for (qsizetype at = 0; at < message.size();) {
        token.throwIfCancelled();
        const ssize_t got =
            ::pread(files.output, message.data() + at, std::size_t(std::min(slice, message.size() - at)), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw systemFailure(errno, readingBack);
        at += got;
    }
    return message;
}

// The last hold on the files; closing them frees their pages, so that happens on the pool.
struct ClosedOnPool {
    std::shared_ptr<Exchange> files;
    ~ClosedOnPool()
    {
        if (files)
            QThreadPool::globalInstance()->start([held = std::move(files)]() mutable { held.reset(); });
    }
};

// Runs in the child between fork and exec: only system calls.
void limitChild(rlim_t memory, rlim_t processorSeconds, pid_t parent, int input, int output)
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
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0)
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

    ClosedOnPool held;
    {
        // The job owns the bytes, so this reference goes on the pool too.
        auto write = [data = std::move(data), token] { return feed(data, token); };
        auto feeding = SerialExecutor::onPool(*QThreadPool::globalInstance(), std::move(write));
        held.files = co_await std::move(feeding);
    }
    token.throwIfCancelled();
    const std::shared_ptr<Exchange>& files = held.files;

    QProcess process;
    process.setProgram(program);
    process.setArguments({toRaw(kind), extension, QString::number(limits.text.maxCharacters)});
    // Replaced by the files in the child.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const rlim_t memory = rlim_t(limits.memoryBytes);
    const rlim_t seconds = rlim_t(limits.processorTime.count());
    const pid_t parent = ::getpid();
    const int input = files->input;
    const int output = files->output;
    process.setChildProcessModifier(
        [memory, seconds, parent, input, output] { limitChild(memory, seconds, parent, input, output); });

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

    process.start(QIODevice::ReadOnly);
    const std::chrono::seconds wallTime = limits.wallTime.value_or(limits.processorTime);
    wallClock.start(wallTime);
    auto ending = SerialExecutor::awaitFuture(ended->future());
    co_await std::move(ending);
    token.throwIfCancelled();
    if (process.error() == QProcess::FailedToStart)
        throw ExtractionError::unreadable(QStringLiteral("the text reader could not be started"));
    if (timedOut)
        throw ExtractionError::unreadable(timeReason(wallTime));
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (exitCode == ExtractionMessage::memoryLimit)
        throw ExtractionError::unreadable(memoryReason(limits));
    if (exitCode == ExtractionMessage::timeLimit)
        throw ExtractionError::unreadable(timeReason(limits.processorTime));
    if (exitCode != ExtractionMessage::written)
        throw ExtractionError::unreadable(QStringLiteral("the text reader failed on it"));
    auto read = [files, token] { return answer(*files, token); };
    auto reading = SerialExecutor::onPool(*QThreadPool::globalInstance(), std::move(read));
    co_return co_await std::move(reading);
}

} // namespace ExtractionProcess
