// Throughput of the zlib and Blowfish stream layers in MB/s, each printed beside a
// reference tool run on the same data in the same run: Python's zlib (ZT_PYTHON)
// for compression, `openssl enc -bf-ecb` for the cipher (it needs OpenSSL's legacy
// provider; when that is missing the line says so).
#include "IOLayerEnc.h"
#include "IOLayerRedirect.h"
#include "IOLayerString.h"
#include "IOLayerZlib.h"
#include "IOProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// 33,554,432 bytes. It is a multiple of 8, which the cipher comparison in main relies on.
const size_t kDataSize = 32u << 20;
const char* kPassword = "bench password";
const int kChunk = 1024;  // the containers' read chunk

// The steady clock never jumps when the system time is set, so differences between two calls are
// true durations.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A megabyte is 1,048,576 bytes here, the same divisor the Python script uses, so the printed
// columns compare directly. A duration of zero gives 0 instead of a division by zero.
double MBps(size_t bytes, double seconds)
{
    return seconds > 0 ? (double)bytes / (1024.0 * 1024.0) / seconds : 0;
}

// Text-like data with some noise, roughly as compressible as a note document.
std::string MakeData(size_t n)
{
    static const char* words[] = {"note ", "<p>", "tree ", "</p>\n", "<b>sync</b> ", "document ", "\t", "zt "};
    // The fixed seed makes the data, and so the compression ratio, the same in each run.
    std::mt19937 rng(42);
    std::string s;
    // The loop may overshoot n by less than one word, and the longest word has 12 characters, so
    // 16 spare bytes avoid a reallocation before resize cuts the end off.
    s.reserve(n + 16);
    while (s.size() < n) {
        // About one draw in five adds three random letters as noise; the others add a word. For
        // example r = 13 leaves 3 when divided by 5, so it takes words[13 % 8], which is "document
        // ".
        uint32_t r = rng();
        if (r % 5 == 0)
            for (int i = 0; i < 3; ++i)
                s.push_back((char)('a' + rng() % 26));
        else
            s += words[r % 8];
    }
    s.resize(n);
    return s;
}

// End of the reading chains: it only adds up lengths and drops the bytes, so storing the output
// does not weigh on the decompress and decipher times. The user pointer must point to a size_t.
bool Count(const char*, int len, void* user)
{
    *static_cast<size_t*>(user) += (size_t)len;
    return true;
}

// Data passes through the layers in the order they were added, zlib first and then the string that
// collects the result. The chain is finalized before the clock stops, because a compressor holds
// back data until it is told the input has ended. The out pointer refers to a layer of the chain,
// so its string is copied out before the chain goes away.
std::string OurCompress(const std::string& data, double& seconds)
{
    double t0 = Now();
    IOProcess chain(IOLayerBase::MODE_WRITE);
    chain.Emplace<IOLayerZlib>(true);
    IOLayerString* out = chain.Emplace<IOLayerString>();
    for (size_t pos = 0; pos < data.size(); pos += 65536)
        chain.Write(data.data() + pos, (int)std::min<size_t>(65536, data.size() - pos));
    chain.Finalize();
    seconds = Now() - t0;
    return out->m_str;
}

size_t OurDecompress(const std::string& packed, double& seconds)
{
    double t0 = Now();
    size_t got = 0;
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerZlib* zlib = chain.Emplace<IOLayerZlib>(true);
    IOLayerRedirect* sink = chain.Emplace<IOLayerRedirect>();
    sink->m_pfnCallback = Count;
    sink->m_pCallbackData = &got;
    // The zlib layer as a first layer is fed directly, chunk by chunk.
    std::vector<char> buf(kChunk);
    // Each chunk is copied into buf first, so packed stays unchanged whatever the layer does with
    // the buffer it is given.
    for (size_t pos = 0; pos < packed.size(); pos += kChunk) {
        size_t n = std::min<size_t>(kChunk, packed.size() - pos);
        memcpy(buf.data(), packed.data() + pos, n);
        zlib->Process(buf.data(), (int)n);
    }
    chain.Finalize();
    seconds = Now() - t0;
    return got;
}

// Works like OurCompress with the cipher in place of zlib. The password is set before the first
// Write, as the layer needs its key by then, and the output string is reserved with room for one
// extra 8-byte block so that growing it stays out of the timing.
std::string OurEncipher(const std::string& data, double& seconds)
{
    double t0 = Now();
    IOProcess chain(IOLayerBase::MODE_WRITE);
    chain.Emplace<IOLayerEnc>()->SetPassword(kPassword);
    IOLayerString* out = chain.Emplace<IOLayerString>();
    out->m_str.reserve(data.size() + 8);
    for (size_t pos = 0; pos < data.size(); pos += 65536)
        chain.Write(data.data() + pos, (int)std::min<size_t>(65536, data.size() - pos));
    chain.Finalize();
    seconds = Now() - t0;
    return out->m_str;
}

// Unlike OurDecompress, this feeds the chain through Read. The loop is bounded by the cipher's
// size, so the value left in more is not looked at.
size_t OurDecipher(const std::string& cipher, double& seconds)
{
    double t0 = Now();
    size_t got = 0;
    IOProcess chain(IOLayerBase::MODE_READ);
    IOLayerEnc* enc = chain.Emplace<IOLayerEnc>();
    enc->SetPassword(kPassword);
    IOLayerRedirect* sink = chain.Emplace<IOLayerRedirect>();
    sink->m_pfnCallback = Count;
    sink->m_pCallbackData = &got;
    std::vector<char> buf(kChunk);
    bool more;
    for (size_t pos = 0; pos < cipher.size(); pos += kChunk) {
        size_t n = std::min<size_t>(kChunk, cipher.size() - pos);
        memcpy(buf.data(), cipher.data() + pos, n);
        chain.Read(buf.data(), (int)n, more);
    }
    chain.Finalize();
    seconds = Now() - t0;
    return got;
}

bool WriteFile(const std::string& path, const std::string& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that the file is closed even after a short write. Its own result
    // counts too, because buffered data may fail to reach the disk only at that point.
    return fclose(f) == 0 && ok;
}

// Runs a shell command with its output discarded; returns its seconds, or -1 when
// it failed.
double TimeCommand(const std::string& cmd)
{
    double t0 = Now();
    int rc = system((cmd + " >/dev/null 2>&1").c_str());
    double t = Now() - t0;
    // Three failures give -1: the shell could not be started, it was ended by a signal, or the
    // command returned a nonzero status.
    return (rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0) ? t : -1;
}

std::string Hex(const char* text)
{
    std::string s;
    char b[3];
    for (const char* p = text; *p; ++p) {
        // The cast keeps a byte of 0x80 or above from being sign-extended into eight digits; with
        // it "be" becomes "6265", and b has room for two digits and the terminator.
        snprintf(b, sizeof(b), "%02x", (unsigned char)*p);
        s += b;
    }
    return s;
}

void PythonZlib(const std::string& path)
{
    std::string script = path + ".py";
    WriteFile(script,
              "import sys, time, zlib\n"
              "data = open(sys.argv[1], 'rb').read()\n"
              "t = time.perf_counter(); z = zlib.compress(data, 4); c = time.perf_counter() - t\n"
              "t = time.perf_counter(); zlib.decompress(z); d = time.perf_counter() - t\n"
              "mb = len(data) / 1048576.0\n"
              "print('  python zlib (level 4): compress %8.1f MB/s   decompress %8.1f MB/s   ratio %.3f'"
              " % (mb / c, mb / d, len(z) / len(data)))\n");
    std::string cmd = std::string("'") + ZT_PYTHON + "' '" + script + "' '" + path + "'";
    // The child writes to the same standard output directly. Without the flush, lines still
    // buffered here would show up after its line when the output goes to a file or pipe.
    fflush(stdout);
    if (system(cmd.c_str()) != 0)
        printf("  python zlib: could not run %s\n", ZT_PYTHON);
    unlink(script.c_str());
}

void OpensslBlowfish(const std::string& plainPath, const std::string& cipherPath, size_t bytes)
{
    const std::string base = "openssl enc -bf-ecb -nopad -K " + Hex(kPassword) + " -provider legacy -provider default";
    // A trial on one 8-byte block finds out whether the cipher can be used at all. head cuts off
    // the newline that echo adds, since -nopad accepts whole blocks only.
    if (TimeCommand("echo 12345678 | head -c 8 | " + base) < 0) {
        printf("  openssl enc -bf-ecb: not available here (needs OpenSSL's legacy provider)\n");
        return;
    }
    double enc = TimeCommand(base + " -in '" + plainPath + "' -out /dev/null");
    double dec = TimeCommand(base + " -d -in '" + cipherPath + "' -out /dev/null");
    if (enc < 0 || dec < 0) {
        printf("  openssl enc -bf-ecb: failed on the bench data\n");
        return;
    }
    printf("  openssl enc -bf-ecb:   encipher %8.1f MB/s   decipher   %8.1f MB/s   (incl. process start)\n",
           MBps(bytes, enc), MBps(bytes, dec));
}

}  // namespace

int main()
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dirTemplate[] = "/tmp/zt_stream_bench_XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string data = MakeData(kDataSize);
    const std::string plainPath = dir + "/plain.bin";
    WriteFile(plainPath, data);
    printf("stream layers on %zu MB of text-like data\n", kDataSize >> 20);

    double tc, td;
    std::string packed = OurCompress(data, tc);
    size_t unpacked = OurDecompress(packed, td);
    printf("zlib layer\n");
    // Both speeds are based on the uncompressed size, and the round trip is judged by the number
    // of bytes that came back.
    printf("  ZtLib IOLayerZlib (4): compress %8.1f MB/s   decompress %8.1f MB/s   ratio %.3f%s\n",
           MBps(data.size(), tc), MBps(data.size(), td), (double)packed.size() / (double)data.size(),
           unpacked == data.size() ? "" : "   (ROUND TRIP FAILED)");
    PythonZlib(plainPath);

    // Whole blocks, so the reference tool can run without padding on the same bytes.
    const std::string blockData = data.substr(0, data.size() / 8 * 8);
    double te, tdec;
    std::string cipher = OurEncipher(blockData, te);
    size_t plainBack = OurDecipher(cipher, tdec);
    const std::string cipherPath = dir + "/cipher.bin";
    WriteFile(cipherPath, cipher);
    printf("Blowfish layer (ECB)\n");
    printf("  ZtLib IOLayerEnc:      encipher %8.1f MB/s   decipher   %8.1f MB/s%s\n", MBps(blockData.size(), te),
           MBps(blockData.size(), tdec), plainBack == blockData.size() ? "" : "   (ROUND TRIP FAILED)");
    OpensslBlowfish(plainPath, cipherPath, blockData.size());

    unlink(plainPath.c_str());
    unlink(cipherPath.c_str());
    // rmdir removes only an empty folder, so both files go first; PythonZlib has already deleted
    // its script.
    rmdir(dir.c_str());
    return 0;
}
