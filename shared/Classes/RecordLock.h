// The lock of a record: records are built on a worker thread and read on the main thread, and a
// song list may hold a million of them, so they share a fixed set of mutexes instead of carrying
// one each (a mutex is as large as a small record's fields).
#pragma once

#include <cstdint>
#include <mutex>

// The mutex that guards `record`'s fields, picked by its address. Two records may share one; so a
// record never takes a second record's lock while it holds its own.
inline std::mutex& recordLock(const void* record)
{
    static std::mutex locks[64];
    return locks[(reinterpret_cast<std::uintptr_t>(record) >> 4) % 64];
}
