#include "Memory.h"

#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {
namespace {

// Enough for the threads that allocate at the same time (the main thread, a request, the download
// and the play thread); glibc's default, eight per core, only holds freed memory further apart.
constexpr int kArenas = 4;
// glibc's own starting values, fixed: left to itself it raises both after every large free (up to
// 32 MiB and 64 MiB), after which megabyte buffers come from the arenas and stay there.
constexpr int kMapThresholdBytes = 256 * 1024;
constexpr int kTrimThresholdBytes = 512 * 1024;

} // namespace

void returnFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void limitAllocatorRetention()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

void returnFreeMemoryPeriodically(QObject* owner, int intervalMs)
{
    auto* timer = new QTimer(owner);
    timer->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [] { returnFreeMemory(); });
    timer->start(intervalMs);
}

} // namespace platform
