// Taking a lock whose holders keep it only briefly (a log line appended, a
// short request handler): a thread that finds it taken tries again for a
// few microseconds before it sleeps, so threads meeting at the lock do not
// pay a sleep and a wake-up each time. Works with any lock that has
// try_lock and lock (std::mutex, std::recursive_mutex).
// Thread-safety: that of the lock.
#pragma once

namespace zt {

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes the lock; true when it was not free at once (the caller waited).
template <class Lockable>
bool LockBriefly(Lockable& lock)
{
    if (lock.try_lock())
        return false;
    // About 64 pauses in all (2 to 5 microseconds): longer than a short
    // holder needs, far shorter than a sleep and a wake-up. The tries back
    // off, since each one takes the lock's cache line away from the holder,
    // whose release then waits for it.
    for (int pauses = 1, total = 0; total < 64; total += pauses, pauses = pauses < 16 ? pauses * 2 : 16) {
        for (int i = 0; i < pauses; i++)
            CpuRelax();
        if (lock.try_lock())
            return true;
    }
    lock.lock();
    return true;
}

}  // namespace zt
