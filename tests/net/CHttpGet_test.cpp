// The plain HTTP client and the proxy tunnel: reply reading against scripted
// socket pairs, pages and uploads against Python's http.server, and the TLS
// socket's tunnel through a CONNECT proxy written in Python to a Python TLS
// server (tests/net/http_client_peer.py) whose certificate RSA_Key made.
#include "net/CHttpGet.h"
#include "net/RSA_Key.h"
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "support/DocLogCapture.h"
#include "support/NetTestPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using nettest::ChildProcess;

// The mode word given to this script picks the server it runs: "http" takes the directory it works
// in, "tls" the certificate file, and "proxy" the name of a behaviour such as "ok", "split",
// "cookie" or "407".
const std::string PEER_SCRIPT = std::string(ZT_TESTS_DIR) + "/net/http_client_peer.py";

// One of the Python peers, started on a free loopback port.
class Peer
{
public:
    // Waits up to 20 seconds for the first output line, which must read "PORT " and a number. A
    // constructor cannot report failure to the test, so m_nPort stays -1 when the start, the wait
    // or the format fails, and each user asserts Port() > 0 before going on.
    Peer(const std::string& mode, const std::string& arg)
    {
        if (!m_objChild.Start({ZT_PYTHON, PEER_SCRIPT, mode, arg}) || !m_objChild.WaitForOutput("\n", 20000))
            return;
        const std::string& out = m_objChild.Output();
        if (out.compare(0, 5, "PORT ") == 0)
            m_nPort = atoi(out.c_str() + 5);
        // The cursor starts behind the PORT line, so NextLine searches only what the peer prints
        // after its start.
        m_nCursor = out.find('\n') + 1;
    }
    int Port() const { return m_nPort; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    // The rest of the next output line that starts with `prefix` (after the
    // lines taken already); nothing when none comes within 20 seconds.
    std::optional<std::string> NextLine(const std::string& prefix)
    {
        // 400 rounds of at most 50 ms each make up the 20 seconds. A line that is already there
        // returns in the first round without waiting.
        for (int round = 0; round < 400; round++) {
            const std::string& out = m_objChild.Output();
            size_t pos = m_nCursor;
            while (pos < out.size()) {
                size_t eol = out.find('\n', pos);
                // A line without its newline may still be growing. It is left alone and looked at
                // again in the next round, so a half-printed JSON report is never returned.
                if (eol == std::string::npos)
                    break;
                // The cursor moves only on a match. Lines passed over before the match are dropped
                // for later calls, but a search that finds nothing leaves them all in place, so
                // another prefix can still find them.
                if (out.compare(pos, prefix.size(), prefix) == 0) {
                    m_nCursor = eol + 1;
                    return out.substr(pos + prefix.size(), eol - pos - prefix.size());
                }
                pos = eol + 1;
            }
            // Reads whatever the peer prints in the next 50 ms.
            m_objChild.WaitForOutput("\x01", 50);
        }
        return std::nullopt;
    }
    // A missing line becomes an empty string, which ParseReport turns into a report without
    // members. The HasMember checks in the tests then fail with a message.
    std::string Next(const std::string& prefix) { return NextLine(prefix).value_or(""); }
    // Everything the peer printed (for failure messages).
    const std::string& Output() const { return m_objChild.Output(); }

private:
    ChildProcess m_objChild;
    int m_nPort = -1;
    size_t m_nCursor = 0;
};

// The value of the first header `name` (any case) in a peer's JSON report;
// "<none>" when absent.
std::string HeaderOf(const rapidjson::Value& report, const char* name)
{
    for (const auto& h : report["headers"].GetArray()) {
        if (h.Size() == 2 && strcasecmp(h[0].GetString(), name) == 0)
            return h[1].GetString();
    }
    return "<none>";
}

// RapidJSON asserts when operator[] is used on a missing member or on a value that is not an
// object. Text that does not parse to an object is therefore replaced by an object with an empty
// header list. Other members are still absent then, which is why tests call HasMember before
// reading them.
rapidjson::Document ParseReport(const std::string& json)
{
    rapidjson::Document d;
    d.Parse(json.c_str());
    if (d.HasParseError() || !d.IsObject())
        d.Parse("{\"headers\":[]}");
    return d;
}

// ---- Reading replies from a scripted socket pair ----------------------------

// Limits each read on one socket to the next of a list of piece sizes, so a
// reply arrives in exactly the pieces a test names.
class PieceEnv : public SocketEnvWrapper
{
public:
    PieceEnv(SOCKET s, std::vector<size_t> pieces)
        : SocketEnvWrapper(SocketEnv::Default()), m_hSocket(s), m_lstPieces(std::move(pieces))
    {
    }
    long Recv(SOCKET s, char* buffer, size_t size) override
    {
        // A piece is an upper limit for one read, used up even if fewer bytes were waiting. Once
        // the list is spent, or for another socket, the caller's own size applies, so an empty
        // list means no limit at all.
        if (s == m_hSocket && m_nNext < m_lstPieces.size())
            size = std::min(size, m_lstPieces[m_nNext++]);
        return SocketEnvWrapper::Recv(s, buffer, size);
    }

private:
    SOCKET m_hSocket;
    std::vector<size_t> m_lstPieces;
    size_t m_nNext = 0;
};

// A connected pair: the test writes the peer's side, the client reads ours.
class SocketPair
{
public:
    SocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            m_hOurs = fds[0];
            m_hPeer = fds[1];
        }
    }
    // After ForgetOurs our descriptor number may already belong to something else in the process,
    // so closing it a second time here could shut an unrelated file or socket.
    ~SocketPair()
    {
        if (m_hOurs >= 0 && !m_bOursClosed)
            close(m_hOurs);
        if (m_hPeer >= 0)
            close(m_hPeer);
    }
    SOCKET Ours() const { return m_hOurs; }
    // The client closed our side (ReadResponse with closeSocket).
    void ForgetOurs() { m_bOursClosed = true; }
    // Nothing reads the pair while this runs, so the data has to fit in the socket buffers or
    // write would block for good. The loop handles short writes. A failed ASSERT leaves only this
    // method, not the test that called it.
    void Send(const std::string& data, bool thenClose)
    {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(m_hPeer, data.data() + done, data.size() - done);
            ASSERT_GT(n, 0);
            done += (size_t)n;
        }
        // Only the sending direction is shut: the client sees end of stream after the last byte,
        // while m_hPeer stays open for PeerRead.
        if (thenClose)
            shutdown(m_hPeer, SHUT_WR);
    }
    // What the peer side can still read: 0 when our side was closed.
    long PeerRead()
    {
        char c;
        // MSG_DONTWAIT keeps the two outcomes apart without blocking: with our side still open and
        // nothing sent, recv gives -1, and only a closed side gives 0.
        return recv(m_hPeer, &c, 1, MSG_DONTWAIT);
    }
    // Bytes still waiting for our side.
    std::string Unread()
    {
        // Drains the socket, so a second call returns just what arrived since. It stops at the
        // first empty read, end of stream or error.
        std::string rest;
        char buf[4096];
        long n;
        while ((n = recv(m_hOurs, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
            rest.append(buf, (size_t)n);
        return rest;
    }

private:
    SOCKET m_hOurs = -1;
    SOCKET m_hPeer = -1;
    bool m_bOursClosed = false;
};

// The status starts at -2, a value no test expects, because ReadResponse itself reports -1 and 0
// for malformed status lines. A call that never set the status would show up as -2.
struct Reply {
    bool ok = false;
    std::string header, body;
    int status = -2;
};

// Runs ReadResponse without asking it to close the socket, so the pair keeps ownership and Unread
// still works afterwards. `ms` is how long a silent peer is waited for, and tests that rely on
// silence pass 100 to stay short.
Reply ReadFrom(SocketPair& pair, std::vector<size_t> pieces, int ms = 2000, bool stopAfterHeader = false,
               long long maxBody = HTTP_MAX_BODY_SIZE)
{
    // env is declared before scope so that it outlives the scope object that was given its
    // address.
    PieceEnv env(pair.Ours(), std::move(pieces));
    ScopedSocketEnv scope(&env);
    Reply r;
    r.ok = CHttpGet::ReadResponse(pair.Ours(), r.header, r.body, r.status, false, ms, stopAfterHeader, nullptr, nullptr,
                                  maxBody);
    return r;
}

TEST(CHttpGetReadResponse, ReassemblesAHeaderWhoseEndIsSplitAcrossReads)
{
    // The two header lines take 17 + 17 bytes, so headerEnd is 34 and the cuts run from 33, just
    // before the digit 5, to 38, where the whole header arrives alone.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    const size_t headerEnd = reply.find("\r\n\r\n");
    // First piece ends before, inside (after 1, 2 and 3 of the 4 bytes) and
    // after the end of the header; then pieces of one byte.
    for (size_t cut : {headerEnd - 1, headerEnd, headerEnd + 1, headerEnd + 2, headerEnd + 3, headerEnd + 4}) {
        SocketPair pair;
        pair.Send(reply, true);
        std::vector<size_t> pieces = {cut};
        // At most 10 of the 43 bytes remain after the first piece, so 64 further pieces of one
        // byte cover every read up to the end of the reply.
        pieces.insert(pieces.end(), 64, 1);
        Reply r = ReadFrom(pair, pieces);
        EXPECT_TRUE(r.ok) << cut;
        EXPECT_EQ(r.status, 200) << cut;
        // The returned header excludes the blank line and also the line break of its last line.
        EXPECT_EQ(r.header, "HTTP/1.1 200 OK\r\nContent-Length: 5") << cut;
        EXPECT_EQ(r.body, "hello") << cut;
    }
}

TEST(CHttpGetReadResponse, ReadsTheStatusAfterTheFirstSpace)
{
    // Only 200 counts as success, so 201 fails although its status is reported. A first line
    // without a space gives -1, and text that is no number after the space gives 0.
    const struct {
        const char* reply;
        bool ok;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", true, 200},
        {"HTTP/1.1 200\r\n\r\n", true, 200},
        {"HTTP/1.0 200 Connection established\r\n\r\n", true, 200},
        {"HTTP/1.1 201 Created\r\n\r\n", false, 201},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false, 407},
        {"HTTP/1.1\r\n\r\n", false, -1},
        {"HTTP/1.1 abc\r\n\r\n", false, 0},
        {"\r\n\r\n", false, -1},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        pair.Send(c.reply, true);
        Reply r = ReadFrom(pair, {});
        EXPECT_EQ(r.ok, c.ok) << c.reply;
        EXPECT_EQ(r.status, c.status) << c.reply;
    }
}

TEST(CHttpGetReadResponse, AStatusOtherThan200ReadsNoBodyAndClosesWhenAsked)
{
    SocketPair pair;
    // The peer stays open and the four announced body bytes never come, so the call has to finish
    // on the status alone, not on end of stream.
    pair.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n", false);
    DocLogCapture log;
    std::string header, body;
    int status = 0;
    EXPECT_FALSE(CHttpGet::ReadResponse(pair.Ours(), header, body, status, true, 2000, false, nullptr, nullptr));
    // ReadResponse was asked to close the socket, so the pair must give it up before its
    // destructor runs.
    pair.ForgetOurs();
    EXPECT_EQ(status, 404);
    EXPECT_EQ(body, "");
    EXPECT_EQ(pair.PeerRead(), 0);  // our side is closed
    EXPECT_TRUE(log.Has("HTTP:: Error: reply status 404: HTTP/1.1 404 Not Found", 1));
}

TEST(CHttpGetReadResponse, FailuresOfTheReplyAreReportedAndLoggedOnce)
{
    // 70000 bytes exceed the header limit on their own. The first two cases differ only in the
    // closing blank line, which shows that the limit holds both for a header that never ends and
    // for one that does.
    const std::string big(70000, 'x');
    const struct {
        std::string reply;
        bool close;
        long long maxBody;
        const char* logLine;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nX: " + big, true, HTTP_MAX_BODY_SIZE, "reply header too large"},
        {"HTTP/1.1 200 OK\r\nX: " + big + "\r\n\r\n", true, HTTP_MAX_BODY_SIZE, "reply header too large"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true, HTTP_MAX_BODY_SIZE,
         "reply ended after 10 of 100 body bytes"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false, HTTP_MAX_BODY_SIZE,
         "reply ended after 10 of 100 body bytes"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), true, 1000,
         "reply body too large (5000 bytes)"},
        {"HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'b'), true, 1000, "reply body too large (more than 1000"},
        {"HTTP/1.1 200 OK\r\nContent-", true, HTTP_MAX_BODY_SIZE,
         "reply ended before its header was complete (25 bytes)"},
        {"HTTP/1.1 200 OK\r\nContent-", false, HTTP_MAX_BODY_SIZE,
         "reply ended before its header was complete (25 bytes)"},
        {"", true, HTTP_MAX_BODY_SIZE, "reply ended before its header was complete (0 bytes)"},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        // With `close` false the reply stops without an end of stream, and the 100 ms silence has
        // to lead to the same log line as a closed peer. The 25 bytes in the expected text are the
        // status line with its line break (17) and "Content-" (8).
        pair.Send(c.reply, c.close);
        DocLogCapture log;
        // A silent peer ends the read after 100 ms.
        Reply r = ReadFrom(pair, {}, 100, false, c.maxBody);
        EXPECT_FALSE(r.ok) << c.logLine;
        // The specific text and the word "Error" are each looked for once, so a second, more
        // general error line for the same failure would break the test.
        EXPECT_TRUE(log.Has(c.logLine, 1)) << c.logLine;
        EXPECT_TRUE(log.Has("Error", 1));
    }
}

TEST(CHttpGetReadResponse, ADeclaredBodyOverTheLimitIsRefusedBeforeItIsRead)
{
    SocketPair pair;
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
    const std::string body(5000, 'b');
    // A stream socket can hand over both sends in one read, so the two calls alone do not keep the
    // header apart. The piece of header.size() bytes passed to ReadFrom does. The next read would
    // have no limit, so a single body byte missing from Unread proves that the body was touched.
    pair.Send(header, false);
    pair.Send(body, true);
    // The header arrives alone; the body must stay unread.
    Reply r = ReadFrom(pair, {header.size()}, 2000, false, 1000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(pair.Unread(), body);
}

TEST(CHttpGetReadResponse, AnUnsizedBodyEndsAtCloseOrAfterSilence)
{
    for (bool close : {true, false}) {
        SocketPair pair;
        pair.Send("HTTP/1.1 200 OK\r\n\r\nno length", close);
        // The header takes 19 bytes. Pieces of 10 and 7 end exactly after the status line, and the
        // piece of 3 brings the blank line together with the 'n' of the body, which must not be
        // lost when the reading goes over from header to body.
        Reply r = ReadFrom(pair, {10, 7, 3}, 100);
        EXPECT_TRUE(r.ok) << close;
        EXPECT_EQ(r.body, "no length") << close;
    }
}

TEST(CHttpGetReadResponse, ASizedBodyEndsAtItsLengthAndLeavesLaterBytes)
{
    SocketPair pair;
    // The name is in lower case on purpose, since header names ignore case. Without piece limits
    // EXTRA can arrive in the same read as the body and must be cut off, and as the peer stays
    // open, only the length can end the body at once.
    pair.Send("HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhelloEXTRA", false);
    Reply r = ReadFrom(pair, {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "hello");
    // A length in a header of another name does not count.
    SocketPair other;
    // If the search matched "Content-Length" in the middle of a name, the value 2 would cut the
    // body to "he". Here the body is unsized and ends at the close.
    other.Send("HTTP/1.1 200 OK\r\nX-Content-Length: 2\r\n\r\nhello", true);
    r = ReadFrom(other, {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "hello");
}

TEST(CHttpGetReadResponse, StopsAfterTheHeaderWhenAsked)
{
    SocketPair pair;
    pair.Send("HTTP/1.1 200 Connection established\r\n\r\nfirst", false);
    pair.Send("second", false);
    // The header with its blank line takes 39 bytes and "first" another 5, so the single piece of
    // 44 ends right after "first".
    Reply r = ReadFrom(pair, {44}, 2000, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.header, "HTTP/1.1 200 Connection established");
    // Bytes that came in the same read as the header cannot go back into the socket, so they are
    // handed over in body. Whatever follows stays unread for the next user of the connection.
    EXPECT_EQ(r.body, "first");
    EXPECT_EQ(pair.Unread(), "second");
}

// The callback stores its calls here, and the tests also pass this list's address as the user
// data, so RecordProgress can check that the pointer arrives unchanged. A test clears the list
// before use because it outlives each test.
std::vector<std::pair<int, int>> g_lstProgress;
void RecordProgress(int total, int current, void* data)
{
    EXPECT_EQ(data, &g_lstProgress);
    g_lstProgress.emplace_back(total, current);
}

TEST(CHttpGetReadResponse, ReportsTheLengthThenTheBodyBytesReceived)
{
    SocketPair pair;
    pair.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", true);
    // The header is 39 bytes long, so the first read brings no body bytes and the next two bring 4
    // and 6.
    PieceEnv env(pair.Ours(), {39, 4, 6});
    ScopedSocketEnv scope(&env);
    g_lstProgress.clear();
    std::string header, body;
    int status;
    EXPECT_TRUE(
        CHttpGet::ReadResponse(pair.Ours(), header, body, status, false, 2000, false, RecordProgress, &g_lstProgress));
    // The length comes once as (10, -1), where -1 marks it as a length report. The other reports
    // have total 0 and the body bytes received so far: 0 after the header, then 4, then 4 + 6 =
    // 10.
    std::vector<std::pair<int, int>> expected = {{10, -1}, {0, 0}, {0, 4}, {0, 10}};
    EXPECT_EQ(g_lstProgress, expected);
}

// ---- Pages and uploads against Python's http.server --------------------------

// Counts sockets made, so a refused request can be shown to make none.
class CountingEnv : public SocketEnvWrapper
{
public:
    CountingEnv() : SocketEnvWrapper(SocketEnv::Default()) {}
    SOCKET Create() override
    {
        m_nCreated++;
        return SocketEnvWrapper::Create();
    }
    std::atomic<int> m_nCreated{0};
};

class CHttpGetPageTest : public ::testing::Test
{
protected:
    // Each test gets its own server process, so request reports never mix between tests. A failed
    // ASSERT here makes GoogleTest skip the test body.
    void SetUp() override
    {
        xHttpHeader::InitLibrary();
        m_pServer = std::make_unique<Peer>("http", m_objDir.path());
        ASSERT_GT(m_pServer->Port(), 0) << "Python http.server did not start: " << m_pServer->Output();
    }
    // Takes the reports in the order the server printed them, one per call. A test that sends
    // several requests has to call this once for each, or it will read an older one.
    rapidjson::Document NextRequest() { return ParseReport(m_pServer->Next("REQ ")); }
    void ExpectUpload(const std::string& field, const std::string& file, const std::string& data)
    {
        // Writes expect.json into the server's directory, to be in place before the upload it
        // describes. The data goes in as hex because a JSON string cannot hold arbitrary bytes:
        // 0xff becomes "ff".
        static const char hex[] = "0123456789abcdef";
        std::string h;
        // The bytes are read as unsigned char. As a signed char, 0xff would be negative and index
        // in front of the hex table.
        for (unsigned char c : data) {
            h += hex[c >> 4];
            h += hex[c & 15];
        }
        // Names without quotes or backslashes go into the JSON as they are.
        std::string json = "{\"field\": \"" + field + "\", \"file\": \"" + file + "\", \"data\": \"" + h + "\"}";
        FILE* f = fopen(m_objDir.File("expect.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(json.data(), 1, json.size(), f);
        fclose(f);
    }

    // Declared before m_pServer, so it is destroyed after it and the directory exists as long as
    // the Peer that uses it.
    TempDir m_objDir;
    std::unique_ptr<Peer> m_pServer;
};

TEST_F(CHttpGetPageTest, GetReadsTheBodyAndSendsHostAndNoCache)
{
    CHttpGet http;
    std::string body;
    // A null method means GET, and the last argument chooses HTTP/1.0 when true.
    ASSERT_TRUE(http.ReadPage(m_pServer->Address().c_str(), "/text", body, "", nullptr, false));
    EXPECT_EQ(body, "hello from python\n");
    EXPECT_EQ(http.GetStatus(), 200);
    EXPECT_NE(http.GetReplyHeader().find("X-Reply-Secret: header-secret"), std::string::npos);
    rapidjson::Document req = NextRequest();
    ASSERT_TRUE(req.HasMember("method")) << m_pServer->Output();
    EXPECT_STREQ(req["method"].GetString(), "GET");
    EXPECT_STREQ(req["path"].GetString(), "/text");
    EXPECT_STREQ(req["version"].GetString(), "HTTP/1.1");
    EXPECT_EQ(HeaderOf(req, "Host"), m_pServer->Address());
    EXPECT_EQ(HeaderOf(req, "Cache-Control"), "no-cache");
}

TEST_F(CHttpGetPageTest, PostSendsTheExtraHeaderAndNoCacheControl)
{
    CHttpGet http;
    std::string body;
    // The extra header is passed without a closing line break, so ReadPage has to end it itself.
    // Otherwise X-Extra would run into what follows.
    ASSERT_TRUE(http.ReadPage(m_pServer->Address().c_str(), "/post?x=1", body, "Content-Length: 0\r\nX-Extra: 7",
                              "POST", false));
    EXPECT_EQ(body, "posted 0");
    rapidjson::Document req = NextRequest();
    ASSERT_TRUE(req.HasMember("method")) << m_pServer->Output();
    EXPECT_STREQ(req["method"].GetString(), "POST");
    EXPECT_STREQ(req["path"].GetString(), "/post?x=1");
    EXPECT_EQ(HeaderOf(req, "X-Extra"), "7");
    EXPECT_EQ(HeaderOf(req, "Cache-Control"), "<none>");
}

TEST_F(CHttpGetPageTest, Http10RequestCarriesNoHostAndNoExtraHeader)
{
    CHttpGet http;
    std::string body;
    ASSERT_TRUE(http.ReadPage(m_pServer->Address().c_str(), "/text", body, "X-Extra: 7", "GET", true));
    EXPECT_EQ(body, "hello from python\n");
    rapidjson::Document req = NextRequest();
    ASSERT_TRUE(req.HasMember("version")) << m_pServer->Output();
    EXPECT_STREQ(req["version"].GetString(), "HTTP/1.0");
    EXPECT_EQ(HeaderOf(req, "Host"), "<none>");
    EXPECT_EQ(HeaderOf(req, "X-Extra"), "<none>");
    EXPECT_EQ(HeaderOf(req, "Cache-Control"), "no-cache");
}

TEST_F(CHttpGetPageTest, LargeBodyArrivesWholeWithProgress)
{
    std::string expected;
    // The page /big must be built with the same formula. i * 7 alone repeats every 256 bytes; the
    // i / 251 term shifts each repeat, so a lost or doubled block shows: byte 0 is 0, byte 256 is
    // 1792 + 1, which masks to 1.
    for (int i = 0; i < 300000; i++)
        expected += (char)((i * 7 + i / 251) & 0xff);
    CHttpGet http;
    g_lstProgress.clear();
    http.SetProgressCallback(RecordProgress, &g_lstProgress);
    std::string body;
    ASSERT_TRUE(http.ReadPage(m_pServer->Address().c_str(), "/big", body, "", nullptr, false));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 300000 bytes of data.
    EXPECT_TRUE(body == expected) << body.size();
    ASSERT_GE(g_lstProgress.size(), 4u);
    // ReadPage reports (0, 0) before the reply's length is known, so the length is the second
    // entry here, whereas a direct ReadResponse call reports it first. The entries between depend
    // on how the network splits the body, so only the first two and the last are fixed.
    EXPECT_EQ(g_lstProgress[0], std::make_pair(0, 0));
    EXPECT_EQ(g_lstProgress[1], std::make_pair(300000, -1));
    EXPECT_EQ(g_lstProgress.back(), std::make_pair(0, 300000));
}

TEST_F(CHttpGetPageTest, RepliesWithoutLengthOrChunkedAreReadToTheirEnd)
{
    // The chunked page has to come out as the joined chunk data, with no chunk sizes or line
    // breaks left in it.
    const struct {
        const char* page;
        const char* body;
    } cases[] = {
        {"/nolength", "no length body\n"},
        {"/silent", "silent body\n"},  // ends by the time-out, the server keeps the connection
        {"/chunked", "first,second,third"},
    };
    for (const auto& c : cases) {
        CHttpGet http;
        std::string body;
        EXPECT_TRUE(http.ReadPage(m_pServer->Address().c_str(), c.page, body, "", nullptr, false)) << c.page;
        EXPECT_EQ(body, c.body) << c.page;
    }
}

TEST_F(CHttpGetPageTest, BadRepliesFailWithOneLogLine)
{
    const struct {
        const char* page;
        const char* logLine;
    } cases[] = {
        {"/missing", "HTTP:: Error: Invalid host reply: [HTTP/1.1 404 Not Found]"},
        {"/short", "reply ended after 10 of 100 body bytes"},
        {"/huge-header", "reply header too large"},
        {"/badchunk", "Chunked encoding: no chunk size"},
        {"/cutchunk", "Failed to read data in chunked mode"},
    };
    for (const auto& c : cases) {
        CHttpGet http;
        // The old content must be gone after a failure, so a caller cannot mistake it, or part of
        // a broken reply, for the page.
        std::string body = "old";
        DocLogCapture log;
        EXPECT_FALSE(http.ReadPage(m_pServer->Address().c_str(), c.page, body, "", nullptr, false)) << c.page;
        EXPECT_EQ(body, "") << c.page;
        EXPECT_TRUE(log.Has(c.logLine, 1)) << c.page;
        // One failure line in all (error and warning lines alike).
        EXPECT_EQ(log.Count("Error") + log.Count("Failed") + log.Count("Chunked encoding: no"), 1) << log.Text();
    }
    // The status stays readable after ReadPage has returned false, which lets a caller tell a 404
    // from a broken connection.
    CHttpGet http;
    std::string body;
    EXPECT_FALSE(http.ReadPage(m_pServer->Address().c_str(), "/missing", body, "", nullptr, false));
    EXPECT_EQ(http.GetStatus(), 404);
}

TEST_F(CHttpGetPageTest, LogsTheRequestLineButNoHeaderCookieOrBody)
{
    CHttpGet http;
    std::string body;
    DocLogCapture log;
    ASSERT_TRUE(
        http.ReadPage(m_pServer->Address().c_str(), "/text", body, "X-Secret-Header: hush-hush", nullptr, false));
    EXPECT_TRUE(log.Has("HTTP:: send request: [GET /text HTTP/1.1]"));
    // The list covers both directions: the caller's header value, header names the client adds,
    // and text from the reply's header and body.
    for (const char* secret : {"hush-hush", "Cache-Control", "Host:", "header-secret", "host=1", "hello from"})
        EXPECT_TRUE(log.Lacks(secret));
}

TEST_F(CHttpGetPageTest, RefusesLineBreaksAndOverlongRequestsWithoutConnecting)
{
    const std::string addr = m_pServer->Address();
    // The path alone is one character longer than the largest request, so the request is too long
    // whatever the method and the headers add.
    const std::string longPage = "/" + std::string(CHttpGet::HTTP_MAX_REQUEST_SIZE, 'p');
    const struct {
        std::string host, page;
        const char* method;
    } cases[] = {
        {addr, "/a\r\nX-Injected: 1", nullptr},
        {addr, "/a\nX-Injected: 1", nullptr},
        {addr + "\r\nX: 1", "/", nullptr},
        {addr, "/", "GET\r\nX: 1"},
        {addr, longPage, nullptr},
        {"127.0.0.1:99999", "/", nullptr},
        {"127.0.0.1:", "/", nullptr},
        {":80", "/", nullptr},
    };
    // Installed after SetUp, and one counter runs over all cases. A count of 0 at the end shows
    // that line breaks, length, ports above 65535 and empty ports or hosts are all checked before
    // a socket is made.
    CountingEnv env;
    ScopedSocketEnv scope(&env);
    for (const auto& c : cases) {
        CHttpGet http;
        std::string body;
        DocLogCapture log;
        EXPECT_FALSE(http.ReadPage(c.host.c_str(), c.page.c_str(), body, "", c.method, false)) << c.page;
        EXPECT_TRUE(log.Has("HTTP:: Error", 1));
    }
    EXPECT_EQ(env.m_nCreated.load(), 0);
}

TEST_F(CHttpGetPageTest, APortWithoutListenerFailsToConnect)
{
    CHttpGet http;
    std::string body;
    DocLogCapture log;
    // FreePort supplies a port number that nobody listens on. The 111 in the log line is
    // ECONNREFUSED on Linux.
    const std::string host = "127.0.0.1:" + std::to_string(nettest::FreePort());
    EXPECT_FALSE(http.ReadPage(host.c_str(), "/", body, "", nullptr, false));
    EXPECT_TRUE(log.Has("HTTP Error, connect to host failed (111)", 1));
}

TEST_F(CHttpGetPageTest, UploadPostsAFormThatPythonReadsFieldByField)
{
    // Holds each byte value once, including NUL, CR and LF, so the upload works only if the data
    // is sent by its length and not as a C string.
    std::string all;
    for (int i = 0; i < 256; i++)
        all += (char)i;
    const struct {
        std::string field, file, data;
    } cases[] = {
        {"file", "notes.bin", all + all},
        {"upload field", "my file; v2.ztdb", "plain text\r\n\r\nwith blank lines"},
        // The usual boundary inside the data: the form must pick another.
        {"f", "b.bin", "before\r\n--Part--123456789--\r\nafter\r\n--Part--123456789\r\n"},
        {"f", "empty.bin", ""},
        {"f", "large.bin", std::string(200000, 'L') + all},
    };
    for (const auto& c : cases) {
        // The server checks the form while it answers, so the expected values must be written
        // before UploadPage runs. The outcome returns in the report's "check" member.
        ExpectUpload(c.field, c.file, c.data);
        CHttpGet http;
        EXPECT_TRUE(http.UploadPage(m_pServer->Address().c_str(), "/upload", c.file.c_str(), c.field.c_str(),
                                    c.data.data(), (int)c.data.size()))
            << c.file;
        rapidjson::Document req = NextRequest();
        ASSERT_TRUE(req.HasMember("check")) << m_pServer->Output();
        EXPECT_STREQ(req["check"].GetString(), "ok") << c.file;
        EXPECT_STREQ(req["method"].GetString(), "POST");
        EXPECT_EQ(HeaderOf(req, "Host"), m_pServer->Address());
        EXPECT_EQ(HeaderOf(req, "Connection"), "keep-alive");
    }
}

TEST_F(CHttpGetPageTest, UploadFailsWhenTheServerRefusesTheForm)
{
    // The expected file name and data differ on purpose from what is uploaded, so the server
    // answers 400 and UploadPage must return false.
    ExpectUpload("file", "other.bin", "other data");
    CHttpGet http;
    DocLogCapture log;
    EXPECT_FALSE(http.UploadPage(m_pServer->Address().c_str(), "/upload", "notes.bin", "file", "data", 4));
    EXPECT_TRUE(log.Has("HTTP:: Error: Invalid host reply: HTTP/1.1 400 Bad Request", 1));
}

TEST_F(CHttpGetPageTest, UploadRefusesCrLfAndQuotesInNamesWithoutConnecting)
{
    // A quote or line break in a name would end the quoted value or the header line of the form
    // part and let the rest pass as further fields. Null names are refused with the same log line.
    const struct {
        const char* file;
        const char* field;
    } cases[] = {
        {"a\r\nContent-Type: text/html", "f"}, {"a\nb", "f"},      {"a\rb", "f"},  {"a\".bin", "f"},
        {"a.bin", "f\"; filename=\"x"},        {"a.bin", "f\r\n"}, {nullptr, "f"}, {"a.bin", nullptr},
    };
    CountingEnv env;
    ScopedSocketEnv scope(&env);
    for (const auto& c : cases) {
        CHttpGet http;
        DocLogCapture log;
        EXPECT_FALSE(http.UploadPage(m_pServer->Address().c_str(), "/upload", c.file, c.field, "x", 1));
        EXPECT_TRUE(log.Has("HTTP:: Error: form field or file name holds CR, LF or '\"'", 1));
    }
    CHttpGet http;
    // These three are refused for other reasons: null data with a length of 5, a negative length,
    // and a line break in the page. The socket count after them covers the loop as well.
    EXPECT_FALSE(http.UploadPage(m_pServer->Address().c_str(), "/upload", "a", "b", nullptr, 5));
    EXPECT_FALSE(http.UploadPage(m_pServer->Address().c_str(), "/upload", "a", "b", "x", -1));
    EXPECT_FALSE(http.UploadPage(m_pServer->Address().c_str(), "/up\r\nX: 1", "a", "b", "x", 1));
    EXPECT_EQ(env.m_nCreated.load(), 0);
}

// ---- The proxy tunnel ----------------------------------------------------------

class CHttpGetProxyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the whole suite, with the TLS library set up before the key is made. The
        // result is kept in s_bCert, and every SetUp asserts it, so a failed certificate stops
        // each test early.
        xSSLSocket::InitSSLLib();
        xHttpHeader::InitLibrary();
        s_pDir = new TempDir();
        RSA_Key key;
        s_bCert = key.CreateCertificate(s_pDir->File("server.pem").c_str(), "", 2048);
    }
    static void TearDownTestSuite()
    {
        delete s_pDir;
        s_pDir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_bCert);
        ASSERT_TRUE(m_objTrusting.Create(5, nullptr, nullptr));
        // The certificate file the Python server presents is also the one loaded as trusted, so
        // m_objTrusting can verify that server without any outside authority.
        ASSERT_TRUE(m_objTrusting.LoadTrustedCertificates(s_pDir->File("server.pem")));
        m_pTls = std::make_unique<Peer>("tls", s_pDir->File("server.pem"));
        ASSERT_GT(m_pTls->Port(), 0) << "Python TLS server did not start: " << m_pTls->Output();
    }
    // Connects through the proxy to the TLS server and exchanges one line.
    void ExpectTunnelWorks(Peer& proxy, const char* user, const char* pass)
    {
        // The proxy must be set before Connect, which first opens the tunnel and then runs the TLS
        // handshake through it. The ASSERTs end only this helper, so the caller carries on with
        // its own checks after a failure.
        xSSLSocket sock;
        sock.SetProxy("127.0.0.1", proxy.Port(), user, pass);
        ASSERT_TRUE(sock.Open(nullptr, 0));
        std::string error;
        ASSERT_TRUE(sock.Connect(m_objTrusting, "127.0.0.1", (unsigned short)m_pTls->Port(), error)) << error;
        ASSERT_EQ(sock.Write("ping\n"), 5);
        std::string reply;
        char buf[64];
        // TLS may deliver the line in several parts, so reading goes on until the newline. A
        // time-out, error or close ends the loop, and the comparison below then shows what is
        // missing.
        while (reply.find('\n') == std::string::npos) {
            int n = sock.ReadEx(buf, sizeof(buf), 1000);
            if (n <= 0)
                break;
            reply.append(buf, (size_t)n);
        }
        EXPECT_EQ(reply, "pong:ping\n");
        // The line printed by the TLS server proves that the text arrived there decrypted, and not
        // that something on the way answered.
        EXPECT_EQ(m_pTls->Next("TLS "), "ping");
    }

    static TempDir* s_pDir;
    static bool s_bCert;
    xSSLContext m_objTrusting;
    std::unique_ptr<Peer> m_pTls;
};

TempDir* CHttpGetProxyTest::s_pDir = nullptr;
bool CHttpGetProxyTest::s_bCert = false;

TEST_F(CHttpGetProxyTest, TlsConnectGoesThroughTheTunnelWithTheCredentials)
{
    // A null password is sent as an empty one, giving "user:". The long pair is 38 + 1 + 59 = 98
    // bytes, which become 132 base64 characters. The first case has no user, so no credentials may
    // be sent at all.
    const struct {
        const char* user;
        const char* pass;
        const char* expected;  // what the proxy decodes
    } cases[] = {
        {nullptr, nullptr, nullptr},
        {"user", "pass word", "user:pass word"},
        {"user", nullptr, "user:"},
        // Long enough for the encoder to break its line: must stay one header.
        {"a-rather-long-proxy-user-name-for-this", "and-an-even-longer-proxy-password-of-sixty-chars-0123456789",
         "a-rather-long-proxy-user-name-for-this:and-an-even-longer-proxy-password-of-sixty-chars-0123456789"},
    };
    for (const auto& c : cases) {
        Peer proxy("proxy", "ok");
        ASSERT_GT(proxy.Port(), 0) << proxy.Output();
        DocLogCapture log;
        ExpectTunnelWorks(proxy, c.user, c.pass);
        rapidjson::Document req = ParseReport(proxy.Next("CONNECT "));
        ASSERT_TRUE(req.HasMember("request_line")) << proxy.Output();
        EXPECT_EQ(std::string(req["request_line"].GetString()),
                  "CONNECT 127.0.0.1:" + std::to_string(m_pTls->Port()) + " HTTP/1.1");
        if (c.expected) {
            ASSERT_TRUE(req["auth"].IsString()) << proxy.Output();
            EXPECT_STREQ(req["auth"].GetString(), c.expected);
            // The request carries the same credentials under both names.
            EXPECT_EQ(HeaderOf(req, "Authorization"), HeaderOf(req, "Proxy-Authorization"));
            EXPECT_EQ(HeaderOf(req, "Proxy-Authorization").compare(0, 6, "Basic "), 0);
            // Exactly two headers, which together with the decoded value shows that the long
            // encoded text was not broken into a further line.
            EXPECT_EQ(req["headers"].Size(), 2u);
            EXPECT_TRUE(log.Has("Proxy-Authorization: Basic ...' request"));
            // substr(6) drops "Basic " and leaves the encoded credentials. They are as good as the
            // password to anyone reading the log, so neither form may appear there.
            EXPECT_TRUE(log.Lacks(HeaderOf(req, "Proxy-Authorization").substr(6)));
            if (c.pass) {
                EXPECT_TRUE(log.Lacks(c.pass));
            }
        } else {
            EXPECT_TRUE(req["auth"].IsNull());
            // Without credentials the CONNECT request is its request line alone, with no Host
            // header either.
            EXPECT_EQ(req["headers"].Size(), 0u);
        }
    }
}

TEST_F(CHttpGetProxyTest, AReplyHeaderSplitAcrossReadsIsReassembled)
{
    Peer proxy("proxy", "split");
    ASSERT_GT(proxy.Port(), 0) << proxy.Output();
    // The TLS handshake starts right after the proxy's reply, so a header byte left unread, or a
    // byte taken too many, would break it.
    ExpectTunnelWorks(proxy, nullptr, nullptr);
}

TEST_F(CHttpGetProxyTest, RefusingClosingOrSilentProxiesFailCleanly)
{
    // A proxy that closes and one that stays silent give the same log line, as in both cases no
    // reply byte arrived.
    const struct {
        const char* mode;
        const char* logLine;
    } cases[] = {
        {"407", "HTTP:: Error: Invalid proxy reply header: HTTP/1.1 407 Proxy Authentication Required"},
        {"502", "HTTP:: Error: Invalid proxy reply header: HTTP/1.1 502 Bad Gateway"},
        {"close", "HTTP:: Error: reply ended before its header was complete (0 bytes)"},
        {"silent", "HTTP:: Error: reply ended before its header was complete (0 bytes)"},
    };
    for (const auto& c : cases) {
        Peer proxy("proxy", c.mode);
        ASSERT_GT(proxy.Port(), 0) << proxy.Output();
        xSSLSocket sock;
        sock.SetProxy("127.0.0.1", proxy.Port(), "user", "secret");
        ASSERT_TRUE(sock.Open(nullptr, 0));
        std::string error;
        DocLogCapture log;
        EXPECT_FALSE(sock.Connect(m_objTrusting, "127.0.0.1", (unsigned short)m_pTls->Port(), error)) << c.mode;
        // The caller gets one text for every kind of proxy refusal; just the log tells them apart.
        // The socket must also be invalid afterwards, so it cannot be used as if it were
        // connected.
        EXPECT_EQ(error, "Proxy connection failed!") << c.mode;
        EXPECT_FALSE(sock.IsValid());
        EXPECT_TRUE(log.Has(c.logLine, 1)) << c.mode;
        EXPECT_TRUE(log.Has("Error", 1));
        EXPECT_TRUE(proxy.NextLine("CONNECT ").has_value()) << proxy.Output();
        // The proxy sees our side of the tunnel closed.
        if (strcmp(c.mode, "close") != 0) {
            EXPECT_TRUE(proxy.NextLine("CLOSED").has_value()) << proxy.Output();
        }
        // Searches the whole output, not from the cursor, so a tunnel opened at any moment would
        // be found.
        EXPECT_EQ(proxy.Output().find("OPEN"), std::string::npos) << proxy.Output();
    }
}

// Host names other than dotted addresses do not resolve.
class UnresolvingEnv : public SocketEnvWrapper
{
public:
    UnresolvingEnv() : SocketEnvWrapper(SocketEnv::Default()) {}
    bool ResolveHost(const char* host, uint32_t& addr) override { return ParseIPv4(host, addr); }
};

TEST_F(CHttpGetProxyTest, AnUnreachableProxyFails)
{
    xSSLSocket sock;
    sock.SetProxy("127.0.0.1", nettest::FreePort(), nullptr, nullptr);
    ASSERT_TRUE(sock.Open(nullptr, 0));
    std::string error;
    DocLogCapture log;
    EXPECT_FALSE(sock.Connect(m_objTrusting, "127.0.0.1", (unsigned short)m_pTls->Port(), error));
    EXPECT_EQ(error, "Proxy connection failed!");
    EXPECT_TRUE(log.Has("HTTP:: Error, connect to proxy failed (111)", 1));

    // A proxy name that does not resolve.
    UnresolvingEnv env;
    ScopedSocketEnv scope(&env);
    std::string header, body;
    std::vector<std::string> cookies;
    // Called directly, without xSSLSocket around it, so the returned value itself can be checked.
    EXPECT_EQ(CHttpGet::ConnectProxy("proxy.example", 3128, nullptr, nullptr, "127.0.0.1", 443, header, body, cookies),
              INVALID_SOCKET);
    EXPECT_TRUE(log.Has("HTTP:: Error: Can't map proxy hostname 'proxy.example'", 1));
}

TEST_F(CHttpGetProxyTest, AHandshakeFailureInsideTheTunnelHasItsOwnText)
{
    Peer proxy("proxy", "ok");
    ASSERT_GT(proxy.Port(), 0) << proxy.Output();
    // This context loads no trusted certificate, so the tunnel opens but the server's certificate
    // is rejected. The different error text tells the caller that the proxy was not to blame.
    xSSLContext untrusting;
    ASSERT_TRUE(untrusting.Create(5, nullptr, nullptr));
    xSSLSocket sock;
    sock.SetProxy("127.0.0.1", proxy.Port(), nullptr, nullptr);
    ASSERT_TRUE(sock.Open(nullptr, 0));
    std::string error;
    EXPECT_FALSE(sock.Connect(untrusting, "127.0.0.1", (unsigned short)m_pTls->Port(), error));
    EXPECT_EQ(error, "Proxy SSL handshake failed!");
    // Shows that the handshake did reach the TLS server through the tunnel and broke off there.
    EXPECT_TRUE(m_pTls->NextLine("TLS-FAILED").has_value()) << m_pTls->Output();
}

TEST_F(CHttpGetProxyTest, ConnectProxyTurnsSetCookieLinesIntoCookieLines)
{
    Peer proxy("proxy", "cookie");
    ASSERT_GT(proxy.Port(), 0) << proxy.Output();
    // body starts filled to show that ConnectProxy empties it when nothing follows the reply
    // header.
    std::string header, body = "old";
    std::vector<std::string> cookies;
    xSocket tunnel;
    tunnel.Attach(CHttpGet::ConnectProxy("127.0.0.1", proxy.Port(), nullptr, nullptr, "127.0.0.1", m_pTls->Port(),
                                         header, body, cookies));
    ASSERT_TRUE(tunnel.IsValid());
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(header.rfind("HTTP/1.1 200 Connection established\r\n", 0), 0u) << header;
    EXPECT_EQ(header.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(body, "");
    // Each Set-Cookie line gives one entry, in the order received, already in the form of a
    // request header line.
    std::vector<std::string> expected = {"Cookie: proxy=secret-cookie", "Cookie: second=2"};
    EXPECT_EQ(cookies, expected);
}

TEST_F(CHttpGetProxyTest, PagesAndUploadsGoThroughTheProxyWithoutItsCookies)
{
    TempDir dir;
    Peer server("http", dir.path());
    ASSERT_GT(server.Port(), 0) << server.Output();
    // This proxy sets cookies of its own. They belong to the proxy, so the page server behind the
    // tunnel must not see a Cookie header.
    Peer proxy("proxy", "cookie");
    ASSERT_GT(proxy.Port(), 0) << proxy.Output();

    CHttpGet http;
    http.SetProxy("127.0.0.1", proxy.Port());
    http.SetProxyAuth("u", "p");
    std::string body;
    ASSERT_TRUE(http.ReadPage(server.Address().c_str(), "/text", body, "", nullptr, false));
    EXPECT_EQ(body, "hello from python\n");
    EXPECT_EQ(http.GetProxyReplyHeader().rfind("HTTP/1.1 200 Connection established\r\n", 0), 0u);
    rapidjson::Document connect = ParseReport(proxy.Next("CONNECT "));
    ASSERT_TRUE(connect.HasMember("request_line")) << proxy.Output();
    EXPECT_EQ(std::string(connect["request_line"].GetString()), "CONNECT " + server.Address() + " HTTP/1.1");
    // The three bytes of "u:p" encode to four base64 characters without padding.
    EXPECT_EQ(HeaderOf(connect, "Proxy-Authorization"), "Basic dTpw");
    rapidjson::Document req = ParseReport(server.Next("REQ "));
    ASSERT_TRUE(req.HasMember("headers")) << server.Output();
    EXPECT_EQ(HeaderOf(req, "Cookie"), "<none>");
    EXPECT_EQ(HeaderOf(req, "Host"), server.Address());

    // The upload's tunnel request writes its credential headers in lower case.
    FILE* f = fopen(dir.File("expect.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The hex stands for the four bytes uploaded below. The first one is NUL, so the length 4 has
    // to be passed along with the data.
    fputs("{\"field\": \"file\", \"file\": \"a.bin\", \"data\": \"00ff0d0a\"}", f);
    fclose(f);
    EXPECT_TRUE(http.UploadPage(server.Address().c_str(), "/upload", "a.bin", "file", "\x00\xff\r\n", 4));
    connect = ParseReport(proxy.Next("CONNECT "));
    ASSERT_TRUE(connect.HasMember("headers")) << proxy.Output();
    // HeaderOf ignores case and would hide the difference, so the entries are read by index, which
    // fixes their spelling and order too.
    ASSERT_EQ(connect["headers"].Size(), 2u);
    EXPECT_STREQ(connect["headers"][0][0].GetString(), "Proxy-authorization");
    EXPECT_STREQ(connect["headers"][0][1].GetString(), "basic dTpw");
    EXPECT_STREQ(connect["auth"].GetString(), "u:p");
    req = ParseReport(server.Next("REQ "));
    ASSERT_TRUE(req.HasMember("check")) << server.Output();
    EXPECT_STREQ(req["check"].GetString(), "ok");
    EXPECT_EQ(HeaderOf(req, "Cookie"), "<none>");
}

}  // namespace
