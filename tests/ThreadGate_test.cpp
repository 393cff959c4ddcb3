/*
 * Checks that WaitEmpty of a gate blocks while another thread is inside but does not count its own
 * caller, and that a thread keeps its slot until it ends. Holder parks a thread inside the gate:
 * its constructor returns once Enter has been tried, and its destructor releases and joins the
 * thread. The tests can therefore rely on the gate's state as soon as a Holder exists or is gone.
 */
#include "ThreadGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A thread that enters `gate` and stays inside until released.
class Holder
{
public:
    explicit Holder(zt::ThreadGate& gate)
        : m_thread([this, &gate] {
              // Written before m_bReady is set under the mutex. The constructor waits for
              // m_bReady, so Entered() can read the result later without a lock.
              m_bEntered = gate.Enter();
              {
                  std::unique_lock<std::mutex> lock(m_mutex);
                  m_bReady = true;
                  m_cond.notify_all();
                  // The predicate covers spurious wakeups and also a Release that came before this
                  // wait began.
                  m_cond.wait(lock, [this] { return m_bRelease; });
              }
              // Set before Leave, so a WaitEmpty that returns because this thread left must find
              // it true.
              m_bLeaving = true;
              if (m_bEntered)
                  gate.Leave();
          })
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_bReady; });
    }
    ~Holder()
    {
        // Must come before join, or the thread would wait for its release forever. Releasing twice
        // does no harm, as the flag just stays true.
        Release();
        m_thread.join();
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRelease = true;
        m_cond.notify_all();
    }
    bool Entered() const { return m_bEntered; }
    std::atomic<bool> m_bLeaving{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bReady = false;
    bool m_bRelease = false;
    bool m_bEntered = false;
    // Declared last because members are built in this order: the thread starts at once and uses
    // the mutex, the condition and the flags above.
    std::thread m_thread;
};

}  // namespace

TEST(ThreadGate, WaitEmptyWaitsForOtherThreadsInsideButNotForItsCaller)
{
    zt::ThreadGate gate;
    gate.WaitEmpty();  // nobody inside
    ASSERT_TRUE(gate.Enter());
    gate.WaitEmpty();  // only the caller
    gate.Leave();

    Holder holder(gate);
    ASSERT_TRUE(holder.Entered());
    std::thread releaser([&holder] {
        // Gives WaitEmpty time to block first. If it returned too early, m_bLeaving would still be
        // false below.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder.Release();
    });
    gate.WaitEmpty();
    EXPECT_TRUE(holder.m_bLeaving);
    releaser.join();
}

TEST(ThreadGate, SlotsRunOutAndComeBackWhenTheirThreadsEnd)
{
    zt::ThreadGate gate;
    // Threads of this process that entered a gate before still hold a slot.
    std::vector<std::unique_ptr<Holder>> holders;
    // One round more than kSlots, so the last one must be refused even if no slot was taken
    // before.
    for (int i = 0; i <= zt::ThreadGate::kSlots; i++) {
        holders.emplace_back(new Holder(gate));
        if (!holders.back()->Entered())
            break;
    }
    ASSERT_FALSE(holders.back()->Entered()) << "more slots than kSlots";
    // The refused holder had no slot, so removing it frees nothing and `late` is refused as well.
    holders.pop_back();
    {
        Holder late(gate);
        EXPECT_FALSE(late.Entered());
    }
    holders.pop_back();  // its thread ends and gives its slot back
    Holder next(gate);
    EXPECT_TRUE(next.Entered());
}
