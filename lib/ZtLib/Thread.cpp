#include "Thread.h"

#include "logger.h"

#include <cstdlib>
#include <exception>

namespace {
// Set by Exit on the thread it ends, while its stack unwinds.
thread_local bool t_bExiting = false;
}  // namespace

Thread::Thread(bool autoDelete)
    : m_bDone(false), m_bRunning(false), m_bAutoDelete(autoDelete), m_hThread(nullptr), m_nThreadId(0)
{
}

Thread::~Thread()
{
    if (m_hThread)
        GetThreadEnv()->ReleaseThread(m_hThread);
}

bool Thread::Run()
{
    // The lock is held until the handle is stored: an auto-delete thread that ends
    // at once must not delete the object before Run is done with it.
    std::lock_guard<std::mutex> guard(m_lock);
    m_bDone = false;
    m_bRunning = true;
    if (m_hThread) {
        // Started again while a previous thread may run: let that one go.
        GetThreadEnv()->ReleaseThread(m_hThread);
        m_hThread = nullptr;
    }
    ThreadHandle handle = nullptr;
    unsigned id = 0;
    std::string err;
    if (!GetThreadEnv()->StartThread(&Thread::ThreadMethod, this, handle, id, err)) {
        m_bRunning = false;
        xLog(LOG_ERROR, "Failed to start thread: %s\n", err.c_str());
        return false;
    }
    m_hThread = handle;
    m_nThreadId = id;
    return true;
}

int Thread::ThreadMethod(void* pThis)
{
    Thread* self = static_cast<Thread*>(pThis);
    try {
        self->MainMethod();
    } catch (const std::exception& e) {
        xLog(LOG_ERROR, "Unhandled exception in thread %u: %s\n", GetCurrentThreadID(), e.what());
    } catch (...) {
        // Exit() unwinds the thread with a foreign exception that must go on.
        if (t_bExiting)
            throw;
        xLog(LOG_ERROR, "Unhandled exception in thread %u\n", GetCurrentThreadID());
    }
    bool autoDelete;
    {
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_bDone = true;
        self->m_bRunning = false;
        autoDelete = self->m_bAutoDelete;
    }
    if (autoDelete)
        delete self;
    return 0;
}

bool Thread::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bRunning && !m_bDone && m_nThreadId != 0;
}

bool Thread::IsThreadDone()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bDone;
}

void Thread::Wait()
{
    ThreadHandle handle;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        handle = m_hThread;
        m_hThread = nullptr;
    }
    if (handle && !GetThreadEnv()->JoinThread(handle))
        xLog(LOG_ERROR, "Failed to wait for thread %u\n", m_nThreadId);
    std::lock_guard<std::mutex> guard(m_lock);
    m_bDone = true;
    m_bRunning = false;
}

void Thread::Exit()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bRunning = false;
    }
    t_bExiting = true;
    GetThreadEnv()->ExitThread();
    // Only reached when a replaced environment returns from ExitThread.
    std::abort();
}

void Thread::Sleep(int ms)
{
    GetThreadEnv()->SleepMs(ms);
}

void Thread::YieldThread()
{
    GetThreadEnv()->YieldThread();
}

unsigned Thread::GetCurrentThreadID()
{
    return GetThreadEnv()->CurrentThreadId();
}
