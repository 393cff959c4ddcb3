#include "ThreadPool.h"

#include "Thread.h"
#include "logger.h"

ThreadPool::ThreadPool(int maxJobs) : m_nMaxJobs(maxJobs)
{
}

ThreadPool::~ThreadPool()
{
    Clear();
}

bool ThreadPool::AddJobA(Thread* job)
{
    if (!job)
        return false;
    if (job->IsAutoDelete()) {
        // The pool deletes its jobs; a job that deletes itself would be freed twice.
        xLog(LOG_ERROR, "Thread pool refuses a job that deletes itself\n");
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    size_t slot = m_lstJobs.size();
    if ((int)m_lstJobs.size() < m_nMaxJobs) {
        // emplace_back makes the owner only once the storage exists: when it
        // throws, no owner was made and the caller still holds the job.
        m_lstJobs.emplace_back(job);
    } else {
        for (size_t i = 0; i < m_lstJobs.size(); ++i) {
            if (m_lstJobs[i]->IsThreadDone()) {
                slot = i;
                break;
            }
        }
        if (slot == m_lstJobs.size())
            return false;
        // The finished thread still reads its object after marking it done, so it
        // is joined before the object goes.
        m_lstJobs[slot]->Wait();
        m_lstJobs[slot].reset(job);
    }
    if (!job->Run()) {
        // Refused: the caller keeps the job.
        (void)m_lstJobs[slot].release();
        m_lstJobs.erase(m_lstJobs.begin() + static_cast<std::ptrdiff_t>(slot));
        return false;
    }
    return true;
}

int ThreadPool::GetPoolCurJobs() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (const std::unique_ptr<Thread>& job : m_lstJobs)
        if (!job->IsThreadDone())
            ++n;
    return n;
}

int ThreadPool::Wait() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (const std::unique_ptr<Thread>& job : m_lstJobs) {
        if (!job->IsThreadDone()) {
            job->Wait();
            ++n;
        }
    }
    return n;
}

void ThreadPool::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A done job's thread may still be in its last steps; Wait joins it
    // before its object goes.
    for (const std::unique_ptr<Thread>& job : m_lstJobs)
        job->Wait();
    m_lstJobs.clear();
}
