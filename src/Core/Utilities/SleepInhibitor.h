#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

// Keeps the computer from sleeping or dimming into idle while a live meeting runs:
// a logind inhibitor lock ("sleep:idle", mode "block"), which logind holds for as
// long as the file descriptor it hands out stays open. Getting one is best effort:
// without logind, or when it refuses, nothing happens and nothing is reported.
//
// Asking logind never blocks the caller: the lock is taken when the answer
// arrives, and a release that comes first makes the late answer close at once.
// Use it on a thread with an event loop (the GUI thread).
class SleepInhibitor {
public:
    // Asks logind for the lock on `bus` (the system bus by default; tests pass a
    // bus with a stand-in logind).
    static std::shared_ptr<SleepInhibitor> begin(const QString& reason);
    static std::shared_ptr<SleepInhibitor> begin(const QString& reason, const QDBusConnection& bus);

    ~SleepInhibitor(); // releases the lock

    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Closes the lock's file descriptor (or drops the answer still to come).
    void release();
    // Whether logind's lock is held now.
    bool isHeld() const;

private:
    struct State;
    SleepInhibitor();
    std::shared_ptr<State> m_state;
};
