// Helper threads for batches of independent items (see the header).

#include "WorkCrew.h"

#include "logger.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

struct WorkCrew::tBatch {
    Job job;
    size_t nCount = 0;
    std::atomic<size_t> nNext{0};
    std::atomic<size_t> nFinished{0};
    unsigned nGeneration = 0;
    // Set once, by the first job that threw; read by the owner after the
    // last item finished.
    std::atomic<bool> bThrew{false};
    std::exception_ptr error;
};

WorkCrew::WorkCrew(int helpers)
{
    for (int member = 1; member <= helpers; ++member) {
        auto helper = std::make_unique<tHelper>();
        helper->pCrew = this;
        helper->nMember = member;
        unsigned id = 0;
        std::string err;
        if (!GetThreadEnv()->StartThread(&WorkCrew::HelperMain, helper.get(), helper->handle, id, err)) {
            xLog(LOG_WARNING, "Work crew: helper thread %d of %d did not start (%s); going on with %d\n", member,
                 helpers, err.c_str(), member - 1);
            break;
        }
        m_vecHelpers.push_back(std::move(helper));
    }
}

WorkCrew::~WorkCrew()
{
    try {
        Wait();
    } catch (...) {
        // The owner ended without waiting for the batch (it is unwinding
        // itself, or gave the work up): nobody is left to take it.
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStopping = true;
    }
    m_work.notify_all();
    for (const auto& helper : m_vecHelpers)
        GetThreadEnv()->JoinThread(helper->handle);
}

void WorkCrew::Start(size_t count, Job job)
{
    Wait();
    auto batch = std::make_shared<tBatch>();
    batch->job = std::move(job);
    batch->nCount = count;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        batch->nGeneration = ++m_nGeneration;
        m_pBatch = std::move(batch);
    }
    m_work.notify_all();
}

void WorkCrew::Wait()
{
    std::shared_ptr<tBatch> batch;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        batch = m_pBatch;
    }
    if (!batch)
        return;
    Drain(*batch, 0);
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [&] { return batch->nFinished.load() == batch->nCount; });
    // A helper that wakes late finds the batch gone or used up.
    if (m_pBatch == batch)
        m_pBatch.reset();
    lock.unlock();
    if (batch->error)
        std::rethrow_exception(batch->error);
}

void WorkCrew::Run(size_t count, Job job)
{
    Start(count, std::move(job));
    Wait();
}

int WorkCrew::SuggestedHelpers(int cap)
{
    const int threads = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(threads - 1, 0, std::max(cap, 0));
}

void WorkCrew::Drain(tBatch& batch, int member)
{
    for (;;) {
        const size_t item = batch.nNext.fetch_add(1);
        if (item >= batch.nCount)
            return;
        try {
            batch.job(item, member);
        } catch (...) {
            if (!batch.bThrew.exchange(true))
                batch.error = std::current_exception();
        }
        batch.nFinished.fetch_add(1);
    }
}

int WorkCrew::HelperMain(void* arg)
{
    tHelper& helper = *static_cast<tHelper*>(arg);
    WorkCrew& crew = *helper.pCrew;
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(crew.m_lock);
    for (;;) {
        crew.m_work.wait(lock,
                         [&] { return crew.m_bStopping || (crew.m_pBatch && crew.m_pBatch->nGeneration != seen); });
        if (crew.m_bStopping)
            return 0;
        std::shared_ptr<tBatch> batch = crew.m_pBatch;
        seen = batch->nGeneration;
        lock.unlock();
        Drain(*batch, helper.nMember);
        lock.lock();
        // Under the lock, so the owner cannot miss it between its check
        // and its wait.
        if (batch->nFinished.load() == batch->nCount)
            crew.m_done.notify_all();
    }
}
