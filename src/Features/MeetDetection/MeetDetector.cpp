/*
 * A timer tick posts one job to the serial executor; the job reads the windows there and queues
 * the result back to finish(), which scans it and reports it when it is new. The job works on its
 * own copies of the source and the generation, so the members need no lock. The generation ties a
 * result to the run that asked for it.
 */
#include "Features/MeetDetection/MeetDetector.h"

#include "Features/MeetDetection/MeetWindowParser.h"
#include "Features/MeetDetection/X11MeetWindows.h"

#include <set>

MeetDetector::MeetDetector(Source source, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_interval(interval)
{
    if (!m_source) {
        // Made on first use, on the detector's thread, and only used there.
        auto windows = std::make_shared<std::unique_ptr<X11MeetWindows>>();
        // std::function needs a copyable callable, hence the shared pointer: each copy that poll()
        // makes still uses the same X11MeetWindows and its connection.
        m_source = [windows] {
            if (!*windows)
                *windows = std::make_unique<X11MeetWindows>();
            return (*windows)->read();
        };
    }
    m_timer.setInterval(m_interval);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MeetDetector::poll);
}

MeetDetector::~MeetDetector()
{
    m_timer.stop();
    ++m_generation;
    m_executor.drain();
}

void MeetDetector::start()
{
    if (m_timer.isActive())
        return;
    m_timer.start();
    poll();
}

void MeetDetector::stop()
{
    m_timer.stop();
    m_last.reset();
    // A result still under way carries the old number, so finish() does not report it, even after
    // a new start(). Until it arrives m_polling stays true, and that start() only sets
    // m_pollAgain; its first poll then runs from finish().
    ++m_generation;
    m_pollAgain = false;
}

void MeetDetector::poll()
{
    if (m_polling) {
        m_pollAgain = true;
        return;
    }
    m_polling = true;
    const quint64 generation = m_generation;
    Source source = m_source;
    // The destructor waits for this job, so the detector outlives it.
    m_executor.post([this, source, generation] {
        std::vector<CandidateWindow> windows;
        try {
            windows = source();
        } catch (...) {
            windows.clear(); // an unreadable window list is a list without meetings
        }
        QMetaObject::invokeMethod(
            this, [this, generation, windows = std::move(windows)] { finish(generation, windows); },
            Qt::QueuedConnection);
    });
}

void MeetDetector::finish(quint64 generation, const std::vector<CandidateWindow>& windows)
{
    m_polling = false;
    if (generation == m_generation) {
        MeetScan result = scan(windows);
        if (!m_last || *m_last != result) {
            m_last = result;
            if (onScan)
                onScan(result);
        }
    }
    emit pollFinished();
    // However many polls were asked for meanwhile, one follows.
    if (m_pollAgain) {
        m_pollAgain = false;
        poll();
    }
}

MeetScan MeetDetector::scan(const std::vector<CandidateWindow>& windows)
{
    MeetScan result;
    std::set<QString> keys;
    for (const CandidateWindow& window : windows) {
        if (MeetWindowParser::isSharing(window.title))
            result.isSharingEntireScreen = true;
        if (auto meeting = MeetWindowParser::meeting(window.owner, window.title)) {
            // The set takes a copy of the key, so the meeting can be moved afterwards.
            if (keys.insert(meeting->key).second)
                result.meetings.push_back(std::move(*meeting));
        }
    }
    return result;
}
