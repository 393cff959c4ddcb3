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
        m_lstJobs.push_back(job);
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
        delete m_lstJobs[slot];
        m_lstJobs[slot] = job;
    }
    if (!job->Run()) {
        m_lstJobs.erase(m_lstJobs.begin() + slot);
        return false;
    }
    return true;
}

int ThreadPool::GetPoolCurJobs() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (Thread* job : m_lstJobs)
        if (!job->IsThreadDone())
            ++n;
    return n;
}

int ThreadPool::Wait() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (Thread* job : m_lstJobs) {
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
    for (Thread* job : m_lstJobs) {
        // A done job's thread may still be in its last steps; Wait joins it.
        job->Wait();
        delete job;
    }
    m_lstJobs.clear();
}
