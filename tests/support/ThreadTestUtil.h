// Helpers for thread tests: a gate that blocked jobs wait on (no sleeps), and a
// thread environment whose thread starts fail on demand.
#pragma once

#include "platform/ThreadEnv.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

// Closed until Open(); Wait() blocks while closed.
class TestGate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bOpen = true;
        m_cond.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_cond.wait(guard, [this] { return m_bOpen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_bOpen = false;
};

// Counts up; WaitFor(n) blocks until the count reached n.
class TestCounter
{
public:
    void Add()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_nCount;
        m_cond.notify_all();
    }
    void WaitFor(int n)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_cond.wait(guard, [this, n] { return m_nCount >= n; });
    }
    int Get()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nCount;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_nCount = 0;
};

// Delegates to the real environment but fails thread starts while m_bFailStarts is set.
class FailingThreadEnv : public ThreadEnv
{
public:
    std::atomic<bool> m_bFailStarts{true};
    std::atomic<int> m_nStartCalls{0};

    bool StartThread(ThreadFunc fn, void* arg, ThreadHandle& handle, unsigned& id, std::string& err) override
    {
        ++m_nStartCalls;
        if (m_bFailStarts) {
            err = "Resource temporarily unavailable (injected)";
            return false;
        }
        return Default()->StartThread(fn, arg, handle, id, err);
    }
    bool JoinThread(ThreadHandle handle) override { return Default()->JoinThread(handle); }
    void ReleaseThread(ThreadHandle handle) override { Default()->ReleaseThread(handle); }
    [[noreturn]] void ExitThread() override
    {
        Default()->ExitThread();
        std::abort();
    }
    void SleepMs(int ms) override { Default()->SleepMs(ms); }
    void YieldThread() override { Default()->YieldThread(); }
    unsigned CurrentThreadId() override { return Default()->CurrentThreadId(); }
};

// Installs env for the scope of a test and restores the previous one.
class ScopedThreadEnv
{
public:
    explicit ScopedThreadEnv(ThreadEnv* env) : m_pOld(SetThreadEnv(env)) {}
    ~ScopedThreadEnv() { SetThreadEnv(m_pOld); }
    ScopedThreadEnv(const ScopedThreadEnv&) = delete;
    ScopedThreadEnv& operator=(const ScopedThreadEnv&) = delete;

private:
    ThreadEnv* m_pOld;
};
