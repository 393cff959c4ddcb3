// The crash log: when the process gets a fatal signal, the handler logs the
// program's own description and the call stack at level 4, dumps the in-memory log
// ring (g_objCrashLog, which then ends with both) into the crash file, and ends the
// process with exit status 1. Both programs register it once at start, after
// creating the ring. The handler runs on an alternate signal stack, so a stack
// overflow is reported too.
// Thread-safety: register once at start from the main thread; the handler may run
// on any thread (a second crashing thread waits while the first writes the file).
#pragma once

#include <string>

class CrashLog
{
public:
    // Returns the program's description for a signal (0: a debug dump without one).
    typedef std::string (*GetInfoFn)(int signal);
    typedef void (*OnDumpFn)();

    // Clears the ignore flag; installs the handler for SIGABRT, SIGFPE, SIGINT, SIGILL,
    // SIGSEGV and SIGBUS (in this order); names the crash file folder + prefix + the
    // local time now as "%02d%02d%02d_%02d%02d%02d" + ".log" (the folder is used as
    // given, so it must end with a separator); stores the two functions (either may
    // be null). A signal that cannot be taken is logged at error level.
    static void RegisterCrashLog(const char* prefix, const char* folder, GetInfoFn info, OnDumpFn onDump);
    // Makes the handler write nothing (it still ends the process with status 1).
    static void UnregisterCrashLog();
    // Not unregistered (also true before any registration).
    static bool IsCrashLogRegistered();
    // Logs the description (and, when withBacktrace, the framed call stack) and dumps
    // the ring into the crash file; callable without a signal. No ring: no file.
    static void DumpCrashLog(int signal, bool withBacktrace);
    // The crash file's path fixed by RegisterCrashLog (empty before).
    static const std::string& GetCrashFilePath();

    static GetInfoFn _fnGetInfo;
    static OnDumpFn _fnOnDump;
};

// The handler installed for every crash signal; never returns.
void signal_handler(int signal);
// "SIGABRT", "SIGFPE", "SIGINT", "SIGILL", "SIGSEGV", "SIGBUS", else "unknown".
const char* get_signal_name(int signal);
// The operating system's product name (from /etc/os-release, else the kernel's
// name, else "Linux (unknown)") followed by " 64-bit".
std::string GetOSInfo();
