/*
 * Checks the job limit of ThreadPool and who owns a job: an accepted one belongs to the pool,
 * which deletes it after it finishes, while a refused one stays with the caller. Each GatedJob
 * blocks in MainMethod until its own gate is opened, so a test decides exactly when a slot becomes
 * free. Its destructor counts deletions, and separately those that came before MainMethod had
 * returned. The gates of accepted jobs must be opened before the pool is cleared or destroyed,
 * because the pool waits for them.
 */
#include "ThreadPool.h"

#include "Thread.h"
#include "support/ThreadTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A job that blocks on its own gate; its destructor records whether MainMethod had
// returned before the object was deleted.
class GatedJob : public Thread
{
public:
    // Passes false to Thread so the job does not delete itself: the pool does that, and it refuses
    // jobs that would.
    GatedJob(TestCounter* started, std::atomic<int>* deleted, std::atomic<int>* deletedEarly)
        : Thread(false), m_pStarted(started), m_pDeleted(deleted), m_pDeletedEarly(deletedEarly)
    {
    }
    ~GatedJob() override
    {
        // A job that was never run counts here as well, so tests with refused jobs expect a number
        // above 0.
        if (!m_bReturned)
            ++*m_pDeletedEarly;
        ++*m_pDeleted;
    }
    void MainMethod() override
    {
        if (m_pStarted)
            m_pStarted->Add();
        m_gate.Wait();
        m_bReturned = true;
    }
    TestGate m_gate;

private:
    TestCounter* m_pStarted;
    std::atomic<int>* m_pDeleted;
    std::atomic<int>* m_pDeletedEarly;
    // Atomic because the job's thread sets it while the destructor may run on another thread.
    std::atomic<bool> m_bReturned{false};
};

class ThreadPoolTest : public testing::Test
{
protected:
    GatedJob* NewJob() { return new GatedJob(&started, &deleted, &deletedEarly); }
    // The counters belong to the fixture and so outlive a pool local to a test, whose destructor
    // still deletes jobs that write to them.
    TestCounter started;
    std::atomic<int> deleted{0};
    std::atomic<int> deletedEarly{0};
};

}  // namespace

TEST_F(ThreadPoolTest, SixteenthJobOfFifteenIsRefusedWhileFifteenRunAndTakesAFinishedSlot)
{
    std::vector<GatedJob*> jobs;
    {
        // The inner block ends the pool's life before the totals are checked.
        ThreadPool pool(15);
        for (int i = 0; i < 15; ++i) {
            jobs.push_back(NewJob());
            ASSERT_TRUE(pool.AddJobA(jobs.back())) << i;
        }
        started.WaitFor(15);
        EXPECT_EQ(pool.GetPoolCurJobs(), 15);

        // Stays owned here while the pool may refuse it; get() lends the pointer without giving it
        // away.
        std::unique_ptr<GatedJob> extra(NewJob());
        EXPECT_FALSE(pool.AddJobA(extra.get()));
        EXPECT_FALSE(extra->IsRunning());

        // Job 4 finishes; its slot is reused and the finished job deleted.
        jobs[4]->m_gate.Open();
        // Opening the gate only allows the job to end. Without this wait the count below could
        // still be 15.
        jobs[4]->Wait();
        EXPECT_EQ(pool.GetPoolCurJobs(), 14);
        ASSERT_TRUE(pool.AddJobA(extra.get()));
        // Given up only after the pool has accepted it. Releasing earlier would leak a refused
        // job, and not releasing would delete it twice.
        GatedJob* sixteenth = extra.release();
        EXPECT_EQ(deleted.load(), 1);
        EXPECT_EQ(pool.GetPoolCurJobs(), 15);

        std::unique_ptr<GatedJob> another(NewJob());
        EXPECT_FALSE(pool.AddJobA(another.get()));
        another.reset();
        EXPECT_EQ(deleted.load(), 2);

        // Job 4 was deleted when its slot was reused, so its pointer must not be touched any more.
        for (int i = 0; i < 15; ++i)
            if (i != 4)
                jobs[i]->m_gate.Open();
        sixteenth->m_gate.Open();
    }
    // The 15 first jobs, the sixteenth that took the free slot, and the one refused and deleted by
    // the test.
    EXPECT_EQ(deleted.load(), 17);
    EXPECT_EQ(deletedEarly.load(), 1);  // only the job refused (never run)
}

TEST_F(ThreadPoolTest, ConcurrentOffersNeverExceedTheLimit)
{
    // Six threads with 8 offers each make 48 for 15 places, so the limit is hit while several
    // threads are still offering.
    const int kOffers = 8;
    const int kThreads = 6;
    ThreadPool pool(15);
    // One list per thread, all created up front, so the threads can add to their own without a
    // lock.
    std::vector<std::vector<GatedJob*>> mine(kThreads);
    std::atomic<int> accepted{0};
    std::latch go(kThreads);
    std::vector<std::thread> offerers;
    for (int t = 0; t < kThreads; ++t) {
        offerers.emplace_back([&, t] {
            go.arrive_and_wait();
            for (int i = 0; i < kOffers; ++i) {
                GatedJob* job = NewJob();
                if (pool.AddJobA(job)) {
                    ++accepted;
                    mine[t].push_back(job);
                } else {
                    delete job;
                }
            }
        });
    }
    for (auto& th : offerers)
        th.join();
    // Exactly 15: with the gates closed no accepted job can finish, so no slot is used twice and
    // the other 33 offers are refused.
    EXPECT_EQ(accepted.load(), 15);
    started.WaitFor(15);
    EXPECT_EQ(pool.GetPoolCurJobs(), 15);
    for (auto& v : mine)
        for (GatedJob* job : v)
            job->m_gate.Open();
    // Some jobs may have finished before Wait looks, so only the upper limit is certain.
    EXPECT_LE(pool.Wait(), 15);
    EXPECT_EQ(pool.GetPoolCurJobs(), 0);
}

TEST_F(ThreadPoolTest, CurJobsCountsOnlyUnfinishedJobs)
{
    ThreadPool pool(3);
    GatedJob* a = NewJob();
    GatedJob* b = NewJob();
    GatedJob* c = NewJob();
    ASSERT_TRUE(pool.AddJobA(a));
    ASSERT_TRUE(pool.AddJobA(b));
    ASSERT_TRUE(pool.AddJobA(c));
    a->m_gate.Open();
    b->m_gate.Open();
    a->Wait();
    b->Wait();
    EXPECT_EQ(pool.GetPoolCurJobs(), 1);
    // Opened last, because the pool's destructor at the end of the test waits for this job.
    c->m_gate.Open();
}

TEST_F(ThreadPoolTest, DestructionWaitsForRunningJobsBeforeDeletingThem)
{
    std::vector<GatedJob*> jobs;
    auto pool = std::make_unique<ThreadPool>(4);
    for (int i = 0; i < 4; ++i) {
        jobs.push_back(NewJob());
        ASSERT_TRUE(pool->AddJobA(jobs.back()));
    }
    started.WaitFor(4);
    std::latch destroying(1);
    std::thread destroyer([&] {
        destroying.count_down();
        pool.reset();
    });
    // Only shows that the other thread is about to destroy the pool, not that it has begun. The
    // zero below holds either way, since no job can finish while its gate is closed.
    destroying.wait();
    EXPECT_EQ(deleted.load(), 0);
    for (GatedJob* job : jobs)
        job->m_gate.Open();
    destroyer.join();
    EXPECT_EQ(deleted.load(), 4);
    EXPECT_EQ(deletedEarly.load(), 0);
}

TEST_F(ThreadPoolTest, ClearLeavesPoolEmptyAndUsable)
{
    ThreadPool pool(1);
    GatedJob* a = NewJob();
    ASSERT_TRUE(pool.AddJobA(a));
    // Must come before Clear, which runs on the one thread that could open the gate.
    a->m_gate.Open();
    // The pool has a single place, so accepting b afterwards proves that Clear freed it.
    pool.Clear();
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(pool.GetPoolCurJobs(), 0);
    GatedJob* b = NewJob();
    ASSERT_TRUE(pool.AddJobA(b));
    b->m_gate.Open();
}

TEST_F(ThreadPoolTest, JobWhoseThreadCannotStartIsRefusedAndFreesItsSlot)
{
    FailingThreadEnv env;
    ScopedThreadEnv scoped(&env);
    ThreadPool pool(1);
    std::unique_ptr<GatedJob> job(NewJob());
    EXPECT_FALSE(pool.AddJobA(job.get()));
    EXPECT_EQ(pool.GetPoolCurJobs(), 0);
    env.m_bFailStarts = false;
    // The same object is offered again: a failed start leaves the job usable and still owned by
    // the caller.
    ASSERT_TRUE(pool.AddJobA(job.get()));
    GatedJob* running = job.release();
    running->m_gate.Open();
    pool.Clear();
    EXPECT_EQ(deleted.load(), 1);
}

TEST_F(ThreadPoolTest, RefusesNullAndSelfDeletingJobs)
{
    struct SelfDeleting : public Thread {
        SelfDeleting() : Thread(true) {}
        void MainMethod() override {}
    };
    ThreadPool pool(2);
    EXPECT_FALSE(pool.AddJobA(nullptr));
    // May live on the stack because it is refused and never run; a job that ran would delete
    // itself.
    SelfDeleting job;
    EXPECT_FALSE(pool.AddJobA(&job));
    EXPECT_EQ(pool.GetPoolCurJobs(), 0);
}

TEST_F(ThreadPoolTest, WaitOnPoolWithoutUnfinishedJobsReturnsAtOnce)
{
    ThreadPool pool(2);
    EXPECT_EQ(pool.Wait(), 0);
}
