// POSIX threads behind ThreadEnv. Every thread started here also gets an
// alternate signal stack, so that the crash handler still runs when the thread
// overflows its own stack.
#include "platform/ThreadEnv.h"

#include "platform/CrashSignals.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

struct ThreadHandleRec {
    pthread_t thread;
};

namespace {

// Lives on the starting thread's stack until the new thread has reported its id.
struct StartRecord {
    ThreadEnv::ThreadFunc fn;
    void* arg;
    unsigned id = 0;
    bool ready = false;
    std::mutex lock;
    std::condition_variable cond;
};

void* ThreadTrampoline(void* p)
{
    StartRecord* rec = static_cast<StartRecord*>(p);
    ThreadEnv::ThreadFunc fn = rec->fn;
    void* arg = rec->arg;
    {
        std::lock_guard<std::mutex> guard(rec->lock);
        rec->id = static_cast<unsigned>(syscall(SYS_gettid));
        rec->ready = true;
        rec->cond.notify_one();
    }
    // rec may be gone from here on.
    CrashSignals_EnsureAltStack();
    fn(arg);
    return nullptr;
}

class PosixThreadEnv : public ThreadEnv
{
public:
    bool StartThread(ThreadFunc fn, void* arg, ThreadHandle& handle, unsigned& id, std::string& err) override
    {
        StartRecord rec;
        rec.fn = fn;
        rec.arg = arg;
        pthread_t t;
        int rc = pthread_create(&t, nullptr, ThreadTrampoline, &rec);
        if (rc != 0) {
            err = strerror(rc);
            return false;
        }
        {
            std::unique_lock<std::mutex> guard(rec.lock);
            rec.cond.wait(guard, [&rec] { return rec.ready; });
        }
        handle = new ThreadHandleRec{t};
        id = rec.id;
        return true;
    }

    bool JoinThread(ThreadHandle handle) override
    {
        if (!handle)
            return false;
        int rc = pthread_join(handle->thread, nullptr);
        if (rc != 0)
            pthread_detach(handle->thread);
        delete handle;
        return rc == 0;
    }

    void ReleaseThread(ThreadHandle handle) override
    {
        if (!handle)
            return;
        pthread_detach(handle->thread);
        delete handle;
    }

    [[noreturn]] void ExitThread() override { pthread_exit(nullptr); }

    void SleepMs(int ms) override
    {
        if (ms <= 0) {
            sched_yield();
            return;
        }
        struct timespec ts;
        ts.tv_sec = ms / 1000;
        ts.tv_nsec = (long)(ms % 1000) * 1000000L;
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }

    void YieldThread() override { SleepMs(0); }

    unsigned CurrentThreadId() override { return static_cast<unsigned>(syscall(SYS_gettid)); }
};

std::atomic<ThreadEnv*> g_pThreadEnv{nullptr};

}  // namespace

ThreadEnv* ThreadEnv::Default()
{
    // Never destroyed: an auto-delete thread may still release its handle
    // through it while the process exits.
    static ThreadEnv* const s_pEnv = new PosixThreadEnv();
    return s_pEnv;
}

ThreadEnv* GetThreadEnv()
{
    ThreadEnv* env = g_pThreadEnv.load();
    return env ? env : ThreadEnv::Default();
}

ThreadEnv* SetThreadEnv(ThreadEnv* env)
{
    ThreadEnv* old = g_pThreadEnv.exchange(env);
    return old ? old : ThreadEnv::Default();
}
