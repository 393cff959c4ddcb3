// Test helper: registers the crash log in the folder given as argv[1], logs a few
// lines and then crashes the way argv[2] says:
//   segv      write through a null pointer on the main thread
//   overflow  unbounded recursion on the main thread (needs the alternate stack)
//   thread-segv, thread-overflow   the same on a Thread
//   fpe, abort                     raise the signal
//   unregistered                   unregister first, then abort
#include "Thread.h"
#include "debug/CircularBuffer.h"
#include "debug/CrashLog.h"
#include "logger.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Describe(int sig)
{
    std::string s = xLog_FormatMsg("crash_helper test program v1.0.0\n");
    s += xLog_FormatMsg("Signal: %s (%d)\n", get_signal_name(sig), sig);
    s += xLog_FormatMsg("OS: %s\n", GetOSInfo().c_str());
    return s;
}

int* volatile g_pNowhere = nullptr;
volatile int g_nStopAt = -1;

// UBSan would turn the null write into an abort of its own; the point here is the
// real fault.
__attribute__((noinline, no_sanitize("null"))) void WriteThroughNull()
{
    *g_pNowhere = 42;
}

__attribute__((noinline)) int Recurse(int depth)
{
    volatile char frame[512];
    frame[0] = (char)depth;
    if (depth == g_nStopAt)
        return frame[0];
    return Recurse(depth + 1) + frame[0];
}

void Crash(const std::string& how)
{
    if (how == "segv")
        WriteThroughNull();
    else if (how == "overflow")
        Recurse(0);
    else if (how == "fpe")
        raise(SIGFPE);
    else
        abort();
}

class CrashingThread : public Thread
{
public:
    explicit CrashingThread(std::string how) : Thread(false), m_strHow(std::move(how)) {}
    void MainMethod() override
    {
        xLog(LOG_INFO, "helper thread about to crash\n");
        Crash(m_strHow);
    }

private:
    std::string m_strHow;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: crash_helper FOLDER/ MODE\n");
        return 2;
    }
    g_objCrashLog = new CircularBuffer(100000);
    xLog_AddTarget(LOG_TARGET_BUFFER, 8, nullptr);
    CrashLog::RegisterCrashLog("tarvolixplus_crash_", argv[1], Describe, nullptr);
    for (int i = 1; i <= 3; ++i)
        xLog(LOG_INFO, "helper line %d\n", i);
    std::string how = argv[2];
    if (how == "unregistered") {
        CrashLog::UnregisterCrashLog();
        abort();
    }
    if (how.rfind("thread-", 0) == 0) {
        CrashingThread t(how.substr(7));
        t.Run();
        t.Wait();
        return 3;  // not reached
    }
    Crash(how);
    return 3;
}
