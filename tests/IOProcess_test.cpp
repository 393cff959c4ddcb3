/*
 * Checks how IOProcess links, initializes, drives and drops its layers, and how the string,
 * redirect, file and cipher layers behave in it. Reading tests push a source first and usually a
 * redirect sink last, then call Read until its more flag turns false, mostly through Drain.
 * Writing tests push the storage last and end with Finalize. Failures are provoked by a refusing
 * callback, a FaultEnv or a shortened file, and must come out of the chain's own results.
 */
#include "IOProcess.h"

#include "IOLayerEnc.h"
#include "IOLayerFile64.h"
#include "IOLayerRedirect.h"
#include "IOLayerString.h"
#include "logger.h"
#include "support/FaultEnv.h"
#include "support/StreamTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool AppendTo(const char* data, int len, void* user)
{
    static_cast<std::string*>(user)->append(data, (size_t)len);
    return true;
}

// Returning false makes the redirect layer fail. The user pointer is ignored, so it may be null.
bool Refuse(const char*, int, void*)
{
    return false;
}

IOLayerRedirect* NewSink(std::string* out, IOLayerRedirectFn fn = AppendTo)
{
    IOLayerRedirect* r = new IOLayerRedirect();
    r->m_pfnCallback = fn;
    r->m_pCallbackData = out;
    return r;
}

// Reads a chain to its end in chunks of n bytes as the document loaders do.
// Returns the Finalize result, or -1 as soon as a Read reports failure.
int Drain(IOProcess& chain, int n = 1024)
{
    std::vector<char> buf((size_t)n + 8);
    bool more = true;
    while (more) {
        // Stricter than a loop that also asks HasFailed: each negative Read counts as a failure,
        // so this suits chains whose source has no trailing bytes.
        if (chain.Read(buf.data(), n, more) < 0)
            return -1;
    }
    return chain.Finalize();
}

// A layer that records what reached it.
class Probe : public IOLayerBase
{
public:
    // The probe has no buffer of its own and passes the length through; the tests only look at the
    // fields that the base class and the chain maintain.
    char* GetOutBuffer() override { return nullptr; }
    int Process(char*, int len) override { return len; }
    int Finalize() override { return 0; }
};

}  // namespace

TEST(IOProcess, EmptyChainDoesNothing)
{
    IOProcess chain(IOLayerBase::MODE_READ);
    char buf[16];
    bool more = true;
    EXPECT_EQ(chain.Read(buf, sizeof(buf), more), 0);
    // The flag must be cleared even without layers, or a loop such as the one in Drain would never
    // end.
    EXPECT_FALSE(more);
    EXPECT_EQ(chain.Write("abc", 3), 0);
    EXPECT_EQ(chain.WriteString("abc"), 0);
    EXPECT_EQ(chain.Finalize(), 0);
    EXPECT_EQ(chain.GetLastLayerData(), nullptr);
    EXPECT_FALSE(chain.HasFailed());
}

TEST(IOProcess, WriteStringOfNullOrEmptyTextLeavesChainAlone)
{
    IOProcess chain(IOLayerBase::MODE_WRITE);
    IOLayerString* s = chain.Emplace<IOLayerString>();
    EXPECT_EQ(chain.WriteString(nullptr), 0);
    EXPECT_EQ(chain.WriteString(""), 0);
    // Null and empty text must not even reach the layer, so its input count stays 0.
    EXPECT_EQ(s->m_nInputBytes, 0);
    EXPECT_EQ(chain.WriteString("hello"), 5);
    EXPECT_EQ(s->m_str, "hello");
}

TEST(IOProcess, PushLayerLinksAndInitializesWithTheChainMode)
{
    IOProcess chain(IOLayerBase::MODE_WRITE);
    Probe* a = new Probe();
    Probe* b = new Probe();
    // Until it is pushed, a layer has no mode; the chain supplies its own, so layers need not be
    // told whether they read or write.
    EXPECT_EQ(a->m_nMode, 0);
    EXPECT_EQ(a->m_nLimit, -1);
    chain.PushLayer(a);
    EXPECT_EQ(a->m_nMode, IOLayerBase::MODE_WRITE);
    EXPECT_EQ(a->m_pNext, nullptr);
    chain.PushLayer(b);
    // The link is made when the next layer arrives, so the layer pushed last has a null m_pNext.
    EXPECT_EQ(a->m_pNext, b);
    EXPECT_EQ(b->m_nMode, IOLayerBase::MODE_WRITE);
}

TEST(IOProcess, OwnedLayersLinkAndInitializeLikeRawOnes)
{
    IOProcess chain(IOLayerBase::MODE_READ);
    Probe* a = chain.Emplace<Probe>();
    auto owned = std::make_unique<Probe>();
    Probe* b = owned.get();
    chain.PushLayer(std::move(owned));
    // An empty pointer is skipped without adding a layer or breaking the links, as the count of 2
    // below shows.
    chain.PushLayer(std::unique_ptr<IOLayerBase>());
    ASSERT_EQ(chain.m_lstLayers.size(), 2u);
    EXPECT_EQ(chain.m_lstLayers[0].get(), a);
    EXPECT_EQ(a->m_nMode, IOLayerBase::MODE_READ);
    EXPECT_EQ(a->m_pNext, b);
    EXPECT_EQ(b->m_nMode, IOLayerBase::MODE_READ);
    EXPECT_EQ(b->m_pNext, nullptr);
}

TEST(IOProcess, CleanLayerListKeepsTheProcessedCount)
{
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerString* s = new IOLayerString();
    s->m_str = "0123456789";
    chain.PushLayer(s);
    char buf[8];
    bool more;
    // One byte of the buffer is kept for the terminating zero, so 7 of the 10 bytes arrive and 3
    // remain, which keeps more true.
    EXPECT_EQ(chain.Read(buf, sizeof(buf), more), 7);
    EXPECT_TRUE(more);
    chain.CleanLayerList();
    // The count belongs to the chain and outlives its layers, while the 3 unread bytes are gone
    // with the string layer.
    EXPECT_EQ(chain.m_nProcessed, 7);
    EXPECT_EQ(chain.Read(buf, sizeof(buf), more), 0);
}

TEST(IOLayerString, ReadDeliversAtMostLenMinusOneBytesAndATerminatingZero)
{
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerString* s = new IOLayerString();
    s->m_str = "abcdefghijklmnop";
    chain.PushLayer(s);
    char buf[10];
    // The filling proves that the zero after the text is written by Read and was not there before.
    memset(buf, 'X', sizeof(buf));
    bool more;
    EXPECT_EQ(chain.Read(buf, 10, more), 9);
    EXPECT_TRUE(more);
    EXPECT_EQ(std::string(buf), "abcdefghi");
    // Of 16 characters the first Read took 9, so 7 are left; only the Read after that returns 0
    // and clears more.
    EXPECT_EQ(chain.Read(buf, 10, more), 7);
    EXPECT_EQ(std::string(buf, 7), "jklmnop");
    EXPECT_EQ(buf[9], 0);
    EXPECT_EQ(chain.Read(buf, 10, more), 0);
    EXPECT_FALSE(more);
}

TEST(IOLayerString, ReadKeepsZeroBytes)
{
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerString* s = new IOLayerString();
    // The length is given because the literal contains zero bytes; without it the string would end
    // after the first letter.
    s->m_str = std::string("a\0b\0c", 5);
    std::string out;
    chain.PushLayer(s);
    chain.PushLayer(NewSink(&out));
    // Chunks of 4 deliver 3 bytes each, so the text is split into 3 and 2 bytes with a zero byte
    // in both parts.
    EXPECT_EQ(Drain(chain, 4), 0);
    EXPECT_EQ(out, std::string("a\0b\0c", 5));
}

TEST(IOLayerString, LongReadDropsTheConsumedPrefixAndContinuesWhereItStopped)
{
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerString* s = new IOLayerString();
    s->m_str = MakeTestData(250000);
    const std::string original = s->m_str;
    chain.PushLayer(s);
    std::string got;
    // Gives 50000 bytes per Read beside the terminating zero, so the text takes five of them.
    std::vector<char> buf(50001);
    bool more = true;
    bool compacted = false;
    while (more) {
        int n = chain.Read(buf.data(), (int)buf.size(), more);
        got.append(buf.data(), (size_t)(n > 0 ? n : 0));
        // A position of 0 after a Read that delivered data means that the layer erased the
        // consumed part of its string and started counting anew.
        if (s->m_nReadPos == 0 && more)
            compacted = true;
    }
    EXPECT_TRUE(compacted);
    EXPECT_LT(s->m_str.size(), original.size());
    EXPECT_EQ(got, original);
}

TEST(IOLayerRedirect, AsFirstLayerReportsNoMoreDataAfterOneCall)
{
    IOProcess chain(IOLayerBase::MODE_READ);
    std::string out;
    chain.PushLayer(NewSink(&out));
    char buf[4] = {'a', 'b', 'c', 'd'};
    bool more = true;
    EXPECT_EQ(chain.Read(buf, 4, more), 4);
    // With no source before it, the redirect layer passes on the caller's buffer as it is; if more
    // stayed true, the same bytes would be sent forever.
    EXPECT_FALSE(more);
    EXPECT_EQ(out, "abcd");
}

TEST(IOLayerRedirect, RefusingCallbackFailsTheReadingChain)
{
    TempDir dir;
    ASSERT_TRUE(TempDir::WriteFile(dir.File("in"), MakeTestData(5000)));
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerFile64* file = new IOLayerFile64();
    ASSERT_TRUE(file->m_file.Open(dir.File("in"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    chain.PushLayer(file);
    chain.PushLayer(NewSink(nullptr, Refuse));
    char buf[1024];
    bool more = true;
    EXPECT_EQ(chain.Read(buf, sizeof(buf), more), -1);
    // The flag is cleared on failure too, so a loop that looks only at it still stops.
    EXPECT_FALSE(more);
    EXPECT_TRUE(chain.HasFailed());
    EXPECT_EQ(chain.Finalize(), -1);
}

TEST(IOLayerFile64, WriteThenReadRoundTripsAndCountsBytes)
{
    TempDir dir;
    const std::string data = MakeTestData(10000);
    {
        // The inner scope destroys the chain and its file layer before the file is read back.
        IOProcess chain(IOLayerBase::MODE_WRITE);
        IOLayerFile64* file = new IOLayerFile64();
        ASSERT_TRUE(file->m_file.Open(dir.File("f"), F64_WRITE | F64_SHARE_READ | F64_CREATE));
        chain.PushLayer(file);
        EXPECT_EQ(chain.Write(data.data(), 3000), 3000);
        EXPECT_EQ(chain.Write(data.data() + 3000, 7000), 7000);
        EXPECT_EQ(chain.Finalize(), 0);
        EXPECT_EQ(file->m_nOutputBytes, 10000);
    }
    EXPECT_EQ(TempDir::ReadFile(dir.File("f")), data);

    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerFile64* file = new IOLayerFile64();
    ASSERT_TRUE(file->m_file.Open(dir.File("f"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    std::string out;
    chain.PushLayer(file);
    chain.PushLayer(NewSink(&out));
    EXPECT_EQ(Drain(chain), 0);
    EXPECT_EQ(out, data);
    // For a reading file layer the input count is what came from the file; when writing, the
    // output count above plays that part.
    EXPECT_EQ(file->m_nInputBytes, 10000);
}

TEST(IOLayerFile64, ReadStopsAtTheReadEnd)
{
    TempDir dir;
    ASSERT_TRUE(TempDir::WriteFile(dir.File("f"), MakeTestData(3000)));
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerFile64* file = new IOLayerFile64();
    ASSERT_TRUE(file->m_file.Open(dir.File("f"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    // Set after Open and before the first Read. With chunks of 1024 the second Read is cut to 476
    // bytes, which makes 1500.
    file->m_nReadEnd = 1500;
    std::string out;
    chain.PushLayer(file);
    chain.PushLayer(NewSink(&out));
    Drain(chain);
    EXPECT_EQ(out, MakeTestData(3000).substr(0, 1500));
}

TEST(IOLayerFile64, FailedWriteFailsTheChainAtWriteAndFinalize)
{
    TempDir dir;
    FaultEnv env;
    // Declared before the chain, so that the chain and its file go first at the end of the test.
    zt::ScopedDefaultEnv scoped(&env);
    IOProcess chain(IOLayerBase::MODE_WRITE);
    IOLayerFile64* file = new IOLayerFile64();
    ASSERT_TRUE(file->m_file.Open(dir.File("f"), F64_WRITE | F64_SHARE_READ | F64_CREATE));
    chain.PushLayer(file);
    env.FailNth(FaultEnv::Op::kWrite, 1);
    std::string data = MakeTestData(5000);
    EXPECT_EQ(chain.Write(data.data(), (int)data.size()), -1);
    // The first failure sticks: later calls fail as well, so a caller may check only Finalize.
    EXPECT_EQ(chain.Write("more", 4), -1);
    EXPECT_EQ(chain.Finalize(), -1);
}

TEST(IOLayerFile64, FailedLastFlushFailsFinalize)
{
    TempDir dir;
    FaultEnv env;
    zt::ScopedDefaultEnv scoped(&env);
    IOProcess chain(IOLayerBase::MODE_WRITE);
    IOLayerFile64* file = new IOLayerFile64();
    ASSERT_TRUE(file->m_file.Open(dir.File("f"), F64_WRITE | F64_SHARE_READ | F64_CREATE));
    chain.PushLayer(file);
    // Small writes stay in the file's buffer; the write at Finalize fails.
    EXPECT_EQ(chain.Write("abc", 3), 3);
    // Armed only after the small Write has succeeded, so the error can come up only when Finalize
    // empties the buffer.
    env.FailNth(FaultEnv::Op::kWrite, 1);
    EXPECT_EQ(chain.Finalize(), -1);
}

TEST(IOLayerFile64, FailedReadFailsTheChain)
{
    TempDir dir;
    // The input is written before the fault environment is installed, so it is not affected by it.
    ASSERT_TRUE(TempDir::WriteFile(dir.File("f"), MakeTestData(5000)));
    FaultEnv env;
    zt::ScopedDefaultEnv scoped(&env);
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerFile64* file = new IOLayerFile64();
    ASSERT_TRUE(file->m_file.Open(dir.File("f"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    std::string out;
    chain.PushLayer(file);
    chain.PushLayer(NewSink(&out));
    env.FailNth(FaultEnv::Op::kRead, 2);
    EXPECT_EQ(Drain(chain), -1);
    EXPECT_TRUE(chain.HasFailed());
    // The first Read of 1024 bytes reached the sink before the second failed; data already
    // delivered is not taken back.
    EXPECT_EQ(out.size(), 1024u);
}

TEST(IOLayerEnc, CipherTextCutInsideABlockFailsAtFinalize)
{
    // An encrypted body (no compression) whose file was cut 3 bytes short.
    IOProcess writer(IOLayerBase::MODE_WRITE);
    IOLayerEnc* enc = new IOLayerEnc();
    enc->SetPassword("pw");
    IOLayerString* sink = new IOLayerString();
    writer.PushLayer(enc);
    writer.PushLayer(sink);
    std::string data = MakeTestData(4000);
    writer.Write(data.data(), (int)data.size());
    ASSERT_GE(writer.Finalize(), 0);

    TempDir dir;
    // 4000 bytes fill 500 cipher blocks exactly, so no padding is added and the cut leaves 3997
    // bytes.
    std::string cut = sink->m_str.substr(0, sink->m_str.size() - 3);
    ASSERT_TRUE(TempDir::WriteFile(dir.File("short"), cut));
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerFile64* file = new IOLayerFile64();
    ASSERT_TRUE(file->m_file.Open(dir.File("short"), F64_READ | F64_SHARE_READ | F64_OPEN_EXISTING));
    IOLayerEnc* dec = new IOLayerEnc();
    dec->SetPassword("pw");
    std::string out;
    chain.PushLayer(file);
    chain.PushLayer(dec);
    chain.PushLayer(NewSink(&out));
    EXPECT_EQ(Drain(chain), -1);
    // The 499 complete blocks, 3997 / 8 * 8 = 3992 bytes, are still decrypted and delivered; the 5
    // bytes left over form no block and cause the error.
    EXPECT_EQ(out, data.substr(0, cut.size() / 8 * 8));
}
