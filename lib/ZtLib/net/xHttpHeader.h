// The start line and header block of one HTTP/1.1 message, request or reply:
// parsed from received text, queried and edited by the caller, written back
// as text. Header lines are kept raw ("Name: value") in arrival order.
// Thread-safety: an object belongs to one thread at a time; the reason-phrase
// table is filled once by InitLibrary() before other threads exist and is
// only read afterwards.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// Limits on what a peer can make us hold. The header block (start line,
// header lines and the empty line) may not exceed HTTP_MAX_HEADER_SIZE; a
// declared, chunked or inflated body may not exceed HTTP_MAX_BODY_SIZE unless
// the reader or message is given another maximum.
constexpr int HTTP_MAX_HEADER_SIZE = 64 * 1024;
constexpr long long HTTP_MAX_BODY_SIZE = 1LL << 30;

class xHttpHeader
{
public:
    enum xHttpMethod : unsigned char {
        HTTP_GET = 0,
        HTTP_PUT = 1,
        HTTP_POST = 2,
        HTTP_DELETE = 3,
        HTTP_HEAD = 4,
        HTTP_PATCH = 5,
    };

    // Version 1.1, method POST, code 200, no header lines, empty URI.
    xHttpHeader();

    // Back to version 1.1, code 200, no lines, empty URI; the method stays.
    void Clear();

    // Parse a request (or status) line and the header lines up to the first
    // empty line. Never fail: malformed input leaves defaults (a reply gets
    // code 400).
    void ParseRequest(const std::string& text);
    void ParseReply(const std::string& text);
    // Start-line parsers; each consumes (cuts) its argument.
    void ParseRequestFirstLine(std::string& line);
    void ParseReplyFirstLine(std::string& line);

    // "GET", "PUT" and "DELETE" (exact case) map to their method; every other
    // text maps to HTTP_POST.
    static xHttpMethod GetMethodFromName(const std::string& name);

    xHttpMethod GetMethod() const { return m_nMethod; }
    void SetMethod(xHttpMethod method) { m_nMethod = method; }
    const std::string& GetURI() const { return m_strURI; }
    void SetURI(const std::string& uri) { m_strURI = uri; }
    int GetResponseCode() const { return m_nResponseCode; }
    void SetResponseCode(int code) { m_nResponseCode = code; }
    void SetHttpVersion(int major, int minor);
    void GetHttpVersion(int& major, int& minor) const;

    // The method's text; "" for a value outside the method table.
    std::string GetMethodName() const;
    // The reason phrase of the response code; "" when the code has none or
    // before InitLibrary().
    std::string GetResponseText() const;

    // Index of the first line beginning with name + ": " (ASCII case ignored
    // unless caseSensitive); -1 when none.
    int FindHeader(const std::string& name, bool caseSensitive) const;
    // The text after "name: " of the first matching line; false (value
    // untouched) when there is none.
    bool GetHeader(const std::string& name, std::string& value, bool caseSensitive) const;
    // The same read as a decimal number the way atoi reads it (0 without
    // digits; saturated at the int range instead of overflowing).
    bool GetHeader(const std::string& name, int& value, bool caseSensitive) const;
    // Removes the first line beginning with name + ": ", letter case exact.
    void RemoveHeader(const std::string& name);
    // RemoveHeader(name), then appends "name: value" at the end.
    void SetHeader(const std::string& name, const std::string& value);
    void SetHeader(const std::string& name, int value);
    // Appends a "Content-Type" line (an earlier one is kept).
    void SetContentType(const std::string& type);
    // True when the first "Connection" line's value is exactly "Keep-Alive".
    bool getKeepAlive() const;
    void setKeepAlive(bool keep);

    const std::vector<std::string>& GetHeaderLines() const { return m_lstHeaders; }

    // Start line and header lines, each ending in CR LF; the caller adds the
    // empty line and the body.
    std::string GetRawRequest() const;
    std::string GetRawReply() const;

    // Fills the reason-phrase table once; later calls do nothing.
    static void InitLibrary();

    static std::unordered_map<int, const char*> _mapCode2Text;

private:
    int m_nMajorVersion;
    int m_nMinorVersion;
    std::vector<std::string> m_lstHeaders;
    std::string m_strURI;
    xHttpMethod m_nMethod;
    int m_nResponseCode;
};

// Reads a decimal number the way atoi does (leading blanks, optional sign,
// digits up to the first other character; 0 without digits), saturating at
// the range of long long instead of overflowing.
long long HttpParseDecimal(const char* text, size_t length);
