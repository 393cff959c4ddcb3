// Feeds arbitrary bytes to the HTTP packet reader as a connection's stream
// (cut into reads of sizes taken from the input) and every message it returns
// to the request and response parsers, checking the reader's promises.
#include "net/xHttpPacketReader.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class FuzzSource : public xHttpPacketSource
{
public:
    FuzzSource(const uint8_t* data, size_t size, uint8_t pattern) : m_pData(data), m_nSize(size), m_nPattern(pattern) {}

    int ReadEx(char* buf, size_t size, int) override
    {
        if (m_bClosed || m_nPos >= m_nSize)
            return 0;
        // Read sizes cycle through a pattern so that messages split at many
        // different places; pattern 0 gives whole reads.
        size_t n = m_nPattern ? 1 + (m_nReads++ * 131 + m_nPattern) % (m_nPattern * 4u) : size;
        n = std::min(n, std::min(size, m_nSize - m_nPos));
        memcpy(buf, m_pData + m_nPos, n);
        m_nPos += n;
        return (int)n;
    }
    bool IsConnected() override { return !m_bClosed; }
    int GetSocketId() override { return 3; }
    void CloseConnection() override { m_bClosed = true; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
    size_t m_nReads = 0;
    uint8_t m_nPattern;
    bool m_bClosed = false;
};

void Check(bool condition)
{
    if (!condition)
        abort();
}

// A server's observer: a body limit picked from the header (some URIs get a
// small one), and the order of the two calls checked.
class FuzzObserver : public xHttpReadObserver
{
public:
    void OnHeaderStarted() override
    {
        Check(!m_bStarted);
        m_bStarted = true;
    }
    long long OnHeaderRead(xHttpHeader& header) override
    {
        Check(m_bStarted);
        m_bStarted = false;
        m_nLimit = header.GetURI().size() % 3 == 0 ? 100 : -1;
        // Taken as the server takes it, to check it against a parse of the text.
        m_objHeader = std::move(header);
        return m_nLimit;
    }
    long long m_nLimit = -1;
    xHttpHeader m_objHeader;

private:
    bool m_bStarted = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    xHttpHeader::InitLibrary();
    FuzzSource src(data + 1, size - 1, data[0] & 0x3f);
    xHttpPacketReader reader;
    reader.SetMaxBodySize(1 << 20);
    std::string out;
    FuzzObserver observer;
    xHttpReadObserver* watch = (data[0] & 0x80) ? &observer : nullptr;
    for (int i = 0; i < 64 && reader.ReadHttpPacketData(src, out, (data[0] & 0x40) != 0, 1000, watch); i++) {
        size_t end = out.find("\r\n\r\n");
        Check(end != std::string::npos);
        if (watch && observer.m_nLimit >= 0)
            Check(out.size() - (end + 4) <= (size_t)observer.m_nLimit);
        Check(end + 4 <= (size_t)HTTP_MAX_HEADER_SIZE + 32);
        xHttpRequest req;
        req.FromString(out);
        req.SetMaxBodySize(1 << 20);
        std::string coding;
        if (req.GetHeader().GetHeader("Transfer-Encoding", coding, false))
            Check(coding.find("chunked") == std::string::npos && coding.find("Chunked") == std::string::npos);
        bool ok = false;
        std::string& plain = req.GetBodyDecoded(ok);
        Check(ok || plain.empty());
        std::string text = req.ToString();
        // The header the reader handed over gives the same request as the
        // text (unless the chunked framing rewrote it).
        if (watch && observer.m_objHeader.FindHeader("Transfer-Encoding", false) < 0) {
            xHttpRequest handed;
            handed.FromHeader(std::move(observer.m_objHeader), out);
            Check(handed.ToString() == text);
            Check(handed.GetHeader().GetMethod() == req.GetHeader().GetMethod());
        }
        xHttpRequest again;
        again.FromString(text);
        xHttpResponse resp;
        resp.FromString(out);
        resp.GetBodyDecoded();
        resp.ToString();
    }
    return 0;
}
