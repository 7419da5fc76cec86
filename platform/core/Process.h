// Ending the process from the middle of things: the user's "Exit" while downloads, playback and
// reports are still running on their threads.
#pragma once

namespace platform {

// Ends the process at once with `status`. Standard streams are flushed; no destructor, static or
// otherwise, and no exit handler runs, so nothing is torn down under the threads still at work
// (the log's lock and observers included). Every log line is already out: each is one write().
[[noreturn]] void exitImmediately(int status);

} // namespace platform
