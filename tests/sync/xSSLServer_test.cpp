// The threaded TLS server in process: handlers run one at a time under the
// server lock (a second request is seen waiting for it), a standard exception
// on a connection thread ends only that connection, and a stop releases idle
// kept-alive connections; body limits
// by session and route, and the time limits of a connection. The client is
// the system's own TLS socket trusting the server's certificate.
#include "net/RSA_Key.h"
#include "net/xHttpHeader.h"
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "platform/Env.h"
#include "support/FaultEnv.h"
#include "support/NetTestPeer.h"
#include "support/TempDir.h"
#include "support/ThreadTestUtil.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"
#include "sync/xSSLServerMthreaded.h"
#include "sync/xServerUrlDispatcher.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_nInside{0};
std::atomic<int> g_nMaxInside{0};

void OkHandler(xHttpRequest&, xHttpResponse& response)
{
    response.SetBody("ok");
}

// Answers the size of the decoded body; 400 when it cannot be decoded.
void BodyHandler(xHttpRequest& request, xHttpResponse& response)
{
    bool ok = true;
    const std::string& body = request.GetBodyDecoded(ok);
    if (!ok) {
        response.GetHeader().SetResponseCode(400);
        return;
    }
    response.SetBody(std::to_string(body.size()));
}

void ThrowingHandler(xHttpRequest&, xHttpResponse&)
{
    throw std::runtime_error("handler failed");
}

void OutOfMemoryHandler(xHttpRequest&, xHttpResponse&)
{
    throw std::bad_alloc();
}

// Records how many handlers run at once and holds each one until the test
// opens the gate, so a second request meets the server lock taken.
TestGate* g_pLatchGate = nullptr;

void LatchHandler(xHttpRequest&, xHttpResponse& response)
{
    int now = ++g_nInside;
    int seen = g_nMaxInside.load();
    while (now > seen && !g_nMaxInside.compare_exchange_weak(seen, now)) {
    }
    g_pLatchGate->Wait();
    --g_nInside;
    response.SetBody("latched");
}

class xSSLServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xSSLSocket::InitSSLLib();
        xHttpHeader::InitLibrary();
        s_pDir = new TempDir();
        RSA_Key key;
        ASSERT_TRUE(key.CreateCertificate(s_pDir->File("server.pem").c_str(), "", 2048));
    }
    static void TearDownTestSuite()
    {
        delete s_pDir;
        s_pDir = nullptr;
    }

    void SetUp() override
    {
        m_objDispatcher.RegisterHandler(OkHandler, "/ok", xHttpHeader::HTTP_GET);
        m_objDispatcher.RegisterHandler(ThrowingHandler, "/throw", xHttpHeader::HTTP_GET);
        m_objDispatcher.RegisterHandler(OutOfMemoryHandler, "/nomem", xHttpHeader::HTTP_GET);
        m_objDispatcher.RegisterHandler(LatchHandler, "/latch", xHttpHeader::HTTP_GET);
        m_objDispatcher.RegisterHandler(BodyHandler, "/body", xHttpHeader::HTTP_POST);
        m_objDispatcher.RegisterHandler(BodyHandler, "/big", xHttpHeader::HTTP_POST);
        m_pServer = MakeServer();
        Configure(*m_pServer);
        ASSERT_TRUE(m_pServer->SetCertificate(s_pDir->File("server.pem").c_str(), ""));
        m_nPort = nettest::FreePort();
        m_pServer->SetHost("127.0.0.1", (unsigned short)m_nPort);
        ASSERT_TRUE(m_pServer->Run());
        ASSERT_TRUE(m_objClientCtx.Create(5));
        ASSERT_TRUE(m_objClientCtx.LoadTrustedCertificates(s_pDir->File("server.pem")));
        ASSERT_TRUE(WaitListening());
    }
    void TearDown() override
    {
        m_pServer->StopServer();
        m_pServer->Wait();
        m_pServer->WaitForConnections();
        m_pServer.reset();
    }

    // Hooks for fixtures that change the server before it starts.
    virtual std::unique_ptr<xSSLServerMthreaded> MakeServer()
    {
        return std::make_unique<xSSLServerMthreaded>(m_objDispatcher);
    }
    virtual void Configure(xSSLServerMthreaded&) {}

    // Bounded: the accept loop starts on the server's thread.
    bool WaitListening()
    {
        for (int i = 0; i < 200; i++) {
            xSocket probe;
            if (probe.Open(nullptr, 0) && probe.Connect("127.0.0.1", m_nPort, 1))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool Connect(xSSLSocket& socket)
    {
        std::string error;
        if (!socket.Open(nullptr, 0))
            return false;
        return socket.Connect(m_objClientCtx, "127.0.0.1", (unsigned short)m_nPort, error);
    }
    // One request on the connection; the reply's status, -1 when none came.
    int Get(xSSLSocket& socket, const std::string& path, std::string* body = nullptr)
    {
        return Send(socket, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n", body);
    }
    // Writes `text` whole, then reads one reply as Get does.
    int Send(xSSLSocket& socket, const std::string& text, std::string* body = nullptr)
    {
        if (socket.Write(text) != (int)text.size())
            return -1;
        std::string reply;
        if (!socket.ReadHttpPacketData(reply, false, 1000) || reply.empty())
            return -1;
        xHttpResponse response;
        response.FromString(reply);
        if (body)
            *body = response.GetBody();
        return response.GetHeader().GetResponseCode();
    }

    static TempDir* s_pDir;
    xServerUrlDispatcher m_objDispatcher;
    std::unique_ptr<xSSLServerMthreaded> m_pServer;
    xSSLContext m_objClientCtx;
    int m_nPort = -1;
};

TempDir* xSSLServerTest::s_pDir = nullptr;

TEST_F(xSSLServerTest, HandlerExceptionClosesOnlyItsConnection)
{
    // Running out of memory is one such exception.
    for (const char* path : {"/throw", "/nomem"}) {
        xSSLSocket other;
        ASSERT_TRUE(Connect(other));
        ASSERT_EQ(Get(other, "/ok"), 200);

        xSSLSocket failing;
        ASSERT_TRUE(Connect(failing));
        EXPECT_EQ(Get(failing, path), -1) << path;

        std::string body;
        EXPECT_EQ(Get(other, "/ok", &body), 200) << path;
        EXPECT_EQ(body, "ok");
        xSSLSocket fresh;
        ASSERT_TRUE(Connect(fresh));
        EXPECT_EQ(Get(fresh, "/ok"), 200) << path;
    }
}

TEST_F(xSSLServerTest, HandlersRunOneAtATimeUnderTheServerLock)
{
    TestGate gate;
    g_pLatchGate = &gate;
    g_nInside = 0;
    g_nMaxInside = 0;
    std::atomic<int> served{0};
    auto client = [&] {
        xSSLSocket socket;
        if (Connect(socket) && Get(socket, "/latch") == 200)
            served++;
    };
    std::thread first(client);
    // Each wait is for an event; the bound only keeps a broken server from
    // hanging the test.
    auto waitFor = [](auto done) {
        for (int i = 0; i < 10000 && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    EXPECT_TRUE(waitFor([] { return g_nInside.load() == 1; }));
    std::thread second(client);
    // The second request is seen waiting for the lock the first handler holds.
    EXPECT_TRUE(waitFor([&] { return m_pServer->GetServerLockWaiters() == 1; }));
    EXPECT_EQ(g_nInside.load(), 1);
    gate.Open();
    first.join();
    second.join();
    g_pLatchGate = nullptr;
    EXPECT_EQ(served.load(), 2);
    EXPECT_EQ(g_nMaxInside.load(), 1);
    EXPECT_EQ(m_pServer->GetServerLockWaiters(), 0);
}

TEST_F(xSSLServerTest, StopReleasesIdleKeptAliveConnections)
{
    std::vector<std::unique_ptr<xSSLSocket>> idle;
    for (int i = 0; i < 3; i++) {
        idle.push_back(std::make_unique<xSSLSocket>());
        ASSERT_TRUE(Connect(*idle.back()));
        ASSERT_EQ(Get(*idle.back(), "/ok"), 200);
    }
    EXPECT_EQ(m_pServer->GetConnectionCount(), 3u);
    m_pServer->StopServer();
    m_pServer->Wait();
    // Would block for as long as the clients stay idle without the release.
    m_pServer->WaitForConnections();
    EXPECT_EQ(m_pServer->GetActiveConnections(), 0);
    EXPECT_EQ(m_pServer->GetConnectionCount(), 0u);
}

TEST_F(xSSLServerTest, ConnectionAfterStopIsNotServed)
{
    m_pServer->StopServer();
    m_pServer->Wait();
    xSSLSocket late;
    EXPECT_FALSE(Connect(late));
}

int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Waits (bounded) until the peer closes a plain TCP connection.
bool WaitForTcpClose(xSocket& socket, int ms)
{
    char b[256];
    auto start = std::chrono::steady_clock::now();
    while (MsSince(start) < ms) {
        if (!socket.WaitUntilReadable(100))
            continue;
        int n = (int)recv(socket.GetHandle(), b, sizeof(b), 0);
        if (n <= 0)
            return true;
    }
    return false;
}

// Waits (bounded) until the server ends a TLS connection.
bool WaitForTlsClose(xSSLSocket& socket, int ms)
{
    auto start = std::chrono::steady_clock::now();
    char b[256];
    while (MsSince(start) < ms && socket.IsValid()) {
        if (socket.GetPendingRead() > 0 || socket.WaitUntilReadable(100))
            socket.ReadEx(b, sizeof(b), 0);
    }
    return !socket.IsValid();
}

// ---- Body limits ------------------------------------------------------------

std::string PostText(const std::string& path, const std::string& session, const xHttpRequest& body)
{
    xHttpRequest copy = body;
    std::string text = "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n";
    if (!session.empty())
        text += "Auth: session=" + session + "\r\n";
    for (const std::string& line : copy.GetHeader().GetHeaderLines())
        text += line + "\r\n";
    return text + "\r\n" + copy.GetBody();
}

xHttpRequest Body(size_t size, bool gzip)
{
    xHttpRequest request;
    if (gzip)
        request.SetBodyEncoded(std::string(size, '0'), "gzip");
    else
        request.SetBody(std::string(size, '0'));
    return request;
}

class xSSLServerBodyLimitTest : public xSSLServerTest
{
protected:
    void Configure(xSSLServerMthreaded& server) override
    {
        m_objDispatcher.SetDefaultBodyLimit(100000);
        m_objDispatcher.SetBodyLimit("/big", 300000);
        server.GetSessions().AddSession(kSession, 7, "user", false);
    }
    static constexpr const char* kSession = "0123456789abcdef";
};

TEST_F(xSSLServerBodyLimitTest, TheBodyLimitFollowsTheSessionAndTheRoute)
{
    EXPECT_EQ(xSSLServer::NO_SESSION_BODY_LIMIT, 64 * 1024);
    EXPECT_EQ(xServerUrlDispatcher::DEFAULT_BODY_LIMIT, 64LL << 20);
    const struct {
        const char* path;
        const char* session;
        size_t size;
        bool gzip;
        int status;  // -1: refused, connection closed
    } cases[] = {
        {"/body", "", 65536, false, 200},
        {"/body", "", 65537, false, -1},
        {"/big", "", 65537, false, -1},
        {"/body", "unknown", 65537, false, -1},
        {"/body", kSession, 100000, false, 200},
        {"/body", kSession, 100001, false, -1},
        {"/big", kSession, 300000, false, 200},
        {"/big", kSession, 300001, false, -1},
        {"/big/below", kSession, 300000, false, 200},
        // Inflated sizes count: a small gzip body may not inflate past the limit.
        {"/body", "", 65536, true, 200},
        {"/body", "", 65537, true, 400},
        {"/body", kSession, 100000, true, 200},
        {"/body", kSession, 100001, true, 400},
        {"/big", kSession, 300001, true, 400},
    };
    for (const auto& c : cases) {
        xSSLSocket socket;
        ASSERT_TRUE(Connect(socket));
        std::string reply;
        const int status = Send(socket, PostText(c.path, c.session, Body(c.size, c.gzip)), &reply);
        EXPECT_EQ(status, c.status) << c.path << " " << c.session << " " << c.size << " " << c.gzip;
        if (status == 200) {
            EXPECT_EQ(reply, std::to_string(c.size)) << c.path << " " << c.size;
        }
        if (c.status == -1) {
            EXPECT_TRUE(WaitForTlsClose(socket, 2000)) << c.path << " " << c.size;
        }
    }
}

TEST_F(xSSLServerBodyLimitTest, AChunkedBodyOverTheLimitIsRefused)
{
    for (size_t size : {65536u, 65537u}) {
        xSSLSocket socket;
        ASSERT_TRUE(Connect(socket));
        std::string text = "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t sent = 0; sent < size; sent += 1000) {
            const size_t n = std::min<size_t>(1000, size - sent);
            char line[16];
            snprintf(line, sizeof(line), "%zx\r\n", n);
            text += line + std::string(n, 'z') + "\r\n";
        }
        text += "0\r\n\r\n";
        EXPECT_EQ(Send(socket, text), size == 65536 ? 200 : -1) << size;
    }
}

TEST_F(xSSLServerTest, ANulByteInTheRequestLineOrAHeaderAnswers400AndCloses)
{
    const std::string requests[] = {
        std::string("GET /ok\0x HTTP/1.1\r\nHost: x\r\n\r\n", sizeof("GET /ok\0x HTTP/1.1\r\nHost: x\r\n\r\n") - 1),
        std::string("GET /ok HTTP/1.1\r\nX-Name: a\0b\r\n\r\n", sizeof("GET /ok HTTP/1.1\r\nX-Name: a\0b\r\n\r\n") - 1),
        std::string("GET /ok HTTP/1.1\r\nHo\0st: x\r\n\r\n", sizeof("GET /ok HTTP/1.1\r\nHo\0st: x\r\n\r\n") - 1),
    };
    for (const std::string& text : requests) {
        ASSERT_NE(text.find('\0'), std::string::npos);
        ASSERT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
        xSSLSocket socket;
        ASSERT_TRUE(Connect(socket));
        EXPECT_EQ(Send(socket, text), 400);
        char b[8];
        EXPECT_LE(socket.ReadEx(b, sizeof(b), 1000), 0);
        EXPECT_FALSE(socket.IsValid());
    }
    xSSLSocket fine;
    ASSERT_TRUE(Connect(fine));
    EXPECT_EQ(Get(fine, "/ok"), 200);
}

// Records whether the server lock was free while the request was prepared.
class PrepareRecordingServer : public xSSLServerMthreaded
{
public:
    using xSSLServerMthreaded::xSSLServerMthreaded;
    void PrepareRequest(xHttpRequest& request) override
    {
        if (GetServerLock().try_lock()) {
            m_nFree++;
            GetServerLock().unlock();
        }
        m_nCalls++;
        xSSLServerMthreaded::PrepareRequest(request);
    }
    std::atomic<int> m_nCalls{0};
    std::atomic<int> m_nFree{0};
};

class xSSLServerPrepareTest : public xSSLServerTest
{
protected:
    std::unique_ptr<xSSLServerMthreaded> MakeServer() override
    {
        return std::make_unique<PrepareRecordingServer>(m_objDispatcher);
    }
};

TEST_F(xSSLServerPrepareTest, TheBodyIsPreparedBeforeTheServerLockIsTaken)
{
    xSSLSocket socket;
    ASSERT_TRUE(Connect(socket));
    std::string reply;
    EXPECT_EQ(Send(socket, PostText("/body", "", Body(5000, true)), &reply), 200);
    EXPECT_EQ(reply, "5000");
    auto* server = static_cast<PrepareRecordingServer*>(m_pServer.get());
    EXPECT_EQ(server->m_nCalls.load(), 1);
    EXPECT_EQ(server->m_nFree.load(), 1);
}

// ---- Time limits --------------------------------------------------------------

TEST(xSSLServerDefaults, TimeLimitsAreThoseOfCommonWebServers)
{
    xServerUrlDispatcher dispatcher;
    xSSLServer server(dispatcher);
    EXPECT_EQ(server.GetHandshakeTimeout(), 10000);
    EXPECT_EQ(server.GetHeaderTimeout(), 30000);
    EXPECT_EQ(server.GetIdleTimeout(), 120000);
    EXPECT_EQ(xSSLServer::REQUEST_IDLE_LIMIT_SEC, 20);
    EXPECT_EQ(xSSLServerMthreaded::MAX_CONNECTIONS, 15);
    server.SetTimeouts(1, 2, 3);
    EXPECT_EQ(server.GetHandshakeTimeout(), 1);
    EXPECT_EQ(server.GetHeaderTimeout(), 2);
    EXPECT_EQ(server.GetIdleTimeout(), 3);
    server.SetTimeouts(0, -1, 0);
    EXPECT_EQ(server.GetIdleTimeout(), 3);
}

// Short limits on the real clock: each closing is seen as it happens.
class xSSLServerTimeoutTest : public xSSLServerTest
{
protected:
    void Configure(xSSLServerMthreaded& server) override { server.SetTimeouts(400, 800, 1200); }
};

TEST_F(xSSLServerTimeoutTest, ASilentTcpConnectionIsClosedAtTheHandshakeLimit)
{
    xSocket raw;
    ASSERT_TRUE(raw.Open(nullptr, 0));
    ASSERT_TRUE(raw.Connect("127.0.0.1", m_nPort, 0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitForTcpClose(raw, 5000));
    EXPECT_GE(MsSince(start), 350);
    // Its slot is free again.
    xSSLSocket client;
    ASSERT_TRUE(Connect(client));
    EXPECT_EQ(Get(client, "/ok"), 200);
}

TEST_F(xSSLServerTimeoutTest, AHeaderStillIncompleteAtTheHeaderLimitIsClosed)
{
    xSSLSocket socket;
    ASSERT_TRUE(Connect(socket));
    ASSERT_EQ(socket.Write(std::string("GET /ok HTTP/1.1\r\n")), 18);
    auto start = std::chrono::steady_clock::now();
    // A header line every 100 ms never completes the header.
    while (socket.IsValid() && MsSince(start) < 5000) {
        if (socket.Write(std::string("X: y\r\n")) != 6)
            break;
        WaitForTlsClose(socket, 100);
    }
    EXPECT_TRUE(WaitForTlsClose(socket, 2000));
    const int64_t elapsed = MsSince(start);
    EXPECT_GE(elapsed, 700);
    EXPECT_LT(elapsed, 5000);
}

TEST_F(xSSLServerTimeoutTest, AKeptAliveConnectionWithoutARequestIsClosedAtTheIdleLimit)
{
    xSSLSocket socket;
    ASSERT_TRUE(Connect(socket));
    // Requests closer together than the limit keep the connection.
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(Get(socket, "/ok"), 200) << i;
        EXPECT_FALSE(WaitForTlsClose(socket, 600)) << i;
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitForTlsClose(socket, 5000));
    EXPECT_GE(MsSince(start), 500);
    // The thread unregisters just after the close.
    for (int i = 0; i < 200 && m_pServer->GetConnectionCount() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_pServer->GetConnectionCount(), 0u);
}

// The real limits on a moved clock: nothing waits for minutes, the server
// notices at its next wake-up (at most 5 s).
class xSSLServerClockTest : public xSSLServerTest
{
protected:
    void Advance(int64_t seconds) { m_objEnv.AdvanceClock(seconds * 1000000); }

    FaultEnv m_objEnv;
    zt::ScopedDefaultEnv m_objScope{&m_objEnv};
};

TEST_F(xSSLServerClockTest, TheDefaultLimitsCloseWhenTheClockPassesThem)
{
    xSocket silent;
    ASSERT_TRUE(silent.Open(nullptr, 0));
    ASSERT_TRUE(silent.Connect("127.0.0.1", m_nPort, 0));
    xSSLSocket slow;
    ASSERT_TRUE(Connect(slow));
    ASSERT_EQ(slow.Write(std::string("GET /ok HTTP/1.1\r\n")), 18);
    xSSLSocket idle;
    ASSERT_TRUE(Connect(idle));
    ASSERT_EQ(Get(idle, "/ok"), 200);
    // Wait until the server is reading each of them.
    for (int i = 0; i < 200 && m_pServer->GetConnectionCount() < 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Advance(11);  // past the handshake limit only
    EXPECT_TRUE(WaitForTcpClose(silent, 8000));
    EXPECT_TRUE(slow.IsValid());
    EXPECT_EQ(Get(idle, "/ok"), 200);

    // Past 30 s after the header began, on whichever side of the first
    // jump the server read its first byte.
    Advance(31);
    EXPECT_TRUE(WaitForTlsClose(slow, 8000));
    EXPECT_EQ(Get(idle, "/ok"), 200);

    Advance(119);
    EXPECT_EQ(Get(idle, "/ok"), 200);
    Advance(121);
    EXPECT_TRUE(WaitForTlsClose(idle, 8000));
}

}  // namespace
