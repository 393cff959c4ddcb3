#include "net/xSSLSocket.h"

#include "FilePath.h"
#include "net/CHttpGet.h"
#include "logger.h"
#include "platform/Env.h"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A TLS record carries at most 16 KiB of data; writing in such pieces keeps
// every SSL_write to one record.
const int SSL_WRITE_PIECE = 16384;
// How long one retry of a read or write waits for the socket.
const int SSL_RETRY_WAIT_MS = 5000;
// How long the close sequence waits for the peer's close_notify.
const int SSL_SHUTDOWN_WAIT_MS = 1500;

SocketEnv* SockEnv()
{
    return SocketEnv::Get();
}

std::once_flag g_onceInit;
std::once_flag g_onceCleanup;
OSSL_PROVIDER* g_arrProviders[3] = {nullptr, nullptr, nullptr};

// The program-relative provider folder: "lib/ossl-modules" beside the
// program's folder (under the parent of the folder that holds the program).
std::string GetProviderFolder()
{
    std::string appDir = GetAppDir();
    if (appDir.empty())
        return std::string();
    return GetParentDir(appDir, '/') + "lib/ossl-modules";
}

// Loading code from a folder that anyone can write to would let anyone run
// code in the server; such a folder is ignored.
bool IsTrustedProviderFolder(const std::string& folder)
{
    zt::FileInfo info;
    if (folder.empty() || zt::Env::Default()->Stat(folder, info) != 0)
        return false;
    return info.isDir && !(info.mode & 0002);
}

void InitOnce()
{
    xSocket::InitSocketLib();

    // No exit-time cleanup: static objects that hold TLS state are destroyed
    // after atexit handlers registered later, so OpenSSL must not be torn
    // down before them. Programs call CleanupSSLLib themselves.
    uint64_t flags = OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                     OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_ATEXIT;
    if (OPENSSL_init_ssl(flags, nullptr) != 1) {
        xLog(LOG_INFO, "OpenSSL: Failed to initialize\n");
        return;
    }

    std::string folder = GetProviderFolder();
    if (IsTrustedProviderFolder(folder) && OSSL_PROVIDER_set_default_search_path(nullptr, folder.c_str()) == 1)
        xLog(LOG_INFO, "OpenSSL: Set provider search path to '%s'\n", folder.c_str());

    static const struct {
        const char* name;
        const char* logText;
        const char* printText;
    } providers[3] = {
        {"legacy", "OpenSSL: Failed to load 'legacy' provider\n", "Failed to load Legacy provider\n"},
        {"default", "OpenSSL: Failed to load 'default' provider\n", "Failed to load Default provider\n"},
        {"base", "OpenSSL: Failed to load 'base' provider\n", "Failed to load base provider\n"},
    };
    for (int i = 0; i < 3; i++) {
        g_arrProviders[i] = OSSL_PROVIDER_load(nullptr, providers[i].name);
        if (!g_arrProviders[i]) {
            xLog(LOG_ERROR, "%s", providers[i].logText);
            fputs(providers[i].printText, stdout);
        }
    }
    // A provider that failed leaves its reason queued; it belongs to no
    // later operation.
    ERR_clear_error();
}

// The one-line form of a name, cut to size - 1 characters and terminated.
// (Given a buffer, X509_NAME_oneline drops whole entries that do not fit.)
void CopyName(const X509_NAME* name, char* out, size_t size)
{
    out[0] = '\0';
    char* line = X509_NAME_oneline(name, nullptr, 0);
    if (!line)
        return;
    size_t n = std::min(strlen(line), size - 1);
    memcpy(out, line, n);
    out[n] = '\0';
    OPENSSL_free(line);
}

}  // namespace

// ---- Library set-up ---------------------------------------------------------

void xSSLSocket::InitSSLLib()
{
    std::call_once(g_onceInit, InitOnce);
}

void xSSLSocket::CleanupSSLLib()
{
    std::call_once(g_onceCleanup, [] {
        for (OSSL_PROVIDER*& p : g_arrProviders) {
            if (p)
                OSSL_PROVIDER_unload(p);
            p = nullptr;
        }
        OPENSSL_cleanup();
        xSocket::CleanupSocketLib();
    });
}

std::string xSSLSocket::GetLastSSLError()
{
    char buf[256];
    ERR_error_string_n(ERR_peek_error(), buf, sizeof(buf));
    return buf;
}

std::string xSSLSocket::GetSSLError(unsigned long code)
{
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    return buf;
}

// ---- Life cycle -------------------------------------------------------------

xSSLSocket::xSSLSocket()
    : m_pSSL(nullptr),
      m_nProxyPort(-1),
      m_bFatalError(false),
      m_nDeadline(0),
      m_bTimedOut(false),
      m_bNonBlocking(false),
      m_nReadSpinUs(0),
      m_nSpinSkip(0),
      m_nSpinBackoff(1)
{
}

int xSSLSocket::SetNonBlocking(bool on)
{
    const int r = SockEnv()->SetNonBlocking(GetHandle(), on);
    if (r == 0)
        m_bNonBlocking = on;
    return r;
}

xSSLSocket::~xSSLSocket()
{
    Close();
    OPENSSL_cleanse(m_strProxyPass.data(), m_strProxyPass.size());
}

bool xSSLSocket::Open(const char* host, unsigned short port)
{
    Close();
    return xSocket::Open(host, port);
}

void xSSLSocket::FreeSession()
{
    if (m_pSSL) {
        SSL_free(m_pSSL);
        m_pSSL = nullptr;
    }
    m_bFatalError = false;
    m_strUnread.clear();
}

void xSSLSocket::ShutdownSession()
{
    SOCKET s = GetHandle();
    // Non-blocking, so that neither a peer that never reads nor one that
    // never answers can hold the close for longer than the bound below.
    SockEnv()->SetNonBlocking(s, true);
    zt::Env* env = zt::Env::Default();
    const uint64_t deadline = env->MonotonicMicros() + (uint64_t)SSL_SHUTDOWN_WAIT_MS * 1000;
    bool sentOurs = false;
    for (;;) {
        if (sentOurs && env->MonotonicMicros() >= deadline)
            break;
        ERR_clear_error();
        int r = SSL_shutdown(m_pSSL);
        if (r == 1)
            break;
        if (r == 0) {
            // Our close_notify is out, the peer's not seen yet.
            if (!sentOurs)
                SockEnv()->Shutdown(s, SocketEnv::SHUT_WRITE);
            sentOurs = true;
            continue;
        }
        int e = SSL_get_error(m_pSSL, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            break;
        uint64_t now = env->MonotonicMicros();
        if (now >= deadline)
            break;
        int events = e == SSL_ERROR_WANT_READ ? SocketEnv::POLL_READ : SocketEnv::POLL_WRITE;
        if (SockEnv()->Poll(s, events, (int)((deadline - now + 999) / 1000)) <= 0)
            break;
    }
    ERR_clear_error();
}

void xSSLSocket::CloseAfterWait()
{
    if (m_bTimedOut) {
        xLog(LOG_INFO, "Connection idle beyond its time limit, closing (socket=%d)\n", GetHandle());
        // A peer that stays silent would not answer close_notify either.
        m_bFatalError = true;
    }
    const bool timedOut = m_bTimedOut;
    Close();
    m_bTimedOut = timedOut;
}

void xSSLSocket::Close()
{
    if (m_pSSL) {
        xLog(LOG_DEBUG, "Shutdown SSL session (socket=%d)\n", GetHandle());
        // After a fatal error OpenSSL forbids the shutdown: the session state
        // is undefined and the socket may be gone.
        if (!m_bFatalError && xSocket::IsValid())
            ShutdownSession();
    }
    xSocket::Close();
    FreeSession();
    m_bNonBlocking = false;
    m_nDeadline = 0;
    m_bTimedOut = false;
}

// ---- Handshake and connect --------------------------------------------------

bool xSSLSocket::SSLHandshake(const xSSLContext& ctx, bool server, const char* serverName)
{
    FreeSession();
    ERR_clear_error();
    m_pSSL = ctx.GetHandle() ? SSL_new(ctx.GetHandle()) : nullptr;
    if (!m_pSSL) {
        xLog(LOG_ERROR, "SSL handshake failed: %s\n", GetLastSSLError().c_str());
        xSocket::Close();
        return false;
    }
    SSL_set_fd(m_pSSL, GetHandle());
    SSL_clear(m_pSSL);
    if (serverName && *serverName)
        SSL_set_tlsext_host_name(m_pSSL, serverName);
    if (server) {
        SSL_set_verify(m_pSSL, SSL_VERIFY_NONE, nullptr);
        // One read per request instead of one for the record header and one
        // for its body. Bytes read ahead are OpenSSL's, not the socket's:
        // every wait for the socket checks HasBufferedData first.
        SSL_set_read_ahead(m_pSSL, 1);
    }

    int e;
    int timeouts = 0;
    m_bTimedOut = false;
    for (;;) {
        ERR_clear_error();
        int r = server ? SSL_accept(m_pSSL) : SSL_connect(m_pSSL);
        if (r > 0)
            return true;
        e = SSL_get_error(m_pSSL, r);
        // A non-blocking socket waits here, within the deadline.
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
            WaitForRetry(e == SSL_ERROR_WANT_READ, timeouts, "SSL handshake: peer silent within timeout\n"))
            continue;
        if (e != SSL_ERROR_NONE)
            break;
    }
    if (m_bTimedOut)
        xLog(LOG_INFO, "SSL handshake not done within the time limit (socket=%d)\n", GetHandle());
    else if (e == SSL_ERROR_SYSCALL)
        xLog(LOG_ERROR, "SSL handshake IO error: %lu, %s\n", ERR_peek_error(), GetLastSSLError().c_str());
    else
        xLog(LOG_ERROR, "SSL handshake error: %s\n", GetLastSSLError().c_str());
    // A failed handshake has sent its alert; no close_notify may follow.
    m_bFatalError = true;
    return false;
}

bool xSSLSocket::Connect(const xSSLContext& ctx, const char* host, unsigned short port, std::string& error)
{
    if (!m_strProxyHost.empty()) {
        // The tunnel's reply and cookies are the proxy's own; only the
        // connected socket is kept. ConnectProxy has logged any failure.
        std::string replyHeader, replyBody;
        std::vector<std::string> cookies;
        SOCKET s = CHttpGet::ConnectProxy(m_strProxyHost.c_str(), m_nProxyPort, m_strProxyUser.c_str(),
                                          m_strProxyPass.c_str(), host, port, replyHeader, replyBody, cookies);
        if (s == INVALID_SOCKET) {
            error = "Proxy connection failed!";
            return false;
        }
        Attach(s);
        if (!SSLHandshake(ctx, false, host)) {
            error = "Proxy SSL handshake failed!";
            return false;
        }
        return true;
    }
    if (!xSocket::Connect(host, port, 0)) {
        xLog(LOG_INFO, "Socket connection failed: %s:%d\n", host ? host : "", port);
        error = "Connection failed!";
        return false;
    }
    if (!SSLHandshake(ctx, false, host)) {
        xLog(LOG_INFO, "SSL handshake failed\n");
        error = "SSL handshake failed!";
        return false;
    }
    return true;
}

bool xSSLSocket::SetServerName(const std::string& name)
{
    if (!m_pSSL)
        return false;
    return SSL_set_tlsext_host_name(m_pSSL, name.c_str()) == 1;
}

void xSSLSocket::SetProxy(const char* host, int port, const char* user, const char* pass)
{
    m_strProxyHost = host ? host : "";
    m_nProxyPort = port;
    m_strProxyUser = user ? user : "";
    m_strProxyPass = pass ? pass : "";
}

// ---- Reading and writing ------------------------------------------------------

bool xSSLSocket::WaitForRetry(bool readable, int& timeouts, const char* timeoutText)
{
    int wait = SSL_RETRY_WAIT_MS;
    if (m_nDeadline != 0) {
        const uint64_t now = zt::Env::Default()->MonotonicMicros();
        if (now >= m_nDeadline) {
            m_bTimedOut = true;
            return false;
        }
        wait = (int)std::min<uint64_t>((uint64_t)wait, (m_nDeadline - now + 999) / 1000);
    }
    const SOCKET s = GetHandle();
    const int events = readable ? SocketEnv::POLL_READ : SocketEnv::POLL_WRITE;
    int r = readable && m_nReadSpinUs > 0 && s != INVALID_SOCKET ? SpinUntilReadable(s) : 0;
    if (r == 0)
        r = s == INVALID_SOCKET ? -1 : SockEnv()->Poll(s, events, wait);
    if (r > 0) {
        timeouts = 0;
        return true;
    }
    if (r < 0)
        return false;
    if (m_nDeadline != 0 && zt::Env::Default()->MonotonicMicros() >= m_nDeadline) {
        m_bTimedOut = true;
        return false;
    }
    xLog(LOG_DEBUG, "%s", timeoutText);
    // A peer that stays silent must not hold the connection for ever.
    return ++timeouts < MAX_CONSECUTIVE_TIMEOUTS;
}

void xSSLSocket::UnreadData(const char* data, size_t size)
{
    if (data && size > 0)
        m_strUnread.insert(0, data, size);
}

int xSSLSocket::GetPendingRead()
{
    if (!m_pSSL)
        return -1;
    return (int)m_strUnread.size() + SSL_pending(m_pSSL);
}

bool xSSLSocket::HasBufferedData()
{
    return !m_strUnread.empty() || (m_pSSL && SSL_has_pending(m_pSSL) == 1);
}

bool xSSLSocket::WaitUntilReadable(int ms)
{
    if (HasBufferedData())
        return true;
    return xSocket::WaitUntilReadable(ms);
}

int xSSLSocket::SpinUntilReadable(SOCKET s)
{
    const int kMaxBackoff = 64;
    if (m_nSpinSkip > 0) {
        m_nSpinSkip--;
        return 0;
    }
    // Threads checking sockets leave the other CPUs to the threads with a
    // request in hand and to the clients.
    static const int maxSpinning = std::max(1, (int)std::thread::hardware_concurrency() / 2);
    static std::atomic<int> spinning{0};
    if (spinning.fetch_add(1, std::memory_order_relaxed) >= maxSpinning) {
        spinning.fetch_sub(1, std::memory_order_relaxed);
        return 0;
    }
    const uint64_t start = zt::Env::Default()->MonotonicMicros();
    int r;
    while ((r = SockEnv()->Poll(s, SocketEnv::POLL_READ, 0)) == 0 &&
           zt::Env::Default()->MonotonicMicros() - start < (uint64_t)m_nReadSpinUs)
        std::this_thread::yield();
    spinning.fetch_sub(1, std::memory_order_relaxed);
    if (r == 0) {
        m_nSpinSkip = m_nSpinBackoff;
        m_nSpinBackoff = std::min(m_nSpinBackoff * 2, kMaxBackoff);
    } else {
        m_nSpinBackoff = 1;
    }
    return r;
}

int xSSLSocket::ReadEx(char* buf, size_t size, int /*ms*/)
{
    if (!m_pSSL || size == 0)
        return 0;
    size = std::min(size, (size_t)INT_MAX);
    size_t count = 0;
    if (!m_strUnread.empty()) {
        count = std::min(size, m_strUnread.size());
        memcpy(buf, m_strUnread.data(), count);
        m_strUnread.erase(0, count);
        if (count == size || SSL_pending(m_pSSL) <= 0)
            return (int)count;
    }

    int timeouts = 0;
    // A non-blocking server session between requests: nothing is buffered,
    // so a read now would only find the socket empty. Waiting first saves
    // that read.
    if (count == 0 && m_bNonBlocking && SSL_get_read_ahead(m_pSSL) && SSL_has_pending(m_pSSL) == 0 &&
        !WaitForRetry(true, timeouts, "SSL read: socket not readable within timeout\n")) {
        CloseAfterWait();
        return 0;
    }
    while (m_pSSL && count < size) {
        ERR_clear_error();
        int r = SSL_read(m_pSSL, buf + count, (int)(size - count));
        if (r > 0) {
            count += (size_t)r;
            timeouts = 0;
            // Only what is already decrypted is taken; never wait for more.
            if (SSL_pending(m_pSSL) > 0)
                continue;
            return (int)count;
        }
        int e = SSL_get_error(m_pSSL, r);
        switch (e) {
        case SSL_ERROR_NONE:
            xLog(LOG_WARNING, "SSL read error: none\n");
            if (SSL_pending(m_pSSL) > 0)
                continue;
            return (int)count;
        // A non-blocking socket (the server's) waits here for every record.
        case SSL_ERROR_WANT_READ:
            if (!WaitForRetry(true, timeouts, "SSL read: socket not readable within timeout\n"))
                CloseAfterWait();
            continue;
        case SSL_ERROR_WANT_WRITE:
            if (!WaitForRetry(false, timeouts, "SSL read: socket not writeable within timeout\n"))
                CloseAfterWait();
            continue;
        case SSL_ERROR_SYSCALL: {
            int err = GetError();
            // No pending error: the peer simply went away.
            if (err != 0)
                xLog(LOG_WARNING, "SSL read TCP error: %d (%s)\n", err, GetErrorText(err).c_str());
            m_bFatalError = true;
            Close();
            break;
        }
        case SSL_ERROR_ZERO_RETURN:
            xLog(LOG_DEBUG, "SSL read error: SSL_ERROR_ZERO_RETURN\n");
            Close();
            break;
        default:
            xLog(LOG_WARNING, "SSL read error: %d (%s)\n", e, GetLastSSLError().c_str());
            m_bFatalError = true;
            Close();
            break;
        }
    }
    return (int)count;
}

int xSSLSocket::Write(const char* data, size_t size, int /*ms*/)
{
    return Write(data, size);
}

int xSSLSocket::Write(const char* data, size_t size)
{
    if (!IsValid())
        return -1;
    if (size > (size_t)INT_MAX)
        size = INT_MAX;
    int total = (int)size;
    if (total <= 0)
        return 0;
    int sent = 0;
    int timeouts = 0;
    while (sent < total) {
        int piece = std::min(SSL_WRITE_PIECE, total - sent);
        ERR_clear_error();
        int r = SSL_write(m_pSSL, data + sent, piece);
        if (r > 0) {
            sent += r;
            timeouts = 0;
            continue;
        }
        int e = SSL_get_error(m_pSSL, r);
        switch (e) {
        case SSL_ERROR_NONE:
            xLog(LOG_WARNING, "SSL_write(): SSL_ERROR_NONE\n");
            continue;
        case SSL_ERROR_SSL:
            xLog(LOG_WARNING, "SSL_write(): SSL_ERROR_SSL (%s)\n", GetLastSSLError().c_str());
            m_bFatalError = true;
            return -1;
        case SSL_ERROR_WANT_READ:
            xLog(LOG_INFO, "SSL_write(): SSL_ERROR_WANT_READ\n");
            if (!WaitForRetry(true, timeouts, "SSL write: socket not readable within timeout\n"))
                return -1;
            continue;
        case SSL_ERROR_WANT_WRITE:
            xLog(LOG_INFO, "SSL_write(): SSL_ERROR_WANT_WRITE\n");
            if (!WaitForRetry(false, timeouts, "SSL write: socket not writeable within timeout\n"))
                return -1;
            continue;
        case SSL_ERROR_WANT_X509_LOOKUP:
            xLog(LOG_WARNING, "SSL_write(): SSL_ERROR_WANT_X509_LOOKUP\n");
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            xLog(LOG_INFO, "SSL_write(): SSL_ERROR_ZERO_RETURN: The SSL connection has been closed.\n");
            Close();
            return -1;
        default:
            xLog(LOG_WARNING, "SSL write error (sent so far %d): %s\n", sent, GetLastSSLError().c_str());
            m_bFatalError = true;
            return -1;
        }
    }
    return sent;
}

int xSSLSocket::ReadString(std::string& out, int ms)
{
    char buf[16384];
    int total = 0;
    for (;;) {
        int n = ReadEx(buf, sizeof(buf), ms);
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
        total += n;
        xLog(LOG_DEBUG, "SSL: read %d bytes, total %d\r", n, total);
    }
    return total;
}

// ---- Certificates -------------------------------------------------------------

bool xSSLSocket::GetPeerCertificate(t_CertInfo& info)
{
    if (!m_pSSL)
        return false;
    X509* cert = SSL_get1_peer_certificate(m_pSSL);
    if (!cert)
        return false;
    CopyName(X509_get_subject_name(cert), info.subject, sizeof(info.subject));
    CopyName(X509_get_issuer_name(cert), info.issuer, sizeof(info.issuer));
    X509_free(cert);
    return true;
}

bool xSSLSocket::GetPeerFingerprint(std::string& out)
{
    out.clear();
    if (!IsValid())
        return false;
    X509* cert = SSL_get1_peer_certificate(m_pSSL);
    if (!cert)
        return false;
    bool ok = CalcCertFingerprint(cert, out);
    X509_free(cert);
    return ok;
}

bool xSSLSocket::CalcCertFingerprint(const X509* cert, std::string& out)
{
    return xSSLContext::FormatFingerprint(cert, out);
}
