#pragma once

#include "Core/Utilities/CancellationToken.h"

#include <QCoroTask>

#include <chrono>

// Waits `duration` on the calling thread's event loop without blocking it.
// Throws OperationCancelled at once when `token` is cancelled before or during the
// wait. The wait never ends early (a precise timer, not a coarse one).
QCoro::Task<> cancellableSleep(std::chrono::milliseconds duration, CancellationToken token);
