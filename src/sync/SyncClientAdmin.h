// SyncClientAdmin is the administration program's client of the sync server's
// REST interface: it logs in with the nonce digest, keeps one verified TLS
// connection alive between calls and offers one blocking operation per route.
// Every operation reports success (or a new id, -1 on failure) and replaces
// the caller's error text with a short message on failure; the text is left
// alone on success. The server's certificate is checked against the trusted
// certificate file before any byte is sent; there is no unverified mode.
// Thread-safety: none. The client belongs to the GUI thread; every call
// blocks it until the reply is read or a time-out ends the wait.
#pragma once

#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class File64;

// Thread allowed to pump GUI events during a long upload; -1 (the program
// never sets it) keeps the hook off.
extern int g_nMainThread;

// The administration program's records. They live in their own namespace:
// the server has a different record named UserInfo, and tests link both.
namespace syncadmin {

struct UserInfo {
    int id = -1;
    std::string name;
    int64_t traffic = 0;
    // Not carried by the list reply.
    int64_t trafficQuota = -1;
};

struct DocumentInfo {
    int id = -1;
    // The stored file's size in bytes, -1 when it has none.
    int size = -1;
    std::string name;
    std::string uid;
    std::string title;
    // The stored file's modification time as the server writes it.
    std::string modified;
};

}  // namespace syncadmin

class SyncClientAdmin
{
public:
    typedef syncadmin::UserInfo UserInfo;
    typedef syncadmin::DocumentInfo DocumentInfo;

    // How long a read waits for the server before the call fails ("Read
    // error") and the connection is dropped, unless SetReadTimeout says
    // otherwise; also bounds the TCP connect and the handshake.
    static constexpr int DEFAULT_TIMEOUT_MS = 60000;
    // Uploads stream the file in pieces of this size.
    static constexpr int UPLOAD_PIECE = 16384;
    // Largest JSON reply parsed (the tree costs a few times the text).
    static constexpr size_t MAX_JSON_REPLY = 64u << 20;

    // Makes the client TLS context. `callback` (the program passes null)
    // replaces the library's chain verification and is called with the
    // client itself as its argument; `callbackData` is only kept for it.
    // The trusted certificate defaults to "server.pem" in the settings folder.
    SyncClientAdmin(xSSLContext::VerifyCallback callback, void* callbackData);
    // Ends the TLS session, closes the socket and wipes the password.
    virtual ~SyncClientAdmin();
    SyncClientAdmin(const SyncClientAdmin&) = delete;
    SyncClientAdmin& operator=(const SyncClientAdmin&) = delete;

    // Stores the server's address and the credentials. A new host or port
    // closes the kept connection; the next call connects to the new server.
    // A port outside 1..65535 is stored and makes every call fail with
    // "Invalid port!".
    void SetServer(const char* host, int port, const char* user, const char* password);
    // The PEM file of certificates trusted for the server (loaded before the
    // next handshake; a change reloads it). A trusted certificate that is
    // self-signed and is the one the server presents is accepted without a
    // host name check; any other chain must also name the host.
    void SetTrustedCertificate(const std::string& path);
    const std::string& GetTrustedCertificate() const { return m_strTrustedCert; }
    // Read, connect and handshake time-out in milliseconds (tests shorten it).
    void SetReadTimeout(int ms) { m_nTimeoutMs = ms > 0 ? ms : DEFAULT_TIMEOUT_MS; }

    // Keeps an open connection that is writable and has nothing unread
    // (a connection the server closed or left data on is replaced), else
    // connects anew. False with "Connection failed!", "SSL handshake
    // failed!", "Invalid port!" or a trust error text.
    bool EnsureConnection(std::string& error);
    // Always a new connection (the old one is closed first).
    bool Connect(std::string& error);
    // Closes the connection.
    void Disconnect();

    // Writes the request and reads the reply; true only for status 200. A
    // short write closes the connection and fails with "Write error".
    bool SendRequest(xHttpRequest& request, xHttpResponse& response, std::string& error, bool progress);
    // Reads one reply message; "Read error" when none arrives in time or the
    // connection ends first.
    bool ReadHttpReply(xHttpResponse& response, std::string& error, bool progress);
    // Compact JSON body with "Content-Type: application/json"; gzip when
    // asked. False (request unchanged) when the writer fails.
    bool SetJsonRequest(const rapidjson::Document& document, xHttpRequest& request, bool gzip);
    // SetJsonRequest, SendRequest and the parse of the reply body into
    // `reply`; a body that is no JSON gives false with `error` unchanged.
    bool SendJsonRequest(const rapidjson::Document& document, xHttpRequest& request, bool gzip, std::string& error,
                         rapidjson::Document& reply);
    // SHA-1 fingerprint of the server's certificate on the open connection.
    bool GetPeerFingerprint(std::string& fingerprint) const;

    // "/login" as the stored user: a fresh 32-byte nonce, the digest of the
    // stored password digest and the nonce. On success the reply's "Auth"
    // value becomes the session token; a failed login closes the connection.
    bool Login(std::string& error);
    // "/logout"; closes the connection whatever the result. The token stays.
    bool Logout(std::string& error);
    bool Ping(std::string& error);
    // "/log": the server's log text, inflated.
    bool GetServerLog(std::string& log, std::string& error);

    // User routes. List replies that are no JSON or not of the expected shape
    // fail with `error` unchanged; ListUsers then leaves `users` as passed
    // when the reply does not parse, and empty when its shape is wrong.
    bool ListUsers(std::vector<UserInfo>& users, std::string& error);
    int CreateUser(const char* name, const char* password, std::string& error);
    bool DeleteUser(int id, std::string& error);
    // The digest is made from `name`, which must be the name as stored.
    bool SetUserPassword(int id, const char* name, const char* password, std::string& error);

    // Document routes.
    bool ListDocuments(std::vector<DocumentInfo>& documents, std::string& error);
    int AddDocument(const DocumentInfo& document, std::string& error);
    bool DeleteDocument(int id, std::string& error);
    // Writes the document to `path` through "<path>.part", renamed over the
    // target only when the whole body is on disk; on any failure (refused,
    // undecodable gzip, write or close error) the target is untouched and no
    // ".part" stays. "Failed to create file!" when the file cannot be written.
    bool DownloadDocument(int id, const char* path, std::string& error, bool progress);
    // Streams the file as the body of PUT "/document/upload/<id>"; success is
    // status 201. Files of 2 GiB or more are refused before anything is sent.
    bool UploadDocument(const char* path, int id, std::string& error);

    // Reply parsers (the shapes above), for the operations and the fuzzer.
    // ParseJsonReply: exactly one JSON value, strict, NUL-free, at most
    // MAX_JSON_REPLY bytes.
    static bool ParseJsonReply(const std::string& body, rapidjson::Document& doc);
    // False when the shape is wrong; `users` is emptied first.
    static bool ReadUserList(const rapidjson::Document& doc, std::vector<UserInfo>& users);
    static bool ReadDocumentList(const rapidjson::Document& doc, std::vector<DocumentInfo>& documents);
    // The "id" member as a signed 32-bit integer; -1 otherwise.
    static int ReadNewId(const rapidjson::Document& doc);

    // Source of the login nonce: OpenSSL's RAND_bytes signature. Tests put a
    // failing one in; null restores RAND_bytes.
    typedef int (*RandomSource)(unsigned char* buffer, int size);
    static void SetRandomSource(RandomSource source);

    const std::string& GetSessionToken() const { return m_strSession; }
    uint64_t GetBytesSent() const { return m_nBytesSent; }
    uint64_t GetBytesReceived() const { return m_nBytesReceived; }
    // True while a socket is held (tests).
    bool HasConnection() const { return m_pSocket->IsValid(); }
    // Local port of the held connection, -1 without one (tests tell a reused
    // connection from a new one by it).
    int GetConnectionPort() const { return m_pSocket->IsValid() ? m_pSocket->GetLocalPort() : -1; }

private:
    // The common request form: URI, "Auth" (unless login), "Accept-Encoding",
    // keep-alive.
    void PrepareRequest(xHttpRequest& request, xHttpHeader::xHttpMethod method, const char* uri, bool auth,
                        bool keepAlive);
    // A JSON request whose reply is parsed; false (error set by the send)
    // or false with error unchanged when the reply is no JSON.
    bool CallJson(xHttpRequest& request, std::string& error, rapidjson::Document& reply);
    // GET of a list route; the reply parsed.
    bool GetList(const char* uri, rapidjson::Document& reply, std::string& error);
    // POST of a JSON body in the common form; true for status 200.
    bool PostJson(const char* uri, const rapidjson::Document& body, xHttpResponse& response, std::string& error,
                  bool progress);
    // PostJson whose reply carries the new record's "id"; -1 on any failure.
    int PostForNewId(const char* uri, const rapidjson::Document& body, std::string& error);
    // EnsureConnection, then PostJson of {"id": id}.
    bool PostId(const char* uri, int id, std::string& error);
    // The upload body: the file in pieces, with the cancel check after each.
    enum StreamResult { STREAM_DONE, STREAM_CANCELLED, STREAM_FAILED };
    StreamResult StreamBody(File64& file, int size, std::string& error);
    bool LoadTrust(std::string& error);
    bool IsReusable();
    void CloseConnection();

    static int VerifyPeerCallback(int preverified, X509_STORE_CTX* store);
    static RandomSource _pfnRandom;

    xSSLContext::VerifyCallback m_pfnVerify;
    [[maybe_unused]] void* m_pCallbackData;  // kept as given; the verify callback gets the client
    int m_nPort;
    std::string m_strHost;
    std::string m_strUser;
    std::string m_strPassword;
    xSSLContext m_objContext;
    std::unique_ptr<xSSLSocket> m_pSocket;
    std::string m_strSession;
    bool m_bAskGzip;
    uint64_t m_nBytesSent;
    uint64_t m_nBytesReceived;

    std::string m_strTrustedCert;
    // The file last loaded into the context ("" before the first load).
    std::string m_strLoadedCert;
    // No callback of the caller's: the chain is verified by the library and
    // the host name by VerifyPeerCallback.
    bool m_bOwnVerify;
    int m_nTimeoutMs;
};
