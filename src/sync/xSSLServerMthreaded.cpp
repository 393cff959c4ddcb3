#include "sync/xSSLServerMthreaded.h"

#include "logger.h"
#include "platform/Env.h"

#include <exception>
#include <memory>
#include <new>
#include <string>

namespace {

long long NowSeconds()
{
    return (long long)(zt::Env::Default()->NowMicros() / 1000000);
}

}  // namespace

xSSLServerMthreaded::xSSLServerMthreaded(xServerUrlDispatcher& dispatcher)
    : Thread(false), xSSLServer(dispatcher), m_objPool(MAX_CONNECTIONS)
{
}

xSSLServerMthreaded::~xSSLServerMthreaded()
{
    // The jobs refer to this server: they end before its members go.
    m_objPool.Clear();
}

void xSSLServerMthreaded::MainMethod()
{
    StartServer(nullptr);
}

void xSSLServerMthreaded::StopServer()
{
    xSSLServer::StopServer();
}

void xSSLServerMthreaded::OnNewConnection(SOCKET s)
{
    // Out of memory here refuses this connection; the accept loop goes on.
    // The job stays ours until the pool takes it, so every refusal frees it.
    std::unique_ptr<xSSLClientHandlerThread> job(new (std::nothrow) xSSLClientHandlerThread(*this));
    if (!job) {
        xLog(LOG_ERROR, "> No memory for a new connection\n");
        xSocket closer;
        closer.Attach(s);
        return;
    }
    // The handshake's time limit counts from here, not from the thread's start.
    job->SetJobInfo(s, zt::Env::Default()->MonotonicMicros());
    bool registered = false;
    try {
        registered = RegisterConnection(s);
        if (!registered) {
            // Stopping: the connection is not served.
            job->Close();
            return;
        }
        if (m_objPool.AddJob(job))
            return;
        xLog(LOG_INFO, "> Failed to create a job for a new connection\n");
    } catch (const std::bad_alloc&) {
        xLog(LOG_ERROR, "> No memory for a new connection\n");
    }
    if (registered)
        UnregisterConnection(s);
    job->Close();
}

int xSSLServerMthreaded::WaitForConnections()
{
    int running = m_objPool.Wait();
    m_objPool.Clear();
    return running;
}

xSSLClientHandlerThread::xSSLClientHandlerThread(xSSLServer& server)
    : Thread(false), m_hSocket(INVALID_SOCKET), m_nAcceptedAt(0), m_objServer(server)
{
}

void xSSLClientHandlerThread::Close()
{
    if (m_hSocket == INVALID_SOCKET)
        return;
    {
        xSocket closer;
        closer.Attach(m_hSocket);
    }
    xLog(LOG_DEBUG, "Closing SSL socket: %d\n", m_hSocket);
    m_hSocket = INVALID_SOCKET;
}

void xSSLClientHandlerThread::MainMethod()
{
    const SOCKET s = m_hSocket;
    m_hSocket = INVALID_SOCKET;
    {
        xSSLSocket socket;
        socket.Attach(s);
        try {
            ServeConnection(socket);
        } catch (const std::exception& e) {
            // One connection's failure (out of memory included) must not
            // take the server down.
            xLog(LOG_ERROR, "Unhandled exception on connection (socket=%u): %s\n", (unsigned)s, e.what());
            socket.Close();
        }
        std::string ip = socket.xSocket::IsValid() ? socket.GetRemoteIP() : std::string();
        if (!ip.empty())
            xLog(LOG_DEBUG, "Closing connection from %s:%d (socket=%u).\n", ip.c_str(), socket.GetRemotePort(),
                 (unsigned)s);
        else
            xLog(LOG_DEBUG, "Connection closed by client (socket=%u).\n", (unsigned)s);
        // The handle stays registered until it is closed, so that a stop
        // cannot miss it; the socket's destructor closes it.
        m_objServer.UnregisterConnection(s);
    }
}

void xSSLClientHandlerThread::ServeConnection(xSSLSocket& socket)
{
    const unsigned s = (unsigned)socket.GetHandle();
    xLog(LOG_DEBUG, "Connection from %s:%d (socket=%u).\n", socket.GetRemoteIP().c_str(), socket.GetRemotePort(), s);
    if (!m_objServer.ServerHandshake(socket, m_nAcceptedAt)) {
        xLog(LOG_ERROR, "SSL handshake failed from %s:%d (socket=%u).\n", socket.GetRemoteIP().c_str(),
             socket.GetRemotePort(), s);
        return;
    }
    xLog(LOG_DEBUG, "> SSL Handshake suceeded (socket=%u).\n", s);

    long long lastEnd = 0;
    do {
        if (!m_objServer.RequestHandler(socket)) {
            xLog(LOG_DEBUG, "Request failed\n");
            if (NowSeconds() - lastEnd > xSSLServer::REQUEST_IDLE_LIMIT_SEC) {
                xLog(LOG_DEBUG, "Request handler timeout, close session\n");
                socket.Close();
                break;
            }
        }
        lastEnd = NowSeconds();
        int pending = socket.GetPendingRead();
        if (pending > 0)
            xLog(LOG_DEBUG, "SSL has %d pending bytes, handle that (socket=%u).\n", pending, s);
    } while (socket.IsValid());
}
