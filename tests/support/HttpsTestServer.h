// A small HTTPS server for tests, built on the system's own TLS socket, packet
// reader and messages: it listens on a free loopback port, serves each
// connection on its own thread (kept-alive requests, pipelined ones included)
// and answers through a handler. Also makes a throwaway certificate with
// `openssl req`. Start and Stop on the test's thread; the handler runs on
// connection threads.
#pragma once

#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "support/ChildProcess.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Readies the TLS and HTTP libraries, loads the key pair into `context` and
// opens `listener` on 127.0.0.1 on a free port; the port, or -1 on failure.
int OpenTlsListener(xSSLContext& context, xSSLSocket& listener, const std::string& certFile,
                    const std::string& keyFile);

class HttpsTestServer
{
public:
    typedef std::function<void(xHttpRequest&, xHttpResponse&)> Handler;

    HttpsTestServer() = default;
    ~HttpsTestServer() { Stop(); }
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Writes a self-signed certificate and its key (unencrypted) into
    // `folder` as "cert.pem" and "key.pem"; false when openssl fails.
    static bool MakeCertificate(const std::string& folder);

    // Loads the certificate, listens on 127.0.0.1 on a free port and starts
    // accepting. False when any step fails.
    bool Start(const std::string& certFile, const std::string& keyFile, Handler handler);
    // Stops accepting and waits for every connection thread.
    void Stop();
    int GetPort() const { return m_nPort; }
    // Requests read so far, over all connections.
    int GetRequestCount() const { return m_nRequests.load(); }

private:
    void AcceptLoop();
    void Serve(SOCKET s);

    xSSLContext m_objContext;
    xSSLSocket m_objListener;
    Handler m_fnHandler;
    int m_nPort = -1;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nRequests{0};
    std::thread m_objAcceptThread;
    std::mutex m_lock;
    std::vector<std::thread> m_lstConnections;
};
