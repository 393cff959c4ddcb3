// The operating-system side of threads (start, join, exit, sleep, ids) behind one
// replaceable object, so that tests can make a thread start fail. Thread and
// ThreadPool reach the operating system only through GetThreadEnv().
// Thread-safety: every method may be called from any thread; SetThreadEnv is meant
// for tests and must not race with threads being started.
#pragma once

#include <string>

// Opaque handle of a started thread; null means none. A handle is given back to
// the same environment exactly once, by JoinThread or ReleaseThread.
typedef struct ThreadHandleRec* ThreadHandle;

class ThreadEnv
{
public:
    typedef int (*ThreadFunc)(void* arg);

    virtual ~ThreadEnv() = default;

    // Starts fn(arg) on a new thread with the default stack size. On success stores the
    // handle and the new thread's id (what CurrentThreadId returns on it) and returns
    // true; on failure returns false with the system's error text in err, logs nothing.
    virtual bool StartThread(ThreadFunc fn, void* arg, ThreadHandle& handle, unsigned& id, std::string& err) = 0;
    // Waits without time-out for the thread to end and frees the handle. Returns false
    // (handle freed all the same) when the wait failed, e.g. a thread waiting for itself.
    virtual bool JoinThread(ThreadHandle handle) = 0;
    // Frees the handle without waiting; the thread runs on and cleans up by itself.
    virtual void ReleaseThread(ThreadHandle handle) = 0;
    // Ends the calling thread at once; the destructors of its stack objects run.
    [[noreturn]] virtual void ExitThread() = 0;
    // Suspends the calling thread for ms milliseconds (0: gives up its time slice).
    virtual void SleepMs(int ms) = 0;
    virtual void YieldThread() = 0;
    // The calling thread's operating-system id.
    virtual unsigned CurrentThreadId() = 0;

    // The real POSIX environment (never null, never deleted).
    static ThreadEnv* Default();
};

// The environment in use: the default unless a test replaced it.
ThreadEnv* GetThreadEnv();
// Replaces the environment (null restores the default); returns the previous one.
// The caller keeps ownership of env and must restore the old one before deleting it.
ThreadEnv* SetThreadEnv(ThreadEnv* env);
