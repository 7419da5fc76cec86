// SIGINT and SIGTERM turned into a call on the main thread, so that a terminal's Ctrl+C or a
// session manager's request ends the program the way closing its window does, at whatever
// moment of start-up it comes.
#pragma once

#include <atomic>
#include <functional>

namespace platform {

// First thing in main: from now on SIGINT and SIGTERM are caught. Until deferTerminationSignals
// the process has made nothing that needs undoing (no file, no thread), so a signal ends it at
// once with status 0, even while it waits on something that cannot be interrupted.
void catchTerminationSignals();

// Called before the first step that leaves something behind when cut short (settings written,
// the built-in service's threads and files): from now on a signal only sets the flag below and
// wakes the handler of handleTerminationSignals. Long start-up steps poll the flag and give up;
// the steps between them look at it and end the program the orderly way.
void deferTerminationSignals();

// Set (from the signal handler) by the first SIGINT or SIGTERM after deferTerminationSignals.
const std::atomic<bool>& terminationRequestedFlag();
inline bool terminationRequested()
{
    return terminationRequestedFlag().load();
}

// From now on the first SIGINT or SIGTERM calls `handler` on the main thread's event loop (a
// blocking wait that keeps the loop running also hears it); one that came since
// deferTerminationSignals is handled as soon as the loop runs. A second signal while the
// handler runs ends the process at once with the signal's usual status. Call once, after the
// application object exists; catchTerminationSignals and deferTerminationSignals are implied
// when they were not called.
void handleTerminationSignals(std::function<void()> handler);

} // namespace platform
