#pragma once

#include "Core/Utilities/SerialExecutor.h"
#include "Features/MeetDetection/MeetScan.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Looks at the browser windows every few seconds for Google Meet meetings and a
// shared screen, and reports a scan to `onScan` whenever it differs from the last
// one reported. Lives on the GUI thread; the windows are read on the thread
// "brennovale.meetdetector" (the X display, /proc and the desktop files are never
// read on the GUI thread), and a poll still running is not started twice.
class MeetDetector : public QObject {
    Q_OBJECT

public:
    // The candidate windows of one poll, in window-list order; called on the
    // detector's thread.
    using Source = std::function<std::vector<CandidateWindow>()>;

    static constexpr std::chrono::milliseconds standardInterval{3000};

    // Without a source, the windows of the X display ($DISPLAY).
    explicit MeetDetector(Source source = {}, std::chrono::milliseconds interval = standardInterval,
                          QObject* parent = nullptr);
    ~MeetDetector() override;

    // Receives every reported scan; set by the owner.
    std::function<void(const MeetScan&)> onScan;

    // Polls at once, then every interval. Nothing happens while running.
    void start();
    // Stops polling and forgets the last scan, so the first one after the next
    // start() is reported even when nothing changed. A poll under way is dropped.
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    std::chrono::milliseconds interval() const { return m_interval; }

    // One poll now (as a tick of the timer would).
    void poll();

    const std::optional<MeetScan>& last() const { return m_last; }

    // The scan of these windows: meetings by first window per key, and whether any
    // title says a screen is shared.
    static MeetScan scan(const std::vector<CandidateWindow>& windows);

signals:
    // A poll has ended (reported or not).
    void pollFinished();

private:
    void finish(quint64 generation, const std::vector<CandidateWindow>& windows);

    Source m_source;
    std::chrono::milliseconds m_interval;
    QTimer m_timer;
    std::optional<MeetScan> m_last;
    quint64 m_generation = 0;
    bool m_polling = false;
    bool m_pollAgain = false;
    SerialExecutor m_executor{QStringLiteral("brennovale.meetdetector")};
};
