#include "debug/CircularBuffer.h"
#include "support/FaultEnv.h"
#include "support/ScreenCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

namespace {

std::string Contents(const CircularBuffer& ring)
{
    std::string s = "stale";
    ring.GetLogString(s);
    return s;
}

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
            seed = seed * 1103515245u + 12345u;
            int len = int(seed >> 16) % (size + 3);
            std::string text = Pattern(len, step);
            ring.Add(text.c_str(), len);
            // Only the first `size` bytes of a text are taken.
            for (int i = 0; i < len && i < size; i++)
                model.push_back(text[i]);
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
    ScreenCapture screen;
    ring.Dump(dir.File("d.log").c_str());
    EXPECT_EQ(screen.Text(), "");
    EXPECT_EQ(TempDir::ReadFile(dir.File("d.log")), "bcdefghij");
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
    stop = true;
    reader.join();
}
