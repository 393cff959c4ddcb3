// CircularBuffer: the in-memory log ring. It keeps the newest bytes written to
// it (at most size - 1), which the server returns on request and the crash log
// dumps into the crash file. After DumpOpen every added text goes to a file
// instead and the ring stops changing.
// Thread-safety: every operation takes the process-wide logger lock
// (xLog_Mutex), so lines can be added from any thread while another reads or
// dumps the ring.
#pragma once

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
    // Closes a previous dump file and opens path (created or truncated) as the
    // dump file; false when it cannot be opened.
    bool DumpOpen(const char* path);
    // Writes the contents, oldest first, to a new file at path. Write failures
    // are printed on standard output (this runs while the process crashes).
    void Dump(const char* path) const;
    // Replaces out with the contents, oldest first.
    void GetLogString(std::string& out) const;

private:
    std::unique_ptr<char[]> m_pData;
    int m_nSize;
    int m_nStart;
    int m_nEnd;
    std::unique_ptr<File64> m_pDumpFile;
};
