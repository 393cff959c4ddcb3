// CircularBuffer: the in-memory log ring. It keeps the newest bytes written to
// it (at most size - 1), which the server returns on request and the crash log
// dumps into the crash file. After DumpOpen every added text goes to a file
// instead and the ring stops changing.
// Thread-safety: every operation takes the process-wide logger lock
// (xLog_Mutex), so lines can be added from any thread while another reads or
// dumps the ring; AddShared adds without it, beside other threads' adds.
// Each text's bytes stay together in the ring, in the order the texts got
// their place.
#pragma once

#include "ThreadGate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class File64;

class CircularBuffer
{
public:
    // A ring of `size` bytes (at least 2 are used).
    explicit CircularBuffer(int size);
    ~CircularBuffer();
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    // Empties the ring.
    void Clear();
    // Appends len bytes of text (a negative len: up to its NUL; at most `size`
    // bytes are taken, the first ones); the oldest bytes are dropped when full.
    // With a dump file open the bytes go to that file instead. Returns the count
    // taken.
    int Add(const char* text, int len);
    // As Add, without the logger lock, for a caller inside Writers() (which
    // keeps the ring's other operations, and its deletion by a caller that
    // waits for Writers() to empty, from running meanwhile). False, with
    // nothing added, when the text needs the lock: a dump file is open,
    // another operation is at work, or the text is longer than
    // GetSharedLimit(); the caller then leaves Writers() and calls Add.
    bool AddShared(const char* text, int len);
    // Longest text AddShared takes: the most that all slots of Writers()
    // together can have in flight stays below the ring's size.
    int GetSharedLimit() const { return m_nSize / (2 * zt::ThreadGate::kSlots); }
    // The gate of every ring's AddShared callers.
    static zt::ThreadGate& Writers();
    // Closes a previous dump file and opens path (created or truncated) as the
    // dump file; false when it cannot be opened.
    bool DumpOpen(const char* path);
    // Writes the contents, oldest first, to a new file at path. Write failures
    // are printed on standard output (this runs while the process crashes).
    void Dump(const char* path) const;
    // Replaces out with the contents, oldest first.
    void GetLogString(std::string& out) const;

private:
    // The logger lock, with AddShared callers turned away and the ones inside
    // waited for.
    class Exclusive;
    // Places `n` bytes (at most the ring's size) after the last ones.
    void Append(const char* text, int n);
    // Where the contents lie: `first` bytes from index `start`, then
    // `second` bytes from index 0 (where they wrapped round).
    void GetParts(int& start, int& first, int& second) const;

    std::unique_ptr<char[]> m_pData;
    int m_nSize;
    // Bytes ever placed; byte number n sits at m_pData[n % m_nSize].
    std::atomic<uint64_t> m_nPlaced;
    // m_nPlaced when the ring was last emptied.
    uint64_t m_nClearedAt;
    // While above 0, AddShared turns texts away (an Exclusive at work, a dump
    // file open).
    mutable std::atomic<int> m_nTurnAway;
    std::unique_ptr<File64> m_pDumpFile;
};
