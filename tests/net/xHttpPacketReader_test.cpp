#include "net/xHttpPacketReader.h"

#include "ProgressInfo.h"
#include "support/FakeHttpSource.h"
#include "support/DocLogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

const std::string kPut = "PUT /document/upload HTTP/1.1\r\nHost: h\r\n";

std::string ReadOne(FakeHttpSource& src, bool* ok = nullptr, xHttpPacketReader* reader = nullptr)
{
    xHttpPacketReader local;
    xHttpPacketReader& r = reader ? *reader : local;
    std::string out;
    bool result = r.ReadHttpPacketData(src, out, false, 1000);
    if (ok)
        *ok = result;
    return out;
}

TEST(HttpPacketReader, SizedBodyArrivingInThreeRecordsIsReturnedWhole)
{
    const std::string msg = kPut + "Content-Length: 10\r\n\r\n0123456789";
    FakeHttpSource src({msg.substr(0, 20), msg.substr(20, msg.size() - 25), msg.substr(msg.size() - 5)});
    bool ok = false;
    EXPECT_EQ(ReadOne(src, &ok), msg);
    EXPECT_TRUE(ok);
    EXPECT_GE(src.GetReadCount(), 3);
}

TEST(HttpPacketReader, MessageSplitAtEveryByteIsReadTheSame)
{
    const std::string sized = kPut + "Content-Length: 4\r\n\r\nabcd";
    const std::string chunked = kPut + "Transfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n1\r\nd\r\n0\r\n\r\n";
    const std::string decoded = kPut + "Content-Length: 4\r\n\r\nabcd";
    for (size_t piece : {1u, 2u, 3u, 7u, 1000u}) {
        FakeHttpSource a = FakeHttpSource::Split(sized, piece);
        bool ok = false;
        EXPECT_EQ(ReadOne(a, &ok), sized) << piece;
        EXPECT_TRUE(ok);
        FakeHttpSource b = FakeHttpSource::Split(chunked, piece);
        EXPECT_EQ(ReadOne(b, &ok), decoded) << piece;
        EXPECT_TRUE(ok);
    }
}

TEST(HttpPacketReader, MessageWithoutBodyEndsAtHeaderAndKeepsFollowingBytes)
{
    FakeHttpSource src({"GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"});
    xHttpPacketReader reader;
    std::string out;
    ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000));
    EXPECT_EQ(out, "GET /a HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(reader.HasPendingData());
    ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000));
    EXPECT_EQ(out, "GET /b HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(reader.ReadHttpPacketData(src, out, false, 1000)) << "the peer closed";
}

TEST(HttpPacketReader, PipelinedRequestsInOneReadAreReturnedOneByOne)
{
    const std::string a = kPut + "Content-Length: 3\r\n\r\nabc";
    const std::string b = kPut + "Transfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n0\r\n\r\n";
    const std::string c = "GET /ping HTTP/1.1\r\n\r\n";
    const std::string d = kPut + "Content-Length: 2\r\n\r\nzz";
    FakeHttpSource src({a + b + c + d.substr(0, 10), d.substr(10)});
    xHttpPacketReader reader;
    std::string out;
    ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000));
    EXPECT_EQ(out, a);
    ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000));
    EXPECT_EQ(out, kPut + "Content-Length: 2\r\n\r\nxy");
    ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000));
    EXPECT_EQ(out, c);
    ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000));
    EXPECT_EQ(out, d);
    EXPECT_FALSE(reader.HasPendingData());
}

TEST(HttpPacketReader, NonPositiveOrNonNumericLengthEndsAtHeader)
{
    for (const char* length : {"0", "-5", "abc"}) {
        const std::string head = kPut + "Content-Length: " + length + "\r\n\r\n";
        FakeHttpSource src({head + "tail"});
        xHttpPacketReader reader;
        std::string out;
        ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000)) << length;
        EXPECT_EQ(out, head) << length;
        EXPECT_TRUE(reader.HasPendingData());
    }
}

TEST(HttpPacketReader, EmptyLinesBeforeARequestAreSkipped)
{
    const std::string msg = "GET /x HTTP/1.1\r\n\r\n";
    FakeHttpSource src({"\r\n\r\n", "\r\n" + msg});
    EXPECT_EQ(ReadOne(src), msg);
}

struct ChunkCase {
    const char* szName;
    std::string strIn;    // header lines after kPut, the empty line and the body
    std::string strBody;  // decoded
};

class HttpChunkedTest : public ::testing::TestWithParam<ChunkCase>
{};

TEST_P(HttpChunkedTest, DecodesByChunkSizes)
{
    const ChunkCase& c = GetParam();
    const std::string expected = kPut + "Content-Length: " + std::to_string(c.strBody.size()) + "\r\n\r\n" + c.strBody;
    for (size_t piece : {1u, 5u, 100000u}) {
        FakeHttpSource src = FakeHttpSource::Split(kPut + c.strIn + "GET /next HTTP/1.1\r\n\r\n", piece);
        xHttpPacketReader reader;
        std::string out;
        ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000)) << c.szName << " " << piece;
        EXPECT_EQ(out, expected) << c.szName << " " << piece;
        ASSERT_TRUE(reader.ReadHttpPacketData(src, out, false, 1000)) << c.szName;
        EXPECT_EQ(out, "GET /next HTTP/1.1\r\n\r\n") << c.szName << ": the next request is intact";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpChunkedTest,
    ::testing::Values(
        ChunkCase{"OneChunk", "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
        ChunkCase{"OnlyLastChunk", "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
        ChunkCase{"EndMarkerInsideChunk",
                  "Transfer-Encoding: chunked\r\n\r\nb\r\nab\r\n0\r\n\r\ncd\r\n3\r\nxyz\r\n0\r\n\r\n",
                  "ab\r\n0\r\n\r\ncdxyz"},
        ChunkCase{"EndMarkerIsWholeChunk", "Transfer-Encoding: chunked\r\n\r\n5\r\n0\r\n\r\n\r\n0\r\n\r\n",
                  "0\r\n\r\n"},
        ChunkCase{"UpperHexExtensionsTrailers",
                  "Transfer-Encoding: chunked\r\n\r\n  A ; name=\"v\"\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n",
                  "0123456789"},
        ChunkCase{"GzipThenChunkedCounts", "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
        ChunkCase{"CapitalisedChunkedCounts", "Transfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
        ChunkCase{"ContentLengthBesideChunkedIsReplaced",
                  "Content-Length: 3\r\ntransfer-encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", "abcd"},
        ChunkCase{"BinaryData", std::string("Transfer-Encoding: chunked\r\n\r\n3\r\n\0\r\n\r\n0\r\n\r\n", 43),
                  std::string("\0\r\n", 3)}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.szName); });

TEST(HttpPacketReader, ChunkedInCapitalsIsNotChunked)
{
    const std::string head = kPut + "Transfer-Encoding: CHUNKED\r\n\r\n";
    FakeHttpSource src({head + "2\r\nok\r\n0\r\n\r\n"});
    EXPECT_EQ(ReadOne(src), head) << "ends at its header";
}

TEST(HttpPacketReader, PeerClosingBeforeHeaderEndFails)
{
    FakeHttpSource src({"GET / HTTP/1.1\r\nHost: x\r\n"});
    bool ok = true;
    EXPECT_EQ(ReadOne(src, &ok), "GET / HTTP/1.1\r\nHost: x\r\n");
    EXPECT_FALSE(ok);
}

TEST(HttpPacketReader, PeerClosingInsideABodyFails)
{
    FakeHttpSource sized({kPut + "Content-Length: 10\r\n\r\n01234"});
    bool ok = true;
    ReadOne(sized, &ok);
    EXPECT_FALSE(ok);
    FakeHttpSource chunked({kPut + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n1\r\nb\r\n", "1\r\nc"});
    std::string out = ReadOne(chunked, &ok);
    EXPECT_FALSE(ok) << "two of four chunks are no message";
    EXPECT_EQ(out.find("Content-Length"), std::string::npos);
}

TEST(HttpPacketReader, MalformedChunkFramingFailsAndCloses)
{
    const char* bodies[] = {
        "zz\r\nab\r\n0\r\n\r\n",  // no hex digits
        "\r\nab\r\n0\r\n\r\n",    // empty size line
        "2\r\nabXX0\r\n\r\n",     // data not followed by CR LF
    };
    for (const char* body : bodies) {
        FakeHttpSource src({kPut + "Transfer-Encoding: chunked\r\n\r\n" + body});
        bool ok = true;
        ReadOne(src, &ok);
        EXPECT_FALSE(ok) << body;
        EXPECT_TRUE(src.IsClosed()) << body;
    }
}

TEST(HttpPacketReader, HeaderOverLimitFailsAndCloses)
{
    std::string big = "GET / HTTP/1.1\r\nX: " + std::string(3 * HTTP_MAX_HEADER_SIZE, 'a');
    FakeHttpSource src = FakeHttpSource::Split(big + "\r\n\r\n", 16383);
    bool ok = true;
    ReadOne(src, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(src.IsClosed());
    EXPECT_GT(src.GetUnread(), 0u) << "stops reading at the limit";

    // A header block of exactly the limit is accepted.
    std::string head = "GET / HTTP/1.1\r\nX: ";
    head += std::string(HTTP_MAX_HEADER_SIZE - head.size() - 4, 'b') + "\r\n\r\n";
    ASSERT_EQ(head.size(), (size_t)HTTP_MAX_HEADER_SIZE);
    FakeHttpSource exact = FakeHttpSource::Split(head, 16383);
    EXPECT_EQ(ReadOne(exact, &ok), head);
    EXPECT_TRUE(ok);
}

TEST(HttpPacketReader, DeclaredBodyOverLimitFailsBeforeReadingIt)
{
    xHttpPacketReader reader;
    reader.SetMaxBodySize(100);
    FakeHttpSource ok100({kPut + "Content-Length: 100\r\n\r\n", std::string(100, 'x')});
    bool ok = false;
    ReadOne(ok100, &ok, &reader);
    EXPECT_TRUE(ok);

    FakeHttpSource over({kPut + "Content-Length: 101\r\n\r\n", std::string(101, 'x')});
    ReadOne(over, &ok, &reader);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(over.IsClosed());
    EXPECT_EQ(over.GetUnread(), 101u);

    xHttpPacketReader defaults;
    EXPECT_EQ(defaults.GetMaxBodySize(), 1LL << 30);
    FakeHttpSource huge({kPut + "Content-Length: 1073741825\r\n\r\n"});
    ReadOne(huge, &ok, &defaults);
    EXPECT_FALSE(ok);
    FakeHttpSource overflow({kPut + "Content-Length: 99999999999999999999999\r\n\r\n"});
    ReadOne(overflow, &ok, &defaults);
    EXPECT_FALSE(ok);
}

TEST(HttpPacketReader, ChunkedBodyOverLimitFailsAndCloses)
{
    xHttpPacketReader reader;
    reader.SetMaxBodySize(10);
    const std::string head = kPut + "Transfer-Encoding: chunked\r\n\r\n";
    FakeHttpSource fits({head + "5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n"});
    bool ok = false;
    ReadOne(fits, &ok, &reader);
    EXPECT_TRUE(ok);
    FakeHttpSource sum({head + "5\r\n12345\r\n6\r\n678901\r\n0\r\n\r\n"});
    ReadOne(sum, &ok, &reader);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(sum.IsClosed());
    FakeHttpSource hex({head + "fffffffffffffffffffffffffff\r\n"});
    ReadOne(hex, &ok);
    EXPECT_FALSE(ok) << "a size that does not fit any limit";
    FakeHttpSource longLine({head + std::string(5000, '1')});
    ReadOne(longLine, &ok);
    EXPECT_FALSE(ok);
    FakeHttpSource trailers({head + "0\r\n" + std::string(70000, 'x')});
    ReadOne(trailers, &ok);
    EXPECT_FALSE(ok);
}

TEST(HttpPacketReader, AChunkSizeJustOverTheLargestLimitIsRefusedAsTooLarge)
{
    // With the largest limit a size one above it has 16 hex digits: growing
    // the size by its last digit would overflow, so the limit is checked first.
    xHttpPacketReader reader;
    reader.SetMaxBodySize(std::numeric_limits<long long>::max());
    const std::string head = kPut + "Transfer-Encoding: chunked\r\n\r\n";
    DocLogCapture log;
    FakeHttpSource over({head + "8000000000000000\r\n"});
    bool ok = true;
    ReadOne(over, &ok, &reader);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(over.IsClosed());
    EXPECT_TRUE(log.Has("HTTP chunked body too large"));
    EXPECT_TRUE(log.Lacks("no chunk size"));
}

int g_nIdleCalls = 0;
void CountIdle(int ms)
{
    EXPECT_EQ(ms, 20);
    g_nIdleCalls++;
}

TEST(HttpPacketReader, ProgressCountsReadsAndCallsIdleHookEvery150)
{
    const std::string head = kPut + "Content-Length: 300\r\n\r\n";
    FakeHttpSource src({head});
    for (int i = 0; i < 300; i++)
        src.Add("x");
    xHttpPacketReader reader;
    xHttpPacketReader::SetIdleHook(CountIdle);
    g_nIdleCalls = 0;
    std::string out;
    ASSERT_TRUE(reader.ReadHttpPacketData(src, out, true, 1000));
    EXPECT_EQ(g_nIdleCalls, 2);
    EXPECT_EQ(ProgressInfo::_nTotalSize, (int)(head.size() + 300));
    EXPECT_EQ(ProgressInfo::_nCurrentSize, (int)(head.size() + 300));

    FakeHttpSource quiet({head, std::string(300, 'y')});
    g_nIdleCalls = 0;
    ProgressInfo::_nTotalSize = 0;
    ASSERT_TRUE(reader.ReadHttpPacketData(quiet, out, false, 1000));
    EXPECT_EQ(g_nIdleCalls, 0);
    EXPECT_EQ(ProgressInfo::_nTotalSize, 0);
    xHttpPacketReader::SetIdleHook(nullptr);
}

}  // namespace
