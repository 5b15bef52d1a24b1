#include "Features/Transcription/TranscriptRecorder.h"

#include "Core/Utilities/BoundedStream.h"
#include "Core/Utilities/CancellableSleep.h"
#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/SerialExecutor.h"

#include <QMetaObject>
#include <QPromise>
#include <QThread>

#include <deque>

namespace {

constexpr int finalAttempts = 3;
constexpr std::chrono::milliseconds finalPause{250};

} // namespace

struct TranscriptRecorder::Shared {
    MeetingRepository meetings;
    Reports reports;
    BoundedStream<TranscriptSegment> input{0}; // unbounded
    QPromise<void> done;
    int unsaved = 0;      // set before `done` finishes
    bool failing = false; // lines wait for a failed write; touched on the recorder thread only

    // Writes the waiting lines from the oldest on and stops at the first failure,
    // so a line is never stored before one that was spoken earlier.
    QCoro::Task<> writeWaiting(std::deque<TranscriptSegment>& waiting)
    {
        while (!waiting.empty()) {
            std::exception_ptr error;
            try {
                co_await meetings.appendSegment(waiting.front());
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                if (!std::exchange(failing, true) && reports.failing)
                    reports.failing(QStringLiteral("Transcript is not being saved: ") + describeError(error));
                co_return;
            }
            waiting.pop_front();
        }
        if (std::exchange(failing, false) && reports.caughtUp)
            reports.caughtUp();
    }

    static QCoro::Task<> run(std::shared_ptr<Shared> shared)
    {
        std::deque<TranscriptSegment> waiting;
        while (std::optional<TranscriptSegment> segment = co_await shared->input.next()) {
            waiting.push_back(std::move(*segment));
            co_await shared->writeWaiting(waiting);
        }
        // With no next line to bring them along, lines still waiting after a
        // failure get a few more tries, a moment apart.
        for (int attempt = 0; attempt < finalAttempts && !waiting.empty(); ++attempt) {
            if (attempt > 0)
                co_await cancellableSleep(finalPause, CancellationToken());
            co_await shared->writeWaiting(waiting);
        }
        shared->unsaved = int(waiting.size());
        shared->done.finish();
    }
};

TranscriptRecorder::TranscriptRecorder(MeetingRepository meetings, Reports reports)
    : m_shared(std::make_shared<Shared>())
    , m_thread(std::make_unique<QThread>())
{
    m_shared->meetings = std::move(meetings);
    m_shared->reports = std::move(reports);
    m_shared->done.start();
    m_thread->setObjectName(QStringLiteral("brennovale.recorder"));
    m_thread->start();
    // The loop runs as a coroutine on the thread's event loop, so awaiting the
    // database (and the next line) resumes there.
    QObject* context = new QObject();
    context->moveToThread(m_thread.get());
    QMetaObject::invokeMethod(
        context,
        [shared = m_shared, context] {
            context->deleteLater();
            Shared::run(shared);
        },
        Qt::QueuedConnection);
}

TranscriptRecorder::~TranscriptRecorder()
{
    m_shared->input.finish();
    m_shared->done.future().waitForFinished();
    m_thread->quit();
    m_thread->wait();
}

void TranscriptRecorder::append(TranscriptSegment segment) { m_shared->input.push(std::move(segment)); }

QCoro::Task<int> TranscriptRecorder::finish()
{
    m_shared->input.finish();
    const QFuture<void> done = m_shared->done.future();
    co_await SerialExecutor::awaitFuture(done);
    co_return m_shared->unsaved;
}
