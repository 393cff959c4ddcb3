#include "ThreadGate.h"

#include <thread>

namespace zt {

namespace {

// Which slots living threads hold; touched only when a thread first enters
// a gate and when it ends.
std::atomic<bool> g_aSlotTaken[ThreadGate::kSlots];

constexpr int kNoSlotYet = -2;
constexpr int kNoSlotFree = -1;

// The calling thread's slot, given back when the thread ends.
struct SlotLease {
    int index = kNoSlotYet;
    ~SlotLease()
    {
        if (index >= 0)
            g_aSlotTaken[index].store(false, std::memory_order_release);
        // A line logged by a later thread-exit destructor must not pass
        // through a slot another thread may now hold.
        index = kNoSlotFree;
    }
};

thread_local SlotLease t_objLease;

int ThisThreadSlot()
{
    if (t_objLease.index != kNoSlotYet)
        return t_objLease.index;
    t_objLease.index = kNoSlotFree;
    for (int i = 0; i < ThreadGate::kSlots; i++) {
        bool expected = false;
        if (g_aSlotTaken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            t_objLease.index = i;
            break;
        }
    }
    return t_objLease.index;
}

}  // namespace

bool ThreadGate::Enter()
{
    const int i = ThisThreadSlot();
    if (i < 0)
        return false;
    // Sequentially consistent, as the waiter's flag: either the waiter sees
    // this thread inside, or this thread sees the waiter's flag.
    m_aSlots[i].inside.store(true, std::memory_order_seq_cst);
    return true;
}

void ThreadGate::Leave()
{
    m_aSlots[t_objLease.index].inside.store(false, std::memory_order_release);
}

void ThreadGate::WaitEmpty() const
{
    const int own = t_objLease.index;
    for (int i = 0; i < kSlots; i++) {
        if (i == own)
            continue;
        while (m_aSlots[i].inside.load(std::memory_order_seq_cst))
            std::this_thread::yield();
    }
}

}  // namespace zt
