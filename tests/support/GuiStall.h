#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

// How long the GUI thread was frozen by `work` (run on it, the calling thread):
// a 10 ms timer is started just before, and its lateness is what a user would see
// as a window that stops redrawing. A task that hands its waiting to another
// thread costs a few milliseconds; one that blocks costs its whole wait.
inline std::chrono::milliseconds guiStall(const std::function<void()>& work)
{
    using namespace std::chrono;
    constexpr milliseconds due{10};
    QElapsedTimer clock;
    clock.start();
    qint64 firedAt = -1;
    QTimer::singleShot(due, Qt::PreciseTimer, [&] { firedAt = clock.elapsed(); });
    work();
    QDeadlineTimer deadline(30s);
    while (firedAt < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return firedAt < 0 ? duration_cast<milliseconds>(30s) : milliseconds(std::max<qint64>(0, firedAt - due.count()));
}
