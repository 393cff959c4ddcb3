// A gate that many threads pass through at once without meeting at a lock or
// a shared cache line, and that one thread can wait to see empty of others.
// Passing costs a thread two stores and a load in its own slot, so the log
// ring's writers use it to run side by side, while the rare reader, clearer
// or remover of the ring waits for the writers inside to leave.
//
// The waiter's usual pattern: set a flag the passers check after Enter (they
// then Leave and take their slow path), then WaitEmpty; once it returns no
// other thread is inside and none gets past the flag.
//
// A thread holds one of kSlots slots from its first Enter until it ends
// (shared by every gate); when all are taken, Enter fails and the caller
// takes its slow path.
// Thread-safety: any thread may Enter, Leave and WaitEmpty at any time; a
// thread must Leave before it enters again or waits.
#pragma once

#include <atomic>

namespace zt {

class ThreadGate
{
public:
    static constexpr int kSlots = 64;

    ThreadGate() = default;
    ThreadGate(const ThreadGate&) = delete;
    ThreadGate& operator=(const ThreadGate&) = delete;

    // True when the calling thread is now inside; false when it has no slot.
    bool Enter();
    void Leave();
    // Waits until no thread but the caller is inside (the caller may be: a
    // crash report can come from inside). Gives its CPU away while it waits.
    void WaitEmpty() const;

private:
    // Each in a cache line of its own: passers never touch another's.
    struct alignas(64) Slot {
        std::atomic<bool> inside{false};
    };
    Slot m_aSlots[kSlots];
};

// Enters on construction, leaves on destruction; converts to true when inside.
class ThreadGatePass
{
public:
    explicit ThreadGatePass(ThreadGate& gate) : m_objGate(gate), m_bInside(gate.Enter()) {}
    ~ThreadGatePass() { Leave(); }
    ThreadGatePass(const ThreadGatePass&) = delete;
    ThreadGatePass& operator=(const ThreadGatePass&) = delete;

    explicit operator bool() const { return m_bInside; }
    // Leaves early (once).
    void Leave()
    {
        if (m_bInside)
            m_objGate.Leave();
        m_bInside = false;
    }

private:
    ThreadGate& m_objGate;
    bool m_bInside;
};

}  // namespace zt
