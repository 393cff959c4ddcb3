/*
 * Runs the administrator's side of an HTTP protocol over one TLS connection that is kept between
 * calls. A server call checks or opens the connection, builds a request, sends it, waits for the
 * reply under a time-out and takes the JSON or file content out of it. Login stores a session
 * value that later requests carry in their "Auth" header. Errors that leave the byte stream out of
 * step close the socket, so the next call opens a new one. Socket, session and TLS context are
 * shared by the calls without a lock.
 */
#include "sync/SyncClientAdmin.h"

#include "File64.h"
#include "FilePath.h"
#include "ProgressInfo.h"
#include "StopWatch.h"
#include "Thread.h"
#include "crypt/Sha256.h"
#include "formats/FormatIOBase.h"
#include "logger.h"
#include "net/xHttpPacketReader.h"
#include "platform/Env.h"
#include "platform/Socket.h"

#include <libintl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <climits>
#include <cstdio>
#include <cstring>

// -1 means that no main thread is known; uploads then do not run the event loop.
int g_nMainThread = -1;

namespace {

// The program's text domain; the client's messages are shown to the user.
const char* Tr(const char* text)
{
    return dgettext("tarvolix_plus", text);
}

// The login protocol version the server speaks.
const char kProtocol[] = "2";
// Bytes of the login nonce.
const int kNonceSize = 32;

void Wipe(std::string& secret)
{
    // OPENSSL_cleanse is not optimised away, as a plain overwrite of memory about to be freed can
    // be. clear() comes last because it sets the size to 0, and the overwrite needs the old size.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// The digest the server stores for a user: SHA-256 of "name:password". It
// logs a user in as well as the password does, so every copy is wiped.
std::string CreatePassHash(const char* user, const char* password)
{
    std::string text = std::string(user ? user : "") + ":" + (password ? password : "");
    std::string hash = Sha256Hex(text);
    Wipe(text);
    return hash;
}

std::string StatusError(xHttpResponse& response)
{
    char text[160];
    snprintf(text, sizeof(text), "%d (%s)", response.GetHeader().GetResponseCode(),
             response.GetHeader().GetResponseText().c_str());
    return text;
}

// What a look at an idle TLS connection finds.
enum PeekResult { PEEK_DATA, PEEK_NOTHING, PEEK_CLOSED };

// Looks for application data without blocking (the socket is non-blocking
// after the handshake). Handshake messages the server sends on its own (TLS
// 1.3 session tickets) are consumed and are no data.
PeekResult PeekData(xSSLSocket& socket)
{
    if (socket.GetPendingRead() > 0)
        return PEEK_DATA;
    SSL* ssl = socket.GetSession();
    if (!ssl || !socket.IsValid())
        return PEEK_CLOSED;
    char c;
    // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work could
    // make a merely idle connection look failed. The second clearing keeps this look from doing
    // the same to later calls.
    ERR_clear_error();
    int r = SSL_peek(ssl, &c, 1);
    if (r > 0)
        return PEEK_DATA;
    int e = SSL_get_error(ssl, r);
    ERR_clear_error();
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? PEEK_NOTHING : PEEK_CLOSED;
}

// The packet reader's view of the client's socket: a read waits at most the
// time-out for data, so a silent server ends the call. The socket's own read
// is entered only when data is there, so its longer retry waits never run.
class TimedSource : public xHttpPacketSource
{
public:
    TimedSource(xSSLSocket& socket, int ms) : m_objSocket(socket), m_nMs(ms) {}
    int ReadEx(char* buf, size_t size, int ms) override
    {
        zt::Env* env = zt::Env::Default();
        // The deadline is fixed once per ReadEx call, so wake-ups that bring no data do not extend
        // it. A long reply may take longer than m_nMs in total as long as each read gets data in
        // time.
        const uint64_t deadline = env->MonotonicMicros() + (uint64_t)m_nMs * 1000;
        for (;;) {
            PeekResult peek = PeekData(m_objSocket);
            // Data, or a close or failure that the socket's read reports and
            // handles itself.
            if (peek != PEEK_NOTHING)
                return m_objSocket.ReadEx(buf, size, ms);
            const uint64_t now = env->MonotonicMicros();
            // Rounding up keeps the last fraction of a millisecond from becoming a wait of 0: 1500
            // microseconds left give 2499 / 1000 = 2 ms, and 1 microsecond gives 1 ms. A readable
            // socket may hold only handshake messages, so the loop looks again instead of reading.
            if (now >= deadline || !m_objSocket.WaitUntilReadable((int)((deadline - now + 999) / 1000))) {
                xLog(LOG_ERROR, "Sync: no reply within %d ms\n", m_nMs);
                m_objSocket.Close();
                return -1;
            }
        }
    }
    bool IsConnected() override { return m_objSocket.IsValid(); }
    int GetSocketId() override { return m_objSocket.GetHandle(); }
    void CloseConnection() override { m_objSocket.Close(); }

private:
    xSSLSocket& m_objSocket;
    int m_nMs;
};

bool WriteJson(const rapidjson::Document& document, std::string& out)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!document.Accept(writer))
        return false;
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

void AddString(rapidjson::Document& doc, const char* name, const std::string& value)
{
    rapidjson::Document::AllocatorType& a = doc.GetAllocator();
    // Name and value are both copied into the document's allocator, so a caller may wipe or drop
    // its string right after the call, as CreateUser does with the digest.
    doc.AddMember(rapidjson::Value(name, a), rapidjson::Value(value.data(), (rapidjson::SizeType)value.size(), a), a);
}

void AddInt(rapidjson::Document& doc, const char* name, int value)
{
    rapidjson::Document::AllocatorType& a = doc.GetAllocator();
    doc.AddMember(rapidjson::Value(name, a), rapidjson::Value(value), a);
}

bool GetInt(const rapidjson::Value& obj, const char* name, int& out)
{
    auto it = obj.FindMember(name);
    // IsInt accepts only whole numbers in the 32-bit range: 2147483648 and 5.0 are refused, and
    // the output keeps its value. The caller must have checked that obj is an object, since
    // FindMember may be used on nothing else.
    if (it == obj.MemberEnd() || !it->value.IsInt())
        return false;
    out = it->value.GetInt();
    return true;
}

bool GetInt64(const rapidjson::Value& obj, const char* name, int64_t& out)
{
    auto it = obj.FindMember(name);
    if (it == obj.MemberEnd() || !it->value.IsInt64())
        return false;
    out = it->value.GetInt64();
    return true;
}

bool GetString(const rapidjson::Value& obj, const char* name, std::string& out)
{
    auto it = obj.FindMember(name);
    if (it == obj.MemberEnd() || !it->value.IsString())
        return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

// The array member of a list reply, null when the reply has none.
const rapidjson::Value* ListMember(const rapidjson::Document& doc, const char* name)
{
    if (!doc.IsObject())
        return nullptr;
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd() || !it->value.IsArray())
        return nullptr;
    return &it->value;
}

// A download that is not complete never reaches the target: it is written to
// "<path>.part" and renamed over the target only after the close.
bool WriteDownload(const std::string& path, const std::string& body)
{
    const std::string part = path + ".part";
    File64 file;
    if (!file.Open(part, F64_WRITE | F64_SHARE_READ | F64_CREATE))
        return false;
    // An empty body is a valid download and gives an empty file; Write is not called for it.
    bool ok = (body.empty() || file.Write(body.data(), body.size()) == (int64_t)body.size()) && file.Flush();
    // Close stands on the left so that it runs after a failed write too; with the operands swapped
    // the file would still be open when it is deleted below.
    ok = file.Close() && ok;
    if (ok)
        ok = File64::RenameOver(part, path);
    if (!ok) {
        xLog(LOG_ERROR, "Sync: failed writing downloaded file: %s\n", path.c_str());
        File64::DeleteFileA(part);
    }
    return ok;
}

double AverageKBs(unsigned long long bytes, unsigned long long ms)
{
    // A transfer faster than the clock's step counts as 1 ms, which avoids a division by zero.
    // Example: 2048 bytes in 500 ms give 2048000 / 512000 = 4.0 kB/s.
    if (ms == 0)
        ms = 1;
    return (double)bytes * 1000.0 / ((double)ms * 1024.0);
}

}  // namespace

// ---- Construction and settings ----------------------------------------------

SyncClientAdmin::RandomSource SyncClientAdmin::_pfnRandom = RAND_bytes;

void SyncClientAdmin::SetRandomSource(RandomSource source)
{
    // The source is static, so it applies to every client object. It must keep the contract of
    // RAND_bytes: 1 means that the buffer is filled, and Login takes any other value as a failure.
    _pfnRandom = source ? source : RAND_bytes;
}

SyncClientAdmin::SyncClientAdmin(xSSLContext::VerifyCallback callback, void* callbackData)
    : m_pfnVerify(callback),
      m_pCallbackData(callbackData),
      m_nPort(-1),
      m_pSocket(std::make_unique<xSSLSocket>()),
      m_bAskGzip(true),
      m_nBytesSent(0),
      m_nBytesReceived(0),
      m_strTrustedCert(GetZtConfigDir() + "server.pem"),
      m_bOwnVerify(callback == nullptr),
      m_nTimeoutMs(DEFAULT_TIMEOUT_MS)
{
    // Idempotent; among other things it ignores SIGPIPE, so a write to a
    // server that went away fails instead of ending the program.
    xSSLSocket::InitSSLLib();
    xHttpHeader::InitLibrary();
    // A failure here is only logged, since LoadTrust creates the context again when it is not
    // valid.
    if (!m_objContext.Create(5, callback, this))
        xLog(LOG_ERROR, "Sync: failed to create the TLS context: %s\n", xSSLSocket::GetLastSSLError().c_str());
}

SyncClientAdmin::~SyncClientAdmin()
{
    m_pSocket.reset();
    Wipe(m_strPassword);
}

void SyncClientAdmin::SetServer(const char* host, int port, const char* user, const char* password)
{
    std::string newHost = host ? host : "";
    // The comparison must come before the members are overwritten. A new user or password alone
    // keeps the connection; they take effect with the next Login.
    if (m_pSocket->IsValid() && (newHost != m_strHost || port != m_nPort)) {
        xLog(LOG_DEBUG, "Sync: server changed, closing the kept connection\n");
        CloseConnection();
    }
    m_strHost = newHost;
    m_nPort = port;
    m_strUser = user ? user : "";
    // Assigning over the old password could move the string to a new buffer and free the old one
    // with its text still in it.
    Wipe(m_strPassword);
    m_strPassword = password ? password : "";
}

void SyncClientAdmin::SetTrustedCertificate(const std::string& path)
{
    if (path == m_strTrustedCert)
        return;
    m_strTrustedCert = path;
    // The next connection must be verified against the new file.
    CloseConnection();
}

// ---- Connection -----------------------------------------------------------------

bool SyncClientAdmin::LoadTrust(std::string& error)
{
    // The path is compared, not the content; an empty m_strLoadedCert means that no certificate
    // has been loaded.
    if (!m_strLoadedCert.empty() && m_strLoadedCert == m_strTrustedCert)
        return true;
    // A context keeps every certificate ever added; a new file needs a new one.
    if (!m_strLoadedCert.empty() || !m_objContext.IsValid()) {
        // Cleared before the load, so a failure leaves the state "nothing loaded" and the next
        // connection tries again.
        m_strLoadedCert.clear();
        m_objContext.Create(5, m_pfnVerify, this);
    }
    if (!m_objContext.IsValid() || !m_objContext.LoadTrustedCertificates(m_strTrustedCert)) {
        xLog(LOG_ERROR, "Sync: failed loading the trusted certificate: %s\n", m_strTrustedCert.c_str());
        error = Tr("Failed to load the trusted server certificate!");
        return false;
    }
    SSL_CTX* ctx = m_objContext.GetHandle();
    // The verify callback is static and gets no user pointer; the context's app data leads it back
    // to this client. A newly created context has none, so this is repeated after each load.
    SSL_CTX_set_app_data(ctx, this);
    if (m_bOwnVerify)
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyPeerCallback);
    m_strLoadedCert = m_strTrustedCert;
    return true;
}

int SyncClientAdmin::VerifyPeerCallback(int preverified, X509_STORE_CTX* store)
{
    // OpenSSL calls this for the certificates of the chain in turn, from the root down to the
    // server's own at depth 0. A rejection by OpenSSL itself is never turned into an acceptance.
    if (!preverified)
        return 0;
    // Issuers above the server's certificate are not expected to name the host, so OpenSSL's
    // verdict stands for them.
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;
    SSL* ssl = (SSL*)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
    SyncClientAdmin* self = ssl ? (SyncClientAdmin*)SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)) : nullptr;
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    if (!self || !leaf)
        return 0;
    // A chain of one self-signed certificate verified only because that very
    // certificate is trusted: it is pinned, whatever name it carries (the
    // generated server certificate names no host).
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    if (chain && sk_X509_num(chain) == 1 && (X509_get_extension_flags(leaf) & EXFLAG_SS))
        return 1;
    const std::string& host = self->m_strHost;
    // Both functions also return negative values, for errors or a malformed address, so only
    // exactly 1 counts as a match. The second covers a server configured by its IP address, since
    // X509_check_host does not look at the certificate's address entries.
    if (X509_check_host(leaf, host.c_str(), host.size(), 0, nullptr) == 1 ||
        X509_check_ip_asc(leaf, host.c_str(), 0) == 1)
        return 1;
    xLog(LOG_ERROR, "Sync: the server certificate does not name the host '%s'\n", host.c_str());
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
}

bool SyncClientAdmin::IsReusable()
{
    if (!m_pSocket->IsValid() || !m_pSocket->IsWritable())
        return false;
    // An idle kept-alive connection has nothing to read: data or an end of
    // stream means the server closed it (or left bytes a reply would be
    // mistaken for).
    while (m_pSocket->IsReadable()) {
        // A readable socket without application data held only handshake messages, which the look
        // has consumed; the loop then tests again for more. A kept connection with nothing waiting
        // does not enter the loop.
        if (PeekData(*m_pSocket) != PEEK_NOTHING)
            return false;
    }
    // Catches bytes already taken off the socket, such as those ReadHttpReply put back, when the
    // socket itself reports nothing to read.
    return m_pSocket->GetPendingRead() <= 0;
}

bool SyncClientAdmin::EnsureConnection(std::string& error)
{
    if (IsReusable()) {
        xLog(LOG_DEBUG, "Sync: Keep existing socket\n");
        return true;
    }
    // A new connection does not log in again: later requests send the same m_strSession as before,
    // and whether it still counts is for the server to say.
    if (!Connect(error)) {
        xLog(LOG_INFO, "Sync: connection failed\n");
        return false;
    }
    xLog(LOG_DEBUG, "Sync: Connected over new socket\n");
    return true;
}

bool SyncClientAdmin::Connect(std::string& error)
{
    CloseConnection();
    // The constructor leaves the port at -1, so a call before SetServer ends here, before the
    // certificate file or the network is touched.
    if (m_nPort < 1 || m_nPort > 65535) {
        xLog(LOG_ERROR, "Sync: invalid port %d\n", m_nPort);
        error = Tr("Invalid port!");
        return false;
    }
    if (!LoadTrust(error))
        return false;
    m_pSocket->Open(nullptr, 0);
    // Rounded up because the connect takes whole seconds: 1500 ms give 2, and 1 ms gives 1 instead
    // of 0.
    const int seconds = (m_nTimeoutMs + 999) / 1000;
    if (!m_pSocket->xSocket::Connect(m_strHost.c_str(), m_nPort, seconds)) {
        xLog(LOG_INFO, "Socket connection failed: %s:%d\n", m_strHost.c_str(), m_nPort);
        m_pSocket->Close();
        error = Tr("Connection failed!");
        return false;
    }
    // A receive and send time-out, so that the (blocking) handshake ends when
    // the server never answers.
    SocketEnv::Get()->SetTimeouts(m_pSocket->GetHandle(), m_nTimeoutMs);
    // The socket's handshake retries on a silent peer; the deadline keeps the
    // whole handshake within the client's time-out.
    m_pSocket->SetDeadline(zt::Env::Default()->MonotonicMicros() + static_cast<uint64_t>(m_nTimeoutMs) * 1000);
    const bool shaken = m_pSocket->SSLHandshake(m_objContext, false, m_strHost.c_str());
    // Taken away on success and failure alike, before the result is examined, so that the
    // handshake's deadline does not stay on the kept connection.
    m_pSocket->SetDeadline(0);
    if (!shaken) {
        xLog(LOG_INFO, "SSL handshake failed\n");
        m_pSocket->Close();
        error = Tr("SSL handshake failed!");
        return false;
    }
    // From here on reads wait through poll with the client's time-out, and
    // writes through the socket's own bounded retries.
    SocketEnv::Get()->SetNonBlocking(m_pSocket->GetHandle(), true);
    return true;
}

void SyncClientAdmin::Disconnect()
{
    CloseConnection();
}

void SyncClientAdmin::CloseConnection()
{
    m_pSocket->Close();
}

bool SyncClientAdmin::GetPeerFingerprint(std::string& fingerprint) const
{
    return m_pSocket->GetPeerFingerprint(fingerprint);
}

// ---- Requests and replies ---------------------------------------------------

void SyncClientAdmin::PrepareRequest(xHttpRequest& request, xHttpHeader::xHttpMethod method, const char* uri, bool auth,
                                     bool keepAlive)
{
    xHttpHeader& header = request.GetHeader();
    header.SetMethod(method);
    header.SetURI(uri);
    if (auth)
        header.SetHeader("Auth", m_strSession);
    if (m_bAskGzip)
        header.SetHeader("Accept-Encoding", "gzip");
    if (keepAlive)
        header.setKeepAlive(true);
}

bool SyncClientAdmin::SendRequest(xHttpRequest& request, xHttpResponse& response, std::string& error, bool progress)
{
    std::string text = request.ToString();
    const int length = (int)text.size();
    int written = m_pSocket->Write(text);
    xLog(LOG_DEBUG, "Write %u bytes to socket: %d (really sent: %d)\n", (unsigned)text.size(), m_pSocket->GetHandle(),
         written);
    if (written > 0)
        m_nBytesSent += (uint64_t)written;
    // Request texts may carry a password digest.
    Wipe(text);
    // A partial write counts as a failure: the server would take the start of the next request for
    // the rest of this one.
    if (written != length) {
        xLog(LOG_ERROR, "Sync: error writing request\n");
        CloseConnection();
        error = Tr("Write error");
        return false;
    }
    if (!ReadHttpReply(response, error, progress))
        return false;
    int code = response.GetHeader().GetResponseCode();
    xLog(LOG_DEBUG, "HTTP response code: %d\n", code);
    // The reply has been read in full here, so the connection is left open; callers that need it
    // closed, like Login, do that themselves. Uploads do not come through here, because their
    // success code is 201.
    if (code != 200) {
        error = StatusError(response);
        return false;
    }
    return true;
}

bool SyncClientAdmin::ReadHttpReply(xHttpResponse& response, std::string& error, bool progress)
{
    std::string text;
    bool ok = false;
    if (m_pSocket->IsValid()) {
        TimedSource source(*m_pSocket, m_nTimeoutMs);
        xHttpPacketReader reader;
        ok = reader.ReadHttpPacketData(source, text, progress, 1000);
        // Bytes past the reply belong to no request of ours: the connection
        // is not reused (EnsureConnection sees them as pending).
        if (reader.HasPendingData()) {
            std::string extra = reader.TakePendingData();
            m_pSocket->UnreadData(extra.data(), extra.size());
        }
    }
    if (!ok) {
        xLog(LOG_ERROR, "Sync: error reading reply\n");
        error = Tr("Read error");
        // A half-read reply leaves the stream out of step.
        CloseConnection();
        return false;
    }
    xLog(LOG_DEBUG, "Sync: got %u bytes reply\n", (unsigned)text.size());
    m_nBytesReceived += text.size();
    if (text.empty()) {
        xLog(LOG_ERROR, "Sync: got empty reply\n");
        error = Tr("Read error");
        return false;
    }
    response.FromString(text);
    return true;
}

bool SyncClientAdmin::SetJsonRequest(const rapidjson::Document& document, xHttpRequest& request, bool gzip)
{
    std::string text;
    if (!WriteJson(document, text))
        return false;
    request.GetHeader().SetContentType("application/json");
    request.SetBodyEncoded(text, gzip ? "gzip" : "");
    Wipe(text);
    return true;
}

bool SyncClientAdmin::ParseJsonReply(const std::string& body, rapidjson::Document& doc)
{
    // RapidJSON would stop at a NUL and hide what follows it.
    if (body.empty() || body.size() > MAX_JSON_REPLY || memchr(body.data(), '\0', body.size()))
        return false;
    // The iterative flag parses without recursion, so deeply nested input cannot use up the stack.
    // Strings are copied into the document, which may therefore outlive the body.
    doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    return !doc.HasParseError();
}

bool SyncClientAdmin::SendJsonRequest(const rapidjson::Document& document, xHttpRequest& request, bool gzip,
                                      std::string& error, rapidjson::Document& reply)
{
    // Expects a live connection: neither this method nor CallJson runs EnsureConnection.
    return SetJsonRequest(document, request, gzip) && CallJson(request, error, reply);
}

bool SyncClientAdmin::CallJson(xHttpRequest& request, std::string& error, rapidjson::Document& reply)
{
    xHttpResponse response;
    if (!SendRequest(request, response, error, false))
        return false;
    bool ok = true;
    const std::string& body = response.GetBodyDecoded(ok);
    // The body belongs to the local response; the parsed reply has its own copies and stays
    // usable. A body that does not decode or parse gives false and leaves the error text as it
    // was.
    return ok && ParseJsonReply(body, reply);
}

// ---- Session calls ----------------------------------------------------------

bool SyncClientAdmin::Login(std::string& error)
{
    xLog(LOG_DEBUG, "Sync::Login\n");
    if (!EnsureConnection(error))
        return false;
    xLog(LOG_DEBUG, "Sync::Login send request\n");
    xHttpRequest request;
    PrepareRequest(request, xHttpHeader::HTTP_POST, "/login", false, true);

    unsigned char random[kNonceSize];
    // The nonce makes each login proof different. Without random bytes nothing is sent, and the
    // unused connection stays open.
    if (_pfnRandom(random, (int)sizeof(random)) != 1) {
        xLog(LOG_ERROR, "Sync: random generator failure, login not sent\n");
        error = Tr("Random generator failure");
        return false;
    }
    const std::string nonce = Bin2Hex(random, kNonceSize);
    std::string hash = CreatePassHash(m_strUser.c_str(), m_strPassword.c_str());
    // Two hashes are chained: the stored digest SHA-256(user:password), then
    // SHA-256(user:digest:nonce), with the 32 nonce bytes written as 64 hexadecimal digits. The
    // server holds the digest and receives the nonce, so it can compute the same proof; password
    // and digest are not part of the login request.
    std::string material = m_strUser + ":" + hash + ":" + nonce;
    const std::string auth = Sha256Hex(material);
    Wipe(material);
    Wipe(hash);

    rapidjson::Document body(rapidjson::kObjectType);
    AddString(body, "user", m_strUser);
    AddString(body, "nonce", nonce);
    AddString(body, "auth", auth);
    AddString(body, "protocol", kProtocol);
    if (!SetJsonRequest(body, request, false)) {
        CloseConnection();
        return false;
    }
    xHttpResponse response;
    // In contrast to Ping or the list calls, a refusal by the server also closes the connection
    // here.
    if (!SendRequest(request, response, error, false)) {
        CloseConnection();
        return false;
    }
    // The session value comes as a reply header, not in the body; PrepareRequest puts it into
    // later requests under the same name.
    response.GetHeader().GetHeader("Auth", m_strSession, false);
    return true;
}

bool SyncClientAdmin::Logout(std::string& error)
{
    xLog(LOG_DEBUG, "Sync::Logout\n");
    // Without a kept connection a new one is opened just to end the session on the server.
    if (!EnsureConnection(error))
        return false;
    xHttpRequest request;
    PrepareRequest(request, xHttpHeader::HTTP_POST, "/logout", true, false);
    xHttpResponse response;
    bool ok = SendRequest(request, response, error, false);
    CloseConnection();
    return ok;
}

bool SyncClientAdmin::Ping(std::string& error)
{
    xLog(LOG_DEBUG, "Sync::Ping\n");
    // Success shows that the server answered 200 to the session sent, not that the earlier
    // connection survived, since a lost one is replaced here first.
    if (!EnsureConnection(error))
        return false;
    xHttpRequest request;
    PrepareRequest(request, xHttpHeader::HTTP_POST, "/ping", true, true);
    xHttpResponse response;
    return SendRequest(request, response, error, false);
}

bool SyncClientAdmin::GetServerLog(std::string& log, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::GetServerLog\n");
    if (!EnsureConnection(error))
        return false;
    xHttpRequest request;
    PrepareRequest(request, xHttpHeader::HTTP_GET, "/log", true, true);
    xHttpResponse response;
    if (!SendRequest(request, response, error, false))
        return false;
    bool ok = true;
    const std::string& body = response.GetBodyDecoded(ok);
    if (!ok) {
        error = Tr("Read error");
        return false;
    }
    log = body;
    return true;
}

// ---- Reply shapes -----------------------------------------------------------

namespace {

// Reads the array member `name` of a list reply into `out` (emptied first),
// one record per element; false as soon as the shape is wrong.
template <typename Record, typename ReadItem>
bool ReadList(const rapidjson::Document& doc, const char* name, std::vector<Record>& out, ReadItem readItem)
{
    // On false the list may hold the records read before the bad element, so it is of use only
    // after true.
    out.clear();
    const rapidjson::Value* list = ListMember(doc, name);
    if (!list)
        return false;
    for (const rapidjson::Value& item : list->GetArray()) {
        Record record;
        // The object test must come first, because the readers call FindMember. One missing or
        // mistyped member rejects the whole list; extra members are ignored.
        if (!item.IsObject() || !readItem(item, record))
            return false;
        out.push_back(std::move(record));
    }
    return true;
}

}  // namespace

bool SyncClientAdmin::ReadUserList(const rapidjson::Document& doc, std::vector<UserInfo>& users)
{
    return ReadList(doc, "users", users, [](const rapidjson::Value& item, UserInfo& info) {
        return GetInt(item, "id", info.id) && GetString(item, "name", info.name) &&
               GetInt64(item, "traffic", info.traffic);
    });
}

bool SyncClientAdmin::ReadDocumentList(const rapidjson::Document& doc, std::vector<DocumentInfo>& documents)
{
    return ReadList(doc, "documents", documents, [](const rapidjson::Value& item, DocumentInfo& info) {
        // The size is read as a 32-bit number, like the length an upload can declare; an entry of
        // 2147483648 bytes would fail the list. The modified time stays the text that the server
        // sent.
        return GetInt(item, "id", info.id) && GetString(item, "name", info.name) && GetString(item, "uid", info.uid) &&
               GetString(item, "title", info.title) && GetInt(item, "size", info.size) &&
               GetString(item, "modified", info.modified);
    });
}

int SyncClientAdmin::ReadNewId(const rapidjson::Document& doc)
{
    int id = -1;
    // A reply that is no object, lacks the id or has it as a text gives the same -1 that the
    // callers use for a failed request.
    if (!doc.IsObject() || !GetInt(doc, "id", id))
        return -1;
    return id;
}

// ---- Shared request shapes ------------------------------------------------------

bool SyncClientAdmin::GetList(const char* uri, rapidjson::Document& reply, std::string& error)
{
    if (!EnsureConnection(error))
        return false;
    xHttpRequest request;
    PrepareRequest(request, xHttpHeader::HTTP_GET, uri, true, false);
    // No body, yet the route's clients have always named JSON.
    request.GetHeader().SetContentType("application/json");
    request.GetHeader().setKeepAlive(true);
    return CallJson(request, error, reply);
}

bool SyncClientAdmin::PostJson(const char* uri, const rapidjson::Document& body, xHttpResponse& response,
                               std::string& error, bool progress)
{
    // The callers have already run EnsureConnection; this method does not connect by itself.
    xHttpRequest request;
    PrepareRequest(request, xHttpHeader::HTTP_POST, uri, true, true);
    if (!SetJsonRequest(body, request, false))
        return false;
    return SendRequest(request, response, error, progress);
}

int SyncClientAdmin::PostForNewId(const char* uri, const rapidjson::Document& body, std::string& error)
{
    xHttpResponse response;
    if (!PostJson(uri, body, response, error, false))
        return -1;
    // Status 200 is not enough: the reply must also decode, parse and carry an id. Otherwise the
    // result is -1, although the server may have created the entry.
    bool ok = true;
    const std::string& text = response.GetBodyDecoded(ok);
    rapidjson::Document reply;
    if (!ok || !ParseJsonReply(text, reply))
        return -1;
    return ReadNewId(reply);
}

bool SyncClientAdmin::PostId(const char* uri, int id, std::string& error)
{
    if (!EnsureConnection(error))
        return false;
    rapidjson::Document body(rapidjson::kObjectType);
    AddInt(body, "id", id);
    xHttpResponse response;
    return PostJson(uri, body, response, error, false);
}

// ---- User operations ----------------------------------------------------------

bool SyncClientAdmin::ListUsers(std::vector<UserInfo>& users, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::ListUsers\n");
    rapidjson::Document reply;
    // A failed request leaves the caller's list untouched; it is emptied only once a reply has
    // been parsed.
    return GetList("/user/list", reply, error) && ReadUserList(reply, users);
}

int SyncClientAdmin::CreateUser(const char* name, const char* password, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::CreateUser\n");
    if (!EnsureConnection(error))
        return -1;
    // The name is part of the digest, so it must be exactly the one the user will log in with:
    // "ann:pw" and "Ann:pw" give different digests. The password itself is not sent.
    std::string hash = CreatePassHash(name, password);
    rapidjson::Document body(rapidjson::kObjectType);
    AddString(body, "user", name ? name : "");
    AddString(body, "hash", hash);
    Wipe(hash);
    return PostForNewId("/user/create", body, error);
}

bool SyncClientAdmin::DeleteUser(int id, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::DeleteUser\n");
    return PostId("/user/delete", id, error);
}

bool SyncClientAdmin::SetUserPassword(int id, const char* name, const char* password, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::SetUserPassword\n");
    if (!EnsureConnection(error))
        return false;
    // The id selects the account, yet the name is needed for the digest; with another name the
    // stored digest would not match the one Login builds.
    std::string hash = CreatePassHash(name, password);
    rapidjson::Document body(rapidjson::kObjectType);
    AddInt(body, "id", id);
    AddString(body, "hash", hash);
    Wipe(hash);
    xHttpResponse response;
    return PostJson("/user/password", body, response, error, false);
}

// ---- Document operations --------------------------------------------------------

bool SyncClientAdmin::ListDocuments(std::vector<DocumentInfo>& documents, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::ListDocuments\n");
    rapidjson::Document reply;
    return GetList("/document/list", reply, error) && ReadDocumentList(reply, documents);
}

int SyncClientAdmin::AddDocument(const DocumentInfo& document, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::AddDocument\n");
    if (!EnsureConnection(error))
        return -1;
    rapidjson::Document body(rapidjson::kObjectType);
    // Only the four descriptive texts are sent; the argument's id and size are ignored. The
    // returned id is the one to give UploadDocument for the content.
    AddString(body, "name", document.name);
    AddString(body, "uid", document.uid);
    AddString(body, "title", document.title);
    AddString(body, "modified", document.modified);
    return PostForNewId("/document/create", body, error);
}

bool SyncClientAdmin::DeleteDocument(int id, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::DeleteDocument(doc_id=%d)\n", id);
    return PostId("/document/delete", id, error);
}

bool SyncClientAdmin::DownloadDocument(int id, const char* path, std::string& error, bool progress)
{
    const std::string target = path ? path : "";
    xLog(LOG_DEBUG, "Sync::DownloadDocument(doc_id=%d, file=%s)\n", id, target.c_str());
    if (!EnsureConnection(error))
        return false;
    rapidjson::Document body(rapidjson::kObjectType);
    AddInt(body, "id", id);
    StopWatch watch;
    xHttpResponse response;
    if (!PostJson("/document/download", body, response, error, progress))
        return false;
    bool decoded = true;
    const std::string& data = response.GetBodyDecoded(decoded);
    // Checked before the file is touched, so content that does not decode cannot replace an
    // existing target.
    if (!decoded) {
        xLog(LOG_ERROR, "Sync: downloaded document %d does not decode\n", id);
        error = Tr("Read error");
        return false;
    }
    if (target.empty() || !WriteDownload(target, data)) {
        error = Tr("Failed to create file!");
        return false;
    }
    const unsigned long long ms = watch.GetElapsedMiliSeconds();
    std::string elapsed;
    StopWatch::FormatDiffMsec(ms, elapsed);
    xLog(LOG_DEBUG, "Sync: Fetched %d bytes of file from server in: %s (avg: %.2fkB/sec)\n", (int)data.size(),
         elapsed.c_str(), AverageKBs(data.size(), ms));
    return true;
}

SyncClientAdmin::StreamResult SyncClientAdmin::StreamBody(File64& file, int size, std::string& error)
{
    // GUI events belong to the main thread; an upload on a worker thread skips them.
    const bool pumpEvents = g_nMainThread != -1 && (unsigned)g_nMainThread == Thread::GetCurrentThreadID();
    auto piece = std::make_unique_for_overwrite<char[]>(UPLOAD_PIECE);
    int64_t sent = 0;
    int pieces = 0;
    while (sent < size) {
        // The limit keeps a file that grows during the upload from sending more than the declared
        // length. With a size of 0 the loop is not entered and the result is STREAM_DONE.
        int n = file.Read(piece.get(), (uint64_t)std::min<int64_t>(UPLOAD_PIECE, size - sent));
        if (n <= 0)
            break;
        if (m_pSocket->Write(piece.get(), (size_t)n) != n) {
            xLog(LOG_ERROR, "Sync: error writing upload body after %lld bytes\n", (long long)sent);
            CloseConnection();
            error = Tr("Write error");
            return STREAM_FAILED;
        }
        // After the 1st, 51st, 101st ... piece.
        if (pumpEvents && pieces % 50 == 0)
            FormatIO_Base::RunLoop(20);
        pieces++;
        // Tested after the event loop ran, so a cancel clicked there counts at once, even after
        // the last piece. The flag is only read here: one left set from before ends the upload
        // after its first piece.
        if (ProgressInfo::_bCanceled) {
            // Not an error: the user stopped it.
            xLog(LOG_DEBUG, "Sync: Sending document file aborted\n");
            // The server still expects the rest of the declared length, so the connection cannot
            // carry another request.
            CloseConnection();
            return STREAM_CANCELLED;
        }
        sent += n;
        ProgressInfo::SetCurrentSize((int)sent);
    }
    if (sent != size) {
        // The declared length was not met: the server would wait for the
        // rest, and the stream is out of step.
        xLog(LOG_ERROR, "Sync: file read failed or shrank while uploading (%lld of %d bytes)\n", (long long)sent, size);
        CloseConnection();
        error = Tr("Failed to read file!");
        return STREAM_FAILED;
    }
    return STREAM_DONE;
}

bool SyncClientAdmin::UploadDocument(const char* path, int id, std::string& error)
{
    xLog(LOG_DEBUG, "Sync::UploadDocument(id=%d)\n", id);
    const std::string source = path ? path : "";
    // The length travels as a signed 32-bit number; a larger file cannot be
    // described, so nothing is sent for it.
    const int64_t fileSize = File64::FileSize(source);
    if (fileSize > (int64_t)INT_MAX) {
        xLog(LOG_ERROR, "Sync: file too large to upload (%lld bytes): %s\n", (long long)fileSize, source.c_str());
        error = Tr("File too large (2 GiB or more)!");
        return false;
    }
    if (!EnsureConnection(error))
        return false;

    xHttpRequest request;
    const std::string uri = "/document/upload/" + std::to_string(id);
    xHttpHeader& header = request.GetHeader();
    header.SetMethod(xHttpHeader::HTTP_PUT);
    header.SetURI(uri);
    header.SetHeader("Auth", m_strSession);
    header.SetContentType("application/octet-stream");
    if (m_bAskGzip)
        header.SetHeader("Accept-Encoding", "gzip");
    header.setKeepAlive(true);

    StopWatch watch;
    // A negative size becomes 0 here, and a file that cannot be opened is then reported by the
    // open below.
    const int size = fileSize < 0 ? 0 : (int)fileSize;
    header.SetHeader("Content-Length", size);
    File64 file;
    // Opened before any byte is sent, so a failure leaves the connection in step and usable.
    if (!file.Open(source, F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING)) {
        error = Tr("Failed to open file for reading!");
        return false;
    }
    // The header goes out alone, followed by the blank line that ends it, so the file can be
    // streamed in pieces instead of being held in memory as a request body.
    const std::string head = header.GetRawRequest() + "\r\n";
    if (m_pSocket->Write(head) != (int)head.size()) {
        xLog(LOG_ERROR, "Sync: error writing upload header\n");
        CloseConnection();
        error = Tr("Write error");
        return false;
    }

    const StreamResult streamed = StreamBody(file, size, error);
    file.Close();
    // A cancel is reported as success without an error text, and no reply is read because the
    // socket is closed. A caller that must know whether the document arrived has to look at
    // ProgressInfo::_bCanceled.
    if (streamed == STREAM_CANCELLED)
        return true;
    if (streamed == STREAM_FAILED)
        return false;

    // Taken before the reply is awaited, so the server's processing time after the last piece is
    // not counted.
    const unsigned long long ms = watch.GetElapsedMiliSeconds();
    std::string elapsed;
    StopWatch::FormatDiffMsec(ms, elapsed);
    xLog(LOG_DEBUG, "Sync: Sent %s bytes of file to server in: %s (avg: %.2fkB/sec)\n",
         FormatSizeWithGroups(size, ',').c_str(), elapsed.c_str(), AverageKBs((unsigned long long)size, ms));

    xHttpResponse response;
    if (!ReadHttpReply(response, error, false))
        return false;
    // This route confirms with 201; a plain 200 is treated as an error, in contrast to
    // SendRequest.
    if (response.GetHeader().GetResponseCode() != 201) {
        error = StatusError(response);
        return false;
    }
    return true;
}
