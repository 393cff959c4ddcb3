/*
 * Checks how HTTP requests and responses are parsed from text, written back and gzip-encoded. Most
 * tests build a message, pass its ToString() output or a literal text to FromString(), and compare
 * the body, the header lines or the decoded body. Content-Length decides which bytes become the
 * body, and the rules differ between requests and responses. Decoding reports failure through a
 * flag, and its result is cached until the body changes. The file-based tests trade gzip data with
 * Python in a temporary folder, so that the format is judged by a second implementation.
 */
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// For tests that need files: each gets its own temporary folder, and m_strDir ends in a slash so
// that names can simply be appended.
class HttpMessageFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        xHttpHeader::InitLibrary();
        m_strDir = m_objTemp.path() + "/";
    }
    // Runs Python with a script; returns its exit status.
    int RunPython(const std::string& script)
    {
        std::string path = m_strDir + "script.py";
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns int.
        EXPECT_TRUE(xHttpMessage::DumpStrToFile(script, path));
        int status = -1;
        const std::string out = nettest::RunCommand({ZT_PYTHON, path}, &status);
        EXPECT_EQ(status, 0) << out;
        return status;
    }

    TempDir m_objTemp;
    std::string m_strDir;
};

// Repeatable binary text of 44,450 bytes. Two of three entries end in a line feed; the others end
// in the byte i % 256, so i = 3 gives "note 757" and the byte 3. Over 5000 entries all 256 byte
// values occur, NUL included, which reveals code that treats the data as a C string.
std::string Sample()
{
    std::string s;
    for (int i = 0; i < 5000; i++)
        s += "note " + std::to_string(i * 7919 % 1000) + (i % 3 ? "\n" : std::string(1, (char)(i % 256)));
    return s;
}

// A request without a declared length has no body, so the trailing "hello" is dropped; a response
// in the same position keeps it.
TEST(HttpMessage, RequestWithoutContentLengthHasNoBody)
{
    xHttpRequest r;
    r.FromString("PUT /x HTTP/1.1\r\nHost: h\r\n\r\nhello");
    EXPECT_EQ(r.GetBody(), "");
    EXPECT_EQ(r.GetHeader().GetURI(), "/x");
}

// The declared length must fit what arrived: 6 for the five bytes of "hello" gives an empty body,
// not a partial one, and so does a negative length.
TEST(HttpMessage, RequestKeepsBodyMatchingContentLengthInAnyCase)
{
    for (const char* name : {"Content-Length", "content-length", "CONTENT-LENGTH"}) {
        xHttpRequest r;
        r.FromString(std::string("PUT /x HTTP/1.1\r\n") + name + ": 5\r\n\r\nhello");
        EXPECT_EQ(r.GetBody(), "hello") << name;
    }
    xHttpRequest shortBody;
    shortBody.FromString("PUT /x HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello");
    EXPECT_EQ(shortBody.GetBody(), "");
    xHttpRequest negative;
    negative.FromString("PUT /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n");
    EXPECT_EQ(negative.GetBody(), "");
}

TEST(HttpMessage, RequestFromAParsedHeaderTakesTheTextsBufferForItsBody)
{
    const std::string body(100000, 'b');
    std::string text = "PUT /x HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + body;
    // The address is noted before the move. A body of 100,000 bytes lies on the heap, so finding
    // it at the same address afterwards proves that the buffer was handed over and not copied.
    const char* buffer = text.data();
    xHttpHeader header;
    header.ParseRequest(text);
    xHttpRequest r;
    r.FromHeader(std::move(header), std::move(text));
    EXPECT_EQ(r.GetBody(), body);
    EXPECT_EQ(r.GetBody().data(), buffer);
    EXPECT_EQ(r.GetHeader().GetURI(), "/x");
    // Given a text it may not take, the request copies the body.
    const std::string other = "PUT /y HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    xHttpHeader otherHeader;
    otherHeader.ParseRequest(other);
    xHttpRequest copied;
    // The const string cannot be moved from, so the body has to be copied and the caller's text
    // stays intact.
    copied.FromHeader(std::move(otherHeader), other);
    EXPECT_EQ(copied.GetBody(), "hello");
    EXPECT_EQ(copied.GetHeader().GetURI(), "/y");
}

// Without a length the rest of the text is the body. Twelve bytes against a declared 10 are not
// cut to fit but give an empty body. Without the blank line there is no body, yet the status code
// is still read.
TEST(HttpMessage, ResponseBodyRules)
{
    xHttpResponse noLength;
    noLength.FromString("HTTP/1.1 200 OK\r\nA: b\r\n\r\n0123456789ab");
    EXPECT_EQ(noLength.GetBody(), "0123456789ab");
    xHttpResponse wrong;
    wrong.FromString("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789ab");
    EXPECT_EQ(wrong.GetBody(), "");
    xHttpResponse noBlank;
    noBlank.FromString("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n");
    EXPECT_EQ(noBlank.GetBody(), "");
    EXPECT_EQ(noBlank.GetHeader().GetResponseCode(), 404);
}

TEST(HttpMessage, ResponseAlwaysWritesContentLengthLast)
{
    xHttpHeader::InitLibrary();
    xHttpResponse r;
    r.GetHeader().SetContentType("application/json");
    EXPECT_EQ(r.ToString(), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
    xHttpResponse lower;
    lower.FromString("HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc");
    // The received lower-case line is kept as it came, and the computed Content-Length follows it
    // as the last header line.
    EXPECT_EQ(lower.ToString(), "HTTP/1.1 200 OK\r\ncontent-length: 3\r\nContent-Length: 3\r\n\r\nabc");
}

TEST(HttpMessage, RequestCarriesContentLengthOnlyWhenBodyWasSet)
{
    xHttpRequest r;
    r.GetHeader().SetMethod(xHttpHeader::HTTP_GET);
    r.GetHeader().SetURI("/ping");
    EXPECT_EQ(r.ToString(), "GET /ping HTTP/1.1\r\n\r\n");
    // Setting an empty body differs from setting none: it makes the request carry Content-Length:
    // 0.
    r.SetBody("");
    EXPECT_EQ(r.ToString(), "GET /ping HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    r.GetHeader().SetHeader("Auth", "session=1");
    // Auth was added after the first Content-Length, yet the length is written behind it, now
    // updated from 0 to 2.
    r.SetBody("{}");
    EXPECT_EQ(r.ToString(), "GET /ping HTTP/1.1\r\nAuth: session=1\r\nContent-Length: 2\r\n\r\n{}");
    xHttpRequest back;
    back.FromString(r.ToString());
    EXPECT_EQ(back.GetBody(), "{}");
}

TEST(HttpMessage, GzipBodyRoundTripsAndIsCachedPerBody)
{
    const std::string text = Sample();
    xHttpResponse r;
    r.SetBodyEncoded(text, "gzip");
    std::string enc;
    ASSERT_TRUE(r.GetHeader().GetHeader("Content-Encoding", enc, false));
    EXPECT_EQ(enc, "gzip");
    EXPECT_LT(r.GetBody().size(), text.size());
    // 0x1f 0x8b are the two bytes that open every gzip stream.
    EXPECT_EQ((unsigned char)r.GetBody()[0], 0x1f);
    EXPECT_EQ((unsigned char)r.GetBody()[1], 0x8b);
    xHttpResponse back;
    back.FromString(r.ToString());
    bool ok = false;
    EXPECT_EQ(back.GetBodyDecoded(ok), text);
    EXPECT_TRUE(ok);
    // Equal addresses show that the second call returns the stored result instead of inflating
    // again.
    EXPECT_EQ(&back.GetBodyDecoded(), &back.GetBodyDecoded()) << "the cache is returned";
    // A new body must discard that stored result, or the old text would be returned for it.
    back.SetBodyEncoded("second", "gzip");
    EXPECT_EQ(back.GetBodyDecoded(ok), "second") << "the cache belongs to the current body";
}

// A gzip stream has a header and a trailer even for no data, so the encoded body is not empty.
// Content-Length must give this encoded size, not 0.
TEST(HttpMessage, GzipOfEmptyBodyStillCompresses)
{
    xHttpResponse r;
    r.SetBodyEncoded("", "gzip");
    EXPECT_FALSE(r.GetBody().empty());
    int len = -1;
    ASSERT_TRUE(r.GetHeader().GetHeader("Content-Length", len, false));
    EXPECT_EQ(len, (int)r.GetBody().size());
    bool ok = false;
    EXPECT_EQ(r.GetBodyDecoded(ok), "");
    EXPECT_TRUE(ok);
}

// The comparison is exact and case-sensitive. For other values the body stays plain and no
// Content-Encoding line is added, so the header never claims a compression that was not done.
TEST(HttpMessage, OnlyExactGzipEncodingCompresses)
{
    for (const char* enc : {"", "deflate", "gzip, deflate", "GZIP", "Gzip"}) {
        xHttpResponse r;
        r.SetBodyEncoded("hello", enc);
        EXPECT_EQ(r.GetBody(), "hello") << enc;
        EXPECT_EQ(r.GetHeader().FindHeader("Content-Encoding", false), -1) << enc;
    }
    xHttpResponse caps;
    caps.GetHeader().SetHeader("Content-Encoding", "GZIP");
    // The body opens with the gzip bytes on purpose: decoding follows the header value, not the
    // look of the data.
    caps.SetBody("\x1f\x8b not inflated");
    EXPECT_EQ(caps.GetBodyDecoded(), "\x1f\x8b not inflated");
}

TEST(HttpMessage, CorruptOrTruncatedGzipIsAVisibleFailure)
{
    xHttpResponse good;
    good.SetBodyEncoded(Sample(), "gzip");
    const std::string gz = good.GetBody();
    std::string flipped = gz;
    flipped[gz.size() / 2] ^= 0x55;
    std::string badCrc = gz;
    // A gzip stream ends in a four-byte CRC and a four-byte length, so the sixth byte from the end
    // belongs to the CRC. The data still inflates, and only the checksum can reveal the change.
    badCrc[gz.size() - 6] ^= 1;
    const std::string bodies[] = {gz.substr(0, gz.size() / 2), gz.substr(0, gz.size() - 1), flipped, badCrc,
                                  "not gzip at all",           gz + "trailing junk"};
    for (const std::string& body : bodies) {
        xHttpRequest r;
        r.FromString("PUT /x HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
        ASSERT_EQ(r.GetBody(), body);
        bool ok = true;
        EXPECT_EQ(r.GetBodyDecoded(ok), "");
        EXPECT_FALSE(ok);
        // Reset to true so that the second call has to report the failure itself; a cached empty
        // result must not pass for a valid empty body.
        ok = true;
        r.GetBodyDecoded(ok);
        EXPECT_FALSE(ok) << "the failure stays with the body";
    }
}

// The limit is inclusive and applies to the inflated size: 100,000 bytes fail at a maximum of
// 99,999 and pass at 100,000. The compressed body is far smaller, so its own size says nothing
// about this.
TEST(HttpMessage, GzipInflatesOnlyUpToTheMaximum)
{
    xHttpResponse r;
    r.SetBodyEncoded(std::string(100000, 'z'), "gzip");
    xHttpResponse small;
    small.FromString(r.ToString());
    small.SetMaxBodySize(99999);
    bool ok = true;
    EXPECT_EQ(small.GetBodyDecoded(ok), "");
    EXPECT_FALSE(ok);
    xHttpResponse exact;
    exact.FromString(r.ToString());
    exact.SetMaxBodySize(100000);
    EXPECT_EQ(exact.GetBodyDecoded(ok).size(), 100000u);
    EXPECT_TRUE(ok);
}

TEST_F(HttpMessageFileTest, PythonGzipReadsOurs)
{
    const std::string text = Sample();
    xHttpResponse r;
    r.SetBodyEncoded(text, "gzip");
    ASSERT_TRUE(xHttpMessage::DumpStrToFile(r.GetBody(), m_strDir + "ours.gz"));
    ASSERT_TRUE(xHttpMessage::DumpStrToFile(text, m_strDir + "plain"));
    // Exit status 3 marks differing content, apart from the 1 Python gives for an uncaught
    // exception. Both files are opened in binary mode because the sample holds NUL and other
    // non-text bytes.
    EXPECT_EQ(RunPython("import gzip,sys\n"
                        "d=gzip.decompress(open('" +
                        m_strDir +
                        "ours.gz','rb').read())\n"
                        "sys.exit(0 if d==open('" +
                        m_strDir + "plain','rb').read() else 3)\n"),
              0);
}

TEST_F(HttpMessageFileTest, WeReadPythonGzip)
{
    const std::string text = Sample();
    ASSERT_TRUE(xHttpMessage::DumpStrToFile(text, m_strDir + "plain"));
    // py2.gz joins two gzip streams, the first 100 bytes and the rest. The format allows this, so
    // decoding must go on after the first stream ends or it would return just 100 bytes.
    ASSERT_EQ(RunPython("import gzip\n"
                        "d=open('" +
                        m_strDir +
                        "plain','rb').read()\n"
                        "open('" +
                        m_strDir +
                        "py.gz','wb').write(gzip.compress(d, 9))\n"
                        "open('" +
                        m_strDir + "py2.gz','wb').write(gzip.compress(d[:100])+gzip.compress(d[100:]))\n"),
              0);
    for (const char* name : {"py.gz", "py2.gz"}) {
        std::string gz;
        ASSERT_TRUE(xHttpMessage::LoadFileToStr(m_strDir + name, gz));
        xHttpRequest r;
        r.FromString("PUT /x HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                     "\r\n\r\n" + gz);
        bool ok = false;
        EXPECT_EQ(r.GetBodyDecoded(ok), text) << name;
        EXPECT_TRUE(ok) << name;
    }
}

TEST_F(HttpMessageFileTest, FileHelpers)
{
    // The initial "keep" shows that the output string is left alone both when the file is missing
    // and when it is empty. The return value alone tells the two apart.
    std::string out = "keep";
    EXPECT_FALSE(xHttpMessage::LoadFileToStr(m_strDir + "missing", out));
    EXPECT_EQ(out, "keep");
    ASSERT_TRUE(xHttpMessage::DumpStrToFile("", m_strDir + "empty"));
    EXPECT_TRUE(xHttpMessage::LoadFileToStr(m_strDir + "empty", out));
    EXPECT_EQ(out, "keep");
    // Twice the sample makes 88,900 bytes, and the exact comparison after loading shows that
    // nothing is cut off or altered, NUL bytes included.
    const std::string data = Sample() + Sample();
    ASSERT_TRUE(xHttpMessage::DumpStrToFile(data, m_strDir + "data"));
    ASSERT_TRUE(xHttpMessage::DumpStrToFile("x", m_strDir + "data2"));
    std::string back;
    EXPECT_TRUE(xHttpMessage::LoadFileToStr(m_strDir + "data", back));
    EXPECT_EQ(back, data);
    // Missing folders are not created; the write fails and returns false.
    EXPECT_FALSE(xHttpMessage::DumpStrToFile("x", m_strDir + "no/such/folder"));
}

}  // namespace
