// Fatal signals, alternate stacks and stack capture on Linux (glibc).
#include "platform/CrashSignals.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fstream>
#include <link.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

const int kSignalAbort = SIGABRT;
const int kSignalFpe = SIGFPE;
const int kSignalInterrupt = SIGINT;
const int kSignalIllegal = SIGILL;
const int kSignalSegv = SIGSEGV;
const int kSignalBus = SIGBUS;

namespace {

// Big enough for the crash report: the logger's line buffer and the stack walk's
// output buffers live on this stack while the handler runs.
const size_t kAltStackSize = 256 * 1024;

// One per thread; frees the stack when the thread ends (also through pthread_exit).
struct AltStack
{
    void* mem = nullptr;
    ~AltStack()
    {
        if (!mem)
            return;
        stack_t ss;
        memset(&ss, 0, sizeof(ss));
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        free(mem);
    }
};
thread_local AltStack t_altStack;

// Output buffer for demangling; allocated at install so the crash path does not
// allocate for names that fit.
char* g_pDemangleBuf = nullptr;
size_t g_nDemangleLen = 0;

void CopyText(char* dst, size_t size, const char* src)
{
    if (!size)
        return;
    size_t n = 0;
    if (src)
        for (; src[n] && n + 1 < size; ++n)
            dst[n] = src[n];
    dst[n] = 0;
}

} // namespace

bool CrashSignals_EnsureAltStack()
{
    if (t_altStack.mem)
        return true;
    void* mem = malloc(kAltStackSize);
    if (!mem)
        return false;
    stack_t ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        free(mem);
        return false;
    }
    t_altStack.mem = mem;
    return true;
}

bool CrashSignals_Install(const int* signals, int count, CrashSignalHandler handler, std::string& err)
{
    if (!CrashSignals_EnsureAltStack())
        err = "no alternate signal stack";
    // backtrace() loads the unwinder on first use; do that now, not inside a crash.
    void* warm[4];
    backtrace(warm, 4);
    if (!g_pDemangleBuf) {
        g_nDemangleLen = 4096;
        g_pDemangleBuf = static_cast<char*>(malloc(g_nDemangleLen));
    }
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK | SA_NODEFER;
        if (sigaction(signals[i], &sa, nullptr) != 0) {
            err = strerror(errno);
            ok = false;
        }
    }
    return ok;
}

void CrashSignals_ExitNow(int status)
{
    _exit(status);
}

void CrashSignals_WriteStderr(const char* text)
{
    if (!text)
        return;
    ssize_t r = write(STDERR_FILENO, text, strlen(text));
    (void)r;
}

void CrashSignals_WaitForever()
{
    for (;;)
        pause();
}

unsigned CrashSignals_ThreadId()
{
    return static_cast<unsigned>(syscall(SYS_gettid));
}

int CrashSignals_CaptureStack(void** frames, int max)
{
    if (max <= 0)
        return 0;
    return backtrace(frames, max);
}

bool CrashSignals_DescribeAddress(const void* address, CrashFrameInfo& info)
{
    info.module[0] = 0;
    info.function[0] = 0;
    info.moduleBase = 0;
    Dl_info dl;
    if (!dladdr(address, &dl))
        return false;
    CopyText(info.module, sizeof(info.module), dl.dli_fname);
    info.moduleBase = reinterpret_cast<uintptr_t>(dl.dli_fbase);
    if (dl.dli_sname) {
        int status = -1;
        char* out = nullptr;
        if (g_pDemangleBuf) {
            size_t len = g_nDemangleLen;
            out = abi::__cxa_demangle(dl.dli_sname, g_pDemangleBuf, &len, &status);
            if (out) {
                // A longer name grows the buffer; keep it for the next frame.
                g_pDemangleBuf = out;
                if (len > g_nDemangleLen)
                    g_nDemangleLen = len;
            }
        }
        CopyText(info.function, sizeof(info.function), status == 0 && out ? out : dl.dli_sname);
    }
    return true;
}

namespace {
struct EnumState
{
    void (*callback)(const CrashModuleInfo&, void*);
    void* user;
    char exe[PATH_MAX];
};

int OnPhdr(struct dl_phdr_info* phdr, size_t, void* p)
{
    EnumState* st = static_cast<EnumState*>(p);
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < phdr->dlpi_phnum; ++i) {
        if (phdr->dlpi_phdr[i].p_type != PT_LOAD)
            continue;
        uintptr_t start = phdr->dlpi_addr + phdr->dlpi_phdr[i].p_vaddr;
        uintptr_t end = start + phdr->dlpi_phdr[i].p_memsz;
        if (start < lo)
            lo = start;
        if (end > hi)
            hi = end;
    }
    if (hi <= lo)
        return 0;
    CrashModuleInfo m;
    m.path = (phdr->dlpi_name && phdr->dlpi_name[0]) ? phdr->dlpi_name : st->exe;
    m.base = lo;
    m.size = hi - lo;
    st->callback(m, st->user);
    return 0;
}
} // namespace

void CrashSignals_EnumModules(void (*callback)(const CrashModuleInfo& module, void* user), void* user)
{
    if (!callback)
        return;
    EnumState st;
    st.callback = callback;
    st.user = user;
    ssize_t n = readlink("/proc/self/exe", st.exe, sizeof(st.exe) - 1);
    st.exe[n > 0 ? n : 0] = 0;
    dl_iterate_phdr(OnPhdr, &st);
}

void CrashSignals_GetSystemInfo(CrashSystemInfo& info)
{
    memset(&info, 0, sizeof(info));
    struct utsname u;
    if (uname(&u) == 0) {
        CopyText(info.sysname, sizeof(info.sysname), u.sysname);
        // "6.1.0-18-amd64" -> 6, 1, 0
        const char* p = u.release;
        long* parts[3] = {&info.major, &info.minor, &info.build};
        for (int i = 0; i < 3 && *p; ++i) {
            long v = 0;
            while (*p >= '0' && *p <= '9')
                v = v * 10 + (*p++ - '0');
            *parts[i] = v;
            if (*p != '.')
                break;
            ++p;
        }
    }
    const char* user = getenv("USER");
    if (!user || !*user)
        user = getenv("LOGNAME");
    if (user && *user) {
        CopyText(info.user, sizeof(info.user), user);
    } else {
        // Numeric uid, formatted by hand (no stdio inside a crash).
        char digits[24];
        int n = 0;
        unsigned long uid = (unsigned long)getuid();
        do {
            digits[n++] = (char)('0' + uid % 10);
            uid /= 10;
        } while (uid && n < 23);
        for (int i = 0; i < n; ++i)
            info.user[i] = digits[n - 1 - i];
        info.user[n] = 0;
    }
    if (!getcwd(info.cwd, sizeof(info.cwd)))
        info.cwd[0] = 0;
    ssize_t n = readlink("/proc/self/exe", info.exeDir, sizeof(info.exeDir) - 1);
    if (n > 0) {
        info.exeDir[n] = 0;
        char* slash = strrchr(info.exeDir, '/');
        if (slash)
            slash[1] = 0;
    } else {
        info.exeDir[0] = 0;
    }
}

std::string CrashSignals_GetOSName(const char* osReleasePath)
{
    std::string pretty, name;
    std::ifstream in(osReleasePath ? osReleasePath : "/etc/os-release");
    std::string line;
    while (in && std::getline(in, line)) {
        std::string* target = nullptr;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        if (key == "PRETTY_NAME")
            target = &pretty;
        else if (key == "NAME")
            target = &name;
        if (!target)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        *target = value;
    }
    if (!pretty.empty())
        return pretty;
    if (!name.empty())
        return name;
    struct utsname u;
    if (uname(&u) == 0)
        return u.sysname;
    return std::string();
}

bool CrashSignals_LocalTime(CrashLocalTime& out)
{
    time_t now = time(nullptr);
    struct tm t;
    if (!localtime_r(&now, &t))
        return false;
    out.year = t.tm_year + 1900;
    out.month = t.tm_mon + 1;
    out.day = t.tm_mday;
    out.hour = t.tm_hour;
    out.minute = t.tm_min;
    out.second = t.tm_sec;
    return true;
}
