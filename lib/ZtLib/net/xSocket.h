// xSocket owns one IPv4 TCP socket handle: bind, listen and accept, connect by
// address or host name, readiness waits, plain reads and writes, addresses and
// error texts. xSSLSocket derives from it and replaces reading and writing.
// Thread-safety: one thread at a time uses an xSocket, except that another
// thread may Close() a listening socket to end a blocking Accept().
#pragma once

#include "platform/Socket.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

class xSocket
{
public:
    xSocket();
    // Closes a held handle.
    virtual ~xSocket();
    xSocket(const xSocket&) = delete;
    xSocket& operator=(const xSocket&) = delete;

    // True while a handle is held.
    bool IsValid() const { return m_hSocket.load() != INVALID_SOCKET; }
    SOCKET GetHandle() const { return m_hSocket.load(); }

    // New TCP socket bound to host:port (host null or "" binds every
    // interface); the address may be reused at once after a restart. False
    // when a handle is already held, the socket cannot be made or bound
    // ("Failed to create socket", "error binding socket"), or the host does
    // not resolve; the object then holds no new handle.
    bool Open(const char* host, unsigned short port);
    // Closes a held handle; the object then holds none. A thread blocked in
    // Accept() on it returns INVALID_SOCKET.
    void Close();
    // Shuts both directions down, then closes.
    void Disconnect();
    // Closes a held handle that differs from `s`, then holds `s`.
    void Attach(SOCKET s);
    // Gives the handle up without closing it.
    SOCKET Detach();

    // False without a handle or when listening fails.
    bool Listen(int backlog);
    // tries <= 0: one blocking accept. Otherwise up to `tries` attempts about
    // 100 ms apart. The accepted handle (small writes sent at once), or
    // INVALID_SOCKET.
    SOCKET Accept(int tries);

    // Connects to host (dotted address or name) and port. timeout <= 0 blocks;
    // otherwise waits at most `timeout` seconds and closes the socket on a
    // failure. False without a handle, host or positive port, or on failure.
    bool Connect(const char* host, int port, int timeout);

    // Wait at most `ms` milliseconds (negative: no limit) until the socket can
    // be read / written. False without a handle, on a time-out or a failure.
    bool WaitUntilReadable(int ms);
    bool WaitUntilWritable(int ms);
    bool IsReadable() { return WaitUntilReadable(0); }
    bool IsWritable() { return WaitUntilWritable(0); }

    // One recv when data waits: bytes read, 0 at the peer's close, -1 on error
    // or when nothing waits.
    virtual int Read(char* buf, size_t size);
    // -1 unless readable within `ms`; then Read().
    virtual int ReadEx(char* buf, size_t size, int ms);
    // `ms` unused. -1 unless writable now; then sends until all is out (size)
    // or a send fails (the bytes sent so far).
    virtual int Write(const char* data, size_t size, int ms);
    // -1 unless writable within `ms`; then Write(data, size, 0).
    virtual int WriteEx(const char* data, size_t size, int ms);
    // Reads and drops data until a recv gives 0 or fails.
    void FlushIncomingData();

    // Pending socket error (SO_ERROR), or the last error of the socket layer
    // when that query fails; 0 means none.
    int GetError();
    // Dotted addresses, empty when the query fails.
    std::string GetLocalIP();
    std::string GetRemoteIP();
    // Ports in host order, -1 when the query fails.
    int GetLocalPort();
    int GetRemotePort();

    // Text of an error code (errno values); "Error #n" for codes without one.
    static std::string WinGetErrorText(int code);
    static std::string GetErrorText(int code) { return WinGetErrorText(code); }
    // Host name registered for a dotted address; empty when none.
    static std::string ResolveIPToHost(const char* ip);
    // First IPv4 address of a host name as dotted text; empty when unknown.
    static std::string ResolveHostToIP(const char* host);
    // Host name into `name`, and appends every IPv4 interface address to
    // `addresses`; appends nothing when the host name cannot be read.
    static void ListAllNetworkInterfaces(std::vector<std::string>& addresses, std::string& name);
    // Starts the socket layer (SIGPIPE ignored); false on failure.
    static bool InitSocketLib();
    static void CleanupSocketLib();

protected:
    // Closes the handle held, if any, and forgets it.
    void CloseHandle();

    // Atomic so that another thread's Close() of a listening socket is seen
    // by the accept loop.
    std::atomic<SOCKET> m_hSocket;
};
