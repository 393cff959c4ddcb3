#include "File64.h"
#include "debug/CircularBuffer.h"
#include "logger.h"
#include "platform/Env.h"
#include "support/ChildProcess.h"
#include "support/FaultEnv.h"
#include "support/ScreenCapture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// 2024-01-02 03:04:05.678 UTC.
const int64_t kNow = 1704164645LL * 1000000 + 678000;

// A fixed clock that counts how often it is read (a formatted line reads it).
class ClockEnv : public zt::EnvWrapper
{
public:
    ClockEnv() : zt::EnvWrapper(zt::Env::Posix()) {}
    int64_t NowMicros() override
    {
        m_nReads++;
        return m_nNow;
    }
    std::atomic<int64_t> m_nNow{kNow};
    std::atomic<int> m_nReads{0};
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

// `threads` threads log `count` lines "t<thread> n<i> <payload>" each, all
// starting at once; every fifth line is an error, the others at `level`.
// `afterEach` runs on the logging thread after each call.
void LogFromThreads(int threads, int count, LogLevel level, const char* payload,
                    const std::function<void()>& afterEach = {})
{
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; t++) {
        writers.emplace_back([=, &ready] {
            ready++;
            while (ready < threads) {
            }
            for (int i = 0; i < count; i++) {
                xLog(i % 5 == 0 ? (LogLevel)LOG_ERROR : level, "t%d n%d %s\n", t, i, payload);
                if (afterEach)
                    afterEach();
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
}

// Every line of LogFromThreads is there, whole, with "Error: " where it
// belongs and each thread's in its order. `line` matches a line with the
// error prefix, thread and number as groups 1 to 3.
void ExpectEveryThreadsLines(const std::vector<std::string>& lines, const std::regex& line, int threads, int count)
{
    std::vector<int> next(threads, 0);
    ASSERT_EQ(lines.size(), size_t(threads * count));
    for (const std::string& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << "[" << l << "]";
        int t = std::stoi(m[2]), i = std::stoi(m[3]);
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        EXPECT_EQ(m[1].matched, i % 5 == 0);
        next[t]++;
    }
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(next[t], count);
}

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        m_pScoped.reset(new zt::ScopedDefaultEnv(&m_clock));
    }

    void TearDown() override
    {
        xLog_CloseAllTargets();
        m_pScoped.reset();
    }

    static void StartRing(LogLevel level, int size = 100000)
    {
        {
            // As the logger removes its ring: lines may be going into the old one.
            std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
            CircularBuffer* old = g_objCrashLog.exchange(new CircularBuffer(size));
            CircularBuffer::Writers().WaitEmpty();
            delete old;
        }
        xLog_AddTarget(LOG_TARGET_BUFFER, level, nullptr);
    }

    static std::string Ring()
    {
        std::string s;
        xLog_GetBufferString(s);
        return s;
    }

    ClockEnv m_clock;
    std::unique_ptr<zt::ScopedDefaultEnv> m_pScoped;
    TempDir m_dir;
};

}  // namespace

TEST_F(LoggerTest, LinePrefixIsLocalTimeAndErrorOnlyBelowLevel3)
{
    StartRing(LOG_TRACE);
    xLog(LOG_ERROR, "boom %d\n", 1);
    xLog(LOG_WARNING, "warn\n");
    xLog(LOG_TRACE, "trace\n");
    EXPECT_EQ(Ring(), "03:04:05.678 Error: boom 1\r\n03:04:05.678 warn\r\n03:04:05.678 trace\r\n");
}

TEST_F(LoggerTest, PrefixFollowsTheLocalZone)
{
    setenv("TZ", "CET-1", 1);
    tzset();
    char buf[40];
    EXPECT_EQ(xLog_AddTimestamp(buf), 13);
    EXPECT_STREQ(buf, "04:04:05.678 ");
    EXPECT_EQ(xLog_AddDateTimeMsec(buf), 23);
    EXPECT_STREQ(buf, "2024.01.02 04:04:05.678");
}

struct EndCase {
    const char* message;
    const char* line;  // after the 13-character time
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << Lines(c.message).size() << " line(s)";
}

class LoggerLineEnd : public LoggerTest, public ::testing::WithParamInterface<EndCase>
{};

TEST_P(LoggerLineEnd, OnlyTheFinalLineFeedBecomesCrLf)
{
    StartRing(LOG_TRACE);
    xLog(LOG_INFO, "%s", GetParam().message);
    std::string ring = Ring();
    ASSERT_GE(ring.size(), 13u);
    EXPECT_EQ(ring.substr(13), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerLineEnd,
                         ::testing::Values(EndCase{"abc\n", "abc\r\n"}, EndCase{"a\nb", "a\nb"},
                                           EndCase{"x\r\n", "x\r\r\n"}, EndCase{"a\nb\n", "a\nb\r\n"}, EndCase{"", ""},
                                           EndCase{"\n", "\r\n"}));

TEST_F(LoggerTest, MessageIsCutSoTheLineStaysBelowTheBuffer)
{
    StartRing(LOG_TRACE);
    std::string big(20000, 'x');
    xLog(LOG_INFO, "%s\n", big.c_str());
    std::string ring = Ring();
    EXPECT_EQ(ring.size(), 10022u);  // 13 + 10009, no line end: the LF was cut off
    EXPECT_EQ(ring.back(), 'x');

    StartRing(LOG_TRACE);
    xLog(LOG_ERROR, "%s\n", big.c_str());
    EXPECT_EQ(Ring().size(), 10022u);  // 20 + 10002

    // The longest message that keeps its line end: 10008 bytes and a LF.
    StartRing(LOG_TRACE);
    xLog(LOG_INFO, "%s\n", big.substr(0, 10008).c_str());
    ring = Ring();
    EXPECT_EQ(ring.size(), 10023u);
    EXPECT_EQ(ring.substr(ring.size() - 2), "\r\n");
}

TEST_F(LoggerTest, FormatMsgStringHasNoErrorAndCutsAt10008)
{
    std::string s = xLog_FormatMsg("%s", std::string(20000, 'y').c_str());
    EXPECT_EQ(s.size(), 13u + 10008u);
    EXPECT_EQ(xLog_FormatMsg("hi %d\n", 5), "03:04:05.678 hi 5\r\n");
    EXPECT_FALSE(xLog_AnyTarget());
}

TEST_F(LoggerTest, FormatMsgBufferFormRespectsSmallBuffers)
{
    char buf[32];
    auto format = [&](int len, const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        int n = xLog_FormatMsg(LOG_INFO, buf, len, fmt, args);
        va_end(args);
        return n;
    };
    EXPECT_EQ(format(32, "%s", "abcdefghijklmnopqrstuvwxyz"), 30);  // 13 + 17, room for CR and NUL kept
    EXPECT_EQ(std::string(buf), "03:04:05.678 abcdefghijklmnopq");
    EXPECT_EQ(format(10, "%s", "abc"), 9);
    EXPECT_EQ(std::string(buf), "03:04:05.");
    EXPECT_EQ(format(1, "%s", "abc"), 0);
    EXPECT_EQ(format(0, "%s", "abc"), 0);
}

TEST_F(LoggerTest, RoutesByLevelAndFormatsNothingNobodyTakes)
{
    std::string path = m_dir.File("route.log");
    xLog_AddTarget(LOG_TARGET_FILE, LOG_WARNING, path.c_str());
    StartRing(LOG_DEBUG);
    ScreenCapture screen;
    xLog_AddTarget(LOG_TARGET_SCREEN, LOG_INFO, nullptr);
    xLog(LOG_INFO, "info\n");
    EXPECT_EQ(Ring(), "03:04:05.678 info\r\n");
    EXPECT_EQ(screen.Text(), "03:04:05.678 info\r\n");  // already flushed
    EXPECT_EQ(TempDir::ReadFile(path), "");
    int reads = m_clock.m_nReads;
    xLog(LOG_TRACE, "nobody %s\n", "wants this");
    EXPECT_EQ(m_clock.m_nReads, reads);
    xLog(LOG_WARNING, "all\n");
    // Written to the kernel at once, before any close.
    EXPECT_EQ(TempDir::ReadFile(path), "03:04:05.678 all\r\n");
    EXPECT_EQ(screen.Text(), "03:04:05.678 info\r\n03:04:05.678 all\r\n");
}

TEST_F(LoggerTest, FileTargetStartsEmptyAndAnnouncesItselfElsewhere)
{
    std::string path = m_dir.File("server.log");
    ASSERT_TRUE(TempDir::WriteFile(path, "old content\n"));
    StartRing(LOG_TRACE);
    xLog_AddTarget(LOG_TARGET_FILE, LOG_TRACE, path.c_str());
    EXPECT_TRUE(xLog_HasTarget(LOG_TARGET_FILE));
    EXPECT_THAT(Ring(), HasSubstr("Added log file target:" + path + "\r\n"));
    EXPECT_EQ(TempDir::ReadFile(path), "");
    xLog(LOG_INFO, "first\n");
    EXPECT_EQ(TempDir::ReadFile(path), "03:04:05.678 first\r\n");
    EXPECT_EQ(TempDir::Mode(path), 0600);
}

TEST_F(LoggerTest, FileInUseFallsBackToNumberedNames)
{
    std::string path = m_dir.File("busy.log");
    StartRing(LOG_TRACE);
    // Another instance holds the log file (a handle with its exclusive lock).
    std::vector<std::unique_ptr<File64>> holders;
    auto hold = [&](const std::string& name) {
        holders.emplace_back(new File64);
        ASSERT_TRUE(holders.back()->Open(name, F64_WRITE | F64_SHARE_READ | F64_CREATE));
        ASSERT_TRUE(holders.back()->Lock(true));
    };
    hold(path);
    hold(path + "1");
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
    EXPECT_THAT(Ring(), HasSubstr("Added log file target:" + path + "2\r\n"));
    xLog(LOG_INFO, "to two\n");
    EXPECT_EQ(TempDir::ReadFile(path + "2"), "03:04:05.678 to two\r\n");
    EXPECT_EQ(TempDir::ReadFile(path), "");  // the holder's file was not deleted or written

    xLog_CloseTarget(LOG_TARGET_FILE);
    for (int i = 2; i <= 9; i++)
        hold(path + char('0' + i));
    StartRing(LOG_TRACE);
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
    EXPECT_FALSE(xLog_HasTarget(LOG_TARGET_FILE));
    EXPECT_THAT(Ring(), HasSubstr("Error: Failed to open log file target:" + path + "\r\n"));
}

namespace {

// Another instance of a program, holding its log file until Stop().
class HelperInstance
{
public:
    explicit HelperInstance(const std::string& logPath)
    {
        ChildOptions options;
        options.stderrTo = ChildOptions::Stderr::kInherit;
        m_objChild.Start({TestHelperPath("logger_helper"), logPath}, options);
    }
    ~HelperInstance() { Stop(); }

    // Waits for the helper's "ready"; false when it ended instead.
    bool WaitReady() { return m_objChild.WaitForOutput("ready", 60000); }

    // Closes its stdin and returns its wait status.
    int Stop()
    {
        if (!m_objChild.IsRunning())
            return m_objChild.WaitStatus();
        m_objChild.CloseInput();
        m_objChild.Wait(60000);
        return m_objChild.WaitStatus();
    }

private:
    ChildProcess m_objChild;
};

}  // namespace

TEST_F(LoggerTest, SecondInstanceLogsToTheNextNumberedName)
{
    std::string path = m_dir.File("server.log");
    HelperInstance first(path);
    ASSERT_TRUE(first.WaitReady());
    StartRing(LOG_TRACE);
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
    EXPECT_THAT(Ring(), HasSubstr("Added log file target:" + path + "1\r\n"));
    xLog(LOG_INFO, "second instance\n");
    EXPECT_THAT(TempDir::ReadFile(path), HasSubstr("helper holds the log"));
    EXPECT_THAT(TempDir::ReadFile(path + "1"), HasSubstr("second instance"));
    EXPECT_EQ(first.Stop(), 0);
    // Once the first instance is gone its name is free again (and emptied).
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
    EXPECT_THAT(Ring(), HasSubstr("Added log file target:" + path + "\r\n"));
    EXPECT_THAT(TempDir::ReadFile(path), Not(HasSubstr("helper")));
}

TEST_F(LoggerTest, AddingTheFileTargetAgainClosesTheOldFile)
{
    std::string a = m_dir.File("a.log"), b = m_dir.File("b.log");
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, a.c_str());
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, b.c_str());
    File64 other;
    ASSERT_TRUE(other.Open(a, F64_WRITE | F64_SHARE_READ | F64_OPEN_EXISTING));
    EXPECT_TRUE(other.Lock(true));  // a.log is no longer held
    xLog(LOG_INFO, "to b\n");
    EXPECT_THAT(TempDir::ReadFile(b), HasSubstr("03:04:05.678 to b\r\n"));
    EXPECT_EQ(TempDir::ReadFile(a), "");
}

TEST_F(LoggerTest, FileTargetAtLevelZeroStaysOpenAndLocked)
{
    std::string path = m_dir.File("zero.log");
    xLog_AddTarget(LOG_TARGET_FILE, 0, path.c_str());
    EXPECT_FALSE(xLog_HasTarget(LOG_TARGET_FILE));
    File64 other;
    EXPECT_FALSE(other.Open(path, F64_WRITE | F64_SHARE_READ | F64_OPEN_EXISTING) && other.Lock(true));
}

TEST_F(LoggerTest, WriteErrorOfTheLogFileIsReportedToTheOtherTargetsOnce)
{
    std::string path = m_dir.File("full.log");
    StartRing(LOG_TRACE);
    xLog_AddTarget(LOG_TARGET_FILE, LOG_TRACE, path.c_str());
    FaultEnv faults;
    zt::ScopedDefaultEnv scoped(&faults);
    faults.SetDiskSpace(0);
    xLog(LOG_INFO, "lost line\n");
    std::string ring = Ring();
    EXPECT_THAT(ring, HasSubstr("lost line\r\n"));
    EXPECT_THAT(ring, HasSubstr("Error: Error "));
    EXPECT_THAT(ring, HasSubstr("writing to file handle"));
    EXPECT_THAT(TempDir::ReadFile(path), Not(HasSubstr("lost line")));
}

namespace {

// Where the calling thread's last write to a file ended (a line is written
// by the thread that logs it).
thread_local int64_t t_nWriteEnd = -1;

class WriteEndEnv : public FaultEnv
{
public:
    int64_t WriteFile(zt::FileHandle h, const void* data, uint64_t n, int& error) override
    {
        int64_t put = FaultEnv::WriteFile(h, data, n, error);
        if (put > 0) {
            int seekError = 0;
            t_nWriteEnd = SeekFile(h, 0, zt::SeekFrom::kCurrent, seekError);
        }
        return put;
    }
};

// The message parts (after the time) of the lines of a file.
std::vector<std::string> Messages(const std::string& text)
{
    std::vector<std::string> messages;
    for (const std::string& l : Lines(text))
        messages.push_back(l.size() >= 13 ? l.substr(13) : l);
    return messages;
}

size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

}  // namespace

TEST_F(LoggerTest, EveryFileLineIsOnTheDeviceWhenTheCallReturns)
{
    WriteEndEnv env;
    zt::ScopedDefaultEnv scoped(&env);
    const std::string path = m_dir.File("durable.log");
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
    // One call at a time: each asks for one sync, which covers its line.
    for (int i = 0; i < 5; i++) {
        const int syncs = env.Count(FaultEnv::Op::kSync);
        xLog(LOG_INFO, "line %d\n", i);
        EXPECT_EQ(env.Count(FaultEnv::Op::kSync), syncs + 1);
        EXPECT_EQ(env.SyncedSize(path), t_nWriteEnd);
        EXPECT_EQ(env.SyncedSize(path), int64_t(TempDir::ReadFile(path).size()));
    }

    // Many threads at once: no call returns before a sync covered its line.
    const std::string shared = m_dir.File("shared.log");
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, shared.c_str());
    const int kThreads = 8, kLines = 150;
    std::atomic<int> uncovered{0};
    LogFromThreads(kThreads, kLines, LOG_INFO, "payload", [&] {
        if (env.SyncedSize(shared) < t_nWriteEnd)
            uncovered++;
    });
    EXPECT_EQ(uncovered, 0);
    EXPECT_EQ(env.SyncedSize(shared), int64_t(TempDir::ReadFile(shared).size()));
    std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} (Error: )?t(\d) n(\d+) payload\r)");
    ExpectEveryThreadsLines(Lines(TempDir::ReadFile(shared)), line, kThreads, kLines);
}

TEST_F(LoggerTest, LinesLoggedWhileASyncRunsShareTheNextOne)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scoped(&env);
    const std::string path = m_dir.File("group.log");
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
    const int syncs = env.Count(FaultEnv::Op::kSync), writes = env.Count(FaultEnv::Op::kWrite);
    const int kOthers = 7;
    env.HoldSyncs();
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        xLog(LOG_INFO, "first\n");
        returned++;
    });
    EXPECT_TRUE(env.WaitForHeldSyncs(1, 60000));
    for (int t = 0; t < kOthers; t++) {
        threads.emplace_back([&, t] {
            xLog(LOG_INFO, "other %d\n", t);
            returned++;
        });
    }
    // Every line is in the file while the first sync is held; the calls
    // wait for a sync that covers them, and none began one of its own.
    EXPECT_TRUE(env.WaitForCount(FaultEnv::Op::kWrite, writes + 1 + kOthers, 60000));
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(env.Count(FaultEnv::Op::kSync), syncs + 1);
    env.ReleaseSyncs();
    for (std::thread& t : threads)
        t.join();
    // The held sync covered the first line; one more covered the other seven.
    EXPECT_EQ(env.Count(FaultEnv::Op::kSync), syncs + 2);
    const std::string text = TempDir::ReadFile(path);
    EXPECT_EQ(env.SyncedSize(path), int64_t(text.size()));
    std::vector<std::string> messages = Messages(text);
    ASSERT_EQ(messages.size(), size_t(1 + kOthers));
    EXPECT_EQ(messages[0], "first\r");
    std::sort(messages.begin() + 1, messages.end());
    for (int t = 0; t < kOthers; t++)
        EXPECT_EQ(messages[size_t(1 + t)], "other " + std::to_string(t) + "\r");
}

TEST_F(LoggerTest, AFailedSyncKeepsTheLinesAndIsReportedOnceElsewhere)
{
    FaultEnv env;
    zt::ScopedDefaultEnv scoped(&env);
    const std::string path = m_dir.File("failing.log");
    StartRing(LOG_TRACE);
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
    const int syncs = env.Count(FaultEnv::Op::kSync);
    env.FailNth(FaultEnv::Op::kSync, 1);
    xLog(LOG_INFO, "one\n");
    env.FailNth(FaultEnv::Op::kSync, 1);
    xLog(LOG_INFO, "two\n");
    xLog(LOG_INFO, "three\n");
    // Logging went on: every line asked for its sync, and the last one that
    // worked covers all three, as written and in their order.
    EXPECT_EQ(env.Count(FaultEnv::Op::kSync), syncs + 3);
    const std::string text = TempDir::ReadFile(path);
    EXPECT_EQ(env.SyncedSize(path), int64_t(text.size()));
    EXPECT_EQ(Messages(text), (std::vector<std::string>{"one\r", "two\r", "three\r"}));
    // The failure went to the ring once, right after the line whose sync failed.
    const std::string report = "Error: Error " + std::to_string(zt::kErrIO) + " (" + GetWinErrorText(zt::kErrIO) +
                               ") syncing log file [" + path + "]";
    const std::string ring = Ring();
    EXPECT_EQ(CountOf(ring, report), 1u) << ring;
    EXPECT_LT(ring.find("one\r\n"), ring.find(report)) << ring;
    EXPECT_LT(ring.find(report), ring.find("two\r\n")) << ring;

    // A new log file reports its own failure.
    const std::string next = m_dir.File("next.log");
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, next.c_str());
    env.FailNth(FaultEnv::Op::kSync, 1);
    xLog(LOG_INFO, "four\n");
    EXPECT_EQ(CountOf(Ring(), "syncing log file [" + next + "]"), 1u);
    EXPECT_EQ(Messages(TempDir::ReadFile(next)), (std::vector<std::string>{"four\r"}));
}

TEST_F(LoggerTest, CloseTargetRules)
{
    StartRing(0);  // ring created, target off
    CircularBuffer* ring = g_objCrashLog;
    xLog_CloseTarget(LOG_TARGET_BUFFER);
    EXPECT_EQ(g_objCrashLog, ring);  // a target at level 0 is not touched
    xLog_AddTarget(LOG_TARGET_BUFFER, LOG_INFO, nullptr);
    EXPECT_TRUE(xLog_HasTarget(LOG_TARGET_BUFFER));
    EXPECT_TRUE(xLog_AnyTarget());
    xLog_CloseTarget(LOG_TARGET_BUFFER);
    EXPECT_EQ(g_objCrashLog, nullptr);
    EXPECT_FALSE(xLog_HasTarget(LOG_TARGET_BUFFER));
    EXPECT_FALSE(xLog_HasTarget(7));
    xLog_AddTarget(LOG_TARGET_SCREEN, LOG_INFO, nullptr);
    xLog_CloseAllTargets();
    xLog_CloseAllTargets();
    EXPECT_FALSE(xLog_AnyTarget());
    xLog(LOG_ERROR, "into nothing\n");
}

TEST_F(LoggerTest, CrashLoggerBlockMarksBeginAndEnd)
{
    StartRing(LOG_INFO);
    {
        CrashLoggerBlock block("Save");
        xLog(LOG_INFO, "inside\n");
    }
    EXPECT_EQ(Ring(), "03:04:05.678 Save BEGIN\r\n03:04:05.678 inside\r\n03:04:05.678 Save END\r\n");
}

TEST_F(LoggerTest, ManyThreadsLogWhileTargetsOpenAndClose)
{
    const int kThreads = 8, kLines = 1500;
    std::string path = m_dir.File("busy.log");
    std::unique_ptr<ScreenCapture> screen(new ScreenCapture);
    std::atomic<bool> stop{false};
    std::thread closer([&] {
        int round = 0;
        while (!stop) {
            StartRing(LOG_INFO, 4096);
            xLog_AddTarget(LOG_TARGET_SCREEN, LOG_INFO, nullptr);
            if (round % 4 == 0)
                xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
            std::this_thread::yield();
            xLog_CloseTarget(LOG_TARGET_BUFFER);
            xLog_CloseTarget(LOG_TARGET_SCREEN);
            if (round % 4 == 3)
                xLog_CloseAllTargets();
            round++;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; i++)
                xLog(i % 7 == 0 ? LOG_ERROR : LOG_INFO, "t%d n%d %s\n", t, i, "payload payload payload");
        });
    }
    for (std::thread& w : writers)
        w.join();
    stop = true;
    closer.join();

    // Whatever each target received, it received whole lines.
    std::regex line(
        R"(03:04:05\.678 (Error: )?(t\d n\d+ payload payload payload|Added log file target:.*|(Un)?[Ll]ocked file handle .*|Not deleting file in use .*)\r)");
    StartRing(LOG_INFO);
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, (path + ".final").c_str());
    for (int t = 0; t < kThreads; t++)
        xLog(LOG_INFO, "t%d n%d %s\n", t, 0, "payload payload payload");
    std::string screenText = screen->Text();
    screen.reset();  // test failures print to standard output too
    // The screen may have been off whenever a writer ran; the ring and the
    // final file got the last lines for sure.
    EXPECT_FALSE(Lines(Ring()).empty());
    EXPECT_FALSE(Lines(TempDir::ReadFile(path + ".final")).empty());
    for (const std::string& text : {screenText, Ring(), TempDir::ReadFile(path + ".final")}) {
        std::vector<std::string> lines = Lines(text);
        for (const std::string& l : lines)
            ASSERT_TRUE(std::regex_match(l, line)) << "[" << l << "]";
    }
}

namespace {

// The message part (after the 13-character time) of one formatted line.
std::string Message(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Message(const char* format, ...)
{
    char buffer[LOG_LINE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int n = xLog_FormatMsg(LOG_INFO, buffer, LOG_LINE_BUFFER_SIZE, format, args);
    va_end(args);
    return n >= 13 ? std::string(buffer + 13, size_t(n - 13)) : std::string();
}

// The same message by the C library and by the logger (values without
// control bytes are not touched).
void ExpectLikePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ExpectLikePrintf(const char* format, ...)
{
    char expected[512];
    char buffer[LOG_LINE_BUFFER_SIZE];
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    vsnprintf(expected, sizeof(expected), format, args);
    int n = xLog_FormatMsg(LOG_INFO, buffer, LOG_LINE_BUFFER_SIZE, format, copy);
    va_end(copy);
    va_end(args);
    EXPECT_EQ(std::string(buffer + 13, size_t(n - 13)), expected) << "format: " << format;
}

}  // namespace

TEST_F(LoggerTest, ValuesWithoutControlBytesFormatAsPrintfDoes)
{
    int n = 0;
    ExpectLikePrintf("%d %i %u %x %X %o|", -42, 7, 4000000000u, 0xbeefu, 0xbeefu, 8u);
    ExpectLikePrintf("%ld %lld %llu %lu %zu %hd %hhd|", -5L, -9000000000LL, 18446744073709551615ULL, 3UL, size_t(77),
                     short(-3), (signed char)-2);
    ExpectLikePrintf("[%5d] [%-5d] [%05d] [%+d] [% d] [%#x] [%*d] [%-*d]", 42, 42, 42, 42, 42, 255u, 6, 1, 6, 2);
    ExpectLikePrintf("[%.3f] [%e] [%g] [%10.2f] [%Lf]", 3.14159, 12345.678, 0.0001, -2.5, (long double)1.5);
    ExpectLikePrintf("[%s] [%10s] [%-10s] [%.2s] [%.*s] [%6.3s]", "abc", "abc", "abc", "abc", 2, "abcdef", "abcdef");
    ExpectLikePrintf("[%c] [%3c] [%-3c] 100%% %p %s", 'x', 'y', 'z', (void*)&n, (const char*)nullptr);
    ExpectLikePrintf("%lld %d %s %u", 1LL << 62, 0, "", 0u);
    ExpectLikePrintf("UTF-8 stays: %s", "\xc3\xa9\xe2\x82\xac");
}

struct EscapeCase {
    const char* value;
    const char* message;  // of the format "v=[%s]\n"
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.message;
}

class LoggerEscape : public LoggerTest, public ::testing::WithParamInterface<EscapeCase>
{};

TEST_P(LoggerEscape, ControlBytesOfValuesAreWrittenEscaped)
{
    StartRing(LOG_TRACE);
    xLog(LOG_INFO, "v=[%s]\n", GetParam().value);
    std::string ring = Ring();
    ASSERT_GE(ring.size(), 13u);
    EXPECT_EQ(ring.substr(13), GetParam().message);
    EXPECT_EQ(Lines(ring).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerEscape,
    ::testing::Values(EscapeCase{"/ping\r\n03:04:05.678 Error: forged",
                                 "v=[/ping\\r\\n03:04:05.678 Error: forged]\r\n"},
                      EscapeCase{"a\nb", "v=[a\\nb]\r\n"}, EscapeCase{"tab\there", "v=[tab\\there]\r\n"},
                      EscapeCase{"\x01\x1f\x7f", "v=[\\x01\\x1f\\x7f]\r\n"}, EscapeCase{"\x1b[2J", "v=[\\x1b[2J]\r\n"},
                      EscapeCase{"end\n", "v=[end\\n]\r\n"}, EscapeCase{"back\\slash", "v=[back\\slash]\r\n"},
                      EscapeCase{"\xc3\xa9t\xc3\xa9", "v=[\xc3\xa9t\xc3\xa9]\r\n"}));

TEST_F(LoggerTest, TheFormatKeepsItsOwnLineFeedsAndCharactersAreEscapedToo)
{
    EXPECT_EQ(Message("> Certificate fingerprint (SHA1):\n                %s\n", "AB:CD"),
              "> Certificate fingerprint (SHA1):\n                AB:CD\r\n");
    EXPECT_EQ(Message("[%c%c%c]\n", 'a', '\n', '\r'), "[a\\n\\r]\r\n");
    // A message given whole as "%s" is the caller's own text (crash reports).
    EXPECT_EQ(Message("%s", "line 1\nline 2\n"), "line 1\nline 2\r\n");
    EXPECT_EQ(xLog_FormatMsg("user %s\n", "x\r\ny"), "03:04:05.678 user x\\r\\ny\r\n");
}

TEST_F(LoggerTest, AnEscapeIsNeverCutInHalf)
{
    // 10009 message bytes fit: "v" fills all but three, so "\x01" (four
    // bytes) does not fit and the message ends before it.
    std::string fill(10006, 'v');
    std::string msg = Message("%s%s tail\n", fill.c_str(), "\x01");
    EXPECT_TRUE(msg == fill) << msg.size();
    // "\n" (two bytes) fills the message exactly.
    fill += 'v';
    msg = Message("%s%s tail\n", fill.c_str(), "\n");
    EXPECT_TRUE(msg == fill + "\\n") << msg.size();
}

TEST_F(LoggerTest, EightThreadsLoggingLoseAndTearNoLineAndBothTargetsAgree)
{
    const int kThreads = 8, kLines = 2000;
    std::string path = m_dir.File("eight.log");
    StartRing(LOG_INFO, 4 * 1024 * 1024);
    xLog_AddTarget(LOG_TARGET_FILE, LOG_INFO, path.c_str());
    std::string before = Ring();  // "Added log file target:..."
    LogFromThreads(kThreads, kLines, LOG_INFO, "payload with some length to it");
    std::string ring = Ring().substr(before.size());
    xLog_CloseTarget(LOG_TARGET_FILE);
    std::string file = TempDir::ReadFile(path);
    // The same lines in the same order.
    EXPECT_TRUE(ring == file) << ring.size() << " ring bytes, " << file.size() << " file bytes";
    std::regex line(R"(03:04:05\.678 (Error: )?t(\d) n(\d+) payload with some length to it\r)");
    ExpectEveryThreadsLines(Lines(file), line, kThreads, kLines);
}

TEST_F(LoggerTest, EightThreadsLoggingToTheRingAloneLoseAndTearNoLineWhileItIsRead)
{
    // With no other target the lines go in without the lock.
    const int kThreads = 8, kLines = 4000;
    StartRing(LOG_DEBUG, 4 * 1024 * 1024);
    const std::string before = Ring();
    std::regex line(R"(03:04:05\.678 (Error: )?t(\d) n(\d+) payload\r)");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            for (const std::string& l : Lines(Ring().substr(before.size())))
                ASSERT_TRUE(std::regex_match(l, line)) << "[" << l << "]";
        }
    });
    LogFromThreads(kThreads, kLines, LOG_DEBUG, "payload");
    stop = true;
    reader.join();
    ExpectEveryThreadsLines(Lines(Ring().substr(before.size())), line, kThreads, kLines);
}

TEST_F(LoggerTest, PrefixFollowsDaylightSavingAtTheSecondItChanges)
{
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    StartRing(LOG_TRACE);
    // 2024-10-27 00:59:59.900 UTC is 02:59:59 summer time; a second later
    // the clock is back at 02:00:00 (winter time), and forth again in March.
    const int64_t kBack = 1729990800LL * 1000000;
    const int64_t kForth = 1711846800LL * 1000000;
    for (int64_t at : {kBack - 100000, kBack + 100000, kBack - 100000, kForth - 1000, kForth}) {
        m_clock.m_nNow = at;
        xLog(LOG_INFO, "x\n");
    }
    EXPECT_EQ(Ring(), "02:59:59.900 x\r\n02:00:00.100 x\r\n02:59:59.900 x\r\n01:59:59.999 x\r\n03:00:00.000 x\r\n");
}

TEST_F(LoggerTest, PrefixFollowsANewZoneAtOnceOnEveryThread)
{
    StartRing(LOG_TRACE);
    auto logOnThread = [] {
        std::thread t([] { xLog(LOG_INFO, "x\n"); });
        t.join();
    };
    // The same second before and after each change, here and on a thread.
    for (const char* zone : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
        setenv("TZ", zone, 1);
        tzset();
        xLog(LOG_INFO, "x\n");
        logOnThread();
    }
    // A new TZ value counts even before anyone calls tzset (as localtime() does).
    setenv("TZ", "JST-9", 1);
    xLog(LOG_INFO, "x\n");
    EXPECT_EQ(Ring(),
              "03:04:05.678 x\r\n03:04:05.678 x\r\n12:04:05.678 x\r\n12:04:05.678 x\r\n"
              "22:04:05.678 x\r\n22:04:05.678 x\r\n03:04:05.678 x\r\n03:04:05.678 x\r\n"
              "12:04:05.678 x\r\n");
}

TEST(LoggerFormat, MismatchedFormatDoesNotCompile)
{
    // Compiles a bad call against the real header with the project's flags.
    std::string src = std::string(ZT_BINARY_DIR) + "/tests/format_mismatch_probe.cpp";
    {
        std::ofstream out(src);
        out << "#include \"logger.h\"\nvoid f(long long v) { xLog(LOG_INFO, \"%d\\n\", v); }\n";
    }
    std::string cmd = std::string("c++ -std=c++20 -Wall -Wextra -fsyntax-only -I") + ZT_SOURCE_DIR + "/lib/ZtLib " +
                      src + " > /dev/null 2>&1";
    int status = -1;
    RunShell(cmd, &status);
    EXPECT_NE(status, 0);
    std::ofstream(src) << "#include \"logger.h\"\nvoid f(long long v) { xLog(LOG_INFO, \"%lld\\n\", v); }\n";
    RunShell(cmd, &status);
    EXPECT_EQ(status, 0);
    unlink(src.c_str());
}
