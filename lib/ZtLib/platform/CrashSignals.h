// Operating-system side of the crash log: fatal-signal handlers on an alternate
// signal stack, capture and description of the calling thread's call stack, the
// list of loaded modules, the facts the crash report prints about the system, and
// leaving the process at once. The functions marked "crash-safe" use only
// async-signal-safe calls or calls that take no heap memory, so the crash handler may
// use them; the others are meant for normal running.
// Thread-safety: Install once at program start; everything else from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef void (*CrashSignalHandler)(int signal);

// Signal numbers of this platform for the crash log's signal names.
extern const int kSignalAbort, kSignalFpe, kSignalInterrupt, kSignalIllegal, kSignalSegv, kSignalBus;

// Installs handler for the given signals, in order, to run on the alternate signal
// stack; a nested fault inside the handler re-enters it (the handler must guard).
// Also gives the calling thread its alternate stack and loads what the stack capture
// needs, so that the first capture inside a crash does not load a library. Returns
// false (err filled) when a signal cannot be taken.
bool CrashSignals_Install(const int* signals, int count, CrashSignalHandler handler, std::string& err);

// Gives the calling thread an alternate signal stack unless it has one from us;
// freed when the thread ends. Returns false when the stack could not be set.
bool CrashSignals_EnsureAltStack();

// Crash-safe: ends the process at once with status, without exit handlers.
[[noreturn]] void CrashSignals_ExitNow(int status);
// Crash-safe: writes text to standard error with one raw write.
void CrashSignals_WriteStderr(const char* text);
// Crash-safe: suspends the calling thread for good (a second crashing thread waits
// here while the first writes the report).
[[noreturn]] void CrashSignals_WaitForever();
// Crash-safe: the calling thread's operating-system id, and the process's.
unsigned CrashSignals_ThreadId();
unsigned CrashSignals_ProcessId();
// Crash-safe: ends the process by the default action of an alarm after seconds,
// in case the crash report itself hangs (0 cancels).
void CrashSignals_ArmWatchdog(unsigned seconds);

// Crash-safe (after Install): return addresses of the calling thread, innermost
// first; returns their count (at most max).
int CrashSignals_CaptureStack(void** frames, int max);

struct CrashFrameInfo {
    char module[512];      // path of the module holding the address; empty when unknown
    char function[512];    // demangled function name; empty when unknown
    uintptr_t moduleBase;  // load address of the module; 0 when unknown
};
// Describes one code address. Returns false when no module holds it.
bool CrashSignals_DescribeAddress(const void* address, CrashFrameInfo& info);

struct CrashModuleInfo {
    const char* path;  // the program's own entry has an empty path from the loader; we give its real path
    uintptr_t base;
    size_t size;
};
// Calls back once per loaded module (program, shared libraries) with its address range.
void CrashSignals_EnumModules(void (*callback)(const CrashModuleInfo& module, void* user), void* user);

struct CrashSystemInfo {
    long major, minor, build;  // kernel release numbers
    char sysname[65];          // "Linux"
    char user[128];            // user name from the environment, else the numeric uid
    char cwd[1024];            // current folder
    char exeDir[1024];         // folder of the program file, ending with "/"
};
// Crash-safe: fills the facts the stack walk reports before the frames.
void CrashSignals_GetSystemInfo(CrashSystemInfo& info);

// The operating system's product name from an os-release file (PRETTY_NAME, else
// NAME), else the kernel's system name; empty when nothing can be read.
std::string CrashSignals_GetOSName(const char* osReleasePath = "/etc/os-release");
