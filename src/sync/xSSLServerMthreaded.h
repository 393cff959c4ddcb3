// The thread-per-connection server: every accepted connection becomes a job
// of a pool of at most MAX_CONNECTIONS threads; a connection that finds all of
// them busy is closed at once. Each job does the TLS handshake and then
// serves requests until the peer closes, an error ends the session, a request
// asks to close, or a read fails on the first pass or more than
// REQUEST_IDLE_LIMIT_SEC seconds after the previous request.
// Thread-safety: as xSSLServer; WaitForConnections is called on the thread
// that ran the accept loop, after it ended.
#pragma once

#include "Thread.h"
#include "ThreadPool.h"
#include "sync/xSSLServer.h"

class xSSLServerMthreaded : public Thread, public xSSLServer
{
public:
    // Connection threads at most.
    enum { MAX_CONNECTIONS = 15 };

    explicit xSSLServerMthreaded(xServerUrlDispatcher& dispatcher);
    // Waits for every connection thread (the pool's destruction).
    ~xSSLServerMthreaded() override;

    // Runs the accept loop on a thread of its own (no banner).
    void MainMethod() override;
    void StopServer() override;
    // Offers the connection to the pool; closes it when the pool is full.
    void OnNewConnection(SOCKET s) override;
    // Blocks until every connection thread has ended and frees the jobs;
    // returns how many were still running.
    int WaitForConnections();
    // Connection threads still running.
    int GetActiveConnections() const { return m_objPool.GetPoolCurJobs(); }

private:
    ThreadPool m_objPool;
};

// One connection's thread. The pool owns the object.
class xSSLClientHandlerThread : public Thread
{
public:
    explicit xSSLClientHandlerThread(xSSLServer& server);
    ~xSSLClientHandlerThread() override = default;

    // The accepted connection and when it was accepted (zt::Env monotonic
    // microseconds); taken over by MainMethod.
    void SetJobInfo(SOCKET s, uint64_t acceptedAt)
    {
        m_hSocket = s;
        m_nAcceptedAt = acceptedAt;
    }
    // The threaded connection loop; a standard exception ends this
    // connection only (logged).
    void MainMethod() override;
    // Closes the stored handle without TLS traffic (the pool was full).
    void Close();

private:
    // Handshake and request passes; the loop ends with the connection.
    void ServeConnection(xSSLSocket& socket);

    SOCKET m_hSocket;
    uint64_t m_nAcceptedAt;
    xSSLServer& m_objServer;
};
