/*
 * Moves bytes between a file and the next layer: each call reads or writes one chunk, counts it
 * and hands it on. A negative file result fails the layer, and later Process calls then return -1
 * before touching the file.
 */
#include "IOLayerFile64.h"

IOLayerFile64::IOLayerFile64() : m_nReadEnd(-1)
{
}

IOLayerFile64::~IOLayerFile64() = default;

int IOLayerFile64::Process(char* data, int len)
{
    if (m_bFailed) {
        m_nLastCount = 0;
        return -1;
    }
    int r;
    if (m_nMode == MODE_WRITE) {
        r = len > 0 ? (int)m_file.Write(data, (uint64_t)len) : 0;
    } else {
        r = len > 0 ? m_file.Read(data, (uint64_t)len) : 0;
        if (r > 0 && m_nReadEnd > 0) {
            int64_t pos = m_file.GetPosition();
            // With m_nReadEnd 1000, a 512-byte read that ends at 1024 is 24 bytes over, so 488 are
            // passed on.
            if (pos > m_nReadEnd) {
                int64_t excess = pos - m_nReadEnd;
                r = excess >= r ? 0 : r - (int)excess;
            }
        }
    }
    if (r < 0) {
        // File64 has logged the error with the system's text.
        SetFailed();
        m_nLastCount = 0;
        return -1;
    }
    m_nLastCount = r;
    m_nInputBytes += r;
    m_nOutputBytes += r;
    if (r > 0 && m_pNext)
        return m_pNext->Process(data, r);
    return r;
}

int IOLayerFile64::Finalize()
{
    if (m_nMode == MODE_WRITE && m_file.IsOpen() && !m_file.FlushWriteBuffer())
        SetFailed();
    int r = m_pNext ? m_pNext->Finalize() : 0;
    return HasFailed() ? -1 : r;
}
