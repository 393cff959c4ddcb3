// POSIX implementation of the socket environment.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// One copy per thread, so a failure in one thread cannot overwrite the code another is about to
// read. Successful calls leave the old value in place.
thread_local int t_nLastError = 0;

// Must run straight after the failed call, before anything else can change errno. The -1 lets
// callers end with it.
int Fail()
{
    t_nLastError = errno;
    return -1;
}

// Monotonic, so setting the wall clock cannot stretch or cut short a wait in Poll. 2 s and
// 345678901 ns give 2345.
long long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

sockaddr_in MakeAddr(uint32_t addr, uint16_t port)
{
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    // Already in network byte order, so only the port is converted.
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    return sa;
}

class PosixSocketEnv : public SocketEnv
{
public:
    bool Startup() override
    {
        // Ignoring SIGPIPE is process-wide; doing it once is enough, and a
        // second call must not undo a handler a program installed since.
        static std::once_flag once;
        static bool ok = false;
        std::call_once(once, [] {
            struct sigaction sa;
            memset(&sa, 0, sizeof(sa));
            sa.sa_handler = SIG_IGN;
            sigemptyset(&sa.sa_mask);
            ok = sigaction(SIGPIPE, &sa, nullptr) == 0;
        });
        // Later calls return the result of the first attempt; a failed one is not repeated.
        return ok;
    }

    void Cleanup() override {}

    SOCKET Create() override
    {
        // The close-on-exec flag is set in the same call, so a program started by another thread
        // at this moment cannot inherit the socket.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (s < 0) {
            Fail();
            return INVALID_SOCKET;
        }
        return s;
    }

    int Close(SOCKET s) override
    {
        // close() must not be retried on EINTR: the descriptor is gone already.
        if (close(s) != 0 && errno != EINTR)
            return Fail();
        return 0;
    }

    int Shutdown(SOCKET s, int how) override
    {
        // Any value other than SHUT_READ and SHUT_WRITE shuts down both directions.
        int h = how == SHUT_READ ? SHUT_RD : how == SHUT_WRITE ? SHUT_WR : SHUT_RDWR;
        return shutdown(s, h) == 0 ? 0 : Fail();
    }

    int Bind(SOCKET s, uint32_t addr, uint16_t port) override
    {
        sockaddr_in sa = MakeAddr(addr, port);
        return bind(s, (sockaddr*)&sa, sizeof(sa)) == 0 ? 0 : Fail();
    }

    int Listen(SOCKET s, int backlog) override { return listen(s, backlog) == 0 ? 0 : Fail(); }

    int Connect(SOCKET s, uint32_t addr, uint16_t port) override
    {
        sockaddr_in sa = MakeAddr(addr, port);
        if (connect(s, (sockaddr*)&sa, sizeof(sa)) == 0)
            return 0;
        // A non-blocking socket also leaves here, with -1 and EINPROGRESS; its outcome can be had
        // later from Poll and GetPendingError.
        if (errno != EINTR)
            return Fail();
        // An interrupted connect goes on in the background; wait for its end
        // and take its outcome from SO_ERROR.
        pollfd p = {s, POLLOUT, 0};
        int r;
        do {
            r = poll(&p, 1, -1);
        } while (r < 0 && errno == EINTR);
        if (r < 0)
            return Fail();
        int err = 0;
        if (GetPendingError(s, err) != 0)
            return -1;
        // Here getsockopt itself worked and the connect's result is in err, not in errno, so
        // Fail() would store the wrong code. A refused connection gives ECONNREFUSED.
        if (err != 0) {
            t_nLastError = err;
            return -1;
        }
        return 0;
    }

    int SetNonBlocking(SOCKET s, bool on) override
    {
        // F_SETFL replaces all status flags, so the present ones are read first and only
        // O_NONBLOCK changes.
        int flags = fcntl(s, F_GETFL, 0);
        if (flags < 0)
            return Fail();
        flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return fcntl(s, F_SETFL, flags) == 0 ? 0 : Fail();
    }

    int SetReuseAddr(SOCKET s) override
    {
        int one = 1;
        return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0 ? 0 : Fail();
    }

    int SetNoDelay(SOCKET s) override
    {
        int one = 1;
        return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0 ? 0 : Fail();
    }

    int SetTimeouts(SOCKET s, int ms) override
    {
        struct timeval tv;
        // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us.
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        int rc = 0;
        if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
            rc = Fail();
        // Tried even if the first call failed. Either failure makes the result -1, and LastError()
        // tells of the later one.
        if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
            rc = Fail();
        return rc;
    }

    int GetPendingError(SOCKET s, int& error) override
    {
        socklen_t len = sizeof(error);
        error = 0;
        // Reading SO_ERROR also clears it, so a second call gives 0 unless a new error has come
        // up. The return value tells only whether the read worked.
        return getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 ? 0 : Fail();
    }

    int GetLocalAddress(SOCKET s, uint32_t& addr, uint16_t& port) override
    {
        sockaddr_in sa;
        socklen_t len = sizeof(sa);
        if (getsockname(s, (sockaddr*)&sa, &len) != 0)
            return Fail();
        // Address in network order and port in host order, the form that Bind and Connect take.
        addr = sa.sin_addr.s_addr;
        port = ntohs(sa.sin_port);
        return 0;
    }

    int GetPeerAddress(SOCKET s, uint32_t& addr, uint16_t& port) override
    {
        sockaddr_in sa;
        socklen_t len = sizeof(sa);
        if (getpeername(s, (sockaddr*)&sa, &len) != 0)
            return Fail();
        addr = sa.sin_addr.s_addr;
        port = ntohs(sa.sin_port);
        return 0;
    }

    SOCKET Accept(SOCKET s) override
    {
        for (;;) {
            // On Linux the new socket does not inherit O_NONBLOCK from the listening one, so it
            // starts out blocking.
            int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                return c;
            if (errno != EINTR) {
                Fail();
                return INVALID_SOCKET;
            }
        }
    }

    long Send(SOCKET s, const char* data, size_t size) override
    {
        for (;;) {
            // May take fewer bytes than asked; the caller must send the rest. MSG_NOSIGNAL gives
            // EPIPE instead of SIGPIPE even if Startup() has not run.
            ssize_t n = send(s, data, size, MSG_NOSIGNAL);
            if (n >= 0)
                return (long)n;
            if (errno != EINTR)
                return Fail();
        }
    }

    long Recv(SOCKET s, char* buffer, size_t size) override
    {
        for (;;) {
            ssize_t n = recv(s, buffer, size, 0);
            if (n >= 0)
                return (long)n;
            // EINTR means that no data was taken yet, so the repeat loses nothing.
            if (errno != EINTR)
                return Fail();
        }
    }

    int Poll(SOCKET s, int events, int ms) override
    {
        pollfd p;
        p.fd = s;
        p.events = (short)(((events & POLL_READ) ? POLLIN : 0) | ((events & POLL_WRITE) ? POLLOUT : 0));
        p.revents = 0;
        // Fixed once, so that signals cannot lengthen the wait: with ms = 1000 and an interruption
        // after 300 ms, the next poll() gets 700. Past the deadline it gets 0 and still checks the
        // socket once.
        long long deadline = ms >= 0 ? NowMs() + ms : 0;
        for (;;) {
            int wait = -1;
            if (ms >= 0) {
                long long left = deadline - NowMs();
                wait = left > 0 ? (int)left : 0;
            }
            int r = poll(&p, 1, wait);
            if (r == 0)
                return 0;
            if (r > 0)
                break;
            if (errno != EINTR)
                return Fail();
        }
        // poll() counts a closed descriptor as ready instead of failing, so the error is made
        // here.
        if (p.revents & POLLNVAL) {
            t_nLastError = EBADF;
            return -1;
        }
        int result = 0;
        if (p.revents & POLLIN)
            result |= POLL_READ;
        if (p.revents & POLLOUT)
            result |= POLL_WRITE;
        // poll() reports these unasked: a wait for POLL_WRITE alone may end with just POLL_ERROR,
        // and one for POLL_READ gives 1 | 4 = 5 on a hang-up.
        if (p.revents & (POLLERR | POLLHUP)) {
            result |= POLL_ERROR;
            // A hang-up makes a read return at once (with 0 or the error).
            if (events & POLL_READ)
                result |= POLL_READ;
        }
        return result;
    }

    int LastError() override { return t_nLastError; }

    bool ResolveHost(const char* host, uint32_t& addr) override
    {
        // Dotted text is answered here without a name lookup.
        if (host && ParseIPv4(host, addr))
            return true;
        addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (!host || getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
            t_nLastError = ZT_SOCKERR_HOST_NOT_FOUND;
            return false;
        }
        // The hints allow only AF_INET, so the cast holds. Only the first entry is used, and it is
        // copied before the list is freed.
        addr = ((sockaddr_in*)list->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(list);
        return true;
    }

    bool ResolveAddress(uint32_t addr, std::string& host) override
    {
        sockaddr_in sa = MakeAddr(addr, 0);
        char name[NI_MAXHOST];
        // Without NI_NAMEREQD an address that has no name would come back as dotted text and pass
        // for a success.
        if (getnameinfo((sockaddr*)&sa, sizeof(sa), name, sizeof(name), nullptr, 0, NI_NAMEREQD) != 0) {
            t_nLastError = ZT_SOCKERR_HOST_NOT_FOUND;
            return false;
        }
        host = name;
        return true;
    }

    bool ParseIPv4(const char* text, uint32_t& addr) override
    {
        in_addr a;
        if (!text || inet_pton(AF_INET, text, &a) != 1)
            return false;
        addr = a.s_addr;
        return true;
    }

    std::string FormatIPv4(uint32_t addr) override
    {
        in_addr a;
        a.s_addr = addr;
        char text[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &a, text, sizeof(text)))
            return std::string();
        return text;
    }

    bool GetHostName(std::string& name) override
    {
        char buf[129];
        if (gethostname(buf, sizeof(buf) - 1) != 0) {
            Fail();
            return false;
        }
        // A name that was cut short may come without its terminator; the byte held back above
        // makes room for one.
        buf[sizeof(buf) - 1] = '\0';
        name = buf;
        return true;
    }

    bool ListIPv4Interfaces(std::vector<std::string>& addresses) override
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            Fail();
            return false;
        }
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // ifa_addr is null for an interface without an address. An interface with several IPv4
            // addresses adds one entry for each.
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
                addresses.push_back(FormatIPv4(((sockaddr_in*)i->ifa_addr)->sin_addr.s_addr));
        }
        freeifaddrs(list);
        return true;
    }
};

// Never destroyed: connection threads may still close sockets through it
// while static objects are torn down at exit.
SocketEnv* PosixSocketEnvInstance()
{
    static SocketEnv* const s_pEnv = new PosixSocketEnv();
    return s_pEnv;
}

// Null stands for the default environment, so Get() works before any Set().
std::atomic<SocketEnv*> g_pSocketEnv{nullptr};

}  // namespace

// The first virtual function that is neither pure nor inline, so common ABIs place the class's
// vtable in this file.
SocketEnv::~SocketEnv() = default;

SocketEnv* SocketEnv::Default()
{
    return PosixSocketEnvInstance();
}

SocketEnv* SocketEnv::Get()
{
    // Pairs with the release in Set(): a thread that sees the new pointer also sees the finished
    // object behind it.
    SocketEnv* env = g_pSocketEnv.load(std::memory_order_acquire);
    return env ? env : PosixSocketEnvInstance();
}

SocketEnv* SocketEnv::Set(SocketEnv* env)
{
    SocketEnv* old = g_pSocketEnv.exchange(env, std::memory_order_acq_rel);
    // Never null, so the result can be called directly or handed back to Set(), as ScopedSocketEnv
    // does.
    return old ? old : PosixSocketEnvInstance();
}
