#pragma once

#include "Core/Models/TranscriptSegment.h"
#include "Persistence/Repositories/MeetingRepository.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// Stores one meeting's final caption lines, in the order they were handed over,
// from a thread of its own ("brennovale.recorder"), so captions never wait for the
// database. A line whose write fails is kept and written again, still in order,
// when the next line comes (and a few more times at the end), so a passing
// failure such as a busy lock loses nothing. It reports when lines start to wait
// (the first failure while none waited) and when every waiting line was stored.
class TranscriptRecorder {
public:
    // Called on the recorder's thread.
    struct Reports {
        // A write failed while no line was waiting: "Transcript is not being
        // saved: " and the error's description. Later failures of the same spell
        // are not reported.
        std::function<void(const QString& message)> failing;
        // Every line held back by failures has been stored since.
        std::function<void()> caughtUp;
    };

    TranscriptRecorder(MeetingRepository meetings, Reports reports);
    // Ends the input and waits until the lines already handed over were offered
    // to the database.
    ~TranscriptRecorder();

    TranscriptRecorder(const TranscriptRecorder&) = delete;
    TranscriptRecorder& operator=(const TranscriptRecorder&) = delete;

    // From any thread; never blocks, never drops.
    void append(TranscriptSegment segment);

    // Ends the input; returns once every line handed over before was stored or
    // tried a last time, with the number of lines that could not be stored.
    QCoro::Task<int> finish();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
};
