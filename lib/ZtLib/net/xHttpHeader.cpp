/*
 * Parses HTTP request and reply headers into a version, a method or status, a URI and a list of
 * raw "Name: value" lines, and builds header text from the same fields. Both parsers reset the
 * object, then pass the first line to their own first-line routine and store the others unchanged.
 * Lookups scan that list in order, so the first matching line wins. Reason phrases come from a
 * table shared by all objects, which InitLibrary must fill before GetRawReply or GetResponseText
 * can supply them.
 */
#include "net/xHttpHeader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// Empty until InitLibrary runs. The values point to string literals, so they need no freeing.
std::unordered_map<int, const char*> xHttpHeader::_mapCode2Text;

namespace {

struct HttpStatusEntry {
    int nCode;
    const char* szText;
};

// Reason phrases of RFC 2616 (306 has none).
const HttpStatusEntry g_arrHttpStatus[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

// Indexed by m_nMethod in GetMethodName, so the order must match the values of xHttpMethod.
const char* const g_arrMethodNames[] = {"GET", "PUT", "POST", "DELETE", "HEAD", "PATCH"};

// Changes only A to Z, whatever the locale; other bytes stay as they are.
char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

// The length check comes first because the loop indexes `line` by positions in `key`.
bool LineHasKey(const std::string& line, const std::string& key, bool caseSensitive)
{
    if (line.size() < key.size())
        return false;
    if (caseSensitive)
        return line.compare(0, key.size(), key) == 0;
    for (size_t i = 0; i < key.size(); i++) {
        if (AsciiLower(line[i]) != AsciiLower(key[i]))
            return false;
    }
    return true;
}

// Calls onLine for each CR LF-terminated line from the start of text, up to the
// first empty line or the end of the text (a last line without CR LF counts).
template <typename F>
void ForEachHeaderLine(const std::string& text, F onLine)
{
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        size_t lineEnd = (end == std::string::npos) ? text.size() : end;
        if (lineEnd == pos)
            break;
        // Each line is passed as a temporary string, so a callback may edit it or move from it.
        onLine(text.substr(pos, lineEnd - pos), first);
        first = false;
        if (end == std::string::npos)
            break;
        pos = end + 2;
    }
}

// What scanf's "%3d" takes at `pos`: blanks, then at most three characters
// of an optional sign and digits (one digit at least). Per request, so no
// scanf. Returns the position behind it, or npos without digits.
size_t ScanInt3(const std::string& text, size_t pos, int& value)
{
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        pos++;
    size_t end = std::min(text.size(), pos + 3);
    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    int v = 0;
    size_t digits = 0;
    for (; pos < end && text[pos] >= '0' && text[pos] <= '9'; pos++, digits++)
        v = v * 10 + (text[pos] - '0');
    if (digits == 0)
        return std::string::npos;
    value = negative ? -v : v;
    return pos;
}

// For "HTTP/1.0" the major number is read at offset 5, the '.' is expected where that scan
// stopped, and the minor number follows it. The outputs are set only when both numbers were read;
// text after the minor number is ignored.
bool ReadVersion(const std::string& text, int& major, int& minor)
{
    int a = 0, b = 0;
    if (text.compare(0, 5, "HTTP/") != 0)
        return false;
    size_t pos = ScanInt3(text, 5, a);
    if (pos == std::string::npos || pos >= text.size() || text[pos] != '.')
        return false;
    if (ScanInt3(text, pos + 1, b) == std::string::npos)
        return false;
    major = a;
    minor = b;
    return true;
}

}  // namespace

// Skips leading blanks, takes an optional sign and stops at the first character that is not a
// digit: " 12ab" gives 12, and text without digits gives 0. Values too large are held at
// LLONG_MAX, or its negative.
long long HttpParseDecimal(const char* text, size_t length)
{
    size_t i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    long long value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; i++) {
        int digit = text[i] - '0';
        // Tests before multiplying, so the signed value cannot overflow. With 922337203685477580
        // so far, a 7 still fits and gives exactly LLONG_MAX, while an 8 lowers the limit to
        // 922337203685477579 and ends the loop.
        if (value > (LLONG_MAX - digit) / 10) {
            value = LLONG_MAX;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

xHttpHeader::xHttpHeader() : m_nMajorVersion(1), m_nMinorVersion(1), m_nMethod(HTTP_POST), m_nResponseCode(200)
{
}

void xHttpHeader::Clear()
{
    m_nMajorVersion = 1;
    m_nMinorVersion = 1;
    m_nResponseCode = 200;
    m_lstHeaders.clear();
    m_strURI.clear();
}

void xHttpHeader::ParseRequest(const std::string& text)
{
    Clear();
    ForEachHeaderLine(text, [this](std::string line, bool first) {
        if (first)
            ParseRequestFirstLine(line);
        else
            m_lstHeaders.push_back(std::move(line));
    });
}

void xHttpHeader::ParseReply(const std::string& text)
{
    Clear();
    // Without a first line the callback would never run and the status would stay at the 200 set
    // by Clear, so an empty reply is marked 400 here.
    if (text.empty() || text.compare(0, 2, "\r\n") == 0) {
        m_nResponseCode = 400;
        return;
    }
    ForEachHeaderLine(text, [this](std::string line, bool first) {
        if (first)
            ParseReplyFirstLine(line);
        else
            m_lstHeaders.push_back(std::move(line));
    });
}

// Cuts the method off the front and the version off the back, so spaces inside the URI survive:
// "GET /a b HTTP/1.0" leaves "/a b". With no space after the URI, as in "GET /a", the version
// stays 1.1.
void xHttpHeader::ParseRequestFirstLine(std::string& line)
{
    size_t space = line.find(' ');
    if (space != std::string::npos) {
        m_nMethod = GetMethodFromName(line.substr(0, space));
        line.erase(0, space + 1);
    }
    size_t last = line.rfind(' ');
    if (last != std::string::npos) {
        if (!ReadVersion(line.substr(last + 1), m_nMajorVersion, m_nMinorVersion)) {
            m_nMajorVersion = 1;
            m_nMinorVersion = 1;
        }
        line.erase(last);
    }
    m_strURI = line;
}

// "HTTP/1.1 200 OK" gives version 1.1 and status 200. The space after the code is required, so
// "HTTP/1.1 200" ends as 400. An unreadable version is not an error and falls back to 1.1.
void xHttpHeader::ParseReplyFirstLine(std::string& line)
{
    size_t space = line.find(' ');
    if (space == std::string::npos) {
        m_nResponseCode = 400;
        return;
    }
    if (!ReadVersion(line.substr(0, space), m_nMajorVersion, m_nMinorVersion)) {
        m_nMajorVersion = 1;
        m_nMinorVersion = 1;
    }
    line.erase(0, space + 1);
    space = line.find(' ');
    if (space == std::string::npos) {
        m_nResponseCode = 400;
        return;
    }
    int code = 0;
    if (ScanInt3(line.substr(0, space), 0, code) == std::string::npos)
        code = 400;
    m_nResponseCode = code;
}

// Compares exactly, including case; a name without a branch here falls back to HTTP_POST, the
// constructor's default.
xHttpHeader::xHttpMethod xHttpHeader::GetMethodFromName(const std::string& name)
{
    if (name == "GET")
        return HTTP_GET;
    if (name == "PUT")
        return HTTP_PUT;
    if (name == "DELETE")
        return HTTP_DELETE;
    return HTTP_POST;
}

void xHttpHeader::SetHttpVersion(int major, int minor)
{
    m_nMajorVersion = major;
    m_nMinorVersion = minor;
}

void xHttpHeader::GetHttpVersion(int& major, int& minor) const
{
    major = m_nMajorVersion;
    minor = m_nMinorVersion;
}

std::string xHttpHeader::GetMethodName() const
{
    if (m_nMethod < sizeof(g_arrMethodNames) / sizeof(g_arrMethodNames[0]))
        return g_arrMethodNames[m_nMethod];
    return "";
}

std::string xHttpHeader::GetResponseText() const
{
    auto it = _mapCode2Text.find(m_nResponseCode);
    return it == _mapCode2Text.end() ? std::string() : std::string(it->second);
}

int xHttpHeader::FindHeader(const std::string& name, bool caseSensitive) const
{
    // The ": " belongs to the key, so "Host" does not match "Hostname: x", and a line written as
    // "Host:x" is not found either.
    std::string key = name + ": ";
    for (size_t i = 0; i < m_lstHeaders.size(); i++) {
        if (LineHasKey(m_lstHeaders[i], key, caseSensitive))
            return (int)i;
    }
    return -1;
}

bool xHttpHeader::GetHeader(const std::string& name, std::string& value, bool caseSensitive) const
{
    int idx = FindHeader(name, caseSensitive);
    if (idx < 0)
        return false;
    // Skips the name and the two characters of ": ". `value` keeps its old content when the header
    // is absent.
    value = m_lstHeaders[idx].substr(name.size() + 2);
    return true;
}

bool xHttpHeader::GetHeader(const std::string& name, int& value, bool caseSensitive) const
{
    int idx = FindHeader(name, caseSensitive);
    if (idx < 0)
        return false;
    const std::string& line = m_lstHeaders[idx];
    size_t off = name.size() + 2;
    long long n = HttpParseDecimal(line.data() + off, line.size() - off);
    // Clamps before narrowing, so "Content-Length: 3000000000" yields 2147483647 instead of a
    // wrapped number. A value without digits yields 0 and still returns true.
    if (n > INT_MAX)
        n = INT_MAX;
    else if (n < INT_MIN)
        n = INT_MIN;
    value = (int)n;
    return true;
}

void xHttpHeader::RemoveHeader(const std::string& name)
{
    int idx = FindHeader(name, true);
    if (idx >= 0)
        m_lstHeaders.erase(m_lstHeaders.begin() + idx);
}

// A replaced header moves to the end of the list. Only the first line with exactly this spelling
// is removed, so duplicates and names in another case remain.
void xHttpHeader::SetHeader(const std::string& name, const std::string& value)
{
    RemoveHeader(name);
    m_lstHeaders.push_back(name + ": " + value);
}

void xHttpHeader::SetHeader(const std::string& name, int value)
{
    SetHeader(name, std::to_string(value));
}

void xHttpHeader::SetContentType(const std::string& type)
{
    m_lstHeaders.push_back("Content-Type: " + type);
}

// The name matches in any case, but the value must be exactly "Keep-Alive". The HTTP version plays
// no part.
bool xHttpHeader::getKeepAlive() const
{
    std::string value;
    return GetHeader("Connection", value, false) && value == "Keep-Alive";
}

void xHttpHeader::setKeepAlive(bool keep)
{
    // Turning it off removes only a Keep-Alive value, so a line such as "Connection: close" is
    // kept.
    if (keep)
        SetHeader("Connection", "Keep-Alive");
    else if (getKeepAlive())
        RemoveHeader("Connection");
}

// Ends after the last header line; the caller must add the empty line that closes an HTTP header.
std::string xHttpHeader::GetRawRequest() const
{
    char version[32];
    snprintf(version, sizeof(version), "%d.%d", m_nMajorVersion, m_nMinorVersion);
    std::string out = GetMethodName() + " " + m_strURI + " HTTP/" + version + "\r\n";
    for (const std::string& line : m_lstHeaders)
        out += line + "\r\n";
    return out;
}

std::string xHttpHeader::GetRawReply() const
{
    char status[64];
    snprintf(status, sizeof(status), "HTTP/%d.%d %d", m_nMajorVersion, m_nMinorVersion, m_nResponseCode);
    // A status missing from the table still gets the space after its number, as in "HTTP/1.1 299
    // ", which ParseReplyFirstLine needs to accept the line.
    std::string out = std::string(status) + " " + GetResponseText() + "\r\n";
    for (const std::string& line : m_lstHeaders)
        out += line + "\r\n";
    return out;
}

void xHttpHeader::InitLibrary()
{
    // Makes repeated calls harmless. The map is filled without a lock, so the first call must
    // finish before other threads build replies.
    if (!_mapCode2Text.empty())
        return;
    for (const HttpStatusEntry& e : g_arrHttpStatus)
        _mapCode2Text[e.nCode] = e.szText;
}
