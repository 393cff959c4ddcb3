// A thread object: a subclass puts its work into MainMethod, and Run starts an
// operating-system thread that runs it; a small lock-guarded state says whether it
// runs or has finished. The server's listener and its connection handlers are
// Threads. Thread-safety: the state queries and Wait may be called from any
// thread; Run is called by the owner once, before any Wait.
#pragma once

#include "platform/ThreadEnv.h"

#include <mutex>

class Thread
{
public:
    // autoDelete: the thread deletes this object when MainMethod returns; such an
    // object must be created with new and must not be touched after Run.
    explicit Thread(bool autoDelete);
    // Releases the thread handle without waiting for the thread.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The subclass's work; runs on the new thread. An exception it lets escape is
    // logged at error level and ends the thread as if MainMethod had returned.
    virtual void MainMethod() = 0;

    // Starts the thread. Returns false (logged at error level) when the operating
    // system cannot start it; the object is then neither running nor done.
    bool Run();
    // The thread function: MainMethod, then done; deletes the object when asked.
    static int ThreadMethod(void* pThis);

    // Running: started, not finished, not exited, and an id assigned.
    bool IsRunning();
    // MainMethod has returned (or Wait returned).
    bool IsThreadDone();
    // The object deletes itself when its thread ends (fixed at construction).
    bool IsAutoDelete() const { return m_bAutoDelete; }
    // Blocks without time-out until the thread has ended (at once when never
    // started), then marks the object done. Must not be called on an auto-delete
    // object, nor by two threads at once.
    void Wait();
    // Ends the calling thread at once; only from inside MainMethod. The object is
    // then neither done nor deleted.
    [[noreturn]] void Exit();

    static void Sleep(int ms);
    static void YieldThread();
    // The calling thread's operating-system id.
    static unsigned GetCurrentThreadID();

protected:
    bool m_bDone;
    bool m_bRunning;
    bool m_bAutoDelete;
    std::mutex m_lock;  // guards m_bDone, m_bRunning and the handle
    ThreadHandle m_hThread;
    unsigned m_nThreadId;
};
