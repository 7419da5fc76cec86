// SIGINT and SIGTERM turned into a call on the main thread, so that a terminal's Ctrl+C or a
// session manager's request ends the program the way closing its window does.
#pragma once

#include <functional>

namespace platform {

// From now on the first SIGINT or SIGTERM calls `handler` on the main thread's event loop (a
// blocking wait that keeps the loop running also hears it). A second signal while the handler
// runs ends the process at once with the signal's usual status. Call once, after the
// application object exists.
void handleTerminationSignals(std::function<void()> handler);

} // namespace platform
