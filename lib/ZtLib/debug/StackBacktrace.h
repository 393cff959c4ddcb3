// Call-stack reports: StackWalker walks the calling thread's stack and reports the
// symbol search set-up, the loaded modules and one entry per frame through virtual
// hooks; StackWalkerToConsole sends the lines to the logger at level 4, which is
// how the crash log puts the call stack into the crash file. On this platform the
// frames come from the unwinder and the loader's symbol tables (through
// platform/CrashSignals.h); there are no source lines.
// Thread-safety: one walker object per thread; walking takes no heap memory for
// names that fit the output buffer, so it may run inside the crash handler.
#pragma once

#include <cstdint>

class StackWalker
{
public:
    enum StackWalkOptions {
        RetrieveNone = 0,
        RetrieveSymbol = 0x1,
        RetrieveLine = 0x2,
        RetrieveModuleInfo = 0x4,
        RetrieveFileVersion = 0x8,
        SymBuildPath = 0x10,
        SymUseSymSrv = 0x20,
        OptionsAll = 0x3F,
    };
    enum { STACKWALK_MAX_NAMELEN = 1024, MAX_OUTPUT_LEN = 1023, MAX_REPEAT = 1000 };

    // Reads len bytes at addr of the walked process into buffer; true on success.
    typedef bool (*PReadProcessMemoryRoutine)(const void* addr, void* buffer, unsigned long len, void* userData);

    // options: StackWalkOptions bits; symPath: extra symbol folders or null (copied;
    // adds SymBuildPath). processId/process: only the calling process can be walked.
    StackWalker(int options, const char* symPath, unsigned processId, void* process);
    StackWalker(unsigned processId, void* process);
    virtual ~StackWalker();

    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // Prepares symbol lookup and reports every loaded module through OnLoadModule.
    // Returns false when the set-up failed (reported through OnDbgHelpErr).
    bool LoadModules();
    // Walks the stack of thread threadId (0 or the calling thread's id) and reports
    // each frame through OnCallstackEntry. Returns false when the walk cannot be set
    // up or when another thread is asked for (its registers cannot be read here);
    // true otherwise. context and readMemory are accepted for the interface's sake.
    bool ShowCallstack(unsigned threadId = 0, const void* context = nullptr,
                       PReadProcessMemoryRoutine readMemory = nullptr, void* userData = nullptr);

    // Process id of the calling process (for the constructors).
    static unsigned CurrentProcessId();

protected:
    enum CallstackEntryType { firstEntry, nextEntry, lastEntry };

    struct CallstackEntry {
        const void* offset;  // address; null for an entry without one
        char name[STACKWALK_MAX_NAMELEN];
        char undName[STACKWALK_MAX_NAMELEN];
        char undFullName[STACKWALK_MAX_NAMELEN];
        uint64_t offsetFromSmybol;
        char lineFileName[STACKWALK_MAX_NAMELEN];
        unsigned long lineNumber;
        char moduleName[STACKWALK_MAX_NAMELEN];
        uintptr_t baseOfImage;
        char loadedImageName[STACKWALK_MAX_NAMELEN];
    };

    virtual void OnSymInit(const char* searchPath, unsigned long symOptions, const char* userName);
    virtual void OnLoadModule(const char* img, const char* mod, uintptr_t baseAddr, unsigned long size,
                              unsigned long result, const char* symType, const char* pdbName,
                              unsigned long long fileVersion);
    virtual void OnCallstackEntry(CallstackEntryType eType, CallstackEntry& entry);
    virtual void OnDbgHelpErr(const char* function, unsigned long gle, const void* addr);
    // Where every line goes; the base writes to standard error.
    virtual void OnOutput(const char* text);

    // Formats one output line (cut to MAX_OUTPUT_LEN characters) and hands it to OnOutput.
    void Output(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_options;
    char* m_szSymPath;
    unsigned m_dwProcessId;
    void* m_hProcess;
    bool m_modulesLoaded;
    int m_MaxRecursionCount;

private:
    static void OnModuleFound(const struct CrashModuleInfo& module, void* self);
};

// Sends the frame lines and the symbol set-up lines to the logger (level 4).
class StackWalkerToConsole : public StackWalker
{
public:
    using StackWalker::StackWalker;

protected:
    void OnLoadModule(const char*, const char*, uintptr_t, unsigned long, unsigned long, const char*, const char*,
                      unsigned long long) override
    {
    }
    void OnDbgHelpErr(const char*, unsigned long, const void*) override {}
    void OnOutput(const char* text) override;
};

// Logs the calling thread's call stack at level 4; framed adds the crash log's
// "Crash backtrace:" header and closing rule.
void DumpBacktrace(bool framed);
