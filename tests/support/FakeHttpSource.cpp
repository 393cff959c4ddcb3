/*
 * Plays back scripted pieces of text as a connection, never letting one read cross into the next
 * piece; a piece index and an offset within that piece mark where the next read starts.
 */
#include "support/FakeHttpSource.h"

#include <cstring>

FakeHttpSource FakeHttpSource::Split(const std::string& text, size_t size)
{
    FakeHttpSource src;
    for (size_t i = 0; i < text.size(); i += size)
        src.Add(text.substr(i, size));
    return src;
}

int FakeHttpSource::ReadEx(char* buf, size_t size, int)
{
    m_nReads++;
    if (m_bClosed || m_nPiece >= m_lstPieces.size() || size == 0)
        return 0;
    const std::string& piece = m_lstPieces[m_nPiece];
    size_t n = std::min(size, piece.size() - m_nOffset);
    memcpy(buf, piece.data() + m_nOffset, n);
    m_nOffset += n;
    // With pieces "abc" and "de", reads of size 2 return 2, 1, 2 and then 0.
    if (m_nOffset >= piece.size()) {
        m_nPiece++;
        m_nOffset = 0;
    }
    return (int)n;
}

size_t FakeHttpSource::GetUnread() const
{
    size_t n = 0;
    for (size_t i = m_nPiece; i < m_lstPieces.size(); i++)
        n += m_lstPieces[i].size() - (i == m_nPiece ? m_nOffset : 0);
    return n;
}
