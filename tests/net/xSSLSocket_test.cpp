/*
 * Runs xSSLSocket over real loopback connections, against itself, against the openssl command-line
 * tool and against socket layers that misbehave on purpose. The fixture gives each test a server
 * context with a certificate and a client context that trusts exactly that certificate.
 * TlsTestServer runs the accepting side on its own thread; handlers report back through atomics,
 * or through plain variables that the test reads only after Stop has joined the thread. Tests that
 * need to steer or count waits and shutdowns put a SocketEnvWrapper in place through
 * ScopedSocketEnv.
 */
#include "net/RSA_Key.h"
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "support/NetTestPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using nettest::ChildProcess;

// Encrypts the key in s_strCert. s_strOther has no pass phrase, and the tests with the helper
// program rely on that difference.
const char* const PASS = "pem pass";

// A TLS server built on our classes: accepts `connections` connections one
// after another on a free loopback port, does the server handshake and
// hands each to `handler`.
class TlsTestServer
{
public:
    // The handler runs on the server thread, one connection at a time. The context is kept by
    // reference and must outlive the server. A failed handshake uses up one of the connections
    // too. If the listener can't be set up, no thread starts and Port() stays -1.
    TlsTestServer(const xSSLContext& ctx, std::function<void(xSSLSocket&)> handler, int connections = 1)
        : m_ctx(ctx), m_handler(std::move(handler))
    {
        if (!m_listener.Open("127.0.0.1", 0) || !m_listener.Listen(5))
            return;
        // Port 0 let the system choose, so the real number has to be asked for. The socket already
        // listens here, so a client may connect as soon as the constructor returns, even before
        // the thread reaches Accept.
        m_nPort = m_listener.GetLocalPort();
        m_thread = std::thread([this, connections] {
            for (int i = 0; i < connections; i++) {
                SOCKET s = m_listener.Accept(0);
                if (s == INVALID_SOCKET)
                    return;
                // A new object for each round, so nothing of one session carries over to the next
                // connection.
                xSSLSocket conn;
                conn.Attach(s);
                if (!conn.SSLHandshake(m_ctx, true, nullptr)) {
                    m_nFailedHandshakes++;
                    continue;
                }
                m_nHandshakes++;
                m_handler(conn);
            }
        });
    }
    // The tests declare what their handlers capture before the server, so this join happens while
    // those variables still exist.
    ~TlsTestServer() { Stop(); }

    // After the join, whatever the handler wrote can be read without a lock. The join waits for a
    // running handler, so a test that holds its handler with a flag must release it first. A
    // second call, as from the destructor, finds no thread left to join.
    void Stop()
    {
        m_listener.Close();
        if (m_thread.joinable())
            m_thread.join();
    }
    int Port() const { return m_nPort; }

    // Atomic because the server thread counts while the test thread may look.
    std::atomic<int> m_nHandshakes{0};
    std::atomic<int> m_nFailedHandshakes{0};

private:
    const xSSLContext& m_ctx;
    std::function<void(xSSLSocket&)> m_handler;
    xSSLSocket m_listener;
    int m_nPort = -1;
    std::thread m_thread;
};

class xSSLSocketTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xSSLSocket::InitSSLLib();
        s_pDir = new TempDir();
        s_strCert = s_pDir->File("server.pem");
        s_strOther = s_pDir->File("other.pem");
        RSA_Key a, b;
        ASSERT_TRUE(a.CreateCertificate(s_strCert.c_str(), PASS, 2048));
        ASSERT_TRUE(b.CreateCertificate(s_strOther.c_str(), "", 2048));
    }
    static void TearDownTestSuite()
    {
        delete s_pDir;
        s_pDir = nullptr;
    }

    // Contexts are made anew for each test; only the certificate files are shared. The client
    // trusts the server's own certificate directly, which works because it is self-signed and so
    // acts as its own root.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Create(6));
        ASSERT_TRUE(m_server.LoadKey(s_strCert, s_strCert, PASS, 1));
        ASSERT_TRUE(m_client.Create(5));
        ASSERT_TRUE(m_client.LoadTrustedCertificates(s_strCert));
    }

    // Connects a client socket of ours to `port`.
    void ConnectClient(xSSLSocket& sock, int port, const xSSLContext& ctx)
    {
        std::string error;
        sock.Open(nullptr, 0);
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after the call still run on an unconnected socket.
        ASSERT_TRUE(sock.Connect(ctx, "127.0.0.1", (unsigned short)port, error)) << error;
        EXPECT_TRUE(sock.IsValid());
    }

    // Reads until `n` bytes came or the connection ended.
    static std::string ReadBytes(xSSLSocket& sock, size_t n)
    {
        std::string out;
        char buf[65536];
        // The result can be longer than n, because each ReadEx takes whatever fits in the buffer,
        // and shorter if the connection ends first.
        while (out.size() < n) {
            int got = sock.ReadEx(buf, sizeof(buf), 1000);
            if (got <= 0)
                break;
            out.append(buf, (size_t)got);
        }
        return out;
    }

    static TempDir* s_pDir;
    static std::string s_strCert;
    static std::string s_strOther;
    xSSLContext m_server;
    xSSLContext m_client;
};

TempDir* xSSLSocketTest::s_pDir = nullptr;
std::string xSSLSocketTest::s_strCert;
std::string xSSLSocketTest::s_strOther;

// One protocol version in three forms: the option that makes the openssl tool use it, the line
// s_client prints about the session, and the number SSL_version returns.
struct VersionCase {
    const char* flag;
    const char* protocolLine;
    int version;
};

const VersionCase VERSIONS[] = {
    {"-tls1_2", "Protocol  : TLSv1.2", TLS1_2_VERSION},
    {"-tls1_3", "Protocol  : TLSv1.3", TLS1_3_VERSION},
};

TEST_F(xSSLSocketTest, OpenSslClientCompletesAHandshakeInTls12AndTls13)
{
    for (const VersionCase& v : VERSIONS) {
        std::atomic<int> version{0};
        std::string request;
        // version is atomic as it is written on the server thread; request is a plain string and
        // is read only after Stop.
        TlsTestServer server(m_server, [&](xSSLSocket& c) {
            version = SSL_version(c.GetSession());
            // "ping" and its line feed make the 5 bytes.
            request = ReadBytes(c, 5);
            c.Write("pong\n");
            c.Close();
        });
        ASSERT_GT(server.Port(), 0);
        ChildProcess client;
        ASSERT_TRUE(client.Start(
            {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()), v.flag, "-ign_eof"}));
        client.WriteInput("ping\n");
        EXPECT_TRUE(client.WaitForOutput("pong", 10000)) << client.Output();
        client.CloseInput();
        // Draining the output first keeps the child from blocking on a full pipe, and it collects
        // the session details searched below.
        client.ReadToEnd(10000);
        client.Wait(5000);
        server.Stop();
        EXPECT_EQ(server.m_nHandshakes, 1) << v.flag;
        EXPECT_EQ(version, v.version) << v.flag;
        EXPECT_EQ(request, "ping\n");
        EXPECT_NE(client.Output().find(v.protocolLine), std::string::npos) << client.Output();
    }
}

// With -reconnect, s_client connects once and then five more times with the same session, hence 6
// connections. Fixing the version makes the "Reused" line predictable.
TEST_F(xSSLSocketTest, OpenSslClientResumesItsSession)
{
    TlsTestServer server(
        m_server,
        [](xSSLSocket& c) {
            char b[16];
            // Connections are served one after another, so the handler has to read until s_client
            // drops this one before the next can be accepted.
            while (c.ReadEx(b, sizeof(b), 1000) > 0) {
            }
        },
        6);
    ASSERT_GT(server.Port(), 0);
    ChildProcess client;
    ASSERT_TRUE(client.Start(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()), "-tls1_2", "-reconnect"}));
    client.CloseInput();
    client.ReadToEnd(20000);
    client.Wait(5000);
    server.Stop();
    EXPECT_EQ(server.m_nHandshakes, 6);
    EXPECT_NE(client.Output().find("Reused, TLSv1.2"), std::string::npos) << client.Output();
}

TEST_F(xSSLSocketTest, OurClientFetchesFromOpenSslServerInTls12AndTls13)
{
    for (const VersionCase& v : VERSIONS) {
        ChildProcess server;
        int port = -1;
        // The free port may be taken again before s_server binds it; try anew.
        for (int attempt = 0; attempt < 3 && port < 0; attempt++) {
            int candidate = nettest::FreePort();
            ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(candidate),
                                      "-cert", s_strCert, "-pass", std::string("pass:") + PASS, v.flag, "-www"}));
            // s_server also asks for a pass phrase on its input while reading
            // the certificate file; an empty input answers that.
            server.CloseInput();
            // s_server prints ACCEPT once it is listening. Without that line port stays -1, the
            // child is killed and the loop tries another port.
            if (server.WaitForOutput("ACCEPT", 10000))
                port = candidate;
            else
                server.Kill();
        }
        ASSERT_GT(port, 0) << server.Output();

        xSSLSocket sock;
        ConnectClient(sock, port, m_client);
        EXPECT_EQ(SSL_version(sock.GetSession()), v.version) << v.flag;
        // The request line has 14 characters and the two line ends add 4, so 18 bytes must be
        // reported.
        EXPECT_EQ(sock.Write("GET / HTTP/1.0\r\n\r\n"), 18);
        std::string reply;
        sock.ReadString(reply, 1000);
        // rfind with start position 0 can match only at the very beginning, so this tests for a
        // prefix.
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << reply;
        EXPECT_NE(reply.find("Ciphers supported in s_server binary"), std::string::npos) << reply;
        EXPECT_FALSE(sock.IsValid());  // s_server closes after the page

        server.Kill();
    }
}

TEST_F(xSSLSocketTest, PeerCertificateAndFingerprint)
{
    // The client never sends that byte, so the handler just holds the connection open until the
    // client closes.
    TlsTestServer server(m_server, [](xSSLSocket& c) { ReadBytes(c, 1); });
    xSSLSocket sock;
    std::string fp = "stale";
    EXPECT_FALSE(sock.GetPeerFingerprint(fp));
    EXPECT_EQ(fp, "");
    // -1 means there is no session, as opposed to 0 for a session with nothing waiting, which is
    // checked after connecting.
    EXPECT_EQ(sock.GetPendingRead(), -1);

    ConnectClient(sock, server.Port(), m_client);
    std::string expected;
    ASSERT_TRUE(m_server.GetCertificateFingerprint(expected));
    ASSERT_TRUE(sock.GetPeerFingerprint(fp));
    // The two values come by different ways: one from the certificate loaded into the server
    // context, the other from what the client received in the handshake.
    EXPECT_EQ(fp, expected);
    t_CertInfo info;
    ASSERT_TRUE(sock.GetPeerCertificate(info));
    // Subject and issuer are the same because the certificate is self-signed.
    EXPECT_STREQ(info.subject, "/C=CH/CN=Tarvolix Plus");
    EXPECT_STREQ(info.issuer, "/C=CH/CN=Tarvolix Plus");
    EXPECT_EQ(sock.GetPendingRead(), 0);
    sock.Close();
}

TEST_F(xSSLSocketTest, LongSubjectIsCutAt255Characters)
{
    std::string key = s_pDir->File("long.key"), cert = s_pDir->File("long.crt");
    std::string subject;
    // Five parts, a to e, of 4 + 60 characters make 320, and the common name adds 8. At 328
    // characters the subject is well past the 255 that are kept.
    for (char c = 'a'; c < 'f'; c++)
        subject += "/OU=" + std::string(60, c);
    subject += "/CN=long";
    int status = -1;
    std::string out = nettest::RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                           "-out", cert, "-subj", subject, "-days", "1"},
                                          &status);
    ASSERT_EQ(status, 0) << out;
    xSSLContext serverCtx, clientCtx;
    ASSERT_TRUE(serverCtx.Create(6));
    ASSERT_TRUE(serverCtx.LoadKey(cert, key, "", 1));
    ASSERT_TRUE(clientCtx.Create(5));
    ASSERT_TRUE(clientCtx.LoadTrustedCertificates(cert));
    TlsTestServer server(serverCtx, [](xSSLSocket& c) { ReadBytes(c, 1); });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), clientCtx);
    t_CertInfo info;
    ASSERT_TRUE(sock.GetPeerCertificate(info));
    EXPECT_EQ(strlen(info.subject), 255u);
    // The start of the subject survives and the end is cut off.
    EXPECT_EQ(std::string(info.subject, 4), "/OU=");
    sock.Close();
}

TEST_F(xSSLSocketTest, ClientRefusesAServerItDoesNotTrust)
{
    TlsTestServer server(
        m_server, [](xSSLSocket&) {}, 2);
    // One client trusts nothing at all, the other trusts a certificate that isn't the server's.
    // Both must refuse, and the server's count of 2 connections matches them.
    xSSLContext none, other;
    ASSERT_TRUE(none.Create(5));
    ASSERT_TRUE(other.Create(5));
    ASSERT_TRUE(other.LoadTrustedCertificates(s_strOther));
    for (xSSLContext* ctx : {&none, &other}) {
        xSSLSocket sock;
        std::string error;
        sock.Open(nullptr, 0);
        EXPECT_FALSE(sock.Connect(*ctx, "127.0.0.1", (unsigned short)server.Port(), error));
        EXPECT_EQ(error, "SSL handshake failed!");
        sock.Close();  // no close_notify after the failed handshake; must not hang
    }
    server.Stop();
    // A client that refuses the certificate never finishes its side, so the handshake must not
    // count as done on the server either.
    EXPECT_EQ(server.m_nHandshakes, 0);
}

TEST_F(xSSLSocketTest, ConnectToAPortWithoutListenerSaysConnectionFailed)
{
    int port = nettest::FreePort();
    xSSLSocket sock;
    std::string error;
    sock.Open(nullptr, 0);
    EXPECT_FALSE(sock.Connect(m_client, "127.0.0.1", (unsigned short)port, error));
    EXPECT_EQ(error, "Connection failed!");

    // Without Open there is no socket: the same failure.
    xSSLSocket unopened;
    EXPECT_FALSE(unopened.Connect(m_client, "127.0.0.1", (unsigned short)port, error));
    EXPECT_EQ(error, "Connection failed!");
}

TEST_F(xSSLSocketTest, WriteSendsLongTextsInRecordSizedPieces)
{
    // 16384 bytes is the most plain data a TLS record may carry, so these 39768 bytes need at
    // least three records.
    const size_t total = 2 * 16384 + 7000;
    std::vector<int> pieces;
    std::string received;
    TlsTestServer server(m_server, [&](xSSLSocket& c) {
        char buf[65536];
        while (received.size() < total) {
            int n = c.ReadEx(buf, sizeof(buf), 1000);
            if (n <= 0)
                break;
            // Each read hands out data from one record at most, so these sizes show how the text
            // was cut up.
            pieces.push_back(n);
            received.append(buf, (size_t)n);
        }
        // The client waits for this answer before it closes, so the close can't overtake the long
        // text.
        c.Write("k");
    });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), m_client);
    std::string text(total, '\0');
    // 16384 is 26 * 630 + 4, so each full piece starts four letters further on in the alphabet.
    // Swapped or repeated pieces would therefore show up in the comparison.
    for (size_t i = 0; i < total; i++)
        text[i] = (char)('a' + i % 26);
    // The result is the total over all pieces, not the size of the last one.
    EXPECT_EQ(sock.Write(text), (int)total);
    EXPECT_EQ(ReadBytes(sock, 1), "k");
    sock.Close();
    server.Stop();
    EXPECT_EQ(received, text);
    ASSERT_FALSE(pieces.empty());
    for (int n : pieces)
        EXPECT_LE(n, 16384);
}

TEST_F(xSSLSocketTest, ReadReturnsWhatCameWithoutWaitingForMore)
{
    std::atomic<bool> done{false};
    TlsTestServer server(m_server, [&](xSSLSocket& c) {
        c.Write("12345");
        // Stay connected and silent until the client has read.
        while (!done)
            c.WaitUntilReadable(20);
    });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), m_client);
    char buf[1000];
    // Only 5 of the 1000 bytes can arrive, since the peer then stays silent; the read has to
    // return with those.
    int n = sock.ReadEx(buf, sizeof(buf), 1000);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "12345");
    // Must come before the server goes out of scope, or its destructor would wait forever for the
    // handler's loop.
    done = true;
    sock.Close();
}

TEST_F(xSSLSocketTest, CloseNotifyFromThePeerEndsTheSession)
{
    TlsTestServer server(m_server, [](xSSLSocket& c) {
        c.Write("bye");
        c.Close();
        EXPECT_FALSE(c.IsValid());
        EXPECT_EQ(c.Write("late"), -1);
    });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), m_client);
    EXPECT_EQ(ReadBytes(sock, 3), "bye");
    char b[8];
    // Reading the peer's close_notify returns 0 and also drops the session on this side. From then
    // on reads keep giving 0 and writes -1.
    EXPECT_EQ(sock.ReadEx(b, sizeof(b), 1000), 0);
    EXPECT_FALSE(sock.IsValid());
    EXPECT_FALSE(sock.HasSession());
    EXPECT_EQ(sock.ReadEx(b, sizeof(b), 1000), 0);
    EXPECT_EQ(sock.Write("x"), -1);
}

TEST_F(xSSLSocketTest, PeerThatDropsTheConnectionWithoutCloseNotifyEndsTheSession)
{
    // Both start values differ from the expected results, so a handler that never ran can't pass
    // the test.
    std::atomic<int> readResult{-2};
    std::atomic<bool> validAfter{true};
    TlsTestServer server(m_server, [&](xSSLSocket& c) {
        char b[8];
        readResult = c.ReadEx(b, sizeof(b), 1000);
        validAfter = c.IsValid();
    });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), m_client);
    // Close the TCP socket under the session: no close_notify goes out.
    sock.xSocket::Close();
    server.Stop();
    // The lost connection looks the same to the caller as an orderly close: 0 from the read and no
    // session afterwards.
    EXPECT_EQ(readResult, 0);
    EXPECT_FALSE(validAfter);
}

TEST_F(xSSLSocketTest, CloseDoesNotWaitLongForAPeerThatNeverAnswers)
{
    std::atomic<bool> release{false};
    TlsTestServer server(m_server, [&](xSSLSocket& c) {
        // Neither read nor close: the close_notify stays unanswered.
        while (!release)
            c.WaitUntilWritable(20) ? (void)c.WaitUntilReadable(20) : (void)0;
    });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), m_client);
    auto start = std::chrono::steady_clock::now();
    sock.Close();
    auto took = std::chrono::steady_clock::now() - start;
    // The handler loops until this is set, so it has to come before Stop, which joins the thread.
    release = true;
    server.Stop();
    EXPECT_FALSE(sock.IsValid());
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(xSSLSocketTest, UnreadDataIsReadFirstAndCountsAsPending)
{
    TlsTestServer server(m_server, [](xSSLSocket& c) {
        c.Write("tail");
        ReadBytes(c, 1);
    });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), m_client);
    // These bytes were never on the wire; they are put in front of whatever the session delivers
    // next.
    sock.UnreadData("head-", 5);
    // At least 5 and not exactly 5, because the server's text may already be waiting in the
    // session as well.
    EXPECT_GE(sock.GetPendingRead(), 5);
    char buf[3];
    ASSERT_EQ(sock.ReadEx(buf, sizeof(buf), 1000), 3);
    EXPECT_EQ(std::string(buf, 3), "hea");
    // The 3-byte read took "hea", so 2 of the put-back bytes and the 4 from the server remain,
    // joined without a gap.
    EXPECT_EQ(ReadBytes(sock, 6), "d-tail");
    EXPECT_EQ(sock.GetPendingRead(), 0);
    sock.Close();
}

TEST_F(xSSLSocketTest, HandshakeWithoutContextHandleFailsAndCloses)
{
    xSSLContext empty;
    xSSLSocket sock;
    ASSERT_TRUE(sock.Open(nullptr, 0));
    EXPECT_FALSE(sock.SSLHandshake(empty, true, nullptr));
    // Asks the base class on purpose: the session check would be false anyway without a handshake,
    // while this shows that the TCP socket was closed too.
    EXPECT_FALSE(sock.xSocket::IsValid());
}

TEST_F(xSSLSocketTest, ServerContextWithoutCertificateFailsEveryHandshake)
{
    xSSLContext bare;
    ASSERT_TRUE(bare.Create(6));
    ASSERT_TRUE(bare.GenerateTmpKey());
    // GenerateTmpKey succeeded, but it supplies no certificate to present, so the handshake fails
    // on both ends.
    TlsTestServer server(bare, [](xSSLSocket&) {});
    xSSLSocket sock;
    std::string error;
    sock.Open(nullptr, 0);
    EXPECT_FALSE(sock.Connect(m_client, "127.0.0.1", (unsigned short)server.Port(), error));
    EXPECT_EQ(error, "SSL handshake failed!");
    server.Stop();
    EXPECT_EQ(server.m_nFailedHandshakes, 1);
}

TEST_F(xSSLSocketTest, ServerNameIsSentToThePeer)
{
    std::string seen;
    TlsTestServer server(m_server, [&](xSSLSocket& c) {
        const char* name = SSL_get_servername(c.GetSession(), TLSEXT_NAMETYPE_host_name);
        // The name belongs to the session, so it is copied while the session is alive. It is null
        // if the client sent none.
        seen = name ? name : "";
        ReadBytes(c, 1);
    });
    xSSLSocket sock;
    std::string error;
    EXPECT_FALSE(sock.SetServerName("x"));  // no session yet
    sock.Open(nullptr, 0);
    // No explicit SetServerName call is needed: the host given to Connect is what the server sees.
    ASSERT_TRUE(sock.Connect(m_client, "localhost", (unsigned short)server.Port(), error)) << error;
    sock.Close();
    server.Stop();
    EXPECT_EQ(seen, "localhost");
}

// The provider folder beside the program is used only when others cannot
// write to it; the explicit cleanup ends the program cleanly.
TEST_F(xSSLSocketTest, ProviderFolderIsUsedOnlyWhenNotWorldWritable)
{
    namespace fs = std::filesystem;
    const char* helperDir = getenv("ZT_HELPER_DIR");
    ASSERT_NE(helperDir, nullptr);
    TempDir dir;
    fs::create_directories(dir.File("bin"));
    fs::create_directories(dir.File("lib/ossl-modules"));
    std::string helper = dir.File("bin/tls_init_helper");
    // The helper is copied because the provider folder is looked for relative to the program: bin/
    // and lib/ossl-modules under the same directory. The copy lets the test choose that folder's
    // permissions.
    fs::copy_file(std::string(helperDir) + "/tls_init_helper", helper);
    std::string folder = dir.File("lib/ossl-modules");
    const std::string setLine = "OpenSSL: Set provider search path to '" + folder + "'";

    // The first case is mode 0755, where only the owner may write; the second is 0777.
    struct Case {
        fs::perms perms;
        bool used;
    } cases[] = {
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
             fs::perms::others_exec,
         true},
        {fs::perms::all, false},
    };
    for (const Case& c : cases) {
        fs::permissions(folder, c.perms);
        int status = -1;
        // This file has no pass phrase, so the helper can load it and end with status 0.
        std::string out = nettest::RunCommand({helper, s_strOther}, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("helper done"), std::string::npos) << out;
        EXPECT_EQ(out.find(setLine) != std::string::npos, c.used) << out;
        // The empty trusted folder has no legacy module; the built-in
        // providers load regardless.
        EXPECT_EQ(out.find("Failed to load Legacy provider") != std::string::npos, c.used) << out;
        EXPECT_EQ(out.find("Failed to load Default provider"), std::string::npos) << out;
        EXPECT_EQ(out.find("Failed to load base provider"), std::string::npos) << out;
    }
}

}  // namespace

namespace {

// An encrypted key loaded without a pass phrase must fail at once, never wait
// for someone to type one (the server runs unattended).
TEST_F(xSSLSocketTest, EncryptedKeyWithoutPassPhraseFailsWithoutPrompting)
{
    const char* helperDir = getenv("ZT_HELPER_DIR");
    ASSERT_NE(helperDir, nullptr);
    ChildProcess child;
    // The same helper with the encrypted file, for which it gets no pass phrase.
    ASSERT_TRUE(child.Start({std::string(helperDir) + "/tls_init_helper", s_strCert}));
    // The input stays open: a prompt on it would block until the kill.
    int status = child.Wait(10000);
    EXPECT_EQ(status, 3) << child.Output();
    EXPECT_EQ(child.Output().find("pass phrase"), std::string::npos) << child.Output();
}

}  // namespace

namespace {

// Every readiness wait times out at once, standing in for a peer that stays
// silent through each 5-second wait.
class TimingOutEnv : public SocketEnvWrapper
{
public:
    TimingOutEnv() : SocketEnvWrapper(SocketEnv::Default()) {}
    // Answers 0, meaning timed out, without waiting, so the test takes no real time. Only read
    // waits of 5000 ms are counted, which keeps the retries of ReadEx apart from other waits.
    int Poll(SOCKET, int events, int ms) override
    {
        if (events == POLL_READ && ms == 5000)
            m_nRetryWaits++;
        return 0;
    }
    std::atomic<int> m_nRetryWaits{0};
};

TEST_F(xSSLSocketTest, ReadGivesUpAfterABoundedNumberOfTimeoutsAndCloses)
{
    TlsTestServer server(m_server, [](xSSLSocket& c) {
        // Silent; blocks in the read until the client's close_notify.
        char b;
        c.ReadEx(&b, 1, 0);
    });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), m_client);
    // A non-blocking socket makes every read report "want read".
    ASSERT_EQ(SocketEnv::Default()->SetNonBlocking(sock.GetHandle(), true), 0);
    TimingOutEnv env;
    {
        // The scope begins after the connection stands, because connecting and the handshake need
        // real waits.
        ScopedSocketEnv scope(&env);
        char buf[16];
        EXPECT_EQ(sock.ReadEx(buf, sizeof(buf), 1000), 0);
    }
    // Exactly one wait for each allowed time-out. Without a limit the read would go round forever
    // here, as no wait ever reports data.
    EXPECT_EQ(env.m_nRetryWaits, xSSLSocket::MAX_CONSECUTIVE_TIMEOUTS);
    EXPECT_FALSE(sock.IsValid());
    EXPECT_FALSE(sock.xSocket::IsValid());
}

TEST_F(xSSLSocketTest, OpenEndsThePreviousSessionAndAllowsANewConnect)
{
    std::atomic<int> served{0};
    TlsTestServer server(
        m_server,
        [&](xSSLSocket& c) {
            char b[8];
            if (c.ReadEx(b, sizeof(b), 1000) > 0)
                c.Write("ok");
            served++;
            // Keeps the session open until the client ends it. In the first round that is done by
            // the client's next Open, and only then can the server accept the second connection.
            c.ReadEx(b, sizeof(b), 1000);
        },
        2);
    xSSLSocket sock;
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(sock.Open(nullptr, 0)) << i;
        // An open socket alone isn't valid; that takes a session, which the Open above has just
        // ended.
        EXPECT_FALSE(sock.IsValid());
        std::string error;
        ASSERT_TRUE(sock.Connect(m_client, "127.0.0.1", (unsigned short)server.Port(), error)) << error;
        EXPECT_EQ(sock.Write("hi"), 2);
        EXPECT_EQ(ReadBytes(sock, 2), "ok");
    }
    sock.Close();
    server.Stop();
    EXPECT_EQ(served, 2);
}

}  // namespace

namespace {

// Counts the half-closes that follow a sent close_notify. (OpenSSL itself
// also refuses a shutdown after some fatal errors; this shows the outcome the
// peer sees, whichever side stops it.)
class CountingEnv : public SocketEnvWrapper
{
public:
    CountingEnv() : SocketEnvWrapper(SocketEnv::Default()) {}
    // Counts the request and still carries it out, so the connection behaves as usual.
    int Shutdown(SOCKET s, int how) override
    {
        if (how == SHUT_WRITE)
            m_nHalfCloses++;
        return SocketEnvWrapper::Shutdown(s, how);
    }
    std::atomic<int> m_nHalfCloses{0};
};

TEST_F(xSSLSocketTest, NoCloseNotifyAfterAFatalTlsError)
{
    // Declared before the server and the socket, so it outlives everything that may still call
    // into it.
    CountingEnv env;
    ScopedSocketEnv scope(&env);
    std::atomic<int> readResult{-2};
    std::atomic<bool> validAfter{true};
    TlsTestServer server(m_server, [&](xSSLSocket& c) {
        char b[16];
        readResult = c.ReadEx(b, sizeof(b), 1000);
        validAfter = c.IsValid();
    });
    xSSLSocket sock;
    ConnectClient(sock, server.Port(), m_client);
    // An application-data record whose authentication cannot check out.
    const char bogus[] =
        "\x17\x03\x03\x00\x20"
        "0123456789abcdef0123456789abcdef";
    // Goes straight to the TCP socket, past the session. The array's closing zero is left out: 5
    // header bytes and 32 of payload, matching the length 0x0020 in the header.
    ASSERT_EQ(SocketEnv::Default()->Send(sock.GetHandle(), bogus, sizeof(bogus) - 1), (long)sizeof(bogus) - 1);
    server.Stop();
    EXPECT_EQ(readResult, 0);
    EXPECT_FALSE(validAfter);
    // The server is finished and the client hasn't closed yet, so any count here would come from
    // the server's reaction to the bad record.
    EXPECT_EQ(env.m_nHalfCloses, 0);

    // The control: an orderly close does send close_notify and half-closes.
    sock.Close();
    EXPECT_EQ(env.m_nHalfCloses, 1);
}

}  // namespace

namespace {

// Watches the readiness waits on one socket: for every wait that sleeps
// (a time-out above 0), how many checks without waiting came before it.
// With `checksFindNothing`, those checks report nothing, as for a client
// that is slower than any check.
class SpinWatchEnv : public SocketEnvWrapper
{
public:
    explicit SpinWatchEnv(bool checksFindNothing)
        : SocketEnvWrapper(SocketEnv::Default()), m_bChecksFindNothing(checksFindNothing)
    {
    }
    // The lock is held even while the real wait sleeps. That holds up nobody as long as one thread
    // waits on the watched socket, since waits on other sockets return before the lock is taken.
    int Poll(SOCKET s, int events, int ms) override
    {
        if (s != m_hWatched)
            return SocketEnvWrapper::Poll(s, events, ms);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ms == 0) {
            m_nChecks++;
            m_nAllChecks++;
            if (m_bChecksFindNothing)
                return 0;
        } else {
            // Closes one group: with three checks and then a sleep, 3 is stored and the count
            // starts again at 0. A 0 in the list means the wait slept at once.
            m_vecChecksBeforeSleep.push_back(m_nChecks);
            m_nChecks = 0;
        }
        return SocketEnvWrapper::Poll(s, events, ms);
    }
    // Atomic because the server thread sets it while the client's waits compare against it. Until
    // it is set, the waits of the handshake aren't recorded.
    std::atomic<SOCKET> m_hWatched{INVALID_SOCKET};
    std::mutex m_mutex;
    std::vector<int> m_vecChecksBeforeSleep;
    int m_nChecks = 0;
    int m_nAllChecks = 0;

private:
    const bool m_bChecksFindNothing;
};

// A server session with a read spin answers "ok" to each message; the
// client sends `requests` of them, each once the previous answer came.
void RunSpinningSession(const xSSLContext& serverCtx, const xSSLContext& clientCtx, SpinWatchEnv& env, int spinMicros,
                        int requests)
{
    std::atomic<bool> ready{false};
    TlsTestServer server(serverCtx, [&](xSSLSocket& c) {
        // On a non-blocking socket a read without data returns at once, which sends the waiting
        // through Poll where it can be seen.
        ASSERT_EQ(c.SetNonBlocking(true), 0);
        c.SetReadSpin(spinMicros);
        env.m_hWatched = c.GetHandle();
        ready = true;
        char b[16];
        while (c.ReadEx(b, sizeof(b), 0) > 0)
            c.Write("ok");
    });
    xSSLSocket sock;
    std::string error;
    sock.Open(nullptr, 0);
    ASSERT_TRUE(sock.Connect(clientCtx, "127.0.0.1", (unsigned short)server.Port(), error)) << error;
    // The first message must not go out before the handle is being watched, or its wait would be
    // missing from the record.
    while (!ready)
        std::this_thread::yield();
    for (int i = 0; i < requests; i++) {
        ASSERT_EQ(sock.Write("q"), 1) << i;
        char b[16];
        ASSERT_EQ(sock.ReadEx(b, sizeof(b), 1000), 2) << i;
    }
    // Ends the handler's read loop; without it Stop would wait for a handler that is still
    // reading.
    sock.Close();
    server.Stop();
}

}  // namespace

TEST_F(xSSLSocketTest, ReadSpinServesAQuickClientWithoutSleeping)
{
    SpinWatchEnv env(false);
    ScopedSocketEnv scope(&env);
    // Far longer than a loopback client needs, even on a loaded machine.
    RunSpinningSession(m_server, m_client, env, 500000, 20);
    std::lock_guard<std::mutex> lock(env.m_mutex);
    // The one wait that sleeps is the last: the client has closed.
    EXPECT_LE(env.m_vecChecksBeforeSleep.size(), 1u);
    // Each of the 20 requests is met by at least one check, so the spin was really in use.
    EXPECT_GE(env.m_nAllChecks, 20);
}

TEST_F(xSSLSocketTest, ReadSpinBacksOffFromAClientSlowerThanItsChecks)
{
    SpinWatchEnv env(true);
    ScopedSocketEnv scope(&env);
    RunSpinningSession(m_server, m_client, env, 200, 16);
    std::lock_guard<std::mutex> lock(env.m_mutex);
    // Each check that finds nothing skips twice as many waits as the last:
    // waits 1, 3, 6 and 11 check first, the rest sleep at once.
    std::vector<bool> checked;
    // How many checks fit into the spin time depends on the machine, so only whether there were
    // any is compared.
    for (int n : env.m_vecChecksBeforeSleep)
        checked.push_back(n > 0);
    ASSERT_GE(checked.size(), 16u);
    // The wait for the client's close can add an entry after the 16 requests; anything past them
    // is dropped.
    checked.resize(16);
    // After wait 1 one wait is skipped, after wait 3 two, after wait 6 four, which leads to 11.
    // The eight skipped next reach beyond the 16 looked at.
    const std::vector<bool> expected = {true,  false, true, false, false, true,  false, false,
                                        false, false, true, false, false, false, false, false};
    EXPECT_EQ(checked, expected);
}
