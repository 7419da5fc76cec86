// The calling thread's event loop run for a fixed time, and calls queued on the main thread.
#pragma once

#include <functional>

namespace platform {

// Runs the calling thread's event loop for `seconds`, handling timers, queued calls, network
// replies and input meanwhile; it never returns early after a handled event.
void runLoopFor(double seconds);

// Runs the calling thread's event loop until `done` holds or `timeoutMs` has passed; returns
// whether it holds. For waits whose end is a state rather than a time (an ended job, a shutdown).
bool runLoopUntil(const std::function<bool()>& done, int timeoutMs);

// Like runLoopUntil, but looks at `done` after each event the thread handles rather than every
// millisecond, and sleeps in between: for a state that only an event of this thread changes (a
// call queued to one of its objects, one of its timers), waited for over a long time.
bool runLoopUntilWoken(const std::function<bool()>& done, int timeoutMs);

// Queues `call` on the main thread's event loop and returns at once. Calls queued from one
// thread run in the order they were queued.
void performOnMainThread(std::function<void()> call);

// True on the thread that runs the application object.
bool isMainThread();

} // namespace platform
