// The POSIX implementation of Env: plain system calls, close-on-exec opens,
// flock() for per-handle locks (never fcntl() record locks, which drop when any
// descriptor of the file is closed).
#include "platform/Env.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace zt {

const int kErrNotFound = ENOENT;
const int kErrExists = EEXIST;
const int kErrInUse = EBUSY;
const int kErrNoSpace = ENOSPC;
const int kErrInvalid = EINVAL;
const int kErrIO = EIO;
const int kErrAccess = EACCES;
const int kErrNotDir = ENOTDIR;
const int kErrIsDir = EISDIR;

Env::~Env() = default;

namespace {

int ToFd(FileHandle h)
{
    return (h < 0 || h > INT_MAX) ? -1 : static_cast<int>(h);
}

void FillInfo(const struct stat& st, FileInfo& info)
{
    info.size = static_cast<int64_t>(st.st_size);
    info.modifiedTime = static_cast<int64_t>(st.st_mtime);
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.isDir = S_ISDIR(st.st_mode);
    info.isFile = S_ISREG(st.st_mode);
    info.isLink = S_ISLNK(st.st_mode);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
}

void FromTm(const struct tm& t, CivilTime& out)
{
    out.year = t.tm_year + 1900;
    out.month = t.tm_mon + 1;
    out.day = t.tm_mday;
    out.hour = t.tm_hour;
    out.minute = t.tm_min;
    out.second = t.tm_sec;
    out.weekday = t.tm_wday;
    out.yearday = t.tm_yday;
    out.isDst = t.tm_isdst > 0;
}

// The local time of the second last converted on this thread. localtime_r
// takes glibc's process-wide time-zone lock on every call, and the logger
// converts the same second for every line; with many threads logging, that
// lock serialised them. Daylight-saving and zone changes take effect at whole
// seconds, so a cached second stays right for as long as the zone (the TZ
// value) is the same.
struct LocalTimeCache {
    static constexpr size_t kMaxZone = 96;
    bool valid = false;
    int64_t seconds = 0;
    CivilTime time;
    // The TZ value the entry was made under; tzLen -1: TZ was not set.
    int tzLen = -1;
    char tz[kMaxZone];

    bool SameZone(const char* value) const
    {
        if (value == nullptr)
            return tzLen < 0;
        size_t n = std::strlen(value);
        return tzLen >= 0 && n == static_cast<size_t>(tzLen) && std::memcmp(tz, value, n) == 0;
    }

    void Store(int64_t s, const char* value, const CivilTime& t)
    {
        size_t n = value ? std::strlen(value) : 0;
        if (n >= kMaxZone)
            return;  // an unusual zone text is simply not cached
        tzLen = value ? static_cast<int>(n) : -1;
        if (n > 0)
            std::memcpy(tz, value, n);
        seconds = s;
        time = t;
        valid = true;
    }
};

thread_local LocalTimeCache t_localTimeCache;

// Where the last look-up on this thread found TZ in the environment, so that
// the next one checks a pointer or two instead of searching every entry.
// setenv and putenv store a new text pointer in the entry's slot, a variable
// added goes behind the last entry and a removal shifts the later entries
// down, so each change shows in the remembered slots; the text behind the
// pointer is still compared by the caller.
struct TzLookup {
    char** env = nullptr;         // the environment array searched
    long index = -1;              // TZ's entry; -1: TZ was not set
    const char* entry = nullptr;  // the text in that entry
    long count = 0;               // without TZ: the number of entries
    const char* last = nullptr;   // and the last of them

    const char* Get()
    {
        char** now = environ;
        if (now != nullptr && now == env) {
            if (index >= 0 && now[index] == entry && std::strncmp(entry, "TZ=", 3) == 0)
                return entry + 3;
            if (index < 0 && now[count] == nullptr && (count == 0 || now[count - 1] == last))
                return nullptr;
        }
        return Search(now);
    }

    const char* Search(char** now)
    {
        env = now;
        index = -1;
        count = 0;
        last = nullptr;
        if (now == nullptr) {
            env = nullptr;  // nothing to remember: search again next time
            return nullptr;
        }
        for (long i = 0; now[i] != nullptr; i++) {
            if (std::strncmp(now[i], "TZ=", 3) == 0) {
                index = i;
                entry = now[i];
                return entry + 3;
            }
            count = i + 1;
            last = now[i];
        }
        return nullptr;
    }
};

thread_local TzLookup t_tzLookup;

class PosixEnv final : public Env
{
public:
    FileHandle OpenFile(const std::string& path, unsigned flags, unsigned mode, int& error) override
    {
        int oflags = O_CLOEXEC;
        if (flags & kOpenDirectory)
            oflags |= O_RDONLY | O_DIRECTORY;
        else if ((flags & kOpenRead) && (flags & kOpenWrite))
            oflags |= O_RDWR;
        else if (flags & kOpenWrite)
            oflags |= O_WRONLY;
        else
            oflags |= O_RDONLY;
        if (flags & kOpenCreate)
            oflags |= O_CREAT;
        if (flags & kOpenTruncate)
            oflags |= O_TRUNC;
        if (flags & kOpenExclusive)
            oflags |= O_EXCL;
        if (flags & kOpenAppend)
            oflags |= O_APPEND;
        int fd;
        do {
            fd = ::open(path.c_str(), oflags, static_cast<mode_t>(mode));
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            error = errno;
            return kInvalidHandle;
        }
        error = 0;
        return fd;
    }

    int CloseFile(FileHandle h) override
    {
        // A close interrupted on Linux has still released the descriptor, so
        // it is never retried; EINTR is not a write error worth failing for.
        if (::close(ToFd(h)) != 0 && errno != EINTR)
            return errno;
        return 0;
    }

    int64_t ReadFile(FileHandle h, void* buffer, uint64_t n, int& error) override
    {
        if (n > static_cast<uint64_t>(SSIZE_MAX))
            n = SSIZE_MAX;
        ssize_t got;
        do {
            got = ::read(ToFd(h), buffer, static_cast<size_t>(n));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = errno;
            return -1;
        }
        error = 0;
        return got;
    }

    int64_t WriteFile(FileHandle h, const void* data, uint64_t n, int& error) override
    {
        if (n > static_cast<uint64_t>(SSIZE_MAX))
            n = SSIZE_MAX;
        ssize_t put;
        do {
            put = ::write(ToFd(h), data, static_cast<size_t>(n));
        } while (put < 0 && errno == EINTR);
        if (put < 0) {
            error = errno;
            return -1;
        }
        error = 0;
        return put;
    }

    int SyncHandle(FileHandle h) override
    {
        int rc;
        do {
            rc = ::fsync(ToFd(h));
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : errno;
    }

    int StartWriteback(FileHandle h, int64_t offset, int64_t length) override
    {
        // Starts the write-out of dirty pages only; waits for nothing.
        return ::sync_file_range(ToFd(h), static_cast<off_t>(offset), static_cast<off_t>(length),
                                 SYNC_FILE_RANGE_WRITE) == 0
                   ? 0
                   : errno;
    }

    int64_t SeekFile(FileHandle h, int64_t offset, SeekFrom from, int& error) override
    {
        int whence = from == SeekFrom::kStart ? SEEK_SET : (from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END);
        off_t pos = ::lseek(ToFd(h), static_cast<off_t>(offset), whence);
        if (pos < 0) {
            error = errno;
            return -1;
        }
        error = 0;
        return static_cast<int64_t>(pos);
    }

    int TruncateFile(FileHandle h, int64_t size) override
    {
        int rc;
        do {
            rc = ::ftruncate(ToFd(h), static_cast<off_t>(size));
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : errno;
    }

    int LockFile(FileHandle h, LockMode mode) override
    {
        int op = mode == LockMode::kNone ? LOCK_UN : (mode == LockMode::kShared ? LOCK_SH : LOCK_EX);
        if (mode != LockMode::kNone)
            op |= LOCK_NB;
        int rc;
        do {
            rc = ::flock(ToFd(h), op);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0)
            return 0;
        return errno == EWOULDBLOCK ? kErrInUse : errno;
    }

    int StatHandle(FileHandle h, FileInfo& info) override
    {
        struct stat st;
        if (::fstat(ToFd(h), &st) != 0)
            return errno;
        FillInfo(st, info);
        return 0;
    }

    FileHandle DuplicateHandle(FileHandle h, int& error) override
    {
        int fd = ::fcntl(ToFd(h), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            return kInvalidHandle;
        }
        error = 0;
        return fd;
    }

    int Stat(const std::string& path, FileInfo& info, bool followLinks) override
    {
        struct stat st;
        int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        if (rc != 0)
            return errno;
        FillInfo(st, info);
        return 0;
    }

    int RenameFile(const std::string& from, const std::string& to) override
    {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }

    int RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

    int CreateDir(const std::string& path, unsigned mode) override
    {
        return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    }

    int RemoveDir(const std::string& path) override { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

    int SetMode(const std::string& path, unsigned mode) override
    {
        return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    }

    int ListDir(const std::string& path, std::vector<std::string>& names) override
    {
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            return errno;
        std::vector<std::string> found;
        int error = 0;
        for (;;) {
            errno = 0;
            struct dirent* ent = ::readdir(dir);
            if (!ent) {
                error = errno;
                break;
            }
            if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0)
                continue;
            found.emplace_back(ent->d_name);
        }
        ::closedir(dir);
        if (error != 0)
            return error;
        names.swap(found);
        return 0;
    }

    int64_t FreeDiskSpace(const std::string& path, int& error) override
    {
        struct statvfs sv;
        if (::statvfs(path.c_str(), &sv) != 0) {
            error = errno;
            return -1;
        }
        error = 0;
        return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
    }

    bool CanWrite(const std::string& path, int& error) override
    {
        if (::access(path.c_str(), W_OK) == 0) {
            error = 0;
            return true;
        }
        error = errno;
        return false;
    }

    bool RealPath(const std::string& path, std::string& out, int& error) override
    {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) {
            error = errno;
            return false;
        }
        out = resolved;
        std::free(resolved);
        error = 0;
        return true;
    }

    bool GetEnvVar(const char* name, std::string& value) override
    {
        const char* v = std::getenv(name);
        if (!v)
            return false;
        value = v;
        return true;
    }

    std::string GetUserHomeDir() override
    {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
        struct passwd pw;
        struct passwd* result = nullptr;
        int rc;
        while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result)) == ERANGE &&
               buf.size() < (1u << 20))
            buf.resize(buf.size() * 2);
        if (rc != 0 || !result || !result->pw_dir)
            return std::string();
        return result->pw_dir;
    }

    std::string GetProgramPath() override
    {
        std::vector<char> buf(4096);
        for (;;) {
            ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
            if (n < 0)
                return std::string();
            if (static_cast<size_t>(n) < buf.size())
                return std::string(buf.data(), static_cast<size_t>(n));
            if (buf.size() >= (1u << 16))
                return std::string();
            buf.resize(buf.size() * 2);
        }
    }

    std::string GetTempDir() override
    {
        const char* t = std::getenv("TMPDIR");
        std::string dir = (t && *t) ? t : "/tmp";
        if (dir.back() != '/')
            dir += '/';
        return dir;
    }

    std::string ErrorText(int error) override
    {
        char buf[1024];
        // GNU strerror_r may return a static string instead of filling buf.
        const char* text = ::strerror_r(error, buf, sizeof(buf));
        if (!text || std::strncmp(text, "Unknown error", 13) == 0)
            return std::string();
        return text;
    }

    int64_t NowMicros() override
    {
        struct timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    uint64_t MonotonicMicros() override
    {
        struct timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec / 1000);
    }

    bool LocalTime(int64_t seconds, CivilTime& out) override
    {
        LocalTimeCache& cache = t_localTimeCache;
        // What getenv("TZ") gives, without searching the environment per call.
        const char* tz = t_tzLookup.Get();
        if (cache.valid && cache.seconds == seconds && cache.SameZone(tz)) {
            out = cache.time;
            return true;
        }
        if (!cache.SameZone(tz)) {
            // A new TZ value: read the zone again (localtime_r alone keeps
            // the old one), as localtime() does on every call.
            ::tzset();
        }
        cache.valid = false;
        time_t t = static_cast<time_t>(seconds);
        struct tm tmv;
        if (!::localtime_r(&t, &tmv))
            return false;
        FromTm(tmv, out);
        cache.Store(seconds, tz, out);
        return true;
    }

    bool UtcTime(int64_t seconds, CivilTime& out) override
    {
        time_t t = static_cast<time_t>(seconds);
        struct tm tmv;
        if (!::gmtime_r(&t, &tmv))
            return false;
        FromTm(tmv, out);
        return true;
    }

    bool MakeLocalTime(const CivilTime& local, int64_t& seconds) override
    {
        struct tm tmv;
        std::memset(&tmv, 0, sizeof(tmv));
        tmv.tm_year = local.year - 1900;
        tmv.tm_mon = local.month - 1;
        tmv.tm_mday = local.day;
        tmv.tm_hour = local.hour;
        tmv.tm_min = local.minute;
        tmv.tm_sec = local.second;
        tmv.tm_isdst = -1;
        // mktime returns -1 both for an error and for one second before the
        // epoch; tm_wday is left alone on error, so it tells them apart.
        tmv.tm_wday = -1;
        time_t t = ::mktime(&tmv);
        if (t == static_cast<time_t>(-1) && tmv.tm_wday == -1)
            return false;
        seconds = static_cast<int64_t>(t);
        return true;
    }
};

// Null means the POSIX instance; constant-initialised, so it is valid before
// any static constructor runs.
std::atomic<Env*> g_pDefaultEnv{nullptr};

}  // namespace

Env* Env::Posix()
{
    // Never destroyed: static objects of other files (the log file) still
    // close their handles through it while the process exits.
    static Env* const s_pPosix = new PosixEnv();
    return s_pPosix;
}

Env* Env::Default()
{
    Env* env = g_pDefaultEnv.load(std::memory_order_acquire);
    return env ? env : Posix();
}

Env* Env::SetDefault(Env* env)
{
    Env* previous = g_pDefaultEnv.exchange(env == Posix() ? nullptr : env, std::memory_order_acq_rel);
    return previous ? previous : Posix();
}

}  // namespace zt
