// The operating-system interface for files, folders, locks, the process's
// surroundings and the clock. Everything above lib/ZtLib/platform/ reaches the
// system through an Env, so a test can install a replacement (see
// Env::SetDefault) that fails the 3rd write, fills the disk or moves the clock.
// Thread-safety: an Env is used by many threads at once; every method must be
// safe to call concurrently. Env::Default() may be called from any thread;
// SetDefault is meant for tests and must not race with running work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

// An open file or folder; kInvalidHandle means none.
typedef int64_t FileHandle;
constexpr FileHandle kInvalidHandle = -1;

// Error codes returned by Env calls: 0 is success, anything else is the
// system's error number (errno on POSIX). The named ones are those callers
// above the platform need to tell apart.
extern const int kErrNotFound;  // no such file or folder
extern const int kErrExists;    // the name is taken
extern const int kErrInUse;     // another handle holds a conflicting lock
extern const int kErrNoSpace;   // the device is full
extern const int kErrInvalid;   // bad argument (for example no creation mode)
extern const int kErrIO;        // input/output error
extern const int kErrAccess;    // permission denied
extern const int kErrNotDir;    // a path component is not a folder
extern const int kErrIsDir;     // the path is a folder

// Flags of Env::OpenFile. Every open is close-on-exec.
enum : unsigned {
    kOpenRead = 0x01,
    kOpenWrite = 0x02,
    kOpenCreate = 0x04,     // create when missing
    kOpenTruncate = 0x08,   // empty an existing file (needs kOpenWrite)
    kOpenExclusive = 0x10,  // with kOpenCreate: fail with kErrExists when present
    kOpenAppend = 0x20,     // every write goes to the end
    kOpenDirectory = 0x40,  // open a folder (read only), for SyncHandle
};

// Whole-file advisory lock of one open handle (flock semantics: the lock
// belongs to the handle, not to the process, and two handles of the same
// process conflict like two processes do).
enum class LockMode { kNone, kShared, kExclusive };

enum class SeekFrom { kStart, kCurrent, kEnd };

// What a status query reports.
struct FileInfo {
    int64_t size = 0;
    int64_t modifiedTime = 0;  // seconds since the epoch
    unsigned mode = 0;         // permission bits (0777 part)
    bool isDir = false;
    bool isFile = false;  // a regular file
    bool isLink = false;  // only from Stat with followLinks false
    uint64_t device = 0;  // device and inode name the file itself:
    uint64_t inode = 0;   // equal pairs are the same file
};

// Calendar time, broken down (month 1-12, day 1-31, weekday 0 = Sunday).
struct CivilTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4;
    int yearday = 0;  // 0-365
    bool isDst = false;
};

class Env
{
public:
    Env() = default;
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    virtual ~Env();

    // The process-wide instance; never null (the POSIX one unless replaced).
    static Env* Default();
    // Installs `env` (not owned; null restores the POSIX instance) and returns
    // the previous one. The caller keeps `env` alive while it is installed.
    static Env* SetDefault(Env* env);
    // The real operating-system instance (static lifetime).
    static Env* Posix();

    // --- Open handles -----------------------------------------------------

    // Opens or creates `path` (kOpen* flags; `mode` are the permission bits
    // for a new file, before the umask). Returns the handle, or
    // kInvalidHandle with `error` set.
    virtual FileHandle OpenFile(const std::string& path, unsigned flags, unsigned mode, int& error) = 0;
    // Closes the handle; returns 0 or the error (the handle is gone either way).
    virtual int CloseFile(FileHandle h) = 0;
    // One read of at most `n` bytes: the count read, 0 at end of file, or -1
    // with `error` set. Interrupted calls are retried inside.
    virtual int64_t ReadFile(FileHandle h, void* buffer, uint64_t n, int& error) = 0;
    // One write of at most `n` bytes: the count written (may be short, for
    // example when the disk fills), or -1 with `error` set.
    virtual int64_t WriteFile(FileHandle h, const void* data, uint64_t n, int& error) = 0;
    // Asks the system to write the file's (or folder's) data through to the
    // storage device; returns 0 or the error.
    virtual int SyncHandle(FileHandle h) = 0;
    // Asks the system to start writing `length` bytes from `offset` to the
    // device without waiting for them; a later SyncHandle then has less left
    // to wait for. Only a hint: 0, or the error, which callers may ignore.
    virtual int StartWriteback(FileHandle h, int64_t offset, int64_t length) = 0;
    // Moves the file position; returns the new offset or -1 with `error` set.
    virtual int64_t SeekFile(FileHandle h, int64_t offset, SeekFrom from, int& error) = 0;
    // Sets the file's length; returns 0 or the error.
    virtual int TruncateFile(FileHandle h, int64_t size) = 0;
    // Takes, converts or (kNone) releases the handle's whole-file lock without
    // waiting: 0, kErrInUse when another handle holds a conflicting lock, or
    // another error. A failed conversion may leave the handle without a lock.
    virtual int LockFile(FileHandle h, LockMode mode) = 0;
    // Status of the open file; returns 0 or the error.
    virtual int StatHandle(FileHandle h, FileInfo& info) = 0;
    // A second handle to the same open file (shares position and lock);
    // kInvalidHandle with `error` set on failure.
    virtual FileHandle DuplicateHandle(FileHandle h, int& error) = 0;

    // --- Paths ------------------------------------------------------------

    // Status of `path` (of a link itself when `followLinks` is false);
    // returns 0 or the error (kErrNotFound when missing).
    virtual int Stat(const std::string& path, FileInfo& info, bool followLinks = true) = 0;
    // Renames `from` to `to`, atomically replacing an existing `to`; 0 or error.
    virtual int RenameFile(const std::string& from, const std::string& to) = 0;
    // Removes a file (not a folder); 0 or the error.
    virtual int RemoveFile(const std::string& path) = 0;
    // Creates one folder; 0, kErrExists when the name is taken, or the error.
    virtual int CreateDir(const std::string& path, unsigned mode) = 0;
    // Removes an empty folder; 0 or the error.
    virtual int RemoveDir(const std::string& path) = 0;
    // Sets the permission bits of `path`; 0 or the error.
    virtual int SetMode(const std::string& path, unsigned mode) = 0;
    // Fills `names` with the entries of a folder, "." and ".." left out, in
    // the order the file system gives them; 0 or the error (names untouched).
    virtual int ListDir(const std::string& path, std::vector<std::string>& names) = 0;
    // Bytes available to the calling user on the volume that holds `path`, or
    // -1 with `error` set.
    virtual int64_t FreeDiskSpace(const std::string& path, int& error) = 0;
    // Whether the calling process may write `path` (the permission test for
    // the real user); false with `error` set otherwise.
    virtual bool CanWrite(const std::string& path, int& error) = 0;
    // Canonical absolute form of an existing path (links resolved); false
    // with `error` set when it cannot be resolved.
    virtual bool RealPath(const std::string& path, std::string& out, int& error) = 0;

    // --- The process's surroundings ----------------------------------------

    // The value of environment variable `name`; false when it is not set
    // (an empty value is set).
    virtual bool GetEnvVar(const char* name, std::string& value) = 0;
    // The home folder the user database gives for the calling user (no
    // environment variables consulted); empty when it has none.
    virtual std::string GetUserHomeDir() = 0;
    // Full path of the running program file; empty when it cannot be read.
    virtual std::string GetProgramPath() = 0;
    // The temporary folder ($TMPDIR, else /tmp), ending with "/".
    virtual std::string GetTempDir() = 0;
    // The system's message text for error code `error`; empty when the
    // system has none for it.
    virtual std::string ErrorText(int error) = 0;

    // --- Clock --------------------------------------------------------------

    // Wall-clock time in microseconds since the epoch (UTC).
    virtual int64_t NowMicros() = 0;
    // A clock that never goes back, in microseconds from an arbitrary start.
    virtual uint64_t MonotonicMicros() = 0;
    // Converts seconds since the epoch to local time; false when the system
    // cannot (out of range). Called for every log line, so it must not
    // serialise threads (the POSIX one caches the last second per thread and
    // reads the zone again when the TZ value changes).
    virtual bool LocalTime(int64_t seconds, CivilTime& out) = 0;
    // The same in UTC.
    virtual bool UtcTime(int64_t seconds, CivilTime& out) = 0;
    // Seconds since the epoch of a local calendar time (weekday, yearday and
    // isDst are ignored; the system decides daylight saving); false when it
    // cannot be represented.
    virtual bool MakeLocalTime(const CivilTime& local, int64_t& seconds) = 0;
};

// An Env that forwards every call to another one; fault-injecting test Envs
// derive from it and override the calls they disturb.
class EnvWrapper : public Env
{
public:
    explicit EnvWrapper(Env* target) : m_pTarget(target) {}
    Env* target() const { return m_pTarget; }

    FileHandle OpenFile(const std::string& path, unsigned flags, unsigned mode, int& error) override
    {
        return m_pTarget->OpenFile(path, flags, mode, error);
    }
    int CloseFile(FileHandle h) override { return m_pTarget->CloseFile(h); }
    int64_t ReadFile(FileHandle h, void* buffer, uint64_t n, int& error) override
    {
        return m_pTarget->ReadFile(h, buffer, n, error);
    }
    int64_t WriteFile(FileHandle h, const void* data, uint64_t n, int& error) override
    {
        return m_pTarget->WriteFile(h, data, n, error);
    }
    int SyncHandle(FileHandle h) override { return m_pTarget->SyncHandle(h); }
    int StartWriteback(FileHandle h, int64_t offset, int64_t length) override
    {
        return m_pTarget->StartWriteback(h, offset, length);
    }
    int64_t SeekFile(FileHandle h, int64_t offset, SeekFrom from, int& error) override
    {
        return m_pTarget->SeekFile(h, offset, from, error);
    }
    int TruncateFile(FileHandle h, int64_t size) override { return m_pTarget->TruncateFile(h, size); }
    int LockFile(FileHandle h, LockMode mode) override { return m_pTarget->LockFile(h, mode); }
    int StatHandle(FileHandle h, FileInfo& info) override { return m_pTarget->StatHandle(h, info); }
    FileHandle DuplicateHandle(FileHandle h, int& error) override { return m_pTarget->DuplicateHandle(h, error); }
    int Stat(const std::string& path, FileInfo& info, bool followLinks = true) override
    {
        return m_pTarget->Stat(path, info, followLinks);
    }
    int RenameFile(const std::string& from, const std::string& to) override { return m_pTarget->RenameFile(from, to); }
    int RemoveFile(const std::string& path) override { return m_pTarget->RemoveFile(path); }
    int CreateDir(const std::string& path, unsigned mode) override { return m_pTarget->CreateDir(path, mode); }
    int RemoveDir(const std::string& path) override { return m_pTarget->RemoveDir(path); }
    int SetMode(const std::string& path, unsigned mode) override { return m_pTarget->SetMode(path, mode); }
    int ListDir(const std::string& path, std::vector<std::string>& names) override
    {
        return m_pTarget->ListDir(path, names);
    }
    int64_t FreeDiskSpace(const std::string& path, int& error) override
    {
        return m_pTarget->FreeDiskSpace(path, error);
    }
    bool CanWrite(const std::string& path, int& error) override { return m_pTarget->CanWrite(path, error); }
    bool RealPath(const std::string& path, std::string& out, int& error) override
    {
        return m_pTarget->RealPath(path, out, error);
    }
    bool GetEnvVar(const char* name, std::string& value) override { return m_pTarget->GetEnvVar(name, value); }
    std::string GetUserHomeDir() override { return m_pTarget->GetUserHomeDir(); }
    std::string GetProgramPath() override { return m_pTarget->GetProgramPath(); }
    std::string GetTempDir() override { return m_pTarget->GetTempDir(); }
    std::string ErrorText(int error) override { return m_pTarget->ErrorText(error); }
    int64_t NowMicros() override { return m_pTarget->NowMicros(); }
    uint64_t MonotonicMicros() override { return m_pTarget->MonotonicMicros(); }
    bool LocalTime(int64_t seconds, CivilTime& out) override { return m_pTarget->LocalTime(seconds, out); }
    bool UtcTime(int64_t seconds, CivilTime& out) override { return m_pTarget->UtcTime(seconds, out); }
    bool MakeLocalTime(const CivilTime& local, int64_t& seconds) override
    {
        return m_pTarget->MakeLocalTime(local, seconds);
    }

private:
    Env* m_pTarget;
};

// Installs an Env for the life of a scope (tests), restoring the previous one.
class ScopedDefaultEnv
{
public:
    explicit ScopedDefaultEnv(Env* env) : m_pPrevious(Env::SetDefault(env)) {}
    ~ScopedDefaultEnv() { Env::SetDefault(m_pPrevious); }
    ScopedDefaultEnv(const ScopedDefaultEnv&) = delete;
    ScopedDefaultEnv& operator=(const ScopedDefaultEnv&) = delete;

private:
    Env* m_pPrevious;
};

}  // namespace zt
