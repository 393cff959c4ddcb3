#include "debug/CircularBuffer.h"

#include "File64.h"
#include "logger.h"

#include <cstdio>
#include <cstring>

CircularBuffer::CircularBuffer(int size)
    : m_pData(new char[size < 2 ? 2 : size]), m_nSize(size < 2 ? 2 : size), m_nStart(0), m_nEnd(0)
{
}

CircularBuffer::~CircularBuffer()
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (m_pDumpFile)
        m_pDumpFile->Close();
}

void CircularBuffer::Clear()
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    m_nStart = m_nEnd = 0;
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
    int used = (m_nEnd - m_nStart + m_nSize) % m_nSize;
    int first = len < m_nSize - m_nEnd ? len : m_nSize - m_nEnd;
    memcpy(m_pData.get() + m_nEnd, text, first);
    memcpy(m_pData.get(), text + first, len - first);
    m_nEnd = (m_nEnd + len) % m_nSize;
    // One byte always stays free, so start == end keeps meaning empty.
    if (len > m_nSize - 1 - used)
        m_nStart = (m_nEnd + 1) % m_nSize;
    return len;
}

bool CircularBuffer::DumpOpen(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (m_pDumpFile) {
        m_pDumpFile->Close();
        m_pDumpFile.reset();
    }
    if (!path)
        return false;
    std::unique_ptr<File64> file(new File64);
    if (!file->Open(path, F64_WRITE | F64_CREATE))
        return false;
    m_pDumpFile = std::move(file);
    return true;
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
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    File64 file;
    if (!file.Open(path, F64_WRITE | F64_CREATE))
        return;
    const char* data = m_pData.get();
    if (m_nStart < m_nEnd) {
        DumpPart(file, data + m_nStart, m_nEnd - m_nStart, "");
    } else if (m_nStart > m_nEnd) {
        DumpPart(file, data + m_nStart, m_nSize - m_nStart, "start ");
        DumpPart(file, data, m_nEnd, "end ");
    }
    file.Close();
}

void CircularBuffer::GetLogString(std::string& out) const
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    out.clear();
    const char* data = m_pData.get();
    if (m_nStart < m_nEnd) {
        out.assign(data + m_nStart, m_nEnd - m_nStart);
    } else if (m_nStart > m_nEnd) {
        out.reserve(m_nSize - m_nStart + m_nEnd);
        out.assign(data + m_nStart, m_nSize - m_nStart);
        out.append(data, m_nEnd);
    }
}
