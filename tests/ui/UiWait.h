// Waiting in UI tests: run the event loop until a condition holds or a generous time-out passes.
#pragma once

#include "SpinUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <functional>

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return spinUntil(condition, timeoutMs);
}

// Deletes what deleteLater() queued.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
