// The packet reader and the messages against real peers: a test server built
// on the TLS socket answers curl and Python's ssl/http.client on loopback.
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Echoes the decoded request body; the reply is gzip-compressed when the
// request's "Accept-Encoding" is exactly "gzip". A body that fails to inflate
// is answered 400.
void EchoHandler(xHttpRequest& request, xHttpResponse& response)
{
    bool ok = false;
    std::string body = request.GetBodyDecoded(ok);
    xHttpHeader& h = response.GetHeader();
    // The echo headers go in before the decode result is checked, so the 400 reply carries them as
    // well.
    h.SetHeader("X-Method", request.GetHeader().GetMethodName());
    h.SetHeader("X-URI", request.GetHeader().GetURI());
    if (!ok) {
        h.SetResponseCode(400);
        response.SetBody("bad gzip\n");
        return;
    }
    std::string accept;
    // Without the header, accept stays empty and the pipelining tests below expect the body back
    // uncompressed.
    request.GetHeader().GetHeader("Accept-Encoding", accept, false);
    h.SetContentType("application/octet-stream");
    response.SetBodyEncoded(body, accept);
}

// The start of the Python peers that speak TLS on a plain socket: the port,
// and a context that accepts the test certificate.
const std::string kTlsPeerPrelude = R"PY(
import socket, ssl, sys
port = int(sys.argv[1])
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
)PY";

// Sends requests from curl and Python child processes to one in-process server that runs
// EchoHandler. Since the handler returns the body it decoded, comparing the reply with what was
// sent checks both directions at once.
class HttpOverTlsTest : public ::testing::Test
{
protected:
    // Runs once before the first test. The order matters: the certificate is written into the
    // temporary directory, and the server then starts from those files. A failed ASSERT only
    // leaves this function, so SetUp has to look at the result again.
    static void SetUpTestSuite()
    {
        s_pTemp = new TempDir();
        s_strDir = s_pTemp->path() + "/";
        ASSERT_TRUE(HttpsTestServer::MakeCertificate(s_strDir));
        s_pServer = new HttpsTestServer();
        ASSERT_TRUE(s_pServer->Start(s_strDir + "cert.pem", s_strDir + "key.pem", EchoHandler));
        std::string data;
        // Binary data that does not repeat every 256 bytes, because i / 7 keeps shifting the
        // pattern: byte 1 is 131, and byte 7 is (917 + 1) & 0xff = 150. Byte 777 is a newline, so
        // a transfer that alters line ends would show. At 40000 bytes the body cannot fit in one
        // TLS record, which holds at most 16384 bytes of plaintext.
        for (int i = 0; i < 40000; i++)
            data += (char)((i * 131 + i / 7) & 0xff);
        ASSERT_TRUE(TempDir::WriteFile(s_strDir + "data.bin", data));
        // The peers read the file while the C++ checks compare against this copy, so the two must
        // stay identical.
        s_strData = data;
    }
    static void TearDownTestSuite()
    {
        // The server goes before the directory its certificate and key came from. Both pointers
        // may still be null after a failed setup, which delete accepts.
        delete s_pServer;
        s_pServer = nullptr;
        delete s_pTemp;
        s_pTemp = nullptr;
    }
    void SetUp() override
    {
        // The pointer is set before Start is called, so a non-null pointer does not prove that the
        // server is running; the port is checked too. A fatal failure here makes gtest skip the
        // test body, so Url and Python can use s_pServer without a check.
        if (!s_pServer || s_pServer->GetPort() <= 0)
            FAIL() << "server did not start";
    }

    // The callers put the result between single quotes in a shell command, so path must not
    // contain a single quote.
    std::string Url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(s_pServer->GetPort()) + path;
    }
    // Runs a Python script given the port as its first argument; its output.
    std::string Python(const std::string& name, const std::string& script, int* status)
    {
        // The name becomes a file in the directory shared by the whole suite, so each test uses
        // its own.
        std::string path = s_strDir + name + ".py";
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a string.
        EXPECT_TRUE(TempDir::WriteFile(path, script));
        // The script gets the port as argv[1] and the directory, with its trailing slash, as
        // argv[2]. Merging stderr into the output puts the traceback of a failed Python assert
        // into the test's failure message.
        return RunShell(std::string(ZT_PYTHON) + " '" + path + "' " + std::to_string(s_pServer->GetPort()) + " '" +
                            s_strDir + "' 2>&1",
                        status);
    }

    // Static because gtest builds a new fixture object for each test, while the server and its
    // files have to outlive them.
    static TempDir* s_pTemp;
    static std::string s_strDir;
    static std::string s_strData;
    static HttpsTestServer* s_pServer;
};

TempDir* HttpOverTlsTest::s_pTemp = nullptr;
std::string HttpOverTlsTest::s_strDir;
std::string HttpOverTlsTest::s_strData;
HttpsTestServer* HttpOverTlsTest::s_pServer = nullptr;

TEST_F(HttpOverTlsTest, CurlPostGetsGzipReplyOfTheSameBytes)
{
    int status = -1;
    // The explicit header replaces the list of encodings that --compressed would send, giving the
    // exact value "gzip" the handler needs. --compressed still makes curl inflate the reply, so
    // curl_out holds plain bytes. -D - prints the reply headers to stdout, which is what the
    // checks search.
    std::string headers = RunShell("curl -k -s -S --compressed -H 'Accept-Encoding: gzip' --data-binary @'" + s_strDir +
                                       "data.bin' -D - -o '" + s_strDir + "curl_out' '" + Url("/echo?x=1") + "'",
                                   &status);
    ASSERT_EQ(status, 0) << headers;
    EXPECT_NE(headers.find("HTTP/1.1 200 OK"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Encoding: gzip"), std::string::npos) << headers;
    EXPECT_NE(headers.find("X-URI: /echo?x=1"), std::string::npos) << headers;
    EXPECT_EQ(TempDir::ReadFile(s_strDir + "curl_out"), s_strData);
}

TEST_F(HttpOverTlsTest, CurlChunkedUploadReachesTheHandler)
{
    int status = -1;
    // The header makes curl send the file in chunks with no Content-Length. The body goes to a
    // file and -w prints the status code, so the output is exactly "200" on success.
    std::string out = RunShell("curl -k -s -S -X PUT -H 'Transfer-Encoding: chunked' --data-binary @'" + s_strDir +
                                   "data.bin' -o '" + s_strDir + "chunk_out' -w '%{http_code}' '" + Url("/up") + "'",
                               &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "200");
    EXPECT_EQ(TempDir::ReadFile(s_strDir + "chunk_out"), s_strData);
}

TEST_F(HttpOverTlsTest, CurlReusesTheConnectionForSeveralRequests)
{
    int status = -1;
    // Without --next, curl joins the two -d values into a&b and posts that to both URLs. The
    // connection message is part of the -v log on stderr, hence the redirect; its wording is
    // curl's own.
    std::string out = RunShell("curl -k -s -S -v -d a '" + Url("/1") + "' -d b '" + Url("/2") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
}

TEST_F(HttpOverTlsTest, PythonHttpClientKeepAliveGzipBothWaysAndChunked)
{
    int status = -1;
    // Each reply is read to its end before the next request, as http.client requires on one
    // connection. Pieces of 977 bytes give 40 full chunks and a last one of 920. Cutting 9 bytes
    // off the gzip data removes the 8-byte trailer and one byte of the compressed stream, so
    // inflating cannot complete and the handler answers 400.
    std::string out = Python("client", R"PY(
import gzip, http.client, ssl, sys
port, folder = int(sys.argv[1]), sys.argv[2]
data = open(folder + 'data.bin', 'rb').read()
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
c = http.client.HTTPSConnection('127.0.0.1', port, context=ctx)
# plain body, plain reply
c.request('POST', '/a', body=data)
r = c.getresponse(); body = r.read()
assert r.status == 200 and body == data, (r.status, len(body))
assert r.getheader('Content-Length') == str(len(data))
# a gzip request body (Python's gzip) is inflated by the server; the reply is ours in gzip
c.request('PUT', '/b', body=gzip.compress(data), headers={'Content-Encoding': 'gzip', 'Accept-Encoding': 'gzip'})
r = c.getresponse(); body = r.read()
assert r.status == 200 and r.getheader('Content-Encoding') == 'gzip'
assert gzip.decompress(body) == data
# chunked upload in uneven pieces
pieces = [data[i:i + 977] for i in range(0, len(data), 977)]
c.request('PUT', '/c', body=iter(pieces), encode_chunked=True)
r = c.getresponse(); body = r.read()
assert r.status == 200 and body == data, (r.status, len(body))
# a corrupt gzip body is refused, not passed on as partial data
c.request('PUT', '/d', body=gzip.compress(data)[:-9], headers={'Content-Encoding': 'gzip'})
r = c.getresponse(); body = r.read()
assert r.status == 400, r.status
print('ok', ssl.OPENSSL_VERSION)
)PY",
                             &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

TEST_F(HttpOverTlsTest, PipelinedRequestsAreBothAnswered)
{
    int status = -1;
    // The three requests end in different ways: by a length of 5, by a zero chunk, and at the
    // blank line. A reader that took one byte too many or too few would spoil the next request
    // line. Connection: close on the last one ends the recv loop, and the rising X-URI positions
    // prove the replies came in request order.
    std::string out = Python("pipeline", kTlsPeerPrelude + R"PY(
s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', port)))
reqs = (b'PUT /first HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello'
        b'PUT /second HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n'
        b'GET /third HTTP/1.1\r\nConnection: close\r\n\r\n')
s.sendall(reqs)
got = b''
while True:
    d = s.recv(65536)
    if not d:
        break
    got += d
assert got.count(b'HTTP/1.1 200 OK') == 3, got
i1, i2, i3 = got.find(b'X-URI: /first'), got.find(b'X-URI: /second'), got.find(b'X-URI: /third')
assert 0 <= i1 < i2 < i3, got
assert b'\r\n\r\nhello' in got and b'\r\n\r\nabc' in got, got
print('ok')
)PY",
                             &status);
    EXPECT_EQ(status, 0) << out;
}

// The server reads ahead: requests in separate TLS records that arrive in one
// TCP segment sit in the session's buffer, not in the socket, and must be
// answered all the same (each record is made in memory, then all are sent at
// once).
TEST_F(HttpOverTlsTest, PipelinedRequestsInSeparateRecordsOfOneSegmentAreAllAnswered)
{
    int status = -1;
    // The memory BIOs separate encryption from sending: each tls.write adds a record to outb, and
    // one sendall passes on all five. The pump_out after the handshake loop sends what the final
    // handshake step left in outb. While reading, SSLWantReadError means inc holds no complete
    // record, so more is taken from the socket. The 20-second timeout turns an unanswered request
    // into a failure instead of a hang.
    std::string out = Python("records", kTlsPeerPrelude + R"PY(
raw = socket.create_connection(('127.0.0.1', port))
raw.settimeout(20)
raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
inc, outb = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = ctx.wrap_bio(inc, outb)
def pump_out():
    data = outb.read()
    if data:
        raw.sendall(data)
while True:
    try:
        tls.do_handshake()
        break
    except ssl.SSLWantReadError:
        pump_out()
        data = raw.recv(65536)
        assert data, 'closed during the handshake'
        inc.write(data)
pump_out()
# Five requests, each written on its own (one record each), one send.
uris = ['/r%d' % i for i in range(5)]
for i, u in enumerate(uris):
    last = i == len(uris) - 1
    tls.write(('PUT %s HTTP/1.1\r\nContent-Length: 2\r\n%s\r\nb%d' %
               (u, 'Connection: close\r\n' if last else '', i)).encode())
raw.sendall(outb.read())
got = b''
while True:
    try:
        d = tls.read(65536)
        if not d:
            break
        got += d
        continue
    except ssl.SSLWantReadError:
        pass
    except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
        break
    data = raw.recv(65536)
    if not data:
        break
    inc.write(data)
assert got.count(b'HTTP/1.1 200 OK') == 5, got
pos = [got.find(('X-URI: ' + u + '\r\n').encode()) for u in uris]
assert all(p >= 0 for p in pos) and pos == sorted(pos), got
print('ok')
)PY",
                             &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

TEST_F(HttpOverTlsTest, OverLimitHeaderOrBodyClosesWithoutReply)
{
    int status = -1;
    // The body cases send just three bytes, so the refusal must come from the announced size.
    // 1073741825 is 1 GiB plus one; ffffffffffff needs 48 bits, and its low 32 bits alone would
    // read as -1 in a signed int. OSError is tolerated because a server that closes with input
    // unread can reset the connection. The last exchange shows that the server still answers after
    // three refusals.
    std::string out = Python("limits", kTlsPeerPrelude + R"PY(
def exchange(data):
    s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', port)))
    try:
        s.sendall(data)
    except OSError:
        pass
    got = b''
    try:
        while True:
            d = s.recv(65536)
            if not d:
                break
            got += d
    except OSError:
        pass
    return got
big = b'GET / HTTP/1.1\r\nX-Big: ' + b'a' * 70000 + b'\r\n\r\n'
assert exchange(big) == b'', 'header over 64 KiB must not be answered'
huge = b'PUT / HTTP/1.1\r\nContent-Length: 1073741825\r\n\r\nabc'
assert exchange(huge) == b'', 'body over the maximum must not be answered'
chunk = b'PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffff\r\nabc'
assert exchange(chunk) == b'', 'chunk over the maximum must not be answered'
ok = exchange(b'GET /fine HTTP/1.1\r\nConnection: close\r\n\r\n')
assert ok.startswith(b'HTTP/1.1 200 OK'), ok
print('ok')
)PY",
                             &status);
    EXPECT_EQ(status, 0) << out;
}

}  // namespace

namespace {

// The client side: our TLS socket and reader fetch replies from a Python TLS
// server that answers with a chunked gzip reply (Python's gzip), a sized one
// and one without any length, on one kept-alive connection.
TEST(HttpClientOverTls, ReadsChunkedGzipAndSizedRepliesFromPythonServer)
{
    TempDir temp;
    const std::string dir = temp.path() + "/";
    ASSERT_TRUE(HttpsTestServer::MakeCertificate(dir));
    // The script listens before it prints its port, so a client that has seen the port can
    // connect. It answers in a fixed order and ignores the URI. Chunk sizes are written in hex, so
    // a full piece of 1000 bytes is announced as 3e8. If the client closes before a request is
    // complete, the script exits with 2.
    ASSERT_TRUE(TempDir::WriteFile(dir + "server.py", R"PY(
import gzip, socket, ssl, sys
folder = sys.argv[1]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(folder + 'cert.pem', folder + 'key.pem')
ls = socket.socket()
ls.bind(('127.0.0.1', 0))
ls.listen(1)
print(ls.getsockname()[1], flush=True)
ls.settimeout(20)
c, _ = ls.accept()
s = ctx.wrap_socket(c, server_side=True)
def read_request():
    data = b''
    while b'\r\n\r\n' not in data:
        d = s.recv(4096)
        if not d:
            sys.exit(2)
        data += d
    return data
body = ''.join('line %d\n' % i for i in range(3000)).encode()
gz = gzip.compress(body)
read_request()
parts = [gz[i:i + 1000] for i in range(0, len(gz), 1000)]
reply = b'HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n'
reply += b''.join(b'%x\r\n' % len(p) + p + b'\r\n' for p in parts) + b'0\r\n\r\n'
s.sendall(reply)
read_request()
s.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope')
read_request()
s.sendall(b'HTTP/1.1 204 No Content\r\n\r\n')
s.close()
)PY"));
    ChildProcess py;
    ChildOptions options;
    // Python's errors go to the test's own stderr, which keeps the captured output free for the
    // port number.
    options.stderrTo = ChildOptions::Stderr::kInherit;
    ASSERT_TRUE(py.Start({ZT_PYTHON, dir + "server.py", dir}, options));
    // Waiting for the newline ensures that the whole number has arrived and not just its first
    // digits.
    ASSERT_TRUE(py.WaitForOutput("\n", 20000)) << py.Output();
    const int port = atoi(py.Output().c_str());
    ASSERT_GT(port, 0);

    xSSLSocket::InitSSLLib();
    xHttpHeader::InitLibrary();
    xSSLContext ctx;
    ASSERT_TRUE(ctx.Create(5, nullptr, nullptr));
    // The certificate the Python server presents is loaded as the trusted one, whereas the curl
    // and Python clients above switch verification off.
    ASSERT_TRUE(ctx.LoadTrustedCertificates(dir + "cert.pem"));
    xSSLSocket sock;
    std::string error;
    ASSERT_TRUE(sock.Open(nullptr, 0));
    ASSERT_TRUE(sock.Connect(ctx, "127.0.0.1", (unsigned short)port, error)) << error;

    // Sends one GET and reads one reply on the shared socket. The calls must follow the script's
    // order: "/missing" gets the 404 because it is second, not because of its name. text holds the
    // request first and then receives the reply; a short write counts as failure.
    auto fetch = [&](const std::string& uri, xHttpResponse& reply) {
        xHttpRequest request;
        request.GetHeader().SetMethod(xHttpHeader::HTTP_GET);
        request.GetHeader().SetURI(uri);
        request.GetHeader().SetHeader("Accept-Encoding", "gzip");
        std::string text = request.ToString();
        if (sock.Write(text) != (int)text.size())
            return false;
        if (!sock.ReadHttpPacketData(text, false, 1000))
            return false;
        reply.FromString(text);
        return true;
    };
    std::string expected;
    for (int i = 0; i < 3000; i++)
        expected += "line " + std::to_string(i) + "\n";
    xHttpResponse first;
    ASSERT_TRUE(fetch("/chunked", first));
    EXPECT_EQ(first.GetHeader().GetResponseCode(), 200);
    // -1 means not found: the reader is expected to have joined the chunks and dropped this
    // header, leaving a gzip body for GetBodyDecoded to inflate.
    EXPECT_EQ(first.GetHeader().FindHeader("Transfer-Encoding", false), -1);
    bool ok = false;
    EXPECT_EQ(first.GetBodyDecoded(ok), expected);
    EXPECT_TRUE(ok);
    xHttpResponse second;
    // Also checks that the first read stopped exactly after the final chunk, since leftover bytes
    // would come ahead of this status line.
    ASSERT_TRUE(fetch("/missing", second));
    EXPECT_EQ(second.GetHeader().GetResponseCode(), 404);
    EXPECT_EQ(second.GetBody(), "nope");
    xHttpResponse third;
    // A 204 reply has no body under HTTP's rules, so it is complete at the blank line although no
    // length is given.
    ASSERT_TRUE(fetch("/empty", third));
    EXPECT_EQ(third.GetHeader().GetResponseCode(), 204);
    EXPECT_EQ(third.GetBody(), "");
    sock.Close();
    // Exit code 0 confirms that the script received all three requests and ran to its end.
    EXPECT_EQ(py.Wait(20000), 0);
}

}  // namespace
