// A lock that many readers may hold at once and a writer holds alone, where
// a waiting writer goes first: readers that arrive while a writer waits wait
// behind it, so a steady stream of readers cannot keep a writer out (the
// standard library's shared_mutex lets readers in on POSIX). Meets the
// standard SharedMutex requirements (std::shared_lock, std::unique_lock).
// Not recursive in either mode.
// Thread-safety: every method may be called from any thread.
#pragma once

namespace zt {

class SharedMutex
{
public:
    SharedMutex();
    ~SharedMutex();
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    // The system's lock object, kept inline (its size is checked where it is
    // made), so that no system header is needed here.
    alignas(16) unsigned char m_storage[64];
};

}  // namespace zt
