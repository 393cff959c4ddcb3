// Fault-injecting Env for tests.
#include "support/FaultEnv.h"

#include <chrono>
#include <csignal>
#include <string>
#include <unistd.h>

FaultEnv::FaultEnv() : zt::EnvWrapper(zt::Env::Posix())
{
}

void FaultEnv::FailNth(Op op, int nth, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (error == 0)
        error = op == Op::kWrite ? zt::kErrNoSpace : zt::kErrIO;
    // Enter counts down only while nth is positive, so a request with nth 0 or less never fires.
    m_faults[op] = Fault{nth, error};
}

void FaultEnv::CrashAt(int nth)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nCrashCountdown = nth;
    // Ends an earlier simulated crash, so mutating calls work again until the new countdown
    // reaches zero.
    m_bCrashed = false;
}

void FaultEnv::KillAt(int nth)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nKillCountdown = nth;
}

void FaultEnv::SetDiskSpace(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nDiskSpace = bytes;
}

void FaultEnv::AdvanceClock(int64_t micros)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nClockOffset += micros;
}

// Lifts injected failures and the disk limit only: counts, journal, sync records, the clock offset
// and a hold on syncs all stay as they are.
void FaultEnv::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_nCrashCountdown = 0;
    m_bCrashed = false;
    m_nKillCountdown = 0;
    m_nDiskSpace = -1;
}

int FaultEnv::Count(Op op) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_counts.find(op);
    return it == m_counts.end() ? 0 : it->second;
}

bool FaultEnv::WaitForCount(Op op, int count, int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so a count that has already been reached returns at
    // once.
    return m_cvChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        auto it = m_counts.find(op);
        return it != m_counts.end() && it->second >= count;
    });
}

int64_t FaultEnv::SyncedSize(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_synced.find(path);
    return it == m_synced.end() ? -1 : it->second.size;
}

void FaultEnv::HoldSyncs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHoldSyncs = true;
}

void FaultEnv::ReleaseSyncs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHoldSyncs = false;
    // The condition variable is shared by held syncs and the WaitFor methods, so all sleepers are
    // woken and each re-tests its own condition.
    m_cvChanged.notify_all();
}

bool FaultEnv::WaitForHeldSyncs(int count, int ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cvChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_nHeldSyncs >= count; });
}

void FaultEnv::WaitWhileSyncsHeld()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_bHoldSyncs)
        return;
    // Raised before sleeping and announced, so that WaitForHeldSyncs can see this thread. The wait
    // below gives up the mutex, which lets other calls go on while the sync is held.
    m_nHeldSyncs++;
    m_cvChanged.notify_all();
    m_cvChanged.wait(lock, [&] { return !m_bHoldSyncs; });
    // Lowered only when this thread has woken, so the number can stay above zero for a moment
    // after ReleaseSyncs.
    m_nHeldSyncs--;
}

std::vector<std::string> FaultEnv::Journal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

void FaultEnv::ClearJournal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.clear();
}

// The common gate of the faultable calls: it counts the call, picks the error and journals
// mutations. Callers run it before the real operation and skip that operation on a non-zero result
// (CloseFile excepted).
int FaultEnv::Enter(Op op, const std::string& what)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts[op]++;
    // The mutex is still held here, so a woken waiter also sees the kAnyMutation count raised just
    // below.
    m_cvChanged.notify_all();
    bool mutation = op != Op::kRead;
    // A call entered as kAnyMutation itself, such as SetMode, was already counted above and must
    // not count twice.
    if (mutation && op != Op::kAnyMutation)
        m_counts[Op::kAnyMutation]++;
    int rc = 0;
    auto it = m_faults.find(op);
    // After FailNth(kWrite, 2) the first write takes nth from 2 to 1 and passes, the second takes
    // it to 0 and fails; nth then stays 0, so later writes pass.
    if (it != m_faults.end() && it->second.nth > 0 && --it->second.nth == 0)
        rc = it->second.error;
    if (mutation && op != Op::kAnyMutation) {
        auto any = m_faults.find(Op::kAnyMutation);
        // The countdown runs even when the call already fails for its own kind. If both faults
        // fall on one call, the specific error is returned and the general fault is used up.
        if (any != m_faults.end() && any->second.nth > 0 && --any->second.nth == 0 && rc == 0)
            rc = any->second.error;
    }
    if (mutation) {
        if (m_nKillCountdown > 0 && --m_nKillCountdown == 0)
            kill(getpid(), SIGKILL);
        if (m_nCrashCountdown > 0 && --m_nCrashCountdown == 0)
            m_bCrashed = true;
        // Tested on every mutation, not just the one that ended the countdown, and it replaces
        // whatever error was chosen above.
        if (m_bCrashed)
            rc = zt::kErrIO;
        m_journal.push_back(what + (rc ? " FAILED" : ""));
    }
    return rc;
}

std::string FaultEnv::NameOf(zt::FileHandle h) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_names.find(h);
    return it == m_names.end() ? std::string("?") : it->second;
}

zt::FileHandle FaultEnv::OpenFile(const std::string& path, unsigned flags, unsigned mode, int& error)
{
    // Read-only opens change nothing; they are counted but never crash.
    bool mutating = (flags & (zt::kOpenWrite | zt::kOpenCreate | zt::kOpenTruncate)) != 0;
    int rc = mutating ? Enter(Op::kOpen, "open " + path) : 0;
    // Read-only opens skip Enter, so they stay out of the journal and the kAnyMutation count, yet
    // they share the kOpen countdown: after FailNth(kOpen, 2), a read-only open followed by a
    // writing one fails the writing one.
    if (!mutating) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counts[Op::kOpen]++;
        auto it = m_faults.find(Op::kOpen);
        if (it != m_faults.end() && it->second.nth > 0 && --it->second.nth == 0)
            rc = it->second.error;
    }
    if (rc != 0) {
        error = rc;
        return zt::kInvalidHandle;
    }
    zt::FileHandle h = target()->OpenFile(path, flags, mode, error);
    if (h != zt::kInvalidHandle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names[h] = path;
    }
    return h;
}

int FaultEnv::CloseFile(zt::FileHandle h)
{
    // The name must be looked up before it is erased below.
    std::string name = NameOf(h);
    int rc = Enter(Op::kClose, "close " + name);
    {
        // Erased before the real close: once the descriptor is free, another thread's open may get
        // the same number, and a later erase would drop that new file's name.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.erase(h);
    }
    // The descriptor is released in any case, as close(2) does.
    int real = target()->CloseFile(h);
    return rc ? rc : real;
}

int64_t FaultEnv::ReadFile(zt::FileHandle h, void* buffer, uint64_t n, int& error)
{
    int rc = Enter(Op::kRead, "");
    if (rc != 0) {
        error = rc;
        return -1;
    }
    return target()->ReadFile(h, buffer, n, error);
}

int64_t FaultEnv::WriteFile(zt::FileHandle h, const void* data, uint64_t n, int& error)
{
    // NameOf takes the mutex and lets it go before Enter takes it again; the mutex is not
    // recursive, so neither may be called with it held.
    int rc = Enter(Op::kWrite, "write " + NameOf(h));
    if (rc != 0) {
        error = rc;
        return -1;
    }
    {
        // With 10 bytes left, a write of 16 is cut to 10 and leaves 0; the next write fails with
        // kErrNoSpace without reaching the target.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nDiskSpace >= 0) {
            if (m_nDiskSpace == 0) {
                error = zt::kErrNoSpace;
                return -1;
            }
            if (static_cast<uint64_t>(m_nDiskSpace) < n)
                n = static_cast<uint64_t>(m_nDiskSpace);
        }
    }
    int64_t put = target()->WriteFile(h, data, n, error);
    // Charges what was really written, so a failed or short write uses up no more than it put on
    // disk.
    if (put > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nDiskSpace >= 0)
            m_nDiskSpace -= put;
    }
    return put;
}

int FaultEnv::SyncHandle(zt::FileHandle h)
{
    // Taken up front because the handle may be closed, and its name forgotten, while the sync is
    // held; the name is also the key of the sync record.
    const std::string name = NameOf(h);
    int rc = Enter(Op::kSync, "fsync " + name);
    if (rc != 0)
        return rc;
    // Comes after Enter, so a held sync is already counted and journaled, and one that was made to
    // fail never waits.
    WaitWhileSyncsHeld();
    // What the sync makes durable: the bytes the file holds as it begins
    // (taken with its place in the order, so overlapping syncs agree).
    int64_t size = -1;
    uint64_t begun;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        zt::FileInfo info;
        if (target()->StatHandle(h, info) == 0)
            size = info.size;
        begun = ++m_nSyncsBegun;
    }
    rc = target()->SyncHandle(h);
    if (rc == 0 && size >= 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // If sync 1 begins at 100 bytes and sync 2 at 200, and sync 2 ends first, sync 1 then
        // finds 1 > 2 false and 200 stays. A new record has begun 0, so the first sync always
        // fills it.
        Synced& synced = m_synced[name];
        // Of syncs that overlap, the one that began last tells.
        if (begun > synced.begun)
            synced = Synced{begun, size};
    }
    return rc;
}

zt::FileHandle FaultEnv::DuplicateHandle(zt::FileHandle h, int& error)
{
    const std::string name = NameOf(h);
    zt::FileHandle copy = target()->DuplicateHandle(h, error);
    if (copy != zt::kInvalidHandle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy carries the original's name, so a sync through either handle updates the same
        // record.
        m_names[copy] = name;
    }
    return copy;
}

int FaultEnv::TruncateFile(zt::FileHandle h, int64_t size)
{
    int rc = Enter(Op::kTruncate, "truncate " + NameOf(h));
    return rc ? rc : target()->TruncateFile(h, size);
}

int FaultEnv::RenameFile(const std::string& from, const std::string& to)
{
    // Names of open handles and sync records are not moved: both stay under the path used at
    // opening.
    int rc = Enter(Op::kRename, "rename " + from + " -> " + to);
    return rc ? rc : target()->RenameFile(from, to);
}

int FaultEnv::RemoveFile(const std::string& path)
{
    int rc = Enter(Op::kRemove, "remove " + path);
    return rc ? rc : target()->RemoveFile(path);
}

int FaultEnv::CreateDir(const std::string& path, unsigned mode)
{
    int rc = Enter(Op::kCreateDir, "mkdir " + path);
    return rc ? rc : target()->CreateDir(path, mode);
}

int FaultEnv::RemoveDir(const std::string& path)
{
    // Shares kRemove with RemoveFile, so both advance one countdown; only the journal text tells
    // them apart.
    int rc = Enter(Op::kRemove, "rmdir " + path);
    return rc ? rc : target()->RemoveDir(path);
}

int FaultEnv::SetMode(const std::string& path, unsigned mode)
{
    int rc = Enter(Op::kAnyMutation, "chmod " + path);
    return rc ? rc : target()->SetMode(path, mode);
}

int64_t FaultEnv::FreeDiskSpace(const std::string& path, int& error)
{
    {
        // A limit set by SetDiskSpace answers for any path. The lock ends with this block, so the
        // target is asked without it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nDiskSpace >= 0) {
            error = 0;
            return m_nDiskSpace;
        }
    }
    return target()->FreeDiskSpace(path, error);
}

int64_t FaultEnv::NowMicros()
{
    int64_t offset;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        offset = m_nClockOffset;
    }
    return target()->NowMicros() + offset;
}

uint64_t FaultEnv::MonotonicMicros()
{
    int64_t offset;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        offset = m_nClockOffset;
    }
    uint64_t now = target()->MonotonicMicros();
    // The monotonic clock never goes back.
    return offset > 0 ? now + static_cast<uint64_t>(offset) : now;
}
