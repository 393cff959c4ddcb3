// A fault-injecting Env for tests: forwards to the real one and, on request,
// fails the Nth call of a kind (write, fsync, rename, ...), fails every
// mutating call from the Nth on (a process that died at that point: nothing
// more reaches the disk), simulates a disk with a fixed number of free bytes
// (short writes, then "no space"), or shifts the clock. It also keeps a
// journal of the mutating calls so tests can check their order, records
// what each file's syncs made durable, and can hold syncs at their start so
// a test can act while one is in progress.
// Thread-safety: every method may be called from any thread (one mutex).
// Install it with zt::ScopedDefaultEnv.
#pragma once

#include "platform/Env.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FaultEnv : public zt::EnvWrapper
{
public:
    // Kinds of calls that can be made to fail; kAnyMutation counts every
    // call that changes the file system (open, write, fsync, close,
    // truncate, rename, remove, mkdir, rmdir, chmod).
    enum class Op { kOpen, kRead, kWrite, kSync, kClose, kTruncate, kRename, kRemove, kCreateDir, kAnyMutation };

    FaultEnv();

    // The `nth` call (1-based, counted from now) of `op` fails with `error`
    // (0: a fitting default: no space for writes, I/O error otherwise);
    // later calls work again. Replaces an earlier request for the same op.
    void FailNth(Op op, int nth, int error = 0);
    // From the `nth` mutating call (1-based, from now) on, every mutating
    // call fails with an I/O error and changes nothing: the process "died"
    // there. Reads and status queries keep working.
    void CrashAt(int nth);
    // The process kills itself (SIGKILL, no clean-up of any kind) just before
    // its `nth` mutating call (1-based, from now) would run. For child
    // processes of crash tests.
    void KillAt(int nth);
    // Writes may add at most `bytes` more bytes in total: the write that
    // crosses the limit is short, the next ones fail with "no space", and
    // FreeDiskSpace reports what is left. Negative: unlimited (default).
    void SetDiskSpace(int64_t bytes);
    // Moves the wall clock and the monotonic clock by `micros` (may be negative
    // for the wall clock).
    void AdvanceClock(int64_t micros);
    void ClearFaults();

    // Number of calls of `op` made so far (kAnyMutation: all mutating calls).
    int Count(Op op) const;
    // Waits at most `ms` until Count(op) reaches `count`; true when it did.
    bool WaitForCount(Op op, int count, int ms) const;
    // One line per mutating call, like "write /tmp/x/a.ini" or
    // "rename /tmp/x/a.part -> /tmp/x/a"; failed calls end with " FAILED".
    std::vector<std::string> Journal() const;
    void ClearJournal();

    // The size `path` had when the latest successful sync of it (through
    // any handle opened by that name) began: what is on the device. -1 when
    // no sync of it has succeeded.
    int64_t SyncedSize(const std::string& path) const;
    // From now on a sync waits at its start (counted, not yet run) until
    // ReleaseSyncs.
    void HoldSyncs();
    void ReleaseSyncs();
    // Waits at most `ms` until `count` syncs wait in HoldSyncs; true when they do.
    bool WaitForHeldSyncs(int count, int ms) const;

    zt::FileHandle OpenFile(const std::string& path, unsigned flags, unsigned mode, int& error) override;
    int CloseFile(zt::FileHandle h) override;
    int64_t ReadFile(zt::FileHandle h, void* buffer, uint64_t n, int& error) override;
    int64_t WriteFile(zt::FileHandle h, const void* data, uint64_t n, int& error) override;
    int SyncHandle(zt::FileHandle h) override;
    zt::FileHandle DuplicateHandle(zt::FileHandle h, int& error) override;
    int TruncateFile(zt::FileHandle h, int64_t size) override;
    int RenameFile(const std::string& from, const std::string& to) override;
    int RemoveFile(const std::string& path) override;
    int CreateDir(const std::string& path, unsigned mode) override;
    int RemoveDir(const std::string& path) override;
    int SetMode(const std::string& path, unsigned mode) override;
    int64_t FreeDiskSpace(const std::string& path, int& error) override;
    int64_t NowMicros() override;
    uint64_t MonotonicMicros() override;

private:
    struct Fault {
        int nth = 0;  // 0: none; counts down to the failing call
        int error = 0;
    };

    // Counts one call of `op`; returns the error to fail it with, or 0.
    int Enter(Op op, const std::string& what);
    void Note(const std::string& line, int rc);
    std::string NameOf(zt::FileHandle h) const;
    // While HoldSyncs is on, waits for ReleaseSyncs.
    void WaitWhileSyncsHeld();

    struct Synced {
        uint64_t begun = 0;  // order in which the sync began
        int64_t size = -1;
    };

    mutable std::mutex m_mutex;
    // Signalled whenever a count or the held syncs change.
    mutable std::condition_variable m_cvChanged;
    std::map<Op, Fault> m_faults;
    std::map<Op, int> m_counts;
    int m_nCrashCountdown = 0;
    bool m_bCrashed = false;
    int m_nKillCountdown = 0;
    int64_t m_nDiskSpace = -1;
    int64_t m_nClockOffset = 0;
    std::map<zt::FileHandle, std::string> m_names;
    std::vector<std::string> m_journal;
    std::map<std::string, Synced> m_synced;
    uint64_t m_nSyncsBegun = 0;
    bool m_bHoldSyncs = false;
    int m_nHeldSyncs = 0;
};
