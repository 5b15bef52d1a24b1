#pragma once

#include <QString>

#include <optional>

class AppEnvironment;

// What runs once the application has started: the root's launch work, then one
// diagnostics line with the start-up time, queued after the first pass of the
// event loop so that it measures until the first windows could be drawn.
namespace AppDelegate {

// Calls the root's didFinishLaunching, then queues the "Startup: ready in N ms"
// line, measured from `noteProgramStart` (from the process start when it was not
// called; left out when that cannot be read either).
void applicationDidFinishLaunching(AppEnvironment& root);

// Takes the moment the program began, at the top of main. A process that ran
// something else before it executed this program (a shell that built it first)
// started earlier than the program did, so its start time is not the program's.
void noteProgramStart();
// Milliseconds since `noteProgramStart`; nothing before it was called.
std::optional<qint64> millisecondsSinceProgramStart();

// Milliseconds since this process started, from the kernel's record of it: the
// start time in clock ticks after boot (/proc/self/stat) against the time since
// boot now. Nothing when the record cannot be read.
std::optional<qint64> millisecondsSinceProcessStart();

// The same from the texts of a process record and the time since boot (tests).
std::optional<qint64> millisecondsSinceStart(const QString& processStat, double secondsSinceBoot,
                                             long ticksPerSecond);

} // namespace AppDelegate
