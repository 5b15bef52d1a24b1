#include "App/AppDelegate.h"

#include "App/AppEnvironment.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <ctime>
#include <unistd.h>

namespace AppDelegate {

void applicationDidFinishLaunching(AppEnvironment& root)
{
    root.didFinishLaunching();
    const QPointer<AppEnvironment> self(&root);
    QTimer::singleShot(0, &root, [self] {
        const std::optional<qint64> milliseconds = millisecondsSinceProcessStart();
        if (!self || !milliseconds)
            return;
        self->diagnostics().write(QStringLiteral("Startup: ready in %1 ms").arg(*milliseconds));
    });
}

std::optional<qulonglong> startTicks(const QString& processStat)
{
    // "pid (comm) state ppid …": the command name may hold blanks and
    // parentheses, so the fields are counted from the last ")". The start time
    // is field 22 of the record, the 20th after the name.
    const qsizetype nameEnd = processStat.lastIndexOf(u')');
    if (nameEnd < 0)
        return std::nullopt;
    const QStringList fields = processStat.mid(nameEnd + 1).split(u' ', Qt::SkipEmptyParts);
    constexpr qsizetype startTimeField = 19; // 0-based, after the name
    if (fields.size() <= startTimeField)
        return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields.at(startTimeField).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return ticks;
}

std::optional<qint64> millisecondsSinceStart(const QString& processStat, double secondsSinceBoot,
                                             long ticksPerSecond)
{
    const std::optional<qulonglong> start = startTicks(processStat);
    if (!start || ticksPerSecond <= 0)
        return std::nullopt;
    const double elapsed = secondsSinceBoot - double(*start) / double(ticksPerSecond);
    if (!std::isfinite(elapsed) || elapsed < 0)
        return std::nullopt;
    return qint64(elapsed * 1000.0); // whole milliseconds, cut toward zero
}

std::optional<qint64> millisecondsSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString record = QString::fromUtf8(stat.readAll());
    // The kernel counts the start from boot, suspended time included: the clock
    // that does the same is CLOCK_BOOTTIME. (The boot time in seconds since 1970,
    // "btime" of /proc/stat, has whole seconds only: too coarse for this line.)
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const double secondsSinceBoot = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    return millisecondsSinceStart(record, secondsSinceBoot, sysconf(_SC_CLK_TCK));
}

} // namespace AppDelegate
