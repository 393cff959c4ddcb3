// The server side of the REST interface: a TLS listening socket whose accept
// loop hands every connection to OnNewConnection, and the request pass that
// reads one HTTP message from a connection, routes it through the URL
// dispatcher, calls the handler under the server lock and writes the reply.
// Every connection is bounded: time limits on the handshake, the header and
// the wait between requests, and a body limit known from the header (by
// session and route). This base class serves each connection inline; xSSLServerMthreaded serves
// each on a thread of its own.
// Thread-safety: configure (SetCertificate, SetHost, SetUploadDir) on one
// thread before StartServer. Afterwards the request pass runs on any number
// of connection threads at once; handlers run one at a time under the server
// lock. StopServer may be called from any thread.
#pragma once

#include "net/xHttpHeader.h"
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "sync/UserSessions.h"
#include "sync/xServerUrlDispatcher.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

class xHttpRequest;

class xSSLServer
{
public:
    // Seconds after the end of the previous request within which a failed
    // read does not close a kept-alive connection.
    enum { REQUEST_IDLE_LIMIT_SEC = 20 };
    // Pending connections the listening socket queues.
    enum { LISTEN_BACKLOG = 5 };
    // Time limits of a connection, as web servers commonly have them: the
    // TLS handshake must be done within HANDSHAKE_TIMEOUT_MS of the accept, a
    // request's header within HEADER_TIMEOUT_MS of its first byte, and a
    // connection waiting for its next request is closed after
    // IDLE_TIMEOUT_MS. (A body may pause up to a minute between records.)
    enum { HANDSHAKE_TIMEOUT_MS = 10000, HEADER_TIMEOUT_MS = 30000, IDLE_TIMEOUT_MS = 120000 };
    // How long a connection's thread checks for the next request before it
    // sleeps (xSSLSocket::SetReadSpin): a client on the same machine or
    // network sends it within this time of the reply.
    enum { READ_SPIN_US = 100 };
    // Largest body of a request without a valid session (after inflating).
    static constexpr long long NO_SESSION_BODY_LIMIT = 64 * 1024;
    // The REST interface version the start line reports.
    static constexpr const char* API_VERSION = "2";

    // Empty sessions, no TLS context, closed listening socket, empty host, port 0.
    explicit xSSLServer(xServerUrlDispatcher& dispatcher);
    virtual ~xSSLServer();
    xSSLServer(const xSSLServer&) = delete;
    xSSLServer& operator=(const xSSLServer&) = delete;

    // Host to bind ("" = every IPv4 interface) and port.
    void SetHost(const std::string& host, unsigned short port);
    // Replaces the three time limits (milliseconds, each > 0); set before
    // StartServer.
    void SetTimeouts(int handshakeMs, int headerMs, int idleMs);
    int GetHandshakeTimeout() const { return m_nHandshakeMs; }
    int GetHeaderTimeout() const { return m_nHeaderMs; }
    int GetIdleTimeout() const { return m_nIdleMs; }
    // The largest body the request whose header this is may carry: the
    // route's limit with a valid session, NO_SESSION_BODY_LIMIT without
    // (the session is checked without being refreshed; an expired one is
    // removed). When given, sessionId receives the id the header names (""
    // when none) and userName the session's user name ("" unless valid).
    long long GetBodyLimit(const xHttpHeader& header, std::string* sessionId = nullptr,
                           std::string* userName = nullptr);
    // (Re)makes the server context; with a path loads certificate and key
    // from that one PEM file (pass phrase may be empty). False when the
    // context cannot be made or the file does not load (the caller logs).
    bool SetCertificate(const char* path, const char* passphrase);
    // Opens and binds the listening socket, logs the banner (when not null)
    // and the addresses, sets the console title, then accepts until the
    // listening socket is closed. False when the socket cannot be made or
    // cannot listen (logged); true after the loop ends.
    bool StartServer(const char* banner);
    // Ends serving: refuses new connections, closes the listening socket
    // (which wakes the accept loop) and shuts every open connection down for
    // reading, so idle kept-alive readers see end-of-file while a reply in
    // progress is still written. Callable from any thread, also twice.
    virtual void StopServer();
    // True once StopServer has been called.
    bool IsStopping() const { return m_bStopping.load(); }

    // The dispatcher's handler for the URI and method; null when none.
    xRestHandler GetHandler(const char* url, xHttpHeader::xHttpMethod method);

    // Serves an accepted connection; this base serves it inline.
    virtual void OnNewConnection(SOCKET s);
    // The single-threaded connection loop (no 20-second rule).
    virtual void RequestHandler(SOCKET s);
    // The server side of the TLS handshake on an accepted connection, done
    // within the handshake time limit from `acceptedAt` (zt::Env monotonic
    // microseconds; 0: now); false (logged) when it fails. The socket is
    // left non-blocking, so that later reads are bounded too.
    bool ServerHandshake(xSSLSocket& socket, uint64_t acceptedAt = 0);
    // One request pass on the connection; true when a message was read
    // (also after a 404 or a failing handler), false when nothing was read.
    // Waiting for the request, its header and its body are bounded by the
    // time and size limits; a header with a NUL byte answers 400 and closes.
    // The wait for the next request counts from the moment the reply is
    // written (the socket keeps that deadline between passes).
    virtual bool RequestHandler(xSSLSocket& socket);
    // Work on a request done before the server lock is taken (inflating the
    // body here; the program adds parsing). Runs on the connection thread.
    virtual void PrepareRequest(xHttpRequest& request);
    // Traffic hook called after each pass with the request and the bytes
    // read and written; does nothing here.
    virtual void UpdateUserTraffic(xHttpRequest& request, long long bytes);

    // Records an accepted connection so that StopServer can release it;
    // false (nothing recorded) once the server is stopping. Each successful
    // call is matched by one UnregisterConnection when the connection's loop
    // ends. Handles are counted, not just kept: a handle closed early can be
    // reused by the next accept before the old loop unregisters it.
    bool RegisterConnection(SOCKET s);
    // Drops one record of the handle.
    void UnregisterConnection(SOCKET s);
    // Number of recorded connections.
    size_t GetConnectionCount();

    // Frees the TLS context. Call after serving has ended and every
    // connection is gone, before the TLS library is cleaned up.
    void ReleaseTls();

    UserSessions& GetSessions() { return m_objSessions; }
    const xSSLContext& GetContext() const { return m_objCtx; }
    // The folder uploads are written to (set at start-up).
    void SetUploadDir(const std::string& dir) { m_strUploadDir = dir; }
    const std::string& GetUploadDir() const { return m_strUploadDir; }
    unsigned short GetPort() const { return m_nPort; }
    // The lock every handler call runs under.
    std::mutex& GetServerLock() { return m_objServerLock; }
    // Request passes that found the server lock taken and wait for it now.
    int GetServerLockWaiters() const { return m_nServerLockWaiters.load(); }
    // The server whose lock the calling thread holds for a handler call, or
    // null (outside a handler, or while the handler gave the lock up).
    static xSSLServer* GetLockHolder();
    // For a handler that waits on something that needs no shared state: the
    // calling thread, which must be the lock holder, gives the server lock up
    // and later takes it back (counted in GetServerLockWaiters meanwhile).
    void ReleaseLockForWait();
    void RetakeLockAfterWait();

protected:
    // Holds the server lock for its scope; counted in GetServerLockWaiters
    // while it waits for it.
    class ServerLockGuard
    {
    public:
        explicit ServerLockGuard(xSSLServer& server);
        ~ServerLockGuard();
        ServerLockGuard(const ServerLockGuard&) = delete;
        ServerLockGuard& operator=(const ServerLockGuard&) = delete;

    private:
        xSSLServer& m_objServer;
    };

    // Serves the request's handler (or the 404 reply) into `response`;
    // `userName` is only for the log line.
    void DispatchRequest(xHttpRequest& request, xHttpResponse& response, const std::string& userName);

    UserSessions m_objSessions;
    xServerUrlDispatcher* m_pDispatcher;
    xSSLContext m_objCtx;
    xSSLSocket m_objSocket;
    std::string m_strUploadDir;
    std::string m_strHost;
    unsigned short m_nPort;
    int m_nHandshakeMs;
    int m_nHeaderMs;
    int m_nIdleMs;
    std::mutex m_objServerLock;
    std::atomic<int> m_nServerLockWaiters{0};

private:
    std::atomic<bool> m_bStopping;
    std::mutex m_objConnLock;  // guards m_setConnections
    std::multiset<SOCKET> m_setConnections;
};
