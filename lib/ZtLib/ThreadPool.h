// A bounded set of running jobs (Thread objects): the server gives each accepted
// connection to a pool of 15 and refuses the connection when all 15 still run; the
// pool never queues. The pool owns the jobs it took and deletes each one only after
// its thread has ended. Thread-safety: all methods may be called from any thread;
// they serialise on the pool's own lock (the jobs' threads never take it).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

class Thread;

class ThreadPool
{
public:
    // An empty pool that holds at most maxJobs jobs.
    explicit ThreadPool(int maxJobs);
    // Waits for every unfinished job, then deletes all jobs held.
    virtual ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Takes the job and starts it, in a free slot or in the slot of a finished job
    // (whose thread is joined and whose object is deleted first). Returns false, and
    // the caller keeps the job, when every slot holds a running job, when the job
    // is null or auto-deleting, or when its thread cannot start (the slot is then
    // freed again).
    bool AddJobA(Thread* job);
    // AddJobA for a caller that holds the job by an owner: the pool takes it
    // (job is then null) when this returns true; on false the caller still
    // owns it, so every refusal path frees it without a delete of its own.
    template <class Job>
    bool AddJob(std::unique_ptr<Job>& job)
    {
        if (!AddJobA(job.get()))
            return false;
        (void)job.release();
        return true;
    }
    // Number of held jobs that have not finished.
    int GetPoolCurJobs() const;
    // Blocks until every held job has finished; returns how many it waited for.
    int Wait() const;
    // Waits for every unfinished job, then deletes all jobs; the pool is then empty.
    void Clear();

protected:
    std::vector<std::unique_ptr<Thread>> m_lstJobs;  // in the order taken
    int m_nMaxJobs;
    mutable std::mutex m_lock;  // guards m_lstJobs
};
