// Feeds arbitrary bytes to the plain HTTP client as what a server (or a proxy
// and then the server through its tunnel) sends back, cut into reads of sizes
// taken from the input, and checks the client's promises: a page is returned
// only for status 200 with a header within the limit and a body that matches
// its framing; an upload never sends a form whose part header the names could
// change.
#include "net/CHttpGet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        abort();
}

// Every socket call answers from the input: connects succeed, sends are
// recorded, reads serve the input in pieces, and when it is used up the
// peer either closes or stays silent.
class FuzzSocketEnv : public SocketEnvWrapper
{
public:
    FuzzSocketEnv(const uint8_t* data, size_t size, uint8_t pattern, bool silentAtEnd)
        : SocketEnvWrapper(SocketEnv::Default()),
          m_pData(data),
          m_nSize(size),
          m_nPattern(pattern),
          m_bSilent(silentAtEnd)
    {
    }

    SOCKET Create() override
    {
        m_nCreated++;
        return 1000 + m_nCreated;
    }
    int Close(SOCKET) override { return 0; }
    int Shutdown(SOCKET, int) override { return 0; }
    int Connect(SOCKET, uint32_t, uint16_t) override { return 0; }
    long Send(SOCKET, const char* data, size_t size) override
    {
        m_strSent.append(data, size);
        return (long)size;
    }
    int Poll(SOCKET, int events, int) override
    {
        if (m_nPos < m_nSize || !m_bSilent)
            return events & POLL_READ;
        return 0;
    }
    long Recv(SOCKET, char* buffer, size_t size) override
    {
        if (m_nPos >= m_nSize)
            return 0;
        size_t n = m_nPattern ? 1 + (m_nReads++ * 131 + m_nPattern) % (m_nPattern * 8u) : size;
        n = std::min(n, std::min(size, m_nSize - m_nPos));
        memcpy(buffer, m_pData + m_nPos, n);
        m_nPos += n;
        return (long)n;
    }
    int LastError() override { return 104; }
    bool ResolveHost(const char*, uint32_t& addr) override
    {
        addr = 0x0100007f;
        return true;
    }

    int m_nCreated = 0;
    std::string m_strSent;

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
    size_t m_nReads = 0;
    uint8_t m_nPattern;
    bool m_bSilent;
};

// The page's reply header and body keep their promises.
void CheckPage(const CHttpGet& http, const std::string& body, size_t inputSize)
{
    Check(http.GetStatus() == 200);
    const std::string& header = http.GetReplyHeader();
    Check(header.find("\r\n\r\n") == std::string::npos);
    Check(header.size() + 4 <= (size_t)HTTP_MAX_HEADER_SIZE);
    Check(body.size() <= inputSize);
    xHttpHeader h;
    h.ParseReply(header);
    std::string coding, length;
    bool chunked = h.GetHeader("Transfer-Encoding", coding, false) &&
                   (coding.find("chunked") != std::string::npos || coding.find("Chunked") != std::string::npos);
    if (!chunked && h.GetHeader("Content-Length", length, false)) {
        long long declared = HttpParseDecimal(length.data(), length.size());
        Check((long long)body.size() == (declared < 0 ? 0 : declared));
    }
}

// The form's part header has its three lines whatever the names hold.
void CheckUpload(bool ok, const FuzzSocketEnv& env, const std::string& field, const std::string& file)
{
    bool bad = field.find_first_of("\r\n\"") != std::string::npos || file.find_first_of("\r\n\"") != std::string::npos;
    if (bad) {
        Check(!ok && env.m_nCreated == 0);
        return;
    }
    const std::string& sent = env.m_strSent;
    size_t headerEnd = sent.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return;
    size_t form = headerEnd + 4;
    // A proxy tunnel's CONNECT request comes first.
    if (sent.compare(0, 8, "CONNECT ") == 0) {
        headerEnd = sent.find("\r\n\r\n", form);
        if (headerEnd == std::string::npos)
            return;  // the tunnel was refused
        form = headerEnd + 4;
    }
    size_t partEnd = sent.find("\r\n\r\n", form);
    Check(partEnd != std::string::npos);
    std::string part = sent.substr(form, partEnd - form);
    size_t lines = 1;
    for (char c : part)
        lines += c == '\n';
    Check(lines == 4);
    Check(part.find("name=\"" + field + "\"; filename=\"" + file + "\"\r\n") != std::string::npos);
}

std::string TakeName(const uint8_t*& data, size_t& size)
{
    size_t n = size ? std::min<size_t>(data[0] % 8, size - 1) : 0;
    std::string name = size ? std::string(reinterpret_cast<const char*>(data + 1), n) : std::string();
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    size_t used = size ? n + 1 : 0;
    data += used;
    size -= used;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    xHttpHeader::InitLibrary();
    const uint8_t mode = data[0];
    const uint8_t pattern = data[1] & 0x3f;
    const bool silent = (data[1] & 0x40) != 0;
    const bool viaProxy = (mode & 0x08) != 0;
    data += 2;
    size -= 2;

    switch (mode & 0x07) {
    case 0:
    case 1:
    case 2: {
        FuzzSocketEnv env(data, size, pattern, silent);
        ScopedSocketEnv scope(&env);
        CHttpGet http;
        if (viaProxy) {
            http.SetProxy("proxy", 3128);
            http.SetProxyAuth("user", "pass");
        }
        std::string body;
        const char* method = (mode & 7) == 1 ? "POST" : nullptr;
        if (http.ReadPage("host:8080", "/page", body, "X-A: 1", method, (mode & 7) == 2))
            CheckPage(http, body, size);
        break;
    }
    case 3: {
        std::string field = TakeName(data, size);
        std::string file = TakeName(data, size);
        FuzzSocketEnv env(data, size, pattern, silent);
        ScopedSocketEnv scope(&env);
        CHttpGet http;
        if (viaProxy)
            http.SetProxy("proxy", 3128);
        bool ok = http.UploadPage("host", "/up", file.c_str(), field.c_str(), "data\r\n--Part--123456789", 24);
        CheckUpload(ok, env, field, file);
        break;
    }
    default: {
        FuzzSocketEnv env(data, size, pattern, silent);
        ScopedSocketEnv scope(&env);
        std::string header, body;
        std::vector<std::string> cookies;
        SOCKET s = CHttpGet::ConnectProxy("proxy", 3128, (mode & 0x10) ? "u" : nullptr, "p", "target", 443, header,
                                          body, cookies);
        if (s != INVALID_SOCKET) {
            Check(header.find("\r\n\r\n") == std::string::npos);
            Check(header.size() + 4 <= (size_t)HTTP_MAX_HEADER_SIZE);
            for (const std::string& c : cookies)
                Check(c.compare(0, 8, "Cookie: ") == 0);
        }
        break;
    }
    }
    return 0;
}
