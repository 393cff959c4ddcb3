#include "net/xHttpPacketReader.h"

#include "ProgressInfo.h"
#include "logger.h"
#include "net/xSSLSocket.h"

#include <cstring>

namespace {

// Each read asks for at most this much (one byte of the 16384-byte buffer
// stays for a terminating zero).
constexpr size_t HTTP_READ_CHUNK = 16383;
// A chunk-size line (hex digits and extensions) or one trailer line longer
// than this is no valid framing.
constexpr size_t HTTP_MAX_CHUNK_LINE = 4096;
// The idle hook runs after every this many progress steps.
constexpr int HTTP_PROGRESS_IDLE_STEPS = 150;

bool StartsWithNoCase(const std::string& text, size_t pos, const char* prefix)
{
    size_t n = strlen(prefix);
    if (text.size() - pos < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = text[pos + i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What ParseChunkSize returns besides a size.
constexpr long long CHUNK_SIZE_MISSING = -1;
constexpr long long CHUNK_SIZE_OVER_LIMIT = -2;

// Reads the chunk size at the start of a size line: blanks, hex digits, then
// anything (chunk extensions after ';' are ignored). Returns
// CHUNK_SIZE_MISSING without digits, CHUNK_SIZE_OVER_LIMIT when the size
// exceeds `limit` (0 or more). Each digit is checked against the limit before
// the size grows by it, so however many digits come, nothing overflows.
long long ParseChunkSize(const char* line, size_t length, long long limit)
{
    size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        i++;
    long long size = 0;
    size_t digits = 0;
    for (; i < length && HexDigit(line[i]) >= 0; i++, digits++) {
        const int digit = HexDigit(line[i]);
        if (digit > limit || size > (limit - digit) / 16)
            return CHUNK_SIZE_OVER_LIMIT;
        size = size * 16 + digit;
    }
    return digits ? size : CHUNK_SIZE_MISSING;
}

// The start line and header lines of `out` (up to headerEnd) without any
// Transfer-Encoding or Content-Length line, then "Content-Length" for the
// decoded body and the empty line.
std::string RewriteChunkedHeader(const std::string& out, size_t headerEnd, size_t bodySize)
{
    std::string header;
    header.reserve(headerEnd + 32);
    size_t pos = 0;
    const size_t blockEnd = headerEnd - 2;  // behind the last header line's CR LF
    bool first = true;
    while (pos < blockEnd) {
        size_t eol = out.find("\r\n", pos);
        if (eol == std::string::npos || eol + 2 > blockEnd)
            eol = blockEnd - 2;
        bool drop = !first &&
                    (StartsWithNoCase(out, pos, "transfer-encoding:") || StartsWithNoCase(out, pos, "content-length:"));
        if (!drop)
            header.append(out, pos, eol + 2 - pos);
        first = false;
        pos = eol + 2;
    }
    header += "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n";
    return header;
}

}  // namespace

void HttpReader_NoIdle(int)
{
}

HttpIdleHook xHttpPacketReader::_pfnIdle = HttpReader_NoIdle;

xHttpPacketReader::xHttpPacketReader() : m_nMaxBodySize(HTTP_MAX_BODY_SIZE)
{
}

bool xHttpPacketReader::ReadMore(xHttpPacketSource& src, std::string& out, size_t want, int ms)
{
    char buffer[HTTP_READ_CHUNK + 1];
    if (want > HTTP_READ_CHUNK || want == 0)
        want = HTTP_READ_CHUNK;
    xLog(LOG_DEBUG, "Read up to %d bytes, socket: %d\n", (int)want, src.GetSocketId());
    int n = src.ReadEx(buffer, want, ms);
    if (n <= 0)
        return false;
    if ((size_t)n > want)
        n = (int)want;  // a count beyond what was asked for is not data
    out.append(buffer, n);
    xLog(LOG_DEBUG, "Read %d bytes (%d total, socket: %d)\n", n, (int)out.size(), src.GetSocketId());
    return true;
}

bool xHttpPacketReader::FailOverLimit(xHttpPacketSource& src, std::string& out, const char* what, long long size)
{
    xLog(LOG_ERROR, "HTTP %s too large (%lld bytes), closing socket: %d\n", what, size, src.GetSocketId());
    m_strPending.clear();
    out.clear();
    src.CloseConnection();
    return false;
}

xHttpPacketReader::ReadResult xHttpPacketReader::ReadHeader(xHttpPacketSource& src, std::string& out, size_t& headerEnd,
                                                            int ms, xHttpReadObserver* observer)
{
    size_t searched = 0;
    bool started = false;
    for (;;) {
        // Empty lines before a request line are skipped (RFC 7230, 3.5).
        size_t blank = 0;
        while (out.compare(blank, 2, "\r\n") == 0)
            blank += 2;
        if (blank) {
            out.erase(0, blank);
            searched = 0;
        }
        if (!started && !out.empty()) {
            started = true;
            if (observer)
                observer->OnHeaderStarted();
        }
        size_t from = searched > 3 ? searched - 3 : 0;
        size_t found = out.find("\r\n\r\n", from);
        if (found != std::string::npos) {
            headerEnd = found + 4;
            if (headerEnd > (size_t)HTTP_MAX_HEADER_SIZE)
                return READ_LIMIT;
            return READ_OK;
        }
        if (out.size() >= (size_t)HTTP_MAX_HEADER_SIZE)
            return READ_LIMIT;
        searched = out.size();
        if (!ReadMore(src, out, HTTP_READ_CHUNK, ms))
            return READ_CLOSED;
    }
}

bool xHttpPacketReader::ReadHttpPacketData(xHttpPacketSource& src, std::string& out, bool progress, int ms,
                                           xHttpReadObserver* observer)
{
    out.clear();
    out.swap(m_strPending);

    size_t headerEnd = 0;
    ReadResult header = ReadHeader(src, out, headerEnd, ms, observer);
    if (header == READ_LIMIT)
        return FailOverLimit(src, out, "header", (long long)out.size());
    if (header == READ_CLOSED) {
        if (src.IsConnected())
            xLog(LOG_WARNING, "Failed to read HTTP data (%d) for socket: %d\n", (int)HTTP_READ_CHUNK,
                 src.GetSocketId());
        else
            xLog(LOG_DEBUG, "Error reading HTTP data (%d), read=%d (socket closed)\n", (int)HTTP_READ_CHUNK,
                 (int)out.size());
        return false;
    }
    xLog(LOG_DEBUG, "Read %d bytes total, got full HTTP header (%d), socket: %d\n", (int)out.size(), (int)headerEnd,
         src.GetSocketId());

    // Parsing stops at the empty line, so the body bytes held already are
    // not looked at.
    xHttpHeader tmp;
    tmp.ParseRequest(out);
    std::string value;
    long long declared = -1;
    if (tmp.GetHeader("Content-Length", value, false))
        declared = HttpParseDecimal(value.data(), value.size());
    std::string coding;
    bool chunked = tmp.GetHeader("Transfer-Encoding", coding, false) &&
                   (coding.find("chunked") != std::string::npos || coding.find("Chunked") != std::string::npos);
    long long maxBody = m_nMaxBodySize;
    if (observer) {
        const long long own = observer->OnHeaderRead(tmp);
        if (own >= 0 && own < maxBody)
            maxBody = own;
    }

    // A chunked body is framed by its chunk sizes alone; a Content-Length
    // beside it is ignored (RFC 7230, 3.3.3).
    if (chunked)
        return ReadChunkedBody(src, out, headerEnd, maxBody, ms);

    if (declared <= 0) {
        xLog(LOG_DEBUG, "No body exists, done reading\n");
        m_strPending.assign(out, headerEnd, std::string::npos);
        out.resize(headerEnd);
        xLog(LOG_DEBUG, "Done reading HTTP data\n");
        return true;
    }
    if (declared > maxBody)
        return FailOverLimit(src, out, "body", declared);
    return ReadSizedBody(src, out, headerEnd, declared, progress, ms);
}

bool xHttpPacketReader::ReadSizedBody(xHttpPacketSource& src, std::string& out, size_t headerEnd, long long declared,
                                      bool progress, int ms)
{
    const size_t total = headerEnd + (size_t)declared;
    xLog(LOG_DEBUG, "Detected body size %d bytes, to read %d bytes, chunked=%d\n", (int)declared,
         out.size() < total ? (int)(total - out.size()) : 0, 0);
    int steps = 0;
    while (out.size() < total) {
        size_t missing = total - out.size();
        if (!ReadMore(src, out, missing, ms)) {
            if (src.IsConnected())
                xLog(LOG_WARNING, "Failed to read HTTP data (%d) for socket: %d\n", (int)missing, src.GetSocketId());
            else
                xLog(LOG_DEBUG, "Error reading HTTP data (%d), read=%d (socket closed)\n", (int)missing,
                     (int)out.size());
            return false;
        }
        if (progress) {
            ProgressInfo::SetTotalSize((int)total);
            ProgressInfo::SetCurrentSize((int)out.size());
            if (++steps % HTTP_PROGRESS_IDLE_STEPS == 0)
                _pfnIdle(20);
        }
    }
    // Bytes beyond the body came with the header (or were held already): they
    // start the next message on this connection.
    m_strPending.assign(out, total, std::string::npos);
    out.resize(total);
    xLog(LOG_DEBUG, "Done reading HTTP data\n");
    return true;
}

bool xHttpPacketReader::ReadChunkedBody(xHttpPacketSource& src, std::string& out, size_t headerEnd, long long maxBody,
                                        int ms)
{
    enum { SIZE_LINE, DATA, DATA_END, TRAILER } state = SIZE_LINE;
    std::string raw = out.substr(headerEnd);
    out.resize(headerEnd);
    std::string body;
    size_t pos = 0;           // next unparsed byte of raw
    long long remaining = 0;  // data bytes still due in the current chunk
    size_t trailerBytes = 0;

    xLog(LOG_DEBUG, "Chunked encoding: decode chunks from %d\n", (int)headerEnd);
    for (;;) {
        bool needMore = false;
        if (state == SIZE_LINE || state == TRAILER) {
            size_t eol = raw.find("\r\n", pos);
            if (eol == std::string::npos) {
                if (raw.size() - pos > HTTP_MAX_CHUNK_LINE)
                    return FailOverLimit(src, out, "chunk line", (long long)(raw.size() - pos));
                needMore = true;
            } else if (state == SIZE_LINE) {
                long long size = ParseChunkSize(raw.data() + pos, eol - pos, maxBody - (long long)body.size());
                if (size == CHUNK_SIZE_OVER_LIMIT)
                    return FailOverLimit(src, out, "chunked body", (long long)body.size());
                if (size == CHUNK_SIZE_MISSING) {
                    xLog(LOG_WARNING, "Chunked encoding: no chunk size at %d: %s\n", (int)body.size(),
                         raw.substr(pos, eol - pos).c_str());
                    m_strPending.clear();
                    src.CloseConnection();
                    return false;
                }
                pos = eol + 2;
                remaining = size;
                state = size ? DATA : TRAILER;
            } else {
                // Trailer lines after the last chunk are read and dropped;
                // the empty line ends the message.
                bool last = eol == pos;
                trailerBytes += eol + 2 - pos;
                pos = eol + 2;
                if (trailerBytes > (size_t)HTTP_MAX_HEADER_SIZE)
                    return FailOverLimit(src, out, "trailer", (long long)trailerBytes);
                if (last)
                    break;
            }
        } else if (state == DATA) {
            size_t take = raw.size() - pos;
            if ((long long)take > remaining)
                take = (size_t)remaining;
            body.append(raw, pos, take);
            pos += take;
            remaining -= (long long)take;
            if (remaining == 0)
                state = DATA_END;
            else
                needMore = true;
        } else {  // DATA_END: the CR LF that closes a chunk's data
            if (raw.size() - pos < 2) {
                needMore = true;
            } else if (raw.compare(pos, 2, "\r\n") != 0) {
                xLog(LOG_WARNING, "Chunked encoding: chunk data not followed by CR LF at %d\n", (int)body.size());
                m_strPending.clear();
                src.CloseConnection();
                return false;
            } else {
                pos += 2;
                state = SIZE_LINE;
            }
        }
        if (!needMore)
            continue;
        raw.erase(0, pos);
        pos = 0;
        if (!ReadMore(src, raw, HTTP_READ_CHUNK, ms)) {
            // A body cut short is not a message: the peer's upload did not arrive.
            xLog(LOG_WARNING, "Failed to read data in chunked mode for socket: %d\n", src.GetSocketId());
            out += body;
            return false;
        }
    }
    m_strPending.assign(raw, pos, std::string::npos);
    xLog(LOG_DEBUG, "Read %d bytes total\n", (int)(headerEnd + body.size()));
    out = RewriteChunkedHeader(out, headerEnd, body.size());
    out += body;
    xLog(LOG_DEBUG, "Done reading HTTP data\n");
    return true;
}

namespace {

// The TLS socket as the reader's connection.
class xSSLSocketPacketSource : public xHttpPacketSource
{
public:
    explicit xSSLSocketPacketSource(xSSLSocket& socket) : m_objSocket(socket) {}
    int ReadEx(char* buf, size_t size, int ms) override { return m_objSocket.ReadEx(buf, size, ms); }
    bool IsConnected() override { return m_objSocket.IsValid(); }
    int GetSocketId() override { return (int)m_objSocket.GetHandle(); }
    void CloseConnection() override { m_objSocket.Close(); }

private:
    xSSLSocket& m_objSocket;
};

}  // namespace

bool xSSLSocket::ReadHttpPacketData(std::string& out, bool progress, int ms, xHttpReadObserver* observer)
{
    xHttpPacketReader reader;
    xSSLSocketPacketSource src(*this);
    bool ok = reader.ReadHttpPacketData(src, out, progress, ms, observer);
    // The start of a pipelined message goes back to the socket, which serves
    // it first on the next read.
    std::string pending = reader.TakePendingData();
    if (!pending.empty() && IsValid())
        UnreadData(pending.data(), pending.size());
    return ok;
}
