#include "IOLayerString.h"

#include <algorithm>
#include <cstring>

namespace {
// Once this much was read, the consumed prefix is dropped so a long text read in
// chunks is not held twice.
const int kCompactAfter = 200000;
}  // namespace

IOLayerString::IOLayerString() : m_nReadPos(0)
{
}

IOLayerString::~IOLayerString() = default;

int IOLayerString::Process(char* data, int len)
{
    int n = 0;
    if (m_nMode == MODE_WRITE) {
        if (len > 0) {
            m_str.append(data, (size_t)len);
            n = len;
        }
    } else if (len > 0) {
        n = (int)std::min<size_t>((size_t)(len - 1), m_str.size() - (size_t)m_nReadPos);
        memcpy(data, m_str.data() + m_nReadPos, (size_t)n);
        data[len - 1] = 0;
        m_nReadPos += n;
        if (m_nReadPos > kCompactAfter) {
            m_str.erase(0, std::min<size_t>((size_t)m_nReadPos, m_str.size()));
            m_nReadPos = 0;
        }
    }
    m_nLastCount = n;
    m_nInputBytes += n;
    m_nOutputBytes += n;
    if (n > 0 && m_pNext)
        return m_pNext->Process(data, n);
    return n;
}

int IOLayerString::Finalize()
{
    int r = m_pNext ? m_pNext->Finalize() : 0;
    return HasFailed() ? -1 : r;
}
