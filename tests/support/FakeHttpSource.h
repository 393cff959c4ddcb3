// A scripted connection for HTTP reader tests: each read returns bytes of the
// current piece only (as one TLS record would), and the connection ends when
// the pieces are used up. Used by one test thread.
#pragma once

#include "net/xHttpPacketReader.h"

#include <string>
#include <vector>

class FakeHttpSource : public xHttpPacketSource
{
public:
    explicit FakeHttpSource(std::vector<std::string> pieces = {}) : m_lstPieces(std::move(pieces)) {}

    // Splits text into pieces of `size` bytes.
    static FakeHttpSource Split(const std::string& text, size_t size);

    int ReadEx(char* buf, size_t size, int ms) override;
    bool IsConnected() override { return !m_bClosed; }
    int GetSocketId() override { return 7; }
    void CloseConnection() override { m_bClosed = true; }

    void Add(const std::string& piece) { m_lstPieces.push_back(piece); }
    bool IsClosed() const { return m_bClosed; }
    int GetReadCount() const { return m_nReads; }
    // Bytes still not read.
    size_t GetUnread() const;

private:
    std::vector<std::string> m_lstPieces;
    size_t m_nPiece = 0;
    size_t m_nOffset = 0;
    int m_nReads = 0;
    bool m_bClosed = false;
};
