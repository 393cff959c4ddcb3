// The socket half of the platform layer: every operating-system call that the
// network classes make (sockets, readiness waits, name resolution, interface
// lists) goes through one SocketEnv object, so tests can replace it and make a
// chosen call fail. Handles are plain ints, INVALID_SOCKET (-1) when none;
// error codes are errno values (see SocketEnv::LastError).
// Thread-safety: the default SocketEnv may be used from any thread at once.
// Installing a replacement (SocketEnv::Set) is meant for tests and must happen
// while no other thread uses sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;

// Our own code for a host name that does not resolve (name resolution has
// no errno); it keeps the number of the platform code it stands in for.
constexpr int ZT_SOCKERR_HOST_NOT_FOUND = 11001;

class SocketEnv
{
public:
    // Readiness bits for Poll.
    enum : int {
        POLL_READ = 1,
        POLL_WRITE = 2,
        POLL_ERROR = 4,  // result only: error or hang-up on the socket
    };
    // Directions for Shutdown.
    enum : int {
        SHUT_READ = 0,
        SHUT_WRITE = 1,
        SHUT_BOTH = 2,
    };

    SocketEnv() = default;
    SocketEnv(const SocketEnv&) = delete;
    SocketEnv& operator=(const SocketEnv&) = delete;
    virtual ~SocketEnv();

    // The environment in use (the POSIX one unless a test installed another).
    static SocketEnv* Get();
    // Installs `env` (nullptr restores the default); returns the previous one.
    // The caller keeps ownership of `env` and must keep it alive while set.
    static SocketEnv* Set(SocketEnv* env);
    // The built-in POSIX environment, for replacements that forward to it.
    static SocketEnv* Default();

    // Process-wide start: makes writes to a closed peer fail with EPIPE
    // instead of killing the process (SIGPIPE ignored, once). True on success.
    virtual bool Startup() = 0;
    // Process-wide stop; nothing to release on POSIX.
    virtual void Cleanup() = 0;

    // A new IPv4 TCP socket, blocking; INVALID_SOCKET on failure.
    virtual SOCKET Create() = 0;
    // Each call below returns 0 on success and -1 on failure (LastError()
    // then tells why); EINTR is retried inside.
    virtual int Close(SOCKET s) = 0;
    virtual int Shutdown(SOCKET s, int how) = 0;
    // `addr` is an IPv4 address in network byte order, `port` in host order.
    virtual int Bind(SOCKET s, uint32_t addr, uint16_t port) = 0;
    virtual int Listen(SOCKET s, int backlog) = 0;
    virtual int Connect(SOCKET s, uint32_t addr, uint16_t port) = 0;
    virtual int SetNonBlocking(SOCKET s, bool on) = 0;
    virtual int SetReuseAddr(SOCKET s) = 0;
    // Sends small writes at once (TCP_NODELAY): replies are written whole,
    // so waiting for the peer's delayed acknowledgement only adds latency.
    virtual int SetNoDelay(SOCKET s) = 0;
    // Receive and send time-outs of a blocking socket (SO_RCVTIMEO and
    // SO_SNDTIMEO), `ms` milliseconds each; a blocking call then fails with
    // EAGAIN instead of waiting for ever. 0 means no limit.
    virtual int SetTimeouts(SOCKET s, int ms) = 0;
    // The socket's pending error (SO_ERROR) into `error`.
    virtual int GetPendingError(SOCKET s, int& error) = 0;
    virtual int GetLocalAddress(SOCKET s, uint32_t& addr, uint16_t& port) = 0;
    virtual int GetPeerAddress(SOCKET s, uint32_t& addr, uint16_t& port) = 0;

    // An accepted connection, INVALID_SOCKET on failure.
    virtual SOCKET Accept(SOCKET s) = 0;
    // Bytes sent / received, 0 for an orderly close on Recv, -1 on failure.
    // Send never raises SIGPIPE.
    virtual long Send(SOCKET s, const char* data, size_t size) = 0;
    virtual long Recv(SOCKET s, char* buffer, size_t size) = 0;
    // Waits until one of `events` (POLL_READ / POLL_WRITE) holds, at most `ms`
    // milliseconds (negative: no limit). Result: the bits that hold (POLL_ERROR
    // added on error or hang-up), 0 on a time-out, -1 on failure. An EINTR
    // restarts the wait with the time still left.
    virtual int Poll(SOCKET s, int events, int ms) = 0;

    // errno of the calling thread's last failed call above.
    virtual int LastError() = 0;

    // First IPv4 address of a host name or dotted text; false when none
    // (LastError() is then ZT_SOCKERR_HOST_NOT_FOUND).
    virtual bool ResolveHost(const char* host, uint32_t& addr) = 0;
    // Registered host name of an IPv4 address; false when none.
    virtual bool ResolveAddress(uint32_t addr, std::string& host) = 0;
    // Dotted IPv4 text to an address; false when the text is no address.
    virtual bool ParseIPv4(const char* text, uint32_t& addr) = 0;
    // An address as dotted text.
    virtual std::string FormatIPv4(uint32_t addr) = 0;
    // This machine's host name; false when it cannot be read.
    virtual bool GetHostName(std::string& name) = 0;
    // Appends the IPv4 address of every interface that has one; false when
    // the list cannot be read.
    virtual bool ListIPv4Interfaces(std::vector<std::string>& addresses) = 0;
};

// A SocketEnv that forwards every call to another one; fault-injecting test
// environments derive from it and override the calls they disturb.
class SocketEnvWrapper : public SocketEnv
{
public:
    explicit SocketEnvWrapper(SocketEnv* target) : m_pTarget(target) {}
    SocketEnv* target() const { return m_pTarget; }

    bool Startup() override { return m_pTarget->Startup(); }
    void Cleanup() override { m_pTarget->Cleanup(); }
    SOCKET Create() override { return m_pTarget->Create(); }
    int Close(SOCKET s) override { return m_pTarget->Close(s); }
    int Shutdown(SOCKET s, int how) override { return m_pTarget->Shutdown(s, how); }
    int Bind(SOCKET s, uint32_t addr, uint16_t port) override { return m_pTarget->Bind(s, addr, port); }
    int Listen(SOCKET s, int backlog) override { return m_pTarget->Listen(s, backlog); }
    int Connect(SOCKET s, uint32_t addr, uint16_t port) override { return m_pTarget->Connect(s, addr, port); }
    int SetNonBlocking(SOCKET s, bool on) override { return m_pTarget->SetNonBlocking(s, on); }
    int SetReuseAddr(SOCKET s) override { return m_pTarget->SetReuseAddr(s); }
    int SetNoDelay(SOCKET s) override { return m_pTarget->SetNoDelay(s); }
    int SetTimeouts(SOCKET s, int ms) override { return m_pTarget->SetTimeouts(s, ms); }
    int GetPendingError(SOCKET s, int& error) override { return m_pTarget->GetPendingError(s, error); }
    int GetLocalAddress(SOCKET s, uint32_t& addr, uint16_t& port) override
    {
        return m_pTarget->GetLocalAddress(s, addr, port);
    }
    int GetPeerAddress(SOCKET s, uint32_t& addr, uint16_t& port) override
    {
        return m_pTarget->GetPeerAddress(s, addr, port);
    }
    SOCKET Accept(SOCKET s) override { return m_pTarget->Accept(s); }
    long Send(SOCKET s, const char* data, size_t size) override { return m_pTarget->Send(s, data, size); }
    long Recv(SOCKET s, char* buffer, size_t size) override { return m_pTarget->Recv(s, buffer, size); }
    int Poll(SOCKET s, int events, int ms) override { return m_pTarget->Poll(s, events, ms); }
    int LastError() override { return m_pTarget->LastError(); }
    bool ResolveHost(const char* host, uint32_t& addr) override { return m_pTarget->ResolveHost(host, addr); }
    bool ResolveAddress(uint32_t addr, std::string& host) override { return m_pTarget->ResolveAddress(addr, host); }
    bool ParseIPv4(const char* text, uint32_t& addr) override { return m_pTarget->ParseIPv4(text, addr); }
    std::string FormatIPv4(uint32_t addr) override { return m_pTarget->FormatIPv4(addr); }
    bool GetHostName(std::string& name) override { return m_pTarget->GetHostName(name); }
    bool ListIPv4Interfaces(std::vector<std::string>& addresses) override
    {
        return m_pTarget->ListIPv4Interfaces(addresses);
    }

private:
    SocketEnv* m_pTarget;
};

// Installs a SocketEnv for the life of a scope (tests), restoring the
// previous one.
class ScopedSocketEnv
{
public:
    explicit ScopedSocketEnv(SocketEnv* env) : m_pPrevious(SocketEnv::Set(env)) {}
    ~ScopedSocketEnv() { SocketEnv::Set(m_pPrevious); }
    ScopedSocketEnv(const ScopedSocketEnv&) = delete;
    ScopedSocketEnv& operator=(const ScopedSocketEnv&) = delete;

private:
    SocketEnv* m_pPrevious;
};
