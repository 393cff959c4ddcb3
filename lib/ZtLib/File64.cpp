// Buffered file handle over the platform Env; see File64.h for the contract.
#include "File64.h"

#include "EnumDirectory.h"
#include "logger.h"
#include "platform/Env.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using zt::Env;
using zt::FileHandle;
using zt::LockMode;

namespace {

// New files hold user data (settings, documents, logs): owner only.
constexpr unsigned kNewFileMode = 0600;
constexpr int kReadChunk = 1024;

// Goes through intptr_t because %p expects a value as wide as a pointer.
void* HandleForLog(FileHandle h)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(h));
}

}  // namespace

// m_szBuffer is left unset, since only its first m_nPending bytes are ever read.
File64::File64()
    : m_hFile(zt::kInvalidHandle),
      m_nBytesWritten(0),
      m_bLocked(false),
      m_bWriteError(false),
      m_nOsLock(LockMode::kNone),
      m_nShareLock(LockMode::kNone),
      m_nPending(0)
{
}

// Takes over the descriptor, its locks and the bytes not yet written. Without Forget at the end
// both objects would close the same descriptor and write the same pending bytes.
File64::File64(File64&& other) noexcept
    : m_hFile(other.m_hFile),
      m_nBytesWritten(other.m_nBytesWritten),
      m_strName(std::move(other.m_strName)),
      m_bLocked(other.m_bLocked),
      m_bWriteError(other.m_bWriteError),
      m_nOsLock(other.m_nOsLock),
      m_nShareLock(other.m_nShareLock),
      m_nPending(other.m_nPending),
      m_nWritebackEvery(other.m_nWritebackEvery),
      m_nWritebackFrom(other.m_nWritebackFrom)
{
    memcpy(m_szBuffer, other.m_szBuffer, m_nPending);
    other.Forget();
}

// The file held so far is flushed and closed first, and a failure there is only logged. Call Close
// beforehand when its result matters.
File64& File64::operator=(File64&& other)
{
    if (this == &other)
        return *this;
    CloseOwn();
    m_hFile = other.m_hFile;
    m_nBytesWritten = other.m_nBytesWritten;
    m_strName = std::move(other.m_strName);
    m_bLocked = other.m_bLocked;
    m_bWriteError = other.m_bWriteError;
    m_nOsLock = other.m_nOsLock;
    m_nShareLock = other.m_nShareLock;
    m_nPending = other.m_nPending;
    m_nWritebackEvery = other.m_nWritebackEvery;
    m_nWritebackFrom = other.m_nWritebackFrom;
    memcpy(m_szBuffer, other.m_szBuffer, m_nPending);
    other.Forget();
    return *this;
}

File64::~File64()
{
    CloseOwn();
}

void File64::CloseOwn()
{
    if (!IsOpen())
        return;
    if (m_bLocked)
        Unlock();
    CloseHandle();
}

// Gives up the descriptor without closing it and drops pending bytes unwritten. Callers must
// therefore have copied the buffer (the moves) or flushed it (Detach) before.
void File64::Forget()
{
    m_hFile = zt::kInvalidHandle;
    m_nPending = 0;
    m_bLocked = false;
    m_nOsLock = m_nShareLock = LockMode::kNone;
}

// Each step after the open runs only while error is still 0: share lock, folder check, then
// truncation. Opening again closes the previous file and resets the sticky write error, so its
// last result is lost unless Close was called first.
bool File64::Open(const std::string& path, unsigned long flags)
{
    if (IsOpen())
        CloseHandle();
    m_nBytesWritten = 0;
    m_nWritebackEvery = 0;
    m_nWritebackFrom = 0;
    m_bWriteError = false;
    m_bLocked = false;
    m_nOsLock = LockMode::kNone;
    m_nShareLock = LockMode::kNone;
    m_nPending = 0;

    Env* env = Env::Default();
    const bool bWrite = (flags & F64_WRITE) != 0;
    const bool bCreate = (flags & F64_CREATE) != 0;
    const bool bExisting = (flags & F64_OPEN_EXISTING) != 0;
    int error = 0;
    // Without F64_CREATE or F64_OPEN_EXISTING, or with a path that is not valid UTF-8, the call
    // fails before the file system is touched.
    if (!bCreate && !bExisting)
        error = zt::kErrInvalid;
    else if (!g_utf8_validate(path.c_str(), static_cast<gssize>(path.size()), nullptr))
        error = zt::kErrInvalid;

    FileHandle h = zt::kInvalidHandle;
    if (error == 0) {
        unsigned envFlags = 0;
        if (flags & F64_READ)
            envFlags |= zt::kOpenRead;
        if (bWrite)
            envFlags |= zt::kOpenWrite;
        if (bCreate)
            envFlags |= zt::kOpenCreate;
        // Truncation waits until the share lock is held, so that an opener
        // that is refused cannot empty a file another handle is writing.
        h = env->OpenFile(path, envFlags, kNewFileMode, error);
    }
    if (h != zt::kInvalidHandle) {
        // Share-mode emulation: an opener that does not share writing holds a
        // lock from now on, exclusive when it writes (keeping out every other
        // such opener), shared when it only reads (keeping out such writers).
        LockMode share = LockMode::kNone;
        if (!(flags & F64_SHARE_WRITE))
            share = bWrite ? LockMode::kExclusive : LockMode::kShared;
        if (share != LockMode::kNone) {
            int rc = env->LockFile(h, share);
            // Two values are kept because Lock may change the lock later: m_nOsLock is what the
            // descriptor holds now, m_nShareLock what Unlock has to go back to.
            if (rc == 0)
                m_nShareLock = m_nOsLock = share;
            else if (rc == zt::kErrInUse)
                error = rc;
            // Other lock errors (a file system without flock) leave the file
            // usable, only without the emulation.
        }
        // Folders open fine on POSIX but are no files to read or write.
        zt::FileInfo info;
        if (error == 0 && env->StatHandle(h, info) == 0 && info.isDir)
            error = zt::kErrIsDir;
        // F64_CREATE alone empties the file. Together with F64_OPEN_EXISTING it creates a missing
        // file but keeps the contents of one that is there.
        if (error == 0 && bCreate && !bExisting && bWrite)
            error = env->TruncateFile(h, 0);
        if (error != 0) {
            env->CloseFile(h);
            h = zt::kInvalidHandle;
            m_nOsLock = m_nShareLock = LockMode::kNone;
        }
    }
    if (h == zt::kInvalidHandle) {
        xLog(LOG_WARNING, "Error '%s' when opening file (%s)\n",
             GetWinErrorText(static_cast<unsigned long>(error)).c_str(), path.c_str());
        return false;
    }
    // Set only after each step succeeded, so a failed Open leaves the object closed.
    m_hFile = h;
    m_strName = path;
    return true;
}

// Needs an open handle. The result also covers earlier writes, because FlushWriteBuffer reports
// the sticky error. The descriptor is given up even when closing it fails: its number may already
// belong to another file, so a second try could close that one.
bool File64::CloseHandle()
{
    xLog(LOG_DEBUG, "Closing file handle %p [%s]\n", HandleForLog(m_hFile), m_strName.c_str());
    bool ok = FlushWriteBuffer();
    int rc = Env::Default()->CloseFile(m_hFile);
    if (rc != 0) {
        LogWriteError(rc);
        m_bWriteError = true;
        ok = false;
    }
    m_hFile = zt::kInvalidHandle;
    m_bLocked = false;
    m_nOsLock = m_nShareLock = LockMode::kNone;
    return ok;
}

// A second call returns true even if the first failed, because the handle is gone by then; the
// first result is the one to check.
bool File64::Close()
{
    if (!IsOpen())
        return true;
    return CloseHandle();
}

void File64::LogWriteError(int error)
{
    xLog(LOG_ERROR, "Error %d (%s) writing to file handle %p [%s]\n", error,
         GetWinErrorText(static_cast<unsigned long>(error)).c_str(), HandleForLog(m_hFile), m_strName.c_str());
}

// Writes past the buffer, so callers must have emptied it first or the bytes would land out of
// order. The result is len or -1, never a partial count, though part of the data may have reached
// the file after a failure; m_nBytesWritten counts that part.
int64_t File64::WriteDirect(const void* data, uint64_t len)
{
    if (len == 0)
        return 0;
    if (!IsOpen()) {
        LogWriteError(zt::kErrInvalid);
        m_bWriteError = true;
        return -1;
    }
    Env* env = Env::Default();
    const char* p = static_cast<const char*>(data);
    uint64_t done = 0;
    int error = 0;
    // A short count is not an error by itself on POSIX; the next write tells
    // why (usually a full disk).
    while (done < len) {
        int64_t put = env->WriteFile(m_hFile, p + done, len - done, error);
        if (put < 0)
            break;
        // A write that takes nothing would repeat forever, so it is treated as a full disk.
        if (put == 0) {
            error = zt::kErrNoSpace;
            break;
        }
        done += static_cast<uint64_t>(put);
    }
    m_nBytesWritten += done;
    // With m_nWritebackEvery at 1000 and writes of 400 bytes, the totals are 400, 800 and 1200:
    // the third write starts writeback from 0, and the next one is due at 2200. The counts start
    // at 0 in Open, so they equal file offsets only when writing runs from the start without
    // seeks.
    if (m_nWritebackEvery != 0 && m_nBytesWritten - m_nWritebackFrom >= m_nWritebackEvery) {
        // A hint only: a failure shows, if at all, at the sync that follows.
        env->StartWriteback(m_hFile, static_cast<int64_t>(m_nWritebackFrom), 0);
        m_nWritebackFrom = m_nBytesWritten;
    }
    if (done == len)
        return static_cast<int64_t>(len);
    LogWriteError(error);
    m_bWriteError = true;
    return -1;
}

// Fills the buffer first and writes the rest directly. With 10 bytes of room and 25 to write, 10
// complete the buffer, it is flushed, and the other 15 go straight to the file. Getting len back
// means the bytes were accepted; while they sit in the buffer, a failure shows only at a later
// call, at the latest in Close.
int64_t File64::Write(const void* data, uint64_t len)
{
    if (!IsOpen()) {
        // Buffered here, the bytes would silently vanish at the next Open.
        LogWriteError(zt::kErrInvalid);
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    // A call that fills the buffer exactly does not flush it, so the next one may find it full. A
    // failed flush empties it as well, so there is room afterwards in either case.
    if (m_nPending == WRITE_BUFFER_SIZE && !FlushWriteBuffer())
        ok = false;
    uint64_t room = WRITE_BUFFER_SIZE - m_nPending;
    uint64_t n = std::min(room, len);
    if (n > 0) {
        std::memcpy(m_szBuffer + m_nPending, p, static_cast<size_t>(n));
        m_nPending += n;
    }
    if (len > n) {
        if (m_nPending > 0 && !FlushWriteBuffer())
            ok = false;
        if (WriteDirect(p + n, len - n) < 0)
            ok = false;
    }
    // After one failed write each later call returns -1 until Open resets the flag, so a caller
    // that checks only its last write still learns of the loss.
    return (ok && !m_bWriteError) ? static_cast<int64_t>(len) : -1;
}

bool File64::FlushWriteBuffer()
{
    if (m_nPending > 0) {
        uint64_t n = m_nPending;
        // Bytes whose write failed are dropped; the sticky error remembers it.
        m_nPending = 0;
        // The result can be ignored because WriteDirect sets m_bWriteError on failure, and that
        // flag decides the return value.
        WriteDirect(m_szBuffer, n);
    }
    return !m_bWriteError;
}

// Goes further than FlushWriteBuffer: it also waits until the system has synced the file to the
// device. The sync runs even after a failed write, to keep what did arrive.
bool File64::Flush()
{
    bool ok = FlushWriteBuffer();
    if (!IsOpen())
        return false;
    int rc = Env::Default()->SyncHandle(m_hFile);
    if (rc != 0) {
        LogWriteError(rc);
        // Linux may mark the failed pages clean: a retry could "succeed" over
        // lost data, so the failure stays with the handle.
        m_bWriteError = true;
        ok = false;
    }
    return ok;
}

// Reads and writes share one file position, so pending bytes must go out first or the read would
// start too early. The length is capped because the count is returned as int. It may be less than
// asked for, and 0 means the end.
int File64::Read(void* buffer, uint64_t len)
{
    FlushWriteBuffer();
    if (len > static_cast<uint64_t>(INT_MAX))
        len = INT_MAX;
    // Preset for the closed handle, where ReadFile is not called and could not supply an error.
    int error = zt::kErrInvalid;
    int64_t got = IsOpen() ? Env::Default()->ReadFile(m_hFile, buffer, len, error) : -1;
    if (got < 0) {
        xLog(LOG_WARNING, "Error '%s' when reading file\n", GetWinErrorText(static_cast<unsigned long>(error)).c_str());
        return -1;
    }
    return static_cast<int>(got);
}

// Appends to out without clearing it. A maxCount of 2500 asks for 1024, 1024 and 452 bytes. A read
// error and the end of the file both just end the loop, so a short count does not tell which it
// was.
unsigned int File64::ReadToString(std::string& out, unsigned int maxCount)
{
    unsigned int total = 0;
    char chunk[kReadChunk];
    while (total < maxCount) {
        unsigned int want = std::min<unsigned int>(kReadChunk, maxCount - total);
        int got = Read(chunk, want);
        if (got <= 0)
            break;
        out.append(chunk, static_cast<size_t>(got));
        total += static_cast<unsigned int>(got);
    }
    return total;
}

// Reads a whole block, cuts it at the first line feed and seeks back over the rest. For "ab\r\ncd"
// and size 100: got is 6, d is 3, the carriage return makes result 2, and back is 2, so the next
// call starts at "cd".
int File64::ReadLine(char* buffer, int size)
{
    if (size <= 0)
        return -1;
    FlushWriteBuffer();
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    int got = Read(buffer, static_cast<uint64_t>(size - 1));
    if (got < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // An empty line returns 0 too; callers need IsEOF to tell it from the end of the file.
    if (got == 0) {
        buffer[0] = '\0';
        return 0;
    }
    char* lf = static_cast<char*>(std::memchr(buffer, '\n', static_cast<size_t>(got)));
    // Either the last line has no line feed or the line is longer than size - 1 bytes. In the
    // second case the next call returns its continuation.
    if (!lf) {
        buffer[got] = '\0';
        return got;
    }
    int d = static_cast<int>(lf - buffer);
    int result = d;
    if (d > 0 && buffer[d - 1] == '\r')
        result = d - 1;
    buffer[result] = '\0';
    // Give back the bytes read beyond the line feed.
    int back = got - d - 1;
    if (back > 0) {
        int error = 0;
        Env::Default()->SeekFile(m_hFile, -static_cast<int64_t>(back), zt::SeekFrom::kCurrent, error);
    }
    return result;
}

// Pending bytes belong at the old position, so they have to be written before it moves.
int64_t File64::Seek(int64_t offset)
{
    FlushWriteBuffer();
    if (!IsOpen())
        return -1;
    int error = 0;
    return Env::Default()->SeekFile(m_hFile, offset, zt::SeekFrom::kStart, error);
}

// Flushing first makes the returned end include bytes that were still in the buffer.
int64_t File64::SeekEnd()
{
    FlushWriteBuffer();
    if (!IsOpen())
        return -1;
    int error = 0;
    return Env::Default()->SeekFile(m_hFile, 0, zt::SeekFrom::kEnd, error);
}

// Reports the descriptor's position and does not flush: bytes still in the buffer are not counted.
// After a small Write to a new file it is still 0.
int64_t File64::GetPosition() const
{
    if (!IsOpen())
        return -1;
    int error = 0;
    return Env::Default()->SeekFile(m_hFile, 0, zt::SeekFrom::kCurrent, error);
}

// A closed handle or an unreadable position or size answers true, so that read loops end.
bool File64::IsEOF() const
{
    if (!IsOpen())
        return true;
    int64_t pos = GetPosition();
    int64_t size = FileSize();
    if (pos < 0 || size < 0)
        return true;
    // Past the end counts as the end too (the file may have shrunk under us);
    // readers loop until IsEOF and would never stop otherwise.
    return pos >= size;
}

int64_t File64::FileSize() const
{
    if (!IsOpen())
        return -1;
    zt::FileInfo info;
    if (Env::Default()->StatHandle(m_hFile, info) != 0)
        return -1;
    return info.size;
}

// Builds on the share lock taken by Open. A handle opened for writing without F64_SHARE_WRITE
// already holds an exclusive lock, so Lock(true) makes no system call and only sets m_bLocked.
bool File64::Lock(bool exclusive)
{
    if (!IsOpen())
        return false;
    LockMode want = exclusive ? LockMode::kExclusive : LockMode::kShared;
    if (m_nOsLock != want) {
        Env* env = Env::Default();
        if (env->LockFile(m_hFile, want) != 0) {
            // flock converts by dropping the old lock first; take it back.
            if (m_nOsLock != LockMode::kNone && env->LockFile(m_hFile, m_nOsLock) != 0)
                m_nOsLock = LockMode::kNone;
            return false;
        }
        m_nOsLock = want;
    }
    xLog(LOG_INFO, "Locked file handle %p, exclusive=%d, already locked=%d [%s]\n", HandleForLog(m_hFile),
         exclusive ? 1 : 0, m_bLocked ? 1 : 0, m_strName.c_str());
    m_bLocked = true;
    return true;
}

// Returns to the share lock, not to no lock at all. A file opened only for reading without
// F64_SHARE_WRITE goes from shared to exclusive with Lock(true) and back to shared here, so it
// still keeps such writers out.
void File64::Unlock()
{
    if (!IsOpen() || !m_bLocked)
        return;
    if (m_nOsLock != m_nShareLock) {
        if (Env::Default()->LockFile(m_hFile, m_nShareLock) == 0)
            m_nOsLock = m_nShareLock;
        else
            m_nOsLock = LockMode::kNone;
    }
    m_bLocked = false;
    xLog(LOG_INFO, "Unlocked file handle %p [%s]\n", HandleForLog(m_hFile), m_strName.c_str());
}

// The descriptor stays open and this object will no longer close it. It is given up even when the
// flush fails; the result only tells whether the writes succeeded.
bool File64::Detach()
{
    bool ok = FlushWriteBuffer();
    Forget();
    return ok;
}

// Returns a duplicate, so the caller has to close it and this object keeps its own. Pending bytes
// are not written first.
int File64::GetHandle() const
{
    if (!IsOpen())
        return -1;
    int error = 0;
    FileHandle h = Env::Default()->DuplicateHandle(m_hFile, error);
    return h == zt::kInvalidHandle ? -1 : static_cast<int>(h);
}

int64_t File64::FileSize(const std::string& path)
{
    zt::FileInfo info;
    if (Env::Default()->Stat(path, info) != 0)
        return -1;
    return info.size;
}

int64_t File64::DriveFreeSize(const std::string& path)
{
    int error = 0;
    return Env::Default()->FreeDiskSpace(path, error);
}

// False also when the status cannot be read, for instance because a parent folder may not be
// searched.
bool File64::PathExists(const std::string& path)
{
    zt::FileInfo info;
    return Env::Default()->Stat(path, info) == 0;
}

// A path that does not exist counts as deleted, so repeating the call does no harm.
bool File64::DeleteFileA(const std::string& path)
{
    Env* env = Env::Default();
    zt::FileInfo info;
    if (env->Stat(path, info, false) != 0)
        return true;
    // Windows never lets a file that is held open be deleted; here a held
    // file is one whose lock is taken. The probe lock is kept over the
    // unlink, so nobody can take the file in between.
    FileHandle probe = zt::kInvalidHandle;
    // Only regular files are probed. A link is removed without touching its target, and opening a
    // named pipe for reading could block.
    if (info.isFile) {
        int error = 0;
        probe = env->OpenFile(path, zt::kOpenRead, 0, error);
        // Only a lock held by someone else prevents the deletion. A file that cannot be opened,
        // say for lack of read permission, is still removed, since that depends on the rights to
        // its folder.
        if (probe != zt::kInvalidHandle && env->LockFile(probe, LockMode::kExclusive) == zt::kErrInUse) {
            env->CloseFile(probe);
            xLog(LOG_INFO, "Not deleting file in use [%s]\n", path.c_str());
            return false;
        }
    }
    int rc = env->RemoveFile(path);
    if (probe != zt::kInvalidHandle)
        env->CloseFile(probe);
    return rc == 0;
}

// Deletes subfolders, then files, then the folder itself. Results of single entries are not
// checked: an entry that stays, such as a file in use, makes the final RemoveDir fail because the
// folder is not empty. False can therefore mean that part of the tree is already gone.
bool File64::DeleteFolder(const std::string& path)
{
    Env* env = Env::Default();
    zt::FileInfo info;
    if (env->Stat(path, info, false) != 0)
        return true;
    // The nearest thing to a read-only folder: without owner write and search
    // rights its entries cannot be removed.
    if (info.isDir && (info.mode & 0700) != 0700)
        env->SetMode(path, info.mode | 0700);

    std::vector<std::string> entries;
    // Each level is listed without ENUM_RECURSIVE and collected before anything is deleted; the
    // recursion happens here. A link to a folder is not in this list but among the files below, so
    // only the link is removed.
    EnumDirectory(path.c_str(), OnListEntriesEnum, &entries, ENUM_LIST_DIRS);
    for (const std::string& dir : entries)
        DeleteFolder(dir);
    entries.clear();
    EnumDirectory(path.c_str(), OnListEntriesEnum, &entries, ENUM_LIST_FILES);
    for (const std::string& file : entries)
        DeleteFileA(file);
    return env->RemoveDir(path) == 0;
}

// Syncing a file does not by itself make its name durable after a creation or rename; the folder
// holding the entry has to be synced too.
bool File64::SyncFolder(const std::string& folder)
{
    Env* env = Env::Default();
    int error = 0;
    FileHandle h = env->OpenFile(folder.empty() ? std::string(".") : folder, zt::kOpenDirectory, 0, error);
    if (h != zt::kInvalidHandle) {
        error = env->SyncHandle(h);
        env->CloseFile(h);
    }
    if (error != 0) {
        xLog(LOG_ERROR, "Error %d (%s) syncing folder [%s]\n", error,
             GetWinErrorText(static_cast<unsigned long>(error)).c_str(), folder.c_str());
        return false;
    }
    return true;
}

// False has two meanings: the rename failed, or it took place and only the folder sync failed.
// After false a caller must not assume that the old target is still there.
bool File64::RenameOver(const std::string& from, const std::string& to)
{
    int rc = Env::Default()->RenameFile(from, to);
    if (rc != 0) {
        xLog(LOG_ERROR, "Error %d (%s) renaming file [%s] to [%s]\n", rc,
             GetWinErrorText(static_cast<unsigned long>(rc)).c_str(), from.c_str(), to.c_str());
        return false;
    }
    size_t slash = to.find_last_of('/');
    // "/a/b.txt" gives "/a", "/b.txt" gives "/" (the length 1 keeps the root slash), and "b.txt"
    // gives ".".
    std::string folder = slash == std::string::npos ? std::string(".") : to.substr(0, slash == 0 ? 1 : slash);
    return SyncFolder(folder);
}

std::string GetWinErrorText(unsigned long code)
{
    if (code == 0)
        return std::string();
    std::string text;
    // A larger code does not fit the int that ErrorText takes. It gets the numeric text below, as
    // does a code without a message: 4294967295 becomes "Windows error (4294967295)".
    if (code <= static_cast<unsigned long>(INT_MAX))
        text = Env::Default()->ErrorText(static_cast<int>(code));
    if (text.empty()) {
        char buf[64];
        snprintf(buf, sizeof(buf), "Windows error (%lu)", code);
        return buf;
    }
    if (text.size() > 1023)
        text.resize(1023);
    // Removes one line end, either the pair or a single character, so the text can stand in the
    // middle of a log line.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.resize(text.size() - 2);
    else if (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// On failure out receives the unconverted text, so it is set in both cases and false only tells
// that it is still UTF-8.
bool Utf8ToLocale(const char* text, std::string& out)
{
    xLog(LOG_INFO, "Convert text from UTF8 to locale: [%s]\n", text);
    gsize written = 0;
    gchar* converted = g_locale_from_utf8(text, -1, nullptr, &written, nullptr);
    if (!converted) {
        xLog(LOG_WARNING, "ERROR: Convert text from UTF8 to locale failed\n");
        out = text;
        return false;
    }
    out.assign(converted, written);
    // The converted string was allocated by GLib and must be freed with g_free.
    g_free(converted);
    return true;
}

// The EnumDirCallback used by DeleteFolder: user must point to a std::vector<std::string>. The
// path is copied because the walk's string lives only during the call, and the constant true lets
// the walk run to its end.
bool OnListEntriesEnum(const char* path, void* user)
{
    if (user)
        static_cast<std::vector<std::string>*>(user)->push_back(path);
    return true;
}
