/*
 * Fetches pages and uploads form data over HTTP, either straight to the host or through a tunnel
 * that a proxy opens on CONNECT. ReadPage and UploadPage check their input first, let
 * ConnectToHost open the socket, send the request with SendAll and give the socket to ReadReply,
 * which splits the reply into header and body and decides when it is complete. Proxy settings and
 * the progress callback live in the object and must be set before a request. The last proxy reply
 * is kept there too, and no lock guards these members, so two threads must not use one object at
 * once. An xSocket holds the connection during a request, so early returns need no close of their
 * own.
 */
#include "net/CHttpGet.h"

#include "Base64.h"
#include "logger.h"
#include "net/xHttpPacketReader.h"
#include "net/xSocket.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Each read asks for at most this much.
constexpr size_t HTTP_CLIENT_READ_SIZE = 14335;
// A status line is logged up to this many characters.
constexpr size_t HTTP_LOG_LINE_MAX = 200;
// Tries at finding a random form boundary that the data does not contain.
constexpr int HTTP_BOUNDARY_TRIES = 8;

SocketEnv* Sock()
{
    return SocketEnv::Get();
}

// Keeps a bad status apart from the other failures because the callers word that log line
// themselves (proxy reply, host reply, plain response). After FAILED they add no line, since the
// cause is already in the log.
enum class ReplyResult {
    OK,
    BAD_STATUS,  // a complete header whose status is not 200 (not logged)
    FAILED,      // logged
};

// Limits a 64-bit count to what the int parameters of the progress callback and the log formats
// can carry; 3000000000 becomes 2147483647 instead of wrapping to a negative number.
int ClampInt(long long v)
{
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : (int)v);
}

// The first line of a reply header as it may appear in the log: a peer's text
// must not forge log lines, so control characters become '?' and the line is
// cut.
std::string StatusLineForLog(const std::string& header)
{
    // find_first_of gives npos, the largest size_t, when there is no line break, so the minimum
    // then falls back to the header's size or the 200-character limit.
    size_t end = std::min(header.find_first_of("\r\n"), std::min(header.size(), HTTP_LOG_LINE_MAX));
    std::string line = header.substr(0, end);
    for (char& c : line) {
        // The cast matters where char is signed: without it bytes from 0x80 up would compare as
        // negative and be replaced too.
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = '?';
    }
    return line;
}

// The status of a reply header: the text after the first space of its first
// line, up to the next space, as a decimal number; -1 without a space.
int ParseStatus(const std::string& header)
{
    size_t eol = header.find('\n');
    std::string line = header.substr(0, eol);
    size_t sp = line.find(' ');
    if (sp == std::string::npos)
        return -1;
    // For "HTTP/1.1 200 OK" the space is at 8, so the number starts at 9, ends before the space at
    // 12, and "200" is parsed.
    size_t start = sp + 1;
    size_t end = line.find(' ', start);
    if (end == std::string::npos)
        end = line.size();
    return ClampInt(HttpParseDecimal(line.data() + start, end - start));
}

// Chunked coding, named as the packet reader names it.
bool IsChunked(const xHttpHeader& h)
{
    std::string coding;
    return h.GetHeader("Transfer-Encoding", coding, false) &&
           (coding.find("chunked") != std::string::npos || coding.find("Chunked") != std::string::npos);
}

// CR or LF in a text that goes into a request line or header would start a
// line of the caller's choosing.
bool HasLineBreak(const char* text)
{
    // strpbrk needs a real string, so callers test the pointer for null before they come here.
    return strpbrk(text, "\r\n") != nullptr;
}

// Repeats Send until all bytes are out, since one call may take only part of them. A return of 0
// counts as failure like a negative one; otherwise a socket that takes nothing would keep the loop
// running forever. Empty data succeeds without a call.
bool SendAll(SOCKET s, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        long n = Sock()->Send(s, data.data() + sent, data.size() - sent);
        if (n <= 0) {
            xLog(LOG_INFO, "HTTP:: Error: sending the request failed (%d)\n", Sock()->LastError());
            return false;
        }
        sent += (size_t)n;
    }
    return true;
}

// A new socket connected to addr:port; INVALID_SOCKET with the error code
// otherwise.
SOCKET ConnectTcp(uint32_t addr, int port, int& error)
{
    // The range is checked before the cast to uint16_t below, which would otherwise turn 65616
    // into port 80 and connect to the wrong service.
    if (port < 1 || port > 65535) {
        error = EINVAL;
        return INVALID_SOCKET;
    }
    SOCKET s = Sock()->Create();
    if (s == INVALID_SOCKET) {
        error = Sock()->LastError();
        return INVALID_SOCKET;
    }
    if (Sock()->Connect(s, addr, (uint16_t)port) != 0) {
        // The error code is fetched before Close, because closing the socket may overwrite it.
        error = Sock()->LastError();
        Sock()->Close(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Splits "name" or "name:port" (port 80 when none is given). False for an
// empty name or a port that is not 1 to 65535.
bool SplitHostPort(const char* host, std::string& name, int& port)
{
    name = host;
    port = CHttpGet::HTTP_DEFAULT_PORT;
    size_t colon = name.rfind(':');
    if (colon != std::string::npos) {
        std::string digits = name.substr(colon + 1);
        // At most five digits keeps atoi within int (99999 at the most); the range test at the end
        // then rejects 65536 to 99999. "example.org:8080" gives "example.org" and 8080, while
        // "example.org:" fails on its empty port. On failure name and port may already be changed.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = atoi(digits.c_str());
        name.resize(colon);
    }
    return !name.empty() && port >= 1 && port <= 65535;
}

// Basic credentials on one line (the encoder breaks lines after 72
// characters, which would split the header).
std::string BasicCredentials(const char* user, const char* pass)
{
    // A null password counts as empty: "user" alone is encoded as "user:". The joined plain text
    // is wiped once encoded, and the caller wipes the returned string in turn, as it decodes
    // straight back to the password.
    std::string plain = std::string(user) + ":" + (pass ? pass : "");
    std::string encoded;
    b64encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), encoded, true);
    OPENSSL_cleanse(plain.data(), plain.size());
    encoded.erase(std::remove(encoded.begin(), encoded.end(), '\n'), encoded.end());
    return encoded;
}

// Reads one reply (see CHttpGet::ReadResponse); every failure but a status
// other than 200 is logged here.
ReplyResult ReadReply(SOCKET s, std::string& header, std::string& body, int& status, int ms, bool stopAfterHeader,
                      HttpProgressCallback callback, void* data, long long maxBody)
{
    header.clear();
    body.clear();
    // The outputs are reset before the first check, so a caller never sees the values of an
    // earlier reply, even when the socket is invalid.
    status = -1;
    if (s == INVALID_SOCKET) {
        xLog(LOG_INFO, "HTTP:: Error: no socket to read the reply from\n");
        return ReplyResult::FAILED;
    }
    char buffer[HTTP_CLIENT_READ_SIZE];
    bool haveHeader = false;
    long long expected = -1;
    long long received = 0;
    // The loop ends in one of three ways: the announced length is reached, the peer closes, or
    // nothing arrives for ms. Without a usable Content-Length only the last two apply, and the
    // code after the loop decides whether what came is a full reply.
    for (;;) {
        size_t want = sizeof(buffer);
        if (haveHeader && expected >= 0) {
            if ((long long)body.size() >= expected)
                break;
            // Never asks for more than the body still lacks, so bytes after this reply stay in the
            // socket. With 20000 expected and 500 present the read asks for 14335; if that is
            // filled, 5165 remain and the next read asks for just those.
            want = (size_t)std::min<long long>((long long)want, expected - (long long)body.size());
        }
        // ms limits each wait, not the whole reply: a peer that keeps sending small pieces can
        // take longer than ms in total.
        int ready = Sock()->Poll(s, SocketEnv::POLL_READ, ms);
        if (ready < 0) {
            xLog(LOG_INFO, "HTTP:: Error: waiting for the reply failed (%d)\n", Sock()->LastError());
            return ReplyResult::FAILED;
        }
        if (ready == 0)
            break;  // silent for ms
        long n = Sock()->Recv(s, buffer, want);
        if (n < 0) {
            xLog(LOG_INFO, "HTTP:: Error: receiving the reply failed (%d)\n", Sock()->LastError());
            return ReplyResult::FAILED;
        }
        if (n == 0)
            break;  // the peer closed
        received += n;

        if (!haveHeader) {
            // The search starts 3 bytes back: the end of the header may be
            // split across reads.
            size_t from = header.size() > 3 ? header.size() - 3 : 0;
            header.append(buffer, (size_t)n);
            size_t end = header.find("\r\n\r\n", from);
            // The limit includes the closing blank line: a header whose end + 4 equals
            // HTTP_MAX_HEADER_SIZE passes, one byte more fails. While no end is found, reaching
            // the limit is enough to fail, which bounds the memory a header without end can take.
            if (end == std::string::npos ? header.size() >= (size_t)HTTP_MAX_HEADER_SIZE
                                         : end + 4 > (size_t)HTTP_MAX_HEADER_SIZE) {
                xLog(LOG_INFO, "HTTP:: Error: reply header too large (%d bytes)\n", (int)header.size());
                return ReplyResult::FAILED;
            }
            if (end == std::string::npos)
                continue;
            // The body's first bytes came in the same read as the end of the header. They must be
            // copied out before the resize below cuts them off together with the blank line.
            body.assign(header, end + 4, std::string::npos);
            header.resize(end);
            haveHeader = true;
            status = ParseStatus(header);
            // Returns without reading the rest, so body holds only what came along with the
            // header. header and status are filled in for the caller's log line.
            if (status != 200)
                return ReplyResult::BAD_STATUS;
            // For a tunnel the header is the whole reply; what follows on the socket belongs to
            // the connection behind it. Bytes that arrived in the same read are left in body. The
            // progress callback is not reached on this path.
            if (stopAfterHeader)
                return ReplyResult::OK;

            xHttpHeader h;
            h.ParseReply(header);
            std::string length;
            // A chunked body is framed by its chunks; a Content-Length beside
            // it does not count.
            if (!IsChunked(h) && h.GetHeader("Content-Length", length, false)) {
                // A length that parses as negative counts as 0. With 0 the body is emptied below
                // and the loop ends at its next pass, without waiting on the socket.
                expected = std::max(0LL, HttpParseDecimal(length.data(), length.size()));
                if (expected > maxBody) {
                    xLog(LOG_INFO, "HTTP:: Error: reply body too large (%lld bytes)\n", expected);
                    return ReplyResult::FAILED;
                }
                if ((long long)body.size() > expected)
                    body.resize((size_t)expected);  // bytes beyond the reply
                // Announces the total once, with -1 as the count; the call at the end of the loop
                // then reports progress with 0 as the total. For a length of 5000 with 1200 bytes
                // beside the header the calls are (5000, -1) and (0, 1200).
                if (callback)
                    callback(ClampInt(expected), -1, data);
            }
        } else {
            body.append(buffer, (size_t)n);
        }
        // Bounds a body of unknown length, which the Content-Length check above cannot catch. As
        // it runs after each read, body exceeds maxBody by at most one read before the call fails.
        if ((long long)body.size() > maxBody) {
            xLog(LOG_INFO, "HTTP:: Error: reply body too large (more than %lld bytes)\n", maxBody);
            return ReplyResult::FAILED;
        }
        if (callback)
            callback(0, ClampInt((long long)body.size()), data);
    }
    if (!haveHeader) {
        xLog(LOG_INFO, "HTTP:: Error: reply ended before its header was complete (%d bytes)\n", (int)received);
        return ReplyResult::FAILED;
    }
    // Reached when the peer closed or fell silent too early. Only an announced length can show
    // this; a body without one is taken as it stands, and a chunked one is checked later by
    // DecodeChunkedBody.
    if (expected >= 0 && (long long)body.size() < expected) {
        xLog(LOG_INFO, "HTTP:: Error: reply ended after %d of %lld body bytes\n", (int)body.size(), expected);
        return ReplyResult::FAILED;
    }
    xLog(LOG_INFO, "read %d-byte page\n", ClampInt(received));
    return ReplyResult::OK;
}

// A received text served to the packet reader, to remove chunked coding with
// the reader's decoder.
class StringPacketSource : public xHttpPacketSource
{
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the source and stay
    // unchanged. The id is only handed back by GetSocketId; no socket is read.
    StringPacketSource(const std::string& text, int id) : m_strText(text), m_nId(id) {}
    int ReadEx(char* buf, size_t size, int) override
    {
        // m_nPos never passes the text's size, so the subtraction cannot wrap. Once the text is
        // used up this yields 0, as a read does after the peer has closed.
        size_t n = std::min(size, m_strText.size() - m_nPos);
        memcpy(buf, m_strText.data() + m_nPos, n);
        m_nPos += n;
        return (int)n;
    }
    // Turns false as soon as the last byte is served, so a body that lacks its final chunk looks
    // like a dropped connection and not like one that may still deliver.
    bool IsConnected() override { return !m_bClosed && m_nPos < m_strText.size(); }
    int GetSocketId() override { return m_nId; }
    void CloseConnection() override { m_bClosed = true; }

private:
    const std::string& m_strText;
    size_t m_nPos = 0;
    int m_nId;
    bool m_bClosed = false;
};

// Replaces a chunked body by its data; false (logged by the reader) when the
// chunks are malformed, cut short or over maxBody.
bool DecodeChunkedBody(const std::string& header, std::string& body, int socketId, long long maxBody)
{
    // ReadReply cut off the blank line between header and body. It is put back here, because the
    // packet reader expects a whole message and learns from the header that the body is chunked.
    std::string text = header + "\r\n\r\n" + body;
    StringPacketSource src(text, socketId);
    xHttpPacketReader reader;
    reader.SetMaxBodySize(maxBody);
    std::string out;
    if (!reader.ReadHttpPacketData(src, out, false, 0))
        return false;
    size_t end = out.find("\r\n\r\n");
    // Takes the data from behind the first blank line of the reader's output, 4 bytes past the
    // header's end. body is replaced only on success.
    body.assign(out, end + 4, std::string::npos);
    return true;
}

// Connects to the proxy and asks for a tunnel to host:port. The upload's
// request writes the credential headers in lower case.
SOCKET OpenTunnel(const char* proxyHost, int proxyPort, const char* user, const char* pass, const char* host, int port,
                  bool upload, std::string& replyHeader, std::string& replyBody, HttpProgressCallback callback,
                  void* data)
{
    replyHeader.clear();
    replyBody.clear();
    // host goes into the CONNECT line, so it is checked before anything is resolved or sent.
    if (!host || !*host || HasLineBreak(host) || port < 1 || port > 65535) {
        xLog(LOG_INFO, "HTTP:: Error: invalid tunnel target\n");
        return INVALID_SOCKET;
    }
    uint32_t addr = 0;
    if (!proxyHost || !CHttpGet::GetAddr(proxyHost, addr)) {
        xLog(LOG_INFO, "HTTP:: Error: Can't map proxy hostname '%s'\n", proxyHost ? proxyHost : "");
        return INVALID_SOCKET;
    }
    xLog(LOG_INFO, "HTTP::Connect to proxy [%s:%d]\n", proxyHost, proxyPort);
    int error = 0;
    xSocket conn;
    // conn owns the socket from here, so each failure below closes it by returning; only the
    // Detach at the end passes it on to the caller.
    conn.Attach(ConnectTcp(addr, proxyPort, error));
    if (!conn.IsValid()) {
        xLog(LOG_INFO, "HTTP:: Error, connect to proxy failed (%d)\n", error);
        return INVALID_SOCKET;
    }

    std::string request = "CONNECT " + std::string(host) + ":" + std::to_string(port) + " HTTP/1.1\r\n";
    if (user && *user) {
        std::string credentials = BasicCredentials(user, pass);
        // The same credentials go out under both header names. The log lines below show "..." in
        // their place, which must stay so when these formats are changed.
        request += (upload ? "Proxy-authorization: basic " : "Proxy-Authorization: Basic ") + credentials + "\r\n";
        request += (upload ? "Authorization: basic " : "Authorization: Basic ") + credentials + "\r\n";
        OPENSSL_cleanse(credentials.data(), credentials.size());
        xLog(LOG_INFO,
             upload ? "HTTP:: send 'CONNECT %s:%d HTTP/1.1 :: Proxy-authorization: basic ...' request\n"
                    : "HTTP:: send 'CONNECT %s:%d HTTP/1.1 :: Proxy-Authorization: Basic ...' request\n",
             host, port);
    } else {
        xLog(LOG_INFO, "HTTP:: send 'CONNECT %s:%d HTTP/1.1' request\n", host, port);
    }
    request += "\r\n";
    // The result is kept in a flag instead of returning at once, so the wipe of the request, which
    // holds the credentials, runs whether it was sent, failed or was too long.
    bool sent = false;
    if (request.size() > (size_t)CHttpGet::HTTP_MAX_REQUEST_SIZE)
        xLog(LOG_INFO, "HTTP:: Error: request too long (%d bytes)\n", (int)request.size());
    else
        sent = SendAll(conn.GetHandle(), request);
    OPENSSL_cleanse(request.data(), request.size());
    if (!sent)
        return INVALID_SOCKET;

    int status = -1;
    ReplyResult r = ReadReply(conn.GetHandle(), replyHeader, replyBody, status, CHttpGet::HTTP_REPLY_WAIT_MS, true,
                              callback, data, HTTP_MAX_BODY_SIZE);
    if (r == ReplyResult::BAD_STATUS)
        xLog(LOG_INFO, "HTTP:: Error: Invalid proxy reply header: %s\n", StatusLineForLog(replyHeader).c_str());
    if (r != ReplyResult::OK)
        return INVALID_SOCKET;
    return conn.Detach();
}

}  // namespace

// Status -1 means no status has been read. Proxy port -1 is outside the range ConnectTcp accepts,
// and it is not used while the proxy host is empty.
CHttpGet::CHttpGet() : m_nStatus(-1), m_nProxyPort(-1), m_pfnProgress(nullptr), m_pProgressData(nullptr)
{
}

CHttpGet::~CHttpGet()
{
    OPENSSL_cleanse(m_strProxyPass.data(), m_strProxyPass.size());
}

// A null or empty host switches the proxy off: ConnectToHost goes straight to the target when the
// stored name is empty. The port is not checked until the connection is made.
void CHttpGet::SetProxy(const char* host, int port)
{
    m_strProxyHost = host ? host : "";
    m_nProxyPort = port;
}

void CHttpGet::SetProxyAuth(const char* user, const char* pass)
{
    // The old password is wiped before the assignment, since a shorter new one would leave its
    // tail in the buffer and a longer one may move to new memory and free the old bytes unwiped.
    OPENSSL_cleanse(m_strProxyPass.data(), m_strProxyPass.size());
    m_strProxyUser = user ? user : "";
    m_strProxyPass = pass ? pass : "";
}

// Only the pointer in data is stored, so what it points to must stay valid for as long as requests
// are made. A null callback turns progress reports off.
void CHttpGet::SetProgressCallback(HttpProgressCallback callback, void* data)
{
    m_pfnProgress = callback;
    m_pProgressData = data;
}

// Sets address to 0 before the lookup, and a null or empty name fails without asking the resolver.
bool CHttpGet::GetAddr(const char* host, uint32_t& address)
{
    address = 0;
    return host && *host && Sock()->ResolveHost(host, address);
}

bool CHttpGet::InitSockets()
{
    return xSocket::InitSocketLib();
}

void CHttpGet::CleanupSockets()
{
    xSocket::CleanupSocketLib();
}

// Opens the tunnel without progress reports and, once it stands, collects the cookies from the
// proxy's reply. They are appended, so entries already in the vector stay. The caller owns the
// returned socket.
SOCKET CHttpGet::ConnectProxy(const char* proxyHost, int proxyPort, const char* user, const char* pass,
                              const char* host, int port, std::string& replyHeader, std::string& replyBody,
                              std::vector<std::string>& cookies)
{
    SOCKET s =
        OpenTunnel(proxyHost, proxyPort, user, pass, host, port, false, replyHeader, replyBody, nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    xLog(LOG_DEBUG, "HTTP:: success, got proxy header reply: %s\n", StatusLineForLog(replyHeader).c_str());
    xHttpHeader h;
    h.ParseReply(replyHeader);
    for (const std::string& line : h.GetHeaderLines()) {
        // The prefix is 12 characters long; dropping the first 4 turns "Set-Cookie: id=1; Path=/"
        // into "Cookie: id=1; Path=/", a request header line with the attributes still in it.
        if (line.compare(0, 12, "Set-Cookie: ") == 0)
            cookies.push_back(line.substr(4));
    }
    return s;
}

bool CHttpGet::ReadResponse(SOCKET socket, std::string& header, std::string& body, int& status, bool closeSocket,
                            int ms, bool stopAfterHeader, HttpProgressCallback callback, void* data, long long maxBody)
{
    // The guard takes the socket only when closeSocket is set and then closes it on success and
    // failure alike; otherwise it stays empty and the caller keeps the socket open. A status other
    // than 200 returns false but leaves header, status and the first body bytes for the caller.
    xSocket guard;
    if (closeSocket)
        guard.Attach(socket);
    ReplyResult r = ReadReply(socket, header, body, status, ms, stopAfterHeader, callback, data, maxBody);
    if (r == ReplyResult::BAD_STATUS)
        xLog(LOG_INFO, "HTTP:: Error: reply status %d: %s\n", status, StatusLineForLog(header).c_str());
    return r == ReplyResult::OK;
}

// Returns a socket on which the request can be sent as if to the host itself, whether direct or
// tunnelled, so both callers build the same request either way. upload selects the log texts, the
// spelling of the credential headers and whether the tunnel gets the progress callback.
SOCKET CHttpGet::ConnectToHost(const std::string& name, int port, bool upload)
{
    if (!m_strProxyHost.empty()) {
        if (upload)
            return OpenTunnel(m_strProxyHost.c_str(), m_nProxyPort, m_strProxyUser.c_str(), m_strProxyPass.c_str(),
                              name.c_str(), port, true, m_strProxyReplyHeader, m_strProxyReplyBody, m_pfnProgress,
                              m_pProgressData);
        // Cookies that the proxy sets are its own; they are not passed on to
        // the host.
        std::vector<std::string> cookies;
        return ConnectProxy(m_strProxyHost.c_str(), m_nProxyPort, m_strProxyUser.c_str(), m_strProxyPass.c_str(),
                            name.c_str(), port, m_strProxyReplyHeader, m_strProxyReplyBody, cookies);
    }
    uint32_t addr = 0;
    if (!GetAddr(name.c_str(), addr)) {
        xLog(LOG_INFO, upload ? "HTTP:: Error: Can't map hostname '%s'\n" : "HTTP Error: Can't map hostname '%s'\n",
             name.c_str());
        return INVALID_SOCKET;
    }
    xLog(LOG_INFO, upload ? "HTTP:: connect to host: %s\n" : "HTTP connect to host: %s\n", name.c_str());
    int error = 0;
    SOCKET s = ConnectTcp(addr, port, error);
    if (s == INVALID_SOCKET)
        xLog(LOG_INFO,
             upload ? "HTTP:: Error, connect to host failed (%d)\n" : "HTTP Error, connect to host failed (%d)\n",
             error);
    return s;
}

bool CHttpGet::ReadPage(const char* host, const char* page, std::string& body, const std::string& extraHeader,
                        const char* method, bool http10)
{
    xLog(LOG_INFO, "HTTP::Get address\n");
    m_strProxyReplyHeader.clear();
    m_strProxyReplyBody.clear();
    m_strReplyHeader.clear();
    // Results of the previous page are cleared before the input checks, so a rejected call leaves
    // status -1 and an empty body, not old data.
    m_nStatus = -1;
    body.clear();
    if (m_pfnProgress)
        m_pfnProgress(0, 0, m_pProgressData);

    const char* verb = method ? method : "GET";
    std::string name;
    int port = 0;
    if (!host || !page || HasLineBreak(host) || HasLineBreak(page) || HasLineBreak(verb) ||
        !SplitHostPort(host, name, port)) {
        xLog(LOG_INFO, "HTTP:: Error: invalid host, page or method\n");
        return false;
    }
    std::string requestLine = std::string(verb) + " " + page + (http10 ? " HTTP/1.0" : " HTTP/1.1");
    std::string request = requestLine + "\r\n";
    if (!http10) {
        // Host keeps the text as given, with its port if it has one, while name without the port
        // is used for connecting.
        request += "Host: " + std::string(host) + "\r\n";
        // extraHeader is copied in unchecked and gets its CR LF here. It must not end in CR LF
        // itself, or the empty line would end the header early. Several lines need CR LF between
        // them. With http10 it is left out, like Host.
        if (!extraHeader.empty())
            request += extraHeader + "\r\n";
    }
    if (strcmp(verb, "GET") == 0)
        request += "Cache-Control: no-cache\r\n";
    request += "\r\n";
    // A request cut to size would be a different request.
    if (request.size() > (size_t)HTTP_MAX_REQUEST_SIZE) {
        xLog(LOG_INFO, "HTTP:: Error: request too long (%d bytes)\n", (int)request.size());
        return false;
    }

    xSocket conn;
    conn.Attach(ConnectToHost(name, port, false));
    if (!conn.IsValid())
        return false;
    xLog(LOG_INFO, "HTTP:: send request to host (page: %s, method: %s, host: %s, http10: %d)\n", page, verb, host,
         http10 ? 1 : 0);
    xLog(LOG_INFO, "HTTP:: send request: [%s]\n", requestLine.c_str());
    if (!SendAll(conn.GetHandle(), request))
        return false;
    xLog(LOG_INFO, "HTTP:: start receiving\n");
    ReplyResult r = ReadReply(conn.GetHandle(), m_strReplyHeader, body, m_nStatus, HTTP_REPLY_WAIT_MS, false,
                              m_pfnProgress, m_pProgressData, HTTP_MAX_BODY_SIZE);
    // The number is read while conn still holds the socket. The connection is closed before
    // decoding, which works on the received text alone.
    int socketId = conn.GetHandle();
    conn.Close();
    if (r == ReplyResult::BAD_STATUS)
        xLog(LOG_INFO, "HTTP:: Error: Invalid host reply: [%s]\n", StatusLineForLog(m_strReplyHeader).c_str());
    if (r != ReplyResult::OK) {
        body.clear();  // part of a body is no page
        return false;
    }
    xHttpHeader h;
    h.ParseReply(m_strReplyHeader);
    // ReadReply leaves a chunked body as it came, with the size lines in it, so it has to be
    // decoded before the caller gets it.
    if (IsChunked(h) && !DecodeChunkedBody(m_strReplyHeader, body, socketId, HTTP_MAX_BODY_SIZE)) {
        body.clear();
        return false;
    }
    return true;
}

namespace {

// The form boundary: the usual one, unless the data contains it; then a
// random one that the data does not contain.
bool ChooseBoundary(const char* data, int size, std::string& boundary)
{
    // Null data gives an empty view. size must not be negative, as the cast would make it huge;
    // UploadPage checks that before calling.
    std::string_view payload(data ? data : "", data ? (size_t)size : 0);
    boundary = CHttpGet::HTTP_FORM_BOUNDARY;
    for (int i = 0; i < HTTP_BOUNDARY_TRIES; i++) {
        // The search includes the leading "--", because that is how the delimiter appears in the
        // form. The first of the eight passes tests the usual boundary, the other seven a random
        // one each.
        if (payload.find("--" + boundary) == std::string_view::npos)
            return true;
        unsigned char random[16];
        if (RAND_bytes(random, sizeof(random)) != 1)
            break;
        static const char hex[] = "0123456789abcdef";
        boundary = "Part--";
        for (unsigned char b : random) {
            // Writes each byte as two hex digits, high half first: 0xA7 becomes "a7", so 16 bytes
            // give 32 characters after the prefix.
            boundary += hex[b >> 4];
            boundary += hex[b & 15];
        }
    }
    xLog(LOG_INFO, "HTTP:: Error: no form boundary found for the data\n");
    return false;
}

}  // namespace

// Sends one file as a multipart form with a single part and reports whether the host answered 200.
// The reply's header, body and status stay local: the members that ReadPage fills are not changed,
// and a chunked reply is not decoded because its content is dropped.
bool CHttpGet::UploadPage(const char* host, const char* path, const char* fileName, const char* fieldName,
                          const char* data, int size)
{
    xLog(LOG_INFO, "HTTP::Get address\n");
    m_strProxyReplyHeader.clear();
    m_strProxyReplyBody.clear();

    std::string name;
    int port = 0;
    if (!host || !path || HasLineBreak(host) || HasLineBreak(path) || !SplitHostPort(host, name, port)) {
        xLog(LOG_INFO, "HTTP:: Error: invalid host or path\n");
        return false;
    }
    // The names are written between double quotes in a header line: a quote
    // or a line break would end them where the data says.
    if (!fileName || !fieldName || strpbrk(fileName, "\r\n\"") || strpbrk(fieldName, "\r\n\"")) {
        xLog(LOG_INFO, "HTTP:: Error: form field or file name holds CR, LF or '\"'\n");
        return false;
    }
    if (size < 0 || (!data && size > 0)) {
        xLog(LOG_INFO, "HTTP:: Error: invalid upload data (%d bytes)\n", size);
        return false;
    }
    std::string boundary;
    if (!ChooseBoundary(data, size, boundary))
        return false;

    xSocket conn;
    conn.Attach(ConnectToHost(name, port, true));
    if (!conn.IsValid())
        return false;
    xLog(LOG_INFO, "HTTP:: post request to host\n");

    std::string form = "--" + boundary + "\r\n";
    form +=
        "Content-Disposition: form-data; name=\"" + std::string(fieldName) + "\"; filename=\"" + fileName + "\"\r\n";
    form += "Content-Type: application/octet-stream\r\n";
    form += "Content-Transfer-Encoding: binary\r\n";
    form += "\r\n";
    // Appends by length, so zero bytes in the data are kept.
    form.append(data ? data : "", (size_t)size);
    // The CR LF before the closing delimiter belongs to the delimiter and not to the file, so the
    // receiver gets back exactly size bytes.
    form += "\r\n--" + boundary + "--\r\n";

    std::string request = "POST " + std::string(path) + " HTTP/1.1\r\n";
    request += "Host: " + std::string(host) + "\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Content-type: multipart/form-data; boundary=" + boundary + "\r\n";
    // The length covers the whole form, part headers and both delimiters included, not just size.
    // The form must therefore be complete before this line is written.
    request += "Content-Length: " + std::to_string(form.size()) + "\r\n";
    request += "\r\n";
    request += form;
    if (!SendAll(conn.GetHandle(), request))
        return false;
    xLog(LOG_INFO, "HTTP:: start receiving\n");

    std::string header, body;
    int status = -1;
    ReplyResult r = ReadReply(conn.GetHandle(), header, body, status, HTTP_REPLY_WAIT_MS, false, m_pfnProgress,
                              m_pProgressData, HTTP_MAX_BODY_SIZE);
    if (r == ReplyResult::BAD_STATUS)
        xLog(LOG_INFO, "HTTP:: Error: Invalid host reply: %s\n", StatusLineForLog(header).c_str());
    return r == ReplyResult::OK;
}
