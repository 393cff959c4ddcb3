/*
 * Turns the calling thread's stack into lines of text. ShowCallstack has LoadModules report the
 * symbol set-up and the modules once per walker, then captures the return addresses, fills one
 * entry for each and passes it to OnCallstackEntry. The reporting hooks format through Output,
 * which hands the finished text to the virtual OnOutput, so a subclass redirects the whole report
 * by overriding that one method. The base class writes to standard error, StackWalkerToConsole
 * writes to the logger, and DumpBacktrace runs such a walker for the current thread.
 */
#include "debug/StackBacktrace.h"

#include "logger.h"
#include "platform/CrashSignals.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kMaxFrames = 128;

// A null source becomes an empty string, which OnCallstackEntry reads as "not available". Longer
// text is cut so that the terminator still fits in size bytes.
void CopyText(char* dst, size_t size, const char* src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// Returns a pointer into path, not a copy: "/usr/lib/libm.so" gives "libm.so", and a path without
// a slash comes back whole. The path must not be null.
const char* BaseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

unsigned StackWalker::CurrentProcessId()
{
    return CrashSignals_ProcessId();
}

StackWalker::StackWalker(int options, const char* symPath, unsigned processId, void* process)
    : m_options(options),
      m_szSymPath(nullptr),
      m_dwProcessId(processId),
      m_hProcess(process),
      m_modulesLoaded(false),
      m_MaxRecursionCount(MAX_REPEAT)
{
    // The path is copied because the caller's string may be gone by the time LoadModules runs.
    // Passing one turns on SymBuildPath even when options lacks it; otherwise OnSymInit would get
    // an empty search path.
    if (symPath) {
        m_szSymPath = strdup(symPath);
        m_options |= SymBuildPath;
    }
}

StackWalker::StackWalker(unsigned processId, void* process) : StackWalker(OptionsAll, nullptr, processId, process)
{
}

StackWalker::~StackWalker()
{
    free(m_szSymPath);
}

void StackWalker::Output(const char* format, ...)
{
    char buffer[MAX_OUTPUT_LEN + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    OnOutput(buffer);
}

// Static so that it can serve as a plain callback: LoadModules passes the walker itself as self,
// and the virtual OnLoadModule is reached through it.
void StackWalker::OnModuleFound(const CrashModuleInfo& module, void* self)
{
    StackWalker* walker = static_cast<StackWalker*>(self);
    walker->OnLoadModule(module.path, BaseName(module.path), module.base, (unsigned long)module.size, 0, "ELF", "", 0);
}

bool StackWalker::LoadModules()
{
    // The report is made once per walker, so a second ShowCallstack on the same object prints just
    // its frames.
    if (m_modulesLoaded)
        return true;
    CrashSystemInfo info;
    CrashSignals_GetSystemInfo(info);
    // The nearest thing to a symbol search path here: where the symbols can come from.
    char searchPath[4096];
    snprintf(searchPath, sizeof(searchPath), "%s%s.;%s;%s;", m_szSymPath ? m_szSymPath : "", m_szSymPath ? ";" : "",
             info.cwd, info.exeDir);
    OnSymInit((m_options & SymBuildPath) ? searchPath : "", 0x210, info.user);
    CrashSignals_EnumModules(&StackWalker::OnModuleFound, this);
    m_modulesLoaded = true;
    return true;
}

bool StackWalker::ShowCallstack(unsigned threadId, const void*, PReadProcessMemoryRoutine, void*)
{
    // The capture below works on the stack it is called from, so just 0 or the caller's own thread
    // id can be accepted.
    if (threadId != 0 && threadId != CrashSignals_ThreadId()) {
        OnDbgHelpErr("ShowCallstack: the registers of another thread cannot be read", 0, nullptr);
        return false;
    }
    if (!m_modulesLoaded && !LoadModules())
        return false;
    void* frames[kMaxFrames];
    int count = CrashSignals_CaptureStack(frames, kMaxFrames);
    CallstackEntry entry;
    int repeats = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && frames[i] == frames[i - 1]) {
            if (++repeats >= m_MaxRecursionCount) {
                OnDbgHelpErr("StackWalk64-Endless-Callstack!", 0, frames[i]);
                break;
            }
        } else {
            repeats = 0;
        }
        // The entry is reused for each frame. Clearing it keeps the previous frame's names from
        // showing up when this address cannot be described.
        memset(&entry, 0, sizeof(entry));
        entry.offset = frames[i];
        CrashFrameInfo fi;
        if (CrashSignals_DescribeAddress(frames[i], fi)) {
            CopyText(entry.name, sizeof(entry.name), fi.function);
            CopyText(entry.undFullName, sizeof(entry.undFullName), fi.function);
            CopyText(entry.loadedImageName, sizeof(entry.loadedImageName), fi.module);
            CopyText(entry.moduleName, sizeof(entry.moduleName), BaseName(fi.module));
            entry.baseOfImage = fi.moduleBase;
        }
        OnCallstackEntry(i == 0 ? firstEntry : nextEntry, entry);
    }
    // Tells an overriding hook that the walk is over; the base OnCallstackEntry prints nothing for
    // it.
    memset(&entry, 0, sizeof(entry));
    OnCallstackEntry(lastEntry, entry);
    return true;
}

void StackWalker::OnSymInit(const char* searchPath, unsigned long symOptions, const char* userName)
{
    Output("SymInit: Symbol-SearchPath: '%s', symOptions: %lu, UserName: '%s'\n", searchPath, symOptions, userName);
    CrashSystemInfo info;
    CrashSignals_GetSystemInfo(info);
    Output("OS-Version: %ld.%ld.%ld (%s)\n", info.major, info.minor, info.build, info.sysname);
}

void StackWalker::OnLoadModule(const char* img, const char* mod, uintptr_t baseAddr, unsigned long size,
                               unsigned long result, const char* symType, const char* pdbName,
                               unsigned long long fileVersion)
{
    // A file version packs four 16-bit numbers, highest first: 0x0001000200030004 prints as
    // 1.2.3.4. OnModuleFound passes 0, so its modules take the short form.
    if (fileVersion == 0 || !(m_options & RetrieveFileVersion)) {
        Output("%s:%s (%p), size: %lu (result: %lu), SymType: '%s', PDB: '%s'\n", img, mod, (void*)baseAddr, size,
               result, symType, pdbName);
    } else {
        Output("%s:%s (%p), size: %lu (result: %lu), SymType: '%s', PDB: '%s', fileVersion: %lu.%lu.%lu.%lu\n", img,
               mod, (void*)baseAddr, size, result, symType, pdbName, (unsigned long)(fileVersion >> 48),
               (unsigned long)((fileVersion >> 32) & 0xFFFF), (unsigned long)((fileVersion >> 16) & 0xFFFF),
               (unsigned long)(fileVersion & 0xFFFF));
    }
}

void StackWalker::OnCallstackEntry(CallstackEntryType eType, CallstackEntry& entry)
{
    if (eType == lastEntry || !entry.offset)
        return;
    // Takes the first name that is not empty, from the most complete to the plainest.
    // ShowCallstack fills undFullName and name with the same text.
    const char* function = entry.undFullName[0] ? entry.undFullName
                           : entry.undName[0]   ? entry.undName
                           : entry.name[0]      ? entry.name
                                                : "(function-name not available)";
    if (entry.lineFileName[0]) {
        Output("%s (%lu): %s\n", entry.lineFileName, entry.lineNumber, function);
    } else {
        Output("%p (%s): %s: %s\n", entry.offset,
               entry.moduleName[0] ? entry.moduleName : "(module-name not available)", "(filename not available)",
               function);
    }
}

void StackWalker::OnDbgHelpErr(const char* function, unsigned long gle, const void* addr)
{
    Output("ERROR: %s, GetLastError: %lu (Address: %p)\n", function, gle, addr);
}

void StackWalker::OnOutput(const char* text)
{
    CrashSignals_WriteStderr(text);
}

void StackWalkerToConsole::OnOutput(const char* text)
{
    // The text goes in as an argument, not as the format, because a path or symbol name may
    // contain a percent sign.
    xLog(LOG_INFO, "%s", text);
}

void DumpBacktrace(bool framed)
{
    if (framed)
        xLog(LOG_INFO, "Crash backtrace:\n------------------\n\n");
    StackWalkerToConsole walker(StackWalker::OptionsAll, nullptr, StackWalker::CurrentProcessId(), nullptr);
    walker.ShowCallstack();
    if (framed)
        xLog(LOG_INFO, "\n------------------\n");
}
