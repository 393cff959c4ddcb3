/*
 * Writes a crash report when one of six signals arrives, then ends the process. Registration
 * installs the handler and fixes the report's path and the two callbacks; the handler later reads
 * them from process-wide state. One thread writes the report: the description and backtrace come
 * first, then the log ring is dumped to the path, then the second callback runs.
 */
#include "debug/CrashLog.h"

#include "debug/CircularBuffer.h"
#include "debug/StackBacktrace.h"
#include "logger.h"
#include "platform/CrashSignals.h"
#include "platform/Env.h"

#include <atomic>
#include <cstdio>

CrashLog::GetInfoFn CrashLog::_fnGetInfo = nullptr;
CrashLog::OnDumpFn CrashLog::_fnOnDump = nullptr;

namespace {

std::string g_strLogFile;
std::atomic<bool> g_bIgnoreSignal{false};
// Thread id of the thread writing the crash report; 0 while none is.
std::atomic<unsigned> g_nCrashingThread{0};

// A report that hangs (a lock held by a thread that died) must not keep the
// process alive for ever.
const unsigned kWatchdogSeconds = 30;

// Line prefix "%02d:%02d:%02d.%03d " of the description's first line.
const size_t kTimePrefixLen = 13;

}  // namespace

void CrashLog::RegisterCrashLog(const char* prefix, const char* folder, GetInfoFn info, OnDumpFn onDump)
{
    g_bIgnoreSignal = false;
    const int signals[] = {kSignalAbort, kSignalFpe, kSignalInterrupt, kSignalIllegal, kSignalSegv, kSignalBus};
    std::string err;
    if (!CrashSignals_Install(signals, (int)(sizeof(signals) / sizeof(signals[0])), signal_handler, err))
        xLog(LOG_ERROR, "Failed to install the crash handler: %s\n", err.c_str());

    // Folder and prefix are joined as they stand, so folder must end with its own separator. With
    // local time 2024-03-05 14:07:09 the name ends in 240305_140709.log; if the time can't be
    // read, the stamp is left out.
    std::string path = folder ? folder : "";
    path += prefix ? prefix : "";
    zt::Env* env = zt::Env::Default();
    zt::CivilTime t;
    if (env->LocalTime(env->NowMicros() / 1000000, t)) {
        char stamp[64];
        snprintf(stamp, sizeof(stamp), "%02d%02d%02d_%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                 t.second);
        path += stamp;
    }
    path += ".log";
    g_strLogFile = path;
    _fnGetInfo = info;
    _fnOnDump = onDump;
}

// The handler stays installed: a later signal still closes the log targets and exits with 1, but
// writes no report and calls no callback.
void CrashLog::UnregisterCrashLog()
{
    g_bIgnoreSignal = true;
}

bool CrashLog::IsCrashLogRegistered()
{
    return !g_bIgnoreSignal;
}

const std::string& CrashLog::GetCrashFilePath()
{
    return g_strLogFile;
}

void CrashLog::DumpCrashLog(int signal, bool withBacktrace)
{
    if (_fnGetInfo) {
        std::string text = _fnGetInfo(signal);
        // The first line's own time prefix goes; the logger puts a fresh one there.
        if (text.size() > kTimePrefixLen)
            text.erase(0, kTimePrefixLen);
        std::string lf;
        lf.reserve(text.size());
        // Drops a CR only when an LF follows, so "a\r\nb\rc" becomes "a\nb\rc".
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            lf.push_back(text[i]);
        }
        xLog(LOG_INFO, "%s", lf.c_str());
    }
    if (withBacktrace)
        DumpBacktrace(true);
    // Dumped last, so that whatever the steps above added to the ring reaches the file. Without a
    // ring no file is written.
    if (CircularBuffer* ring = g_objCrashLog.load())
        ring->Dump(g_strLogFile.c_str());
}

void signal_handler(int signal)
{
    unsigned me = CrashSignals_ThreadId();
    unsigned expected = 0;
    // A failed exchange puts the holder's thread id into expected: the same id means this handler
    // was re-entered, another id means a second thread crashed, which parks here until the first
    // one ends the process.
    if (!g_nCrashingThread.compare_exchange_strong(expected, me)) {
        if (expected == me) {
            // The report itself crashed: leave at once.
            CrashSignals_WriteStderr("Crash handler failed while writing the crash report\n");
            CrashSignals_ExitNow(1);
        }
        CrashSignals_WaitForever();
    }
    CrashSignals_ArmWatchdog(kWatchdogSeconds);
    if (!g_bIgnoreSignal) {
        CrashLog::DumpCrashLog(signal, true);
        if (CrashLog::_fnOnDump)
            CrashLog::_fnOnDump();
    }
    xLog_CloseAllTargets();
    CrashSignals_ExitNow(1);
}

const char* get_signal_name(int signal)
{
    if (signal == kSignalAbort)
        return "SIGABRT";
    if (signal == kSignalFpe)
        return "SIGFPE";
    if (signal == kSignalInterrupt)
        return "SIGINT";
    if (signal == kSignalIllegal)
        return "SIGILL";
    if (signal == kSignalSegv)
        return "SIGSEGV";
    if (signal == kSignalBus)
        return "SIGBUS";
    return "unknown";
}

std::string GetOSInfo()
{
    std::string name = CrashSignals_GetOSName();
    if (name.empty())
        name = "Linux (unknown)";
    return name + " 64-bit";
}
