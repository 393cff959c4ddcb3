/*
 * Checks the crash log in two ways. In-process tests call DumpCrashLog directly and read the file
 * it writes, while ChildCrash starts a helper program that really crashes and then inspects the
 * exit status and the file left behind. Both depend on process-wide state: the ring in
 * g_objCrashLog, the buffer log target and the registration, which has to be set up before a dump
 * and undone afterwards. The remaining tests cover the pieces that feed the file, such as signal
 * names, the OS name and the stack walker.
 */
#include "debug/CrashLog.h"

#include "debug/CircularBuffer.h"
#include "debug/StackBacktrace.h"
#include "logger.h"
#include "platform/CrashSignals.h"
#include "platform/Env.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// A clock standing at 2025-03-07 09:05:01 local time.
class FixedClockEnv : public zt::EnvWrapper
{
public:
    FixedClockEnv() : zt::EnvWrapper(zt::Env::Posix()) {}
    // These seconds are 09:05:01 UTC on the same day. LocalTime ignores its argument and returns
    // the same fields, so the result doesn't depend on the machine's time zone.
    int64_t NowMicros() override { return 1741338301LL * 1000000; }
    bool LocalTime(int64_t, zt::CivilTime& out) override
    {
        out = zt::CivilTime();
        out.year = 2025;
        out.month = 3;
        out.day = 7;
        out.hour = 9;
        out.minute = 5;
        out.second = 1;
        return true;
    }
};

// Returns full paths in directory order, unsorted. A folder that can't be opened gives an empty
// list, the same as a folder without crash files.
std::vector<std::string> CrashFiles(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (name.rfind("tarvolixplus_crash_", 0) == 0)
            files.push_back(folder + "/" + name);
    }
    closedir(d);
    return files;
}

// Runs the crash helper; returns its wait status.
int RunHelper(const std::string& folder, const std::string& mode)
{
    ChildOptions options;
    options.stderrTo = ChildOptions::Stderr::kInherit;
    ChildProcess child;
    // The slash is added here because the crash path is formed by joining folder and prefix
    // directly. If the start fails, the -1 returned doesn't read as a normal exit, so the caller's
    // WIFEXITED check fails.
    if (!child.Start({TestHelperPath("crash_helper"), folder + "/", mode}, options))
        return -1;
    child.CloseInput();
    // Output is drained before waiting; a child blocked on a full pipe would otherwise not finish.
    child.ReadToEnd(120000);
    child.Wait(120000);
    return child.WaitStatus();
}

class RingFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // The ring has to exist before the buffer target is added, because that target logs into
        // it.
        g_objCrashLog = new CircularBuffer(100000);
        xLog_AddTarget(LOG_TARGET_BUFFER, 8, nullptr);
    }
    void TearDown() override
    {
        CrashLog::UnregisterCrashLog();
        xLog_CloseTarget(LOG_TARGET_BUFFER);
        // The callback is static and would otherwise carry over into the next test.
        CrashLog::_fnGetInfo = nullptr;
    }
};

std::string DescribeForTest(int sig)
{
    return xLog_FormatMsg("Test program v9\n") + xLog_FormatMsg("Signal: %s\n", get_signal_name(sig));
}

// Has no time prefix and is just 10 characters long, shorter than the 13 characters in front of
// the description that the dump test looks at. Code that strips a prefix must not eat into it.
std::string ShortDescription(int)
{
    return "tiny text\n";
}

}  // namespace

TEST(CrashLog, CrashFileIsNamedByFolderPrefixAndRegistrationTime)
{
    FixedClockEnv env;
    zt::ScopedDefaultEnv scoped(&env);
    // The folder need not exist: registration only forms the path, here with the time as
    // yymmdd_hhmmss, giving 250307_090501.
    CrashLog::RegisterCrashLog("tarvolixplus_crash_", "/home/x/.tarvolix/", nullptr, nullptr);
    EXPECT_EQ(CrashLog::GetCrashFilePath(), "/home/x/.tarvolix/tarvolixplus_crash_250307_090501.log");
    EXPECT_TRUE(CrashLog::IsCrashLogRegistered());
    CrashLog::UnregisterCrashLog();
    EXPECT_FALSE(CrashLog::IsCrashLogRegistered());
}

TEST(CrashLog, SignalNames)
{
    const std::pair<int, const char*> cases[] = {
        {kSignalAbort, "SIGABRT"},
        {kSignalFpe, "SIGFPE"},
        {kSignalInterrupt, "SIGINT"},
        {kSignalIllegal, "SIGILL"},
        {kSignalSegv, "SIGSEGV"},
        {kSignalBus, "SIGBUS"},
        {15, "unknown"},
        {0, "unknown"},
    };
    // 15 is a real signal without an entry and 0 is no signal at all; both must give a printable
    // name and not null.
    for (const auto& c : cases)
        EXPECT_STREQ(get_signal_name(c.first), c.second) << c.first;
}

TEST(CrashLog, OSInfoIsTheProductNameWith64Bit)
{
    std::string info = GetOSInfo();
    // Makes the subtraction below valid and also demands some name before the 7 characters of "
    // 64-bit".
    ASSERT_GT(info.size(), 7u);
    EXPECT_EQ(info.substr(info.size() - 7), " 64-bit");

    TempDir dir;
    // PRETTY_NAME wins even when NAME comes first, NAME is the fallback, and values may have
    // double quotes, single quotes or none.
    const std::pair<const char*, const char*> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"ID=alpine\nNAME='Alpine Linux'\n", "Alpine Linux"},
        {"PRETTY_NAME=Plain\n", "Plain"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(TempDir::WriteFile(dir.File("os-release"), c.first));
        EXPECT_EQ(CrashSignals_GetOSName(dir.File("os-release").c_str()), c.second);
    }
}

TEST_F(RingFixture, DumpWritesTheRingEndingWithDescriptionAndBacktrace)
{
    TempDir dir;
    CrashLog::RegisterCrashLog("tarvolixplus_crash_", (dir.path() + "/").c_str(), DescribeForTest, nullptr);
    CrashLog::UnregisterCrashLog();  // only the dump below, no handler work
    xLog(LOG_INFO, "before the dump\n");
    // The path from registration is still in use after unregistering. Signal 0 is described as
    // "unknown", and true asks for the backtrace.
    CrashLog::DumpCrashLog(0, true);
    std::string text = TempDir::ReadFile(CrashLog::GetCrashFilePath());
    size_t before = text.find("before the dump\r\n");
    // The needles end differently on purpose. A line inside a logged message keeps its bare "\n",
    // while the end of the whole message becomes "\r\n".
    size_t desc = text.find("Test program v9\n");
    size_t sig = text.find("Signal: unknown\r\n");
    size_t bt = text.find("Crash backtrace:\n------------------\n\r\n");
    ASSERT_NE(before, std::string::npos) << text;
    ASSERT_NE(desc, std::string::npos) << text;
    ASSERT_NE(sig, std::string::npos) << text;
    ASSERT_NE(bt, std::string::npos) << text;
    EXPECT_LT(before, desc);
    EXPECT_LT(desc, sig);
    EXPECT_LT(sig, bt);
    // The description's first line got one fresh time prefix; its own is gone.
    EXPECT_EQ(text.substr(desc - 13, 13).find("Test"), std::string::npos);
    EXPECT_NE(text.find("SymInit: Symbol-SearchPath: '"), std::string::npos);
    EXPECT_NE(text.find("(filename not available)"), std::string::npos);
    const std::string tail = "\n------------------\r\n";
    ASSERT_GE(text.size(), tail.size());
    // The closing rule must be the very last text, so nothing may be logged into the ring after
    // the backtrace.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(RingFixture, ShortDescriptionIsLoggedWhole)
{
    TempDir dir;
    CrashLog::RegisterCrashLog("c_", (dir.path() + "/").c_str(), ShortDescription, nullptr);
    CrashLog::UnregisterCrashLog();
    // With false the description is still written, but the backtrace section is left out.
    CrashLog::DumpCrashLog(6, false);
    std::string text = TempDir::ReadFile(CrashLog::GetCrashFilePath());
    EXPECT_NE(text.find("tiny text\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Crash backtrace"), std::string::npos);
}

TEST(CrashLog, DumpWithoutRingWritesNoFile)
{
    TempDir dir;
    // A precondition: a ring left in the global by another test would make the dump below write a
    // file.
    ASSERT_EQ(g_objCrashLog, nullptr);
    CrashLog::RegisterCrashLog("tarvolixplus_crash_", (dir.path() + "/").c_str(), nullptr, nullptr);
    CrashLog::UnregisterCrashLog();
    CrashLog::DumpCrashLog(0, true);
    EXPECT_TRUE(CrashFiles(dir.path()).empty());
}

TEST(StackWalker, ReportsFramesOfTheCallingThreadAndRefusesOthers)
{
    // The walker hands its text to OnOutput piece by piece; the override joins the pieces so that
    // they can be searched afterwards.
    struct Collect : public StackWalker {
        Collect() : StackWalker(OptionsAll, "extra", CurrentProcessId(), nullptr) {}
        void OnOutput(const char* text) override { m_strOut += text; }
        std::string m_strOut;
    } walker;
    EXPECT_TRUE(walker.ShowCallstack());
    EXPECT_NE(walker.m_strOut.find("SymInit: Symbol-SearchPath: 'extra;.;"), std::string::npos) << walker.m_strOut;
    EXPECT_NE(walker.m_strOut.find("OS-Version: "), std::string::npos);
    EXPECT_NE(walker.m_strOut.find("libc.so"), std::string::npos) << walker.m_strOut;
    // The id plus one is not the calling thread, and the walker handles just its caller.
    EXPECT_FALSE(walker.ShowCallstack(CrashSignals_ThreadId() + 1));
}

namespace {
struct CrashCase {
    const char* mode;
    const char* signal;    // expected in the file; null: no file expected
    const char* function;  // a frame expected in the call stack, or null
};

class ChildCrash : public testing::TestWithParam<CrashCase>
{};
}  // namespace

TEST_P(ChildCrash, WritesTheCrashFileAndExitsWithStatusOne)
{
    const CrashCase& c = GetParam();
    TempDir dir;
    int status = RunHelper(dir.path(), c.mode);
    // The crash must end in a normal exit, not in death by signal. The helper itself returns 2 or
    // 3, so status 1 can't come from its main. The unregistered mode has to pass this too, but
    // leaves no file.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::vector<std::string> files = CrashFiles(dir.path());
    if (!c.signal) {
        EXPECT_TRUE(files.empty());
        return;
    }
    // Exactly one file: a crash must not produce a second one while it is being handled.
    ASSERT_EQ(files.size(), 1u);
    std::string text = TempDir::ReadFile(files[0]);
    size_t line3 = text.find("helper line 3\r\n");
    size_t desc = text.find("crash_helper test program v1.0.0\n");
    size_t sig = text.find(std::string("Signal: ") + c.signal);
    size_t os = text.find(" 64-bit\r\n");
    size_t bt = text.find("Crash backtrace:");
    ASSERT_NE(line3, std::string::npos) << text;
    ASSERT_NE(desc, std::string::npos) << text;
    ASSERT_NE(sig, std::string::npos) << text;
    ASSERT_NE(os, std::string::npos) << text;
    ASSERT_NE(bt, std::string::npos) << text;
    EXPECT_LT(line3, desc);
    EXPECT_LT(desc, sig);
    // The searches below start at bt, so a match in the earlier log lines or the description can't
    // stand in for a real frame.
    EXPECT_LT(sig, bt);
    // A call stack: frame lines with the module of the crash.
    EXPECT_NE(text.find("(crash_helper): (filename not available)", bt), std::string::npos) << text;
    if (c.function) {
        EXPECT_NE(text.find(c.function, bt), std::string::npos) << text;
    }
    EXPECT_NE(text.find("\n------------------\r\n", bt), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChildCrash,
                         testing::Values(CrashCase{"segv", "SIGSEGV", "WriteThroughNull"},
                                         CrashCase{"overflow", "SIGSEGV", "Recurse"},
                                         CrashCase{"thread-segv", "SIGSEGV", "Thread::ThreadMethod"},
                                         CrashCase{"thread-overflow", "SIGSEGV", "Recurse"},
                                         CrashCase{"fpe", "SIGFPE", nullptr}, CrashCase{"abort", "SIGABRT", nullptr},
                                         CrashCase{"unregistered", nullptr, nullptr}),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "thread-segv" becomes "thread_segv".
                             std::string n = info.param.mode;
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });
