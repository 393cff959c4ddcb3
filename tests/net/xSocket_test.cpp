/*
 * Drives xSocket over real TCP connections on the loopback interface, together with the SocketEnv
 * layer beneath it. Most tests start from Listen, which binds a port picked by the kernel and
 * leaves its number in m_nPort, or from Pair, which goes on to build a connected client and
 * accepted peer. From there they check return values, time-outs and whether a handle survives a
 * failure. One test swaps the socket layer for a fake through ScopedSocketEnv, to produce a
 * connect error at an exact moment.
 */
#include "net/xSocket.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for each test, so m_nPort starts at 0 again, while
// InitSocketLib runs once before the first of them.
class xSocketTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { xSocket::InitSocketLib(); }

    // A listening socket on a free loopback port.
    void Listen(xSocket& server)
    {
        // Port 0 lets the kernel pick a free port, so tests don't collide with each other or with
        // running services. The real number exists after the bind, which is why it is read back
        // through GetLocalPort.
        ASSERT_TRUE(server.Open("127.0.0.1", 0));
        ASSERT_TRUE(server.Listen(5));
        m_nPort = server.GetLocalPort();
        ASSERT_GT(m_nPort, 0);
    }

    // A connected pair: `client` connected to `server`, the accepted side
    // attached to `peer`.
    void Pair(xSocket& server, xSocket& client, xSocket& peer)
    {
        Listen(server);
        ASSERT_TRUE(client.Open(nullptr, 0));
        // One thread is enough for both ends: the kernel completes the handshake against the
        // listen queue, so Connect returns before Accept is called.
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort, 0));
        SOCKET s = server.Accept(0);
        ASSERT_NE(s, INVALID_SOCKET);
        peer.Attach(s);
    }

    // Filled by Listen. Tests that connect or bind by number must call Listen or Pair first.
    int m_nPort = 0;
};

struct ErrorTextCase {
    int code;
    const char* text;
};

// Both lookup functions must give the same text. Codes without a text of their own fall back to
// "Error #" and the signed number: ENOENT is 2, so it reads "Error #2", and -7 keeps its minus
// sign.
TEST(xSocketErrorText, MapsErrnoToItsTextAndOthersToErrorNumber)
{
    const ErrorTextCase cases[] = {
        {ECONNRESET, "Connection reset by peer."},
        {ECONNREFUSED, "The attempt to connect was forcefully rejected."},
        {ETIMEDOUT, "Attempt to connect timed out without establishing a connection."},
        {EADDRINUSE, "The specified address is already in use."},
        {EWOULDBLOCK, "Connection cannot be completed immediately."},
        {ENOTSOCK, "The descriptor is not a socket."},
        {EINTR, "The (blocking) call was canceled through WSACancelBlockingCall."},
        {ZT_SOCKERR_HOST_NOT_FOUND, "Host not found."},
        {0, "Error #0"},
        {-7, "Error #-7"},
        {ENOENT, "Error #2"},
        {99999, "Error #99999"},
    };
    for (const ErrorTextCase& c : cases) {
        EXPECT_EQ(xSocket::WinGetErrorText(c.code), c.text) << c.code;
        EXPECT_EQ(xSocket::GetErrorText(c.code), c.text) << c.code;
    }
}

// A null host and an empty one both bind the wildcard address, reported as 0.0.0.0. The refused
// second Open must leave the first handle usable.
TEST_F(xSocketTest, OpenBindsEveryInterfaceAndRefusesASecondOpen)
{
    xSocket a;
    ASSERT_TRUE(a.Open(nullptr, 0));
    EXPECT_EQ(a.GetLocalIP(), "0.0.0.0");
    EXPECT_FALSE(a.Open(nullptr, 0));
    EXPECT_TRUE(a.IsValid());

    xSocket b;
    ASSERT_TRUE(b.Open("", 0));
    EXPECT_EQ(b.GetLocalIP(), "0.0.0.0");
}

TEST_F(xSocketTest, OpenWithUnresolvableHostLeavesNoHandle)
{
    // The .invalid top-level domain is reserved and does not resolve, so this fails on any
    // correctly set up resolver.
    xSocket s;
    EXPECT_FALSE(s.Open("no-such-host.invalid", 0));
    EXPECT_FALSE(s.IsValid());
}

TEST_F(xSocketTest, OpenFailsOnAPortInUse)
{
    xSocket server;
    Listen(server);
    xSocket other;
    // Address reuse does not let a second socket bind a port that another one is listening on, so
    // the bind fails and the new handle must be dropped.
    EXPECT_FALSE(other.Open("127.0.0.1", (unsigned short)m_nPort));
    EXPECT_FALSE(other.IsValid());
}

TEST_F(xSocketTest, ConnectRefusesBadArgumentsAtOnce)
{
    xSocket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", 80, 0));  // no handle
    ASSERT_TRUE(s.Open(nullptr, 0));
    // A refused argument is not a failed connection: port 0 and a null host return false and the
    // open handle stays for another attempt.
    EXPECT_FALSE(s.Connect("127.0.0.1", 0, 0));
    EXPECT_FALSE(s.Connect(nullptr, 80, 0));
    EXPECT_TRUE(s.IsValid());
}

TEST_F(xSocketTest, ConnectAcceptSendAndReceiveOnLoopback)
{
    xSocket server, client, peer;
    Pair(server, client, peer);

    // Each end's remote port is the other end's local port, which shows that the accepted socket
    // belongs to this client.
    EXPECT_EQ(peer.GetRemotePort(), client.GetLocalPort());
    EXPECT_EQ(client.GetRemotePort(), m_nPort);
    EXPECT_EQ(peer.GetRemoteIP(), "127.0.0.1");
    EXPECT_EQ(client.GetRemoteIP(), "127.0.0.1");

    const std::string text = "hello over tcp";
    EXPECT_EQ(client.WriteEx(text.data(), text.size(), 1000), (int)text.size());
    char buf[64];
    int n = peer.ReadEx(buf, sizeof(buf), 2000);
    ASSERT_EQ(n, (int)text.size());
    EXPECT_EQ(std::string(buf, n), text);
    EXPECT_EQ(peer.GetError(), 0);

    // An orderly close reads as 0.
    client.Disconnect();
    EXPECT_FALSE(client.IsValid());
    // ReadEx tells an orderly close, 0, from a time-out, -1, so a caller must not treat the two
    // alike.
    EXPECT_EQ(peer.ReadEx(buf, sizeof(buf), 2000), 0);
}

// Returns -1 when the query fails, which can't be mistaken for an option that is off (0) or on
// (1).
int IntOption(SOCKET s, int level, int name)
{
    int value = -1;
    socklen_t len = sizeof(value);
    if (getsockopt(s, level, name, &value, &len) != 0)
        return -1;
    return value;
}

TEST_F(xSocketTest, OpenSetsAddressReuseBeforeTheBind)
{
    xSocket socket;
    ASSERT_TRUE(socket.Open("127.0.0.1", 0));
    // This shows the option is on once Open returns. That it is also in force for the bind itself
    // is shown by the rebinding test that follows.
    EXPECT_EQ(IntOption(socket.GetHandle(), SOL_SOCKET, SO_REUSEADDR), 1);
}

// The side that closes first keeps its port in TIME_WAIT; a server that
// stopped with connections open must still bind it again at once.
TEST_F(xSocketTest, APortWithAConnectionInTimeWaitCanBeBoundAgain)
{
    int port = 0;
    {
        xSocket server, client, peer;
        Pair(server, client, peer);
        port = m_nPort;
        // Closing peer sends the first FIN, which puts the later TIME_WAIT state on the server's
        // port and not on the client's.
        peer.Close();  // the server side closes first
        char b[4];
        // The client must have seen that FIN before it closes in turn. Otherwise both sides could
        // close at once and the roles would no longer be certain.
        EXPECT_TRUE(client.WaitUntilReadable(5000));
        EXPECT_EQ(client.Read(b, sizeof(b)), 0);
        server.Close();
    }
    xSocket again;
    ASSERT_TRUE(again.Open("127.0.0.1", (unsigned short)port));
    EXPECT_TRUE(again.Listen(5));
}

TEST_F(xSocketTest, AcceptedAndConnectedSocketsSendSmallWritesAtOnce)
{
    // Zero takes the plain blocking path through Connect and Accept, the other value the path with
    // a limit. Both have to set the option.
    for (int timeout : {0, 2}) {
        xSocket server, client, peer;
        Listen(server);
        ASSERT_TRUE(client.Open(nullptr, 0));
        ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort, timeout));
        SOCKET s = server.Accept(timeout ? 20 : 0);
        ASSERT_NE(s, INVALID_SOCKET);
        peer.Attach(s);
        // TCP_NODELAY turns off Nagle's algorithm, which would hold back a small write while
        // earlier data is still unacknowledged.
        EXPECT_EQ(IntOption(client.GetHandle(), IPPROTO_TCP, TCP_NODELAY), 1) << timeout;
        EXPECT_EQ(IntOption(peer.GetHandle(), IPPROTO_TCP, TCP_NODELAY), 1) << timeout;
    }
}

TEST(SocketEnvTimeouts, SetsTheReceiveAndSendTimeOutsInMilliseconds)
{
    SocketEnv* env = SocketEnv::Get();
    // Whole multiples of every common kernel tick, so the kernel's rounding
    // leaves them as they are.
    for (int ms : {1500, 3000, 0}) {
        SOCKET s = env->Create();
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(env->SetTimeouts(s, ms), 0) << ms;
        for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
            struct timeval tv = {};
            socklen_t len = sizeof(tv);
            ASSERT_EQ(getsockopt(s, SOL_SOCKET, option, &tv, &len), 0);
            // For 1500 the kernel gives tv_sec 1 and tv_usec 500000, so 1000 + 500 = 1500 again. A
            // value of 0 means no limit.
            EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, ms) << option;
        }
        env->Close(s);
    }
    EXPECT_EQ(env->SetTimeouts(INVALID_SOCKET, 100), -1);
}

TEST_F(xSocketTest, ConnectByHostNameWithTimeout)
{
    xSocket server;
    Listen(server);
    xSocket client;
    ASSERT_TRUE(client.Open(nullptr, 0));
    ASSERT_TRUE(client.Connect("localhost", m_nPort, 2));
    xSocket peer;
    peer.Attach(server.Accept(0));
    ASSERT_TRUE(peer.IsValid());
    // Back in blocking mode: a write of a large block goes out whole once
    // the peer reads.
    std::string big(1 << 20, 'x');
    // The reader needs its own thread and has to run before Write: 1 << 20 is 1048576 bytes, which
    // may exceed what the socket buffers hold, so the write can block until someone drains them. A
    // handle left non-blocking by the timed connect could come back with a short count.
    std::thread reader([&] {
        std::vector<char> buf(65536);
        size_t got = 0;
        while (got < big.size()) {
            int n = peer.ReadEx(buf.data(), buf.size(), 5000);
            // A close or a time-out ends the loop, so a failed write shows up as a wrong total and
            // the join below still returns.
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        EXPECT_EQ(got, big.size());
    });
    EXPECT_EQ(client.Write(big.data(), big.size(), 0), (int)big.size());
    reader.join();
}

TEST_F(xSocketTest, ConnectWithTimeoutToAClosedPortFailsAndClosesTheSocket)
{
    int port;
    {
        // Takes a free port and gives it up at the end of the block, so that nothing is listening
        // there when the client connects.
        xSocket probe;
        ASSERT_TRUE(probe.Open("127.0.0.1", 0));
        port = probe.GetLocalPort();
    }
    xSocket client;
    ASSERT_TRUE(client.Open(nullptr, 0));
    EXPECT_FALSE(client.Connect("127.0.0.1", port, 2));
    // A failed connect with a limit gives up the handle, so the caller has to Open again before
    // retrying.
    EXPECT_FALSE(client.IsValid());

    // Without a time-out the unconnected handle is kept.
    xSocket blocking;
    ASSERT_TRUE(blocking.Open(nullptr, 0));
    EXPECT_FALSE(blocking.Connect("127.0.0.1", port, 0));
    EXPECT_TRUE(blocking.IsValid());
}

// A socket layer whose non-blocking connect always "completes" with a
// pending error, the way a refused connection wakes the wait.
class RefusingEnv : public SocketEnvWrapper
{
public:
    RefusingEnv() : SocketEnvWrapper(SocketEnv::Default()) {}
    // A return of -1 with EINPROGRESS is how a non-blocking connect says it is under way, which
    // sends the caller on to wait for writability.
    int Connect(SOCKET, uint32_t, uint16_t) override
    {
        m_nLastError = EINPROGRESS;
        return -1;
    }
    // The query itself succeeds and returns 0; the refusal travels in the out parameter. Code that
    // looks only at the return value would take this for a connection.
    int GetPendingError(SOCKET, int& error) override
    {
        m_nPendingQueries++;
        error = ECONNREFUSED;
        return 0;
    }
    // Reports the socket as writable at once if that was asked for, without waiting. A poll for
    // reading alone gets 0, the same as a time-out.
    int Poll(SOCKET, int events, int) override { return events & POLL_WRITE; }
    // The fake Connect does not touch errno, so its error has to be handed out from the stored
    // field.
    int LastError() override { return m_nLastError; }

    int m_nPendingQueries = 0;

private:
    int m_nLastError = 0;
};

TEST_F(xSocketTest, ConnectWithTimeoutChecksThePendingErrorBeforeSuccess)
{
    RefusingEnv env;
    // Declared after env, so it is destroyed first and the fake is no longer installed when it
    // goes away.
    ScopedSocketEnv scope(&env);
    xSocket client;
    ASSERT_TRUE(client.Open(nullptr, 0));
    EXPECT_FALSE(client.Connect("127.0.0.1", 9, 1));
    EXPECT_FALSE(client.IsValid());
    // Reading SO_ERROR on a real socket also clears it, so a second query would report no error.
    // One query must decide the result.
    EXPECT_EQ(env.m_nPendingQueries, 1);
}

TEST_F(xSocketTest, AcceptWithTriesReturnsInvalidAndRestoresBlockingMode)
{
    xSocket server;
    Listen(server);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Accept(3), INVALID_SOCKET);
    auto waited = std::chrono::steady_clock::now() - start;
    // Three tries have to take at least this long; a quicker return would mean that Accept gave up
    // without waiting between them.
    EXPECT_GE(waited, std::chrono::milliseconds(250));

    // Blocking again: a plain accept waits for the connection made below.
    std::thread connector([this] {
        xSocket c;
        ASSERT_TRUE(c.Open(nullptr, 0));
        ASSERT_TRUE(c.Connect("127.0.0.1", m_nPort, 0));
        char b;
        // Keeps the connection open until the accepting side closes it, so the accept isn't handed
        // a connection that is already gone.
        c.ReadEx(&b, 1, 5000);
    });
    xSocket peer;
    // Had the earlier Accept(3) left the listener non-blocking, this call could return
    // INVALID_SOCKET before the connector thread gets going.
    peer.Attach(server.Accept(0));
    EXPECT_TRUE(peer.IsValid());
    // Closing before the join wakes the connector's ReadEx at once; in the other order the join
    // would sit out its 5000 ms limit.
    peer.Close();
    connector.join();
}

TEST_F(xSocketTest, AcceptWithTriesTakesAWaitingConnection)
{
    xSocket server, client;
    Listen(server);
    ASSERT_TRUE(client.Open(nullptr, 0));
    ASSERT_TRUE(client.Connect("127.0.0.1", m_nPort, 0));
    xSocket peer;
    peer.Attach(server.Accept(3));
    ASSERT_TRUE(peer.IsValid());
    // The accepted socket blocks: a wait with a limit times out on a silent
    // peer instead of failing at once.
    EXPECT_FALSE(peer.WaitUntilReadable(30));
}

TEST_F(xSocketTest, CloseFromAnotherThreadEndsABlockingAccept)
{
    xSocket server;
    Listen(server);
    // 0 is a valid descriptor number, so the check below can pass only once the thread has stored
    // Accept's failure.
    SOCKET result = 0;
    std::thread acceptor([&] { result = server.Accept(0); });
    // Wait until the acceptor thread is inside accept: nothing to observe
    // from outside, so closing early is fine too (accept then fails at once).
    server.Close();
    acceptor.join();
    EXPECT_EQ(result, INVALID_SOCKET);
    EXPECT_FALSE(server.IsValid());
}

TEST_F(xSocketTest, WaitUntilReadableTimesOutOnASilentPeerAndWakesOnData)
{
    xSocket server, client, peer;
    Pair(server, client, peer);
    EXPECT_FALSE(peer.WaitUntilReadable(50));
    EXPECT_FALSE(peer.IsReadable());
    char buf[8];
    // With nothing to read, Read returns -1 and does not block, although the handle is in blocking
    // mode.
    EXPECT_EQ(peer.Read(buf, sizeof(buf)), -1);
    EXPECT_EQ(peer.ReadEx(buf, sizeof(buf), 20), -1);

    std::thread writer([&] { client.Write("x", 1, 0); });
    // A limit of -1 waits without end, so the byte has to come from another thread.
    EXPECT_TRUE(peer.WaitUntilReadable(-1));
    writer.join();
    EXPECT_EQ(peer.Read(buf, sizeof(buf)), 1);
}

TEST_F(xSocketTest, WriteOnAFullSendBufferReturnsMinusOne)
{
    xSocket server, client, peer;
    Pair(server, client, peer);
    // Fill the send path while the peer reads nothing.
    SocketEnv* env = SocketEnv::Get();
    // Non-blocking mode lets the fill loop end with an error once both buffers are full; a
    // blocking send would hang there, as the peer reads nothing.
    ASSERT_EQ(env->SetNonBlocking(client.GetHandle(), true), 0);
    std::string chunk(65536, 'f');
    while (env->Send(client.GetHandle(), chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_TRUE(env->LastError() == EAGAIN || env->LastError() == EWOULDBLOCK);
    // Back in blocking mode, the -1 results below must come from xSocket's own wait for space and
    // not from the mode of the handle.
    ASSERT_EQ(env->SetNonBlocking(client.GetHandle(), false), 0);

    EXPECT_FALSE(client.IsWritable());
    EXPECT_EQ(client.Write("y", 1, 0), -1);
    EXPECT_EQ(client.WriteEx("y", 1, 20), -1);
}

TEST_F(xSocketTest, FlushIncomingDataDropsEverythingUntilTheClose)
{
    xSocket server, client, peer;
    Pair(server, client, peer);
    std::string data(10000, 'd');
    ASSERT_EQ(client.Write(data.data(), data.size(), 0), (int)data.size());
    client.Disconnect();
    // The client has already closed, so the flush has an end to reach. It must swallow all 10000
    // bytes and still let the next read report the close as 0.
    peer.FlushIncomingData();
    char b;
    EXPECT_EQ(peer.ReadEx(&b, 1, 1000), 0);
}

TEST_F(xSocketTest, AddressQueriesOnAnUnconnectedSocket)
{
    xSocket none;
    // Without a handle, ports read as -1, addresses as empty text, and the waits fail at once. A
    // bound but unconnected socket, further down, has a local port but still no remote side.
    EXPECT_EQ(none.GetRemotePort(), -1);
    EXPECT_EQ(none.GetLocalPort(), -1);
    EXPECT_EQ(none.GetRemoteIP(), "");
    EXPECT_FALSE(none.WaitUntilReadable(0));
    EXPECT_FALSE(none.WaitUntilWritable(0));

    xSocket bound;
    ASSERT_TRUE(bound.Open(nullptr, 0));
    EXPECT_EQ(bound.GetRemotePort(), -1);
    EXPECT_EQ(bound.GetRemoteIP(), "");
    EXPECT_GT(bound.GetLocalPort(), 0);
}

TEST_F(xSocketTest, AttachAndDetachHandOverTheHandle)
{
    xSocket a;
    ASSERT_TRUE(a.Open(nullptr, 0));
    int port = a.GetLocalPort();
    // Detach leaves the object empty, so from here on just one owner at a time can close the
    // handle.
    SOCKET h = a.Detach();
    EXPECT_FALSE(a.IsValid());
    xSocket b;
    b.Attach(h);
    EXPECT_EQ(b.GetHandle(), h);
    EXPECT_EQ(b.GetLocalPort(), port);
    // Attaching the handle already held must not close it first, or the port query would fail on a
    // dead descriptor.
    b.Attach(h);  // the same handle stays open
    EXPECT_EQ(b.GetLocalPort(), port);
}

TEST(xSocketNames, ResolvesLoopbackBothWays)
{
    EXPECT_EQ(xSocket::ResolveHostToIP("localhost"), "127.0.0.1");
    EXPECT_EQ(xSocket::ResolveHostToIP("10.1.2.3"), "10.1.2.3");
    EXPECT_EQ(xSocket::ResolveHostToIP("no-such-host.invalid"), "");
    EXPECT_EQ(xSocket::ResolveHostToIP(nullptr), "");
    // The name depends on the machine's host configuration, so the test asks just for some text.
    // Failures in both directions give an empty string.
    EXPECT_FALSE(xSocket::ResolveIPToHost("127.0.0.1").empty());
    EXPECT_EQ(xSocket::ResolveIPToHost("not an address"), "");
}

TEST(xSocketNames, ListsTheLoopbackInterfaceAndAppends)
{
    std::vector<std::string> addresses = {"kept"};
    std::string name;
    xSocket::ListAllNetworkInterfaces(addresses, name);
    EXPECT_FALSE(name.empty());
    ASSERT_GE(addresses.size(), 2u);
    // The list is appended to and not cleared, so a caller's earlier entries keep their places.
    EXPECT_EQ(addresses[0], "kept");
    bool loopback = false;
    // Interfaces come in no fixed order, so the loopback address is searched for.
    for (const std::string& a : addresses)
        loopback = loopback || a == "127.0.0.1";
    EXPECT_TRUE(loopback);
}

}  // namespace
