// The threaded TLS server in process: handlers run one at a time under the
// server lock, a standard exception on a connection thread ends only that
// connection, and a stop releases idle kept-alive connections. The client is
// the system's own TLS socket trusting the server's certificate.
#include "net/RSA_Key.h"
#include "net/xHttpHeader.h"
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "support/NetTestPeer.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"
#include "sync/xSSLServerMthreaded.h"
#include "sync/xServerUrlDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

void ThrowingHandler(xHttpRequest&, xHttpResponse&)
{
    throw std::runtime_error("handler failed");
}

// Records how many handlers run at once; the pause widens the window in
// which a second one would show up without the lock.
void CountingHandler(xHttpRequest&, xHttpResponse& response)
{
    int now = ++g_nInside;
    int seen = g_nMaxInside.load();
    while (now > seen && !g_nMaxInside.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --g_nInside;
    response.SetBody("counted");
}

class xSSLServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xSSLSocket::InitSSLLib();
        xHttpHeader::InitLibrary();
        s_pDir = new nettest::ScratchDir();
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
        m_objDispatcher.RegisterHandler(CountingHandler, "/count", xHttpHeader::HTTP_GET);
        m_pServer = std::make_unique<xSSLServerMthreaded>(m_objDispatcher);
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
        std::string text = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n";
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

    static nettest::ScratchDir* s_pDir;
    xServerUrlDispatcher m_objDispatcher;
    std::unique_ptr<xSSLServerMthreaded> m_pServer;
    xSSLContext m_objClientCtx;
    int m_nPort = -1;
};

nettest::ScratchDir* xSSLServerTest::s_pDir = nullptr;

TEST_F(xSSLServerTest, HandlerExceptionClosesOnlyItsConnection)
{
    xSSLSocket other;
    ASSERT_TRUE(Connect(other));
    ASSERT_EQ(Get(other, "/ok"), 200);

    xSSLSocket failing;
    ASSERT_TRUE(Connect(failing));
    EXPECT_EQ(Get(failing, "/throw"), -1);

    std::string body;
    EXPECT_EQ(Get(other, "/ok", &body), 200);
    EXPECT_EQ(body, "ok");
    xSSLSocket fresh;
    ASSERT_TRUE(Connect(fresh));
    EXPECT_EQ(Get(fresh, "/ok"), 200);
}

TEST_F(xSSLServerTest, HandlersRunOneAtATimeUnderTheServerLock)
{
    g_nInside = 0;
    g_nMaxInside = 0;
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; c++) {
        clients.emplace_back([&] {
            xSSLSocket socket;
            if (!Connect(socket))
                return;
            for (int i = 0; i < 10; i++) {
                if (Get(socket, "/count") == 200)
                    served++;
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(served.load(), 40);
    EXPECT_EQ(g_nMaxInside.load(), 1);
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

}  // namespace
