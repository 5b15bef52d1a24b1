#include "Core/Utilities/CancellableSleep.h"

#include "Core/Utilities/CancellationGuard.h"

#include <QCoroTimer>
#include <QTimer>

QCoro::Task<> cancellableSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // Cancellation restarts the timer with no delay, which ends the wait below.
    CancellationGuard guard(token, &timer, [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
    token.throwIfCancelled();
}
