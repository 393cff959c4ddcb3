// Fatal signals, alternate stacks and stack capture on Linux (glibc).
#include "platform/CrashSignals.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
struct AltStack {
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

// Finds the name of the function holding file-relative address rel in the ELF
// file at path, from its full symbol table (else the dynamic one). Uses only
// open/mmap/munmap, so it works inside the crash handler. Returns 1 when found, 0
// when no function holds the address, -1 when the file cannot be read.
int ElfFunctionName(const char* path, uintptr_t addr, uintptr_t base, char* out, size_t outSize)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < (off_t)sizeof(Elf64_Ehdr)) {
        close(fd);
        return -1;
    }
    size_t size = (size_t)st.st_size;
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return -1;
    const unsigned char* file = static_cast<const unsigned char*>(map);
    const Elf64_Ehdr* eh = reinterpret_cast<const Elf64_Ehdr*>(file);
    bool found = false;
    if (memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 && eh->e_shoff &&
        eh->e_shentsize == sizeof(Elf64_Shdr) && eh->e_shoff + (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr) <= size) {
        // Position-independent files hold addresses relative to their load address.
        uintptr_t rel = eh->e_type == ET_DYN ? addr - base : addr;
        const Elf64_Shdr* sh = reinterpret_cast<const Elf64_Shdr*>(file + eh->e_shoff);
        for (int pass = 0; pass < 2 && !found; ++pass) {
            uint32_t wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
            for (int i = 0; i < eh->e_shnum && !found; ++i) {
                if (sh[i].sh_type != wanted || sh[i].sh_link >= eh->e_shnum)
                    continue;
                const Elf64_Shdr& strs = sh[sh[i].sh_link];
                if (sh[i].sh_offset + sh[i].sh_size > size || strs.sh_offset + strs.sh_size > size)
                    continue;
                const Elf64_Sym* syms = reinterpret_cast<const Elf64_Sym*>(file + sh[i].sh_offset);
                size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
                for (size_t k = 0; k < count; ++k) {
                    const Elf64_Sym& sym = syms[k];
                    if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || !sym.st_value)
                        continue;
                    if (rel < sym.st_value || rel >= sym.st_value + (sym.st_size ? sym.st_size : 1))
                        continue;
                    if (sym.st_name >= strs.sh_size)
                        continue;
                    CopyText(out, outSize, reinterpret_cast<const char*>(file + strs.sh_offset + sym.st_name));
                    out[outSize - 1] = 0;
                    found = true;
                    break;
                }
            }
        }
    }
    munmap(map, size);
    return found ? 1 : 0;
}

void Demangle(const char* name, char* out, size_t outSize)
{
    int status = -1;
    char* res = nullptr;
    if (g_pDemangleBuf) {
        size_t len = g_nDemangleLen;
        res = abi::__cxa_demangle(name, g_pDemangleBuf, &len, &status);
        if (res) {
            // A longer name grows the buffer; keep it for the next frame.
            g_pDemangleBuf = res;
            if (len > g_nDemangleLen)
                g_nDemangleLen = len;
        }
    }
    CopyText(out, outSize, status == 0 && res ? res : name);
}

}  // namespace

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

unsigned CrashSignals_ProcessId()
{
    return static_cast<unsigned>(getpid());
}

void CrashSignals_ArmWatchdog(unsigned seconds)
{
    // SIGALRM is not one of the crash signals: its default action ends the process.
    alarm(seconds);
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
    // A return address points after its call; look up the call itself.
    uintptr_t addr = reinterpret_cast<uintptr_t>(address) - 1;
    if (dl.dli_sname) {
        Demangle(dl.dli_sname, info.function, sizeof(info.function));
    } else {
        // Functions the program does not export: read its own symbol table.
        char raw[512];
        int rc = ElfFunctionName(dl.dli_fname, addr, info.moduleBase, raw, sizeof(raw));
        // The program's own path as the loader has it may be relative to a folder
        // the program has left.
        if (rc < 0)
            rc = ElfFunctionName("/proc/self/exe", addr, info.moduleBase, raw, sizeof(raw));
        if (rc > 0)
            Demangle(raw, info.function, sizeof(info.function));
    }
    return true;
}

namespace {
struct EnumState {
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
}  // namespace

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
