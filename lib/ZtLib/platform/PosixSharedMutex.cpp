/*
 * Builds a reader-writer lock on a pthread_rwlock_t that lives inside the object's own bytes. The
 * constructor creates the system lock there with a writer-first attribute, and the other methods
 * reach it through Lock(). Both unlock methods make the same system call, since a pthread lock
 * knows in which mode it is held.
 */
#include "platform/SharedMutex.h"

#include <pthread.h>

#include <cassert>
#include <cstdlib>
#include <new>

namespace zt {

namespace {

pthread_rwlock_t* Lock(unsigned char* storage)
{
    // The member is raw bytes; launder gives a valid pointer to the object that placement new made
    // in them.
    return std::launder(reinterpret_cast<pthread_rwlock_t*>(storage));
}

}  // namespace

SharedMutex::SharedMutex()
{
    static_assert(sizeof(pthread_rwlock_t) <= sizeof(m_storage), "rwlock storage too small");
    static_assert(alignof(pthread_rwlock_t) <= 16, "rwlock storage misaligned");
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // Writers first; the non-recursive kind is the one glibc gives it to.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_t* lock = new (m_storage) pthread_rwlock_t;
    if (pthread_rwlock_init(lock, &attr) != 0)
        abort();  // only without memory at start-up; nothing can run unlocked
    pthread_rwlockattr_destroy(&attr);
}

SharedMutex::~SharedMutex()
{
    pthread_rwlock_destroy(Lock(m_storage));
}

void SharedMutex::lock()
{
    const int rc = pthread_rwlock_wrlock(Lock(m_storage));
    assert(rc == 0);
    (void)rc;
}

bool SharedMutex::try_lock()
{
    return pthread_rwlock_trywrlock(Lock(m_storage)) == 0;
}

void SharedMutex::unlock()
{
    pthread_rwlock_unlock(Lock(m_storage));
}

void SharedMutex::lock_shared()
{
    const int rc = pthread_rwlock_rdlock(Lock(m_storage));
    assert(rc == 0);
    (void)rc;
}

bool SharedMutex::try_lock_shared()
{
    return pthread_rwlock_tryrdlock(Lock(m_storage)) == 0;
}

void SharedMutex::unlock_shared()
{
    pthread_rwlock_unlock(Lock(m_storage));
}

}  // namespace zt
