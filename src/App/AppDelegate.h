#pragma once

#include <QString>

#include <optional>

class AppEnvironment;

// What runs once the application has started: the root's launch work, then one
// diagnostics line with the start-up time, queued after the first pass of the
// event loop so that it measures until the first windows could be drawn.
namespace AppDelegate {

// Calls the root's didFinishLaunching, then queues the "Startup: ready in N ms"
// line (left out when the process start time cannot be read).
void applicationDidFinishLaunching(AppEnvironment& root);

// Milliseconds since this process started, from the kernel's record of it: the
// start time in clock ticks after boot (/proc/self/stat) against the time since
// boot now. Nothing when the record cannot be read.
std::optional<qint64> millisecondsSinceProcessStart();

// The same from the texts of a process record and the time since boot (tests).
std::optional<qint64> millisecondsSinceStart(const QString& processStat, double secondsSinceBoot,
                                             long ticksPerSecond);

} // namespace AppDelegate
