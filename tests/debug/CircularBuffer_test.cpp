/*
 * Checks a fixed-size ring of log bytes from three sides: what it keeps when text overruns it,
 * what reaches a dump file, and what threads see while they add, read and clear at once. Expected
 * text is built beside the ring with Pattern and compared with what Contents reads back. Shared
 * adds need an order of calls: a ThreadGatePass on CircularBuffer::Writers() comes first, then
 * AddShared, and the pass is left before falling back to Add or opening a dump file.
 */
#include "debug/CircularBuffer.h"
#include "support/FaultEnv.h"
#include "support/ScreenCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Contents(const CircularBuffer& ring)
{
    // Starts non-empty so that a GetLogString that leaves its argument untouched for an empty ring
    // fails the comparison with "".
    std::string s = "stale";
    ring.GetLogString(s);
    return s;
}

// Gives repeatable text that differs by seed. The step of 7 shares no factor with 26, so
// neighbours differ and a misplaced byte shows: Pattern(3, 0) is "aho".
std::string Pattern(size_t n, int seed)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += char('a' + (i * 7 + seed) % 26);
    return s;
}

}  // namespace

TEST(CircularBuffer, NewAndClearedRingsAreEmptyAndDumpEmptyFiles)
{
    TempDir dir;
    CircularBuffer ring(100);
    EXPECT_EQ(Contents(ring), "");
    ring.Dump(dir.File("empty.log").c_str());
    EXPECT_TRUE(TempDir::Exists(dir.File("empty.log")));
    EXPECT_EQ(TempDir::ReadFile(dir.File("empty.log")), "");
    // A length of -1 makes the ring measure the text itself.
    ring.Add("hello", -1);
    EXPECT_EQ(Contents(ring), "hello");
    ring.Clear();
    EXPECT_EQ(Contents(ring), "");
}

TEST(CircularBuffer, KeepsExactlyTheNewestSizeMinusOneBytes)
{
    TempDir dir;
    CircularBuffer ring(100000);
    std::string all;
    // Adds over 250000 bytes, so a ring of 100000 is overrun more than twice; the varying line
    // lengths keep the wrap from falling at a fixed place in a line.
    for (int i = 0; all.size() <= 250000; i++) {
        std::string line = "line " + std::to_string(i) + " " + Pattern(i % 300, i) + "\r\n";
        ring.Add(line.c_str(), (int)line.size());
        all += line;
    }
    std::string newest = all.substr(all.size() - 99999);
    EXPECT_EQ(Contents(ring), newest);
    ring.Dump(dir.File("ring.log").c_str());
    EXPECT_EQ(TempDir::ReadFile(dir.File("ring.log")), newest);
}

TEST(CircularBuffer, MatchesAModelForRandomWrites)
{
    // Small ring, writes of every size up to the ring's size and beyond.
    for (int size : {2, 3, 7, 64}) {
        CircularBuffer ring(size);
        std::deque<char> model;
        unsigned seed = 42;
        for (int step = 0; step < 2000; step++) {
            // The fixed start value makes a failing step repeatable, and unsigned overflow wraps
            // by definition. The length is taken from the upper bits, since the low bits of such a
            // generator repeat quickly.
            seed = seed * 1103515245u + 12345u;
            // Gives lengths from 0 to size + 2, so for size 7 the empty text, the exact fit of 6
            // and the overlong 8 and 9 can all come up.
            int len = int(seed >> 16) % (size + 3);
            std::string text = Pattern(len, step);
            ring.Add(text.c_str(), len);
            // Only the first `size` bytes of a text are taken.
            for (int i = 0; i < len && i < size; i++)
                model.push_back(text[i]);
            // With size 3 and the text "abcde", the model first takes "abc" and then drops the
            // front, leaving "bc" and not "de".
            while ((int)model.size() > size - 1)
                model.pop_front();
            ASSERT_EQ(Contents(ring), std::string(model.begin(), model.end())) << size << " " << step;
        }
    }
}

TEST(CircularBuffer, WriteEndingAtLastIndexDumpsOnePartQuietly)
{
    TempDir dir;
    CircularBuffer ring(10);
    ring.Add("abcdefghi", 9);  // start 0, end 9
    ring.Add("j", 1);          // end wraps to 0, start moves to 1
    EXPECT_EQ(Contents(ring), "bcdefghij");
    // The text now lies in one run at indexes 1 to 9 and the part from index 0 is empty. The
    // capture proves that this empty part isn't reported as a failed write.
    ScreenCapture screen;
    ring.Dump(dir.File("d.log").c_str());
    EXPECT_EQ(screen.Text(), "");
    EXPECT_EQ(TempDir::ReadFile(dir.File("d.log")), "bcdefghij");
    // k and l land at indexes 0 and 1, and start moves to 3. The dump must write indexes 3 to 9
    // first and then 0 to 1.
    ring.Add("kl", 2);  // wrapped: two parts
    ring.Dump(dir.File("d2.log").c_str());
    EXPECT_EQ(TempDir::ReadFile(dir.File("d2.log")), "defghijkl");
}

TEST(CircularBuffer, AfterDumpOpenLinesGoToTheFile)
{
    TempDir dir;
    CircularBuffer ring(50);
    ring.Add("kept", 4);
    ASSERT_TRUE(ring.DumpOpen(dir.File("live.log").c_str()));
    ring.Add("one\n", -1);
    ring.Add("two\n", 4);
    EXPECT_EQ(TempDir::ReadFile(dir.File("live.log")), "one\ntwo\n");  // flushed per line
    EXPECT_EQ(Contents(ring), "kept");
    // A new dump file replaces the old one.
    ASSERT_TRUE(ring.DumpOpen(dir.File("live2.log").c_str()));
    ring.Add("three\n", -1);
    EXPECT_EQ(TempDir::ReadFile(dir.File("live2.log")), "three\n");
    // The failed open also ends the redirection to live2.log: the next add goes to the ring again.
    EXPECT_FALSE(ring.DumpOpen(dir.File("missing/x.log").c_str()));
    ring.Add("back", 4);
    EXPECT_EQ(Contents(ring), "keptback");
}

TEST(CircularBuffer, DumpWriteFailureIsPrintedNotLogged)
{
    TempDir dir;
    CircularBuffer ring(100);
    ring.Add("0123456789", 10);
    FaultEnv faults;
    zt::ScopedDefaultEnv scoped(&faults);
    faults.FailNth(FaultEnv::Op::kWrite, 1);
    std::string text;
    {
        // The capture ends with this block, before the check, so a failure report from the test
        // isn't swallowed by it.
        ScreenCapture screen;
        ring.Dump(dir.File("fail.log").c_str());
        text = screen.Text();
    }
    EXPECT_EQ(text, "Error dumping 10 circular buffer bytes (written=-1)\n");
}

TEST(CircularBuffer, ReadersAndWritersRunConcurrently)
{
    CircularBuffer ring(1000);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::string s;
        while (!stop) {
            ring.GetLogString(s);
            // Every line is whole apart from the oldest, which may be cut.
            size_t first = s.find('\n');
            // Starts at the first newline to skip a cut oldest line. The distance between two
            // newlines is 11: ten characters and the newline itself.
            for (size_t p = first; p != std::string::npos && p + 1 < s.size();) {
                size_t q = s.find('\n', p + 1);
                if (q == std::string::npos)
                    break;
                ASSERT_EQ(q - p, 11u) << s.substr(p, q - p);
                p = q;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++)
        writers.emplace_back([&ring, t] {
            for (int i = 0; i < 5000; i++)
                ring.Add(t % 2 ? "0123456789\n" : "abcdefghij\n", 11);
        });
    for (std::thread& w : writers)
        w.join();
    // Set after the writers are joined, so the reader keeps running for as long as they add.
    stop = true;
    reader.join();
}

TEST(CircularBuffer, SharedAddsStayWholeAndInOrderBesideLockedAddsReadersAndClears)
{
    // Lines of 12 bytes go in without the lock; every 50th text is too long
    // for that and takes the lock, as do the reader and the clearer.
    CircularBuffer ring(64 * 1024);
    ASSERT_GE(ring.GetSharedLimit(), 12);
    // Is 11 bytes over the shared limit, newline included, which forces the locked path.
    const std::string longLine = std::string((size_t)ring.GetSharedLimit() + 10, 'L') + "\n";
    const int kThreads = 8, kLines = 20000;
    std::atomic<bool> stop{false};
    std::atomic<int> turnedAway{0};
    auto checkWhole = [&](const std::string& s) {
        // Each line but the oldest (which may be cut) is "tN nnnnnnnn\n" or the long one.
        size_t p = s.find('\n');
        while (p != std::string::npos && p + 1 < s.size()) {
            size_t q = s.find('\n', p + 1);
            ASSERT_NE(q, std::string::npos) << "unterminated line at the end";
            std::string l = s.substr(p + 1, q - p);
            ASSERT_TRUE(l == longLine || (l.size() == 12 && l[0] == 't')) << "[" << l << "]";
            p = q;
        }
    };
    std::thread reader([&] {
        std::string s;
        for (int round = 0; !stop; round++) {
            ring.GetLogString(s);
            checkWhole(s);
            // Clears on rounds 49, 99 and so on, leaving the ring time to fill in between.
            if (round % 50 == 49)
                ring.Clear();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++)
        writers.emplace_back([&, t] {
            char line[16];
            for (int i = 0; i < kLines; i++) {
                if (i % 50 == 0) {
                    ring.Add(longLine.c_str(), (int)longLine.size());
                    continue;
                }
                // Comes to exactly 12 bytes as long as t is a single digit: "t", the digit, a
                // space, eight digits and the newline. More than ten threads would break the
                // length passed below.
                snprintf(line, sizeof(line), "t%d %08d\n", t, i);
                zt::ThreadGatePass pass(CircularBuffer::Writers());
                if (!pass || !ring.AddShared(line, 12)) {
                    // Leave first, then Add: a thread that kept its pass while calling something
                    // that waits for the shared writers would wait for itself.
                    pass.Leave();
                    turnedAway++;
                    ring.Add(line, 12);
                }
            }
        });
    for (std::thread& w : writers)
        w.join();
    stop = true;
    reader.join();

    // Once nobody clears it, the ring keeps every line of the last round of
    // adds, each thread's in its own order.
    ring.Clear();
    std::vector<std::thread> last;
    for (int t = 0; t < kThreads; t++)
        last.emplace_back([&ring, t] {
            char line[16];
            for (int i = 0; i < 500; i++) {
                snprintf(line, sizeof(line), "t%d %08d\n", t, i);
                zt::ThreadGatePass pass(CircularBuffer::Writers());
                ASSERT_TRUE(pass && ring.AddShared(line, 12));
            }
        });
    for (std::thread& w : last)
        w.join();
    std::string s;
    ring.GetLogString(s);
    // 8 threads times 500 lines times 12 bytes is 48000, which fits in the ring, so a smaller size
    // means lost lines.
    ASSERT_EQ(s.size(), size_t(kThreads * 500 * 12));
    std::vector<int> next(kThreads, 0);
    for (size_t p = 0; p < s.size(); p += 12) {
        int t = s[p + 1] - '0';
        // The number starts at offset 3, after "t", the digit and the space; atoi stops at the
        // newline. Threads may interleave, but each one's numbers must count up without a gap.
        ASSERT_EQ(atoi(s.c_str() + p + 3), next[t]) << "thread " << t;
        next[t]++;
    }
}

TEST(CircularBuffer, SharedAddsAreTurnedAwayWhileADumpFileIsOpen)
{
    TempDir dir;
    CircularBuffer ring(64 * 1024);
    zt::ThreadGatePass pass(CircularBuffer::Writers());
    ASSERT_TRUE(pass);
    EXPECT_TRUE(ring.AddShared("kept\n", -1));
    EXPECT_FALSE(ring.AddShared(std::string((size_t)ring.GetSharedLimit() + 1, 'x').c_str(), -1));
    pass.Leave();
    ASSERT_TRUE(ring.DumpOpen(dir.File("live.log").c_str()));
    zt::ThreadGatePass again(CircularBuffer::Writers());
    // While a dump file is open, lines belong in the file, so the shared path refuses and the
    // caller has to use Add.
    EXPECT_FALSE(ring.AddShared("late\n", -1));
    again.Leave();
    ring.Add("late\n", -1);
    EXPECT_EQ(TempDir::ReadFile(dir.File("live.log")), "late\n");
    EXPECT_EQ(Contents(ring), "kept\n");
}
