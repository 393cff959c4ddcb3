// Reads whole HTTP/1.1 messages, one per call, from a connection: the start
// line, the header lines, the empty line and the body, with chunked transfer
// coding removed. Bytes of a following (pipelined) message that arrive early
// are kept for the next call: by the reader itself, or given back to the TLS
// socket by xSSLSocket::ReadHttpPacketData (defined with the reader).
// Thread-safety: a reader and its connection are used by one thread at a
// time; the idle hook is set before other threads exist.
#pragma once

#include "net/xHttpHeader.h"

#include <cstddef>
#include <string>

// What the reader needs of a connection. The TLS socket is adapted to it; tests
// and the fuzz target feed the reader through their own implementation.
class xHttpPacketSource
{
public:
    virtual ~xHttpPacketSource() = default;
    // Reads at most `size` bytes into buf, waiting for the first; returns the
    // count, 0 or less when the connection ended or failed.
    virtual int ReadEx(char* buf, size_t size, int ms) = 0;
    // True while the connection (and its TLS session) is still usable; only
    // decides which log line a failed read gets.
    virtual bool IsConnected() = 0;
    // The socket handle, for log lines.
    virtual int GetSocketId() = 0;
    // Closes the connection; called when the peer goes over a limit.
    virtual void CloseConnection() = 0;
};

// What the receiving side decides about a message while it arrives: a server
// starts the header's time limit at its first byte and picks the body limit
// from the header. Both calls come on the reading thread.
class xHttpReadObserver
{
public:
    virtual ~xHttpReadObserver() = default;
    // The first byte of the message's header is held.
    virtual void OnHeaderStarted() {}
    // The header block is complete (`header` parsed from it); no body byte
    // has been taken yet. Returns the largest body this message may carry,
    // or a negative number for the reader's own maximum. The observer may
    // keep the header (move it away), so that the message need not be parsed
    // again; the reader reads nothing from it afterwards. (A chunked
    // message's text then carries a rewritten header.)
    virtual long long OnHeaderRead(xHttpHeader& header)
    {
        (void)header;
        return -1;
    }
};

// Called while a long body arrives when progress is asked for, so that a
// graphical caller can process its window events (the programs' format
// layer idle hook). The default does nothing.
typedef void (*HttpIdleHook)(int ms);
void HttpReader_NoIdle(int ms);

class xHttpPacketReader
{
public:
    xHttpPacketReader();

    xHttpPacketReader(const xHttpPacketReader&) = delete;
    xHttpPacketReader& operator=(const xHttpPacketReader&) = delete;

    // Reads one message into `out` (emptied first). A chunked body is decoded
    // and the header then carries no Transfer-Encoding and a Content-Length
    // equal to the decoded body. Returns false when the connection ended or
    // failed before the message was complete (`out` keeps what arrived), or
    // when the header block or the body goes over its limit (the connection
    // is then closed). `ms` is handed to each read. With `progress`, a body
    // of known length updates ProgressInfo and calls the idle hook after
    // every 150th read. With an observer, its body limit (when lower than the
    // reader's maximum) decides which body is too large.
    bool ReadHttpPacketData(xHttpPacketSource& src, std::string& out, bool progress, int ms,
                            xHttpReadObserver* observer = nullptr);

    // Largest body accepted (declared or decoded); HTTP_MAX_BODY_SIZE unless set.
    void SetMaxBodySize(long long size) { m_nMaxBodySize = size; }
    long long GetMaxBodySize() const { return m_nMaxBodySize; }
    // Process-wide idle hook for every reader (null restores the no-op). Set
    // once at program start, before other threads exist.
    static void SetIdleHook(HttpIdleHook hook) { _pfnIdle = hook ? hook : HttpReader_NoIdle; }

    // True when bytes of a following message are already held.
    bool HasPendingData() const { return !m_strPending.empty(); }
    // Hands the held bytes over (to give them back to the socket).
    std::string TakePendingData() { return std::move(m_strPending); }
    // Forgets held bytes (the connection was closed or replaced).
    void Reset() { m_strPending.clear(); }

private:
    enum ReadResult { READ_OK, READ_CLOSED, READ_LIMIT };

    bool ReadMore(xHttpPacketSource& src, std::string& out, size_t want, int ms);
    ReadResult ReadHeader(xHttpPacketSource& src, std::string& out, size_t& headerEnd, int ms,
                          xHttpReadObserver* observer);
    bool ReadSizedBody(xHttpPacketSource& src, std::string& out, size_t headerEnd, long long declared, bool progress,
                       int ms);
    bool ReadChunkedBody(xHttpPacketSource& src, std::string& out, size_t headerEnd, long long maxBody, int ms);
    bool FailOverLimit(xHttpPacketSource& src, std::string& out, const char* what, long long size);

    std::string m_strPending;
    long long m_nMaxBodySize;
    static HttpIdleHook _pfnIdle;
};
