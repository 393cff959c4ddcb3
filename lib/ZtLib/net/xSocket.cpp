/*
 * Runs a TCP socket through the platform calls of SocketEnv, with one atomic handle as the
 * object's only state. Open or Attach fills that handle, and CloseHandle or Detach takes it out
 * again. A server calls Open, Listen and then Accept, which returns a raw handle that the caller
 * must close or pass to another xSocket through Attach. A client must already hold a handle before
 * Connect. Read and Write check readiness without waiting, while the Ex forms first wait up to a
 * given time and then pass on to them.
 */
#include "net/xSocket.h"

#include "logger.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace {

SocketEnv* Env()
{
    return SocketEnv::Get();
}

// WinGetErrorText searches these entries from the top, so the first entry with a matching code
// wins.
struct ErrorText {
    int code;
    const char* text;
};

// The socket errors with a text of their own, keyed by the errno of the same
// meaning; every other code reads "Error #n".
const ErrorText g_arrErrorTexts[] = {
    {EINTR, "The (blocking) call was canceled through WSACancelBlockingCall."},
    {EACCES, "Attempt to connect datagram socket to broadcast address failed."},
    {EFAULT, "Incorrect address"},
    {EINVAL, "The parameter is a listening socket."},
    {EWOULDBLOCK, "Connection cannot be completed immediately."},
    {EINPROGRESS,
     "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a callback function."},
    {EALREADY, "A nonblocking connect call is in progress on the specified socket."},
    {ENOTSOCK, "The descriptor is not a socket."},
    {EAFNOSUPPORT, "Addresses in the specified family cannot be used with this socket."},
    {EADDRINUSE, "The specified address is already in use."},
    {EADDRNOTAVAIL, "The specified address is not available from the local machine."},
    {ENETDOWN, "The network subsystem has failed."},
    {ENETUNREACH, "The network cannot be reached from this host at this time."},
    {ECONNRESET, "Connection reset by peer."},
    {ENOBUFS, "No buffer space is available. The socket cannot be connected."},
    {EISCONN, "The socket is already connected (connection-oriented sockets only)."},
    {ETIMEDOUT, "Attempt to connect timed out without establishing a connection."},
    {ECONNREFUSED, "The attempt to connect was forcefully rejected."},
    {ZT_SOCKERR_HOST_NOT_FOUND, "Host not found."},
};

}  // namespace

xSocket::xSocket() : m_hSocket(INVALID_SOCKET)
{
}

xSocket::~xSocket()
{
    CloseHandle();
}

void xSocket::CloseHandle()
{
    // The exchange hands the old value to one caller only, so when two threads close at the same
    // time the second sees INVALID_SOCKET and the descriptor is closed once.
    SOCKET s = m_hSocket.exchange(INVALID_SOCKET);
    if (s == INVALID_SOCKET)
        return;
    // close() alone does not wake a thread blocked in accept() on Linux; the
    // shutdown does (it fails harmlessly on an unconnected socket).
    Env()->Shutdown(s, SocketEnv::SHUT_READ);
    Env()->Close(s);
}

bool xSocket::Open(const char* host, unsigned short port)
{
    // A held handle is refused, not replaced: the existing socket stays open and usable, and the
    // caller has to Close() it before opening again.
    if (IsValid()) {
        xLog(LOG_ERROR, "Failed to create socket\n");
        return false;
    }
    SOCKET s = Env()->Create();
    if (s == INVALID_SOCKET) {
        xLog(LOG_ERROR, "Failed to create socket\n");
        return false;
    }
    uint32_t addr = 0;  // INADDR_ANY
    // A null or empty host skips the lookup and leaves addr at 0. On a failed lookup the new
    // socket is closed here, because the destructor knows nothing of it yet.
    if (host && *host && !Env()->ResolveHost(host, addr)) {
        Env()->Close(s);
        return false;
    }
    // The port stays busy for a while after the server stops or crashes with
    // connections open; the option only helps when set before the bind.
    Env()->SetReuseAddr(s);
    if (Env()->Bind(s, addr, port) != 0) {
        xLog(LOG_ERROR, "error binding socket\n");
        Env()->Close(s);
        return false;
    }
    // The handle is stored only once the bind has succeeded, so other methods never see a
    // half-prepared socket and the failure paths above close just the local one.
    m_hSocket = s;
    return true;
}

void xSocket::Close()
{
    CloseHandle();
}

void xSocket::Disconnect()
{
    SOCKET s = m_hSocket.load();
    if (s == INVALID_SOCKET)
        return;
    // This must come before CloseHandle(), which shuts down only the read side and then gives the
    // descriptor up.
    Env()->Shutdown(s, SocketEnv::SHUT_BOTH);
    CloseHandle();
}

void xSocket::Attach(SOCKET s)
{
    SOCKET old = m_hSocket.load();
    // Attaching the handle already held must not close it, or the object would go on to store a
    // dead descriptor.
    if (old != INVALID_SOCKET && old != s)
        CloseHandle();
    m_hSocket = s;
}

SOCKET xSocket::Detach()
{
    // Ownership passes to the caller; the destructor then finds INVALID_SOCKET and closes nothing.
    return m_hSocket.exchange(INVALID_SOCKET);
}

bool xSocket::Listen(int backlog)
{
    SOCKET s = m_hSocket.load();
    if (s == INVALID_SOCKET)
        return false;
    return Env()->Listen(s, backlog) == 0;
}

SOCKET xSocket::Accept(int tries)
{
    SOCKET s = m_hSocket.load();
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    if (tries <= 0) {
        SOCKET c = Env()->Accept(s);
        if (c != INVALID_SOCKET)
            Env()->SetNoDelay(c);
        return c;
    }

    // In non-blocking mode each accept returns at once and the pause happens in Poll instead. With
    // tries = 5 and no client, that makes five attempts and five waits of up to 100 ms, about half
    // a second in all.
    Env()->SetNonBlocking(s, true);
    SOCKET c = INVALID_SOCKET;
    for (int i = 0; i < tries; i++) {
        c = Env()->Accept(s);
        if (c != INVALID_SOCKET) {
            // The accepted socket may inherit the listener's mode elsewhere.
            Env()->SetNonBlocking(c, false);
            Env()->SetNoDelay(c);
            break;
        }
        // The code is read straight after the failed accept, before another socket call can change
        // it. Only "nothing waiting yet" leads to another try; other errors end the loop with
        // INVALID_SOCKET.
        int err = Env()->LastError();
        if (err != EAGAIN && err != EWOULDBLOCK)
            break;
        // Waiting on the listener instead of sleeping ends the pause as soon
        // as a connection arrives.
        Env()->Poll(s, SocketEnv::POLL_READ, 100);
    }
    // Puts the listener back into blocking mode, which a later Accept(0) relies on to wait for a
    // client.
    Env()->SetNonBlocking(s, false);
    return c;
}

bool xSocket::Connect(const char* host, int port, int timeout)
{
    SOCKET s = m_hSocket.load();
    // The upper limit matters because of the cast to uint16_t below: 65537 would otherwise wrap to
    // port 1.
    if (s == INVALID_SOCKET || !host || port <= 0 || port > 65535)
        return false;
    uint32_t addr = 0;
    if (!Env()->ResolveHost(host, addr)) {
        xLog(LOG_ERROR, "gethostbyname error\n");
        return false;
    }
    // A failure on this blocking path leaves the handle held, whereas a failed timed attempt below
    // closes it once connecting has begun.
    if (timeout <= 0) {
        if (Env()->Connect(s, addr, (uint16_t)port) != 0) {
            xLog(LOG_WARNING, "socket connection error\n");
            return false;
        }
        Env()->SetNoDelay(s);
        return true;
    }

    Env()->SetNonBlocking(s, true);
    if (Env()->Connect(s, addr, (uint16_t)port) == 0) {
        Env()->SetNonBlocking(s, false);
        Env()->SetNoDelay(s);
        return true;
    }
    int err = Env()->LastError();
    // These two codes mean the connection attempt has started and is still under way, the normal
    // outcome in non-blocking mode; other codes are final.
    if (err != EINPROGRESS && err != EWOULDBLOCK) {
        CloseHandle();
        return false;
    }
    int ready = Env()->Poll(s, SocketEnv::POLL_WRITE, timeout * 1000);
    // Writable alone does not mean connected: a refused or failed connect
    // also wakes the wait, and only SO_ERROR tells the two apart.
    int pending = -1;
    // The order of the tests counts: a negative Poll result has high bits set and could pass a
    // mask test, so ready > 0 comes first. The starting value -1 keeps pending from reading as
    // success unless the query fills it in.
    if (ready > 0 && !(ready & SocketEnv::POLL_ERROR) && (ready & SocketEnv::POLL_WRITE) &&
        Env()->GetPendingError(s, pending) == 0 && pending == 0) {
        Env()->SetNonBlocking(s, false);
        Env()->SetNoDelay(s);
        return true;
    }
    // Time-outs and failed connects both end here. The caller needs a new handle before trying
    // again.
    CloseHandle();
    return false;
}

bool xSocket::WaitUntilReadable(int ms)
{
    SOCKET s = m_hSocket.load();
    if (s == INVALID_SOCKET) {
        xLog(LOG_INFO, "Error waiting for socket readable state, invalid socket\n");
        return false;
    }
    // Any positive result counts as readable, even one carrying just POLL_ERROR, so the recv that
    // follows gets to report the error. WaitUntilWritable is stricter and wants the write bit.
    int r = Env()->Poll(s, SocketEnv::POLL_READ, ms);
    if (r < 0) {
        xLog(LOG_WARNING, "Error waiting for socket %d readable state (Win: %d)\n", s, Env()->LastError());
        return false;
    }
    if (r == 0) {
        xLog(LOG_INFO, "Error waiting for socket %d readable state, timeout (waited: %d msec)\n", s, ms);
        return false;
    }
    return true;
}

bool xSocket::WaitUntilWritable(int ms)
{
    SOCKET s = m_hSocket.load();
    if (s == INVALID_SOCKET)
        return false;
    int r = Env()->Poll(s, SocketEnv::POLL_WRITE, ms);
    return r > 0 && (r & SocketEnv::POLL_WRITE);
}

int xSocket::Read(char* buf, size_t size)
{
    // A zero wait means the call returns -1 when no data is there; each such miss also logs a
    // time-out line at info level.
    if (!WaitUntilReadable(0))
        return -1;
    // Sizes reach the platform as int: one call moves at most INT_MAX bytes.
    size_t n = size > (size_t)INT_MAX ? (size_t)INT_MAX : size;
    return (int)Env()->Recv(m_hSocket.load(), buf, n);
}

int xSocket::ReadEx(char* buf, size_t size, int ms)
{
    if (!WaitUntilReadable(ms))
        return -1;
    // Read is virtual, so a derived class that replaces only Read still supplies the bytes here.
    return Read(buf, size);
}

int xSocket::Write(const char* data, size_t size, int /*ms*/)
{
    if (!WaitUntilWritable(0))
        return -1;
    int total = size > (size_t)INT_MAX ? INT_MAX : (int)size;
    int sent = 0;
    while (sent < total) {
        // A send may take only part of the data: if 600 of 1000 bytes go out, the next round sends
        // 400 from offset 600. A failure ends the loop without -1, so callers must compare the
        // result with size; a failed first send gives 0.
        long n = Env()->Send(m_hSocket.load(), data + sent, (size_t)(total - sent));
        if (n <= 0)
            break;
        sent += (int)n;
    }
    return sent;
}

int xSocket::WriteEx(const char* data, size_t size, int ms)
{
    if (!WaitUntilWritable(ms))
        return -1;
    return Write(data, size, 0);
}

void xSocket::FlushIncomingData()
{
    SOCKET s = m_hSocket.load();
    if (s == INVALID_SOCKET)
        return;
    char buf[256];
    while (Env()->Recv(s, buf, sizeof(buf)) > 0) {
    }
}

int xSocket::GetError()
{
    SOCKET s = m_hSocket.load();
    int err = 0;
    // Without a handle the answer is EBADF and no query is made. Reading SO_ERROR also clears it,
    // so a second call may return 0 for the same failure.
    if (s == INVALID_SOCKET || Env()->GetPendingError(s, err) != 0)
        return s == INVALID_SOCKET ? EBADF : Env()->LastError();
    return err;
}

std::string xSocket::GetLocalIP()
{
    uint32_t addr;
    uint16_t port;
    // addr and port start out unset and may be read only after the query returns 0.
    if (!IsValid() || Env()->GetLocalAddress(m_hSocket.load(), addr, port) != 0)
        return std::string();
    return Env()->FormatIPv4(addr);
}

std::string xSocket::GetRemoteIP()
{
    uint32_t addr;
    uint16_t port;
    if (!IsValid() || Env()->GetPeerAddress(m_hSocket.load(), addr, port) != 0)
        return std::string();
    return Env()->FormatIPv4(addr);
}

int xSocket::GetLocalPort()
{
    uint32_t addr;
    uint16_t port;
    // After Open() with port 0 this is how to learn which port the system picked.
    if (!IsValid() || Env()->GetLocalAddress(m_hSocket.load(), addr, port) != 0)
        return -1;
    return port;
}

int xSocket::GetRemotePort()
{
    uint32_t addr;
    uint16_t port;
    if (!IsValid() || Env()->GetPeerAddress(m_hSocket.load(), addr, port) != 0)
        return -1;
    return port;
}

std::string xSocket::WinGetErrorText(int code)
{
    for (const ErrorText& e : g_arrErrorTexts) {
        if (e.code == code)
            return e.text;
    }
    char buf[32];
    // The longest result, "Error #-2147483648", takes 19 bytes with its terminator, so 32 is
    // enough.
    snprintf(buf, sizeof(buf), "Error #%d", code);
    return buf;
}

std::string xSocket::ResolveIPToHost(const char* ip)
{
    uint32_t addr;
    std::string host;
    // The text must parse first, since the reverse lookup uses the addr that parsing fills in.
    if (!Env()->ParseIPv4(ip, addr) || !Env()->ResolveAddress(addr, host))
        return std::string();
    return host;
}

std::string xSocket::ResolveHostToIP(const char* host)
{
    uint32_t addr;
    if (!host || !Env()->ResolveHost(host, addr))
        return std::string();
    return Env()->FormatIPv4(addr);
}

void xSocket::ListAllNetworkInterfaces(std::vector<std::string>& addresses, std::string& name)
{
    if (!Env()->GetHostName(name))
        return;
    Env()->ListIPv4Interfaces(addresses);
}

bool xSocket::InitSocketLib()
{
    return Env()->Startup();
}

void xSocket::CleanupSocketLib()
{
    Env()->Cleanup();
}
