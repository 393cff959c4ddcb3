#include "net/xHttpHeader.h"

#include "support/PythonCodecPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

class HttpHeaderTest : public ::testing::Test
{
protected:
    void SetUp() override { xHttpHeader::InitLibrary(); }
};

// The reason phrases are RFC 2616's. Python's http.HTTPStatus is the
// independent list they are checked against; it has RFC 7231's wording, which
// differs from RFC 2616's for these codes only.
const std::map<int, std::string> kRfc2616Wording = {
    {408, "Request Time-out"}, {414, "Request-URI Too Large"},      {416, "Requested range not satisfiable"},
    {504, "Gateway Time-out"}, {505, "HTTP Version not supported"},
};

// The status codes RFC 2616 defines; 306 is reserved there without a phrase.
bool IsRfc2616Code(int code)
{
    return (code >= 100 && code <= 101) || (code >= 200 && code <= 206) ||
           (code >= 300 && code <= 307 && code != 306) || (code >= 400 && code <= 417) || (code >= 500 && code <= 505);
}

// Code -> phrase of every status Python knows.
std::map<int, std::string> PythonPhrases()
{
    std::string out;
    EXPECT_TRUE(RunPython("import http\nfor s in http.HTTPStatus:\n    print(s.value, s.phrase)\n", "", out)) << out;
    std::map<int, std::string> phrases;
    std::istringstream lines(out);
    int code = 0;
    std::string phrase;
    while (lines >> code && std::getline(lines >> std::ws, phrase))
        phrases[code] = phrase;
    return phrases;
}

TEST_F(HttpHeaderTest, ReasonTableHoldsTheRfc2616PhrasesThatPythonNames)
{
    const std::map<int, std::string> python = PythonPhrases();
    ASSERT_GT(python.size(), 40u);
    int rows = 0;
    for (int code = 100; code < 600; ++code) {
        xHttpHeader h;
        h.SetResponseCode(code);
        if (!IsRfc2616Code(code)) {
            EXPECT_EQ(h.GetResponseText(), "") << code;
            continue;
        }
        ++rows;
        const auto own = kRfc2616Wording.find(code);
        const auto peer = python.find(code);
        ASSERT_NE(peer, python.end()) << code << " is unknown to Python";
        const std::string expected = own != kRfc2616Wording.end() ? own->second : peer->second;
        EXPECT_EQ(h.GetResponseText(), expected) << code;
        EXPECT_EQ(h.GetRawReply(), "HTTP/1.1 " + std::to_string(code) + " " + expected + "\r\n");
    }
    EXPECT_EQ(rows, 40);
    EXPECT_EQ(xHttpHeader::_mapCode2Text.size(), 40u);
    // Every listed wording is one Python words otherwise, so the list holds
    // nothing that the peer could check.
    for (const auto& [code, text] : kRfc2616Wording)
        EXPECT_NE(python.at(code), text) << code;
}

TEST_F(HttpHeaderTest, ConstructorAndClearDefaults)
{
    xHttpHeader h;
    int major = 0, minor = 0;
    h.GetHttpVersion(major, minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(h.GetMethod(), xHttpHeader::HTTP_POST);
    EXPECT_EQ(h.GetResponseCode(), 200);
    h.SetMethod(xHttpHeader::HTTP_PUT);
    h.SetResponseCode(404);
    h.SetURI("/x");
    h.SetHeader("A", "b");
    h.SetHttpVersion(1, 0);
    h.Clear();
    h.GetHttpVersion(major, minor);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(h.GetResponseCode(), 200);
    EXPECT_TRUE(h.GetURI().empty());
    EXPECT_TRUE(h.GetHeaderLines().empty());
    EXPECT_EQ(h.GetMethod(), xHttpHeader::HTTP_PUT) << "the method survives a reset";
}

TEST_F(HttpHeaderTest, HeaderNamesAreCaseInsensitiveOnReading)
{
    xHttpHeader h;
    h.ParseRequest("PUT /doc HTTP/1.1\r\nHost: a\r\nContent-Length: 42\r\n\r\nbody");
    int n = 0;
    EXPECT_TRUE(h.GetHeader("content-length", n, false));
    EXPECT_EQ(n, 42);
    n = 7;
    EXPECT_FALSE(h.GetHeader("content-length", n, true));
    EXPECT_EQ(n, 7) << "untouched when not found";
    EXPECT_EQ(h.FindHeader("CONTENT-LENGTH", false), 1);
    std::string v = "keep";
    EXPECT_FALSE(h.GetHeader("Missing", v, false));
    EXPECT_EQ(v, "keep");
}

TEST_F(HttpHeaderTest, LookupNeedsColonAndOneSpace)
{
    xHttpHeader h;
    h.ParseRequest("GET / HTTP/1.1\r\nContent-Length:42\r\nX-Tab:\t7\r\n\r\n");
    int n = -1;
    EXPECT_FALSE(h.GetHeader("Content-Length", n, false));
    EXPECT_EQ(n, -1);
    std::string v;
    EXPECT_FALSE(h.GetHeader("X-Tab", v, false));
    h.SetHeader("X-Num", "   12abc");
    EXPECT_TRUE(h.GetHeader("X-Num", v, false));
    EXPECT_EQ(v, "   12abc") << "extra blanks are kept in text";
    EXPECT_TRUE(h.GetHeader("X-Num", n, false));
    EXPECT_EQ(n, 12) << "the number reader skips them";
}

TEST_F(HttpHeaderTest, NumberReadsLikeAtoiWithoutOverflow)
{
    const std::pair<const char*, int> cases[] = {
        {"42", 42},
        {"-5", -5},
        {"+8", 8},
        {"abc", 0},
        {"", 0},
        {" 9z", 9},
        {"99999999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& [text, expected] : cases) {
        xHttpHeader h;
        h.SetHeader("Content-Length", text);
        int n = 1234;
        EXPECT_TRUE(h.GetHeader("Content-Length", n, false));
        EXPECT_EQ(n, expected) << text;
    }
}

TEST_F(HttpHeaderTest, SetHeaderMovesLineToEndAndRemovalIsCaseExact)
{
    xHttpHeader h;
    h.SetHeader("A", "1");
    h.SetHeader("B", "2");
    h.SetHeader("C", "3");
    h.SetHeader("B", "9");
    EXPECT_EQ(h.GetHeaderLines(), (std::vector<std::string>{"A: 1", "C: 3", "B: 9"}));
    h.SetHeader("a", "5");
    EXPECT_EQ(h.GetHeaderLines(), (std::vector<std::string>{"A: 1", "C: 3", "B: 9", "a: 5"}));
    h.SetHeader("N", -17);
    EXPECT_EQ(h.GetHeaderLines().back(), "N: -17");
    h.SetContentType("text/html");
    h.SetContentType("application/json");
    int count = 0;
    for (const auto& line : h.GetHeaderLines())
        count += line.rfind("Content-Type: ", 0) == 0;
    EXPECT_EQ(count, 2);
}

TEST_F(HttpHeaderTest, KeepAliveNeedsTheExactValue)
{
    const std::pair<const char*, bool> cases[] = {
        {"Connection: Keep-Alive", true},           {"connection: Keep-Alive", true}, {"Connection: keep-alive", false},
        {"Connection: Keep-Alive, Upgrade", false}, {"Connection: close", false},
    };
    for (const auto& [line, expected] : cases) {
        xHttpHeader h;
        h.ParseRequest(std::string("GET / HTTP/1.1\r\n") + line + "\r\n\r\n");
        EXPECT_EQ(h.getKeepAlive(), expected) << line;
    }
    xHttpHeader h;
    h.SetHeader("Connection", "close");
    h.setKeepAlive(false);
    EXPECT_EQ(h.GetHeaderLines().size(), 1u) << "a non-keep-alive value stays";
    h.setKeepAlive(true);
    EXPECT_EQ(h.GetHeaderLines(), (std::vector<std::string>{"Connection: Keep-Alive"}));
    h.setKeepAlive(false);
    EXPECT_TRUE(h.GetHeaderLines().empty());
}

TEST_F(HttpHeaderTest, RequestLineParsing)
{
    struct Case {
        const char* szLine;
        xHttpHeader::xHttpMethod nMethod;
        const char* szURI;
        int nMajor, nMinor;
    };
    const Case cases[] = {
        {"GET /a?b=c HTTP/1.0", xHttpHeader::HTTP_GET, "/a?b=c", 1, 0},
        {"PUT /x HTTP/1.1", xHttpHeader::HTTP_PUT, "/x", 1, 1},
        {"DELETE /x HTTP/1.1", xHttpHeader::HTTP_DELETE, "/x", 1, 1},
        {"get /x HTTP/1.1", xHttpHeader::HTTP_POST, "/x", 1, 1},
        {"HEAD /x HTTP/1.1", xHttpHeader::HTTP_POST, "/x", 1, 1},
        {"GET /a b HTTP/1.0", xHttpHeader::HTTP_GET, "/a b", 1, 0},
        {"GET /x HTTP/x.y", xHttpHeader::HTTP_GET, "/x", 1, 1},
        {"GET /only", xHttpHeader::HTTP_GET, "/only", 2, 3},
    };
    for (const Case& c : cases) {
        xHttpHeader h;
        h.SetHttpVersion(2, 3);
        // ParseRequest resets the version; feed the start-line parser directly
        // so a line without version shows that it keeps the version.
        std::string line = c.szLine;
        h.ParseRequestFirstLine(line);
        int major = 0, minor = 0;
        h.GetHttpVersion(major, minor);
        if (std::string(c.szLine).find("HTTP/") != std::string::npos || c.nMajor != 2) {
            EXPECT_EQ(major, c.nMajor) << c.szLine;
            EXPECT_EQ(minor, c.nMinor) << c.szLine;
        } else {
            EXPECT_EQ(major, 2) << c.szLine;
        }
        EXPECT_EQ(h.GetMethod(), c.nMethod) << c.szLine;
        EXPECT_EQ(h.GetURI(), c.szURI) << c.szLine;
    }
    xHttpHeader h;
    h.SetMethod(xHttpHeader::HTTP_DELETE);
    h.ParseRequest("nospace\r\n\r\n");
    EXPECT_EQ(h.GetMethod(), xHttpHeader::HTTP_DELETE);
    EXPECT_EQ(h.GetURI(), "nospace");
}

TEST_F(HttpHeaderTest, StatusLineParsing)
{
    struct Case {
        const char* szText;
        int nCode, nMajor, nMinor;
    };
    const Case cases[] = {
        {"HTTP/1.0 404 Not Found\r\nA: b\r\n\r\n", 404, 1, 0},
        {"HTTP/1.1 200 \r\n\r\n", 200, 1, 1},
        {"HTTP/1.1 200\r\n\r\n", 400, 1, 1},
        {"HTTP/1.1 abc def\r\n\r\n", 400, 1, 1},
        {"HTTP/1.1\r\n\r\n", 400, 1, 1},
        {"junk 201 Created\r\n", 201, 1, 1},
        {"", 400, 1, 1},
        {"\r\nHTTP/1.1 200 OK\r\n", 400, 1, 1},
    };
    for (const Case& c : cases) {
        xHttpHeader h;
        h.ParseReply(c.szText);
        int major = 0, minor = 0;
        h.GetHttpVersion(major, minor);
        EXPECT_EQ(h.GetResponseCode(), c.nCode) << c.szText;
        EXPECT_EQ(major, c.nMajor) << c.szText;
        EXPECT_EQ(minor, c.nMinor) << c.szText;
    }
    xHttpHeader h;
    h.ParseReply("");
    EXPECT_TRUE(h.GetHeaderLines().empty());
    h.ParseReply("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\nC: 3\r\n");
    EXPECT_EQ(h.GetHeaderLines(), (std::vector<std::string>{"A: 1", "B: 2"})) << "stops at the empty line";
}

// Versions and status codes read as scanf's "HTTP/%3d.%3d" and "%3d" read
// them (the C library is the reference), including the odd forms.
TEST_F(HttpHeaderTest, VersionAndCodeReadLikeScanf)
{
    const char* versions[] = {"HTTP/1.1",     "HTTP/1.0",    "HTTP/2.0",    "HTTP/ 1.1", "HTTP/1. 1", "HTTP/+1.-1",
                              "HTTP/1234.5",  "HTTP/1.2345", "HTTP/-12.3",  "HTTP/1",    "HTTP/1.",   "HTTP/.1",
                              "HTTP/x.1",     "HTTP/1.x",    "http/1.1",    "HTTP/",     "",          "HTTP/1.1x",
                              "HTTP/\t9.\n8", "HTTP/+.1",    "HTTP/007.010"};
    for (const char* v : versions) {
        int a = -7, b = -7;
        const bool want = sscanf(v, "HTTP/%3d.%3d", &a, &b) == 2;
        xHttpHeader request;
        request.ParseRequest(std::string("GET /x ") + v + "\r\n\r\n");
        int major = 0, minor = 0;
        request.GetHttpVersion(major, minor);
        EXPECT_EQ(major, want ? a : 1) << v;
        EXPECT_EQ(minor, want ? b : 1) << v;
    }
    const char* codes[] = {"200", "404", "2000", "+20", "-5", "\t301", "x", "", "12a", "+", "0099"};
    for (const char* c : codes) {
        int code = 0;
        const bool want = sscanf(c, "%3d", &code) == 1;
        xHttpHeader reply;
        reply.ParseReply(std::string("HTTP/1.1 ") + c + " Text\r\n\r\n");
        EXPECT_EQ(reply.GetResponseCode(), want ? code : 400) << c;
    }
}

TEST_F(HttpHeaderTest, Serialisation)
{
    xHttpHeader h;
    h.SetResponseCode(299);
    EXPECT_EQ(h.GetRawReply(), "HTTP/1.1 299 \r\n");
    h.SetResponseCode(404);
    h.SetHeader("Content-Length", 0);
    EXPECT_EQ(h.GetRawReply(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n");

    xHttpHeader r;
    r.SetMethod(xHttpHeader::HTTP_GET);
    r.SetURI("/ping?x=1");
    r.SetHeader("Auth", "session=1");
    EXPECT_EQ(r.GetRawRequest(), "GET /ping?x=1 HTTP/1.1\r\nAuth: session=1\r\n");
    r.SetMethod((xHttpHeader::xHttpMethod)7);
    EXPECT_EQ(r.GetMethodName(), "");
    EXPECT_EQ(r.GetRawRequest().substr(0, 2), " /");
    const std::pair<xHttpHeader::xHttpMethod, const char*> names[] = {
        {xHttpHeader::HTTP_GET, "GET"},       {xHttpHeader::HTTP_PUT, "PUT"},   {xHttpHeader::HTTP_POST, "POST"},
        {xHttpHeader::HTTP_DELETE, "DELETE"}, {xHttpHeader::HTTP_HEAD, "HEAD"}, {xHttpHeader::HTTP_PATCH, "PATCH"},
    };
    for (const auto& [m, text] : names) {
        r.SetMethod(m);
        EXPECT_EQ(r.GetMethodName(), text);
    }
}

TEST_F(HttpHeaderTest, ParseThenSerialiseRoundTrips)
{
    const std::string text = "PUT /document/x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n";
    xHttpHeader h;
    h.ParseRequest(text + "\r\nabc");
    EXPECT_EQ(h.GetRawRequest(), text);
}

TEST(HttpHeaderLibrary, ResponseTextIsEmptyForUnknownCode)
{
    xHttpHeader h;
    h.SetResponseCode(306);
    xHttpHeader::InitLibrary();
    EXPECT_EQ(h.GetResponseText(), "");
}

}  // namespace
