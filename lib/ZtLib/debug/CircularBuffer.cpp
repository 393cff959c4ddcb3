#include "debug/CircularBuffer.h"

#include "File64.h"
#include "logger.h"

#include <cstdio>
#include <cstring>
#include <mutex>

class CircularBuffer::Exclusive
{
public:
    explicit Exclusive(const CircularBuffer& ring) : m_objRing(ring), m_objLock(xLog_Mutex())
    {
        // Sequentially consistent, as the gate's own slots: an AddShared
        // caller either sees this or is waited for.
        m_objRing.m_nTurnAway.fetch_add(1, std::memory_order_seq_cst);
        Writers().WaitEmpty();
    }
    ~Exclusive() { m_objRing.m_nTurnAway.fetch_sub(1, std::memory_order_seq_cst); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

private:
    const CircularBuffer& m_objRing;
    std::lock_guard<std::recursive_mutex> m_objLock;
};

CircularBuffer::CircularBuffer(int size)
    : m_pData(std::make_unique_for_overwrite<char[]>(size < 2 ? 2 : size)),
      m_nSize(size < 2 ? 2 : size),
      m_nPlaced(0),
      m_nClearedAt(0),
      m_nTurnAway(0)
{
}

CircularBuffer::~CircularBuffer()
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (m_pDumpFile)
        m_pDumpFile->Close();
}

zt::ThreadGate& CircularBuffer::Writers()
{
    // Never destroyed: threads may still log at exit.
    static zt::ThreadGate* gate = new zt::ThreadGate;
    return *gate;
}

void CircularBuffer::Clear()
{
    Exclusive exclusive(*this);
    m_nClearedAt = m_nPlaced.load(std::memory_order_relaxed);
}

void CircularBuffer::Append(const char* text, int n)
{
    // Texts placed at once never overlap: together they stay below the size.
    const uint64_t at = m_nPlaced.fetch_add((uint64_t)n, std::memory_order_relaxed);
    const int offset = (int)(at % (uint64_t)m_nSize);
    const int first = n < m_nSize - offset ? n : m_nSize - offset;
    memcpy(m_pData.get() + offset, text, first);
    memcpy(m_pData.get(), text + first, n - first);
}

bool CircularBuffer::AddShared(const char* text, int len)
{
    if (!text)
        return true;
    if (len < 0)
        len = (int)strlen(text);
    if (len > GetSharedLimit() || m_nTurnAway.load(std::memory_order_seq_cst) != 0)
        return false;
    Append(text, len);
    return true;
}

int CircularBuffer::Add(const char* text, int len)
{
    if (!text)
        return 0;
    if (len < 0)
        len = (int)strlen(text);
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (m_pDumpFile) {
        m_pDumpFile->Write(text, (uint64_t)len);
        m_pDumpFile->FlushWriteBuffer();
        return len;
    }
    if (len > m_nSize)
        len = m_nSize;
    // A short text fits beside the shared adds in flight; a longer one could
    // overtake one of them round the ring.
    if (len <= GetSharedLimit()) {
        Append(text, len);
    } else {
        Exclusive exclusive(*this);
        Append(text, len);
    }
    return len;
}

bool CircularBuffer::DumpOpen(const char* path)
{
    Exclusive exclusive(*this);
    if (m_pDumpFile) {
        m_pDumpFile->Close();
        m_pDumpFile.reset();
        m_nTurnAway.fetch_sub(1, std::memory_order_seq_cst);
    }
    if (!path)
        return false;
    auto file = std::make_unique<File64>();
    if (!file->Open(path, F64_WRITE | F64_CREATE))
        return false;
    m_pDumpFile = std::move(file);
    // Every add goes to the file under the lock while it is open.
    m_nTurnAway.fetch_add(1, std::memory_order_seq_cst);
    return true;
}

void CircularBuffer::GetParts(int& start, int& first, int& second) const
{
    const uint64_t end = m_nPlaced.load(std::memory_order_relaxed);
    // One byte always stays free.
    const uint64_t keep = (uint64_t)m_nSize - 1;
    uint64_t begin = end > keep ? end - keep : 0;
    if (begin < m_nClearedAt)
        begin = m_nClearedAt;
    const int count = (int)(end - begin);
    start = (int)(begin % (uint64_t)m_nSize);
    first = count < m_nSize - start ? count : m_nSize - start;
    second = count - first;
}

// Reported on standard output: the dump runs while the process crashes and the
// logger may be what failed.
static void DumpPart(File64& file, const char* data, int count, const char* which)
{
    if (count <= 0)
        return;
    int64_t written = file.WriteDirect(data, (uint64_t)count);
    if (written != count) {
        printf("Error dumping %d circular buffer %sbytes (written=%d)\n", count, which, (int)written);
        fflush(stdout);
    }
}

void CircularBuffer::Dump(const char* path) const
{
    if (!path)
        return;
    Exclusive exclusive(*this);
    File64 file;
    if (!file.Open(path, F64_WRITE | F64_CREATE))
        return;
    int start, first, second;
    GetParts(start, first, second);
    const char* data = m_pData.get();
    if (second == 0 && start + first < m_nSize) {
        DumpPart(file, data + start, first, "");
    } else {
        DumpPart(file, data + start, first, "start ");
        DumpPart(file, data, second, "end ");
    }
    file.Close();
}

void CircularBuffer::GetLogString(std::string& out) const
{
    Exclusive exclusive(*this);
    int start, first, second;
    GetParts(start, first, second);
    out.clear();
    out.reserve((size_t)(first + second));
    out.assign(m_pData.get() + start, first);
    out.append(m_pData.get(), second);
}
