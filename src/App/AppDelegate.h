#pragma once

#include <QString>

#include <optional>

class AppEnvironment;

// What runs once the application has started: the root's launch work, then one
// diagnostics line with the start-up time, queued after the first pass of the
// event loop so that it measures until the first windows could be drawn.
namespace AppDelegate {

// Calls the root's didFinishLaunching, then queues the "Startup: ready in N ms"
// line, measured from the start of the process (left out when that cannot be
// read). The process's start, not the top of main: loading the libraries and
// their initialisation come before main and are part of the wait. (So the
// program is started as a process of its own, never executed in place of a
// shell that did other work first: scripts/run.)
void applicationDidFinishLaunching(AppEnvironment& root);

// Milliseconds since this process started, from the kernel's record of it: the
// start time in clock ticks after boot (/proc/self/stat) against the time since
// boot now. Nothing when the record cannot be read.
std::optional<qint64> millisecondsSinceProcessStart();

// The same from the texts of a process record and the time since boot (tests).
std::optional<qint64> millisecondsSinceStart(const QString& processStat, double secondsSinceBoot,
                                             long ticksPerSecond);

// The start time in clock ticks after boot in the text of a process record
// (/proc/PID/stat); nothing when the text is no such record.
std::optional<qulonglong> startTicks(const QString& processStat);

} // namespace AppDelegate
