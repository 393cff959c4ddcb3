// Throughput of the core codecs and cost of the log call, printed beside
// Python's hashlib / zlib / base64 (Debian's python3, OpenSSL and zlib
// underneath) on the same input in the same run.
#include "Base64.h"
#include "SHA1.h"
#include "StrCompressor.h"
#include "crypt/Sha256.h"
#include "debug/CircularBuffer.h"
#include "logger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// Mixed note-like text: compressible but not trivially so.
std::string MakeInput(size_t size)
{
    // The number of entries must match the modulus 14 used to pick one below.
    static const char* words[] = {"note",     "task", "<b>bold</b>", "link", "picture", "attachment", "Tarvolix",
                                  "document", "sync", "server",      "\n",   "12345",   "äöü",        "€"};
    std::string s;
    unsigned seed = 1;
    while (s.size() < size) {
        // A linear congruential step that relies on unsigned wraparound; with the fixed start
        // value the text is the same on every run. The first step gives 1103527590, whose upper
        // half 16838 modulo 14 is 10, so the text starts with the newline entry.
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 14];
        s += (seed & 0x800) ? ' ' : ',';
        // Four zero bits turn up in about one round of sixteen. The byte added then can have any
        // value, so the result is not guaranteed to be valid UTF-8 and must be treated as bytes.
        if ((seed & 0xF000) == 0)
            s += char(seed >> 24);
    }
    // The last round can overshoot, so the text is cut to the exact size, possibly in the middle
    // of a word or a multi-byte character.
    s.resize(size);
    return s;
}

// Best of `reps` runs, in seconds.
double Best(int reps, const std::function<void()>& fn)
{
    double best = 1e30;
    for (int i = 0; i < reps; i++) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best)
            best = s;
    }
    return best;
}

// Writes the script next to the input, runs it on both files and reads back one "name rate" line
// per codec. The rates are MB of uncompressed data per second, also for inflate and b64dec, to
// match our rows. If the pipe cannot be opened the map stays empty, and Row prints n/a for each
// key it does not find.
std::map<std::string, double> RunPython(const std::string& inputPath, const std::string& packedPath)
{
    std::string script = R"PY(
import sys, time, hashlib, zlib, gzip, base64
data = open(sys.argv[1], 'rb').read()
packed = open(sys.argv[2], 'rb').read()
def best(f, reps=5):
    b = 1e30
    for _ in range(reps):
        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)
    return b
mb = len(data) / 1e6
enc = base64.b64encode(data)
res = {
  'sha1': best(lambda: hashlib.sha1(data).digest()),
  'sha256': best(lambda: hashlib.sha256(data).digest()),
  'gzip6': best(lambda: gzip.compress(data, 6, mtime=0)),
  'zlib6': best(lambda: zlib.compress(data, 6)),
  'zlib1': best(lambda: zlib.compress(data, 1)),
  'inflate': best(lambda: zlib.decompress(packed)),
  'b64enc': best(lambda: base64.b64encode(data)),
  'b64dec': best(lambda: base64.b64decode(enc)),
}
for k, v in res.items():
    print(k, mb / v)
)PY";
    std::string scriptPath = inputPath + ".py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python is started.
    std::ofstream(scriptPath) << script;
    std::string cmd = std::string(ZT_PYTHON) + " " + scriptPath + " " + inputPath + " " + packedPath;
    std::map<std::string, double> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char name[64];
    double v;
    // The width 63 leaves room for the terminator in name. The loop ends at the end of the output
    // or at the first text that is not a name and a number.
    while (fscanf(p, "%63s %lf", name, &v) == 2)
        out[name] = v;
    // Waits for Python to exit, so the script is deleted only when nothing runs it any more.
    pclose(p);
    unlink(scriptPath.c_str());
    return out;
}

// The ratio is our rate over Python's, so above 1 means ours is faster: 500 against 400 MB/s
// prints 1.25.
void Row(const char* what, double ours, const std::map<std::string, double>& py, const char* key)
{
    auto it = py.find(key);
    if (it != py.end())
        printf("%-34s %10.1f MB/s   python %10.1f MB/s   ratio %5.2f\n", what, ours, it->second, ours / it->second);
    else
        printf("%-34s %10.1f MB/s   python         n/a\n", what, ours);
}

void BenchLog()
{
    const int kLines = 200000;
    // Every line to the file waits for its sync to the device: fewer of them.
    const int kFileLines = 500;
    // Runs setup outside the timing, takes the best of three passes and converts to nanoseconds
    // per call: 0.002 s for 200,000 lines is 10 ns. Closing the targets at the end keeps one case
    // from logging into the next one's target.
    auto perCall = [&](const std::function<void()>& setup, int lines) {
        setup();
        double s = Best(3, [&] {
            for (int i = 0; i < lines; i++)
                xLog(LOG_INFO, "Sync: note %d saved in document [%s] (%d bytes)\n", i, "Projects.ztdb", i * 3);
        });
        xLog_CloseAllTargets();
        return s / lines * 1e9;
    };
    // Measured with an empty setup and before the cases that add a target, so that it shows the
    // cost of a call that writes nowhere.
    double none = perCall([] {}, kLines);
    double ring = perCall(
        [] {
            g_objCrashLog = new CircularBuffer(100000);
            xLog_AddTarget(LOG_TARGET_BUFFER, LOG_TRACE, nullptr);
        },
        kLines);
    char tmpl[] = "/tmp/zt_bench_log_XXXXXX";
    // mkstemp creates the file under a unique name. Only the name is needed, since the log target
    // is given the path, so the descriptor is closed at once.
    int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    // The three passes go to the same file, which ends up with 1,500 lines.
    double file = perCall([&] { xLog_AddTarget(LOG_TARGET_FILE, LOG_TRACE, tmpl); }, kFileLines);
    unlink(tmpl);
    printf("%-34s %10.1f ns/call\n", "xLog, no target takes the level", none);
    printf("%-34s %10.1f ns/call\n", "xLog to the ring", ring);
    printf("%-34s %10.1f ns/call (one write(2) and one sync per line)\n", "xLog to the log file", file);
}

}  // namespace

int main()
{
    // A decimal size, so mb below is exactly 32.
    const size_t kSize = 32 * 1000 * 1000;
    std::string data = MakeInput(kSize);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    double mb = kSize / 1e6;

    StrCompressor c;
    std::string packed;
    // This one packed copy is used three times: for the ratio in the first output line, as the
    // input of our decompress row and as the input of Python's inflate, so both sides unpack the
    // same bytes.
    c.compress(data, packed, 6, StrCompressor::TYPE_ZLIB);
    char inPath[] = "/tmp/zt_bench_in_XXXXXX";
    char packedPath[] = "/tmp/zt_bench_z_XXXXXX";
    int fd1 = mkstemp(inPath), fd2 = mkstemp(packedPath);
    if (fd1 < 0 || fd2 < 0)
        return 1;
    close(fd1);
    close(fd2);
    std::ofstream(inPath, std::ios::binary) << data;
    std::ofstream(packedPath, std::ios::binary) << packed;
    // Python finishes all its measurements here, before ours start, so the two never compete for
    // the processor.
    std::map<std::string, double> py = RunPython(inPath, packedPath);
    unlink(inPath);
    unlink(packedPath);

    printf("input: %zu bytes of note-like text (zlib level 6: %.1f%%)\n", kSize, 100.0 * packed.size() / kSize);
    Row("SHA-1 (CSHA1, own code)",
        mb / Best(5,
                  [&] {
                      CSHA1 s;
                      s.Update(bytes, kSize);
                      s.Final();
                  }),
        py, "sha1");
    Row("SHA-256 (CSha256, own code)",
        mb / Best(5,
                  [&] {
                      CSha256 s;
                      s.Update(bytes, kSize);
                      unsigned char d[32];
                      s.Final(d);
                  }),
        py, "sha256");
    Row("compress gzip level 6",
        mb / Best(3,
                  [&] {
                      std::string out;
                      c.compress(data, out, 6, StrCompressor::TYPE_GZIP);
                  }),
        py, "gzip6");
    Row("compress zlib level 6",
        mb / Best(3,
                  [&] {
                      std::string out;
                      c.compress(data, out, 6, StrCompressor::TYPE_ZLIB);
                  }),
        py, "zlib6");
    Row("compress zlib level 1",
        mb / Best(3,
                  [&] {
                      std::string out;
                      c.compress(data, out, 1, StrCompressor::TYPE_ZLIB);
                  }),
        py, "zlib1");
    Row("decompress zlib (MB of output)",
        mb / Best(5,
                  [&] {
                      std::string out;
                      c.decompress(packed, out, StrCompressor::TYPE_ZLIB);
                  }),
        py, "inflate");
    // Lives outside the lambda because the decode row reads what the encode row leaves in it, so
    // these two rows must stay in this order. Python decodes the output of its own encoder
    // instead, which has no line breaks.
    std::string enc;
    Row("b64encode (padded, 72-col lines)", mb / Best(5, [&] { b64encode(bytes, kSize, enc, true); }), py, "b64enc");
    Row("b64decode (MB of output)",
        mb / Best(5,
                  [&] {
                      std::string out;
                      b64decode(enc.data(), enc.size(), out);
                  }),
        py, "b64dec");
    BenchLog();
    return 0;
}
