/*
 * Checks the life of a Thread object: not started, running, done, and the odd ways to end, by
 * exception, Exit or a failed start. FnThread runs a given function as its MainMethod, so each
 * test can act from inside the thread. Gates and counters fix the moments at which state is read,
 * and results written by the thread are read after Wait or after a counter was reached. Text that
 * Thread logs is caught by sending errors to the screen while stdout is captured.
 */
#include "Thread.h"

#include "logger.h"
#include "support/ThreadTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Runs a function as its MainMethod; reports its own destruction.
class FnThread : public Thread
{
public:
    FnThread(bool autoDelete, std::function<void(FnThread&)> fn, bool* deleted = nullptr)
        : Thread(autoDelete), m_fn(std::move(fn)), m_pDeleted(deleted)
    {
    }
    ~FnThread() override
    {
        // The flag is optional and must outlive the object, as it is written during destruction.
        if (m_pDeleted)
            *m_pDeleted = true;
    }
    void MainMethod() override { m_fn(*this); }
    unsigned Id() const { return m_nThreadId; }

    std::function<void(FnThread&)> m_fn;
    bool* m_pDeleted;
};

}  // namespace

TEST(Thread, RunsMainMethodAndIsDoneAfterWait)
{
    // Declared before t so that they are still there for as long as the thread can use them.
    TestGate gate;
    TestCounter started;
    unsigned seenId = 0;
    FnThread t(false, [&](FnThread&) {
        seenId = Thread::GetCurrentThreadID();
        started.Add();
        gate.Wait();
    });
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.IsThreadDone());
    ASSERT_TRUE(t.Run());
    // From here the thread is inside MainMethod and held by the gate, so running and not done are
    // certain and not a matter of timing.
    started.WaitFor(1);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.IsThreadDone());
    gate.Open();
    t.Wait();
    EXPECT_TRUE(t.IsThreadDone());
    EXPECT_FALSE(t.IsRunning());
    // Safe to compare only after Wait, since the thread itself writes seenId.
    EXPECT_EQ(seenId, t.Id());
    EXPECT_NE(seenId, Thread::GetCurrentThreadID());
}

TEST(Thread, WaitOnObjectNeverStartedReturnsAtOnceAndMarksDone)
{
    FnThread t(false, [](FnThread&) {});
    t.Wait();
    // Done can therefore also mean never started; it does not prove that MainMethod ran.
    EXPECT_TRUE(t.IsThreadDone());
    EXPECT_FALSE(t.IsRunning());
}

TEST(Thread, AutoDeleteObjectDeletesItselfWhenMainMethodReturns)
{
    // The flag is written by the destructor on the thread; the counter orders it.
    static bool deleted = false;
    // Static because a local class cannot use the ordinary local variables of its function.
    static TestCounter gone;
    struct SelfDeleting : public Thread {
        SelfDeleting() : Thread(true) {}
        ~SelfDeleting() override
        {
            deleted = true;
            gone.Add();
        }
        void MainMethod() override {}
    };
    // The pointer is not kept: the object may already be deleted by the time Run returns.
    ASSERT_TRUE((new SelfDeleting())->Run());
    gone.WaitFor(1);
    EXPECT_TRUE(deleted);
}

TEST(Thread, ExceptionFromMainMethodIsLoggedAsErrorAndEndsTheThread)
{
    xLog_AddTarget(LOG_TARGET_SCREEN, LOG_ERROR, nullptr);
    testing::internal::CaptureStdout();
    FnThread t(false, [](FnThread&) { throw std::runtime_error("disk on fire"); });
    ASSERT_TRUE(t.Run());
    // Needed before the captured text is taken, as the message is written on the thread.
    t.Wait();
    std::string out = testing::internal::GetCapturedStdout();
    xLog_CloseTarget(LOG_TARGET_SCREEN);
    EXPECT_TRUE(t.IsThreadDone());
    EXPECT_NE(out.find("Error: "), std::string::npos) << out;
    EXPECT_NE(out.find("disk on fire"), std::string::npos) << out;
}

TEST(Thread, ExceptionOfUnknownTypeIsCaughtToo)
{
    // An int is no std::exception, so only a catch-all handler stops it. An exception that escaped
    // a thread would end the whole process.
    FnThread t(false, [](FnThread&) { throw 42; });
    ASSERT_TRUE(t.Run());
    t.Wait();
    EXPECT_TRUE(t.IsThreadDone());
}

TEST(Thread, ExitEndsThreadAtOnceUnwindingItsStackWithoutMarkingDone)
{
    TestCounter unwound;
    bool afterExit = false;
    bool deleted = false;
    struct Guard {
        TestCounter& c;
        ~Guard() { c.Add(); }
    };
    // Created to delete itself, yet deleted by hand at the end, because Exit skips that step. It
    // must be on the heap for either way of deletion.
    FnThread* t = new FnThread(
        true,
        [&](FnThread& self) {
            Guard g{unwound};
            self.Exit();
            afterExit = true;
        },
        &deleted);
    ASSERT_TRUE(t->Run());
    // Guard is destroyed while the stack unwinds, so reaching 1 shows that Exit runs destructors
    // and does not just stop the thread.
    unwound.WaitFor(1);
    // Neither the epilogue (done) nor auto-delete runs after Exit.
    EXPECT_FALSE(t->IsThreadDone());
    // The thread may still be unwinding at this point, so the running state has to be dropped
    // before Exit begins to unwind.
    EXPECT_FALSE(t->IsRunning());
    t->Wait();
    EXPECT_FALSE(afterExit);
    EXPECT_FALSE(deleted);
    delete t;
}

TEST(Thread, FailedStartIsReportedAndLeavesObjectNotRunning)
{
    FailingThreadEnv env;
    ScopedThreadEnv scoped(&env);
    xLog_AddTarget(LOG_TARGET_SCREEN, LOG_ERROR, nullptr);
    testing::internal::CaptureStdout();
    FnThread t(false, [](FnThread&) {});
    EXPECT_FALSE(t.Run());
    std::string out = testing::internal::GetCapturedStdout();
    xLog_CloseTarget(LOG_TARGET_SCREEN);
    EXPECT_NE(out.find("Failed to start thread"), std::string::npos) << out;
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.IsThreadDone());
    // After a failed start the object behaves like one never started: Wait returns and marks it
    // done.
    t.Wait();
    EXPECT_TRUE(t.IsThreadDone());
}

TEST(Thread, SleepZeroAndYieldReturn)
{
    // Only checks that the calls come back, zero included; no sleeping time is measured, as that
    // would depend on the machine's load.
    Thread::Sleep(0);
    Thread::YieldThread();
    Thread::Sleep(1);
    SUCCEED();
}
