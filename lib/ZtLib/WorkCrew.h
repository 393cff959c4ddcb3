// A few helper threads kept for the life of a crew, that work through one
// batch of independent items at a time together with the thread that owns
// the crew: a save prepares its notes on them while its own thread walks
// the tree. Helpers start through GetThreadEnv(); a start that fails leaves
// the crew smaller (logged once), down to the owner alone, so a batch is
// always done. A job that throws does not end the batch: its other items
// still run, and the owner's Wait rethrows the first exception.
// Thread-safety: Start, Wait, Run and the destructor are called by the
// owner only, one at a time; the job is called from several threads at
// once, each item exactly once, and must be safe for that.
#pragma once

#include "platform/ThreadEnv.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class WorkCrew
{
public:
    // item in [0, count); member names the thread that runs it: 0 is the
    // owner, 1 .. GetHelperCount() the helpers, so per-thread scratch can
    // be indexed by it.
    using Job = std::function<void(size_t item, int member)>;

    // Starts up to helpers threads (none for helpers <= 0).
    explicit WorkCrew(int helpers);
    // Waits for a started batch (dropping an exception of its jobs), then
    // ends and joins the helpers.
    ~WorkCrew();
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;

    // Helpers that started.
    int GetHelperCount() const { return static_cast<int>(m_vecHelpers.size()); }

    // Hands the items of a new batch to the helpers and returns at once;
    // the owner may do other work, then must Wait before the next Start.
    // The job is kept until the batch is done.
    void Start(size_t count, Job job);
    // The owner takes items of the started batch too, until none is left,
    // then waits for the helpers' last items, and rethrows the first
    // exception a job of the batch threw. Returns at once without one.
    void Wait();
    // Start and Wait.
    void Run(size_t count, Job job);

    // Helper threads worth starting for work that keeps every thread busy:
    // the processor's threads less the owner's, at most cap.
    static int SuggestedHelpers(int cap);

private:
    struct tBatch;
    struct tHelper {
        WorkCrew* pCrew = nullptr;
        int nMember = 0;
        ThreadHandle handle = nullptr;
    };

    static int HelperMain(void* arg);
    // Runs items of batch until none is left.
    static void Drain(tBatch& batch, int member);

    std::mutex m_lock;
    std::condition_variable m_work;  // a new batch or the end
    std::condition_variable m_done;  // a batch's last item finished
    std::shared_ptr<tBatch> m_pBatch;
    unsigned m_nGeneration = 0;
    bool m_bStopping = false;
    std::vector<std::unique_ptr<tHelper>> m_vecHelpers;
};
