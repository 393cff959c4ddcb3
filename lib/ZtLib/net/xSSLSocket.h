// xSSLSocket is a TCP socket carrying one TLS session, in either role: the
// server's listening socket and accepted connections, and the client's
// connection. It does the handshake, reads and writes through the session,
// closes it in an orderly but bounded way, and reports the peer certificate.
// Thread-safety: one thread at a time uses a socket (the listening socket may
// be closed by another thread to end Accept). Sessions made from one shared
// context are independent.
#pragma once

#include "net/xSSLContext.h"
#include "net/xSocket.h"

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>

class xHttpReadObserver;

// Subject and issuer of a certificate in OpenSSL's one-line form, cut at 255
// characters and terminated.
struct t_CertInfo {
    char subject[256];
    char issuer[256];
};

class xSSLSocket : public xSocket
{
public:
    // Consecutive 5-second waits a read or write survives before it gives up
    // and closes (one minute).
    static constexpr int MAX_CONSECUTIVE_TIMEOUTS = 12;

    xSSLSocket();
    // The close sequence, then the socket is closed.
    ~xSSLSocket() override;

    // The socket handle is valid and a session exists.
    bool IsValid() const { return xSocket::IsValid() && m_pSSL != nullptr; }
    bool HasSession() const { return m_pSSL != nullptr; }
    SSL* GetSession() const { return m_pSSL; }

    // Starts the socket layer and OpenSSL (without OpenSSL's exit-time
    // cleanup) and loads the providers. Call once before any socket or
    // context is made; later calls do nothing.
    static void InitSSLLib();
    // Stops the socket layer and frees OpenSSL's process-wide state. Call at
    // most once, after every context, session and certificate is freed; no
    // TLS call may follow.
    static void CleanupSSLLib();
    // OpenSSL's text of the oldest queued error ("" when none).
    static std::string GetLastSSLError();
    // OpenSSL's text for an error code.
    static std::string GetSSLError(unsigned long code);

    // Ends any session and socket (close sequence), then xSocket::Open.
    bool Open(const char* host, unsigned short port);
    // Adopts a connected handle (accepted connection, tunnel).
    void Attach(SOCKET s)
    {
        xSocket::Attach(s);
        m_bNonBlocking = false;
    }
    // Makes the held socket non-blocking (or blocking again) and remembers
    // it; the platform's result (0 on success).
    int SetNonBlocking(bool on);

    // TLS handshake on the held socket. The server role asks for no client
    // certificate and reads ahead (a record's header and body, and the start
    // of what follows, in one read from the socket); the client role verifies the server's chain against the
    // context's trusted certificates and sends `serverName` (may be null) as
    // SNI. False with one error line on failure; the session stays until the
    // next close sequence.
    bool SSLHandshake(const xSSLContext& ctx, bool server, const char* serverName);
    // The close sequence: close_notify (skipped after a fatal error; the wait
    // for the peer's is bounded), socket closed, session freed.
    void Close();

    // `ms` unused. Bytes read: what one TLS record (or the records already
    // buffered) held, after any bytes given back with UnreadData. 0 without a
    // session; a peer close or fatal error closes and returns what was read.
    // A server session on a socket made non-blocking by SetNonBlocking waits
    // for the socket (the bounded wait below) before it reads, when nothing
    // is buffered.
    int ReadEx(char* buf, size_t size, int ms) override;
    // TLS write of all of `data` (ms unused); the bytes written or -1.
    int Write(const char* data, size_t size, int ms) override;
    int Write(const char* data, size_t size);
    int Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Appends reads of up to 16384 bytes to `out` until one gives nothing;
    // the total.
    int ReadString(std::string& out, int ms);
    // One whole HTTP message into `out` (the packet reader, built with the
    // HTTP classes); the observer (may be null) sees its header arrive.
    bool ReadHttpPacketData(std::string& out, bool progress, int ms, xHttpReadObserver* observer = nullptr);

    // A time (zt::Env monotonic clock, microseconds) by which the handshake,
    // read or write in progress must be done; 0 removes it. A wait that
    // reaches it gives up: the handshake fails, a read or write closes the
    // connection. Only waits for a non-blocking socket are bounded.
    void SetDeadline(uint64_t monotonicMicros) { m_nDeadline = monotonicMicros; }
    uint64_t GetDeadline() const { return m_nDeadline; }
    // True when the last close came from a reached deadline.
    bool HasTimedOut() const { return m_bTimedOut; }

    // For a server session whose clients send their next request as soon as
    // a reply arrives: a wait for readable data first checks the socket for
    // up to `micros` microseconds, giving up its CPU between checks, before
    // it sleeps, so such a request is served without a sleep and a wake-up.
    // Each check that finds nothing makes the socket skip twice as many
    // waits before it checks again (up to 64; a slow client costs about one
    // check per 64 requests), one that finds data checks every wait again;
    // and never more than half the CPUs (at least one) spend time checking
    // at once. 0 (the default) sleeps at once.
    void SetReadSpin(int micros) { m_nReadSpinUs = micros > 0 ? micros : 0; }

    // Gives bytes back to the socket: the next ReadEx calls return them
    // before anything from the session (the packet reader keeps the start of
    // a pipelined message this way). Dropped by the close sequence.
    void UnreadData(const char* data, size_t size);
    // Bytes that a read returns without waiting: given-back bytes plus the
    // session's decrypted ones; -1 without a session.
    int GetPendingRead();
    // True when the session holds bytes the socket no longer has: given-back
    // bytes, decrypted data or (server sessions read ahead) raw record bytes.
    // A wait for the socket must check this first, or it can wait for what
    // has already arrived.
    bool HasBufferedData();
    // As xSocket's, but true at once while HasBufferedData (a read may still
    // wait for the rest of a record).
    bool WaitUntilReadable(int ms);
    bool IsReadable() { return WaitUntilReadable(0); }

    // Stores a proxy for Connect (null pass stored as empty).
    void SetProxy(const char* host, int port, const char* user, const char* pass);
    // Sets SNI on the session; false without a session or when refused.
    bool SetServerName(const std::string& name);
    // TCP connection and client handshake (through the proxy when set: a
    // CONNECT tunnel to host:port, then the handshake inside it). On failure
    // `error` holds "Connection failed!", "SSL handshake failed!", "Proxy
    // connection failed!" or "Proxy SSL handshake failed!".
    bool Connect(const xSSLContext& ctx, const char* host, unsigned short port, std::string& error);

    // Peer certificate's subject and issuer; false without one.
    bool GetPeerCertificate(t_CertInfo& info);
    // Peer certificate's SHA-1 fingerprint into `out` (emptied); false
    // without a valid socket, session or peer certificate.
    bool GetPeerFingerprint(std::string& out);
    // Fingerprint text of `cert`; false for null.
    static bool CalcCertFingerprint(const X509* cert, std::string& out);

private:
    // Frees the session without any TLS traffic.
    void FreeSession();
    // Sends close_notify and waits a bounded time for the peer's.
    void ShutdownSession();
    // Close after a failed wait (no close_notify when the deadline passed).
    void CloseAfterWait();
    // Waits until readable (or writable), logging `timeoutText` on a
    // time-out; false once MAX_CONSECUTIVE_TIMEOUTS waits in a row timed out
    // or the deadline has come.
    bool WaitForRetry(bool readable, int& timeouts, const char* timeoutText);
    // The check before a read wait sleeps (SetReadSpin): the socket's
    // readiness as Poll gives it, 0 when nothing came within the time, the
    // socket skips this wait or no CPU was free for it.
    int SpinUntilReadable(SOCKET s);

    SSL* m_pSSL;
    int m_nProxyPort;
    std::string m_strProxyHost;
    std::string m_strProxyUser;
    std::string m_strProxyPass;
    // Bytes given back by UnreadData, served first by ReadEx.
    std::string m_strUnread;
    // Set by a fatal TLS or socket error: the close sequence then sends no
    // close_notify.
    bool m_bFatalError;
    uint64_t m_nDeadline;
    bool m_bTimedOut;
    // Set by SetNonBlocking(true) until the socket is closed or replaced.
    bool m_bNonBlocking;
    int m_nReadSpinUs;
    // Read waits left to sleep through at once, and how many the next
    // check that finds nothing makes it.
    int m_nSpinSkip;
    int m_nSpinBackoff;
};
