// How the process's allocator keeps memory over a long session: songs are downloaded, decoded and
// reported on pool threads that come and go, and glibc gives threads arenas of their own that
// keep what was freed in them. Left at its defaults, a session of a few hundred songs settles some
// tens of megabytes above where it started without holding more live data.
#pragma once

#include <QObject>

namespace platform {

// Before any thread is started: few arenas, and large buffers (a download's pieces, decoded audio)
// mapped and unmapped on their own instead of raising the threshold for everything after them.
void limitAllocatorRetention();

// Freed memory of every arena goes back to the system now.
void returnFreeMemory();

// Once a minute: a song lasts about that long, and a trim of a few megabytes takes well under a
// millisecond.
constexpr int kReturnFreeMemoryMs = 60 * 1000;

// Every `intervalMs` on the calling thread's event loop, for as long as `owner` lives: freed
// memory of every arena goes back to the system.
void returnFreeMemoryPeriodically(QObject* owner, int intervalMs = kReturnFreeMemoryMs);

} // namespace platform
