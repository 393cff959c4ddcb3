/*
 * Runs the zlib layer inside IOProcess chains against file and string storage, with and without
 * the cipher layer. Most tests write data with WriteThrough, then hand the stored bytes to
 * ReadThrough, which pushes the matching layers in the opposite order. The compressed length that
 * the first reports is the input limit that the second expects. Other tests damage or shorten the
 * bytes in between, let the disk run full, or check the stream against Python's zlib. Layers are
 * set up before the first Read or Write, and an error may show only at Finalize.
 */
#include "IOLayerZlib.h"

#include "IOLayerEnc.h"
#include "IOLayerFile64.h"
#include "IOLayerRedirect.h"
#include "IOLayerString.h"
#include "IOProcess.h"
#include "logger.h"
#include "support/FaultEnv.h"
#include "support/PythonCodecPeer.h"
#include "support/StreamTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* kPassword = "Geheim 42";

// The explicit length keeps zero bytes in the data, and returning true lets the chain go on.
bool AppendTo(const char* data, int len, void* user)
{
    static_cast<std::string*>(user)->append(data, (size_t)len);
    return true;
}

// PushLayer hands the layer to the chain, but the string stays with the caller and must outlive
// the chain's last call.
IOLayerRedirect* NewSink(std::string* out)
{
    IOLayerRedirect* r = new IOLayerRedirect();
    r->m_pfnCallback = AppendTo;
    r->m_pCallbackData = out;
    return r;
}

// Writing and reading chains both take their cipher from here, so that the passwords match.
IOLayerEnc* NewCipher()
{
    IOLayerEnc* e = new IOLayerEnc();
    e->SetPassword(kPassword);
    return e;
}

// Which layers sit between the document text and the storage, as the formats
// stack them.
struct ChainKind {
    // Appears in failure messages and, with each '+' turned into '_', in the names of the
    // parameterized tests, so it must be unique.
    const char* name;
    bool file;  // file layer at the storage end, else a string layer
    bool zlib;
    bool cipher;
};

// Tests pick entries by index (0, 1 and 3), so a new kind belongs at the end.
const ChainKind kChains[] = {
    {"file+zlib", true, true, false},          // zlib HTML container
    {"file+zlib+blowfish", true, true, true},  // encrypted HTML container
    {"file+blowfish", true, false, true},      // encrypted container version 1
    {"string+zlib", false, true, false},      {"string+zlib+blowfish", false, true, true},
};

struct Written {
    std::string stored;       // the bytes that reached the storage
    // Stays -1 for a chain without zlib; ReadThrough then has no zlib layer to apply it to.
    int64_t compressed = -1;  // the zlib layer's output count (the stored stream size)
};

// Writes data through the chain in pieces of `piece` bytes.
Written WriteThrough(const ChainKind& k, const std::string& data, const std::string& path, size_t piece = 3000)
{
    Written w;
    // Data passes the layers in the order they are pushed: compress, encrypt, store. Zlib has to
    // come before the cipher, because encrypted bytes hardly compress.
    IOProcess chain(IOLayerBase::MODE_WRITE);
    IOLayerZlib* zlib = nullptr;
    if (k.zlib)
        zlib = chain.Emplace<IOLayerZlib>(true);
    if (k.cipher)
        chain.PushLayer(NewCipher());
    IOLayerString* str = nullptr;
    if (k.file) {
        IOLayerFile64* file = new IOLayerFile64();
        EXPECT_TRUE(file->m_file.Open(path, F64_WRITE | F64_SHARE_READ | F64_CREATE | F64_OPEN_EXISTING));
        chain.PushLayer(file);
    } else {
        str = chain.Emplace<IOLayerString>();
    }
    // The last piece may be shorter: 10000 bytes in pieces of 3000 give three full writes and one
    // of 1000. Empty data causes no Write at all, yet Finalize still runs.
    for (size_t pos = 0; pos < data.size(); pos += piece) {
        size_t n = std::min(piece, data.size() - pos);
        EXPECT_GE(chain.Write(data.data() + pos, (int)n), 0);
    }
    EXPECT_GE(chain.Finalize(), 0) << k.name;
    // The counter is read after Finalize, which still emits the rest of the compressed stream, and
    // before CleanLayerList, since the chain owns the layer behind this pointer.
    if (zlib)
        w.compressed = zlib->m_nOutputBytes;
    if (str)
        w.stored = str->m_str;
    chain.CleanLayerList();
    // The file is read back only after the chain has dropped the layer that had it open for
    // writing.
    if (k.file)
        w.stored = TempDir::ReadFile(path);
    return w;
}

// Reads stored bytes back through the matching chain; returns the Finalize result
// (-1 as soon as a Read fails). limit: the zlib layer's input limit.
int ReadThrough(const ChainKind& k, const std::string& stored, const std::string& path, std::string& out,
                int64_t limit = -1, int chunk = 1024)
{
    // The order is the reverse of writing: storage, decrypt, inflate, and last the sink that
    // collects the result.
    IOProcess chain(IOLayerBase::MODE_READ);
    if (k.file) {
        EXPECT_TRUE(TempDir::WriteFile(path, stored));
        IOLayerFile64* file = new IOLayerFile64();
        EXPECT_TRUE(file->m_file.Open(path, F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
        chain.PushLayer(file);
    } else {
        IOLayerString* s = new IOLayerString();
        s->m_str = stored;
        chain.PushLayer(s);
    }
    if (k.cipher)
        chain.PushLayer(NewCipher());
    if (k.zlib) {
        IOLayerZlib* zlib = chain.Emplace<IOLayerZlib>(true);
        // Pushing a layer also initializes it, so its result can be checked at once; 0 is Z_OK.
        EXPECT_EQ(zlib->m_nLastResult, 0);
        // The limit counts compressed bytes after decryption, so it can keep the cipher padding
        // away from zlib: a 13 byte stream is stored as 16 bytes, and a limit of 13 leaves the 3
        // padding bytes out.
        zlib->m_nLimit = limit;
    }
    chain.PushLayer(NewSink(&out));
    std::vector<char> buf((size_t)chunk + 8);
    bool more = true;
    while (more) {
        // -1 without a failure: the zlib stream has ended and trailing bytes are ignored.
        if (chain.Read(buf.data(), chunk, more) < 0 && chain.HasFailed())
            return -1;
    }
    // A stream that stops too early can pass each Read and be noticed only here.
    return chain.Finalize();
}

// The parameter is a chain kind with a data size; five kinds and six sizes make 30 tests.
class ChainRoundTrip : public testing::TestWithParam<std::tuple<ChainKind, size_t>>
{};

}  // namespace

TEST_P(ChainRoundTrip, DataComesBackUnchanged)
{
    const ChainKind& k = std::get<0>(GetParam());
    const size_t size = std::get<1>(GetParam());
    TempDir dir;
    const std::string data = MakeTestData(size, (uint32_t)size);
    Written w = WriteThrough(k, data, dir.File("doc"));
    if (k.cipher) {
        // Blowfish works on blocks of 8 bytes, so the stored size is a multiple of 8 whatever the
        // input size.
        EXPECT_EQ(w.stored.size() % 8, 0u);
    }
    if (k.zlib) {
        // Takes the padding off the stored size. For 13 compressed bytes it is (8 - 5) % 8 = 3,
        // and 16 - 3 = 13. The outer % 8 matters when the stream already fills its blocks: 8 - 0
        // would otherwise count 8 padding bytes where there are none.
        EXPECT_EQ((size_t)w.compressed, k.cipher ? w.stored.size() - (8 - w.compressed % 8) % 8 : w.stored.size());
    }

    std::string out;
    EXPECT_GE(ReadThrough(k, w.stored, dir.File("doc"), out, w.compressed), 0);
    if (k.zlib) {
        EXPECT_TRUE(out == data) << k.name << " " << size << ": got " << out.size() << " bytes";
    } else {
        // Without zlib the cipher padding (zero bytes) comes back too.
        ASSERT_EQ(out.size(), w.stored.size());
        EXPECT_TRUE(out.substr(0, data.size()) == data);
        // A single data byte comes back as 8 bytes, of which the last 7 must be zero.
        EXPECT_EQ(out.substr(data.size()), std::string(out.size() - data.size(), '\0'));
    }
}

// The sizes cover empty data, a single byte, exactly one cipher block, the read chunk of 1024, and
// 100003, which is a multiple neither of 8 nor of the write piece of 3000.
INSTANTIATE_TEST_SUITE_P(Sizes, ChainRoundTrip,
                         testing::Combine(testing::ValuesIn(kChains),
                                          testing::Values(size_t(0), size_t(1), size_t(8), size_t(1024), size_t(4096),
                                                          size_t(100003))),
                         [](const testing::TestParamInfo<ChainRoundTrip::ParamType>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "file+zlib" with size 8 becomes "file_zlib_8".
                             std::string n = std::get<0>(info.param).name;
                             for (char& c : n)
                                 if (c == '+')
                                     c = '_';
                             return n + "_" + std::to_string(std::get<1>(info.param));
                         });

TEST(IOLayerZlib, TensOfMegabytesRoundTripThroughFileZlibAndBlowfish)
{
    TempDir dir;
    // Document-like text that compresses well, as HTML does.
    std::string data;
    data.reserve(20u << 20);
    // The index passes 270000 before 20 MB are reached, and its product with 7919 then no longer
    // fits into 32 bits, hence the LL.
    for (int i = 0; data.size() < (20u << 20); ++i)
        data += "<dt><a name=\"n" + std::to_string((i * 7919LL) % 100003) + "\">note " + std::to_string(i) +
                "</a></dt><dd><p>text of the note</p></dd>\n";
    const ChainKind& k = kChains[1];
    Written w = WriteThrough(k, data, dir.File("big"), 1u << 16);
    std::string out;
    EXPECT_EQ(ReadThrough(k, w.stored, dir.File("big"), out, w.compressed), 0);
    EXPECT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
}

TEST(IOLayerZlib, LimitAtTheExactCompressedSizeStopsFeedingAndLogsTheEnd)
{
    TempDir dir;
    const ChainKind& k = kChains[0];
    const std::string data = MakeTestData(50000);
    Written w = WriteThrough(k, data, dir.File("z"));
    // Trailing bytes after the stream, as a container may hold.
    std::string stored = w.stored + std::string(3000, 'T');
    // The log is sent to stdout so that the capture can see it; the target is closed again below
    // to keep later tests quiet.
    xLog_AddTarget(LOG_TARGET_SCREEN, LOG_INFO, nullptr);
    testing::internal::CaptureStdout();
    std::string out;
    int r = ReadThrough(k, stored, dir.File("z"), out, w.compressed);
    std::string log = testing::internal::GetCapturedStdout();
    xLog_CloseTarget(LOG_TARGET_SCREEN);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(out == data);
    EXPECT_NE(log.find("IOLayerZlib::Process Reached end of stream!"), std::string::npos);

    // A larger limit: the stream's own end stops the engine.
    out.clear();
    // This limit lies far beyond the stored bytes, so it cannot stop the feeding before the
    // trailing bytes. The sink appends, which is why out is cleared before this second read.
    EXPECT_EQ(ReadThrough(k, stored, dir.File("z"), out, w.compressed * 256), 0);
    EXPECT_TRUE(out == data);
}

TEST(IOLayerZlib, AfterTheStreamEndedProcessRefusesAndStopsCounting)
{
    TempDir dir;
    Written w = WriteThrough(kChains[3], "short text", dir.File("x"));
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerZlib* zlib = new IOLayerZlib(true);
    std::string out;
    chain.PushLayer(zlib);
    chain.PushLayer(NewSink(&out));
    std::string buf = w.stored + "garbage after the end";
    // The end of the stream and the garbage arrive in one call, which still succeeds; only the
    // next call is refused.
    EXPECT_EQ(zlib->Process(buf.data(), (int)buf.size()), 0);
    EXPECT_EQ(zlib->m_nLastResult, Z_STREAM_END);
    int64_t in = zlib->m_nInputBytes;
    // This refusal is not a failure of the chain, as the Finalize below returns 0. That is why
    // ReadThrough asks HasFailed as well when a Read is negative.
    EXPECT_EQ(zlib->Process(buf.data(), 4), -1);
    EXPECT_EQ(zlib->m_nInputBytes, in);
    EXPECT_EQ(chain.Finalize(), 0);
    EXPECT_EQ(out, "short text");
}

TEST(IOLayerZlib, DamagedDataIsAnErrorForTheReader)
{
    TempDir dir;
    for (const ChainKind& k : {kChains[0], kChains[1]}) {
        const std::string data = MakeTestData(200000);
        Written w = WriteThrough(k, data, dir.File("d"));
        std::string damaged = w.stored;
        // Flip bytes near the start of the stream, past the zlib header.
        for (size_t i = 16; i < 48; ++i)
            damaged[i] = (char)(damaged[i] ^ 0x5A);
        xLog_AddTarget(LOG_TARGET_SCREEN, LOG_INFO, nullptr);
        testing::internal::CaptureStdout();
        std::string out;
        int r = ReadThrough(k, damaged, dir.File("d"), out, w.compressed);
        std::string log = testing::internal::GetCapturedStdout();
        xLog_CloseTarget(LOG_TARGET_SCREEN);
        EXPECT_EQ(r, -1) << k.name;
        EXPECT_NE(log.find("Zlib error: "), std::string::npos) << k.name;
        // Output from before the damage may already have reached the sink, so it only has to be
        // shorter than the data.
        EXPECT_LT(out.size(), data.size()) << k.name;
    }
}

TEST(IOLayerZlib, StreamThatEndsEarlyIsAnErrorAtFinalize)
{
    TempDir dir;
    struct Case {
        const char* what;
        ChainKind kind;
        bool cutFile;  // cut the stored bytes, else give a too small limit
    };
    const Case cases[] = {
        {"short file, zlib", kChains[0], true},
        {"short file, zlib+blowfish", kChains[1], true},
        {"small limit, zlib", kChains[0], false},
        {"short string, zlib", kChains[3], true},
    };
    const std::string data = MakeTestData(300000);
    for (const Case& c : cases) {
        Written w = WriteThrough(c.kind, data, dir.File("s"));
        std::string stored = w.stored;
        int64_t limit = w.compressed;
        if (c.cutFile) {
            // Keeps half of the bytes, rounded down to whole cipher blocks: 1003 becomes 501, then
            // 496. No block is cut, so the error has to come from the unfinished zlib stream.
            size_t keep = stored.size() / 2 / 8 * 8;
            stored.resize(keep);
            limit = -1;
        } else {
            // All stored bytes are present here; the limit alone ends the input of zlib halfway.
            limit = w.compressed / 2;
        }
        std::string out;
        EXPECT_EQ(ReadThrough(c.kind, stored, dir.File("s"), out, limit), -1) << c.what;
        EXPECT_LT(out.size(), data.size()) << c.what;
    }
}

TEST(IOLayerZlib, FailedFileWriteUnderZlibFailsTheChain)
{
    TempDir dir;
    FaultEnv env;
    // Declared before the chain, so that the chain and its file are destroyed while the fault
    // environment is still in place.
    zt::ScopedDefaultEnv scoped(&env);
    IOProcess chain(IOLayerBase::MODE_WRITE);
    chain.Emplace<IOLayerZlib>(true);
    chain.PushLayer(NewCipher());
    IOLayerFile64* file = new IOLayerFile64();
    ASSERT_TRUE(file->m_file.Open(dir.File("w"), F64_WRITE | F64_SHARE_READ | F64_CREATE));
    chain.PushLayer(file);
    env.SetDiskSpace(5000);
    const std::string data = MakeTestData(400000);
    // Compression and buffering delay the disk writes, so the test does not fix which Write meets
    // the full disk.
    bool sawFailure = false;
    for (size_t pos = 0; pos < data.size(); pos += 8192)
        if (chain.Write(data.data() + pos, 8192) < 0)
            sawFailure = true;
    EXPECT_TRUE(sawFailure);
    // The chain remembers the failed write and reports it again here.
    EXPECT_EQ(chain.Finalize(), -1);
}

TEST(IOLayerZlib, LastLayerDataIsTheZlibChunkBuffer)
{
    IOProcess chain(IOLayerBase::MODE_WRITE);
    IOLayerZlib* zlib = chain.Emplace<IOLayerZlib>(true);
    chain.Emplace<IOLayerString>();
    // The result belongs to the zlib layer, the one before the last, not to the string layer
    // pushed after it.
    EXPECT_EQ(chain.GetLastLayerData(), zlib->m_outBuf);
}

TEST(IOLayerZlib, FinalizeTwiceAndProcessAfterFinalizeAreHarmless)
{
    IOProcess chain(IOLayerBase::MODE_WRITE);
    IOLayerZlib* zlib = new IOLayerZlib(true);
    IOLayerString* s = new IOLayerString();
    chain.PushLayer(zlib);
    chain.PushLayer(s);
    chain.WriteString("abc");
    EXPECT_EQ(chain.Finalize(), 0);
    // Taken after the first Finalize, so it includes the end of the stream; a second end or late
    // data would show as growth.
    size_t size = s->m_str.size();
    EXPECT_EQ(chain.Finalize(), 0);
    EXPECT_EQ(chain.WriteString("more"), -1);
    EXPECT_EQ(s->m_str.size(), size);
}

TEST(IOLayerZlib, OutputIsReadByPythonsZlib)
{
    TempDir dir;
    const char* script =
        "import sys, zlib\n"
        "data = sys.stdin.buffer.read()\n"
        "sys.stdout.buffer.write(zlib.decompress(data))\n";
    for (size_t size : {size_t(0), size_t(5), size_t(4096), size_t(3u << 20)}) {
        const std::string data = MakeTestData(size, 5);
        // The string chain never touches the path. Python's zlib.decompress raises an error for an
        // incomplete stream or a wrong checksum, so this checks the end of the stream as well.
        Written w = WriteThrough(kChains[3], data, dir.File("p"));
        std::string out;
        ASSERT_TRUE(RunPython(script, w.stored, out)) << size;
        EXPECT_TRUE(out == data) << size;
    }
}

TEST(IOLayerZlib, ReadsWhatPythonDeflates)
{
    struct Case {
        const char* what;
        const char* script;
        // True for a stream with zlib header and checksum, false for bare deflate data, which
        // Python produces when the window bits are negative.
        bool wrapper;
    };
    const Case cases[] = {
        {"zlib level 9", "import sys, zlib\nsys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))\n",
         true},
        {"zlib level 1", "import sys, zlib\nsys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 1))\n",
         true},
        {"raw deflate",
         "import sys, zlib\nc = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
         "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush())\n",
         false},
    };
    TempDir dir;
    const std::string data = MakeTestData(2u << 20, 11);
    for (const Case& c : cases) {
        std::string compressed;
        ASSERT_TRUE(RunPython(c.script, data, compressed)) << c.what;
        ASSERT_TRUE(TempDir::WriteFile(dir.File("py"), compressed));
        IOProcess chain(IOLayerBase::MODE_READ);
        IOLayerFile64* file = new IOLayerFile64();
        ASSERT_TRUE(file->m_file.Open(dir.File("py"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
        IOLayerZlib* zlib = new IOLayerZlib(c.wrapper);
        std::string out;
        chain.PushLayer(file);
        chain.PushLayer(zlib);
        chain.PushLayer(NewSink(&out));
        char buf[1024];
        bool more = true;
        // No Read may be negative here, unlike in ReadThrough, because nothing follows the stream
        // in the file.
        while (more)
            ASSERT_GE(chain.Read(buf, sizeof(buf), more), 0) << c.what;
        EXPECT_EQ(chain.Finalize(), 0) << c.what;
        EXPECT_TRUE(out == data) << c.what;
        // When reading, this counts inflated bytes; in WriteThrough the same field gives the
        // compressed size.
        EXPECT_EQ(zlib->m_nOutputBytes, (int64_t)data.size());
    }
}
