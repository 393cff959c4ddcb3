// A small HTTP/1.x client over plain TCP: fetches a page, uploads a file as a
// multipart form, and opens a tunnel through an HTTP proxy with CONNECT (the
// TLS socket's proxy path uses the tunnel). Every read waits at most a given
// time for data and is bounded in size: the header by HTTP_MAX_HEADER_SIZE,
// the body by a maximum (HTTP_MAX_BODY_SIZE unless given). Only request and
// status lines are logged, never header values, cookies, credentials or
// bodies.
// Thread-safety: an object and its sockets belong to the calling thread; the
// static operations may run on several threads at once.
#pragma once

#include "net/xHttpHeader.h"
#include "platform/Socket.h"

#include <cstdint>
#include <string>
#include <vector>

// Called with (expected body length, -1, data) when a reply's length is known
// and with (0, body bytes received so far, data) after each later read.
typedef void (*HttpProgressCallback)(int total, int current, void* data);

class CHttpGet
{
public:
    // Port of a host named without ":port".
    static constexpr int HTTP_DEFAULT_PORT = 80;
    // How long a reply may stay silent before the read ends.
    static constexpr int HTTP_REPLY_WAIT_MS = 700;
    // Largest request line and header block that is sent (the CONNECT
    // request and the page request; an upload's body is not counted).
    static constexpr int HTTP_MAX_REQUEST_SIZE = 10511;
    // Boundary of an upload's form, lengthened when the data contains it.
    static constexpr const char* HTTP_FORM_BOUNDARY = "Part--123456789";

    // No proxy (port -1), status -1, no callback.
    CHttpGet();
    // Wipes the stored proxy password.
    ~CHttpGet();
    CHttpGet(const CHttpGet&) = delete;
    CHttpGet& operator=(const CHttpGet&) = delete;

    // An empty (or null) host means no proxy.
    void SetProxy(const char* host, int port);
    void SetProxyAuth(const char* user, const char* pass);
    void SetProgressCallback(HttpProgressCallback callback, void* data);

    // Sends one request for `page` to `host` ("name" or "name:port", port 80
    // when none is given), through the proxy when one is set, and reads the
    // reply: its body into `body` (chunked coding removed), its header and
    // status into the object. `method` null sends "GET"; a GET also sends
    // "Cache-Control: no-cache". `extraHeader` (header lines without the
    // final CR LF) is sent on HTTP/1.1 requests; `http10` sends an HTTP/1.0
    // request line without Host. Cookies the proxy sets are not passed on.
    // False, with one log line, when the host, page or method holds CR or LF,
    // the request is longer than HTTP_MAX_REQUEST_SIZE, connecting or
    // sending fails, the status is not 200 (the body is then not read), or
    // the reply is cut short, malformed or over a limit; `body` is then
    // empty.
    bool ReadPage(const char* host, const char* page, std::string& body, const std::string& extraHeader,
                  const char* method, bool http10);
    // Posts `size` bytes of `data` as the file `fileName` of the form field
    // `fieldName` to `path` on `host` (as in ReadPage), through the proxy
    // when set. False, with one log line, when a name holds CR, LF or '"',
    // or on any failure named for ReadPage.
    bool UploadPage(const char* host, const char* path, const char* fileName, const char* fieldName, const char* data,
                    int size);

    // Connects to the proxy, asks it (with Basic credentials when `user` is
    // not empty) for a tunnel to host:port and reads its reply header. The
    // connected socket, owned by the caller, or INVALID_SOCKET (one log
    // line; the socket is closed) when the proxy is unknown or unreachable,
    // the target holds CR or LF, the reply is not status 200 or does not
    // arrive within HTTP_REPLY_WAIT_MS. The reply header (without its final
    // CR LF CR LF) goes to `replyHeader`, bytes after it to `replyBody`; each
    // "Set-Cookie: " line is appended to `cookies` as "Cookie: " and its
    // value.
    static SOCKET ConnectProxy(const char* proxyHost, int proxyPort, const char* user, const char* pass,
                               const char* host, int port, std::string& replyHeader, std::string& replyBody,
                               std::vector<std::string>& cookies);
    // Reads one reply from a plain socket: the header (without its final
    // CR LF CR LF) into `header`, the body into `body` (both emptied first),
    // the status into `status` (-1 until read). Each read waits at most `ms`
    // milliseconds (no limit when negative). With `stopAfterHeader` it
    // returns at the header; bytes that came with it are in `body`. A body
    // of known length ends at that length; one without ends when the peer
    // closes or stays silent for `ms`. Chunked coding is left in `body`.
    // False when the status is not 200 (the body is not read), the header is
    // not complete or goes over HTTP_MAX_HEADER_SIZE, the body is shorter
    // than declared or goes over `maxBody`, or a read fails; every failure is
    // logged once, and `body` holds what arrived. With `closeSocket` the
    // socket is closed on every return.
    static bool ReadResponse(SOCKET socket, std::string& header, std::string& body, int& status, bool closeSocket,
                             int ms, bool stopAfterHeader, HttpProgressCallback callback, void* data,
                             long long maxBody = HTTP_MAX_BODY_SIZE);
    // The IPv4 address (network order) of a host name or dotted text; false
    // when the name is unknown. (The port travels beside the address in the
    // platform layer's calls, so it is not part of the result.)
    static bool GetAddr(const char* host, uint32_t& address);

    // Start and stop the socket layer.
    bool InitSockets();
    void CleanupSockets();

    // Header of the proxy's reply to the last CONNECT and the bytes after it.
    const std::string& GetProxyReplyHeader() const { return m_strProxyReplyHeader; }
    const std::string& GetProxyReplyBody() const { return m_strProxyReplyBody; }
    // Header and status of the last page reply (status -1 when none).
    const std::string& GetReplyHeader() const { return m_strReplyHeader; }
    int GetStatus() const { return m_nStatus; }

private:
    // A connected socket to host (already split into name and port): through
    // the tunnel when a proxy is set, else directly; INVALID_SOCKET (logged)
    // on failure. `upload` picks the upload's texts.
    SOCKET ConnectToHost(const std::string& name, int port, bool upload);

    std::string m_strProxyReplyHeader;
    std::string m_strProxyReplyBody;
    std::string m_strReplyHeader;
    int m_nStatus;
    std::string m_strProxyHost;
    int m_nProxyPort;
    std::string m_strProxyUser;
    std::string m_strProxyPass;
    HttpProgressCallback m_pfnProgress;
    void* m_pProgressData;
};
