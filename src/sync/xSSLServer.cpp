#include "sync/xSSLServer.h"

#include "BriefLock.h"
#include "StopWatch.h"
#include "net/xHttpPacketReader.h"
#include "logger.h"
#include "platform/Console.h"
#include "platform/Env.h"
#include "platform/Socket.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The body of the reply to a URI without a route (18 bytes).
constexpr char kInvalidUrlBody[] = "Error, invalid URL";

// The session id of the request's "Auth" header, empty when none.
std::string RequestSessionId(const xHttpHeader& header)
{
    std::string id;
    return UserSessions::ExtractSessionId(header, id) ? id : std::string();
}

// A NUL byte would cut the URI or a value short wherever it is read as C
// text, so the request would be routed by something it did not say.
bool HeaderHasNul(const std::string& packet)
{
    const size_t end = std::min(packet.find("\r\n\r\n"), packet.size());
    return std::string_view(packet.data(), end).find('\0') != std::string_view::npos;
}

// Answers `code` with an empty body and ends the connection.
void RefuseAndClose(xSSLSocket& socket, xHttpResponse& response, int code)
{
    response.GetHeader().SetResponseCode(code);
    response.GetHeader().SetHeader("Connection", "close");
    response.SetBody(std::string());
    socket.Write(response.ToString());
    socket.Close();
}

uint64_t MonotonicAfterMs(int ms)
{
    return zt::Env::Default()->MonotonicMicros() + (uint64_t)ms * 1000;
}

// Bounds one request while it arrives: the header's time from its first
// byte, then the body's size from the header. Keeps the parsed header and
// the session it names (checked once, with its user name for the log), so
// the request pass looks neither up again.
class RequestReadObserver : public xHttpReadObserver
{
public:
    RequestReadObserver(xSSLServer& server, xSSLSocket& socket) : m_objServer(server), m_objSocket(socket) {}
    void OnHeaderStarted() override { m_objSocket.SetDeadline(MonotonicAfterMs(m_objServer.GetHeaderTimeout())); }
    long long OnHeaderRead(xHttpHeader& header) override
    {
        m_objSocket.SetDeadline(0);
        m_nBodyLimit = m_objServer.GetBodyLimit(header, &m_strSessionId, &m_strUserName);
        m_objHeader = std::move(header);
        m_bHeader = true;
        return m_nBodyLimit;
    }
    long long GetBodyLimit() const { return m_nBodyLimit; }
    const std::string& GetSessionId() const { return m_strSessionId; }
    const std::string& GetUserName() const { return m_strUserName; }
    // Fills the request from the message text, with the header parsed once;
    // the text's buffer becomes the body. A chunked message's text carries a
    // rewritten header: that one is parsed.
    void FillRequest(xHttpRequest& request, std::string&& packet)
    {
        if (m_bHeader && m_objHeader.FindHeader("Transfer-Encoding", false) < 0)
            request.FromHeader(std::move(m_objHeader), std::move(packet));
        else
            request.FromString(packet);
    }

private:
    xSSLServer& m_objServer;
    xSSLSocket& m_objSocket;
    long long m_nBodyLimit = xSSLServer::NO_SESSION_BODY_LIMIT;
    xHttpHeader m_objHeader;
    bool m_bHeader = false;
    std::string m_strSessionId;
    std::string m_strUserName;
};

}  // namespace

xSSLServer::xSSLServer(xServerUrlDispatcher& dispatcher)
    : m_pDispatcher(&dispatcher),
      m_nPort(0),
      m_nHandshakeMs(HANDSHAKE_TIMEOUT_MS),
      m_nHeaderMs(HEADER_TIMEOUT_MS),
      m_nIdleMs(IDLE_TIMEOUT_MS),
      m_bStopping(false)
{
}

void xSSLServer::SetTimeouts(int handshakeMs, int headerMs, int idleMs)
{
    if (handshakeMs > 0)
        m_nHandshakeMs = handshakeMs;
    if (headerMs > 0)
        m_nHeaderMs = headerMs;
    if (idleMs > 0)
        m_nIdleMs = idleMs;
}

long long xSSLServer::GetBodyLimit(const xHttpHeader& header, std::string* sessionId, std::string* userName)
{
    std::string ownId;
    std::string& id = sessionId ? *sessionId : ownId;
    id = RequestSessionId(header);
    if (userName)
        userName->clear();
    // Before a login only small requests are worth reading: whoever has no
    // session cannot make the server hold more.
    if (id.empty() || !m_objSessions.CheckSession(id, false, false, userName))
        return NO_SESSION_BODY_LIMIT;
    return m_pDispatcher->GetBodyLimit(header.GetURI().c_str());
}

bool xSSLServer::ServerHandshake(xSSLSocket& socket, uint64_t acceptedAt)
{
    socket.SetNonBlocking(true);
    socket.SetReadSpin(READ_SPIN_US);
    if (acceptedAt == 0)
        acceptedAt = zt::Env::Default()->MonotonicMicros();
    socket.SetDeadline(acceptedAt + (uint64_t)m_nHandshakeMs * 1000);
    const bool ok = socket.SSLHandshake(m_objCtx, true, nullptr);
    socket.SetDeadline(0);
    return ok;
}

void xSSLServer::PrepareRequest(xHttpRequest& request)
{
    bool ok = true;
    request.GetBodyDecoded(ok);
}

xSSLServer::~xSSLServer() = default;

void xSSLServer::SetHost(const std::string& host, unsigned short port)
{
    m_strHost = host;
    m_nPort = port;
}

bool xSSLServer::SetCertificate(const char* path, const char* passphrase)
{
    if (!m_objCtx.Create(6, nullptr, nullptr))
        return false;
    if (path == nullptr || *path == '\0')
        return m_objCtx.GenerateTmpKey();
    return m_objCtx.LoadKey(path, path, passphrase ? passphrase : "", SSL_FILETYPE_PEM);
}

bool xSSLServer::StartServer(const char* banner)
{
    if (!m_objSocket.Open(m_strHost.c_str(), m_nPort)) {
        xLog(LOG_ERROR, "Failed to create socket!\n");
        return false;
    }
    if (!m_objSocket.Listen(LISTEN_BACKLOG)) {
        xLog(LOG_ERROR, "Failed to create listening socket!\n");
        m_objSocket.Close();
        return false;
    }

    std::string fingerprint;
    bool hasFingerprint = m_objCtx.GetCertificateFingerprint(fingerprint);
    if (banner != nullptr)
        xLog(LOG_INFO, "> %s\n", banner);
    xLog(LOG_INFO, "> Server (TLS) started on port: %d (API v%s)\n", (int)m_nPort, API_VERSION);
    if (hasFingerprint)
        xLog(LOG_INFO, "> Certificate fingerprint (SHA1):\n                %s\n", fingerprint.c_str());
    xLog(LOG_INFO, "> Start serving on following network interfaces:\n");
    std::vector<std::string> addresses;
    std::string hostName;
    xSocket::ListAllNetworkInterfaces(addresses, hostName);
    std::string joined;
    for (const std::string& address : addresses) {
        xLog(LOG_INFO, "   %s\n", address.c_str());
        if (!joined.empty())
            joined += ", ";
        joined += address;
    }
    xLog(LOG_INFO, "> Hostname: %s\n", hostName.c_str());
    std::string title = "ZtSyncServer [IP:" + joined + "; port:" + std::to_string(m_nPort) + "]";
    WriteConsoleTitle(title.c_str());

    // A stop that came before the socket existed must still end the loop.
    if (IsStopping())
        m_objSocket.Close();
    while (m_objSocket.xSocket::IsValid()) {
        SOCKET s = m_objSocket.Accept(0);
        if (s == INVALID_SOCKET) {
            xLog(LOG_DEBUG, "Socket not connected\n");
            continue;
        }
        xLog(LOG_DEBUG, "Socket connected: %d\n", s);
        OnNewConnection(s);
    }
    xLog(LOG_DEBUG, "Detected listening socket being closed\n");
    return true;
}

void xSSLServer::StopServer()
{
    m_bStopping.store(true);
    m_objSocket.Close();
    // Shut down for reading only: a thread blocked reading an idle connection
    // sees end-of-file and ends; a reply being written still goes out.
    std::lock_guard<std::mutex> lock(m_objConnLock);
    for (auto it = m_setConnections.begin(); it != m_setConnections.end(); it = m_setConnections.upper_bound(*it))
        SocketEnv::Get()->Shutdown(*it, SocketEnv::SHUT_READ);
}

xRestHandler xSSLServer::GetHandler(const char* url, xHttpHeader::xHttpMethod method)
{
    return m_pDispatcher->GetHandler(url, method);
}

void xSSLServer::OnNewConnection(SOCKET s)
{
    if (!RegisterConnection(s)) {
        xSocket closer;
        closer.Attach(s);
        return;
    }
    RequestHandler(s);
}

void xSSLServer::RequestHandler(SOCKET s)
{
    xSSLSocket socket;
    socket.Attach(s);
    xLog(LOG_DEBUG, "Connection from %s:%d (socket=%d).\n", socket.GetRemoteIP().c_str(), socket.GetRemotePort(), s);
    if (!ServerHandshake(socket)) {
        xLog(LOG_ERROR, "> SSL Handshake failed: %s\n", xSSLSocket::GetLastSSLError().c_str());
    } else {
        xLog(LOG_DEBUG, "> SSL Handshake suceeded (socket=%d).\n", s);
        while (socket.IsValid()) {
            if (!RequestHandler(socket)) {
                xLog(LOG_DEBUG, "Request handler failed or logout, close session\n");
                socket.Close();
                break;
            }
            int pending = socket.GetPendingRead();
            if (pending > 0)
                xLog(LOG_INFO, "SSL has %d pending bytes, handle that (socket=%d).\n", pending, s);
        }
    }
    UnregisterConnection(s);
    xLog(LOG_DEBUG, "SSL session end\n");
}

void xSSLServer::DispatchRequest(xHttpRequest& request, xHttpResponse& response, const std::string& userName)
{
    xHttpHeader& header = request.GetHeader();
    const std::string method = header.GetMethodName();
    const std::string& uri = header.GetURI();
    xRestHandler handler = GetHandler(uri.c_str(), header.GetMethod());
    if (handler == nullptr) {
        xLog(LOG_INFO, "Unhandled request: [%s %s]\n", method.c_str(), uri.c_str());
        response.SetBody(kInvalidUrlBody);
        response.GetHeader().SetResponseCode(404);
        return;
    }
    if (!userName.empty())
        xLog(LOG_INFO, "%s %s (%s)\n", method.c_str(), uri.c_str(), userName.c_str());
    else
        xLog(LOG_INFO, "%s %s\n", method.c_str(), uri.c_str());
    {
        // Every handler runs alone: documents, caches and the database are
        // shared by all connections and touched only under this lock.
        ServerLockGuard lock(*this);
        handler(request, response);
    }
    xLog(LOG_INFO, "%d %s\n", response.GetHeader().GetResponseCode(), response.GetHeader().GetResponseText().c_str());
}

bool xSSLServer::RequestHandler(xSSLSocket& socket)
{
    StopWatch watch;
    const int sock = (int)socket.GetHandle();
    xLog(LOG_DEBUG, "-- Start reading new request for socket: %d\n", sock);

    std::string packet;
    RequestReadObserver observer(*this, socket);
    // Waiting for the next request is bounded (from the previous reply when
    // there was one); its header starts its own limit at the first byte.
    if (socket.GetDeadline() == 0)
        socket.SetDeadline(MonotonicAfterMs(m_nIdleMs));
    const bool read = socket.ReadHttpPacketData(packet, false, 1000, &observer);
    socket.SetDeadline(0);
    if (!read || packet.empty())
        return false;
    xLog(LOG_DEBUG, " -- Received %u bytes on socket:%d-----\n", (unsigned)packet.size(), sock);

    const size_t packetSize = packet.size();
    const bool headerHasNul = HeaderHasNul(packet);
    xHttpRequest request;
    observer.FillRequest(request, std::move(packet));
    // The inflated body may be no larger than the body that was allowed.
    request.SetMaxBodySize(observer.GetBodyLimit());
    // The session was checked when the header arrived (an expired one is
    // gone, so it has no user name).
    const std::string& sessionId = observer.GetSessionId();
    const std::string& userName = observer.GetUserName();

    xHttpResponse response;
    response.GetHeader().SetHttpVersion(1, 1);
    response.GetHeader().SetResponseCode(200);
    if (headerHasNul) {
        xLog(LOG_WARNING, "Request header with a NUL byte refused (socket=%d)\n", sock);
        RefuseAndClose(socket, response, 400);
        return true;
    }
    if (request.GetHeader().getKeepAlive())
        response.GetHeader().SetHeader("Connection", "Keep-Alive");

    PrepareRequest(request);
    DispatchRequest(request, response, userName);

    // Drops the session when it expired while the handler ran.
    if (!sessionId.empty())
        m_objSessions.CheckSession(sessionId, false, false);

    const std::string reply = response.ToString();
    xLog(LOG_DEBUG, "-- Sending reply of %d bytes on socket: %d\n", (int)reply.size(), sock);
    // The idle time of the connection starts now; a reply the peer does not
    // take within it ends the connection too.
    socket.SetDeadline(MonotonicAfterMs(m_nIdleMs));
    int written = socket.Write(reply);
    if (written < (int)reply.size())
        xLog(LOG_WARNING, "SSL error: sent only %d bytes out of %d total.\n", written, (int)reply.size());
    xLog(LOG_DEBUG, "== Request [%s] done in %d msec\n", request.GetHeader().GetURI().c_str(),
         (int)watch.GetElapsedMiliSeconds());

    std::string connection;
    if (request.GetHeader().GetHeader("Connection", connection, false) &&
        (connection.find("close") != std::string::npos || connection.find("Close") != std::string::npos)) {
        xLog(LOG_DEBUG, "Closing session (client sent 'close' header)\n");
        socket.Close();
    }

    UpdateUserTraffic(request, (long long)packetSize + (long long)reply.size());
    return true;
}

namespace {

thread_local xSSLServer* t_pLockHolder = nullptr;

}  // namespace

xSSLServer::ServerLockGuard::ServerLockGuard(xSSLServer& server) : m_objServer(server)
{
    server.RetakeLockAfterWait();
}

xSSLServer::ServerLockGuard::~ServerLockGuard()
{
    m_objServer.ReleaseLockForWait();
}

xSSLServer* xSSLServer::GetLockHolder()
{
    return t_pLockHolder;
}

void xSSLServer::ReleaseLockForWait()
{
    t_pLockHolder = nullptr;
    m_objServerLock.unlock();
}

void xSSLServer::RetakeLockAfterWait()
{
    if (!m_objServerLock.try_lock()) {
        m_nServerLockWaiters++;
        zt::LockBriefly(m_objServerLock);
        m_nServerLockWaiters--;
    }
    t_pLockHolder = this;
}

void xSSLServer::UpdateUserTraffic(xHttpRequest&, long long)
{
}

bool xSSLServer::RegisterConnection(SOCKET s)
{
    std::lock_guard<std::mutex> lock(m_objConnLock);
    if (IsStopping())
        return false;
    m_setConnections.insert(s);
    return true;
}

void xSSLServer::UnregisterConnection(SOCKET s)
{
    std::lock_guard<std::mutex> lock(m_objConnLock);
    auto it = m_setConnections.find(s);
    if (it != m_setConnections.end())
        m_setConnections.erase(it);
}

size_t xSSLServer::GetConnectionCount()
{
    std::lock_guard<std::mutex> lock(m_objConnLock);
    return m_setConnections.size();
}

void xSSLServer::ReleaseTls()
{
    m_objSocket.Close();
    m_objCtx.Destroy();
}
