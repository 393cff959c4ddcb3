// File64: the one file handle class of the system: a 64-bit file handle with a
// 2048-byte write buffer, open modes as flag bits, whole-file locks that fail
// at once instead of waiting, and every failure logged with the system's text.
// Windows share modes are emulated where callers rely on them: an open that
// wants write access without F64_SHARE_WRITE holds a non-blocking exclusive
// flock() from the open on (a read-only open without F64_SHARE_WRITE a shared
// one), so a second such opener fails with "in use" and a file that is held
// cannot be deleted through DeleteFileA. Locks belong to the handle.
// Write errors are sticky: once a write failed or came out short, every later
// Write, FlushWriteBuffer, Flush and Close reports failure until the next Open,
// so a truncated file can never be taken for a complete one.
// Thread-safety: one object is used by one thread at a time; the static
// helpers may be called from any thread.
#pragma once

#include "platform/Env.h"

#include <cstdint>
#include <string>

// Open flags (bit set).
#define F64_READ 0x01UL
#define F64_WRITE 0x02UL
#define F64_SHARE_READ 0x04UL
#define F64_SHARE_WRITE 0x08UL
// F64_CREATE alone: create, or truncate an existing file; F64_OPEN_EXISTING
// alone: the file must exist; both: open without truncating, or create.
#define F64_CREATE 0x10UL
#define F64_OPEN_EXISTING 0x20UL

class File64
{
public:
    File64();
    // Not copyable: two objects would close one handle. A file is handed
    // over by move, which takes other's handle, counters, name, lock state
    // and pending bytes and leaves other closed; move assignment closes the
    // destination's own open file first.
    File64(const File64&) = delete;
    File64& operator=(const File64&) = delete;
    File64(File64&& other) noexcept;
    File64& operator=(File64&& other);
    // Unlocks (when locked), writes pending bytes and closes.
    ~File64();

    // Closes an open file first, then opens `path` (UTF-8) with the F64_*
    // flags. New files are created 0600 (the files this system writes hold
    // user data). False, with a level-3 log line, when the open fails, when
    // the flags give no creation mode, or when another handle holds the file
    // in a way the requested sharing excludes.
    bool Open(const std::string& path, unsigned long flags);
    // Writes the pending bytes and closes. False when the handle had a write
    // error since Open (sticky), the final write failed, or the close failed.
    // Closing a closed file returns true.
    bool Close();
    bool IsOpen() const { return m_hFile != zt::kInvalidHandle; }

    // Buffered write. Returns `len`, or -1 when a write made by this call
    // failed or was short, or an earlier one did (sticky error).
    int64_t Write(const void* data, uint64_t len);
    // Writes all bytes straight to the handle (not through the buffer).
    // Returns `len`, or -1 (logged at level 2) when the write failed or came
    // out short; the sticky error is then set.
    int64_t WriteDirect(const void* data, uint64_t len);
    // Writes the pending bytes (dropped when that fails); false on failure or
    // when the sticky error is set.
    bool FlushWriteBuffer();
    // FlushWriteBuffer, then asks the system to write the data through to the
    // storage device; false when either fails or the sticky error is set.
    bool Flush();
    // For a file that is synced once complete: every `bytes` written, the
    // system is asked to start writing what came since to the device, so
    // the sync waits only for the rest. 0 (the default after Open) = never.
    void StartWritebackEvery(uint64_t bytes) { m_nWritebackEvery = bytes; }
    // True when a write failed or came out short since the last Open.
    bool HasWriteError() const { return m_bWriteError; }

    // Writes pending bytes, then one read of at most `len` bytes (capped at
    // 2^31-1): the count read, 0 at end of file, -1 on failure (logged, level 3).
    int Read(void* buffer, uint64_t len);
    // Appends up to `maxCount` bytes to `out` in chunks of at most 1024; stops
    // at end of file or on a read error (logged); returns the count appended.
    unsigned int ReadToString(std::string& out, unsigned int maxCount);
    // Reads one line (LF or CR LF end, not stored) into `buffer` of `size`
    // bytes, NUL-terminated: its length, 0 for an empty line or end of file
    // (tell them apart with IsEOF), -1 on a read error. A line longer than
    // size-1 bytes comes back in pieces.
    int ReadLine(char* buffer, int size);

    // Writes pending bytes, then moves to `offset` from the start; returns the
    // new offset or -1.
    int64_t Seek(int64_t offset);
    // Writes pending bytes, then moves to the end; returns the size or -1.
    int64_t SeekEnd();
    // Current offset of the handle (pending bytes not counted), or -1.
    int64_t GetPosition() const;
    // True when the offset equals the file's size; a closed file is at its end.
    bool IsEOF() const;
    // Size of the open file (pending bytes not counted); -1 when closed or on failure.
    int64_t FileSize() const;

    // Locks the whole file, shared or exclusive, without waiting. False when
    // closed or when another handle holds a conflicting lock (not logged).
    bool Lock(bool exclusive);
    // Releases the lock taken by Lock (back to what the open's sharing holds).
    void Unlock();
    bool IsLocked() const { return IsOpen() && m_bLocked; }

    // Writes pending bytes, then forgets the handle without closing it.
    // False when that final write failed or the sticky error was set.
    bool Detach();
    // A new descriptor for the open file (the caller closes it), or -1.
    int GetHandle() const;
    // Hint that the file is read from start to end; does nothing here.
    void adviseSequential() const {}
    // The path given to the last successful Open.
    const std::string& GetName() const { return m_strName; }

    // Size of `path` from a status query; -1 when it fails.
    static int64_t FileSize(const std::string& path);
    // Free bytes available to the calling user on the volume of `path`; -1
    // on failure.
    static int64_t DriveFreeSize(const std::string& path);
    // True when `path` exists (file or folder).
    static bool PathExists(const std::string& path);
    // Removes the file; true when it did not exist or was removed. A file
    // that another handle holds locked is not removed (false).
    static bool DeleteFileA(const std::string& path);
    // Removes a folder with everything in it; true when it is gone (or never
    // was). Links inside are removed, never followed.
    static bool DeleteFolder(const std::string& path);
    // Asks the system to make the folder's entries (new names, renames)
    // durable; false (logged) on failure.
    static bool SyncFolder(const std::string& folder);
    // The last step of a crash-safe write ("through .part"): renames the
    // complete, flushed and closed `from` over `to` (atomic: `to` always
    // holds either its old or its new bytes; it is never deleted first),
    // then syncs the folder of `to`. False (logged) when either step fails.
    static bool RenameOver(const std::string& from, const std::string& to);

private:
    enum { WRITE_BUFFER_SIZE = 2048 };

    void LogWriteError(int error);
    bool CloseHandle();
    // Unlocks, writes pending bytes and closes when open (the destructor).
    void CloseOwn();
    // Forgets the handle, its locks and the pending bytes, closing nothing.
    void Forget();

    zt::FileHandle m_hFile;
    uint64_t m_nBytesWritten;
    std::string m_strName;
    bool m_bLocked;
    bool m_bWriteError;
    // The flock the handle holds right now, and the one its open's sharing
    // asks for (kept while not explicitly locked).
    zt::LockMode m_nOsLock;
    zt::LockMode m_nShareLock;
    char m_szBuffer[WRITE_BUFFER_SIZE];
    uint64_t m_nPending;
    uint64_t m_nWritebackEvery = 0;
    uint64_t m_nWritebackFrom = 0;  // m_nBytesWritten when write-out last started
};

// The system's message text for an error code (empty for 0; "Windows error (N)"
// when the system has no text for it), without a trailing line end.
std::string GetWinErrorText(unsigned long code);

// Converts UTF-8 text to the locale's character set; on failure stores the
// text unchanged and returns false (logged).
bool Utf8ToLocale(const char* text, std::string& out);

// Directory-walk callback: appends `path` to the std::vector<std::string>
// that `user` points to (nothing when null); always asks to go on.
bool OnListEntriesEnum(const char* path, void* user);
