// Waiting in tests: run the calling thread's event loop until a condition holds or a generous
// time-out passes, so queued notices and network replies are handled meanwhile.
#pragma once

#include "RunLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    return platform::runLoopUntil(done, timeoutMs);
}
